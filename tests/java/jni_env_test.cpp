// The machine's entry points and the attachment of native threads: the load line, attaching on
// first use and detaching at thread end, explicit attachment, and pending exceptions.
#include <veksys/jnienv.h>
#include <veksys/jnistring.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/java/java_vm.h"
#include "tests/support/probe.h"

namespace vek::test::java {
namespace {

// Checks how native threads are tied to the Java machine and what the wrappers do while there is
// none. GetJNIEnv attaches a thread on first use and the end of the thread detaches it, one
// printed line for each, so tests capture standard output around the start and the join and
// compare it whole. The state before any load needs a process of its own, so a probe program is
// run and its output compared. The machine pointer is shared by the whole process, which is why
// the unload test loads it again before it ends.
constexpr const char* kAttaching = "INFO - QELSysJNI - Attaching current thread to Java VM.\n";
constexpr const char* kDetaching = "INFO - QELSysJNI - Detaching current thread from Java VM.\n";

// Rebuilds the expected load line. The address is padded to 16 upper-case hex digits, which keeps
// the length fixed and well within the buffer; 65540 is 0x00010004, JNI version 1.4.
std::string LoadLine(const void* vm) {
  char line[160];
  std::snprintf(line, sizeof line,
                "INFO - QELSysJNI - Setting JavaVM pointer (QEL_SYS_JNI_VERSION == 65540, VM address:%016llX)\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(vm)));
  return line;
}

TEST(JniBeforeLoad, NothingAttachesAndNullIsRefused) {
  const ProbeResult run = RunProbe("jni_before_load_probe");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string standIn = run.out.substr(run.out.find("standin=") + 8, 16);
  // The probe prints signed numbers, so the failure code 0x80004005 has to appear as -2147467259.
  // Up to the refused null machine the bridge itself prints nothing.
  const std::string expected = std::string("env=0\nstatus=-1\nattach=-1\nexception=0\n") +
                               "string=-1\narray=-1\ncreate=" + std::to_string(int32_t(0x80004005)) +
                               "\ninvoke=" + std::to_string(int32_t(0x80004005)) + "\nutf8=0\n" +
                               "ERROR - QELSysJNI - JavaVM pointer is invalid.\nload-null=-1\nenv-after-null=0\n" +
                               "standin=" + standIn + "\n" +
                               "INFO - QELSysJNI - Setting JavaVM pointer (QEL_SYS_JNI_VERSION == 65540, VM address:" +
                               standIn + ")\nload=65540\nenv-refused=0\nenv-unloaded=0\n";
  EXPECT_EQ(run.out, expected);
  // The substring would be taken from whatever text stands there; this makes sure it really is a
  // hex address.
  EXPECT_EQ(standIn.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

class JniEnv : public JavaTest {};

TEST_F(JniEnv, SystemLoadCalledOnLoadWithTheMachine) {
  EXPECT_EQ(LoadOutput(), LoadLine(Vm()));
  int status = 7;
  JavaVM* vm = nullptr;
  JNIEnv* current = nullptr;
  QELSysJNIEnv::Get(&status, &vm, &current);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vm, Vm());
  EXPECT_EQ(current, env);
}

TEST_F(JniEnv, NativeThreadAttachesOnceAndIsDetachedAtItsEnd) {
  jobject thread = nullptr;
  ::testing::internal::CaptureStdout();
  std::thread worker([&] {
    JNIEnv* first = QELSysJNIEnv::GetJNIEnv();
    JNIEnv* second = QELSysJNIEnv::GetJNIEnv();
    // Leaving early keeps thread null, and the assertion after the join reports it.
    if (first == nullptr || first != second) return;
    jclass threadClass = first->FindClass("java/lang/Thread");
    jmethodID current = first->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    jobject self = first->CallStaticObjectMethod(threadClass, current);
    // A local reference ends with the worker's attachment; the global one lets the main thread
    // examine the Thread object after the join.
    if (!first->ExceptionCheck()) thread = first->NewGlobalRef(self);
    first->DeleteLocalRef(self);
    first->DeleteLocalRef(threadClass);
  });
  worker.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Two calls to GetJNIEnv but a single attaching line: the second found the thread already
  // attached.
  EXPECT_EQ(out, std::string(kAttaching) + kDetaching);
  ASSERT_NE(thread, nullptr);

  QELSysJNIJObject view(thread, "java/lang/Thread");
  // Starts as true, so a false afterwards can only have come from Java.
  QELSysJNIJBoolean alive(1);
  ASSERT_EQ(view.Invoke("isAlive", "()Z", nullptr, 0, alive, false), S_OK);
  EXPECT_FALSE(alive.GetBoolean());
  QELSysJNIJObject threads("java/lang/Thread");
  QELSysJNIJObject traces;
  // The map covers live threads only, so a missing key confirms from the machine's side that the
  // thread is gone.
  ASSERT_EQ(threads.Invoke("getAllStackTraces", "()Ljava/util/Map;", nullptr, 0, traces, true), S_OK);
  QELSysJNIAny* key[] = {&view};
  QELSysJNIJBoolean listed(1);
  ASSERT_EQ(traces.Invoke("containsKey", "(Ljava/lang/Object;)Z", key, 1, listed, false), S_OK);
  EXPECT_FALSE(listed.GetBoolean());
  env->DeleteGlobalRef(thread);
}

// More threads than a process has thread-exit keys: every one is still detached at its end.
TEST_F(JniEnv, EveryAttachedThreadIsDetached) {
  constexpr int kThreads = 1100;
  int attached = 0;
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < kThreads; ++i) {
    // Each thread is joined before the next one starts, so the counter needs no lock and the lines
    // come out in strict pairs.
    std::thread([&] { attached += QELSysJNIEnv::GetJNIEnv() != nullptr; }).join();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(attached, kThreads);
  std::string expected;
  for (int i = 0; i < kThreads; ++i) expected += std::string(kAttaching) + kDetaching;
  EXPECT_EQ(out, expected);
}

TEST_F(JniEnv, AttachToThreadWithoutVmPointerStillAttaches) {
  int withoutVm = 0, withVm = -5;
  JNIEnv* attached = nullptr;
  JNIEnv* again = nullptr;
  JavaVM* vm = nullptr;
  ::testing::internal::CaptureStdout();
  std::thread worker([&] {
    // With nowhere to store the machine the call reports -1, yet it attaches the thread and fills
    // in the environment.
    withoutVm = QELSysJNIEnv::AttachToThread(nullptr, &attached);
    withVm = QELSysJNIEnv::AttachToThread(&vm, &again);
  });
  worker.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(withoutVm, -1);
  EXPECT_NE(attached, nullptr);
  EXPECT_EQ(withVm, 0);
  EXPECT_EQ(vm, Vm());
  EXPECT_EQ(again, attached);  // an attached thread keeps its environment
  EXPECT_EQ(out, std::string(kAttaching) + kDetaching);
}

// Wrappers keep no environment: one built here works in a thread that attaches for it.
TEST_F(JniEnv, AWrapperMovesBetweenThreads) {
  const QELSysJNIJString text("moved");
  std::string seen;
  QELSysJNIJObject list("java/util/ArrayList");
  ::testing::internal::CaptureStdout();
  std::thread worker([&] {
    char* bytes = text.GetUTF8String();
    seen = bytes != nullptr ? bytes : "<null>";
    std::free(bytes);
    // The result is not looked at here; the size call on the main thread shows whether the object
    // was built.
    list.CreateInstance("()V", nullptr, 0);
  });
  worker.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kAttaching) + kDetaching);
  EXPECT_EQ(seen, "moved");
  QELSysJNIJInt size(-1);
  EXPECT_EQ(list.Invoke("size", "()I", nullptr, 0, size, false), S_OK);  // built there, used here
  EXPECT_EQ(size.GetInt(), 0);
}

TEST_F(JniEnv, ExplicitDetachLeavesTheThreadUnattached) {
  int detached = -5, nullVm = 0;
  bool unattached = false;
  std::thread worker([&] {
    JavaVM* vm = nullptr;
    JNIEnv* attached = nullptr;
    if (QELSysJNIEnv::AttachToThread(&vm, &attached) != 0) return;
    detached = QELSysJNIEnv::DetachFromThread(vm);
    JNIEnv* probe = nullptr;
    // Asks the machine directly, because GetJNIEnv would attach the thread again and hide the
    // answer.
    unattached = vm->GetEnv(reinterpret_cast<void**>(&probe), QEL_SYS_JNI_VERSION) == JNI_EDETACHED;
    nullVm = QELSysJNIEnv::DetachFromThread(nullptr);
  });
  worker.join();
  EXPECT_EQ(detached, 0);
  EXPECT_TRUE(unattached);
  EXPECT_EQ(nullVm, -1);
}

TEST_F(JniEnv, HandleJNIExceptionReportsAndClearsOnRequest) {
  EXPECT_FALSE(QELSysJNIEnv::HandleJNIException(true, true));
  jclass error = env->FindClass("java/lang/IllegalStateException");
  ASSERT_NE(error, nullptr);
  ASSERT_EQ(env->ThrowNew(error, "pending"), 0);
  // The first flag asks for the description, the second for clearing. The true returned by the
  // next call shows that the exception was still pending after this one.
  EXPECT_TRUE(QELSysJNIEnv::HandleJNIException(false, false));  // neither described nor cleared
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(QELSysJNIEnv::HandleJNIException(false, true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(QELSysJNIEnv::HandleJNIException(false, true));
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(error);
}

TEST_F(JniEnv, AfterUnloadWrappersMakeNoCallsAndTheNextLoadRestores) {
  // On the heap, so that it can be destroyed at a chosen moment, between the unload and the next
  // load.
  auto* text = new QELSysJNIJString("kept");
  ASSERT_EQ(text->GetType(), jtObject);
  const int64_t deleted = DeletedGlobalRefs();
  ::testing::internal::CaptureStdout();
  // Until JNI_OnLoad below the process has no machine. Only EXPECT is used in between, since an
  // ASSERT would return early and leave later tests without one.
  JNI_OnUnload(Vm(), nullptr);
  EXPECT_EQ(QELSysJNIEnv::GetJNIEnv(), nullptr);
  delete text;  // leaves its references: there is no machine to release them to
  QELSysJNIJString none("none");
  EXPECT_EQ(none.GetType(), jtInvalid);
  EXPECT_EQ(JNI_OnLoad(Vm(), nullptr), QEL_SYS_JNI_VERSION);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Had the destructor released anything, this count would have grown.
  EXPECT_EQ(DeletedGlobalRefs(), deleted);
  EXPECT_EQ(out, LoadLine(Vm()));
  // The unload forgot the machine but did not detach this thread, so the same environment comes
  // back.
  EXPECT_EQ(QELSysJNIEnv::GetJNIEnv(), env);
}

}  // namespace
}  // namespace vek::test::java
