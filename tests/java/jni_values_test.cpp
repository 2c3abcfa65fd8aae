// The wrapper base and the primitive wrappers: kinds, copies between kinds, the boolean's stored
// byte, the class names each wrapper answers to, and the class lookup with its message.
#include <veksys/jniarrays.h>
#include <veksys/jnistring.h>
#include <veksys/jnivalues.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/java/java_vm.h"

namespace vek::test::java {
namespace {

// Builds JNI wrappers and reads back their kind and value, then checks their name queries and
// their class lookups. A copy or assignment between wrappers goes by the kind the source holds:
// equal kinds carry the value over, while different kinds give jtInvalid and a zero value instead
// of a conversion. The later cases also look at JVM state, since a failed lookup must leave no
// pending exception and a wrapper must give back its global reference. Each case makes its own
// wrappers.
class JniValues : public JavaTest {};

// The base's own constructors are for derived classes only.
struct NamedAny : QELSysJNIAny {
  explicit NamedAny(const char* name) : QELSysJNIAny(name) {}
};

TEST_F(JniValues, PrimitivesHoldTheirKindAndRefuseOthers) {
  EXPECT_EQ(QELSysJNIJInt(-3).GetInt(), -3);
  EXPECT_EQ(QELSysJNIJInt().GetType(), jtInt);  // default-built: valid, 0
  // This value needs more than 32 bits: cut down to a jint it would read back as 0.
  EXPECT_EQ(QELSysJNIJLong(1LL << 40).GetLong(), 1LL << 40);
  EXPECT_EQ(QELSysJNIJByte(-128).GetByte(), -128);
  EXPECT_EQ(QELSysJNIJChar(0xFFFF).GetChar(), 0xFFFF);
  EXPECT_EQ(QELSysJNIJShort(-32768).GetShort(), -32768);
  EXPECT_EQ(QELSysJNIJFloat(1.5f).GetFloat(), 1.5f);
  EXPECT_EQ(QELSysJNIJDouble(-2.25).GetDouble(), -2.25);

  // The source holds a long, so 7 is not narrowed to a jint; the new wrapper is invalid and reads
  // 0.
  const QELSysJNIJInt fromLong(QELSysJNIJLong(7));
  EXPECT_EQ(fromLong.GetType(), jtInvalid);
  EXPECT_EQ(fromLong.GetInt(), 0);
  QELSysJNIJShort target(9);
  target = QELSysJNIJByte(1);  // another kind leaves the target invalid
  EXPECT_EQ(target.GetType(), jtInvalid);
  EXPECT_EQ(target.GetShort(), 0);
  // A raw value makes an invalid wrapper usable again: target goes from 9 to invalid to 12.
  target = static_cast<jshort>(12);
  EXPECT_EQ(target.GetShort(), 12);
  // The base reference picks the constructor that takes any wrapper, so the kind has to be checked
  // at run time.
  const QELSysJNIAny& asAny = target;
  QELSysJNIJShort copy(asAny);
  EXPECT_EQ(copy.GetShort(), 12);

  QELSysJNIJDouble d;
  // Assigning a wrapper to itself must not reset the kind before it is read.
  d = d;
  EXPECT_EQ(d.GetType(), jtDouble);
  EXPECT_EQ(d.GetDouble(), 0.0);
  const QELSysJNIJDouble four(4.0);
  d = static_cast<const QELSysJNIAny&>(four);
  EXPECT_EQ(d.GetDouble(), 4.0);
  // The number is the same 4.0 as before, but its kind is float, so d loses its value and becomes
  // invalid.
  d = static_cast<const QELSysJNIAny&>(QELSysJNIJFloat(4.0f));
  EXPECT_EQ(d.GetType(), jtInvalid);
}

TEST_F(JniValues, BooleanStoresOneForAnyNonzero) {
  const QELSysJNIJBoolean two(2);
  EXPECT_TRUE(two.GetBoolean());
  // Reads the stored byte itself, because GetBoolean would look true for a stored 2 as well.
  EXPECT_EQ(two.GetValue().z, 1);
  QELSysJNIJBoolean b;
  EXPECT_FALSE(b.GetBoolean());
  b = static_cast<jboolean>(255);
  EXPECT_EQ(b.GetValue().z, 1);
  const QELSysJNIJBoolean copied(b);
  EXPECT_TRUE(copied.GetBoolean());
  // An int of 1 is not taken as true: the kinds differ, so the copy is invalid and reads false.
  EXPECT_FALSE(QELSysJNIJBoolean(QELSysJNIJInt(1)).GetBoolean());
}

TEST_F(JniValues, EachWrapperAnswersToItsOwnNameAndItsBases) {
  std::vector<std::unique_ptr<QELSysJNIAny>> wrappers;
  wrappers.emplace_back(new QELSysJNIJBoolean);
  wrappers.emplace_back(new QELSysJNIJByte);
  wrappers.emplace_back(new QELSysJNIJChar);
  wrappers.emplace_back(new QELSysJNIJShort);
  wrappers.emplace_back(new QELSysJNIJInt);
  wrappers.emplace_back(new QELSysJNIJLong);
  wrappers.emplace_back(new QELSysJNIJFloat);
  wrappers.emplace_back(new QELSysJNIJDouble);
  // Eight wrappers so far: indexes 0 to 7 must deny being a QELSysJNIJObject, 8 to 11 must confirm
  // it.
  const size_t primitives = wrappers.size();
  wrappers.emplace_back(new QELSysJNIJObject);
  wrappers.emplace_back(new QELSysJNIJString);
  wrappers.emplace_back(new QELSysJNIJIntArray);
  wrappers.emplace_back(new QELSysJNIJObjectArray);
  const char* names[] = {"QELSysJNIJBoolean", "QELSysJNIJByte",     "QELSysJNIJChar",   "QELSysJNIJShort",
                         "QELSysJNIJInt",     "QELSysJNIJLong",     "QELSysJNIJFloat",  "QELSysJNIJDouble",
                         "QELSysJNIJObject",  "QELSysJNIJString",   "QELSysJNIJIntArray", "QELSysJNIJObjectArray"};
  for (size_t i = 0; i < wrappers.size(); ++i) {
    const QELSysJNIAny& w = *wrappers[i];
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(w.IsA(), names[i]);
    EXPECT_TRUE(w.IsAKindOf(names[i]));
    EXPECT_TRUE(w.IsAKindOf("QELSysJNIAny"));
    EXPECT_EQ(w.IsAKindOf("QELSysJNIJObject"), i >= primitives);
    EXPECT_FALSE(w.IsAKindOf(nullptr));
    // A shared prefix is not a match; the whole name has to be equal.
    EXPECT_FALSE(w.IsAKindOf("QELSysJNIJ"));
    // Asks for a sibling's name. Index 0 is the boolean itself, so it is asked about the byte
    // instead.
    EXPECT_FALSE(w.IsAKindOf(i == 0 ? "QELSysJNIJByte" : "QELSysJNIJBoolean"));
  }
  NamedAny base(nullptr);
  EXPECT_STREQ(base.IsA(), "QELSysJNIAny");
  EXPECT_TRUE(base.IsAKindOf("QELSysJNIAny"));
  EXPECT_FALSE(base.IsAKindOf("QELSysJNIJObject"));
}

TEST_F(JniValues, UnknownClassPrintsOnceAndLeavesNothingPending) {
  ::testing::internal::CaptureStdout();
  // The lookup and its message happen in the constructor, so it has to run while stdout is
  // captured.
  NamedAny missing("no/such/Class");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "ERROR - QELSysJNIAny - Unable to find class 'no/such/Class'\n");
  EXPECT_EQ(missing.GetClass(), nullptr);
  EXPECT_EQ(missing.GetClassNameW(), nullptr);
  EXPECT_EQ(missing.GetType(), jtInvalid);
  // JNI's FindClass leaves an exception pending when it fails, and most JNI calls are not allowed
  // until it is cleared.
  EXPECT_FALSE(env->ExceptionCheck());

