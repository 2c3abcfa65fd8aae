// The descriptor poll of the socket layer holds a select set of the Windows size: 64 descriptors
// are polled, 65 refused before anything is read into its fixed set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/net/sockets.h"

namespace {

namespace vp = vek::platform;

TEST(SocketPoll, PollsUpToSixtyFourDescriptors) {
  std::vector<int> ends;
  for (int i = 0; i < 33; ++i) {
    int pair[2];
    ASSERT_TRUE(vp::OpenSocketPair(pair));
    ends.push_back(pair[0]);
    ends.push_back(pair[1]);
  }
  ASSERT_EQ(write(ends[1], "x", 1), 1);  // ends[0] readable
  for (const int count : {63, 64}) {
    SCOPED_TRACE(count);
    std::vector<vp::PollState> state(65, vp::kPollInvalid);
    EXPECT_EQ(vp::PollDescriptors(ends.data(), count, 0, state.data()), 1);
    EXPECT_EQ(state[0], vp::kPollReadable);
    for (int i = 1; i < count; ++i) EXPECT_EQ(state[i], vp::kPollIdle) << i;
    EXPECT_EQ(state[count], vp::kPollInvalid);  // nothing written past the count
  }
  std::vector<vp::PollState> state(66, vp::kPollInvalid);
  errno = 0;
  EXPECT_EQ(vp::PollDescriptors(ends.data(), 65, 0, state.data()), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(vp::PollDescriptors(ends.data(), 0, 0, state.data()), -1);
  for (const int fd : ends) close(fd);
}

}  // namespace
