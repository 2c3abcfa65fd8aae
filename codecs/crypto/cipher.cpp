// QELSysCrypt and QELSysDecrypt: an OpenSSL cipher chosen by index, with the cipher text carried as
// Base64 through OpenSSL's Base64 filter without line breaks.
#include <veksys/crypt.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "codecs/crypto/openssl_ciphers.h"

namespace {

using vek::crypto::CipherChoice;
using vek::crypto::TakeQueuedError;

constexpr int kRefused = -1;

// OpenSSL counts in int: the Base64 text of the longest plain text (with a block of padding)
// must stay below INT_MAX characters, and a text to decode below INT_MAX bytes.
constexpr uint32_t kMaxPlainLength = (INT_MAX / 4) * 3 - 64;
constexpr uint32_t kMaxTextLength = INT_MAX;

struct FreeBuffer {
  void operator()(unsigned char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeBuffer>;

struct FreeContext {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct FreeChain {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using Chain = std::unique_ptr<BIO, FreeChain>;

// What both directions take from the caller.
struct CipherCall {
  int algorithm;
  const unsigned char* key;
  uint32_t keyLength;
  const unsigned char* iv;
  int padding;
};

// The table's entry when the call may go ahead: a known index, the key length it requires, and
// the key and vector present. A null vector for a cipher that reads one is refused, not read.
const CipherChoice* Accept(const CipherCall& call) {
  const CipherChoice* choice = vek::crypto::CipherChoiceOf(call.algorithm);
  if (!choice || call.keyLength != choice->keyLength || !call.key) return nullptr;
  if (choice->readsVector && !call.iv) return nullptr;
  return choice;
}

// Runs the cipher over n bytes into a new buffer of block size + n bytes, zeros behind the output.
// Returns 0 with the buffer and the bytes written, or the queued code (-1 when OpenSSL queued
// none). A failing finishing step fails the call even with an empty queue: a cut text is no success.
int RunCipher(const CipherCall& call, const CipherChoice& choice, bool encrypt, const unsigned char* in, size_t n,
              Buffer& out, size_t& outLength) {
  std::unique_ptr<EVP_CIPHER_CTX, FreeContext> context(EVP_CIPHER_CTX_new());
  if (!context) return kRefused;
  const EVP_CIPHER* cipher = vek::crypto::CipherOf(call.algorithm);
  if (!cipher || !EVP_CipherInit_ex2(context.get(), cipher, call.key, choice.readsVector ? call.iv : nullptr,
                                     encrypt ? 1 : 0, nullptr)) {
    return TakeQueuedError();
  }
  EVP_CIPHER_CTX_set_padding(context.get(), call.padding ? 1 : 0);

  const size_t room = choice.blockSize + n;
  Buffer buffer(static_cast<unsigned char*>(std::malloc(room)));
  if (!buffer) return kRefused;
  static const unsigned char kNothing[1] = {0};
  int updated = 0, finished = 0;
  const bool ok =
      EVP_CipherUpdate(context.get(), buffer.get(), &updated, n ? in : kNothing, static_cast<int>(n)) &&
      EVP_CipherFinal_ex(context.get(), buffer.get() + updated, &finished);
  if (!ok) {
    OPENSSL_cleanse(buffer.get(), updated);  // may hold plain bytes
    return TakeQueuedError();
  }
  outLength = static_cast<size_t>(updated) + static_cast<size_t>(finished);
  std::memset(buffer.get() + outLength, 0, room - outLength);  // zero-filled behind the bytes written
  out = std::move(buffer);
  return 0;
}

Chain Base64Filter(BIO* memory) {
  BIO* base64 = BIO_new(BIO_f_base64());
  if (!base64 || !memory) {
    BIO_free(base64);
    BIO_free(memory);
    return nullptr;
  }
  BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
  return Chain(BIO_push(base64, memory));
}

// The filter's sink: the text buffer itself, sized for the whole text up front. Growing a memory
// BIO instead copies and wipes the text at every step, which costs more than the cipher.
struct TextSink {
  unsigned char* data;
  size_t length, capacity;
};

int SinkWrite(BIO* bio, const char* in, int n) {
  TextSink* sink = static_cast<TextSink*>(BIO_get_data(bio));
  if (n < 0 || static_cast<size_t>(n) > sink->capacity - sink->length) return -1;
  std::memcpy(sink->data + sink->length, in, static_cast<size_t>(n));
  sink->length += static_cast<size_t>(n);
  return n;
}

long SinkControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

const BIO_METHOD* SinkMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "veksys Base64 text");
    if (m && (!BIO_meth_set_write(m, SinkWrite) || !BIO_meth_set_ctrl(m, SinkControl))) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// The Base64 text of n bytes as a new NUL-terminated buffer, or null when the filter fails.
Buffer EncodeBase64(const unsigned char* bytes, size_t n, size_t& textLength) {
  const size_t capacity = (n + 2) / 3 * 4;
  Buffer text(static_cast<unsigned char*>(std::malloc(capacity + 1)));
  const BIO_METHOD* method = SinkMethod();
  if (!text || !method) return nullptr;
  TextSink sink{text.get(), 0, capacity};
  BIO* target = BIO_new(method);
  if (target) {
    BIO_set_data(target, &sink);
    BIO_set_init(target, 1);
  }
  Chain chain = Base64Filter(target);
  if (!chain) return nullptr;
  if (n && BIO_write(chain.get(), bytes, static_cast<int>(n)) != static_cast<int>(n)) return nullptr;
  if (BIO_flush(chain.get()) != 1) return nullptr;
  text.get()[sink.length] = '\0';
  textLength = sink.length;
  return text;
}

// Decodes up to n characters of Base64 into a new buffer; what does not decode counts 0 bytes.
Buffer DecodeBase64(const unsigned char* text, size_t n, size_t& decoded) {
  decoded = 0;
  static const unsigned char kEmpty[1] = {0};
  Chain chain = Base64Filter(BIO_new_mem_buf(n ? text : kEmpty, static_cast<int>(n)));
  if (!chain) return nullptr;
  Buffer bytes(static_cast<unsigned char*>(std::malloc(n ? n : 1)));
  if (!bytes) return nullptr;
  while (decoded < n) {
    const int got = BIO_read(chain.get(), bytes.get() + decoded, static_cast<int>(n - decoded));
    if (got <= 0) break;
    decoded += static_cast<size_t>(got);
  }
  return bytes;
}

}  // namespace

int QELSysCrypt(int algorithm, const unsigned char* key, uint32_t keyLength, const unsigned char* iv,
                uint32_t /*ivLength*/, const unsigned char* data, uint32_t length, unsigned char*& text,
                uint32_t& textLength, int padding) {
  ERR_clear_error();  // the code answered is this call's own, never one an earlier call left
  const CipherCall call{algorithm, key, keyLength, iv, padding};
  const CipherChoice* choice = Accept(call);
  if (!choice || (length && !data) || length > kMaxPlainLength) return kRefused;

  Buffer cipherText;
  size_t cipherLength = 0;
  if (const int result = RunCipher(call, *choice, true, data, length, cipherText, cipherLength)) return result;

  size_t encodedLength = 0;
  Buffer encoded = EncodeBase64(cipherText.get(), cipherLength, encodedLength);
  ERR_clear_error();
  if (!encoded) return kRefused;  // a success without text would be none
  text = encoded.release();
  textLength = static_cast<uint32_t>(encodedLength);
  return 0;
}

int QELSysDecrypt(int algorithm, const unsigned char* key, uint32_t keyLength, const unsigned char* iv,
                  uint32_t /*ivLength*/, const unsigned char* data, uint32_t length, unsigned char*& text,
                  uint32_t& textLength, int padding) {
  ERR_clear_error();
  text = nullptr;
  textLength = 0;
  const CipherCall call{algorithm, key, keyLength, iv, padding};
  const CipherChoice* choice = Accept(call);
  if (!choice || (length && !data) || length > kMaxTextLength) return kRefused;

  size_t decodedLength = 0;
  Buffer decoded = DecodeBase64(data, length, decodedLength);
  ERR_clear_error();  // a text that stops decoding deciphers what came before; the cipher's code counts
  if (!decoded) return kRefused;
  Buffer plain;
  size_t plainLength = 0;
  if (const int result = RunCipher(call, *choice, false, decoded.get(), decodedLength, plain, plainLength)) {
    return result;
  }
  text = plain.release();
  textLength = static_cast<uint32_t>(plainLength);
  return 0;
}
