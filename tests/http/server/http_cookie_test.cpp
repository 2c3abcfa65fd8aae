// The cookie records: creation refusals, the text a list writes and the size it announces, finding,
// copying and releasing lists, long lists included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <veksys/httprequest.h>

namespace {

// A list of records named in order; released by its owner.
struct List {
  VEKSysHTTPCookie* head = nullptr;
  // Each row is a name, a value and an optional path. A missing path is passed on as null.
  List(std::initializer_list<std::vector<const char*>> records) {
    for (const auto& r : records) Add(r[0], r[1], r.size() > 2 ? r[2] : nullptr);
  }
  ~List() {
    // Gives up only the list's own reference, so records that a test still holds survive.
    if (head != nullptr) head->Release();
  }
  void Add(const char* name, const char* value, const char* path) {
    int error = -1;
    VEKSysHTTPCookie* record = VEKSysHTTPCookie::Create(name, value, path, &error);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(error, 0);
    if (head == nullptr) {
      // The first record's creation reference becomes the list's own, so nothing is released here.
      head = record;
      return;
    }
    ASSERT_EQ(VEKSysHTTPCookie::Append(head, record), 0);
    // Append takes a reference for the list, so the creator's must be given back or the record
    // would leak.
    record->Release();
  }
};

std::string Written(VEKSysHTTPCookie* list, int method) {
  const int size = VEKSysHTTPCookie::Size(list, method, 1, 1);
  EXPECT_GT(size, 0);
  // Size covers the new text and its zero but not the two characters already in the buffer. For
  // "Cookie: a=1\r\n" it is 14, so 16 bytes are used out of 18.
  std::string buffer(static_cast<size_t>(size) + 4, '\0');
  std::memcpy(buffer.data(), "X:", 3);  // written after the text already there
  EXPECT_EQ(VEKSysHTTPCookie::Write(list, method, buffer.data(), size, 1, 1), size);
  const std::string text = buffer.c_str();
  // Takes off the two characters of the prefix and adds one for the zero.
  EXPECT_EQ(text.size() - 2 + 1, static_cast<size_t>(size)) << "Size counts what Write writes and its zero";
  return text.substr(2);
}

TEST(HttpCookie, CreateRefusesBadValues) {
  // Refused are a null name or value, a semicolon, space or line break in the value, and a line
  // break in the name or path, which could start a header line of its own.
  struct Case {
    const char* name;
    const char* value;
    const char* path;
  } refused[] = {{"a", nullptr, nullptr}, {"a", "x;y", nullptr},   {"a", "x y", nullptr},
                 {"a", "x\r\n", nullptr}, {"a\nb", "1", nullptr}, {"a", "1", "/\r\nSet-Cookie: z=1"},
                 {nullptr, "1", nullptr}};
  for (const Case& c : refused) {
    int error = 0;
    EXPECT_EQ(VEKSysHTTPCookie::Create(c.name, c.value, c.path, &error), nullptr) << (c.value ? c.value : "null");
    EXPECT_EQ(error, 1);
  }
}

TEST(HttpCookie, RequestAndAnswerTexts) {
  List list{{"a", "1"}, {"b", "2", "/x"}, {"c", "3"}};
  // A request puts all pairs on one line and leaves the paths out. An answer writes a line per
  // cookie and uses "/" where no path was given.
  EXPECT_EQ(Written(list.head, VEKSysSHMethodGET), "Cookie: a=1; b=2; c=3\r\n");
  EXPECT_EQ(Written(list.head, VEKSysSHMethodAnswer),
            "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; path=/x\r\nSet-Cookie: c=3; path=/\r\n");
  EXPECT_EQ(VEKSysHTTPCookie::Size(list.head, 0, 1, 1), -1);
  EXPECT_EQ(VEKSysHTTPCookie::Size(list.head, 11, 1, 1), -1);
  char buffer[64] = {};
  EXPECT_EQ(VEKSysHTTPCookie::Write(list.head, 11, buffer, sizeof buffer, 1, 1), -1);
  const int size = VEKSysHTTPCookie::Size(list.head, VEKSysSHMethodGET, 1, 1);
  // A buffer that is too small is refused before anything is written, so the text in it stays
  // empty.
  EXPECT_EQ(VEKSysHTTPCookie::Write(list.head, VEKSysSHMethodGET, buffer, size - 1, 1, 1), -3) << "one short";
  EXPECT_STREQ(buffer, "");
  // "Cookie: a=1\r\n" is 13 characters, and the zero makes 14.
  EXPECT_EQ(VEKSysHTTPCookie::Size(list.head, VEKSysSHMethodGET, 1, 0), 14) << "the first record alone";
  // Inside a message: one line for a request, one per cookie for an answer.
  VEKSysHTTPRequest answer;
  answer.SetMethod(VEKSysSHMethodAnswer);
  answer.SetStatus(VEKSysSHStatus200);
  answer.SetServerCookie("s", "1", "/p");
  answer.SetServerCookie("t", "2", nullptr);
  unsigned long long length = 0;
  // The length is asked first, so that the string can be sized before the message is written into
  // it.
  answer.GetFullMessageSize(&length);
  std::string text(length, '\0');
  answer.GetFullMessage(text.data(), length, &length);
  EXPECT_NE(text.find("Set-Cookie: s=1; path=/p\r\nSet-Cookie: t=2; path=/\r\nContent-Length: 0\r\n"),
            std::string::npos)
      << text;
}

TEST(HttpCookie, FindNextValueAndNames) {
  List list{{"a", "1"}, {"b", "2", "/x"}, {"c", "3"}};
  VEKSysHTTPCookie* previous = nullptr;
  // Find adds a reference to the record it returns and to the previous one, and Next does so for
  // its result. Each is released below.
  VEKSysHTTPCookie* found = VEKSysHTTPCookie::Find(list.head, "b", &previous);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(previous, list.head);
  char* value = nullptr;
  char* path = nullptr;
  // Both strings are copies that the caller frees.
  EXPECT_EQ(found->GetValueAndPath(&value, &path), 0);
  EXPECT_STREQ(value, "2");
  EXPECT_STREQ(path, "/x");
  std::free(value);
  std::free(path);
  EXPECT_EQ(found->GetValueAndPath(nullptr, &path), -1);
  EXPECT_EQ(found->GetValueAndPath(&value, nullptr), -2);
  VEKSysHTTPCookie* next = found->Next();
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->GetName(), "c");
  EXPECT_EQ(next->Next(), nullptr);
  next->Release();
  found->Release();
  previous->Release();
  EXPECT_EQ(VEKSysHTTPCookie::Find(list.head, "a", &previous), list.head);
  EXPECT_EQ(previous, nullptr) << "the first has none before it";
  // Gives back the reference from Find. The list keeps its own, so the head stays valid.
  list.head->Release();
  EXPECT_EQ(VEKSysHTTPCookie::Find(list.head, "B", &previous), nullptr) << "names match exactly";

