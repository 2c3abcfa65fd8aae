// Messages: reference counts and kind tests, holders, the wire form, rebuilding through factories
// (this library's own and a stand-in library's) and the refusal of what a peer may not name.
#include <veksys/thrmessage.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "messaging/message_wire.h"
#include "platform/system/loader.h"
#include "platform/system/module_path.h"
#include "system/frame/library_manager.h"
#include "tests/messaging/message_support.h"
#include "tests/support/probe.h"

namespace {

using vek::messaging::EncodedMessage;
using vek::messaging::ReadMessageFromBytes;
using vek::messaging::ReadStatus;
using vek::test::FiveByteMessage;

// A message in wire order, with lengths that may lie about what follows.
std::string Wire(unsigned short version, const std::string& className, const std::string& loadName,
                 const std::string& data, uint32_t dataLength, uint16_t classLength, uint16_t loadLength) {
  // The three lengths are stated separately from the strings, so a case can announce 4 GiB of data
  // and send three bytes. The result is the encoded 16-byte header followed by class name, load
  // name and data with no separators, which is why a reader depends entirely on the lengths.
  vek::messaging::WireHeader header;
  header.version = version;
  header.classLength = classLength;
  header.loadLength = loadLength;
  header.dataLength = dataLength;
  unsigned char head[vek::messaging::kHeaderSize];
  vek::messaging::EncodeHeader(header, head);
  return std::string(reinterpret_cast<char*>(head), sizeof head) + className + loadName + data;
}

// Takes the lengths from the strings themselves, so the header is truthful as long as both names
// fit in 16 bits; a longer name would wrap in the cast. Wire(1, "NoSuchClass", "KR4MT", "12345")
// gives 16 + 11 + 5 + 5 = 37 bytes.
std::string Wire(unsigned short version, const std::string& className, const std::string& loadName,
                 const std::string& data = {}) {
  return Wire(version, className, loadName, data, static_cast<uint32_t>(data.size()),
              static_cast<uint16_t>(className.size()), static_cast<uint16_t>(loadName.size()));
}

// The marker for a refused message is 9 bytes long, shorter than the 16-byte header, so it cannot
// be mistaken for an encoded message.
std::string Encoded(VEKThrMessage* message, int reserved = 0) {
  EncodedMessage wire;
  return wire.Encode(message, reserved) ? wire.Bytes() : std::string("<refused>");
}

// The count of a message without changing it.
uint32_t CountOf(VEKThrMessage* message) {
  // AddRef answers the count before its own increment, and Release takes that increment back. The
  // caller must hold a reference, and no other thread may change the count meanwhile, or the
  // answer is already stale.
  const uint32_t before = message->AddRef();
  message->Release();
  return before;
}

// The outcome of one read. The holder owns the rebuilt message, so the message lives as long as
// the result or a copy of it; it stays empty when the read gave no message.
struct ReadResult {
  VEKThrMessage_var message;
  ReadStatus status = ReadStatus::kMessage;
  size_t consumed = 0;
  std::string err;
};

// Standard error is captured around the one call, so that a refusal line can be compared exactly.
// GoogleTest allows one such capture at a time, so this must not be called inside another. The
// reader hands over one reference and the holder adds its own, making 2; the Release brings the
// count back to 1.
ReadResult Read(const std::string& bytes) {
  ReadResult result;
  testing::internal::CaptureStderr();
  VEKThrMessage* message = ReadMessageFromBytes(bytes.data(), bytes.size(), &result.consumed, &result.status);
  result.err = testing::internal::GetCapturedStderr();
  result.message = message;
  if (message) message->Release();  // the holder keeps the only reference
  return result;
}

// The line expected on standard error when a message is refused. The factory symbol is the fixed
// prefix followed by the class name: "KR4MT" and "NoSuchClass" give
// "/KR4MT/VEKThrMsgCreateNoSuchClass/".
std::string Invalid(const std::string& loadName, const std::string& className) {
  return "Invalid VEKThrMessage : /" + loadName + "/VEKThrMsgCreate" + className + "/\n";
}

TEST(MessageCount, AddRefAnswersTheCountBeforeAndTheLastReleaseDeletes) {
  auto* message = new FiveByteMessage();
  // The destruction counter is shared by the whole process, so tests compare it with a value taken
  // beforehand and not with zero.
  const int destroyed = vek::test::g_destroyedMessages.load();
  EXPECT_EQ(message->AddRef(), 1u);
  // Unlike AddRef, Release answers the count that remains: here 2 becomes 1, and the next call
  // takes 1 to 0 and deletes the message.
  EXPECT_EQ(message->Release(), 1u);
  EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed);
  EXPECT_EQ(message->Release(), 0u);
  EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed + 1);
}

