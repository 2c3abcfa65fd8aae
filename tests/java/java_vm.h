// The one virtual machine of the Java tests: created before the first test with -Xcheck:jni, the
// library loaded into it through System.load (which calls JNI_OnLoad), every line the machine
// writes collected so that a JNI warning fails the test that caused it, and the global references
// counted through a JVMTI function table.
#pragma once

#include <jni.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vek::test::java {

JavaVM* Vm();
// What standard output received while System.load ran the library's JNI_OnLoad.
const std::string& LoadOutput();
// Every line the machine has written (its own output, the -Xcheck:jni warnings).
std::string VmOutput();
// Global references made minus those deleted, by any caller, since the machine started.
int64_t LiveGlobalRefs();
// Global references deleted since the machine started.
int64_t DeletedGlobalRefs();

// Each test runs in a local frame of its own and fails when the machine warned meanwhile.
class JavaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  JNIEnv* env = nullptr;

 private:
  size_t outputBefore_ = 0;
};

}  // namespace vek::test::java
