// The option table of the argument store: fixed rows tried in order, then the general rules for
// "-name", "--name", "-name=value" and "--name=value".
#include "system/cmdline/cmdline_args_table.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

namespace vek::system {

namespace {

enum class Match { Exact, Prefix };
// NextArgument and JoinedWords need an argument after this one; a row whose need fails falls through.
enum class Takes { Nothing, NextArgument, JoinedWords, TextAfterPrefix };

struct Row {
  std::string_view text;
  Match match;
  Takes takes;
  const char* name;
};

constexpr Row kRows[] = {
    {"-help", Match::Exact, Takes::Nothing, "help"},
    {"-admin", Match::Exact, Takes::Nothing, "admin"},
    {"-batch", Match::Exact, Takes::Nothing, "batch"},
    {"/regserver", Match::Exact, Takes::Nothing, "regserver"},
    {"/unregserver", Match::Exact, Takes::Nothing, "unregserver"},
    {"-object", Match::Exact, Takes::NextArgument, "object"},
    {"-serviceId", Match::Exact, Takes::NextArgument, "serviceId"},
    {"-objectType", Match::Exact, Takes::NextArgument, "objectType"},
    {"-file", Match::Exact, Takes::NextArgument, "file"},
    {"-workbench", Match::Prefix, Takes::NextArgument, "workbench"},
    {"-e", Match::Exact, Takes::JoinedWords, "e"},
    {"-env", Match::Prefix, Takes::NextArgument, "env"},
    {"-direnv", Match::Prefix, Takes::NextArgument, "direnv"},
    {"-Url", Match::Exact, Takes::NextArgument, "Url"},
    {"-Sli", Match::Exact, Takes::NextArgument, "Sli"},
    {"-Cas", Match::Exact, Takes::NextArgument, "Cas"},
    {"-Ctx", Match::Exact, Takes::NextArgument, "Ctx"},
    {"-render=", Match::Prefix, Takes::TextAfterPrefix, "render"},
};

class Scanner {
 public:
  Scanner(int argc, char* const* argv) : m_argc(argc), m_argv(argv) {}

  std::vector<std::unique_ptr<QELSysCmdLineArg>> Run() {
    for (int i = 1; i < m_argc;) i = Examine(i);
    return std::move(m_options);
  }

 private:
  std::string_view At(int i) const {
    const char* text = m_argv[i];
    return text != nullptr ? std::string_view(text) : std::string_view();
  }

  // Examines argument i and returns the index of the next one to examine.
  int Examine(int i) {
    const std::string_view arg = At(i);
    const bool last = i + 1 >= m_argc;
    // Only as the last of exactly three arguments; the flag is set but no value exists to be read.
    if (arg == "-maintenance" && i == 2 && m_argc == 3) {
      Add("maintenance", nullptr, 1);
      return m_argc;
    }
    for (const Row& row : kRows) {
      const bool matches = row.match == Match::Exact ? arg == row.text : arg.starts_with(row.text);
      if (!matches) continue;
      if (last && (row.takes == Takes::NextArgument || row.takes == Takes::JoinedWords)) continue;
      switch (row.takes) {
        case Takes::Nothing:
          Add(row.name, nullptr, 0);
          return i + 1;
        case Takes::NextArgument:
          Add(row.name, [&] { return std::string(At(i + 1)); }, 1);
          return i + 2;
        case Takes::TextAfterPrefix:
          Add(row.name, [&] { return std::string(arg.substr(row.text.size())); }, 1);
          return i + 1;
        case Takes::JoinedWords:
          return AddJoinedWords(row.name, i);
      }
    }
    if (arg.starts_with('-')) {
      const std::string_view body = arg.substr(arg.starts_with("--") ? 2 : 1);
      const size_t equals = body.find('=');
      if (equals == std::string_view::npos) {
        Add(body, nullptr, 0);
      } else {
        Add(body.substr(0, equals), [&] { return std::string(body.substr(equals + 1)); }, 1);
      }
    }
    return i + 1;
  }

  // The argument after option i, then every further one up to one that begins with '-' or '\',
  // joined by single blanks; the joined ones are not examined.
  int AddJoinedWords(const char* name, int i) {
    int end = i + 2;
    while (end < m_argc && !At(end).starts_with('-') && !At(end).starts_with('\\')) ++end;
    Add(name,
        [&] {
          std::string value(At(i + 1));
          for (int k = i + 2; k < end; ++k) value.append(" ").append(At(k));
          return value;
        },
        1);
    return end;
  }

  // Records one option; makeValue (null for none) builds its value. Running out of memory drops
  // this option only.
  template <typename MakeValue>
  void Add(std::string_view name, MakeValue makeValue, int hasValue) {
    try {
      const std::string nameText(name);
      std::unique_ptr<QELSysCmdLineArg> option;
      if constexpr (std::is_null_pointer_v<MakeValue>) {
        option = std::make_unique<QELSysCmdLineArg>(nameText.c_str(), nullptr, hasValue, 0);
      } else {
        const std::string value = makeValue();
        option = std::make_unique<QELSysCmdLineArg>(nameText.c_str(), value.c_str(), hasValue, 0);
        if (option->GetValue() == nullptr) return;
      }
      if (option->GetName() == nullptr) return;
      m_options.push_back(std::move(option));
    } catch (const std::bad_alloc&) {
    }
  }

  const int m_argc;
  char* const* const m_argv;
  std::vector<std::unique_ptr<QELSysCmdLineArg>> m_options;
};

}  // namespace

std::vector<std::unique_ptr<QELSysCmdLineArg>> ScanOptionTable(int argc, char* const* argv) {
  if (argv == nullptr || argc < 2) return {};
  return Scanner(argc, argv).Run();
}

}  // namespace vek::system
