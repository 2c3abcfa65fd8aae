// The process-wide side of resources, each case in a child of its own: the install path of the
// environment and its trace lines, the switches read once per process, the second fallback, the
// coverage hook and the thread's context in YRB mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/storage/resources/resource_fixture.h"
#include "tests/support/probe.h"

namespace {

using bundletest::BundleItem;
using bundletest::BundleSpec;
using vek::test::ProbeResult;
using vek::test::RunProbe;
namespace fs = std::filesystem;

// Checks resource lookup as a whole process sees it. Each case lays out bundles and loose files
// below a temporary root, then has Run start resource_probe with a chosen environment. The probe's
// standard output gives the result and the content, and its error output carries the trace that
// shows which places were tried. Environment settings are passed to the child only, so the cases
// do not influence each other.
BundleSpec SpecWith(std::initializer_list<BundleItem> items) {
  BundleSpec spec;
  spec.items = items;
  return spec;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The Windows form of a Linux directory under the default drive C: (mapped to /).
std::string WindowsForm(std::string dir) {
  for (char& c : dir)
    if (c == '/') c = '\\';
  return "C:" + dir;
}

class ResourceEnvironment : public rsctest::InstallFixture {
 protected:
  // Turns the trace on and clears the switches that a case does not set. The cases that do set
  // one, such as VEKBundleName, still list it as unset here, so they rely on env winning over
  // unset. The exit code must be 0 even when a lookup fails, as the probe reports that failure in
  // its output.
  ProbeResult Run(const std::vector<std::string>& args, std::vector<std::string> env,
                  std::vector<std::string> unset = {}) {
    env.push_back("QELSysTrace=-E RSC");
    unset.push_back("VEKBundleName");
    unset.push_back("VEKBundleDisable");
    unset.push_back("VEKBundleFBDisable");
    unset.push_back("GXR_HBV_EXECTOOL");
    ProbeResult r = RunProbe("resource_probe", args, env, unset);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r;
  }
  // Takes names relative to the root: "D1;D2" becomes the variable with both full directories,
  // joined by ";" and with none in front of the first.
  std::string InstallPath(const std::string& dirs) const {
    std::string list;
    std::stringstream pieces(dirs);
    for (std::string piece; std::getline(pieces, piece, ';');) list += (list.empty() ? "" : ";") + Dir(piece);
    return "VEKInstallPath=" + list;
  }
};

TEST_F(ResourceEnvironment, TwoInstallDirectoriesOpenTwoDefaultBundles) {
  WriteBundle("D1", SpecWith({{"res", "a.txt", "one"}}));
  WriteBundle("D2", SpecWith({{"res", "b.txt", "two"}}));
  // b.txt exists only in the second bundle, so finding it takes a miss in D1 first, and the trace
  // must show both.
  ProbeResult r = Run({"open", "b.txt", "res"}, {InstallPath("D1;D2")});
  EXPECT_NE(r.out.find("result=0x00000000\ncontent=two\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("QELSysRscInstallPathInitialize() - Install path:'" + Dir("D1") + ";" + Dir("D2") + "'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("QELSysRscInstallPathInitialize() - Bundle Name:'Bundle.QELRsc'"), std::string::npos);
  EXPECT_NE(r.err.find("  Open FAILED in bundle : b.txt in res for bundle : "), std::string::npos) << "D1 first";
  EXPECT_NE(r.err.find("  Open in bundle : b.txt in res"), std::string::npos);
  r = Run({"open", "a.txt", "res"}, {InstallPath("D1;D2")});
  EXPECT_NE(r.out.find("content=one\n"), std::string::npos) << r.out;

  // Stands beside the default bundle in D1 and alone contains c.txt, so finding that proves the
  // name was taken from the variable.
  WriteBundle("D1", SpecWith({{"res", "c.txt", "named"}}), "Other.QELRsc");
  r = Run({"open", "c.txt", "res"}, {InstallPath("D1"), "VEKBundleName=Other.QELRsc"});
  EXPECT_NE(r.out.find("content=named\n"), std::string::npos) << r.out;
}

TEST_F(ResourceEnvironment, IsInitializedFollowsTheInstallPathAndVEKBundleDisable) {
  ProbeResult r = Run({"initialized"}, {InstallPath("D1")});
  EXPECT_NE(r.out.find("initialized=1"), std::string::npos) << r.out;
  // Unset, VEKInstallPath reads as the installation directory, which a program has.
  r = Run({"initialized"}, {}, {"VEKInstallPath"});
  EXPECT_NE(r.out.find("initialized=1"), std::string::npos) << r.out;
  // The install path is the same as in the first run, so the switch alone turns the answer to 0.
  r = Run({"initialized"}, {InstallPath("D1"), "VEKBundleDisable=1"});
  EXPECT_NE(r.out.find("initialized=0"), std::string::npos) << r.out;
}

TEST_F(ResourceEnvironment, TheSecondFallbackIsOffInTheDirectoryAboveWinB64) {
  fs::create_directories(root_ / "inst" / "win_b64");
  // The child works in inst while the directory asked about is inst\win_b64, the one case that
  // gives flag 0. Further down the child works in win_b64 itself and the flag is 1.
  ProbeResult r = Run({"setup", Dir("inst"), WindowsForm(Dir("inst/win_b64"))}, {InstallPath("D1")});
  EXPECT_NE(r.out.find("result=0x00000000\nflag=0"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("  2nd fallback deactivated for " + WindowsForm(Dir("inst/win_b64")) + " "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  (current dir is " + WindowsForm(Dir("inst")) + ")"), std::string::npos) << r.err;
  // Letter case does not count.
  std::string upper = WindowsForm(Dir("inst/WIN_B64"));
  r = Run({"setup", Dir("inst"), upper}, {InstallPath("D1")});
  EXPECT_NE(r.out.find("flag=0"), std::string::npos) << r.out;

  r = Run({"setup", Dir("inst/win_b64"), WindowsForm(Dir("inst/win_b64"))}, {InstallPath("D1")});
  EXPECT_NE(r.out.find("flag=1"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("  2nd fallback activated for "), std::string::npos) << r.err;
}

TEST_F(ResourceEnvironment, TheSecondFallbackOpensRelativeToTheCurrentDirectory) {
  // The probe runs in the test's directory: a file there under the text is found last.
  const std::string here = fs::current_path().string();
  // The file lies in the shared working directory, so the process id keeps test processes running
  // side by side apart.
  const std::string name = "rsc_fb2_" + std::to_string(getpid()) + ".txt";
  // Left empty, so the lookup there (FB1) fails and has to go on to the current directory (FB2).
  fs::create_directories(root_ / "D1");
  {
    std::ofstream(fs::path(here) / name) << "current";
  }
  ProbeResult r = Run({"open", name, ""}, {InstallPath("D1")});
  // Removed before the checks, as it lies outside the temporary root.
  fs::remove(fs::path(here) / name);
  EXPECT_NE(r.out.find("content=current\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("  Open FAILED file base (FB1) at: " + Dir("D1") + "\\" + name + " "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  Open file base (FB2) at: " + name + " "), std::string::npos) << r.err;
}

TEST_F(ResourceEnvironment, VEKBundleFBDisableLeavesOnlyBundles) {
  WriteBundle("D1", SpecWith({{"res", "a.txt", "bundled"}}));
  WriteFile("D1/res/f.txt", "file");
  ProbeResult r = Run({"open", "f.txt", "res"}, {InstallPath("D1"), "VEKBundleFBDisable=1"});
  EXPECT_NE(r.out.find("result=0x8FEE0002"), std::string::npos) << r.out;
  // No trace of a file lookup at all: the step is skipped, not tried and failed.
  EXPECT_EQ(r.err.find("file base"), std::string::npos) << r.err;
  r = Run({"open", "a.txt", "res"}, {InstallPath("D1"), "VEKBundleFBDisable=1"});
  EXPECT_NE(r.out.find("content=bundled"), std::string::npos) << r.out;
  // The same file is found without the switch, which shows that the first run failed because of
  // it.
  r = Run({"open", "f.txt", "res"}, {InstallPath("D1")});
  EXPECT_NE(r.out.find("content=file"), std::string::npos) << r.out;
}

TEST_F(ResourceEnvironment, AbsoluteAndHttpTextsAreTriedInTheFirstDirectoryOnly) {
  fs::create_directories(root_ / "D1");
  fs::create_directories(root_ / "D2");
  ProbeResult r = Run({"open", "x.txt", Dir("abs")}, {InstallPath("D1;D2")});
  EXPECT_NE(r.out.find("result=0x80004005"), std::string::npos) << r.out;
  // Two install directories but a single attempt: an absolute text does not depend on the
  // directory, so it is not repeated for D2.
  EXPECT_EQ(Count(r.err, "  Open FAILED file base (FB1) at: " + Dir("abs") + "\\x.txt "), 1u) << r.err;
  EXPECT_EQ(r.err.find("Open FAILED in bundle"), std::string::npos);

  // The address is the local machine, so no outside network is needed. The exact error is left
  // open and only success is excluded.
  r = Run({"open", "a.txt", "http://127.0.0.1:1/res"}, {InstallPath("D1;D2")});
  EXPECT_EQ(r.out.find("result=0x00000000"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.err, "  Open FAILED file base (FB1) at: http://127.0.0.1:1/res/a.txt "), 1u) << r.err;
}

TEST_F(ResourceEnvironment, TheCoverageHookCallsTheLoadedRuntime) {
  WriteBundle("D1", SpecWith({{"res", "a.txt", "covered"}}));
  const std::string testlib = std::string(VEKSYS_TESTLIB_DIR) + "/libqzruntime_testlib.so";
  ProbeResult r = Run({"coverage", testlib, "a.txt", "res"}, {InstallPath("D1"), "GXR_HBV_EXECTOOL=QXCov"});
  // The path handed to the runtime is built from the install directory and the resource's name. No
  // such file is written here; the content comes from the bundle.
  const std::string built = Dir("D1") + "\\res\\a.txt";
  EXPECT_NE(r.out.find("QZExecutionData(" + built + ")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("content=covered"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("QELSysRscPurifyFunction - Build path " + built), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("QELSysRscPurifyFunction - Call to QZExecutionData"), std::string::npos) << r.err;

  // The library is passed as before, but Run clears the switch, so the hook stays silent while the
  // open still works.
  r = Run({"coverage", testlib, "a.txt", "res"}, {InstallPath("D1")});
  EXPECT_EQ(r.out.find("QZExecutionData("), std::string::npos) << "off without QXCov";
  EXPECT_NE(r.out.find("content=covered"), std::string::npos) << r.out;
}

TEST_F(ResourceEnvironment, AThreadsContextWithItsOwnArrayIsUsedInYRBMode) {
  fs::create_directories(root_ / "D1");
  WriteBundle("D2", SpecWith({{"res", "a.txt", "context"}}));
  // The install path leads to an empty D1, and only the context's own directory D2 has the bundle.
  // The content can therefore come only through the context, and the open without it must fail.
  ProbeResult r = Run({"context", Dir("D2"), "a.txt", "res"}, {InstallPath("D1")});
  EXPECT_NE(r.out.find("content=context\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("without=0x80004005"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("QELSysRscOpen() - Current context found in YRB mode"), std::string::npos) << r.err;
}

}  // namespace
