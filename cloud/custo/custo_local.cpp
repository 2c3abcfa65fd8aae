// The update's entry and the local side: the runtime view, the extraction directory and the
// latest of the local customisation zips.
#include <veksys/custo.h>
#include <veksys/directoryiterator.h>
#include <veksys/environ.h>
#include <veksys/filefunctions.h>
#include <veksys/path.h>

#include "cloud/custo/custo_names.h"

using vek::custo::CustoTrace;
using vek::custo::FromUtf8;
using vek::custo::Utf8;

namespace {

// Win32 errors 2 (file not found) and 18 (no more files) in HRESULT form. Both are negative, so
// callers must test for them before a plain "< 0" check.
constexpr HRESULT kNoMatch = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kNoMoreFiles = static_cast<HRESULT>(0x80070012u);

bool IsEndOfListing(HRESULT result) { return result == kNoMatch || result == kNoMoreFiles; }

VEKUnicodeString Joined(const VEKUnicodeString& directory, const VEKUnicodeString& name) {
  QELSysPath path(directory);
  path.Append(name);
  return path.ToString();
}

// The third part of a three-part name, or false.
bool VersionPart(const std::string& name, std::string_view* version) {
  // The parts are views into name, so *version holds only while that string lives unchanged. It
  // keeps the extension: "Acme_7_R12.zip" gives "R12.zip".
  std::string_view parts[3];
  if (!vek::custo::SplitCustoZipName(name, parts)) return false;
  *version = parts[2];
  return true;
}

}  // namespace

// Expects zipName to hold the first match and the finder to stand on the second already. Losing
// zips are deleted while the listing runs, and those deletions stand even if it later breaks off
// and E_FAIL is returned.
HRESULT QELSysTessivoCustoKeepLatestZip(VEKUnicodeString& zipName, const VEKUnicodeString& zipDirectory,
                                        QELSysFileFinderCtx* finder) {
  if (zipName.IsEmpty() || zipDirectory.IsEmpty() || finder == nullptr) return E_INVALIDARG;
  std::string best = Utf8(zipName);
  std::string_view bestVersion;
  // bestVersion points into best, so it has to be taken anew after each assignment to best.
  bool bestSplits = VersionPart(best, &bestVersion);
  HRESULT listing = S_OK;
  // listing starts as S_OK so that the entry the finder already stands on is handled before the
  // first advance.
  for (; listing == S_OK; listing = QELSysFileFinderNext(finder)) {
    VEKUnicodeString current;
    if (QELSysFileFinderCurrentName(finder, current) < 0) continue;
    std::string candidate = Utf8(current);
    std::string_view candidateVersion;
    // Without the test for the same name, a repeat of best would count as a tie and its only file
    // would be deleted.
    if (candidate == best || !VersionPart(candidate, &candidateVersion)) continue;
    if (!bestSplits) {
      // A best name without exactly three parts has no version to compare, so the first candidate
      // that has one takes its place; the file passed over is not deleted.
      best = std::move(candidate);
      bestSplits = VersionPart(best, &bestVersion);
      continue;
    }
    // The smaller version goes; on a tie the one seen first.
    if (candidateVersion < bestVersion) {
      // Versions compare as text, character by character: "0419.zip" is below "0420.zip", so the
      // former's file goes.
      QELSysDeleteFile(Joined(zipDirectory, FromUtf8(candidate)));
    } else {
      // The deletion must come before the move, while best still names the losing file.
      QELSysDeleteFile(Joined(zipDirectory, FromUtf8(best)));
      best = std::move(candidate);
      VersionPart(best, &bestVersion);
    }
  }
  if (!IsEndOfListing(listing)) {
    zipName = VEKUnicodeString();
    return E_FAIL;
  }
  // The "_*_*.zip" pattern also matches names with more underscores, such as "A_B_C_D.zip". If
  // nothing else was listed, the caller gets an empty name and S_FALSE, as if there were no zip.
  if (!bestSplits) {
    zipName = VEKUnicodeString();
    return S_FALSE;
  }
  zipName = FromUtf8(best);
  return S_OK;
}

