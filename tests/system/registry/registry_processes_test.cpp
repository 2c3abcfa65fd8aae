// ctest-labels: concurrency
// Processes sharing one hive: concurrent writers lose nothing, and a writer killed in the middle
// of a write leaves the hive readable with the old or the new content.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry_store.h"
#include "tests/system/registry/registry_fixture.h"

extern char** environ;

namespace {

using namespace vek::platform;

// A running probe with a pipe to its standard input and one from its standard output; it
// inherits this process's environment, registry root included.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> store{std::string(VEKSYS_PROBE_DIR) + "/registry_writer_probe"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Child() {
    if (m_pid > 0) Kill();
    close(m_in);
    close(m_out);
  }

  // The next line the child writes ("" at its end).
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(m_out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Tell(const char* text) { ASSERT_GT(write(m_in, text, strlen(text)), 0); }
  int Wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    kill(m_pid, SIGKILL);
    Wait();
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
};

using RegistryProcesses = vek::test::RegistryRoot;

TEST_F(RegistryProcesses, TwoWritersAddingToOneHiveLoseNothing) {
  constexpr int kEach = 100;
  Child a({"add", "a", std::to_string(kEach)});
  Child b({"add", "b", std::to_string(kEach)});
  ASSERT_EQ(a.ReadLine(), "ready");
  ASSERT_EQ(b.ReadLine(), "ready");
  a.Tell("go\n");
  b.Tell("go\n");
  // This process writes at the same time too.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (int i = 0; i < kEach; ++i) {
    const std::string digits = std::to_string(i);
    const std::u16string name = u"c" + std::u16string(digits.begin(), digits.end());
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4), ERROR_SUCCESS);
  }
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);

  int found[3] = {};
  char16_t name[16];
  for (DWORD i = 0;; ++i) {
    DWORD size = 16;
    if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ++found[name[0] - u'a'];
  }
  EXPECT_EQ(found[0], kEach);
  EXPECT_EQ(found[1], kEach);
  EXPECT_EQ(found[2], kEach);
  RegCloseKey(key);
}

TEST_F(RegistryProcesses, ThreadsOfOneProcessWritingAndReadingLoseNothing) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      for (int i = 0; i < kEach; ++i) {
        const char16_t name[] = {static_cast<char16_t>(u'a' + t), static_cast<char16_t>(u'A' + i), 0};
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4), ERROR_SUCCESS);
        DWORD read = 0, size = 4;
        ASSERT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
        EXPECT_EQ(read, static_cast<DWORD>(i));
      }
      RegCloseKey(key);
    });
  for (auto& t : threads) t.join();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD count = 0;
  char16_t name[4];
  for (DWORD size = 4; RegEnumValueW(key, count, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       size = 4)
    ++count;
  EXPECT_EQ(count, static_cast<DWORD>(kThreads * kEach));
  RegCloseKey(key);
}

int LeftoverTemporaries(const std::string& dir) {
  int count = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) count += std::string(e->d_name).find(".tmp.") != std::string::npos;
    closedir(d);
  }
  return count;
}

TEST_F(RegistryProcesses, AWriterKilledMidWriteLeavesOldOrNewContent) {
  bool killedMidWrite = false;
  // The kill follows the sight of the writer's temporary file, so it lands between the file's
  // creation and its rename unless the rename wins the race; a few rounds make sure one did.
  for (int attempt = 0; attempt < 20 && !killedMidWrite; ++attempt) {
    Child writer({"rewrite"});
    std::string line = writer.ReadLine();
    ASSERT_EQ(line.rfind("wrote ", 0), 0u) << line;
    for (int i = 0; i < 2; ++i) line = writer.ReadLine();
    while (LeftoverTemporaries(root) == 0) {
    }
    writer.Kill();
    killedMidWrite = LeftoverTemporaries(root) > 0;

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<BYTE> blob(1 << 20);
    DWORD size = static_cast<DWORD>(blob.size());
    ASSERT_EQ(RegQueryValueExW(key, u"blob", nullptr, nullptr, blob.data(), &size), ERROR_SUCCESS);
    ASSERT_EQ(size, blob.size());
    // One whole round's content: every byte alike, the last reported round or a later one (the
    // writer runs ahead of the lines read here, so a loaded machine can see several rounds later).
    const unsigned round = static_cast<unsigned>(std::stoul(line.substr(6)));
    EXPECT_LT(static_cast<unsigned>((blob.front() - round) & 0xFF), 128u) << "round " << round;
    EXPECT_EQ(std::count(blob.begin(), blob.end(), blob.front()), static_cast<long>(blob.size()));
    RegCloseKey(key);
  }
  EXPECT_TRUE(killedMidWrite);
  // The next change clears what the killed writer left behind.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"After", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(LeftoverTemporaries(root), 0);
}

}  // namespace
