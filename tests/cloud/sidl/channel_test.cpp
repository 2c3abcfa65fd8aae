// The SIDL channel against a loopback SIDL server (tests/support/sidl_peer.py): the request as the
// server receives it, the answer's value stream, streamed requests, hostile answers, and the
// judgement of statuses with the error pairs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <veksys/httpclient.h>
#include <veksys/httpcookies.h>
#include <veksys/sidlcommunication.h>
#include <veksys/tsdico.h>

#include "cloud/sidl/packets.h"
#include "tests/support/child_peer.h"
#include "tests/support/probe.h"

namespace {

// One request as the peer reports it. Headers are kept as whole "Name: value" lines in the order
// received, so a test can check the exact spelling.
struct Recorded {
  std::string method, path;
  std::vector<std::string> headers;
  std::string body;  // raw bytes
  // Compares the whole line, case included, so a different value or another spelling of the name
  // counts as absent.
  bool HasHeader(const std::string& line) const {
    for (const auto& h : headers)
      if (h == line) return true;
    return false;
  }
  std::string Header(const std::string& name) const {
    for (const auto& h : headers)
      if (h.compare(0, name.size() + 2, name + ": ") == 0) return h.substr(name.size() + 2);
    return "<none>";
  }
};

// Turns each pair of hex digits into one byte, so "6869" gives "hi". An odd last digit is dropped,
// and stoi throws on a pair that does not start with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Owns the server process through m_child and reads back what it recorded. The control paths
// "/__requests" and "/__reset" are fetched with a plain VEKHttpClient, so the channel under test
// plays no part in them.
class SidlPeer {
 public:
  SidlPeer() : m_child({"python3", vek::test::SupportDirectory() + "/sidl_peer.py"}) {}
  int Port() const { return m_child.Port(); }
  std::string Base(const std::string& scenario) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + "/" + scenario;
  }
  // The client hands over a malloc'ed body that is freed here once copied. The result of Get is
  // not looked at, so a failed fetch reads as empty text.
  std::string Fetch(const std::string& path) const {
    VEKHttpClient client;
    char* body = nullptr;
    int length = 0;
    client.Get(("http://127.0.0.1:" + std::to_string(Port()) + path).c_str(), 0, &body, &length, nullptr);
    std::string text = body != nullptr ? std::string(body, size_t(length)) : std::string();
    std::free(body);
    return text;
  }
  // Parses the peer's line log: "R method path" opens a request, and the "H" and "B" lines after
  // it belong to the request opened last. Such lines ahead of the first "R" are skipped, because
  // out.back() needs an element.
  std::vector<Recorded> Requests() const {
    std::vector<Recorded> out;
    std::istringstream in(Fetch("/__requests"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("R ", 0) == 0) {
        Recorded r;
        // The search starts at 2 to pass the space after the tag. In "R POST /int2" it finds 6, so
        // the method is the 4 characters from 2 and the path starts at 7.
        const size_t space = line.find(' ', 2);
        r.method = line.substr(2, space - 2);
        r.path = line.substr(space + 1);
        out.push_back(r);
      } else if (line.rfind("H ", 0) == 0 && !out.empty()) {
        out.back().headers.push_back(line.substr(2));
      } else if (line.rfind("B ", 0) == 0 && !out.empty()) {
        out.back().body = Unhex(line.substr(2));
      }
    }
    return out;
  }
  // The peer is shared by the tests, so a test that counts requests calls this first; otherwise it
  // would also see those of earlier tests.
  void Reset() const { Fetch("/__reset"); }

 private:
  vek::test::ChildPeer m_child;
};

// The function-local static starts the server at the first call and keeps that one process, with
// its recorded requests, until the test program ends.
SidlPeer& Peer() {
  static SidlPeer peer;
  return peer;
}

// The default processor name is one letter long, and the body checks depend on it: it makes the
// packet header 45 bytes and is the nameLength of 1 given to Packets.
void Parameters(QELSysTSDico& d, const char* processor = "P") {
  d.Insert("SidlProcessorClass", processor);
  d.Insert("LogonUserName", "u");
}

