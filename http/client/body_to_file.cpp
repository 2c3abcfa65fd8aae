/*
 * Copies an answer's body to an open descriptor: each round takes a piece from the client, writes
 * it and frees it, until the client reports done or a step fails.
 */
#include "http/client/body_to_file.h"

#include <cstdint>
#include <cstdlib>

#include <veksys/httpclient.h>

#include "platform/fs/file_io.h"

namespace vek::http {

BodyToFile DownloadBodyToFile(VEKHttpClient& client, int fd, int pieceSize, int* readResult) {
  int done = 0;
  while (done != 1) {
    uint64_t length = 0;
    char* piece = nullptr;
    const int got = client.DownloadEx(pieceSize, &length, &piece, &done);
    if (got < 0) {
      std::free(piece);
      if (readResult != nullptr) *readResult = got;
      return BodyToFile::kReadFailed;
    }
    size_t written = 0;
    const int err = piece != nullptr && length > 0
                        ? vek::platform::WriteFully(fd, piece, size_t(length), vek::platform::kAtFilePosition, &written)
                        : 0;
    // A short write is a failure even without an error code; a round without a piece passes.
    const bool whole = err == 0 && (piece == nullptr || written == size_t(length));
    std::free(piece);
    if (!whole) return BodyToFile::kWriteFailed;
  }
  return BodyToFile::kDone;
}

}  // namespace vek::http
