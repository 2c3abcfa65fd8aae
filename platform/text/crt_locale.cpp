// The Windows C runtime's locale calls over glibc. The process locale is glibc's own (setlocale);
// a thread in per-thread mode holds a locale_t of its own installed with uselocale. Both keep the
// Windows form of each category's name, which is what queries answer.
#include "platform/text/crt_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/text/icu_codepage.h"
#include "platform/text/locale_map.h"

namespace vek::platform {
namespace {

constexpr int kCategories = kCrtCategoryLast + 1;
constexpr int kGlibcCategory[kCategories] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
constexpr int kGlibcMask[kCategories] = {LC_ALL_MASK,      LC_COLLATE_MASK, LC_CTYPE_MASK,
                                         LC_MONETARY_MASK, LC_NUMERIC_MASK, LC_TIME_MASK};
constexpr const char* kCategoryName[kCategories] = {"LC_ALL",      "LC_COLLATE", "LC_CTYPE",
                                                    "LC_MONETARY", "LC_NUMERIC", "LC_TIME"};

struct CategoryName {
  std::string glibc = "C";
  std::string windows = "C";
  unsigned int codePage = 0;
};

// A copy of the process locale that the threads switching to per-thread mode share until each
// changes its own: glibc lets many threads use one locale object at once, and a thread start then
// copies no locale. Counted, and freed by its last user; ProcessLocale's lock guards the count.
struct SharedCopy {
  explicit SharedCopy(locale_t copied) : object(copied) {}

