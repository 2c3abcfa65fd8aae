// The RPC record and its raw form: action, length (message bytes + NUL, or 0) and the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <veksys/rpc.h>

namespace {

// Two fields of four bytes: the action, then the text length.
constexpr unsigned int kRawHeader = 8;

// Swapping twice restores the value, so writing and reading share this function.
uint32_t Swapped(uint32_t value, bool swap) { return swap ? __builtin_bswap32(value) : value; }

// Little-endian fields whatever the host, byte-swapped further when the record asks.
void PutField(unsigned char* out, int32_t value, bool swap) {
  const uint32_t v = Swapped(static_cast<uint32_t>(value), swap);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

int32_t GetField(const unsigned char* in, bool swap) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(Swapped(v, swap));
}

// The length excludes the NUL, which is added here, so the source text need not be terminated.
char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

QELSysRpcData::QELSysRpcData() : m_action(-1), m_message(nullptr), m_data(nullptr), m_dataSize(0), m_swap(0) {}

QELSysRpcData::~QELSysRpcData() {
  std::free(m_message);
  std::free(m_data);
}

int QELSysRpcData::GetAction() { return m_action; }

void QELSysRpcData::SetAction(int action) { m_action = action; }

const char* QELSysRpcData::GetMessageW() { return m_message; }

// The new text is copied before the old one is freed, so passing this record's own message works.
// If the copy fails, the message becomes null.
void QELSysRpcData::SetMessage(const char* message) {
  char* copy = message != nullptr ? CopyText(message, std::strlen(message)) : nullptr;
  std::free(m_message);
  m_message = copy;
}

void QELSysRpcData::Set(int action, const char* message) {
  m_action = action;
  SetMessage(message);
}

void QELSysRpcData::Reset() { Set(-1, nullptr); }

// Meant to be called twice: with a null buffer to learn the size, then with a buffer of that size.
// The message "-ok-" counts 5 bytes with its NUL and gives 13; no message gives 8, an empty one 9.
void QELSysRpcData::GetToRawData(unsigned char* buffer, unsigned int* size) {
  const size_t textLength = m_message != nullptr ? std::strlen(m_message) + 1 : 0;
  if (size != nullptr) *size = static_cast<unsigned int>(textLength + kRawHeader);
  if (buffer == nullptr) return;
  PutField(buffer, m_action, m_swap != 0);
  PutField(buffer + 4, static_cast<int32_t>(textLength), m_swap != 0);
  if (textLength > 0) std::memcpy(buffer + kRawHeader, m_message, textLength);
}

int QELSysRpcData::SetFromRawData(const unsigned char* raw, unsigned int size) {
  if (raw == nullptr) return -1;
  // The two fields are read only when present: a shorter form is refused below without
  // reading past its end.
  if (size < kRawHeader) {
    std::free(m_message);
    m_message = nullptr;
    return -1;
  }
  // The action is taken over even if the length is refused further down.
  m_action = GetField(raw, m_swap != 0);
  const int32_t length = GetField(raw + 4, m_swap != 0);
  std::free(m_message);
  m_message = nullptr;
  if (length <= 0) return 0;
  // The length must account for every byte, as 5 does in a form of 13. The sum is made in 64 bits
  // so that it cannot wrap.
  if (static_cast<uint64_t>(size) != static_cast<uint64_t>(length) + kRawHeader) return -1;
  const unsigned char* text = raw + kRawHeader;
  // A closing NUL is left out of the count because CopyText adds its own; text sent without one is
  // accepted too.
  const bool terminated = text[length - 1] == '\0';
  m_message = CopyText(reinterpret_cast<const char*>(text), terminated ? static_cast<size_t>(length - 1) : static_cast<size_t>(length));
  return m_message != nullptr ? 0 : -1;
}
