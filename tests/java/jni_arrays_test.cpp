// Strings and arrays: UTF-8 both ways through the string class, value semantics of the array
// copies, the buffers handed out, object arrays with their element class, and references that
// balance over many copies.
#include <veksys/jniarrays.h>
#include <veksys/jnistring.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/java/java_vm.h"

namespace vek::test::java {
namespace {

// Runs the string and array wrappers against a live Java machine and checks the results through
// the JNI environment, through Java methods and through the buffers handed out. Copying a string
// wrapper shares the Java object, while copying an array wrapper builds a new Java array, whose
// elements are still the same objects when it is an object array. Buffers of text and of primitive
// items are released with free, those of object arrays with delete[]. A failed construction shows
// as IsValid being false. The last test counts global references around many copies to show that
// they balance.
class JniArrays : public JavaTest {};

// Building the wrapper prints exactly the expected line, and leaves it invalid.
#define EXPECT_STDOUT_LINE(expected, ...)                             \
  do {                                                                \
    ::testing::internal::CaptureStdout();                             \
    const bool valid = __VA_ARGS__.IsValid();                         \
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), (expected));  \
    EXPECT_FALSE(valid);                                              \
  } while (0)

// Takes ownership of the buffer from GetUTF8String, copies it and frees it, so callers compare
// plain strings. A null buffer becomes "<null>", which keeps a failed comparison readable; free
// accepts null. An empty Java string also gives a null buffer, so it reads as "<null>" here too.
std::string Utf8Of(const QELSysJNIJString& text) {
  char* bytes = text.GetUTF8String();
  std::string copy = bytes != nullptr ? bytes : "<null>";
  std::free(bytes);
  return copy;
}