TEST(MessageCount, TheFactoriesHandOutOneReference) {
  for (VEKThrMessage* (*factory)() : {VEKThrMsgCreateVEKThrConnexionCloseMsg, VEKThrMsgCreateVEKSysThrMsgTTI}) {
    VEKThrMessage* message = factory();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(CountOf(message), 1u);
    // An answer of 0 shows that the factory kept no reference of its own behind the one it handed
    // out.
    EXPECT_EQ(message->Release(), 0u);
  }
  VEKThrMessage* close = VEKThrMsgCreateVEKThrConnexionCloseMsg();
  EXPECT_EQ(static_cast<VEKThrConnexionCloseMsg*>(close)->GetMessageQueue(), nullptr);
  close->Release();
}

TEST(MessageKind, KindTestsCompareTheNamePointerNotItsText) {
  VEKThrConnexionCloseMsg close;
  VEKSysThrMsgTTI tti;
  // The same text at another address. The comparison further down must answer 0 for it, which
  // would fail if kind tests compared characters.
  const std::string closeCopy = VEKThrConnexionCloseMsg::ClassName();
  EXPECT_EQ(close.IsAKindOf(VEKThrConnexionCloseMsg::ClassName()), -1);
  EXPECT_EQ(close.IsAKindOf(close.IsA()), -1);
  EXPECT_EQ(close.IsAKindOf(closeCopy.c_str()), 0);
  EXPECT_EQ(close.IsAKindOf(VEKThrMessage::ClassName()), -1);  // a kind of the base
  EXPECT_EQ(close.IsAKindOf(VEKSysThrMsgTTI::ClassName()), 0);
  EXPECT_EQ(tti.IsAKindOf(VEKSysThrMsgTTI::ClassName()), -1);
  EXPECT_EQ(tti.IsAKindOf(VEKThrConnexionCloseMsg::ClassName()), 0);
  EXPECT_EQ(VEKThrMessage().IsAKindOf(VEKThrConnexionCloseMsg::ClassName()), 0);

  EXPECT_STREQ(close.IsA(), "VEKThrConnexionCloseMsg");
  EXPECT_STREQ(close.GetLoadName(), "KR4MT");
  EXPECT_STREQ(tti.IsA(), "VEKSysThrMsgTTI");
  EXPECT_STREQ(tti.GetLoadName(), "KR4FM");
  EXPECT_STREQ(VEKThrMessage().IsA(), "VEKThrMessage");
  EXPECT_STREQ(VEKThrMessage().GetLoadName(), "KR4MT");
}

