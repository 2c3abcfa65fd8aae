// The customisation download against a scripted content service on loopback: the choice of the
// local zip, the answers 200, 204 and 304, the sign-in page, and hostile names and archives.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <veksys/custo.h>
#include <veksys/directoryiterator.h>
#include <veksys/zipfile.h>

#include "cloud/custo/custo_names.h"
#include "platform/fs/fs_seam.h"
#include "platform/system/environ.h"
#include "tests/storage/zip/zip_fixture.h"
#include "tests/support/cloud_peer.h"
#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;
namespace vp = vek::platform;
using ziptest::ReadFile;
using ziptest::Text;
using ziptest::WriteFile;

// The failure expected when an answer carries the X-QX-IAM-VERSION header even though its status
// is 200. The value has its top bit set, so the cast is needed to make it a negative HRESULT.
constexpr HRESULT kSignInPage = static_cast<HRESULT>(0x803D0005u);
// Path asked when no local zip is chosen. With one, the update appends "?currentCusto=" and the
// zip's name without ".zip", so the routes below spell out the exact query they expect.
const std::string kQuery = "/resources/custoResources/CustoResources";

// Writes a zip at path with python3's zipfile: "name=content" entries, "link:name=target" as a
// symbolic-link entry (Unix mode 0120777), "name=@file" for content read from a file.
void MakeZip(const fs::path& path, const std::vector<std::string>& entries) {
  // partition cuts at the first '=', so content may hold further ones but a name may not. writestr
  // keeps names such as "../evil" as given, which the archive tests rely on. create_system 3 marks
  // an entry as made on Unix, which gives the upper 16 bits of external_attr their meaning as a
  // file mode. ZipFile stores without compression by default, so an archive is at least as long as
  // its contents.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for e in sys.argv[2:]:\n"
      "        name, _, data = e.partition('=')\n"
      "        if data.startswith('@'):\n"
      "            data = open(data[1:]).read()\n"
      "        if name.startswith('link:'):\n"
      "            info = zipfile.ZipInfo(name[5:])\n"
      "            info.create_system = 3\n"
      "            info.external_attr = 0o120777 << 16\n"
      "            z.writestr(info, data)\n"
      "        else:\n"
      "            z.writestr(name, data)\n";
  std::vector<std::string> args{path.string()};
  args.insert(args.end(), entries.begin(), entries.end());
  // Starts as a failure, so a run that never reports a status is not taken for success.
  int status = -1;
  ziptest::Python(script, args, &status);
  // A fatal assertion leaves only this helper: the calling test is marked as failed but runs on.
  ASSERT_EQ(status, 0);
}

// Every name under root, relative, directories included.
std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> names;
  // The iterator does not follow links to directories, so a planted link shows up as one name and
  // nothing behind it is listed. A set makes the comparisons independent of the directory's order.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    names.insert(it->path().lexically_relative(root).string());
  return names;
}

// Gives each test its own tree: root/view is the runtime view that holds the zips,
// root/view/win_b64 receives their entries, and root/outside is a place that nothing under test
// may change. Calls made in this process read the view from LRFRuntimeView; the probe processes
// get the variable passed to them.
class Custo : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(dir_.Path());
    view_ = root_ / "view";
    out_ = view_ / "win_b64";
    fs::create_directories(out_);
    fs::create_directories(root_ / "outside");
    vek::platform::SetEnvironmentValue("LRFRuntimeView", view_.c_str());
  }
  // The environment belongs to the whole process, so the variable is cleared here; otherwise a
  // later test could see the view of a finished one.
  void TearDown() override { vek::platform::SetEnvironmentValue("LRFRuntimeView", nullptr); }

  // An installed customisation: its zip in the view, its entries in win_b64.
  void Install(const std::string& zipName, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> specs;
    for (const auto& [name, data] : entries) {
      // The same data goes into the zip and onto the disk. It must not begin with '@', which
      // MakeZip would take as the name of a file to read.
      specs.push_back(name + "=" + data);
      // Creates the directories a nested name needs, such as win_b64/sub for "sub/b.txt". For a
      // name ending in a slash, such as "dir/", parent_path is win_b64/dir itself, so the
      // directory entry gets its directory.
      fs::create_directories((out_ / name).parent_path());
      WriteFile(out_ / name, data);
    }
    MakeZip(view_ / zipName, specs);
  }

  // root/served.zip with "a.txt" ("new") and "n.bin", size printable bytes that hardly compress.
  fs::path NoisyZip(size_t size) {
    std::string noise(size, ' ');
    // A fixed seed gives the same bytes on every run, so archive sizes and cut positions stay the
    // same.
    uint32_t seed = 93;
    for (char& c : noise) {
      // Unsigned overflow wraps modulo 2^32, which this generator needs. The low bits of such a
      // generator repeat quickly, so the next line takes the upper 16. The first step gives
      // 3842682322; shifted right by 16 that is 58634, modulo 90 it is 44, and 33 + 44 is 'M'. The
      // range 33 to 122 holds no line break or non-ASCII byte, so the script's text-mode read
      // returns the bytes unchanged.
      seed = seed * 1103515245u + 12345u;
      c = char(33 + (seed >> 16) % 90);
    }
    WriteFile(root_ / "noise", noise);
    const fs::path served = root_ / "served.zip";
    MakeZip(served, {"a.txt=new", "n.bin=@" + (root_ / "noise").string()});
    return served;
  }

  // Runs the update in this process against peer_. The default "c" is the prefix that makes the
  // local search pattern c_*_*.zip.
  HRESULT Update(const std::string& custo = "c") {
    return QELSysTessivoCustoUpdateCusto(Text(peer_.Base()), Text(custo));
  }

  // Declared before peer_ and so destroyed after it: the peer is given paths of files beneath this
  // directory.
  vek::test::TemporaryDirectory dir_;
  vek::test::CloudPeer peer_;
  fs::path root_, view_, out_;
};