// Begins a SIDL POST to scenario on channel.
void Begin(QELSysHTTPCommunication& channel, const std::string& scenario, QELSysTSDico& parameters) {
  // The URL and method must be in place before BeginRequest, which answers E_INVALIDARG when
  // neither is set. A failing ASSERT leaves only this helper; the calling test carries on with its
  // next line.
  ASSERT_EQ(channel.SetUrl((Peer().Base(scenario)).c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("POST"), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  ASSERT_EQ(channel.SetConnectionParameters(&parameters), S_OK);
}

// The packets of a request body.
struct SentPacket {
  // dataSize is the length as sent, thus the compressed length when compressed is set; sequence
  // counts from 1.
  uint32_t dataSize, sequence, flags;
  bool compressed;
  uint32_t uncompressed;
  std::string data;
};
// Splits a body into packets. Each one starts with two big-endian lengths, c for the control block
// and d for the data, while the fields inside the control block are little-endian. nameLength must
// be the length of the processor name sent, because the flags come right after the name: at offset
// 37 for a one-letter name.
std::vector<SentPacket> Packets(const std::string& body, size_t nameLength) {
  std::vector<SentPacket> out;
  size_t at = 0;
  const auto* b = reinterpret_cast<const uint8_t*>(body.data());
  while (at + 8 <= body.size()) {
    const uint32_t c = vek::sidl::Big32(b + at), d = vek::sidl::Big32(b + at + 4);
    // The data begins after the 8 length bytes and the c control bytes, and is kept as sent,
    // without inflating it.
    SentPacket p{d, vek::sidl::Little32(b + at + 12), vek::sidl::Little32(b + at + 36 + nameLength),
                 vek::sidl::Little32(b + at + 16) != 0, vek::sidl::Little32(b + at + 20),
                 body.substr(at + 8 + c, d)};
    out.push_back(p);
    at += 8 + c + d;
  }
  // The packets must fill the body exactly. Stray bytes at the end leave at short of the size, and
  // a last packet with its data cut off carries it past.
  EXPECT_EQ(at, body.size());
  return out;
}

}  // namespace

TEST(SidlRequest, OnePacketRequestIsOnePostWithTheKnownBody) {
  Peer().Reset();
  QELSysHTTPCommunication channel(0);
  QELSysTSDico parameters;
  Parameters(parameters);
  Begin(channel, "base/int2", parameters);
  ASSERT_EQ(channel.WriteInt(2), S_OK);
  ASSERT_EQ(channel.EndRequest(), S_OK);
  int value = 0;
  ASSERT_EQ(channel.ReadInt(value), S_OK);
  EXPECT_EQ(value, 2);
  const auto requests = Peer().Requests();
  // Exactly one entry shows that the channel sends neither a preliminary request nor a repeat.
  ASSERT_EQ(requests.size(), 1u);
  const Recorded& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  // The channel adds "/SidlChunked" and the query to the URL it was given; LogonUser carries the
  // LogonUserName parameter and ProcName the SidlProcessorClass.
  EXPECT_EQ(r.path, "/base/int2/SidlChunked?cmd=Sidl+Request&LogonUser=u&ProcName=P");
  EXPECT_TRUE(r.HasHeader("Accept-Encoding: SIDL")) << r.Header("Accept-Encoding");
  // Header names are compared with case here, so both spellings of this one are accepted.
  EXPECT_TRUE(r.HasHeader("Cache-control: no-cache") || r.Header("Cache-Control") == "no-cache");
  EXPECT_EQ(r.Header("Content-Type"), "application/octetstream");
  // The lengths are 0x25 = 37 control bytes and 4 data bytes, so the packet has 8 + 37 + 4 = 49
  // bytes. The name length 1 and 'P' stand at offsets 32 and 36, the flags 0x03100000 at 37 and
  // the integer 2 in the last four bytes. The explicit 49 is needed because the literal contains
  // zero bytes.
  const std::string expected("\x00\x00\x00\x25\x00\x00\x00\x04\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00"
                             "\x04\x00\x00\x00\x04\x00\x00\x00\x98\x3A\x00\x00\x01\x00\x00\x00\x50\x00\x00\x10\x03"
                             "\x00\x00\x00\x00\x02\x00\x00\x00",
                             49);
  EXPECT_EQ(r.body, expected);
  // After the stream's last byte: a short read, then S_FALSE.
  char byte = 0;
  uint64_t size = 1;
  EXPECT_EQ(channel.Read(&byte, size), S_OK);
  EXPECT_EQ(size, 0u);
  // Read takes the wanted size in this variable and overwrites it with the size obtained, so it
  // must be set again before each call.
  size = 1;
  EXPECT_EQ(channel.Read(&byte, size), S_FALSE);
}

TEST(SidlRequest, UrlEndingInSlashGetsNoSecondSlash) {
  Peer().Reset();
  QELSysHTTPCommunication channel(0);
  QELSysTSDico parameters;
  Parameters(parameters);
  // This text goes to the end of the query as it is, so it has to bring its own '&'.
  parameters.Insert("SIDLHTTPParameters", "&x=1");
  Begin(channel, "int2/", parameters);
  ASSERT_EQ(channel.WriteInt(2), S_OK);
  ASSERT_EQ(channel.EndRequest(), S_OK);
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/int2/SidlChunked?cmd=Sidl+Request&LogonUser=u&ProcName=P&x=1");
}

TEST(SidlRequest, LargeRequestIsStreamedInPacketsWithTheLastFlagOnlyAtTheEnd) {
  struct Case {
    const char* what;
    uint32_t bytes;
    size_t packets;
  };
  // MaxPacketSize 100 with the 45-byte header leaves 55 data bytes per packet.
  const Case cases[] = {{"three packets", 150, 3}, {"exact fill, then an empty last packet", 55, 2},
                        {"one below the fill", 54, 1}};
  for (const auto& c : cases) {
    Peer().Reset();
    QELSysHTTPCommunication channel(0);
    QELSysTSDico parameters;
    Parameters(parameters);
    parameters.Insert("MaxPacketSize", "100");
    // Keeps these small packets uncompressed, so that their data can be joined and compared with
    // what was written.
    parameters.Insert("CompressionTrigger", "1000");
    parameters.Insert("AuthorizedCompressionTrigger", "YES");
    Begin(channel, "int2", parameters);
    std::string data;
    for (uint32_t i = 0; i < c.bytes; ++i) data += char('a' + i % 26);
    ASSERT_EQ(channel.Write(data.data(), data.size()), S_OK) << c.what;
    ASSERT_EQ(channel.EndRequest(), S_OK) << c.what;
    const auto requests = Peer().Requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    // A request of several packets starts before its total length is known, hence chunked
    // transfer. The one-packet case is left unchecked.
    if (c.packets > 1) {
      EXPECT_EQ(requests[0].Header("Transfer-Encoding"), "chunked") << c.what;
    }
    const auto packets = Packets(requests[0].body, 1);
    ASSERT_EQ(packets.size(), c.packets) << c.what;
    std::string joined;
    for (size_t i = 0; i < packets.size(); ++i) {
      const bool last = i + 1 == packets.size();
      EXPECT_EQ(packets[i].sequence, i + 1) << c.what;
      EXPECT_EQ((packets[i].flags & vek::sidl::kFlagLastPacket) != 0, last) << c.what << " packet " << i;
      // The low 24 bits are the same in each packet; the last-packet flag lies in the top byte and
      // is checked on its own above.
      EXPECT_EQ(packets[i].flags & 0xFFFFFF, 0x100000u) << c.what;
      joined += packets[i].data;
    }
    EXPECT_EQ(joined, data) << c.what;
    if (c.bytes == 55) {
      EXPECT_EQ(packets.back().dataSize, 0u);
    }
    int value = 0;
    EXPECT_EQ(channel.ReadInt(value), S_OK) << c.what;
  }
}

// A logon is not split: 150 bytes do not fit in the 55 that MaxPacketSize leaves, so Write fails
// instead of sending a first packet. EndRequest then fails too, and the server must have seen no
// request at all.
TEST(SidlRequest, LogonRequestMustFitInOnePacket) {
  Peer().Reset();
  QELSysHTTPCommunication channel(0);
  QELSysTSDico parameters;
  Parameters(parameters);
  parameters.Insert("MaxPacketSize", "100");
  parameters.Insert("IsLogon", "YES");
  Begin(channel, "int2", parameters);
  const std::string data(150, 'x');
  EXPECT_EQ(channel.Write(data.data(), data.size()), E_FAIL);
  EXPECT_LT(channel.EndRequest(), 0);
  EXPECT_TRUE(Peer().Requests().empty());
}

// No sizes are set, so the channel's defaults apply: 4000 equal bytes go over the compression
// trigger yet still fit in one packet. The header keeps the original 4000 beside the smaller size
// sent.
TEST(SidlRequest, PacketsAboveTheTriggerAreCompressedWhenThatShrinksThem) {
  Peer().Reset();
  QELSysHTTPCommunication channel(0);
  QELSysTSDico parameters;
  Parameters(parameters);
  Begin(channel, "int2", parameters);
  const std::string data(4000, 'z');
  ASSERT_EQ(channel.Write(data.data(), data.size()), S_OK);
  ASSERT_EQ(channel.EndRequest(), S_OK);
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto packets = Packets(requests[0].body, 1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].compressed);
  EXPECT_EQ(packets[0].uncompressed, 4000u);
  EXPECT_LT(packets[0].dataSize, 4000u);
}