TEST(MessageKind, StreamingOfTheBaseIsEmptyAndTheCloseMessageRefusesIt) {
  VEKThrMessage base;
  // Both outputs start with values that the expected result does not have, so the checks below
  // fail if StreamData leaves either one unwritten.
  void* data = &base;
  int length = 7;
  EXPECT_EQ(base.StreamData(&data, &length), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(base.StreamData(nullptr, nullptr), 0);
  EXPECT_EQ(base.Unstream("x", 1), 0);

  VEKThrConnexionCloseMsg close;
  EXPECT_EQ(close.StreamData(&data, &length), -1);
  EXPECT_EQ(close.Stream(&data, &length), 0);  // Stream answers 0 whatever StreamData did
  EXPECT_EQ(close.UnstreamData("x", 1), -1);
  EXPECT_EQ(close.Unstream("x", 1), -1);
}

TEST(MessageKind, AssignmentCopiesVersionAndQueueButNotTheCount) {
  // A made-up address that stands for a queue. The test just stores and compares it; there is no
  // object behind it to call.
  auto* queue = reinterpret_cast<VEKThrMessageQueue*>(0x1000);
  VEKThrConnexionCloseMsg source(queue);
  source.SetVersion(9);
  source.AddRef();  // count 2: a copy must not take it over
  VEKThrConnexionCloseMsg target;
  target = source;
  unsigned short version = 0;
  target.GetVersion(version);
  EXPECT_EQ(version, 9);
  EXPECT_EQ(target.GetMessageQueue(), queue);
  EXPECT_EQ(CountOf(&target), 1u);
  const VEKThrConnexionCloseMsg copy(source);
  copy.GetVersion(version);
  EXPECT_EQ(version, 9);
  EXPECT_EQ(copy.GetMessageQueue(), queue);
  target.SetMessageQueue(nullptr);
  EXPECT_EQ(target.GetMessageQueue(), nullptr);
  // Takes the count from 2 back to 1. It must not reach 0, because source lives on the stack and
  // the last Release deletes.
  source.Release();
}

TEST(MessageHolder, HoldersCountTheirReferences) {
  // The raw pointer keeps the reference the message was created with, so the counts below are one
  // more than the number of holders that point at it.
  auto* message = new FiveByteMessage();
  {
    VEKThrMessage_var first(message);
    EXPECT_EQ(CountOf(message), 2u);
    VEKThrMessage_var second(first);
    EXPECT_EQ(CountOf(message), 3u);
    first = first;  // assigned to itself: keeps its reference
    second = first;  // the same message: nothing changes
    EXPECT_EQ(CountOf(message), 3u);
    EXPECT_TRUE(first == message);
    EXPECT_FALSE(first != message);
    EXPECT_EQ(first.GetPointer(), message);
    EXPECT_EQ(static_cast<VEKThrMessage*>(first), message);
    EXPECT_STREQ(first->IsA(), "TMsg5");
    EXPECT_FALSE(!first);

    VEKThrMessage_var empty;
    EXPECT_TRUE(!empty);
    EXPECT_TRUE(empty == nullptr);
    // Assigning an empty holder gives up the reference second had, which takes the count from 3 to
    // 2.
    second = empty;
    EXPECT_EQ(CountOf(message), 2u);
    EXPECT_TRUE(!second);
    // A move hands the reference over and leaves the source empty, so the count stays at 2; a copy
    // would have made it 3.
    VEKThrMessage_var moved(std::move(first));
    EXPECT_TRUE(!first);
    EXPECT_EQ(CountOf(message), 2u);
    first = std::move(moved);
    EXPECT_EQ(CountOf(message), 2u);
  }
  EXPECT_EQ(CountOf(message), 1u);
  const int destroyed = vek::test::g_destroyedMessages.load();
  {
    VEKThrMessage_var last(message);
    // The creation reference goes while the holder still has its own, so the message is deleted
    // when the holder leaves the scope, not here.
    message->Release();
  }
  EXPECT_EQ(vek::test::g_destroyedMessages.load(), destroyed + 1);
}

TEST(MessageWire, FiveByteNamesVersionThreeAndFiveDataBytesMakeThirtyOneBytes) {
  FiveByteMessage message;
  message.SetVersion(3);
  // The explicit length of 16 is needed because the first byte is zero and a plain C string would
  // end there. Numbers are written high byte first: version at offset 0, class length at 4, load
  // length at 6, data length at 8 and the reserved value at 12.
  const std::string header("\x00\x03\x00\x00\x00\x05\x00\x05\x00\x00\x00\x05\x00\x00\x00\x00", 16);
  const std::string bytes = Encoded(&message);
  EXPECT_EQ(bytes.size(), 31u);
  EXPECT_EQ(bytes, header + "TMsg5TLib5abcde");

  FiveByteMessage empty("");
  // Offsets 5 and 7 are the low bytes of the two name lengths. The rest of the header stays zero,
  // including the data length, so the message ends after the names: 26 bytes.
  EXPECT_EQ(Encoded(&empty), std::string(16, '\0').replace(5, 1, "\x05").replace(7, 1, "\x05") + "TMsg5TLib5");
}

TEST(MessageWire, TheReservedValueTravelsAtOffsetTwelveAndLargeDataIsNotCopied) {
  FiveByteMessage message;
  EXPECT_EQ(Encoded(&message, 0x01020304).substr(12, 4), std::string("\x01\x02\x03\x04", 4));

  const std::string payload(70000, 'q');
  FiveByteMessage large(payload);
  EncodedMessage wire;
  ASSERT_TRUE(wire.Encode(&large, 0));
  // The head holds the header and both names, 16 + 5 + 5 = 26 bytes, and the payload is kept apart
  // as the tail. Its length 70,000 is 0x00011170, the four bytes checked at offset 8.
  EXPECT_EQ(wire.HeadSize(), 26u);
  EXPECT_EQ(wire.TailSize(), payload.size());
  EXPECT_EQ(wire.Bytes().substr(8, 4), std::string("\x00\x01\x11\x70", 4));
  EXPECT_EQ(wire.Bytes().substr(26), payload);
}

TEST(MessageWire, TheCloseMessageGoesWithoutData) {
  VEKThrConnexionCloseMsg close;
  // StreamData of this class answers -1, yet the message is still encoded, with a data length of
  // 0: 16 + 23 + 5 = 44 bytes.
  EXPECT_EQ(Encoded(&close), Wire(0, "VEKThrConnexionCloseMsg", "KR4MT"));
}

// A message whose two names have chosen lengths. The strings are members because IsA and
// GetLoadName return pointers into them, which must stay valid as long as the message.
class LongNameMessage : public VEKThrMessage {
 public:
  LongNameMessage(size_t classLength, size_t loadLength) : m_class(classLength, 'c'), m_load(loadLength, 'l') {}
  const char* IsA() const override { return m_class.c_str(); }
  const char* GetLoadName() const override { return m_load.c_str(); }

 private:
  std::string m_class, m_load;
};

TEST(MessageWire, NamesNoReceiverAcceptsAreNotWritten) {
  // Both names at their longest give 16 + 1023 + 255 = 1,294 bytes. One byte more in either name
  // makes Encode refuse, and the two cases below exceed one limit each.
  LongNameMessage longest(1023, 255);
  EXPECT_EQ(Encoded(&longest).size(), 16u + 1023 + 255);
  LongNameMessage longClass(1024, 5), longLoad(5, 256);
  EXPECT_EQ(Encoded(&longClass), "<refused>");
  EXPECT_EQ(Encoded(&longLoad), "<refused>");
}

TEST(MessageRebuild, TheLibrarysOwnMessagesComeBackThroughItsAlias) {
  // The alias must resolve to this library's own file and to no other candidate, otherwise a
  // second copy with different name pointers could answer the kind tests below.
  EXPECT_EQ(vek::platform::LoaderCandidates("KR4MT.dll"), std::vector<std::string>{vek::platform::OwnModuleFileName()});
  VEKThrConnexionCloseMsg close;
  close.SetVersion(2);
  ReadResult close2 = Read(Encoded(&close));
  ASSERT_TRUE(close2.message);
  EXPECT_EQ(close2.status, ReadStatus::kMessage);
  // The factory's class is this library's: the same name pointer.
  EXPECT_EQ(close2.message->IsAKindOf(VEKThrConnexionCloseMsg::ClassName()), -1);
  unsigned short version = 0;
  close2.message->GetVersion(version);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(CountOf(close2.message), 1u);

  // The load name is in lower case here, so the alias has to match without regard to case. The
  // class is also found under it although its own GetLoadName answers "KR4FM".
  const ReadResult tti = Read(Wire(1, "VEKSysThrMsgTTI", "kr4mt"));
  ASSERT_TRUE(tti.message);
  EXPECT_EQ(tti.message->IsAKindOf(VEKSysThrMsgTTI::ClassName()), -1);
}

TEST(MessageRebuild, AMessageOfALibraryInTheLibrarysDirectoryRoundTrips) {
  const vek::test::OwnDirectoryLibrary library;
  std::string data;
  // Since 7 is odd, the pattern runs through all 256 byte values, zero included, every 256 steps.
  // Data handled as a C string would be cut at the first byte.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 7);
  const std::string bytes = Wire(7, "VEKThrTestPayloadMsg", library.LoadName(), data);
  const ReadResult read = Read(bytes);
  ASSERT_TRUE(read.message) << read.err;
  EXPECT_EQ(read.status, ReadStatus::kMessage);
  EXPECT_EQ(read.consumed, bytes.size());
  EXPECT_STREQ(read.message->IsA(), "VEKThrTestPayloadMsg");
  unsigned short version = 0;
  read.message->GetVersion(version);
  EXPECT_EQ(version, 7);
  // Written again, the rebuilt message is the same bytes: class, load name, version and data.
  EXPECT_EQ(Encoded(read.message), bytes);

  char className[] = "VEKThrTestPayloadMsg";
  std::string loadName = library.LoadName();
  char payload[] = "buffer";
  // The 6 is the payload without its terminating zero, and the 4 is the version. The caller
  // receives a reference and has to release it.
  VEKThrMessage* fromBuffer = VEKThrMessage_GetExternalMessageFromBuffer(className, loadName.data(), payload, 6, 4);
  ASSERT_NE(fromBuffer, nullptr);
  EXPECT_EQ(Encoded(fromBuffer), Wire(4, className, loadName, "buffer"));
  fromBuffer->Release();
}

TEST(MessageRebuild, AnUnknownClassIsReportedAndTheNextMessageReadsInStep) {
  const std::string unknown = Wire(1, "NoSuchClass", "KR4MT", "12345");
  VEKThrConnexionCloseMsg close;
  const std::string stream = unknown + Encoded(&close);
  const ReadResult first = Read(stream);
  EXPECT_FALSE(first.message);
  EXPECT_EQ(first.status, ReadStatus::kRefused);
  EXPECT_EQ(first.err, Invalid("KR4MT", "NoSuchClass"));
  // The refused message is consumed whole, 16 + 11 + 5 + 5 = 37 bytes, data included. If its data
  // were left unread, the next read would take "12345" for the start of a header.
  EXPECT_EQ(first.consumed, unknown.size());
  const ReadResult second = Read(stream.substr(first.consumed));
  ASSERT_TRUE(second.message);
  EXPECT_STREQ(second.message->IsA(), "VEKThrConnexionCloseMsg");
}

TEST(MessageRebuild, LoadNamesAPeerMayNotUseAreRefusedWithoutLoadingAnything) {
  const std::string own = vek::platform::LoaderOwnDirectory();
  // "message_testlib" exists, but only beside the tests, not in the library's directory.
  const std::vector<std::string> loadNames = {"sub/KR4MT", "..\\KR4MT", "C:KR4MT", "C:", "", own + "/KR4MT",
                                              "message_testlib", std::string(VEKSYS_TESTLIB_DIR) + "/message_testlib"};
  for (const std::string& loadName : loadNames) {
    SCOPED_TRACE(loadName);
    const std::string bytes = Wire(1, "VEKThrTestPayloadMsg", loadName, "abc");
    // Taken before the read and compared after it: an unchanged counter shows that the name was
    // turned down before a load was attempted, not that a load failed.
    const uint64_t attempts = vek::frame::LibraryLoadAttempts();
    const ReadResult read = Read(bytes);
    EXPECT_FALSE(read.message);
    EXPECT_EQ(read.status, ReadStatus::kRefused);
    EXPECT_EQ(read.consumed, bytes.size());
    EXPECT_EQ(read.err, Invalid(loadName, "VEKThrTestPayloadMsg"));
    EXPECT_EQ(vek::frame::LibraryLoadAttempts(), attempts);
  }
}

TEST(MessageRebuild, ALibraryOnlyTheSearchPathFindsIsRefusedUntilTheManagerLoadedIt) {
  // Runs in a process of its own because the dynamic loader takes LD_LIBRARY_PATH at program
  // start; setting it in this process would come too late.
  const vek::test::ProbeResult probe =
      vek::test::RunProbe("message_search_path_probe", {}, {std::string("LD_LIBRARY_PATH=") + VEKSYS_TESTLIB_DIR});
  EXPECT_EQ(probe.exitCode, 0);
  EXPECT_EQ(probe.out, "refused=1 found=1 rebuilt=1\n");
  EXPECT_EQ(probe.err, Invalid("message_testlib", "VEKThrTestPayloadMsg"));
}

TEST(MessageRebuild, TheBufferFunctionTakesNoBlockItCannotRead) {
  char className[] = "VEKSysThrMsgTTI";
  char loadName[] = "KR4MT";
  // A null block with a length, a block with a negative length and no block at all: each still
  // yields a message with the version set. A missing class or load name, checked after the loop,
  // yields null.
  for (const auto& [data, length] : std::vector<std::pair<char*, int>>{{nullptr, 5}, {className, -3}, {nullptr, 0}}) {
    VEKThrMessage* message = VEKThrMessage_GetExternalMessageFromBuffer(className, loadName, data, length, 6);
    ASSERT_NE(message, nullptr);
    unsigned short version = 0;
    message->GetVersion(version);
    EXPECT_EQ(version, 6);
    message->Release();
  }
  EXPECT_EQ(VEKThrMessage_GetExternalMessageFromBuffer(nullptr, loadName, nullptr, 0, 0), nullptr);
  EXPECT_EQ(VEKThrMessage_GetExternalMessageFromBuffer(className, nullptr, nullptr, 0, 0), nullptr);
}

TEST(MessageRead, OversizedFieldsBreakTheStreamBeforeAnythingIsReadOrAllocated) {
  struct Case {
    const char* what;
    uint32_t dataLength;
    uint16_t classLength;
    uint16_t loadLength;
  };
  const Case cases[] = {
      {"class name of 1,024 bytes", 0, 1024, 5},
      {"load name of 256 bytes", 0, 5, 256},
      {"data above 64 MiB", (64u << 20) + 1, 5, 5},
      {"data of 4 GiB - 1", 0xFFFFFFFFu, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The names are sent in full but just three bytes of data, whatever the header announces. A
    // consumed count of 16 therefore means the reader stopped right after the header.
    const std::string bytes =
        Wire(1, std::string(c.classLength, 'c'), std::string(c.loadLength, 'l'), "xyz", c.dataLength, c.classLength,
             c.loadLength);
    const uint64_t allocations = vek::messaging::WireDataAllocations();
    const ReadResult read = Read(bytes);
    EXPECT_FALSE(read.message);
    EXPECT_EQ(read.status, ReadStatus::kBroken);
    EXPECT_EQ(read.consumed, 16u);
    // A broken stream prints nothing, unlike a refused message, which is reported and skipped.
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(vek::messaging::WireDataAllocations(), allocations);
  }
  // The bounds themselves are accepted: the message is consumed and only its factory is missing.
  const ReadResult longest = Read(Wire(1, std::string(1023, 'c'), std::string(255, 'l')));
  EXPECT_EQ(longest.status, ReadStatus::kRefused);
  EXPECT_EQ(longest.consumed, 16u + 1023 + 255);
}

TEST(MessageRead, TheDataLimitIsASetting) {
  EXPECT_EQ(vek::messaging::MaxDataLength(), 64u << 20);
  // The setting takes effect without a restart, so the limit is read again after each change. With
  // a limit of 8, nine data bytes break the stream and eight pass.
  setenv(vek::messaging::kMaxDataSetting, "8", 1);
  EXPECT_EQ(Read(Wire(1, "VEKThrConnexionCloseMsg", "KR4MT", "123456789")).status, ReadStatus::kBroken);
  EXPECT_EQ(Read(Wire(1, "VEKThrConnexionCloseMsg", "KR4MT", "12345678")).status, ReadStatus::kMessage);
  // Empty, negative, trailing text and too large for the number type: each falls back to the
  // default of 64 MiB.
  for (const char* unusable : {"", "-1", "12x", "99999999999999999999999"}) {
    setenv(vek::messaging::kMaxDataSetting, unusable, 1);
    EXPECT_EQ(vek::messaging::MaxDataLength(), 64u << 20) << unusable;
  }
  setenv(vek::messaging::kMaxDataSetting, "4294967295", 1);
  EXPECT_EQ(vek::messaging::MaxDataLength(), 0x7FFFFFFFu);  // the length Unstream can be given
  // The environment belongs to the whole process, so the setting is removed again for the tests
  // that run after this one.
  unsetenv(vek::messaging::kMaxDataSetting);
}

TEST(MessageRead, AStreamThatEndsEarlyIsBrokenWherever) {
  const std::string whole = Wire(1, "VEKThrConnexionCloseMsg", "KR4MT", "payload");
  // Tries every proper prefix of the 51 bytes, from nothing at all to one byte short, so the cut
  // falls in the header, both names and the data. At 20 bytes the header is complete and four
  // bytes of the class name have arrived; the reader consumes all 20 before it finds the end.
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    const ReadResult read = Read(whole.substr(0, size));
    EXPECT_FALSE(read.message);
    EXPECT_EQ(read.status, ReadStatus::kBroken);
    EXPECT_EQ(read.consumed, size);
  }
  EXPECT_EQ(Read(whole).status, ReadStatus::kMessage);
}

}  // namespace