// The result tells the caller how far it got: E_ABORT without a runtime view, S_FALSE with both
// paths set but no usable zip, S_OK with a zip name as well.
HRESULT QELSysTessivoCustoCheckLocalCusto(const VEKUnicodeString& custoName, VEKUnicodeString& zipName,
                                          VEKUnicodeString& extractionPath, VEKUnicodeString& zipDirectory) {
  QELSysTrace* trace = CustoTrace();
  zipName = VEKUnicodeString();
  extractionPath = VEKUnicodeString();
  zipDirectory = VEKUnicodeString();
  VEKUnicodeString view;
  if (!QELGetEnvInt("LRFRuntimeView", &view) || view.IsEmpty()) {
    if (trace != nullptr) trace->Warning("QELSysTessivoCustoCheckLocalCusto no LRFRuntimeView found");
    return E_ABORT;
  }
  QELSysPath extraction(view);
  extraction.Append("win_b64");
  if (!extraction.Exists(1)) {
    if (trace != nullptr) trace->Warning("QELSysTessivoCustoCheckLocalCusto OS in LRFRuntimeView not found");
    return E_FAIL;
  }
  // Entries are extracted into the "win_b64" subdirectory, while the zips lie in the view
  // directory itself.
  extractionPath = extraction.ToString();
  zipDirectory = view;

  // "Acme" gives "Acme_*_*.zip"; an empty name gives "*_*_*.zip", which takes in the zips of every
  // customisation.
  const std::string pattern = (custoName.IsEmpty() ? std::string("*") : Utf8(custoName)) + "_*_*.zip";
  QELSysFileFinderCtx* finder = nullptr;
  HRESULT result = QELSysFileFinderFirst(finder, zipDirectory, FromUtf8(pattern), QELSysFNMatchOptions{});
  if (IsEndOfListing(result)) {
    if (trace != nullptr) trace->Info("QELSysTessivoCustoCheckLocalCusto no file matching pattern %s", pattern.c_str());
    QELSysFileFinderClose(finder);
    return S_FALSE;
  }
  if (result < 0) {
    if (trace != nullptr) trace->Warning("QELSysTessivoCustoCheckLocalCusto finding pattern failed with %d", result);
    QELSysFileFinderClose(finder);
    return result;
  }
  // The name is taken before the finder moves on, since the next call replaces the current entry.
  // A lone match is returned without a check of its three parts.
  QELSysFileFinderCurrentName(finder, zipName);
  const HRESULT next = QELSysFileFinderNext(finder);
  if (next == S_OK) {
    result = QELSysTessivoCustoKeepLatestZip(zipName, zipDirectory, finder);
  } else if (!IsEndOfListing(next)) {
    // The listing broke off after its first match: that match is all there is to go on.
    if (trace != nullptr) trace->Warning("QELSysTessivoCustoCheckLocalCusto finding pattern failed with %d", next);
  }
  QELSysFileFinderClose(finder);
  return result;
}

HRESULT QELSysTessivoCustoUpdateCusto(const VEKUnicodeString& serverUrl, const VEKUnicodeString& custoName) {
  QELSysTrace* trace = CustoTrace();
  if (serverUrl.IsEmpty()) return E_INVALIDARG;
  VEKUnicodeString zipName, extractionPath, zipDirectory;
  const HRESULT local = QELSysTessivoCustoCheckLocalCusto(custoName, zipName, extractionPath, zipDirectory);
  if (local == E_ABORT) {
    if (trace != nullptr) trace->Info("QELSysTessivoCustoUpdateCusto no LRFRuntimeView found, so no custo");
    return S_FALSE;
  }
  // S_FALSE goes on too: the paths are set and the empty zipName tells the download step that no
  // local zip was found.
  if (local != S_OK && local != S_FALSE) return local;
  return QELSysTessivoCustoGetWebCusto(serverUrl, zipName, extractionPath, zipDirectory);
}