// The name is whatever follows the first "filename=" that does not stand at the very start of the
// header. Empty names, "." and "..", both kinds of slash and control characters are refused,
// because the result becomes a file name in the view.
TEST(CustoNames, ContentDispositionNames) {
  struct Case {
    const char* header;
    bool found;
    const char* name;
  } cases[] = {
      {"attachment; filename=c_m_3.zip", true, "c_m_3.zip"},
      {"attachment; filename=\"c_m_3.zip\"", true, "\"c_m_3.zip\""},  // quotes are kept
      {"attachment; filename=a; filename=b", true, "a; filename=b"},  // the first one to the end
      {"xfilename=a.zip", true, "a.zip"},
      {"filename=a.zip", false, ""},  // not after the first character
      {"attachment", false, ""},
      {"attachment; filename=", false, ""},
      {"attachment; filename=.", false, ""},
      {"attachment; filename=..", false, ""},
      {"attachment; filename=...", true, "..."},
      {"attachment; filename=../x.zip", false, ""},
      {"attachment; filename=a/b.zip", false, ""},
      {"attachment; filename=a\\b.zip", false, ""},
      {"attachment; filename=/etc/x", false, ""},
      {"attachment; filename=a.zip\r\n", false, ""},
      {"attachment; filename=a\tb.zip", false, ""},
      {"attachment; filename=a\x7f.zip", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Filled beforehand to show that a refused header leaves the caller's string as it was.
    std::string name = "unchanged";
    EXPECT_EQ(vek::custo::ContentDispositionFileName(c.header, &name), c.found);
    EXPECT_EQ(name, c.found ? c.name : "unchanged");
  }
  // The explicit length of 28 keeps the zero byte and what follows it. Built from the literal
  // alone, the string would end at "filename=a", which is an acceptable name. The null output is
  // allowed here because a refused name is not stored.
  const std::string withNul("attachment; filename=a\0b.zip", 28);
  EXPECT_FALSE(vek::custo::ContentDispositionFileName(withNul, nullptr));
}

// A name splits only if it has exactly two underscores; the parts may be empty. The extension
// stays in the last part, so the version of "c_m_1.zip" is "1.zip" and that of "c__.zip" is
// ".zip".
TEST(CustoNames, SplitsIntoExactlyThreeParts) {
  struct Case {
    const char* name;
    bool splits;
    const char* version;
  } cases[] = {
      {"c_m_1.zip", true, "1.zip"}, {"c__.zip", true, ".zip"},   {"__", true, ""},
      {"c_m.zip", false, ""},       {"c_a_b_c.zip", false, ""}, {"c.zip", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view parts[3];
    EXPECT_EQ(vek::custo::SplitCustoZipName(c.name, parts), c.splits);
    if (c.splits) EXPECT_EQ(parts[2], c.version);
  }
}

// Three-part zips that match the prefix compete by version and the losers are deleted; everything
// else stays. In the first case c_*_*.zip also matches c_a_b_c.zip, since a wildcard may span an
// underscore, but that name does not split and is passed over, while d_m_1.zip does not match at
// all. So c_m_2.zip wins and only c_m_1.zip goes. In the second case "10.zip" sorts before "9.zip"
// because '1' is less than '9'.
TEST_F(Custo, LocalCheckKeepsTheLatestThreePartZip) {
  struct Case {
    const char* custo;
    std::vector<std::string> files;
    HRESULT result;
    std::string chosen;
    std::set<std::string> left;
  } cases[] = {
      {"c", {"c_m_1.zip", "c_m_2.zip", "c_a_b_c.zip", "d_m_1.zip"}, S_OK, "c_m_2.zip",
       {"c_m_2.zip", "c_a_b_c.zip", "d_m_1.zip"}},
      {"c", {"c_m_10.zip", "c_m_9.zip"}, S_OK, "c_m_9.zip", {"c_m_9.zip"}},  // plain string order
      {"c", {"c_a_2.zip", "c_b_1.zip", "c_c_3.zip"}, S_OK, "c_c_3.zip", {"c_c_3.zip"}},
      {"c", {"c_a_b_c.zip"}, S_OK, "c_a_b_c.zip", {"c_a_b_c.zip"}},  // a single match is taken
      {"c", {"c_a_b_c.zip", "c_x_y_z.zip"}, S_FALSE, "", {"c_a_b_c.zip", "c_x_y_z.zip"}},
      {"c", {"d_m_1.zip", "c_m_1.txt"}, S_FALSE, "", {"d_m_1.zip", "c_m_1.txt"}},
      {"", {"c_m_1.zip", "d_m_2.zip"}, S_OK, "d_m_2.zip", {"d_m_2.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.custo) + " " + c.chosen);
    for (const auto& entry : fs::directory_iterator(view_))
      if (entry.is_regular_file()) fs::remove(entry.path());
    // The content is no archive: the choice goes by file names alone, so a zip's presence counts
    // as an installed customisation.
    for (const std::string& file : c.files) WriteFile(view_ / file, "zip");
    // The old text shows that the zip name is cleared when nothing is chosen, and not left over
    // from an earlier call.
    VEKUnicodeString zip = Text("stale"), extraction, directory;
    EXPECT_EQ(QELSysTessivoCustoCheckLocalCusto(Text(c.custo), zip, extraction, directory), c.result);
    EXPECT_EQ(ziptest::Utf8(zip), c.chosen);
    EXPECT_EQ(ziptest::Utf8(directory), view_.string());
    // The separators may come back as backslashes, so they are turned before the comparison with a
    // native path.
    std::string extractionText = ziptest::Utf8(extraction);
    for (char& ch : extractionText)
      if (ch == '\\') ch = '/';
    EXPECT_EQ(extractionText, out_.string());
    std::set<std::string> left = Listing(view_);
    // The extraction directory belongs to the fixture and is in no case's expected set.
    left.erase("win_b64");
    EXPECT_EQ(left, c.left);
  }
}

// Two missing preconditions with different answers. Without win_b64 the check gives E_FAIL and the
// update passes it on. Without the variable the check gives E_ABORT, which the update turns into
// S_FALSE, because having no view means there is nothing to customise.
TEST_F(Custo, LocalCheckWithoutRuntimeViewOrExtractionDirectory) {
  VEKUnicodeString zip, extraction, directory;
  fs::remove(out_);
  EXPECT_EQ(QELSysTessivoCustoCheckLocalCusto(Text("c"), zip, extraction, directory), E_FAIL);
  EXPECT_TRUE(extraction.IsEmpty());
  // Without the extraction directory the update fails before it asks anything.
  EXPECT_EQ(Update(), E_FAIL);
  EXPECT_TRUE(peer_.Lines().empty());
  vek::platform::SetEnvironmentValue("LRFRuntimeView", nullptr);
  EXPECT_EQ(QELSysTessivoCustoCheckLocalCusto(Text("c"), zip, extraction, directory), E_ABORT);
  EXPECT_TRUE(directory.IsEmpty());
  // The update answers S_FALSE and asks nothing.
  EXPECT_EQ(Update(), S_FALSE);
  EXPECT_TRUE(peer_.Lines().empty());
}

TEST_F(Custo, KeepLatestRefusesMissingArguments) {
  QELSysFileFinderCtx* finder = nullptr;
  WriteFile(view_ / "c_m_1.zip", "zip");
  // The finder is real and has a match, so each call below lacks exactly one argument and its
  // refusal can only come from that one.
  ASSERT_EQ(QELSysFileFinderFirst(finder, Text(view_.string()), Text("c_*_*.zip"), QELSysFNMatchOptions{}), S_OK);
  VEKUnicodeString empty, name = Text("c_m_1.zip");
  EXPECT_EQ(QELSysTessivoCustoKeepLatestZip(empty, Text(view_.string()), finder), E_INVALIDARG);
  EXPECT_EQ(QELSysTessivoCustoKeepLatestZip(name, VEKUnicodeString(), finder), E_INVALIDARG);
  EXPECT_EQ(QELSysTessivoCustoKeepLatestZip(name, Text(view_.string()), nullptr), E_INVALIDARG);
  // The refused calls leave the finder open, so it is closed here.
  QELSysFileFinderClose(finder);
  EXPECT_EQ(QELSysTessivoCustoUpdateCusto(VEKUnicodeString(), Text("c")), E_INVALIDARG);
}

TEST_F(Custo, NotModifiedSendsTheLatestLocalName) {
  ASSERT_TRUE(peer_.Started());
  Install("c_m_2.zip", {{"a.txt", "old"}});
  WriteFile(view_ / "c_m_1.zip", "older");
  // The older c_m_1.zip is pruned by the local check before the request, so the query names c_m_2,
  // and the deletion stands even though the service answers 304.
  peer_.Route(kQuery + "?currentCusto=c_m_2", 304, "");
  EXPECT_EQ(Update(), S_FALSE);
  EXPECT_EQ(peer_.Lines(), std::vector<std::string>{"GET " + kQuery + "?currentCusto=c_m_2 HTTP/1.1"});
  EXPECT_FALSE(fs::exists(view_ / "c_m_1.zip"));
  EXPECT_EQ(ReadFile(out_ / "a.txt"), "old");
  // The request headers are looked up in the peer's log: the answer must not come from a cache,
  // and the accepted types include a zip.
  const std::string log = peer_.Log();
  EXPECT_NE(log.find("\"Cache-control\", \"no-cache\""), std::string::npos) << log;
  EXPECT_NE(log.find("application/zip, application/octet-stream, application/json"), std::string::npos) << log;
}

TEST_F(Custo, NoContentRemovesTheLocalCustomisation) {
  ASSERT_TRUE(peer_.Started());
  Install("c_m_1.zip", {{"a.txt", "old"}, {"sub/b.txt", "old b"}});
  WriteFile(out_ / "mine.txt", "not of the zip");
  peer_.Route(kQuery + "?currentCusto=c_m_1", 204, "");
  EXPECT_EQ(Update(), S_OK);
  // A 204 removes the files the zip lists and then the zip itself. The file that was not in the
  // zip survives, and so does the emptied directory sub, since directories are not removed.
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"win_b64", "win_b64/mine.txt", "win_b64/sub"}));
}

TEST_F(Custo, NoContentWithoutLocalZipTouchesNothing) {
  ASSERT_TRUE(peer_.Started());
  WriteFile(out_ / "a.txt", "keep");
  peer_.Route(kQuery, 204, "");
  // S_FALSE, not the S_OK of the test above: with no local zip there is nothing to remove. a.txt
  // stays because no zip lists it.
  EXPECT_EQ(Update(), S_FALSE);
  EXPECT_EQ(peer_.Lines(), std::vector<std::string>{"GET " + kQuery + " HTTP/1.1"});
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"win_b64", "win_b64/a.txt"}));
}