  locale_t object;
  std::string glibcNames[kCategories];  // the process locale's names when it was copied
  int users = 1;
};

struct ProcessLocale {
  std::mutex lock;  // keeps the record and glibc's locale in step
  CategoryName names[kCategories];
  SharedCopy* copy = nullptr;  // the latest copy, holding a use of its own
};

ProcessLocale& Process() {
  static ProcessLocale p;
  return p;
}

// Process lock held.
void DropSharedCopy(SharedCopy* copy) {
  if (--copy->users != 0) return;
  ::freelocale(copy->object);
  delete copy;
}

// glibc loads and frees locale data under a lock of its own that the thread sanitizer cannot
// see; taking ours around every load and free of a locale object makes that order visible.
void FreeLocaleObject(locale_t l, SharedCopy* shared) {
  std::lock_guard<std::mutex> guard(Process().lock);
  if (shared != nullptr)
    DropSharedCopy(shared);
  else
    ::freelocale(l);
}

struct ThreadLocale {
  bool perThread = false;
  locale_t own = static_cast<locale_t>(nullptr);
  SharedCopy* shared = nullptr;  // set while own is that shared copy's object, never changed in place
  CategoryName names[kCategories];
  std::string reply;
  struct lconv conv {};
  ~ThreadLocale() {
    if (own == static_cast<locale_t>(nullptr)) return;
    ::uselocale(LC_GLOBAL_LOCALE);
    FreeLocaleObject(own, shared);
  }
};

ThreadLocale& Thread() {
  thread_local ThreadLocale t;
  return t;
}

// The process record of a category, brought up to date when glibc's locale was changed past us
// (a host calling setlocale itself).
const CategoryName& ProcessName(ProcessLocale& p, int category) {
  CategoryName& n = p.names[category];
  const char* actual = ::setlocale(kGlibcCategory[category], nullptr);
  if (actual != nullptr && n.glibc != actual) {
    n.glibc = actual;
    n.windows = WindowsFormOfGlibcName(actual);
    n.codePage = 0;
  }
  return n;
}

// The answer of a query: one name when the categories agree, else the Windows composite form.
std::string QueryAll(const CategoryName (&names)[kCategories]) {
  bool same = true;
  for (int c = 2; c < kCategories; ++c) same = same && names[c].windows == names[1].windows;
  if (same) return names[1].windows;
  std::string all;
  for (int c = 1; c < kCategories; ++c) {
    if (c > 1) all += ';';
    all += std::string(kCategoryName[c]) + "=" + names[c].windows;
  }
  return all;
}

void Record(CategoryName (&names)[kCategories], int category, const MappedLocale& m) {
  for (int c = 1; c < kCategories; ++c)
    if (category == kCrtCategoryAll || c == category) names[c] = {m.glibcName, m.reportedName, m.codePage};
}

bool SetOne(int category, const MappedLocale& m) {
  ThreadLocale& t = Thread();
  if (t.perThread) {
    locale_t changed = static_cast<locale_t>(nullptr);
    {
      std::lock_guard<std::mutex> guard(Process().lock);
      // All categories: a fresh object, the old one freed here; glibc answers "C" for all with
      // its static C object and would drop a base handed to it without freeing it. One category:
      // the thread's object changed in place, a shared copy copied first.
      const bool all = category == kCrtCategoryAll;
      locale_t base = static_cast<locale_t>(nullptr);
      if (!all) {
        base = t.shared != nullptr ? ::duplocale(t.own) : t.own;
        if (base == static_cast<locale_t>(nullptr)) return false;
      }
      changed = ::newlocale(kGlibcMask[category], m.glibcName.c_str(), base);
      if (changed == static_cast<locale_t>(nullptr)) {
        if (t.shared != nullptr && base != static_cast<locale_t>(nullptr)) ::freelocale(base);
        return false;
      }
      if (all || t.shared != nullptr) {
        ::uselocale(changed);
        if (t.shared != nullptr)
          DropSharedCopy(t.shared);
        else
          ::freelocale(t.own);
        t.shared = nullptr;
      }
    }
    t.own = changed;
    ::uselocale(t.own);
    Record(t.names, category, m);
    return true;
  }
  ProcessLocale& p = Process();
  std::lock_guard<std::mutex> guard(p.lock);
  if (::setlocale(kGlibcCategory[category], m.glibcName.c_str()) == nullptr) return false;
  Record(p.names, category, m);
  return true;
}

// "LC_COLLATE=..;LC_CTYPE=..;..." as a query of all categories answers when they differ.
bool SetComposite(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view item = text.substr(0, end);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    int category = -1;
    for (int c = 1; c < kCategories; ++c)
      if (item.substr(0, eq) == kCategoryName[c]) category = c;
    MappedLocale m;
    if (category < 0 || !MapCrtLocaleName(item.substr(eq + 1), m) || !SetOne(category, m)) return false;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return true;
}

std::atomic<unsigned int> g_acpForTest{0};
std::atomic<int> g_mbcp{0};
std::atomic<int> g_mbCurMaxForTest{0};

}  // namespace

const char* CrtSetLocale(int category, const char* locale) {
  if (category < kCrtCategoryAll || category > kCrtCategoryLast) return nullptr;
  ThreadLocale& t = Thread();
  if (locale != nullptr) {
    const std::string_view name = locale;
    MappedLocale m;
    const bool composite = category == kCrtCategoryAll && name.find('=') != std::string_view::npos;
    if (composite ? !SetComposite(name) : !(MapCrtLocaleName(name, m) && SetOne(category, m))) return nullptr;
  }
  if (t.perThread) {
    t.reply = category == kCrtCategoryAll ? QueryAll(t.names) : t.names[category].windows;
  } else {
    ProcessLocale& p = Process();
    std::lock_guard<std::mutex> guard(p.lock);
    if (category != kCrtCategoryAll) {
      t.reply = ProcessName(p, category).windows;
    } else {
      for (int c = 1; c < kCategories; ++c) ProcessName(p, c);
      t.reply = QueryAll(p.names);
    }
  }
  return t.reply.c_str();
}

int CrtConfigThreadLocale(int type) {
  ThreadLocale& t = Thread();
  const int previous = t.perThread ? 1 : 2;
  if (type == 0) return previous;
  if (type == 1 && !t.perThread) {
    SharedCopy* copy = nullptr;
    {
      // The copy and its names under one lock, so a concurrent change cannot come between them.
      // The latest copy serves while the process locale keeps the names it was copied under.
      ProcessLocale& p = Process();
      std::lock_guard<std::mutex> guard(p.lock);
      bool same = p.copy != nullptr;
      for (int c = 1; c < kCategories; ++c) {
        const CategoryName& n = ProcessName(p, c);
        same = same && p.copy->glibcNames[c] == n.glibc;
      }
      if (!same) {
        const locale_t object = ::duplocale(LC_GLOBAL_LOCALE);
        copy = object != static_cast<locale_t>(nullptr) ? new (std::nothrow) SharedCopy(object) : nullptr;
        if (copy == nullptr) {
          if (object != static_cast<locale_t>(nullptr)) ::freelocale(object);
          errno = ENOMEM;
          return -1;
        }
        for (int c = 1; c < kCategories; ++c) copy->glibcNames[c] = p.names[c].glibc;
        if (p.copy != nullptr) DropSharedCopy(p.copy);
        p.copy = copy;
      }
      for (int c = 1; c < kCategories; ++c) t.names[c] = p.names[c];
      copy = p.copy;
      ++copy->users;
    }
    t.own = copy->object;
    t.shared = copy;
    t.perThread = true;
    ::uselocale(t.own);
  } else if (type == 2 && t.perThread) {
    ::uselocale(LC_GLOBAL_LOCALE);
    FreeLocaleObject(t.own, t.shared);
    t.own = static_cast<locale_t>(nullptr);
    t.shared = nullptr;
    t.perThread = false;
  } else if (type != 1 && type != 2) {
    errno = EINVAL;
    return -1;
  }
  return previous;
}

struct lconv* CrtLocaleConv() {
  // glibc's localeconv fills one record for the whole process; this one is the thread's.
  struct lconv& c = Thread().conv;
  auto text = [](nl_item item) { return ::nl_langinfo(item); };
  auto grouping = [](nl_item item) {
    char* g = ::nl_langinfo(item);
    return (*g == '\177' || *g == '\377') ? const_cast<char*>("") : g;
  };
  // glibc keeps "not available" as '\377'; localeconv reports it as CHAR_MAX.
  auto one = [](nl_item item) {
    const char c = *::nl_langinfo(item);
    return c == '\377' ? static_cast<char>(CHAR_MAX) : c;
  };
  c.decimal_point = text(RADIXCHAR);
  c.thousands_sep = text(THOUSEP);
  c.grouping = grouping(__GROUPING);
  c.int_curr_symbol = text(__INT_CURR_SYMBOL);
  c.currency_symbol = text(__CURRENCY_SYMBOL);
  c.mon_decimal_point = text(__MON_DECIMAL_POINT);
  c.mon_thousands_sep = text(__MON_THOUSANDS_SEP);
  c.mon_grouping = grouping(__MON_GROUPING);
  c.positive_sign = text(__POSITIVE_SIGN);
  c.negative_sign = text(__NEGATIVE_SIGN);
  c.int_frac_digits = one(__INT_FRAC_DIGITS);
  c.frac_digits = one(__FRAC_DIGITS);
  c.p_cs_precedes = one(__P_CS_PRECEDES);
  c.p_sep_by_space = one(__P_SEP_BY_SPACE);
  c.n_cs_precedes = one(__N_CS_PRECEDES);
  c.n_sep_by_space = one(__N_SEP_BY_SPACE);
  c.p_sign_posn = one(__P_SIGN_POSN);
  c.n_sign_posn = one(__N_SIGN_POSN);
  return &c;
}

unsigned int GetACP() {
  const unsigned int forced = g_acpForTest.load(std::memory_order_relaxed);
  if (forced != 0) return forced;
  if (EnvironmentCodesetIsUTF8()) return 65001;
  std::u16string page;
  GetLocaleInfo(UserDefaultLocaleName(), LocaleInfo::DefaultAnsiCodePage, page);
  unsigned int n = 0;
  for (char16_t c : page) n = n * 10 + unsigned(c - u'0');
  return n != 0 ? n : 1252;
}

void SetACPForTest(unsigned int codePage) { g_acpForTest.store(codePage, std::memory_order_relaxed); }

unsigned int ACPSetForTest() { return g_acpForTest.load(std::memory_order_relaxed); }

int _setmbcp(int codePage) {
  if (codePage != 0 && codePage != 65001 && !(codePage > 0 && IsIcuCodePage(unsigned(codePage)))) {
    errno = EINVAL;
    return -1;
  }
  g_mbcp.store(codePage, std::memory_order_relaxed);
  return 0;
}

int _getmbcp() { return g_mbcp.load(std::memory_order_relaxed); }

int CrtMbCurMax() {
  const int forced = g_mbCurMaxForTest.load(std::memory_order_relaxed);
  if (forced != 0) return forced;
  ThreadLocale& t = Thread();
  unsigned int codePage = 0;
  if (t.perThread) {
    codePage = t.names[2].codePage;
  } else {
    ProcessLocale& p = Process();
    std::lock_guard<std::mutex> guard(p.lock);
    const CategoryName& n = ProcessName(p, 2);
    const std::string& g = n.glibc;
    codePage = n.codePage != 0 ? n.codePage
               : (g.find("UTF-8") != std::string::npos || g.find("utf8") != std::string::npos) ? 65001
                                                                                              : 0;
  }
  if (codePage == 65001) return 4;
  return (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950) ? 2 : 1;
}

void SetMbCurMaxForTest(int size) { g_mbCurMaxForTest.store(size, std::memory_order_relaxed); }

}  // namespace vek::platform