  char** names = nullptr;
  // The array ends with a null after the last name. The caller frees each name first and then the
  // array.
  EXPECT_EQ(VEKSysHTTPCookie::GetNames(list.head, &names, 0), 3);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[2], "c");
  EXPECT_EQ(names[3], nullptr);
  for (int i = 0; i < 3; ++i) std::free(names[i]);
  std::free(names);

  EXPECT_EQ(VEKSysHTTPCookie::Append(list.head, nullptr), -1);
  // Appending a list to itself is refused, since it would close the chain into a ring.
  EXPECT_EQ(VEKSysHTTPCookie::Append(list.head, list.head), -1);
}

TEST(HttpCookie, CopyReplaceAndDrop) {
  List list{{"a", "1"}, {"b", "2"}};
  int error = -1;
  VEKSysHTTPCookie* copy = VEKSysHTTPCookie::CopyList(list.head, &error);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_NE(copy, list.head);
  // Cuts off everything behind the head of the copy.
  copy->DropNext();
  EXPECT_EQ(Written(copy, VEKSysSHMethodGET), "Cookie: a=1\r\n");
  EXPECT_EQ(Written(list.head, VEKSysSHMethodGET), "Cookie: a=1; b=2\r\n") << "the copy is apart";
  int made = 0;
  VEKSysHTTPCookie* z = VEKSysHTTPCookie::Create("z", "9", nullptr, &made);
  // The list takes its own reference to the new record, so the test still releases the one from
  // Create.
  copy->ReplaceNext(z);
  z->Release();
  EXPECT_EQ(Written(copy, VEKSysSHMethodGET), "Cookie: a=1; z=9\r\n");
  copy->Release();
}

TEST(HttpCookie, SharedRecordsOutliveTheList) {
  VEKSysHTTPCookie* kept = nullptr;
  {
    List list{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    kept = VEKSysHTTPCookie::Find(list.head, "b", nullptr);
  }
  ASSERT_NE(kept, nullptr);
  // The head and "a" are gone; "b" and its "c" live on through the reference Find handed out
  // (the sanitizer reports any record freed too early or never).
  EXPECT_EQ(Written(kept, VEKSysSHMethodGET), "Cookie: b=2; c=3\r\n");
  kept->Release();
}

TEST(HttpCookie, LongListsAreWalkedAndFreedWithoutRecursion) {
  // 100,000 records on a thread with a small stack: a recursive release would overflow it.
  constexpr int kRecords = 100000;
  VEKSysHTTPCookie* head = nullptr;
  VEKSysHTTPCookie* last = nullptr;
  int error = 0;
  for (int i = 0; i < kRecords; ++i) {
    VEKSysHTTPCookie* record = VEKSysHTTPCookie::Create("n", "v", nullptr, &error);
    ASSERT_NE(record, nullptr);
    if (head == nullptr) {
      head = record;
    } else {
      // Linking behind the known last record avoids finding the end from the head 100,000 times.
      // The pointer in last is borrowed, as the list holds the reference.
      last->ReplaceNext(record);
      record->Release();
    }
    last = record;
  }
  int size = 0;
  // A thread's stack is fixed at its start: 256 KiB is far less than a recursion through every record needs.
  pthread_attr_t attributes;
  // Plain pthreads are used because std::thread offers no way to choose the stack size.
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  struct Work {
    VEKSysHTTPCookie* head;
    int* size;
  } work{head, &size};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* p) -> void* {
                  Work* w = static_cast<Work*>(p);
                  *w->size = VEKSysHTTPCookie::Size(w->head, VEKSysSHMethodGET, 1, 1);
                  // Drops the only reference to the head, so the whole chain is freed on the small
                  // stack. Nothing may touch the list afterwards.
                  w->head->Release();
                  return nullptr;
                },
                &work),
            0);
  // The thread works on locals of this function, so it must end before size is read or work goes
  // out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // One for the zero, 13 for "Cookie: n=v\r\n" and 5 for each further "; n=v", which makes 500009.
  EXPECT_EQ(size, 1 + 13 + (kRecords - 1) * 5);
}

}  // namespace
