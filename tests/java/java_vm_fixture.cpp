// The Java tests' virtual machine, and what the sanitizer runtimes need to run beside it.
#include "tests/java/java_vm.h"

#include <dlfcn.h>
#include <jvmti.h>

#include <veksys/jnienv.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// The machine catches SIGSEGV itself (null checks, safepoints): AddressSanitizer must leave that
// signal alone. What the machine allocates for its lifetime is not ours to report.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  // The sanitizer runtime looks this function up by name at startup, before main, hence the C
  // linkage, the default visibility and the used attribute.
  return "handle_segv=0:allow_user_segv_handler=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\nleak:libjava.so\nleak:libjli.so\nleak:libzip.so\nleak:libnio.so\nleak:libnet.so\n"
         "leak:libjimage.so\nleak:libverify.so\n";
}

namespace vek::test::java {

namespace {

JavaVM* g_vm = nullptr;
std::string g_loadOutput;
std::mutex g_outputLock;
std::string g_vmOutput;
std::atomic<int64_t> g_made{0};
std::atomic<int64_t> g_deleted{0};
// The function table before its two entries were replaced. The counting functions call through it,
// so it has to be filled before the changed table is set.
jniNativeInterface g_original;

jint JNICALL CollectVmOutput(FILE* stream, const char* format, va_list args) {
  char line[4096];
  va_list copy;
  va_copy(copy, args);
  // Formatting uses up a va_list, so the copy serves the collection and args the real output. A
  // line over 4095 characters is cut in the collection only.
  const int n = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  if (n > 0) {
    std::lock_guard<std::mutex> hold(g_outputLock);
    g_vmOutput.append(line);
  }
  return std::vfprintf(stream, format, args);
}

jobject JNICALL CountingNewGlobalRef(JNIEnv* env, jobject object) {
  jobject made = g_original.NewGlobalRef(env, object);
  // A null result made no reference. Counting it would leave the balance too high, since deleting
  // null is not counted either.
  if (made != nullptr) g_made.fetch_add(1);
  return made;
}

void JNICALL CountingDeleteGlobalRef(JNIEnv* env, jobject global) {
  if (global != nullptr) g_deleted.fetch_add(1);
  g_original.DeleteGlobalRef(env, global);
}

void CountGlobalRefs(JavaVM* vm) {
  jvmtiEnv* jvmti = nullptr;
  ASSERT_EQ(vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2), JNI_OK);
  jniNativeInterface* table = nullptr;
  ASSERT_EQ(jvmti->GetJNIFunctionTable(&table), JVMTI_ERROR_NONE);
  g_original = *table;
  table->NewGlobalRef = CountingNewGlobalRef;
  table->DeleteGlobalRef = CountingDeleteGlobalRef;
  // From here on calls through any JNIEnv reach the counting functions. The table is a copy that
  // JVMTI allocated for this caller, so it is given back afterwards.
  ASSERT_EQ(jvmti->SetJNIFunctionTable(table), JVMTI_ERROR_NONE);
  jvmti->Deallocate(reinterpret_cast<unsigned char*>(table));
}

class VmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    JavaVMOption options[] = {
        {const_cast<char*>("-Xcheck:jni"), nullptr},
        {const_cast<char*>("-Xrs"), nullptr},  // signals other than the machine's own stay ours
        {const_cast<char*>("-XX:-UsePerfData"), nullptr},
        {const_cast<char*>("-Xmx128m"), nullptr},
        {const_cast<char*>("-XX:+UseSerialGC"), nullptr},
        {const_cast<char*>("-XX:TieredStopAtLevel=1"), nullptr},
        {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(CollectVmOutput)},
    };
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = static_cast<jint>(sizeof options / sizeof options[0]);
    args.options = options;
    // An option the machine does not know makes the creation fail instead of being dropped, so the
    // JNI checks cannot go missing unnoticed.
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    ASSERT_EQ(JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args), JNI_OK);
    // Has to come before System.load, so that references made in JNI_OnLoad are counted.
    CountGlobalRefs(g_vm);

    Dl_info info{};
    // dladdr names the file that JNI_OnLoad came from, so the machine loads the library the tests
    // already run with and not another copy with its own state.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&JNI_OnLoad), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    jclass system = env->FindClass("java/lang/System");
    ASSERT_NE(system, nullptr);
    jmethodID load = env->GetStaticMethodID(system, "load", "(Ljava/lang/String;)V");
    ASSERT_NE(load, nullptr);
    jstring path = env->NewStringUTF(info.dli_fname);
    ::testing::internal::CaptureStdout();
    env->CallStaticVoidMethod(system, load, path);
    g_loadOutput = ::testing::internal::GetCapturedStdout();
    const bool thrown = env->ExceptionCheck();
    if (thrown) env->ExceptionDescribe(), env->ExceptionClear();
    ASSERT_FALSE(thrown) << "System.load of " << info.dli_fname;
    env->DeleteLocalRef(path);
    env->DeleteLocalRef(system);
    ASSERT_NE(QELSysJNIEnv::GetJNIEnv(), nullptr);
  }
};

// Registered during static initialization; GoogleTest owns the object and calls its SetUp before
// the first test.
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new VmEnvironment);

}  // namespace

JavaVM* Vm() { return g_vm; }
const std::string& LoadOutput() { return g_loadOutput; }
std::string VmOutput() {
  std::lock_guard<std::mutex> hold(g_outputLock);
  return g_vmOutput;
}
// Two separate loads: the difference is exact only while no other thread makes or deletes a global
// reference.
int64_t LiveGlobalRefs() { return g_made.load() - g_deleted.load(); }
int64_t DeletedGlobalRefs() { return g_deleted.load(); }

void JavaTest::SetUp() {
  ASSERT_NE(g_vm, nullptr);
  env = QELSysJNIEnv::GetJNIEnv();
  ASSERT_NE(env, nullptr);
  ASSERT_EQ(env->PushLocalFrame(64), JNI_OK);
  outputBefore_ = VmOutput().size();
}

void JavaTest::TearDown() {
  // GoogleTest runs TearDown even after a failed SetUp; without an env no local frame was pushed,
  // so there is none to pop.
  if (env == nullptr) return;
  EXPECT_FALSE(env->ExceptionCheck()) << "a Java exception was left pending";
  env->PopLocalFrame(nullptr);
  // The collected output only grows, so the offset taken in SetUp still marks where this test
  // began.
  const std::string output = VmOutput().substr(outputBefore_);
  EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

}  // namespace vek::test::java
