// The streaming inflater over zlib's inflate.
#include <veksys/compress.h>

#include <zlib.h>

#include <new>

namespace {

constexpr const char* kInvalidArguments = "invalid arguments";
constexpr const char* kNotOpened = "inflater not opened";

// stream->msg is the specific reason, but zlib leaves it null for some failures, and zError then
// gives the general text for rc. Both are zlib's static strings, so the pointer outlives the
// stream it came from.
const char* ZlibMessage(const z_stream* stream, int rc) { return stream->msg ? stream->msg : zError(rc); }

}  // namespace

// End must run first because it releases the zlib state; the remaining fields are plain values,
// and input_ is dropped without being freed since the caller owns that buffer.
VEKSysInflater::~VEKSysInflater() {
  End();
  input_ = nullptr;
  offset_ = remaining_ = 0;
  finished_ = needsDictionary_ = 0;
  message_ = nullptr;
}

// Keeps the pointer, not a copy, so pass only literals or zlib's static texts. Returning E_FAIL
// lets a caller record and return in one statement.
HRESULT VEKSysInflater::Fail(const char* message) {
  message_ = message;
  return E_FAIL;
}

// A failure leaves stream_ null, because any earlier stream is ended first and the new one is
// stored only once zlib has accepted it.
HRESULT VEKSysInflater::Init(unsigned char nowrap) {
  message_ = nullptr;
  if (stream_) End();
  auto* stream = new (std::nothrow) z_stream{};
  if (!stream) return Fail("out of memory");
  // Negative window bits (-15) select raw deflate data without header or checksum; 15 expects the
  // zlib wrapper. zlib compares only the first character of the version text, together with the
  // structure size.
  const int rc = inflateInit2_(stream, nowrap ? -MAX_WBITS : MAX_WBITS, "1.2.5", static_cast<int>(sizeof(z_stream)));
  if (rc != Z_OK) {
    message_ = rc == Z_MEM_ERROR ? "out of memory" : ZlibMessage(stream, rc);
    delete stream;
    return E_FAIL;
  }
  stream_ = stream;
  finished_ = needsDictionary_ = 0;
  return S_OK;
}

// Replaces whatever input was left and works before Init too. The bytes are read in place by later
// Inflate calls, so the buffer must stay valid until then.
HRESULT VEKSysInflater::SetInput(unsigned char* buffer, int offset, int length) {
  message_ = nullptr;
  if (!buffer || offset < 0 || length < 0) return Fail(kInvalidArguments);
  input_ = buffer;
  offset_ = offset;
  remaining_ = length;
  return S_OK;
}

HRESULT VEKSysInflater::Inflate(unsigned char* buffer, int offset, int length, int& produced) {
  message_ = nullptr;
  produced = 0;
  if (!buffer || offset < 0 || length < 0) return Fail(kInvalidArguments);
  if (!stream_) return Fail(kNotOpened);
  // The position lives in offset_ and remaining_, and zlib's pointers are rebuilt from them on
  // each call. A null input_ counts as no input, whatever remaining_ holds.
  stream_->next_in = input_ ? input_ + offset_ : nullptr;
  stream_->avail_in = input_ ? static_cast<uInt>(remaining_) : 0;
  stream_->next_out = buffer + offset;
  stream_->avail_out = static_cast<uInt>(length);
  const uInt before = stream_->avail_in;
  const int rc = inflate(stream_, Z_PARTIAL_FLUSH);
  switch (rc) {
    case Z_STREAM_END: finished_ = 1; [[fallthrough]];
    case Z_OK:
      // With offset_ 10 and remaining_ 100, a call that consumes 60 bytes leaves 70 and 40, so the
      // next call continues there.
      offset_ += static_cast<int32_t>(before - stream_->avail_in);
      remaining_ = static_cast<int32_t>(stream_->avail_in);
      produced = length - static_cast<int>(stream_->avail_out);
      return S_OK;
    // The consumed header is still counted, so the next call resumes behind it once SetDictionary
    // has supplied the dictionary; produced stays 0.
    case Z_NEED_DICT:
      needsDictionary_ = 1;
      offset_ += static_cast<int32_t>(before - stream_->avail_in);
      remaining_ = static_cast<int32_t>(stream_->avail_in);
      return S_OK;
    // No progress was possible, for want of input or output room. This is not an error: produced
    // is 0, the position is unchanged, and the caller may go on with more of either.
    case Z_BUF_ERROR: return S_OK;
    case Z_MEM_ERROR: return Fail("out of memory");
    default: return Fail(ZlibMessage(stream_, rc));
  }
}

HRESULT VEKSysInflater::SetDictionary(unsigned char* buffer, int offset, int length) {
  message_ = nullptr;
  if (!buffer || offset < 0 || length < 0) return Fail(kInvalidArguments);
  if (!stream_) return Fail(kNotOpened);
  const int rc = inflateSetDictionary(stream_, buffer + offset, static_cast<uInt>(length));
  needsDictionary_ = 0;
  if (rc != Z_OK) return Fail(ZlibMessage(stream_, rc));
  return S_OK;
}

HRESULT VEKSysInflater::GetAdler(int& value) {
  message_ = nullptr;
  if (!stream_) return Fail(kNotOpened);
  value = static_cast<int>(stream_->adler);
  return S_OK;
}

HRESULT VEKSysInflater::GetTotalIn(int& value) {
  message_ = nullptr;
  if (!stream_) return Fail(kNotOpened);
  value = static_cast<int>(stream_->total_in);
  return S_OK;
}

HRESULT VEKSysInflater::GetTotalOut(int& value) {
  message_ = nullptr;
  if (!stream_) return Fail(kNotOpened);
  value = static_cast<int>(stream_->total_out);
  return S_OK;
}

HRESULT VEKSysInflater::GetBytesRead(int64_t& value) {
  message_ = nullptr;
  if (!stream_) return Fail(kNotOpened);
  value = static_cast<int64_t>(stream_->total_in);
  return S_OK;
}

HRESULT VEKSysInflater::GetBytesWritten(int64_t& value) {
  message_ = nullptr;
  if (!stream_) return Fail(kNotOpened);
  value = static_cast<int64_t>(stream_->total_out);
  return S_OK;
}

// Reuses the allocated state and the format chosen in Init, but drops the input, so SetInput must
// come before the next data.
HRESULT VEKSysInflater::Reset() {
  message_ = nullptr;
  if (!stream_) return Fail(kNotOpened);
  if (inflateReset(stream_) != Z_OK) return Fail("inflateReset error");
  input_ = nullptr;
  offset_ = remaining_ = 0;
  finished_ = needsDictionary_ = 0;
  return S_OK;
}

// Calling it again is harmless: without a stream it returns S_OK. stream_ is cleared even when
// inflateEnd reports an error.
HRESULT VEKSysInflater::End() {
  message_ = nullptr;
  input_ = nullptr;
  if (!stream_) return S_OK;
  const int rc = inflateEnd(stream_);
  delete stream_;
  stream_ = nullptr;
  return rc == Z_STREAM_ERROR ? Fail("inflateEnd error") : S_OK;
}
