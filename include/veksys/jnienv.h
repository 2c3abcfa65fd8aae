// The Java environment of native threads: the library's entry points for a Java virtual machine
// that loads it, and the per-thread environment that every Java wrapper asks for.
// Needs jni.h of a JDK on the include path; the library itself does not link libjvm.
#pragma once

#include <jni.h>

#include <veksys/export.h>

// The JNI version the library asks for and reports (JNI_VERSION_1_4).
#define QEL_SYS_JNI_VERSION 0x10004

// The virtual machine calls these when it loads and unloads the library. JNI_OnLoad keeps vm
// (a null vm is refused with -1) and returns QEL_SYS_JNI_VERSION; JNI_OnUnload forgets it, after
// which every wrapper operation finds no environment. Both print their lines to standard output.
extern "C" VEK_API jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);
extern "C" VEK_API void JNICALL JNI_OnUnload(JavaVM* vm, void* reserved);

class VEK_API QELSysJNIEnv {
 public:
  // The calling thread's environment, attaching the thread on first use (it is detached when it
  // ends); null before JNI_OnLoad or when the machine refuses. Never hand it to another thread.
  static JNIEnv* GetJNIEnv();
  // Attaches the calling thread; *vm is the loaded machine, or the caller's own when none is
  // loaded. 0, or -1 when there is no machine or it refuses; *env is set even then when one exists.
  static int AttachToThread(JavaVM** vm, JNIEnv** env);
  // Detaches the calling thread from vm: 0, or -1 for a null vm or a refusal.
  static int DetachFromThread(JavaVM* vm);
  // Through whichever pointer is not null: 0 or -1, the machine, the calling thread's environment.
  static void Get(int* status, JavaVM** vm, JNIEnv** env);
  // Whether a Java exception is pending in the calling thread; described and cleared on request.
  static bool HandleJNIException(bool describe, bool clear);
};
