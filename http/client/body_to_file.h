// Writing an answer's body to an open file piece by piece, for the callers that keep a download
// on disk (customisation zips, launcher packages) and trace their own failure lines.
#pragma once

#include <cstddef>

class VEKHttpClient;

namespace vek::http {

enum class BodyToFile { kDone, kReadFailed, kWriteFailed };

// Reads the client's answer body with DownloadEx in pieces of pieceSize and writes each to fd at
// its position. On kReadFailed, *readResult holds DownloadEx's failing result.
BodyToFile DownloadBodyToFile(VEKHttpClient& client, int fd, int pieceSize, int* readResult);

}  // namespace vek::http
