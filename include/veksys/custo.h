// The server customisation download: the local customisation zip in the runtime view
// (LRFRuntimeView) and its entries extracted into the view's "win_b64" directory, kept in step
// with the content service. QELSysTessivoCustoUpdateCusto is the operation; the others are its
// steps. Every step traces to the channel "TessivoTools". No shared state: calls may run on any
// thread, but two updates of one runtime view at once race on its files.
#pragma once

#include <veksys/export.h>
#include <veksys/unicodestring.h>
#include <veksys/wintypes.h>

class QELSysZipFile;
class VEKHttpClient;
struct QELSysFileFinderCtx;

// Brings the local customisation custoName in step with the content service at serverUrl: S_OK
// when a new one was installed or the local one removed, S_FALSE when there was nothing to do or
// no runtime view, E_INVALIDARG for an empty serverUrl, 0x803D0005 when the service answered with
// its sign-in page, else the failing step's code.
VEK_API HRESULT QELSysTessivoCustoUpdateCusto(const VEKUnicodeString& serverUrl, const VEKUnicodeString& custoName);

// The newest local zip "<custoName>_*_*.zip" (older ones deleted), the extraction directory
// (runtime view + "\win_b64") and the zip directory: S_OK with a zip, S_FALSE without one,
// E_ABORT without LRFRuntimeView, E_FAIL without the extraction directory, else the finder's failure.
VEK_API HRESULT QELSysTessivoCustoCheckLocalCusto(const VEKUnicodeString& custoName, VEKUnicodeString& zipName,
                                                  VEKUnicodeString& extractionPath, VEKUnicodeString& zipDirectory);

// Keeps the latest of several matches: zipName holds the first match and finder stands on the
// second. Of two names splitting at "_" into three parts the one with the smaller third part is
// deleted from zipDirectory (the earlier on a tie); other names are passed over and kept. S_OK
// with zipName the survivor, S_FALSE (zipName empty) without a three-part name, E_FAIL (empty) for
// a finder failure, E_INVALIDARG for an empty name or directory or a null finder.
VEK_API HRESULT QELSysTessivoCustoKeepLatestZip(VEKUnicodeString& zipName, const VEKUnicodeString& zipDirectory,
                                                QELSysFileFinderCtx* finder);

// Asks the service whether a customisation newer than zipName (empty: none local) exists and
// installs it, or removes the local one on 204: S_OK for a change, S_FALSE for none, 0x803D0005 for
// the sign-in page, E_INVALIDARG for an empty serverUrl or zipDirectory, else a failure.
VEK_API HRESULT QELSysTessivoCustoGetWebCusto(const VEKUnicodeString& serverUrl, const VEKUnicodeString& zipName,
                                              const VEKUnicodeString& extractionPath,
                                              const VEKUnicodeString& zipDirectory);

// Writes the body of client's answer into zipDirectory under the Content-Disposition file name:
// S_OK with newZipName; E_FAIL without a usable name (nothing created) or after a failed piece or
// write (the file deleted); E_INVALIDARG for an empty directory.
VEK_API HRESULT QELSysTessivoCustoDownloadAndSetCusto(const VEKUnicodeString& zipDirectory, VEKHttpClient& client,
                                                      VEKUnicodeString& newZipName);

// Replaces the entries of oldZipName (empty: none) in extractionPath by those of newZipName and
// deletes the old zip. A new zip that cannot be read, or that names an entry outside the
// extraction directory, is deleted before anything else is touched. After any failure the new zip
// is deleted; when the old entries were gone by then, they are extracted again from the old zip,
// or, when that fails too, the old zip is deleted (the next run then asks for a whole one). Results: the extraction's, the old zip's deletion failure, E_INVALIDARG for a missing
// extraction directory or an empty directory or new name.
VEK_API HRESULT QELSysTessivoCustoExtractCusto(const VEKUnicodeString& extractionPath,
                                               const VEKUnicodeString& zipDirectory,
                                               const VEKUnicodeString& oldZipName,
                                               const VEKUnicodeString& newZipName);

// Deletes from extractionPath the files (and links, never what they lead to) named by the entries
// of zipName; names leaving the directory are passed over, directories stay, failures are traced
// and the loop goes on. Returns the open's failure or the close's result; E_INVALIDARG for a
// missing extraction directory, an empty name or a null zip object.
VEK_API HRESULT QELSysTessivoCustoRemoveZipFilesBeforeExtraction(const VEKUnicodeString& extractionPath,
                                                                 const VEKUnicodeString& zipDirectory,
                                                                 const VEKUnicodeString& zipName,
                                                                 QELSysZipFile* zip, bool warnIfMissing);
