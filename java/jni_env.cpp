// The process-wide virtual machine, the library's JNI entry points and the attachment of native
// threads, which are detached again through one thread-exit slot when they end.
#include <veksys/jnienv.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "java/jni_internal.h"
#include "platform/text/format.h"
#include "platform/wait/thread_slot.h"

namespace vek::java {

namespace {

// Written by the two entry points, read by every thread.
std::atomic<JavaVM*> g_vm{nullptr};

JavaVM* LoadedVm() { return g_vm.load(std::memory_order_acquire); }

void DetachAtThreadExit(void* /*vm*/) {
  PrintLine("INFO - QELSysJNI - Detaching current thread from Java VM.\n");
  // After JNI_OnUnload the machine may be gone: only the line is left to do.
  if (JavaVM* vm = LoadedVm()) vm->DetachCurrentThread();
}

// One slot serves every attached thread; its value (the machine) marks the thread for detaching.
uint32_t DetachSlot() {
  static const uint32_t slot = platform::ThreadSlotAlloc(DetachAtThreadExit);
  return slot;
}

}  // namespace

void PrintLine(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = platform::FormatV(line, sizeof line, format, args);
  va_end(args);
  // Names and signatures come from callers: a long line is written whole, not cut.
  char* whole = nullptr;
  if (length >= static_cast<int>(sizeof line)) {
    whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (whole != nullptr) platform::FormatV(whole, static_cast<size_t>(length) + 1, format, again);
  }
  va_end(again);
  if (length >= 0) {
    std::fputs(whole != nullptr ? whole : line, stdout);
    std::fflush(stdout);
  }
  std::free(whole);
}

bool CheckPendingException(JNIEnv* env) {
  if (env == nullptr || !env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

bool IsKindName(const char* name, const char* own, bool objectKind) {
  if (name == nullptr) return false;
  return std::strcmp(name, own) == 0 || std::strcmp(name, "QELSysJNIAny") == 0 ||
         (objectKind && std::strcmp(name, "QELSysJNIJObject") == 0);
}

char* CopyName(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace vek::java

using vek::java::LoadedVm;
using vek::java::PrintLine;

extern "C" jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  if (vm == nullptr) {
    PrintLine("ERROR - QELSysJNI - JavaVM pointer is invalid.\n");
    return JNI_ERR;
  }
  vek::java::g_vm.store(vm, std::memory_order_release);
  PrintLine("INFO - QELSysJNI - Setting JavaVM pointer (QEL_SYS_JNI_VERSION == %d, VM address:%p)\n",
            QEL_SYS_JNI_VERSION, static_cast<void*>(vm));
  return QEL_SYS_JNI_VERSION;
}

extern "C" void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  vek::java::g_vm.store(nullptr, std::memory_order_release);
}

namespace vek::java {
namespace {

// Apart from the attached thread's path, which then needs nothing kept across its one call.
__attribute__((noinline, cold)) JNIEnv* AttachCallingThread() {
  JavaVM* vm = LoadedVm();
  if (vm == nullptr) return nullptr;
  PrintLine("INFO - QELSysJNI - Attaching current thread to Java VM.\n");
  JNIEnv* env = nullptr;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
  platform::ThreadSlotSet(DetachSlot(), vm);
  return env;
}

}  // namespace
}  // namespace vek::java

JNIEnv* QELSysJNIEnv::GetJNIEnv() {
  JavaVM* vm = LoadedVm();
  if (vm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
  const jint status = vm->GetEnv(reinterpret_cast<void**>(&env), QEL_SYS_JNI_VERSION);
  if (env != nullptr || status != JNI_EDETACHED) [[likely]] return env;
  return vek::java::AttachCallingThread();
}

int QELSysJNIEnv::AttachToThread(JavaVM** vm, JNIEnv** env) {
  if (JNIEnv* current = GetJNIEnv()) {
    if (vm != nullptr && current->GetJavaVM(vm) != JNI_OK) *vm = nullptr;
    if (env != nullptr) *env = current;
  }
  if (vm == nullptr || *vm == nullptr) return -1;
  JNIEnv* attached = nullptr;
  if ((*vm)->AttachCurrentThread(reinterpret_cast<void**>(&attached), nullptr) != JNI_OK) return -1;
  if (env != nullptr) *env = attached;
  return 0;
}

int QELSysJNIEnv::DetachFromThread(JavaVM* vm) {
  if (vm == nullptr) return -1;
  return vm->DetachCurrentThread() == JNI_OK ? 0 : -1;
}

void QELSysJNIEnv::Get(int* status, JavaVM** vm, JNIEnv** env) {
  JNIEnv* current = GetJNIEnv();
  if (current != nullptr) {
    if (vm != nullptr && current->GetJavaVM(vm) != JNI_OK) *vm = nullptr;
    if (env != nullptr) *env = current;
  }
  if (status != nullptr) *status = current != nullptr ? 0 : -1;
}

bool QELSysJNIEnv::HandleJNIException(bool describe, bool clear) {
  JNIEnv* env = GetJNIEnv();
  if (env == nullptr || !env->ExceptionCheck()) return false;
  if (describe) env->ExceptionDescribe();
  if (clear) env->ExceptionClear();
  return true;
}