TEST_F(JniArrays, StringsConvertUtf8ThroughJava) {
  const QELSysJNIJString empty("");
  EXPECT_TRUE(empty.IsValid());
  // Valid but without a buffer: a null result alone does not tell an empty string from an invalid
  // one, only IsValid does.
  EXPECT_EQ(empty.GetUTF8String(), nullptr);
  EXPECT_TRUE(QELSysJNIJString().IsValid());
  // The cast picks the const char* constructor; a bare nullptr would fit the jstring one as well.
  const QELSysJNIJString none(static_cast<const char*>(nullptr));
  EXPECT_FALSE(none.IsValid());
  EXPECT_STREQ(none.GetClassNameW(), "java/lang/String");
  EXPECT_EQ(none.GetUTF8String(), nullptr);

  const char grin[] = "\xF0\x9F\x98\x80";  // outside the basic plane: a surrogate pair in Java
  const QELSysJNIJString face(grin);
  char* back = face.GetUTF8String();
  ASSERT_NE(back, nullptr);
  // JNI's modified UTF-8 would need six bytes for this character, three for each surrogate.
  // Equality over these five, four and the NUL, shows that standard UTF-8 comes back.
  EXPECT_EQ(std::memcmp(back, grin, sizeof grin), 0);  // byte for byte, with the NUL
  std::free(back);
  QELSysJNIJInt units;
  // String.length counts UTF-16 units: U+1F600 is stored as D83D DE00, so one character gives 2.
  EXPECT_EQ(face.Invoke("length", "()I", nullptr, 0, units, false), S_OK);
  EXPECT_EQ(units.GetInt(), 2);

  // Two-byte sequences both ways.
  EXPECT_EQ(Utf8Of(QELSysJNIJString("gr\xC3\xBC\xC3\x9F")), "gr\xC3\xBC\xC3\x9F");
  // Ill-formed bytes are decoded by Java: U+FFFD, back as EF BF BD.
  EXPECT_EQ(Utf8Of(QELSysJNIJString("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

TEST_F(JniArrays, StringsAreSharedAndOnlyStringsAreTaken) {
  QELSysJNIJString a("text");
  QELSysJNIJString b(a);
  // Two references to one object may differ as pointers, so identity has to be asked of Java.
  EXPECT_TRUE(env->IsSameObject(a.GetValue().l, b.GetValue().l));
  QELSysJNIJString c;
  c = a;
  EXPECT_EQ(Utf8Of(c), "text");
  c = "other";
  EXPECT_EQ(Utf8Of(c), "other");
  // Null text does not leave the old value in place: "other" is dropped and the wrapper turns
  // invalid.
  c = static_cast<const char*>(nullptr);
  EXPECT_FALSE(c.IsValid());

  QELSysJNIJObject list("java/util/ArrayList");
  ASSERT_EQ(list.CreateInstance("()V", nullptr, 0), S_OK);
  QELSysJNIJString fromList(list);
  EXPECT_FALSE(fromList.IsValid());
  // The C++ type is now the plain object wrapper, yet the text is accepted below: what counts is
  // the Java object held.
  QELSysJNIJObject viewed(a);
  QELSysJNIJString fromView(viewed);
  EXPECT_EQ(Utf8Of(fromView), "text");
  c = list;  // through the object wrapper's assignment: not an instance of String
  EXPECT_FALSE(c.IsValid());

  QELSysJNIJString fromJava(static_cast<jstring>(a.GetValue().l));
  EXPECT_EQ(Utf8Of(fromJava), "text");
}

TEST_F(JniArrays, PrimitiveArraysHandOutZeroTerminatedBuffers) {
  QELSysJNIJIntArray empty;
  EXPECT_TRUE(empty.IsValid());
  EXPECT_EQ(empty.GetItemsCount(), 0);
  // A non-null start value that is only compared, never read through, so the null seen afterwards
  // must have been written by GetItems.
  jint* items = reinterpret_cast<jint*>(&empty);
  EXPECT_EQ(empty.GetItems(items), 0);
  EXPECT_EQ(items, nullptr);

  const jint values[] = {1, 2, 3};
  const QELSysJNIJIntArray numbers(values, 3);
  EXPECT_STREQ(numbers.GetClassNameW(), "[I");
  EXPECT_STREQ(const_cast<QELSysJNIJIntArray&>(numbers).GetClassNameEx(), "[I");
  EXPECT_EQ(numbers.GetItemsCount(), 3);
  ASSERT_EQ(numbers.GetItems(items), 3);
  EXPECT_EQ(items[0], 1);
  EXPECT_EQ(items[1], 2);
  EXPECT_EQ(items[2], 3);
  // The buffer holds one zero element more than the count reports: 1, 2, 3, 0 for a count of 3.
  EXPECT_EQ(items[3], 0);
  std::free(items);

  const jbyte bytes[] = {'a', 'b'};
  jbyte* text = nullptr;
  ASSERT_EQ(QELSysJNIJByteArray(bytes, 2).GetItems(text), 2);
  // The closing zero lets a byte array be read as a C string without copying it first.
  EXPECT_STREQ(reinterpret_cast<char*>(text), "ab");
  std::free(text);
  const jdouble halves[] = {0.5, -1.5};
  jdouble* d = nullptr;
  ASSERT_EQ(QELSysJNIJDoubleArray(halves, 2).GetItems(d), 2);
  EXPECT_EQ(d[1], -1.5);
  EXPECT_EQ(d[2], 0.0);
  std::free(d);
  const jboolean flags[] = {1, 0, 1};
  jboolean* z = nullptr;
  ASSERT_EQ(QELSysJNIJBooleanArray(flags, 3).GetItems(z), 3);
  EXPECT_EQ(z[2], 1);
  std::free(z);

  // Refusals: a negative count, or items missing for a count; a wrapper of another element type.
  EXPECT_FALSE(QELSysJNIJIntArray(values, -1).IsValid());
  EXPECT_FALSE(QELSysJNIJIntArray(nullptr, 2).IsValid());
  // A count of -1 marks an invalid wrapper, whereas 0 is the count of a valid empty array.
  EXPECT_EQ(QELSysJNIJIntArray(nullptr, 2).GetItemsCount(), -1);
  // Zero is a legal count even with a non-null pointer; the values are then ignored.
  EXPECT_TRUE(QELSysJNIJIntArray(values, 0).IsValid());
  const jlong longs[] = {7};
  EXPECT_FALSE(QELSysJNIJIntArray(QELSysJNIJLongArray(longs, 1)).IsValid());
  // Both pointers get the same non-null marker. A refused GetItems must leave it alone, unlike the
  // call on an empty array above, which sets the pointer to null.
  jint* untouched = items = reinterpret_cast<jint*>(&empty);
  EXPECT_EQ(QELSysJNIJIntArray(nullptr, 2).GetItems(items), -1);
  EXPECT_EQ(items, untouched);
}

TEST_F(JniArrays, ArrayCopiesAreNewArrays) {
  const jint values[] = {1, 2, 3};
  QELSysJNIJIntArray a(values, 3);
  QELSysJNIJIntArray b;
  b = a;
  ASSERT_TRUE(b.IsValid());
  EXPECT_FALSE(env->IsSameObject(a.GetValue().l, b.GetValue().l));
  const jint changed = 99;
  // Writes into the Java array of a behind the wrapper's back. The earlier copy b must still start
  // with 1, and c, copied after this write, must start with 99.
  env->SetIntArrayRegion(static_cast<jintArray>(a.GetValue().l), 0, 1, &changed);
  jint* items = nullptr;
  ASSERT_EQ(b.GetItems(items), 3);
  EXPECT_EQ(items[0], 1);
  std::free(items);
  QELSysJNIJIntArray c(a);
  ASSERT_EQ(c.GetItems(items), 3);
  EXPECT_EQ(items[0], 99);
  std::free(items);
  // Self-assignment must not release the array before it has been copied.
  c = c;
  EXPECT_EQ(c.GetItemsCount(), 3);

  // A result of a call is copied in too.
  QELSysJNIJIntArray copyOf;
  QELSysJNIJInt two(2);
  QELSysJNIAny* args[] = {&a, &two};
  // By now a holds 99, 2, 3, so copyOf with length 2 returns 99, 2. The final true makes the call
  // static, so a wrapper with only a class name is enough.
  EXPECT_EQ(QELSysJNIJObject("java/util/Arrays").Invoke("copyOf", "([II)[I", args, 2, copyOf, true), S_OK);
  ASSERT_EQ(copyOf.GetItems(items), 2);
  EXPECT_EQ(items[0], 99);
  EXPECT_EQ(items[1], 2);
  std::free(items);
}

TEST_F(JniArrays, ObjectArraysFromWrappers) {
  QELSysJNIJObject items[2];
  items[0] = QELSysJNIJString("a");
  items[1] = QELSysJNIJString("b");
  // The name given is that of the elements; the wrapper's own class name becomes the array form
  // checked below.
  QELSysJNIJObjectArray strings("java/lang/String", items, 2);
  ASSERT_TRUE(strings.IsValid());
  EXPECT_STREQ(strings.GetClassNameW(), "[Ljava/lang/String;");
  EXPECT_EQ(strings.GetItemsCount(), 2);
  QELSysJNIJObject* out = nullptr;
  ASSERT_EQ(strings.GetItems(out), 2);
  EXPECT_EQ(Utf8Of(QELSysJNIJString(out[1])), "b");
  // An empty wrapper closes the buffer after the two counted ones, as the zero does for primitive
  // items.
  EXPECT_FALSE(out[2].IsValid());
  delete[] out;

  EXPECT_STDOUT_LINE("ERROR - QELSysJNIJObjectArray - Unable to create array instance of 'no/Such' items, this class "
                     "is invalid\n",
                     QELSysJNIJObjectArray("no/Such", items, 2));
  // The second entry stays empty. One missing item refuses the whole array, and the line is the
  // shorter one because the class itself was found.
  QELSysJNIJObject withEmpty[2];
  withEmpty[0] = QELSysJNIJString("a");
  EXPECT_STDOUT_LINE("ERROR - QELSysJNIJObjectArray - Unable to create array instance of 'java/lang/String' items\n",
                     QELSysJNIJObjectArray("java/lang/String", withEmpty, 2));
  // An Integer cannot be stored in a String[]: Java refuses, the refusal is cleared.
  QELSysJNIJObject boxed;
  // The signature names an int but none is passed; it counts as zero, so boxed holds an Integer 0.
  ASSERT_EQ(QELSysJNIJObject("java/lang/Integer").Invoke("valueOf", "(I)Ljava/lang/Integer;", nullptr, 0, boxed, true),
            S_OK);
  QELSysJNIJObject mixed[2];
  mixed[0] = QELSysJNIJString("a");
  mixed[1] = boxed;
  ::testing::internal::CaptureStderr();
  // Standard error is captured around this check because Java describes the exception there, while
  // the wrapper's own line goes to standard output.
  EXPECT_STDOUT_LINE("ERROR - QELSysJNIJObjectArray - Unable to create array instance of 'java/lang/String' items\n",
                     QELSysJNIJObjectArray("java/lang/String", mixed, 2));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("java.lang.ArrayStoreException"), std::string::npos);
  EXPECT_FALSE(env->ExceptionCheck());
  QELSysJNIJObjectArray none("java/lang/Object", nullptr, 0);
  EXPECT_TRUE(none.IsValid());
  // The pointer still holds the address of the deleted buffer, so the null below shows that an
  // empty array overwrites it.
  EXPECT_EQ(none.GetItems(out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(QELSysJNIJObjectArray("java/lang/Object", nullptr, 1).IsValid());
  EXPECT_FALSE(QELSysJNIJObjectArray(nullptr, items, 1).IsValid());
  // Without an element class there is nothing to build, so the default object array is invalid
  // where the default int array is empty and valid.
  EXPECT_FALSE(QELSysJNIJObjectArray().IsValid());
}

// Builds {"first", null, "last"}: NewObjectArray fills all three slots with null and slot 1 is
// never set. The returned local reference belongs to the caller, who must delete it.
jobjectArray NewStringArrayWithNull(JNIEnv* env) {
  jclass stringClass = env->FindClass("java/lang/String");
  jobjectArray array = env->NewObjectArray(3, stringClass, nullptr);
  jstring first = env->NewStringUTF("first");
  env->SetObjectArrayElement(array, 0, first);
  jstring last = env->NewStringUTF("last");
  env->SetObjectArrayElement(array, 2, last);
  env->DeleteLocalRef(first);
  env->DeleteLocalRef(last);
  env->DeleteLocalRef(stringClass);
  return array;
}

TEST_F(JniArrays, ObjectArrayCopiesKeepNullsAndShareElements) {
  jobjectArray source = NewStringArrayWithNull(env);
  const QELSysJNIJObject wrapped(source, "[Ljava/lang/String;");
  ASSERT_TRUE(wrapped.IsValid());
  QELSysJNIJObjectArray copy(wrapped);
  ASSERT_TRUE(copy.IsValid());
  EXPECT_STREQ(copy.GetClassNameW(), "[Ljava/lang/String;");
  EXPECT_FALSE(env->IsSameObject(copy.GetValue().l, source));
  QELSysJNIJObject* out = nullptr;
  ASSERT_EQ(copy.GetItems(out), 3);
  EXPECT_EQ(Utf8Of(QELSysJNIJString(out[0])), "first");
  // A null element and the closing entry both appear as invalid wrappers, so a loop must stop at
  // the returned count and not at the first invalid one.
  EXPECT_FALSE(out[1].IsValid());  // the null stays a null
  EXPECT_EQ(Utf8Of(QELSysJNIJString(out[2])), "last");
  jobject sourceFirst = env->GetObjectArrayElement(source, 0);
  EXPECT_TRUE(env->IsSameObject(out[0].GetValue().l, sourceFirst));  // the same objects
  env->DeleteLocalRef(sourceFirst);
  delete[] out;

  // int[][]: a new outer array whose elements are the same inner arrays.
  const jint row[] = {4, 5};
  QELSysJNIJIntArray inner(row, 2);
  QELSysJNIJObject rows[1];
  // Assigning to a plain object wrapper shares the int array instead of copying it; the identity
  // check against inner below relies on that.
  rows[0] = inner;
  QELSysJNIJObjectArray matrix("[I", rows, 1);
  ASSERT_TRUE(matrix.IsValid());
  EXPECT_STREQ(matrix.GetClassNameW(), "[[I");
  QELSysJNIJObjectArray matrixCopy;
  matrixCopy = matrix;
  ASSERT_TRUE(matrixCopy.IsValid());
  EXPECT_FALSE(env->IsSameObject(matrixCopy.GetValue().l, matrix.GetValue().l));
  ASSERT_EQ(matrixCopy.GetItems(out), 1);
  EXPECT_STREQ(out[0].GetClassNameW(), "[I");
  EXPECT_TRUE(env->IsSameObject(out[0].GetValue().l, inner.GetValue().l));
  delete[] out;

  // Only object arrays are taken; an empty one copies as an empty one.
  EXPECT_FALSE(QELSysJNIJObjectArray(inner).IsValid());
  EXPECT_FALSE(QELSysJNIJObjectArray(QELSysJNIJString("x")).IsValid());
  QELSysJNIJObjectArray emptyCopy(QELSysJNIJObjectArray("java/lang/String", nullptr, 0));
  EXPECT_TRUE(emptyCopy.IsValid());
  EXPECT_EQ(emptyCopy.GetItemsCount(), 0);
  env->DeleteLocalRef(source);
}

TEST_F(JniArrays, ManyCopiesAndAssignmentsBalanceTheirReferences) {
  const jint values[] = {1, 2, 3};
  QELSysJNIJObject list("java/util/ArrayList");
  ASSERT_EQ(list.CreateInstance("()V", nullptr, 0), S_OK);
  QELSysJNIJObject items[1];
  items[0] = QELSysJNIJString("s");
  // Taken after list and items hold their references, so only the wrappers made inside the block
  // can change the count.
  const int64_t live = LiveGlobalRefs();
  {
    const QELSysJNIJIntArray numbers(values, 3);
    const QELSysJNIJString text("t");
    const QELSysJNIJObjectArray strings("java/lang/String", items, 1);
    QELSysJNIJIntArray numbersTarget;
    QELSysJNIJString textTarget;
    QELSysJNIJObject listTarget;
    QELSysJNIJObjectArray stringsTarget;
    // Each round makes four copies and four assignments, 100,000 operations in all. One reference
    // leaked per round would leave 12,500 too many. The targets live outside the loop, so every
    // assignment after the first must also release the previous value.
    for (int i = 0; i < 12500; ++i) {
      QELSysJNIJIntArray numbersCopy(numbers);
      numbersTarget = numbersCopy;
      QELSysJNIJString textCopy(text);
      textTarget = textCopy;
      QELSysJNIJObject listCopy(list);
      listTarget = listCopy;
      QELSysJNIJObjectArray stringsCopy(strings);
      stringsTarget = stringsCopy;
    }
    EXPECT_EQ(numbersTarget.GetItemsCount(), 3);
    EXPECT_EQ(stringsTarget.GetItemsCount(), 1);
  }
  EXPECT_EQ(LiveGlobalRefs(), live);
}

}  // namespace
}  // namespace vek::test::java