// A 304 counts as "same as before" only if a local zip was named in the query. Without one the
// answer is handled as a download, which fails for want of a Content-Disposition name.
TEST_F(Custo, NotModifiedWithoutLocalZipWantsAFileName) {
  ASSERT_TRUE(peer_.Started());
  peer_.Route(kQuery, 304, "");
  EXPECT_EQ(Update(), E_FAIL);
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"win_b64"}));
}

TEST_F(Custo, NewCustomisationReplacesTheOldOne) {
  ASSERT_TRUE(peer_.Started());
  // Three kinds of old entry: a.txt is replaced, gone.txt has no successor and must disappear, and
  // sub/b.txt is replaced inside a directory that already exists.
  Install("c_m_2.zip", {{"a.txt", "old a"}, {"gone.txt", "old only"}, {"sub/b.txt", "old b"}});
  const fs::path served = root_ / "served.zip";
  std::string big(200000, 'x');  // many pieces of the download
  // Every seventh byte gets a letter that depends on its position: 'a' at 0, 'h' at 7, 'o' at 14.
  // The pattern repeats only after 182 bytes, so pieces lost or swapped in the download would show
  // in the final comparison.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  WriteFile(root_ / "big", big);
  MakeZip(served, {"a.txt=new a", "sub/b.txt=new b", "sub/deep/c.txt=@" + (root_ / "big").string()});
  peer_.RouteFile(kQuery + "?currentCusto=c_m_2", 200, served.string(),
                  {{"Content-Disposition", "attachment; filename=c_m_3.zip"}});
  EXPECT_EQ(Update(), S_OK);
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"c_m_3.zip", "win_b64", "win_b64/a.txt", "win_b64/sub",
                                                   "win_b64/sub/b.txt", "win_b64/sub/deep",
                                                   "win_b64/sub/deep/c.txt"}));
  // The zip in the view must equal the served one byte for byte, because later runs read its entry
  // list to know what to remove.
  EXPECT_EQ(ReadFile(view_ / "c_m_3.zip"), ReadFile(served));
  EXPECT_EQ(ReadFile(out_ / "a.txt"), "new a");
  EXPECT_EQ(ReadFile(out_ / "sub" / "deep" / "c.txt"), big);
}

