// Application cards: empty files "appcard.<pid>.<port>" in ".QELSysProcess" under Documents, by
// which a child started without a parent tells attaching parents its port.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <veksys/processutils.h>

#include "platform/fs/dir_listing.h"
#include "platform/fs/file_io.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/known_folders.h"
#include "platform/fs/path_text.h"
#include "processes/parent_child.h"

namespace vek::processes {

namespace {

constexpr char kCardFolder[] = ".QELSysProcess";
constexpr char16_t kCardPattern[] = u"appcard.*";
constexpr std::string_view kCardPrefix = "appcard.";

struct Card {
  std::string path;
  int pid = 0;
  int port = 0;
};

// The folder's path, "" when Documents cannot be found.
std::string CardFolder() {
  const std::string documents = platform::DocumentsDirectoryPath();
  return documents.empty() ? std::string() : documents + "\\" + kCardFolder;
}

// A decimal number of 1 to 9 digits (no sign, no blank) at text's front, consumed.
bool TakeNumber(std::string_view& text, int* value) {
  size_t digits = 0;
  int number = 0;
  while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9')
    number = number * 10 + (text[digits++] - '0');
  if (digits == 0) return false;
  text.remove_prefix(digits);
  *value = number;
  return true;
}

// "appcard.%d.%d", read whole.
bool ReadCardName(std::string_view name, Card* card) {
  if (name.substr(0, kCardPrefix.size()) != kCardPrefix) return false;
  name.remove_prefix(kCardPrefix.size());
  if (!TakeNumber(name, &card->pid) || name.empty() || name.front() != '.') return false;
  name.remove_prefix(1);
  return TakeNumber(name, &card->port) && name.empty();
}

// Every card of the folder in listing order; false when the folder cannot be listed (a missing
// folder lists as empty).
bool ListCards(const std::string& folder, std::vector<Card>& cards) {
  platform::NativeDirectory directory;
  if (!directory.Open(platform::PathText(folder))) return false;
  std::vector<std::byte> block(platform::kDirectoryBlockSize);
  for (bool restart = true;; restart = false) {
    uint32_t returned = 0;
    const DWORD got = directory.QueryGrowing(block, kCardPattern, restart, false, returned);
    if (got != ERROR_SUCCESS) break;
    for (size_t offset = 0; offset < returned;) {
      const auto* record = reinterpret_cast<const platform::FileDirectoryInformation*>(block.data() + offset);
      const std::u16string_view name(record->FileName, record->FileNameLength / sizeof(char16_t));
      Card card;
      if (ReadCardName(platform::PathUtf16ToUtf8(name), &card)) {
        card.path = folder + "\\" + platform::PathUtf16ToUtf8(name);
        cards.push_back(std::move(card));
      }
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }
  return true;
}

}  // namespace

void DeleteStaleCards(QELSysTrace* trace) {
  const std::string folder = CardFolder();
  if (folder.empty()) {
    VEK_PC_ERROR(trace, "Could NOT build unik path '%s'", kCardFolder);
    return;
  }
  std::vector<Card> cards;
  if (!ListCards(folder, cards)) return;
  for (const Card& card : cards) {
    if (QELSysProcessUtilIsRunning(card.pid) == 0) continue;
    if (!platform::DeleteFile(platform::PathText(card.path))) VEK_PC_ERROR(trace, "Could NOT remove unik path '%s'", card.path.c_str());
  }
}

int FindCardPort(int pid, QELSysTrace* trace) {
  const std::string folder = CardFolder();
  if (folder.empty()) {
    VEK_PC_ERROR(trace, "Could NOT build unik path '%s'", kCardFolder);
    return 0;
  }
  std::vector<Card> cards;
  if (!ListCards(folder, cards)) return 0;
  int port = 0;
  for (const Card& card : cards) {
    if (card.pid == pid && QELSysProcessUtilIsRunning(pid) == 0) port = card.port;
  }
  return port;
}

std::FILE* PublishCard(int pid, int port, QELSysTrace* trace, std::string* path) {
  const std::string folder = CardFolder();
  if (folder.empty()) {
    VEK_PC_ERROR(trace, "Could NOT build unik path '%s'", kCardFolder);
    return nullptr;
  }
  // Only this user may list or plant cards: a planted card would send a parent elsewhere.
  if (!platform::CreatePrivateDirectory(platform::PathText(folder))) {
    VEK_PC_ERROR(trace, "Could NOT create unik path '%s'", folder.c_str());
    return nullptr;
  }
  if (port < 1) {
    VEK_PC_ERROR(trace, "Could NOT get a free port number.");
    return nullptr;
  }
  *path = folder + "\\" + std::string(kCardPrefix) + std::to_string(pid) + "." + std::to_string(port);
  std::FILE* card = platform::OpenCrtStream(platform::PathText(*path), "wb", true);
  if (card == nullptr) VEK_PC_ERROR(trace, "Could NOT open app card file.");
  return card;
}

bool CardExists(const std::string& path) {
  return platform::GetFileAttributes(platform::PathText(path)) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace vek::processes