  const int64_t live = LiveGlobalRefs();
  {
    NamedAny known("java/lang/String");
    EXPECT_NE(known.GetClass(), nullptr);
    EXPECT_STREQ(known.GetClassNameW(), "java/lang/String");
    // Knowing a class gives the wrapper no value, so its kind stays invalid.
    EXPECT_EQ(known.GetType(), jtInvalid);
    EXPECT_EQ(LiveGlobalRefs(), live + 1);
  }
  EXPECT_EQ(LiveGlobalRefs(), live);  // the class reference goes with the wrapper
}

TEST_F(JniValues, IsInstanceOfNeedsAnObjectAndAKnownClass) {
  const QELSysJNIJString text("x");
  EXPECT_TRUE(text.IsInstanceOf("java/lang/String"));
  // An interface and a superclass count too, so the check follows Java's assignability and not the
  // exact class.
  EXPECT_TRUE(text.IsInstanceOf("java/lang/CharSequence"));
  EXPECT_TRUE(text.IsInstanceOf("java/lang/Object"));
  EXPECT_FALSE(text.IsInstanceOf("java/lang/Integer"));
  EXPECT_FALSE(text.IsInstanceOf(nullptr));
  EXPECT_FALSE(text.IsInstanceOf("no/such/Class"));
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_FALSE(QELSysJNIJInt(3).IsInstanceOf("java/lang/Object"));
  // The cast selects the constructor from C text. JNI's own IsInstanceOf answers true for a null
  // object, so the wrapper has to rule that out itself.
  EXPECT_FALSE(QELSysJNIJString(static_cast<const char*>(nullptr)).IsInstanceOf("java/lang/String"));
}

}  // namespace
}  // namespace vek::test::java