TEST_F(Custo, FirstCustomisationIsInstalled) {
  ASSERT_TRUE(peer_.Started());
  const fs::path served = root_ / "served.zip";
  MakeZip(served, {"a.txt=new a"});
  // With no zip in the view the query carries no currentCusto parameter.
  peer_.RouteFile(kQuery, 200, served.string(), {{"Content-Disposition", "attachment; filename=c_m_1.zip"}});
  EXPECT_EQ(Update(), S_OK);
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"c_m_1.zip", "win_b64", "win_b64/a.txt"}));
}

// The old and the new zip share one name here. Extraction normally ends by deleting the old zip,
// and doing so in this case would remove the one just downloaded.
TEST_F(Custo, DownloadUnderTheInstalledNameKeepsIt) {
  ASSERT_TRUE(peer_.Started());
  Install("c_m_1.zip", {{"a.txt", "old a"}});
  const fs::path served = root_ / "served.zip";
  MakeZip(served, {"a.txt=new a"});
  peer_.RouteFile(kQuery + "?currentCusto=c_m_1", 200, served.string(),
                  {{"Content-Disposition", "attachment; filename=c_m_1.zip"}});
  EXPECT_EQ(Update(), S_OK);
  EXPECT_EQ(ReadFile(view_ / "c_m_1.zip"), ReadFile(served));
  EXPECT_EQ(ReadFile(out_ / "a.txt"), "new a");
}

TEST_F(Custo, ServiceFailuresAndTheSignInPage) {
  ASSERT_TRUE(peer_.Started());
  Install("c_m_1.zip", {{"a.txt", "old"}});
  const std::string path = kQuery + "?currentCusto=c_m_1";
  // The header decides, not the status: a 200 with an HTML body would otherwise go on to be
  // handled as a download. The old customisation must outlive this answer and the two errors after
  // it.
  peer_.Route(path, 200, "<html>sign in</html>", {{"X-QX-IAM-VERSION", "2"}});
  EXPECT_EQ(Update(), kSignInPage);
  peer_.Route(path, 404, "missing");
  EXPECT_EQ(Update(), E_FAIL);
  peer_.Route(path, 500, "broken");
  EXPECT_EQ(Update(), E_FAIL);
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"c_m_1.zip", "win_b64", "win_b64/a.txt"}));
  // Nothing is expected to listen on port 1, so this covers a connection that fails before there
  // is any HTTP status.
  EXPECT_EQ(QELSysTessivoCustoUpdateCusto(Text("http://127.0.0.1:1"), Text("c")), E_FAIL);
}

TEST_F(Custo, HostileFileNamesCreateNothing) {
  ASSERT_TRUE(peer_.Started());
  Install("c_m_1.zip", {{"a.txt", "old"}});
  const fs::path served = root_ / "served.zip";
  MakeZip(served, {"a.txt=new"});
  // A link planted under the announced name is not written through.
  fs::create_symlink(root_ / "outside" / "planted", view_ / "planted.zip");
  // Apart from the last, these headers yield no usable name. planted.zip is a well-formed name,
  // but a link already stands in its place, and its target in outside does not exist; a write
  // through the link would create it.
  const char* headers[] = {"attachment; filename=../x.zip", "attachment; filename=", "attachment; filename=..",
                           "attachment; filename=sub\\x.zip", "attachment", "attachment; filename=planted.zip"};
  for (const char* header : headers) {
    SCOPED_TRACE(header);
    peer_.RouteFile(kQuery + "?currentCusto=c_m_1", 200, served.string(), {{"Content-Disposition", header}});
    EXPECT_EQ(Update(), E_FAIL);
    EXPECT_EQ(Listing(view_), (std::set<std::string>{"c_m_1.zip", "planted.zip", "win_b64", "win_b64/a.txt"}));
    EXPECT_EQ(ReadFile(out_ / "a.txt"), "old");
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  }
  // No Content-Disposition at all is refused like an unusable one.
  peer_.RouteFile(kQuery + "?currentCusto=c_m_1", 200, served.string());
  EXPECT_EQ(Update(), E_FAIL);
  // This is where "../x.zip" would land when joined to the view.
  EXPECT_FALSE(fs::exists(root_ / "x.zip"));
}

