// The exchange with the content service: the question with the current zip's name, the answer's
// status, and the download of a new zip into the zip directory.
#include <fcntl.h>

#include <cstdlib>
#include <string>

#include <veksys/cassignin.h>
#include <veksys/custo.h>
#include <veksys/filefunctions.h>
#include <veksys/httpclient.h>
#include <veksys/path.h>
#include <veksys/tenants.h>
#include <veksys/zipfile.h>

#include "cloud/custo/custo_names.h"
#include "http/client/body_to_file.h"
#include "platform/fs/confined_names.h"
#include "platform/fs/file_io.h"

using vek::custo::CustoTrace;
using vek::custo::FromUtf8;
using vek::custo::Utf8;

namespace {

constexpr unsigned long kQueryStatusCode = 19;
constexpr unsigned long kQueryContentDisposition = 47;
constexpr unsigned long kCoalesceFlag = 0x40000000;
constexpr int kKeepConnection = 0x400000;
constexpr int kPieceSize = 4096;

// A header of the last answer as text; false when the query fails.
bool ResponseHeader(VEKHttpClient& client, unsigned long level, std::string* value, int* result) {
  char* out = nullptr;
  uint64_t length = 0;
  *result = client.GetResponseHeaders(&out, &length, nullptr, level, nullptr);
  const bool ok = *result >= 0 && out != nullptr;
  if (ok) value->assign(out, size_t(length));
  std::free(out);
  return ok;
}

}  // namespace

HRESULT QELSysTessivoCustoDownloadAndSetCusto(const VEKUnicodeString& zipDirectory, VEKHttpClient& client,
                                              VEKUnicodeString& newZipName) {
  QELSysTrace* trace = CustoTrace();
  if (zipDirectory.IsEmpty()) return E_INVALIDARG;
  std::string header, name;
  int queried = 0;
  const bool found = ResponseHeader(client, kQueryContentDisposition, &header, &queried);
  if (!found || !vek::custo::ContentDispositionFileName(header, &name)) {
    if (trace != nullptr)
      trace->Error(__FILE__, __LINE__, "QELSysTessivoCustoDownloadCusto no custo name found (result %d)", queried);
    return E_FAIL;
  }
  // The name is one plain component: the file is made in the zip directory itself, a link planted
  // under its name refused.
  vek::platform::ConfinedDirectory directory;
  const std::string directoryText = Utf8(zipDirectory);
  if (directory.Open(directoryText) < 0) return E_FAIL;
  HRESULT opened = S_OK;
  const int fd = directory.OpenFile(std::string_view(name), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, false,
                                    &opened);
  if (fd < 0) return E_FAIL;

  HRESULT result = S_OK;
  int got = 0;
  switch (vek::http::DownloadBodyToFile(client, fd, kPieceSize, &got)) {
    case vek::http::BodyToFile::kDone:
      break;
    case vek::http::BodyToFile::kReadFailed:
      if (trace != nullptr)
        trace->Error(__FILE__, __LINE__, "QELSysTessivoCustoDownloadAndSetCusto error chunk (%d)", got);
      result = E_FAIL;
      break;
    case vek::http::BodyToFile::kWriteFailed:
      if (trace != nullptr)
        trace->Error(__FILE__, __LINE__, "QELSysTessivoCustoDownloadAndSetCusto error from file writting");
      result = E_ABORT;
      break;
  }
  if (!vek::platform::CloseFileHandle(fd)) {
    if (trace != nullptr) trace->Error(__FILE__, __LINE__, "QELSysTessivoCustoDownloadAndSetCusto failed closing file");
    if (result >= 0) result = E_FAIL;
  }
  if (result < 0) {
    // No partial zip stays to be taken for the current customisation by the next run.
    directory.RemoveFile(std::string_view(name));
    return E_FAIL;
  }
  newZipName = FromUtf8(name);
  return S_OK;
}