TEST(SidlAnswer, PacketsOfThreeZeroAndFiveBytesReadAsEight) {
  QELSysHTTPCommunication channel(0);
  QELSysTSDico parameters;
  Parameters(parameters);
  Begin(channel, "split", parameters);
  ASSERT_EQ(channel.WriteInt(1), S_OK);
  ASSERT_EQ(channel.EndRequest(), S_OK);
  char bytes[9] = {};
  // Asks for one byte more than the answer holds. Read crosses packet borders, the empty packet
  // included, and gives the 8 bytes with S_OK; only the next call reports the end with S_FALSE.
  uint64_t size = 9;
  ASSERT_EQ(channel.Read(bytes, size), S_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(bytes, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  size = 1;
  EXPECT_EQ(channel.Read(bytes, size), S_FALSE);
  int value = 0;
  // A typed read cannot return part of a value, so at the end of the stream it fails where Read
  // gives S_FALSE.
  EXPECT_EQ(channel.ReadInt(value), E_FAIL);
}

TEST(SidlAnswer, CompressedAnswerIsInflated) {
  QELSysHTTPCommunication channel(0);
  QELSysTSDico parameters;
  Parameters(parameters);
  Begin(channel, "zlib", parameters);
  ASSERT_EQ(channel.WriteInt(1), S_OK);
  ASSERT_EQ(channel.EndRequest(), S_OK);
  for (int i = 0; i < 2000; ++i) {
    // Starting from -1 in each round keeps a read that stores nothing from passing with the
    // previous value.
    int value = -1;
    ASSERT_EQ(channel.ReadInt(value), S_OK) << i;
    ASSERT_EQ(value, i);
  }
}

TEST(SidlAnswer, ErrorPacketGivesTheServersPair) {
  QELSysHTTPCommunication channel(0);
  QELSysTSDico parameters;
  Parameters(parameters);
  Begin(channel, "error", parameters);
  ASSERT_EQ(channel.WriteInt(1), S_OK);
  ASSERT_EQ(channel.EndRequest(), S_OK);
  int value = 0;
  EXPECT_EQ(channel.ReadInt(value), E_FAIL);
  VEKUnicodeString catalogue, key;
  EXPECT_EQ(channel.GetHttpBodyError(), "x");
  // first starts as true so that the check below proves GetError wrote it.
  bool first = true, second = false;
  channel.GetError(catalogue, key, first, second);
  EXPECT_EQ(catalogue, "C");
  EXPECT_EQ(key, "K");
  EXPECT_FALSE(first);
  // The error was also stored process-wide, where the first one stays until fetched. Fetching it
  // here keeps it from showing up in a later test.
  QELSysHTTPCommuncationGetError(catalogue, key, first, second);
}

// EndRequest still succeeds for these answers; the damage shows at the first read. From then on
// the channel keeps failing, and no error pair is stored, unlike for a well-formed error packet.
TEST(SidlAnswer, HostileAnswersFailCleanly) {
  for (const char* scenario : {"bad31", "hostile-u", "hostile-big", "hostile-c8", "hostile-param"}) {
    QELSysHTTPCommunication channel(0);
    QELSysTSDico parameters;
    Parameters(parameters);
    Begin(channel, scenario, parameters);
    ASSERT_EQ(channel.WriteInt(1), S_OK);
    ASSERT_EQ(channel.EndRequest(), S_OK);
    int value = 0;
    EXPECT_EQ(channel.ReadInt(value), E_FAIL) << scenario;
    EXPECT_EQ(channel.ReadInt(value), E_FAIL) << scenario << ": failed stays failed";
    VEKUnicodeString catalogue, key;
    bool first = false, second = false;
    channel.GetError(catalogue, key, first, second);
    EXPECT_TRUE(catalogue.IsEmpty() && key.IsEmpty()) << scenario;
    QELSysHTTPCommuncationGetError(catalogue, key, first, second);
  }
}

// Without connection parameters the URL is sent unchanged, with no "/SidlChunked" and no query.
// For DELETE, Write accepts the bytes and drops them, whereas for GET it fails with E_FAIL.
TEST(SidlRequest, BodilessMethodSendsNoBody) {
  Peer().Reset();
  QELSysHTTPCommunication channel(0);
  ASSERT_EQ(channel.SetUrl(Peer().Base("plain/x").c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("DELETE"), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  EXPECT_EQ(channel.Write("abc", 3), S_OK);
  EXPECT_EQ(channel.EndRequest(), S_OK);
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].path, "/plain/x");
  EXPECT_TRUE(requests[0].body.empty());
}

TEST(SidlRequest, PlainModeCarriesTheBodyAsItIs) {
  Peer().Reset();
  QELSysHTTPCommunication channel(0);
  ASSERT_EQ(channel.SetUrl(Peer().Base("plain").c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("PUT"), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  ASSERT_EQ(channel.Write("hello", 5), S_OK);
  ASSERT_EQ(channel.EndRequest(), S_OK);
  // This form of Read hands over a malloc'ed piece that the caller frees.
  char* piece = nullptr;
  uint64_t size = 0;
  std::string answer;
  HRESULT result = S_OK;
  // The limit of 100 rounds keeps an answer that never ends from hanging the test. The piece is
  // appended before the result is tested, so bytes that come together with S_FALSE would count
  // too.
  for (int i = 0; i < 100 && result == S_OK; ++i) {
    result = channel.Read(&piece, size);
    if (piece != nullptr) answer.append(piece, size_t(size));
    std::free(piece);
  }
  EXPECT_EQ(result, S_FALSE);
  EXPECT_EQ(answer, "plain answer body");
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "hello");
}

TEST(SidlOptions, RequestFlagsOptionAppliesAndAnswersFail) {
  QELSysHTTPCommunication channel(0);
  ASSERT_EQ(channel.SetUrl(Peer().Base("int2").c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("POST"), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  const uint32_t flags = 0x400000;
  // With the right size the option itself is refused; with size 3 the size is the error reported.
  // Option 10002 takes 4 bytes and nothing longer.
  EXPECT_EQ(channel.SetOptions(0x800000, &flags, 4), E_FAIL);
  EXPECT_EQ(channel.SetOptions(0x800000, &flags, 3), E_INVALIDARG);
  EXPECT_EQ(channel.SetOptions(10002, &flags, 4), S_OK);
  EXPECT_EQ(channel.SetOptions(10002, &flags, 8), E_INVALIDARG);
}

TEST(SidlChannel, RefusalsAtTheEdges) {
  QELSysHTTPCommunication channel(0);
  EXPECT_EQ(channel.SetUrl(""), E_FAIL);
  // The cast makes sure that the overload taking characters receives the null.
  EXPECT_EQ(channel.SetMethod(static_cast<const char*>(nullptr)), E_FAIL);
  EXPECT_EQ(channel.BeginRequest(), E_INVALIDARG);
  EXPECT_EQ(channel.SetConnectionParameters(nullptr), E_FAIL);
  EXPECT_EQ(channel.WriteFile("a", 1), E_FAIL);
  uint64_t t = 0;
  EXPECT_EQ(channel.Timeout(t), E_FAIL);
  ASSERT_EQ(channel.SetUrl(Peer().Base("int2").c_str()), S_OK);
  ASSERT_EQ(channel.SetMethod("GET"), S_OK);
  ASSERT_EQ(channel.BeginRequest(), S_OK);
  EXPECT_EQ(channel.Write("a", 1), E_FAIL);
  // The method may still change after BeginRequest, and Write goes by the current one: under GET
  // it was refused outright, under POST it gets as far as checking pointer and size.
  ASSERT_EQ(channel.SetMethod("POST"), S_OK);
  EXPECT_EQ(channel.Write(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(channel.Write("a", 0), E_INVALIDARG);
  QELSysTSDico zero;
  // A packet size of 0 leaves no room even for the header. The refusal also stops the channel, so
  // the WriteInt that follows fails.
  zero.Insert("MaxPacketSize", "0");
  EXPECT_EQ(channel.SetConnectionParameters(&zero), E_FAIL);
  EXPECT_EQ(channel.WriteInt(1), E_FAIL);
  // An unknown mode goes unnoticed until BeginRequest, which has no client for it.
  QELSysHTTPCommunication other(7);
  EXPECT_EQ(other.SetUrl("http://127.0.0.1:1/"), S_OK);
  EXPECT_EQ(other.SetMethod("POST"), S_OK);
  EXPECT_EQ(other.BeginRequest(), QEL_SIDL_NO_CLIENT);
}

TEST(SidlChannel, StringsRoundTripThroughTheWriter) {
  Peer().Reset();
  QELSysHTTPCommunication channel(0);
  QELSysTSDico parameters;
  Parameters(parameters);
  Begin(channel, "int2", parameters);
  ASSERT_EQ(channel.WriteString(VEKUnicodeString("")), S_OK);
  ASSERT_EQ(channel.WriteString(VEKUnicodeString("ab")), S_OK);
  ASSERT_EQ(channel.WriteInt64(0x0102030405060708ull), S_OK);
  ASSERT_EQ(channel.WriteDouble(1.5), S_OK);
  ASSERT_EQ(channel.EndRequest(), S_OK);
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto packets = Packets(requests[0].body, 1);
  ASSERT_EQ(packets.size(), 1u);
  // A string is a 32-bit little-endian length and its bytes without a terminator, so the empty one
  // is just four zeros. In all 4 + 6 + 8 + 8 = 26 bytes; sizeof - 1 drops only the zero that ends
  // the literal.
  const char expected[] = "\0\0\0\0\x02\0\0\0ab\x08\x07\x06\x05\x04\x03\x02\x01\0\0\0\0\0\0\xf8\x3f";
  EXPECT_EQ(packets[0].data, std::string(expected, sizeof expected - 1));
}

TEST(SidlRequest, ForcedServerUrlKeepsUserAndProcessor) {
  Peer().Reset();
  const std::string forced = "http://127.0.0.1:" + std::to_string(Peer().Port()) + "/int2?x=1";
  // The variable is set for a child process, which leaves the environment of this one alone. The
  // channel there is given another URL, and the forced one must win.
  const auto result = vek::test::RunProbe("sidl_force_url_probe", {Peer().Base("elsewhere/")},
                                          {"PLMSidlComForceServerUrl=" + forced});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The forced URL already has a query, so the user and processor are joined to it with '&', and
  // neither "/SidlChunked" nor the cmd part is added.
  EXPECT_EQ(requests[0].path, "/int2?x=1&LogonUser=u&ProcName=P");
}

TEST(SidlRequest, TokenAndLanguageHeadersComeFromTheArgumentAndTheGroupLibrary) {
  Peer().Reset();
  // The probe runs as its own process, so the group library is not loaded into this one.
  const auto result = vek::test::RunProbe(
      "sidl_headers_probe", {Peer().Base("int2"), "T", VEKSYS_TESTLIB_DIR "/sidl_kr4group_testlib"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto requests = Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("SecurityToken"), "T");
  EXPECT_EQ(requests[0].Header("Accept-Language"), "fr-FR");
  EXPECT_EQ(requests[0].Header("Accept-Encoding"), "SIDL");
}

TEST(SidlPool, FileModeReadsTheAnswerFromTheLocalFileWithoutHeaderCheck) {
  // The process id in the name keeps test processes that run side by side from sharing the file.
  const std::string path = std::filesystem::temp_directory_path() / ("sidl_answer_" + std::to_string(::getpid()));
  {
    std::ofstream out(path, std::ios::binary);
    // One answer packet: 0x10 = 16 control bytes and 4 data bytes holding the integer 2, 28 bytes
    // in all. The stream's block closes the file before a channel opens it.
    const char packets[] = "\0\0\0\x10\0\0\0\x04\x01\0\0\0\0\0\0\0\0\0\0\0\x04\0\0\0\x02\0\0\0";
    out.write(packets, sizeof packets - 1);
  }
  // The second channel must read the file from its start again, unaffected by the first one having
  // read it to the value.
  for (int round = 0; round < 2; ++round) {
    QELSysHTTPCommunication channel(2);
    ASSERT_EQ(channel.SetUrl(path.c_str()), S_OK);
    ASSERT_EQ(channel.SetMethod("GET"), S_OK);
    ASSERT_EQ(channel.BeginRequest(), S_OK) << round;
    QELSysTSDico parameters;
    parameters.Insert("SidlProcessorClass", "P");
    ASSERT_EQ(channel.SetConnectionParameters(&parameters), S_OK);
    EXPECT_EQ(channel.EndRequest(), S_OK);
    int value = 0;
    EXPECT_EQ(channel.ReadInt(value), S_OK) << round;
    EXPECT_EQ(value, 2);
    // In file mode Cancel is refused.
    EXPECT_EQ(channel.Cancel(), E_FAIL);
  }
  std::filesystem::remove(path);
}