// Each archive arrives completely and under a valid name, so the failure has to come from reading
// or extracting it. Several cases put a good a.txt before the bad entry, to show that the old
// a.txt is still there, or there again, after the archive is refused.
TEST_F(Custo, HostileOrBrokenArchivesLeaveTheOldCustomisation) {
  ASSERT_TRUE(peer_.Started());
  const fs::path served = root_ / "served.zip";
  const std::string outside = (root_ / "outside" / "abs").string();
  const fs::path truncated = root_ / "truncated.zip";
  MakeZip(truncated, {"a.txt=new", "b.txt=" + std::string(5000, 'b')});
  const std::string whole = ReadFile(truncated);
  // Half the length falls inside the 5000 bytes of b.txt. a.txt is still complete, but the zip's
  // central directory, which stands at the end, is gone.
  WriteFile(truncated, whole.substr(0, whole.size() / 2));
  struct Case {
    const char* label;
    std::vector<std::string> entries;  // empty: the truncated archive
  } cases[] = {
      {"dotdot", {"a.txt=new", "../evil=evil"}},
      {"dotdot deep", {"sub/../../evil=evil", "a.txt=new"}},
      {"absolute", {"a.txt=new", outside + "=evil"}},
      {"backslash", {"..\\evil=evil"}},
      {"link", {"a.txt=new", "link:l=" + (root_ / "outside" / "t").string()}},
      {"truncated", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The view is rebuilt for every case, so one case's leftovers cannot satisfy or upset the
    // next.
    fs::remove_all(view_);
    fs::create_directories(out_);
    Install("c_m_1.zip", {{"a.txt", "old"}});
    if (c.entries.empty())
      fs::copy_file(truncated, served, fs::copy_options::overwrite_existing);
    else
      MakeZip(served, c.entries);
    peer_.RouteFile(kQuery + "?currentCusto=c_m_1", 200, served.string(),
                    {{"Content-Disposition", "attachment; filename=c_m_2.zip"}});
    // Which failure is returned depends on the archive, so any negative HRESULT will do.
    EXPECT_LT(Update(), 0);
    EXPECT_EQ(Listing(view_), (std::set<std::string>{"c_m_1.zip", "win_b64", "win_b64/a.txt"}));
    EXPECT_EQ(ReadFile(out_ / "a.txt"), "old");
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
    // From win_b64 both "../evil" and "sub/../../evil" lead to view/evil, checked on the next
    // line. This one covers a name resolved against the view, one level higher.
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists(view_ / "evil"));
  }
}