HRESULT QELSysTessivoCustoGetWebCusto(const VEKUnicodeString& serverUrl, const VEKUnicodeString& zipName,
                                      const VEKUnicodeString& extractionPath, const VEKUnicodeString& zipDirectory) {
  QELSysTrace* trace = CustoTrace();
  if (serverUrl.IsEmpty() || zipDirectory.IsEmpty()) return E_INVALIDARG;
  std::string url = Utf8(serverUrl) + "/resources/custoResources/CustoResources";
  const std::string current = Utf8(zipName);
  if (!current.empty()) url += "?currentCusto=" + current.substr(0, current.size() >= 4 ? current.size() - 4 : 0);

  VEKHttpClient client(nullptr, 1, 1);
  int32_t bodyMode = 0x10000;
  int prepared = client.AddRequestHeaders("Cache-control: no-cache\r\n", kCoalesceFlag);
  if (prepared >= 0)
    prepared = client.AddRequestHeaders("Accept: application/zip, application/octet-stream, application/json\r\n",
                                        kCoalesceFlag);
  if (prepared >= 0) prepared = client.SetOptions(VEKHTTP_OPTION_BODY_MODE, &bodyMode, sizeof bodyMode);
  if (prepared < 0) {
    if (trace != nullptr)
      trace->Error(__FILE__, __LINE__, "QELSysTessivoCustoGetWebCusto failed to initialize HttpClient (%i)", prepared);
    return E_FAIL;
  }
  const int got = client.Get(url.c_str(), kKeepConnection, nullptr);
  if (got != 0) {
    if (trace != nullptr)
      trace->Error(__FILE__, __LINE__, "QELSysTessivoCustoGetWebCusto unexpected error, HTTP GET returned %i", got);
    return E_FAIL;
  }
  if (IsRedirectedForLogin(client)) return QEL_E_SERVICES_LOGIN;

  std::string statusText;
  int queried = 0;
  if (!ResponseHeader(client, kQueryStatusCode, &statusText, &queried)) {
    if (trace != nullptr)
      trace->Error(__FILE__, __LINE__, "QELSysTessivoCustoGetWebCusto failed to retreive the HTTP status (%i)",
                   queried);
    return E_FAIL;
  }
  const int status = std::atoi(statusText.c_str());

  if (status == 204) {
    if (current.empty()) {
      if (trace != nullptr)
        trace->Info("QELSysTessivoCustoGetWebCusto web ok but no custo available and no custo localy, so nothing to do");
      return S_FALSE;
    }
    QELSysZipFile* zip = nullptr;
    HRESULT made = QELSysMakeZipFile(&zip);
    if (made < 0 || zip == nullptr) {
      if (trace != nullptr)
        trace->Error(__FILE__, __LINE__,
                     "QELSysTessivoCustoGetWebCusto no more custo webside, need to remove the local one but failed to "
                     "have zip handle");
      return made < 0 ? made : E_FAIL;
    }
    const HRESULT removed =
        QELSysTessivoCustoRemoveZipFilesBeforeExtraction(extractionPath, zipDirectory, zipName, zip, true);
    delete zip;
    if (trace != nullptr)
      trace->Info("QELSysTessivoCustoGetWebCusto no more custo webside, need to remove the local one (result %i)",
                  removed);
    QELSysPath local(zipDirectory);
    local.Append(zipName);
    return QELSysDeleteFile(local.ToString());
  }
  if (status == 304 && !current.empty()) {
    if (trace != nullptr)
      trace->Info("QELSysTessivoCustoGetWebCusto current custo is same as the web one, so nothing to do");
    return S_FALSE;
  }
  VEKUnicodeString newZipName;
  const HRESULT downloaded = QELSysTessivoCustoDownloadAndSetCusto(zipDirectory, client, newZipName);
  if (downloaded < 0) return downloaded;
  return QELSysTessivoCustoExtractCusto(extractionPath, zipDirectory, zipName, newZipName);
}
