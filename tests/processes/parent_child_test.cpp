// The parent/child functions' argument checks and the masking of their traced texts.
#include <gtest/gtest.h>

#include <string>

#include <veksys/processparent.h>

#include "trace/secret_mask.h"

namespace {

TEST(ParentChild, NullAndMissingArgumentsChangeNothing) {
  void* handle = nullptr;
  QELSysProcessParentStartByCommandLine(nullptr, "x", false, nullptr, nullptr, nullptr, nullptr);
  QELSysProcessParentStartByCommandLine(&handle, nullptr, false, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(handle, nullptr);
  QELSysProcessChildInstall(&handle, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(QELSysProcessParentSendMessage(nullptr, 2000, "x", nullptr), -1);
  EXPECT_EQ(QELSysProcessParentIsChildrenRunning(nullptr), -1);
  EXPECT_EQ(QELSysProcessParentGetPid(nullptr), -1);
  EXPECT_EQ(QELSysProcessChildGetPid(nullptr), -1);
  EXPECT_EQ(QELSysProcessChildSendMessagePrepare(&handle, nullptr), -1);
  EXPECT_EQ(QELSysProcessChildSendMessage(nullptr, 2000, "x"), -1);
  EXPECT_EQ(QELSysProcessChildSendMessageUnit(nullptr, 2000, "x"), -1);
  QELSysProcessChildSendMessageUnprepare(nullptr);
  QELSysProcessChildSendMessageUnprepare(&handle);
  QELSysProcessParentStop(nullptr);
  QELSysProcessParentStop(&handle);
  QELSysProcessChildUninstall(nullptr);
  QELSysProcessChildUninstall(&handle);
  QELSysProcessParentAttachWait(&handle, 1, nullptr, nullptr, 0);
  EXPECT_EQ(handle, nullptr);
}

TEST(ParentChild, TracedMessagesHideSecretNamedValues) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {R"({"pid":12,"port":3456})", R"({"pid":12,"port":3456})"},
      {R"({"user":"bob","password":"hunter2"})", R"({"user":"bob","password":"***"})"},
      {R"({"Token" : 1234, "n":1})", R"({"Token" : ***, "n":1})"},
      {R"({"auth":{"a":"b","c":[1,"}"]},"x":2})", R"({"auth":***,"x":2})"},
      {R"({"note":"password=x"})", R"({"note":"password=***"})"},
      {"user=bob&password=hunter2;x=1", "user=bob&password=***;x=1"},
      {"apikey=abc def", "apikey=*** def"},
      {"no secrets here = fine", "no secrets here = fine"},
      {R"("secret")", R"("secret")"},
      {R"({"secret":"unterminated)", R"({"secret":"***")"},
  };
  for (const Case& c : cases) EXPECT_EQ(vek::trace::MaskMessage(c.text), c.shown) << c.text;
}

}  // namespace
