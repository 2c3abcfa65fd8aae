// Finding, testing and stopping processes by name or identifier over the /proc process list.
#include <veksys/processutils.h>

#include <string>

#include "platform/process/child_process.h"
#include "platform/system/errors.h"
#include "platform/fs/path_map.h"
#include "platform/process/proc_list.h"
#include "platform/wait/thread_info.h"
#include "processes/command_line.h"

namespace {

// Finds processes by executable name and stops or tests them by identifier. A search lists the
// process identifiers, reads each one's executable path and compares the base name through
// NameMatcher, ignoring ASCII case. The HRESULT functions do the basic work, and the QELSysProcess
// functions build on them with their own name handling and result codes. A listing is a snapshot,
// so a process found in it may have ended by the time it is used.
constexpr DWORD kStopWaitMs = 60000;

// Folds only A to Z; other letters must match exactly. Both sides of a comparison have to pass
// through here.
std::u16string Folded(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return text;
}

std::u16string BaseNameOf(const std::string& path) {
  // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is
  // the name.
  return vek::platform::PathUtf8ToUtf16(path.substr(path.rfind('/') + 1));
}

// The name as the caller gave it (folded), and without ".exe" when it ends so: a Linux program
// of that name matches as well.
struct NameMatcher {
  std::u16string name;
  std::u16string bare;

  explicit NameMatcher(std::u16string_view given) : name(Folded(std::u16string(given))) {
    // The size test leaves bare empty for a name that is just .exe, and Matches ignores an empty
    // bare.
    if (name.size() > 4 && name.ends_with(u".exe")) bare = name.substr(0, name.size() - 4);
  }
  bool Matches(std::u16string_view executable) const {
    const std::u16string folded = Folded(std::u16string(executable));
    // Tool.exe as given matches both tool.exe and tool, but tool as given matches only tool.
    return folded == name || (!bare.empty() && folded == bare);
  }
};

bool MatchesProcess(const NameMatcher& matcher, int pid) {
  std::string path;
  // A process whose executable path cannot be read is no match rather than an error, so one such
  // process does not end a search.
  return vek::platform::ProcessExecutablePath(pid, path) && matcher.Matches(BaseNameOf(path));
}

}  // namespace

HRESULT QELSysGetProcessIdByName(VEKSysTSVectorOfInt& identifiers, const VEKUnicodeString& name) {
  identifiers.Clear();
  std::vector<int> pids;
  // identifiers was cleared first, so a failure leaves it empty and not holding an earlier result.
  if (!vek::platform::ListProcessIds(pids)) return HRESULT_FROM_WIN32(vek::platform::GetLastError());
  const NameMatcher matcher(vek::processes::UnitsOf(name));
  bool found = false;
  for (const int pid : pids) {
    if (!MatchesProcess(matcher, pid)) continue;
    identifiers.Insert(identifiers.GetLength(), pid);
    found = true;
  }
  // S_FALSE means that the listing worked but nothing matched. It also passes the SUCCEEDED test,
  // so callers must compare with S_OK.
  return found ? S_OK : S_FALSE;
}

HRESULT QELSysStopProcess(int processId) { return vek::platform::StopProcessById(processId, kStopWaitMs); }

HRESULT QELSysStopProcessByName(const VEKUnicodeString& name) {
  VEKSysTSVectorOfInt identifiers;
  const HRESULT found = QELSysGetProcessIdByName(identifiers, name);
  // Hands on S_FALSE too, so that no match can be told from everything stopped.
  if (found != S_OK) return found;
  for (int i = 0; i < identifiers.GetLength(); ++i) {
    int pid = 0;
    identifiers.Get(i, pid);
    // The first failure ends the loop: processes before it are stopped, later ones are not tried.
    if (const HRESULT hr = QELSysStopProcess(pid); hr != S_OK) return hr;
  }
  return S_OK;
}

std::vector<int> QELSysProcessFindProcessIdInSession(const wchar_t* executableName) {
  std::vector<int> result;
  uint32_t session = 0;
  // A null name, an unknown own session and a failed listing all give the same empty result as no
  // match.
  if (executableName == nullptr ||
      !vek::platform::ProcessSessionId(static_cast<int>(vek::platform::CurrentProcessId()), session)) {
    return result;
  }
  std::vector<int> pids;
  if (!vek::platform::ListProcessIds(pids)) return result;
  const NameMatcher matcher(vek::processes::UnitsOf(QEL::VUSFrom(executableName, size_t(-1), nullptr)));
  for (const int pid : pids) {
    uint32_t other = 0;
    if (MatchesProcess(matcher, pid) && vek::platform::ProcessSessionId(pid, other) && other == session) {
      result.push_back(pid);
    }
  }
  return result;
}

void QELSysProcessGetIdByName(std::vector<int>& identifiers, const VEKUnicodeString& name) {
  identifiers.clear();
  std::u16string lowered = Folded(vek::processes::UnitsOf(name));
  // "ends with .exe": its first occurrence lies above position 0, four units before the end.
  const size_t at = lowered.find(u".exe");
  // Ensures the .exe ending so that NameMatcher accepts both forms: tool becomes tool.exe, which
  // finds processes named tool.exe and tool.
  if (!(at != std::u16string::npos && at > 0 && at + 4 == lowered.size())) lowered += u".exe";
  VEKSysTSVectorOfInt found;
  // The result code is not needed, since found is empty both on failure and when nothing matches.
  QELSysGetProcessIdByName(found, vek::processes::StringOf(lowered));
  for (int i = 0; i < found.GetLength(); ++i) {
    int pid = 0;
    found.Get(i, pid);
    identifiers.push_back(pid);
  }
}

int QELSysProcessStopByName(const VEKUnicodeString& name) {
  std::vector<int> identifiers;
  QELSysProcessGetIdByName(identifiers, name);
  int stopped = 0;
  for (const int pid : identifiers) {
    if (pid == 0) continue;
    // Counts a process only when the stop succeeded and a fresh check says it no longer runs.
    // Unlike QELSysStopProcessByName, a failure does not keep the rest from being tried.
    if (QELSysStopProcess(pid) == S_OK && QELSysProcessUtilIsRunning(pid) == -1) ++stopped;
  }
  return stopped;
}

// Returns 0 for running and -1 for not running, so the result must not be used as a truth value. A
// process known as a child is judged by its own record; others are judged by their process state.
int QELSysProcessUtilIsRunning(int processId) {
  if (const vek::platform::ChildProcess child = vek::platform::FindChild(processId); child.IsValid()) {
    return child.HasEnded() ? -1 : 0;
  }
  return vek::platform::ProcessState(processId) == vek::platform::ProcessRunState::kRunning ? 0 : -1;
}

int QELSysProcessUtilKill(int processId) {
  if (processId == 0 || QELSysStopProcess(processId) != S_OK) return -1;
  // A successful stop is checked again, so 0 means that the process was seen not to run any more.
  return QELSysProcessUtilIsRunning(processId) == -1 ? 0 : -1;
}

VEKUnicodeString QEL::GetFilePathExecutable() {
  const std::string path = vek::platform::ExecutablePath();
  VEKUnicodeString result;
  result.BuildFromUTF8(path.data(), path.size());
  return result;
}
