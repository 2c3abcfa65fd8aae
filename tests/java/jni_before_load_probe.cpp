// The Java bridge in a process that no virtual machine has loaded it into: nothing to attach to,
// wrappers that build nothing and print nothing; then JNI_OnLoad with a null machine and with a
// stand-in machine whose GetEnv refuses the version. Prints what the parent test compares.
#include <veksys/jniarrays.h>
#include <veksys/jnienv.h>
#include <veksys/jnistring.h>

#include <cstdio>

namespace {

jint JNICALL RefuseVersion(JavaVM* /*vm*/, void** env, jint /*version*/) {
  *env = nullptr;
  return JNI_EVERSION;
}

void Report(const char* what, long long value) {
  std::printf("%s=%lld\n", what, value);
  std::fflush(stdout);
}

}  // namespace

int main() {
  Report("env", QELSysJNIEnv::GetJNIEnv() != nullptr);
  int status = 5;
  QELSysJNIEnv::Get(&status, nullptr, nullptr);
  Report("status", status);
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  Report("attach", QELSysJNIEnv::AttachToThread(&vm, &env));
  Report("exception", QELSysJNIEnv::HandleJNIException(true, true));
  {
    QELSysJNIJString text("abc");
    QELSysJNIJIntArray numbers;
    QELSysJNIJObject list("java/util/ArrayList");
    QELSysJNIJInt result;
    Report("string", text.GetType());
    Report("array", numbers.GetItemsCount());
    Report("create", list.CreateInstance("()V", nullptr, 0));
    Report("invoke", list.Invoke("size", "()I", nullptr, 0, result, false));
    Report("utf8", text.GetUTF8String() != nullptr);
  }
  Report("load-null", JNI_OnLoad(nullptr, nullptr));
  Report("env-after-null", QELSysJNIEnv::GetJNIEnv() != nullptr);

  JNIInvokeInterface_ table{};
  table.GetEnv = RefuseVersion;
  JavaVM standIn{&table};
  std::printf("standin=%016llX\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&standIn)));
  std::fflush(stdout);
  Report("load", JNI_OnLoad(&standIn, nullptr));
  // A machine that refuses the version gives no environment and attaches nothing.
  Report("env-refused", QELSysJNIEnv::GetJNIEnv() != nullptr);
  JNI_OnUnload(&standIn, nullptr);
  Report("env-unloaded", QELSysJNIEnv::GetJNIEnv() != nullptr);
  return 0;
}