TEST_F(Custo, BrokenOffDownloadLeavesNoPartialZip) {
  ASSERT_TRUE(peer_.Started());
  // Bytes that hardly compress, so that the zip spans many pieces of the download.
  const fs::path served = NoisyZip(120000);
  const size_t whole = ReadFile(served).size();
  // The cuts after one and after five pieces need an archive longer than 20480 bytes; otherwise
  // they would not cut anything.
  ASSERT_GT(whole, 5u * 4096u);
  struct Case {
    const char* label;
    bool installed;  // an old customisation is in place
    size_t sent;
  } cases[] = {
      {"nothing sent, first install", false, 0},
      {"one piece, first install", false, 4096},
      {"many pieces, first install", false, 5 * 4096 + 17},
      {"nothing sent, over an old one", true, 0},
      {"one byte short, over an old one", true, whole - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(view_);
    fs::create_directories(out_);
    std::string query = kQuery;
    std::set<std::string> before{"win_b64"};
    if (c.installed) {
      Install("c_m_1.zip", {{"a.txt", "old"}});
      query += "?currentCusto=c_m_1";
      before = {"c_m_1.zip", "win_b64", "win_b64/a.txt"};
    }
    // The status, the name and the archive are good, so only the missing bytes can make the update
    // fail. The last case lacks a single byte: a short transfer must be noticed even then, before
    // the old customisation is touched.
    peer_.RouteFileCut(query, 200, served.string(), c.sent,
                       {{"Content-Disposition", "attachment; filename=c_m_2.zip"}});
    EXPECT_EQ(Update(), E_FAIL);
    // The partial zip must be gone. Under its proper name the next local check would take it for
    // the latest one.
    EXPECT_EQ(Listing(view_), before);
    if (c.installed) EXPECT_EQ(ReadFile(out_ / "a.txt"), "old");
  }
}

// Runs the update in a probe process, because the traces are read from its error stream and each
// case needs its own environment. The results are HRESULTs in hex: 00000001 is S_FALSE and
// 80004005 is E_FAIL.
TEST_F(Custo, StepsTraceTheirTexts) {
  ASSERT_TRUE(peer_.Started());
  const fs::path served = root_ / "served.zip";
  MakeZip(served, {"a.txt=new"});
  const std::string asked = kQuery + "?currentCusto=c_m_1";
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::string server;  // empty: the peer
    bool view;
    const char* result;
    std::vector<std::string> texts;
  } cases[] = {
      {"no runtime view", [] {}, "", false, "00000001",
       {"QELSysTessivoCustoCheckLocalCusto no LRFRuntimeView found",
        "QELSysTessivoCustoUpdateCusto no LRFRuntimeView found, so no custo"}},
      {"no custo anywhere", [&] { peer_.Route(kQuery, 204, ""); }, "", true, "00000001",
       {"QELSysTessivoCustoCheckLocalCusto no file matching pattern c_*_*.zip",
        "QELSysTessivoCustoGetWebCusto web ok but no custo available and no custo localy, so nothing to do"}},
      {"same custo",
       [&] {
         Install("c_m_1.zip", {{"a.txt", "old"}});
         peer_.Route(asked, 304, "");
       },
       "", true, "00000001", {"QELSysTessivoCustoGetWebCusto current custo is same as the web one, so nothing to do"}},
      {"custo gone on the service",
       [&] {
         Install("c_m_1.zip", {{"a.txt", "old"}});
         // With the file already gone the removal traces the missing entry but still succeeds,
         // hence the result 0 in the second text.
         fs::remove(out_ / "a.txt");
         peer_.Route(asked, 204, "");
       },
       "", true, "00000000",
       {"QELSysTessivoCustoRemoveZipFilesBeforeExtraction failed to retreive former element a.txt",
        "QELSysTessivoCustoGetWebCusto no more custo webside, need to remove the local one (result 0)"}},
      {"no file name", [&] { peer_.Route(kQuery, 304, ""); }, "", true, "80004005",
       {"QELSysTessivoCustoDownloadCusto no custo name found (result"}},
      {"no service", [] {}, "http://127.0.0.1:1", true, "80004005",
       {"QELSysTessivoCustoGetWebCusto unexpected error, HTTP GET returned"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(view_);
    fs::create_directories(out_);
    // Must follow the rebuilding of the view, since some cases install a customisation into it.
    c.prepare();
    // The fixture has set LRFRuntimeView in this process and a child would inherit it, so the case
    // without a view has to name it among the variables to unset.
    const vek::test::ProbeResult r =
        c.view ? vek::test::RunProbe("custo_trace_probe", {c.server.empty() ? peer_.Base() : c.server, "c"},
                                     {"LRFRuntimeView=" + view_.string()})
               : vek::test::RunProbe("custo_trace_probe", {peer_.Base(), "c"}, {}, {"LRFRuntimeView"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string("probe:result=") + c.result + "\n");
    for (const std::string& text : c.texts) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
  }
}

// Pairs the certificate the service shows with the authorities the updating process trusts. Only a
// good certificate together with the test CA may lead to an installation; changing either one must
// end in E_FAIL.
TEST_F(Custo, TheContentServiceMustProveItselfOverTls) {
  vek::test::TestCa ca;
  ASSERT_TRUE(ca.Ok());
  const fs::path served = root_ / "served.zip";
  MakeZip(served, {"a.txt=new"});
  struct Case {
    const char* leaf;
    std::string trusted;  // SSL_CERT_FILE of the updating process
    const char* result;
  } cases[] = {
      {"good", ca.CaFile(), "00000000"},
      {"self", ca.CaFile(), "80004005"},     // signed by nobody the process trusts
      {"expired", ca.CaFile(), "80004005"},
      {"other", ca.CaFile(), "80004005"},    // made out to another host
      {"good", ca.Cert("self"), "80004005"},  // the test CA not trusted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " trusting " + c.trusted);
    fs::remove_all(view_);
    fs::create_directories(out_);
    // Each case starts a TLS service of its own with the chosen certificate; the fixture's peer_
    // is not used.
    vek::test::CloudPeer service(&ca, c.leaf);
    ASSERT_TRUE(service.Started());
    service.RouteFile(kQuery, 200, served.string(), {{"Content-Disposition", "attachment; filename=c_m_1.zip"}});
    // SSL_CERT_DIR is removed so that no certificate directory from the surrounding environment
    // adds trust beyond the file given.
    const vek::test::ProbeResult r = vek::test::RunProbe(
        "custo_trace_probe", {service.Base(), "c"}, {"LRFRuntimeView=" + view_.string(), "SSL_CERT_FILE=" + c.trusted},
        {"SSL_CERT_DIR"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string("probe:result=") + c.result + "\n") << r.err;
    // One side has to be a std::string: comparing two char pointers would compare addresses and
    // not text.
    if (c.result == std::string("00000000")) {
      EXPECT_EQ(ReadFile(out_ / "a.txt"), "new");
    } else {
      EXPECT_EQ(Listing(view_), std::set<std::string>{"win_b64"});
      // No request line arrived, so the connection was given up during the handshake and the query
      // was not sent.
      EXPECT_TRUE(service.Lines().empty());
    }
  }
}

TEST_F(Custo, FileSystemFailuresLeaveTheOldCustomisation) {
  ASSERT_TRUE(peer_.Started());
  const fs::path served = NoisyZip(40000);
  // c_m_1.zip is missing here because a completed local check prunes it before the download
  // starts.
  const std::set<std::string> old{"c_m_2.zip", "win_b64", "win_b64/a.txt"};
  // op, skip and times go to the probe, which lets skip calls of that file operation succeed and
  // then makes one or all of the following ones fail. A listing that fails at once deletes
  // nothing, so both zips remain. 8007001f read as a signed number is the -2147024865 in the
  // trace.
  struct Case {
    const char* label;
    const char* op;
    const char* skip;
    const char* times;  // "1" or "all"
    const char* result;
    const char* text;  // empty: none asked for
    bool asked;        // the service was asked
    std::set<std::string> left;
  } cases[] = {
      {"the first piece is not written", "Write", "0", "1", "80004005",
       "QELSysTessivoCustoDownloadAndSetCusto error from file writting", true, old},
      {"the local listing fails", "ReadDirectory", "0", "all", "8007001f",
       "QELSysTessivoCustoCheckLocalCusto finding pattern failed with -2147024865", false,
       {"c_m_1.zip", "c_m_2.zip", "win_b64", "win_b64/a.txt"}},
      // The zips seen before the break may be ordered, but no choice is made on half a listing.
      {"the local listing breaks off", "ReadDirectory", "1", "all", "80004005", "", false,
       {"c_m_2.zip", "win_b64", "win_b64/a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(view_);
    fs::create_directories(out_);
    Install("c_m_2.zip", {{"a.txt", "old"}});
    WriteFile(view_ / "c_m_1.zip", "older");
    // The peer serves all the cases and its list keeps growing, so the number of lines is compared
    // before and after.
    const size_t before = peer_.Lines().size();
    peer_.RouteFile(kQuery + "?currentCusto=c_m_2", 200, served.string(),
                    {{"Content-Disposition", "attachment; filename=c_m_3.zip"}});
    const vek::test::ProbeResult r = vek::test::RunProbe("custo_trace_probe", {peer_.Base(), "c", c.op, c.skip, c.times},
                                                         {"LRFRuntimeView=" + view_.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string("probe:result=") + c.result + "\n") << r.err;
    // An empty text is found at position 0, so a case without one passes here.
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(peer_.Lines().size() > before, c.asked);
    EXPECT_EQ(Listing(view_), c.left);
    EXPECT_EQ(ReadFile(out_ / "a.txt"), "old");
  }
}

TEST_F(Custo, OldZipThatCannotBeDeletedIsReported) {
  const fs::path newZip = view_ / "c_m_2.zip";
  MakeZip(newZip, {"a.txt=new"});
  Install("c_m_1.zip", {{"a.txt", "old"}, {"b.txt", "old b"}});
  // Both zips are copied: the first run deletes the old one, which must be restored, and the new
  // one is compared at the end.
  const std::string newZipCopy = ReadFile(newZip);
  const std::string oldZipCopy = ReadFile(view_ / "c_m_1.zip");
  auto extract = [&] {
    return QELSysTessivoCustoExtractCusto(Text(out_.string()), Text(view_.string()), Text("c_m_1.zip"),
                                          Text("c_m_2.zip"));
  };
  // A first run counts the deletions; the old zip's is the last of them.
  vp::ResetFsSeam();
  ASSERT_EQ(extract(), S_OK);
  const uint64_t deletions = vp::FsCallCount(vp::FsOp::Unlink);
  ASSERT_GE(deletions, 3u);  // a.txt, b.txt and the old zip at least
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"c_m_2.zip", "win_b64", "win_b64/a.txt"}));

  // Restores the state of the first run. The second run must make the same deletions in the same
  // order, or the injected error would hit a different file.
  fs::remove_all(out_);
  fs::create_directories(out_);
  WriteFile(out_ / "a.txt", "old");
  WriteFile(out_ / "b.txt", "old b");
  WriteFile(view_ / "c_m_1.zip", oldZipCopy);
  vp::ResetFsSeam();
  // Lets all but the last deletion through and fails that one: with a count of 3, two succeed and
  // the third, the old zip's, gets EACCES. The seam is reset just before, so the skipped calls are
  // counted from the start of this run.
  vp::InjectFsError(vp::FsOp::Unlink, EACCES, uint32_t(deletions - 1), 1);
  EXPECT_EQ(extract(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  vp::ResetFsSeam();
  // The new customisation is in place and kept; the old zip stays for a later run to find.
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"c_m_1.zip", "c_m_2.zip", "win_b64", "win_b64/a.txt"}));
  EXPECT_EQ(ReadFile(out_ / "a.txt"), "new");
  EXPECT_EQ(ReadFile(newZip), newZipCopy);
}

TEST_F(Custo, FailedExtractionPutsTheOldCustomisationBack) {
  const fs::path served = root_ / "served.zip";
  MakeZip(served, {"a.txt=new", "c.txt=new c"});
  const std::string newZip = ReadFile(served);
  struct Case {
    const char* label;
    uint32_t times;  // failing writes from the second one on (0: all)
    std::set<std::string> left;
  } cases[] = {
      // The old entries come back from the old zip, which stays the current one.
      {"one write fails", 1, {"c_m_1.zip", "win_b64", "win_b64/a.txt", "win_b64/b.txt"}},
      // Nothing can be put back: without a zip the next run asks for a whole customisation.
      {"every write fails", 0, {"win_b64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(view_);
    fs::create_directories(out_);
    Install("c_m_1.zip", {{"a.txt", "old"}, {"b.txt", "old b"}});
    WriteFile(view_ / "c_m_2.zip", newZip);
    vp::ResetFsSeam();
    // The first write succeeds and the failure comes from the second on, so it strikes when
    // extraction has begun and the old entries are already removed.
    vp::InjectFsError(vp::FsOp::Write, EIO, 1, c.times);
    EXPECT_LT(QELSysTessivoCustoExtractCusto(Text(out_.string()), Text(view_.string()), Text("c_m_1.zip"),
                                             Text("c_m_2.zip")),
              0);
    vp::ResetFsSeam();
    std::set<std::string> left = Listing(view_);
    // Drops what lies beneath win_b64 before the comparison. The slash in the prefix keeps the
    // directory's own name in the set.
    if (c.times == 0) {
      // What the failing writes left of the files does not matter; no zip may claim them.
      for (auto it = left.begin(); it != left.end();) it = it->rfind("win_b64/", 0) == 0 ? left.erase(it) : ++it;
    }
    // c_m_2.zip must be gone in both cases: as the later version, the next local check would
    // prefer it and report a customisation that is not in place.
    EXPECT_EQ(left, c.left);
    if (c.times != 0) {
      EXPECT_EQ(ReadFile(out_ / "a.txt"), "old");
      EXPECT_EQ(ReadFile(out_ / "b.txt"), "old b");
    }
  }
}

TEST_F(Custo, RemovalMakesReadOnlyFilesWritableAndNeverFollowsLinks) {
  // One entry for each situation: a read-only file, a file later swapped for a link, a file whose
  // directory is swapped for a link, and a plain directory entry.
  Install("c_m_1.zip", {{"ro.txt", "read-only"}, {"link.txt", "x"}, {"sub/f.txt", "f"}, {"dir/", ""}});
  ::chmod((out_ / "ro.txt").c_str(), 0444);
  const fs::path target = root_ / "outside" / "target";
  WriteFile(target, "target");
  ::chmod(target.c_str(), 0444);
  fs::remove(out_ / "link.txt");
  fs::create_symlink(target, out_ / "link.txt");
  // A directory of the entries' path that leads out: nothing beneath it is deleted.
  fs::remove_all(out_ / "sub");
  // Now win_b64/sub/f.txt resolves to outside/f.txt, which is written next so that a deletion
  // through the link would be noticed.
  fs::create_directory_symlink(root_ / "outside", out_ / "sub");
  WriteFile(root_ / "outside" / "f.txt", "outside f");

  QELSysZipFile* zip = nullptr;
  ASSERT_EQ(QELSysMakeZipFile(&zip), S_OK);
  EXPECT_EQ(QELSysTessivoCustoRemoveZipFilesBeforeExtraction(Text(out_.string()), Text(view_.string()),
                                                             Text("c_m_1.zip"), zip, true),
            S_OK);
  // The zip itself stays, since this call removes only the entries. ro.txt and the link link.txt
  // are deleted, while the directory and the linked directory remain.
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"c_m_1.zip", "win_b64", "win_b64/dir", "win_b64/sub"}));
  EXPECT_EQ(ReadFile(target), "target");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The target was made read-only beforehand, so a mode change that followed link.txt would show
  // here as well.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(ReadFile(root_ / "outside" / "f.txt"), "outside f");

  // Missing entries are passed over; the arguments are checked.
  EXPECT_EQ(QELSysTessivoCustoRemoveZipFilesBeforeExtraction(Text(out_.string()), Text(view_.string()),
                                                             Text("c_m_1.zip"), zip, true),
            S_OK);
  EXPECT_EQ(QELSysTessivoCustoRemoveZipFilesBeforeExtraction(Text(out_.string()), Text(view_.string()),
                                                             Text("c_m_1.zip"), nullptr, true),
            E_INVALIDARG);
  EXPECT_EQ(QELSysTessivoCustoRemoveZipFilesBeforeExtraction(Text((root_ / "none").string()), Text(view_.string()),
                                                             Text("c_m_1.zip"), zip, true),
            E_INVALIDARG);
  // A zip that cannot be opened is a failure, unlike entries that are missing from the directory.
  EXPECT_LT(QELSysTessivoCustoRemoveZipFilesBeforeExtraction(Text(out_.string()), Text(view_.string()),
                                                             Text("c_m_7.zip"), zip, true),
            0);
  // QELSysMakeZipFile hands the object to the caller. It serves several removals here before it is
  // freed.
  delete zip;
}

TEST_F(Custo, RemovalPassesOverNamesLeavingTheDirectory) {
  WriteFile(root_ / "evil", "outside");
  WriteFile(view_ / "evil", "beside");
  // From win_b64 the first and third names lead to view/evil, the second and the absolute one to
  // root/evil. Both files exist, so a deletion outside win_b64 would be visible.
  MakeZip(view_ / "c_m_1.zip", {"../evil=x", "../../evil=x", "a/../../evil=x", (root_ / "evil").string() + "=x"});
  QELSysZipFile* zip = nullptr;
  ASSERT_EQ(QELSysMakeZipFile(&zip), S_OK);
  // Such names are skipped and the removal still succeeds; during an update an archive with such
  // entries makes the extraction fail instead.
  EXPECT_EQ(QELSysTessivoCustoRemoveZipFilesBeforeExtraction(Text(out_.string()), Text(view_.string()),
                                                             Text("c_m_1.zip"), zip, true),
            S_OK);
  delete zip;
  EXPECT_EQ(ReadFile(root_ / "evil"), "outside");
  EXPECT_EQ(ReadFile(view_ / "evil"), "beside");
}

TEST_F(Custo, ExtractionArgumentsAndAFailureWithoutOldZip) {
  // Each of these three calls has one bad argument: a missing extraction directory, an empty view,
  // an empty new zip name. The empty old zip name is valid and means that nothing was installed
  // before.
  EXPECT_EQ(QELSysTessivoCustoExtractCusto(Text((root_ / "none").string()), Text(view_.string()), VEKUnicodeString(),
                                           Text("c_m_1.zip")),
            E_INVALIDARG);
  EXPECT_EQ(QELSysTessivoCustoExtractCusto(Text(out_.string()), VEKUnicodeString(), VEKUnicodeString(),
                                           Text("c_m_1.zip")),
            E_INVALIDARG);
  EXPECT_EQ(QELSysTessivoCustoExtractCusto(Text(out_.string()), Text(view_.string()), VEKUnicodeString(),
                                           VEKUnicodeString()),
            E_INVALIDARG);
  // A broken first download is not left for the next run to take as installed.
  WriteFile(view_ / "c_m_1.zip", "PK\x03\x04 not really");
  EXPECT_LT(QELSysTessivoCustoExtractCusto(Text(out_.string()), Text(view_.string()), VEKUnicodeString(),
                                           Text("c_m_1.zip")),
            0);
  // The broken zip is deleted. The local check goes by names and takes a single match, so a zip
  // left here would be sent as currentCusto, and a 304 would then leave win_b64 without its files.
  EXPECT_EQ(Listing(view_), (std::set<std::string>{"win_b64"}));
}

}  // namespace
