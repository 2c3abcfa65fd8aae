// The process-wide descriptor slot table: slots granted up to its last, refused past it, freed
// slots reused, and lookups that never match a freed entry or reach past the table.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <veksys/waiterthread.h>

namespace {

constexpr int kSlots = 1024;
// Descriptor numbers no real descriptor of the test program has.
constexpr long long kFirstFake = 1LL << 40;

TEST(FdSlots, GrantsTheLastSlotAndRefusesTheOneAfter) {
  // The table is the process's: other tests may hold slots. Fill whatever is left.
  std::vector<std::pair<int, long long>> ours;
  for (long long fd = kFirstFake;; ++fd) {
    const int slot = VEKFdSlotAdd(fd);
    if (slot < 0) break;
    ours.emplace_back(slot, fd);
    ASSERT_LE(ours.size(), size_t{kSlots}) << "more slots granted than the table has";
  }
  ASSERT_FALSE(ours.empty());
  std::set<int> slots;
  for (const auto& [slot, fd] : ours) {
    EXPECT_TRUE(slots.insert(slot).second) << "slot " << slot << " granted twice";
    EXPECT_EQ(VEKFdSlotGet(slot), fd);
    EXPECT_EQ(VEKFdSlotFind(fd), slot);
  }
  EXPECT_EQ(*slots.rbegin(), kSlots - 1);  // the last slot is granted
  EXPECT_EQ(VEKFdSlotAdd(kFirstFake - 1), -1);
  EXPECT_EQ(VEKFdSlotFind(kFirstFake - 1), -1);
  for (const int past : {kSlots, kSlots + 1, -1}) EXPECT_EQ(VEKFdSlotGet(past), -1) << past;
  // A freed slot, the last one, is granted again.
  const long long lastFd = VEKFdSlotGet(kSlots - 1);
  EXPECT_EQ(VEKFdSlotRemoveAt(kSlots - 1), lastFd);
  EXPECT_EQ(VEKFdSlotGet(kSlots - 1), -1);
  EXPECT_EQ(VEKFdSlotAdd(lastFd), kSlots - 1);
  EXPECT_EQ(VEKFdSlotAdd(kFirstFake - 1), -1);
  for (const auto& [slot, fd] : ours) EXPECT_EQ(VEKFdSlotRemoveFd(fd), slot);
  for (const auto& [slot, fd] : ours) EXPECT_EQ(VEKFdSlotFind(fd), -1);
  // Last: a removal past the table that went through would write past it.
  for (const int past : {kSlots, kSlots + 1, -1}) EXPECT_EQ(VEKFdSlotRemoveAt(past), -1) << past;
}

TEST(FdSlots, RefusesNegativeDescriptorsAndNeverFindsAFreedEntry) {
  EXPECT_EQ(VEKFdSlotAdd(-1), -1);
  EXPECT_EQ(VEKFdSlotAdd(-5), -1);
  const int slot = VEKFdSlotAdd(kFirstFake);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(VEKFdSlotRemoveFd(kFirstFake), slot);
  EXPECT_EQ(VEKFdSlotRemoveFd(kFirstFake), -1);
  EXPECT_EQ(VEKFdSlotFind(-1), -1);  // freed entries read -1, yet -1 names none of them
  EXPECT_EQ(VEKFdSlotRemoveFd(-1), -1);
  EXPECT_EQ(VEKFdSlotRemoveAt(slot), -1);  // already free
}

}  // namespace
