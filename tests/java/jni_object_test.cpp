// The object wrapper: creating objects, calling methods and static methods, fields, viewing an
// object as another class, the refusals before any call, and Java exceptions that never stay pending.
#include <veksys/jniobject.h>
#include <veksys/jnistring.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/java/java_vm.h"

namespace vek::test::java {
namespace {

// Drives the object wrapper with classes of the Java library. A wrapper starts with a class name
// alone, which is enough for static calls; CreateInstance or an assignment gives it an object for
// instance calls. Arguments travel as an array of wrapper pointers with a count, and the result
// comes back in a wrapper whose kind must match the signature. Failures return E_FAIL, some
// silently and some with one line on standard output, and the tests pin down which is which.
// Reference counts are compared with a baseline taken just before the step under test.
class JniObject : public JavaTest {
 protected:
  // The list holds what Java says it holds.
  static int SizeOf(const QELSysJNIJObject& list) {
    // A failed call yields -1, which no real list size can be, so it is never mistaken for an
    // empty list.
    QELSysJNIJInt size(-1);
    return list.Invoke("size", "()I", nullptr, 0, size, false) == S_OK ? size.GetInt() : -1;
  }
};

// Whatever runs inside prints exactly what is expected on standard output.
#define EXPECT_STDOUT(expected, ...)                                    \
  do {                                                                  \
    ::testing::internal::CaptureStdout();                               \
    __VA_ARGS__;                                                        \
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), (expected));    \
  } while (0)

TEST_F(JniObject, CreateInstanceAndCallMethods) {
  QELSysJNIJObject list("java/util/ArrayList");
  // A class name alone does not make the wrapper valid; it needs an object.
  EXPECT_FALSE(list.IsValid());
  ASSERT_EQ(list.CreateInstance("()V", nullptr, 0), S_OK);
  ASSERT_TRUE(list.IsValid());
  QELSysJNIJString item("one");
  QELSysJNIAny* args[] = {&item};
  QELSysJNIJBoolean added;
  EXPECT_EQ(list.Invoke("add", "(Ljava/lang/Object;)Z", args, 1, added, false), S_OK);
  EXPECT_TRUE(added.GetBoolean());
  EXPECT_EQ(SizeOf(list), 1);
  EXPECT_STREQ(list.GetClassNameEx(), "java/util/ArrayList");

  QELSysJNIJObject first;
  QELSysJNIJInt zero(0);
  QELSysJNIAny* index[] = {&zero};
  ASSERT_EQ(list.Invoke("get", "(I)Ljava/lang/Object;", index, 1, first, false), S_OK);
  EXPECT_STREQ(first.GetClassNameW(), "java/lang/String");  // an unnamed result takes the real class
  // The plain wrapper has no text access, so the object goes through a string wrapper, which takes
  // it because it really is a String.
  char* text = QELSysJNIJString(first).GetUTF8String();
  EXPECT_STREQ(text, "one");
  std::free(text);

  // A void method succeeds and leaves the result as it was, whatever its kind.
  QELSysJNIJInt untouched(5);
  EXPECT_EQ(list.Invoke("clear", "()V", nullptr, 0, untouched, false), S_OK);
  EXPECT_EQ(untouched.GetInt(), 5);
  EXPECT_EQ(SizeOf(list), 0);

  // A result of another kind ends invalid.
  QELSysJNIJLong wrongKind(3);
  // The int is not widened to a long: the call fails and the earlier 3 is lost as well.
  EXPECT_EQ(list.Invoke("size", "()I", nullptr, 0, wrongKind, false), E_FAIL);
  EXPECT_EQ(wrongKind.GetType(), jtInvalid);
}

TEST_F(JniObject, StaticCallsGoThroughAClassOnlyWrapper) {
  QELSysJNIJObject integer("java/lang/Integer");
  QELSysJNIJString digits("42");
  QELSysJNIAny* args[] = {&digits};
  QELSysJNIJInt parsed;
  EXPECT_EQ(integer.Invoke("parseInt", "(Ljava/lang/String;)I", args, 1, parsed, true), S_OK);
  EXPECT_EQ(parsed.GetInt(), 42);
  QELSysJNIJInt asInstance(9);
  // There is no object to call on, so the call is refused silently before the result is touched;
  // the 9 survives, unlike the result of the wrong kind above.
  EXPECT_STDOUT("", EXPECT_EQ(integer.Invoke("parseInt", "(Ljava/lang/String;)I", args, 1, asInstance, false), E_FAIL));
  EXPECT_EQ(asInstance.GetInt(), 9);

  QELSysJNIJDouble root;
  QELSysJNIJDouble nine(9.0);
  QELSysJNIAny* number[] = {&nine};
  EXPECT_EQ(QELSysJNIJObject("java/lang/Math").Invoke("sqrt", "(D)D", number, 1, root, true), S_OK);
  // The root of 9.0 is exact in floating point, so a plain comparison holds.
  EXPECT_EQ(root.GetDouble(), 3.0);
}

TEST_F(JniObject, UnusableSignaturesAndMissingMembersPrintTheirLine) {
  QELSysJNIJObject integer("java/lang/Integer");
  QELSysJNIJInt result(1);
  QELSysJNIJInt seven(7);
  QELSysJNIAny* args[] = {&seven};
  // Q is not a JNI type. A signature that cannot be used gets the line for a failed call, not the
  // one for a missing method.
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Error occurred while calling method 'parseInt' with signature '(I)Q' for "
                "class 'java/lang/Integer'\n",
                EXPECT_EQ(integer.Invoke("parseInt", "(I)Q", args, 1, result, true), E_FAIL));
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Error occurred while calling method 'parseInt' with signature 'I' for "
                "class 'java/lang/Integer'\n",
                EXPECT_EQ(integer.Invoke("parseInt", "I", args, 1, result, true), E_FAIL));
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Unable to find method 'noSuch' with signature '()I' for class "
                "'java/lang/Integer'\n",
                EXPECT_EQ(integer.Invoke("noSuch", "()I", nullptr, 0, result, true), E_FAIL));
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Unable to find field 'noSuch' with signature 'I' for class "
                "'java/lang/Integer'\n",
                EXPECT_EQ(integer.Get("noSuch", "I", result, true), E_FAIL));
  // Integer has no constructor that takes a boolean, so the lookup itself fails.
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Unable to find constructor with signature '(Z)V' for class "
                "'java/lang/Integer'\n",
                EXPECT_EQ(integer.CreateInstance("(Z)V", nullptr, 0), E_FAIL));
  // Here the constructor exists, but the class is abstract: the lookup succeeds and the creation
  // fails, which has a line of its own.
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Unable to create instance of 'java/util/AbstractList' with signature "
                "'()V'\n",
                EXPECT_EQ(QELSysJNIJObject("java/util/AbstractList").CreateInstance("()V", nullptr, 0), E_FAIL));
  // A long signature comes out whole.
  const std::string longName = "(" + std::string(3000, 'I') + ")Q";
  // More than 3,000 characters have to come through, which a message buffer of modest fixed size
  // would cut off.
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Error occurred while calling method 'parseInt' with signature '" + longName +
                    "' for class 'java/lang/Integer'\n",
                EXPECT_EQ(integer.Invoke("parseInt", longName.c_str(), args, 1, result, true), E_FAIL));
  // Without a class, a method or a signature nothing is looked up or said.
  QELSysJNIJObject unnamed;
  // One capture spans all six refusals, so a line from any of them fails the test. Neither V nor
  // an empty signature names a type that a field can have.
  EXPECT_STDOUT("", EXPECT_EQ(unnamed.Invoke("size", "()I", nullptr, 0, result, true), E_FAIL);
                EXPECT_EQ(unnamed.CreateInstance("()V", nullptr, 0), E_FAIL);
                EXPECT_EQ(integer.Invoke(nullptr, "()I", nullptr, 0, result, true), E_FAIL);
                EXPECT_EQ(integer.Invoke("parseInt", nullptr, nullptr, 0, result, true), E_FAIL);
                EXPECT_EQ(integer.Get("MAX_VALUE", "V", result, true), E_FAIL);
                EXPECT_EQ(integer.Get("MAX_VALUE", "", result, true), E_FAIL));
  // Failed lookups raise errors such as NoSuchMethodError in Java, and all of them must have been
  // cleared by now.
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JniObject, AJavaExceptionIsDescribedClearedAndFails) {
  QELSysJNIJObject integer("java/lang/Integer");
  QELSysJNIJString bad("x");
  QELSysJNIAny* args[] = {&bad};
  QELSysJNIJInt parsed(3);
  ::testing::internal::CaptureStderr();
  // Java's description goes to standard error and the wrapper's line to standard output; nesting
  // the two captures checks them apart.
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Error occurred while calling method 'parseInt' with signature "
                "'(Ljava/lang/String;)I' for class 'java/lang/Integer'\n",
                EXPECT_EQ(integer.Invoke("parseInt", "(Ljava/lang/String;)I", args, 1, parsed, true), E_FAIL));
  const std::string described = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(described.find("java.lang.NumberFormatException"), std::string::npos) << described;
  // Most JNI calls are not allowed while an exception is pending, so leaving it would upset
  // whatever runs next.
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST_F(JniObject, APrimitiveWhereAReferenceIsWantedIsRefusedBeforeTheCall) {
  QELSysJNIJObject list("java/util/ArrayList");
  ASSERT_EQ(list.CreateInstance("()V", nullptr, 0), S_OK);
  // Placed in a reference slot, this number would be used as an object handle, so it has to be
  // stopped before Java sees it.
  QELSysJNIJInt number(0x1234);
  QELSysJNIAny* args[] = {&number};
  QELSysJNIJBoolean added;
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Error occurred while calling method 'add' with signature "
                "'(Ljava/lang/Object;)Z' for class 'java/util/ArrayList'\n",
                EXPECT_EQ(list.Invoke("add", "(Ljava/lang/Object;)Z", args, 1, added, false), E_FAIL));
  // The list is still empty: add was never reached.
  EXPECT_EQ(SizeOf(list), 0);

  QELSysJNIJObject fromPrimitive("java/util/ArrayList");
  // Constructor arguments go through the same check, but a refusal prints the creation line.
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Unable to create instance of 'java/util/ArrayList' with signature "
                "'(Ljava/util/Collection;)V'\n",
                EXPECT_EQ(fromPrimitive.CreateInstance("(Ljava/util/Collection;)V", args, 1), E_FAIL));
  EXPECT_FALSE(fromPrimitive.IsValid());

  // A null entry, or an empty object wrapper, passes null: a legal argument.
  QELSysJNIJObject empty;
  QELSysJNIAny* nulls[] = {nullptr, &empty};
  EXPECT_EQ(list.Invoke("add", "(Ljava/lang/Object;)Z", nulls, 1, added, false), S_OK);
  // Skips the null pointer, so this call passes the empty wrapper as its only argument.
  EXPECT_EQ(list.Invoke("add", "(Ljava/lang/Object;)Z", nulls + 1, 1, added, false), S_OK);
  // ArrayList accepts null elements, so both calls added one.
  EXPECT_EQ(SizeOf(list), 2);

  // Fewer arguments than the signature names: the missing ones are zero, never read past the end.
  QELSysJNIJObject boxed;
  EXPECT_EQ(QELSysJNIJObject("java/lang/Integer").Invoke("valueOf", "(I)Ljava/lang/Integer;", nullptr, 0, boxed, true),
            S_OK);
  // Starts at -1 so that the 0 below must have been read from the boxed object.
  QELSysJNIJInt value(-1);
  EXPECT_EQ(boxed.Invoke("intValue", "()I", nullptr, 0, value, false), S_OK);
  EXPECT_EQ(value.GetInt(), 0);
}

TEST_F(JniObject, FieldsAreReadAndWrittenByKind) {
  QELSysJNIJObject integer("java/lang/Integer");
  QELSysJNIJInt max;
  EXPECT_EQ(integer.Get("MAX_VALUE", "I", max, true), S_OK);
  EXPECT_EQ(max.GetInt(), 2147483647);
  QELSysJNIJLong wrong(1);
  // Fields follow the same rule as calls: a result of the wrong kind fails and ends invalid.
  EXPECT_EQ(integer.Get("MAX_VALUE", "I", wrong, true), E_FAIL);
  EXPECT_EQ(wrong.GetType(), jtInvalid);

  QELSysJNIJObject counter("java/util/concurrent/atomic/AtomicInteger");
  ASSERT_EQ(counter.CreateInstance("()V", nullptr, 0), S_OK);
  // The field is private in Java, but JNI field access does not check visibility.
  EXPECT_EQ(counter.Set("value", "I", QELSysJNIJInt(41), false), S_OK);
  QELSysJNIJInt read;
  // Java itself reads the 41 written above and returns 42; the Get below then finds the same 42 in
  // the field.
  EXPECT_EQ(counter.Invoke("incrementAndGet", "()I", nullptr, 0, read, false), S_OK);
  EXPECT_EQ(read.GetInt(), 42);
  EXPECT_EQ(counter.Get("value", "I", read, false), S_OK);
  EXPECT_EQ(read.GetInt(), 42);
  // An invalid value is refused before any lookup: no line even for a field that does not exist.
  EXPECT_STDOUT("", EXPECT_EQ(counter.Set("noSuch", "I", QELSysJNIJInt(QELSysJNIJLong(1)), false), E_FAIL));
  // The value is valid this time, but V is no field type, so this too is refused without a line.
  EXPECT_STDOUT("", EXPECT_EQ(counter.Set("value", "V", QELSysJNIJInt(1), false), E_FAIL));
  // With a valid value and a usable signature the lookup does run, and only now does its failure
  // print a line.
  EXPECT_STDOUT("ERROR - QELSysJNIJObject - Unable to find field 'noSuch' with signature 'I' for class "
                "'java/util/concurrent/atomic/AtomicInteger'\n",
                EXPECT_EQ(counter.Set("noSuch", "I", QELSysJNIJInt(1), false), E_FAIL));

  // An int written into a reference field would become an object: refused, the entry keeps its value.
  QELSysJNIJString key("k"), first("v");
  QELSysJNIAny* pair[] = {&key, &first};
  // Nested classes are named in their binary form, with a dollar sign.
  QELSysJNIJObject entry("java/util/AbstractMap$SimpleEntry");
  ASSERT_EQ(entry.CreateInstance("(Ljava/lang/Object;Ljava/lang/Object;)V", pair, 2), S_OK);
  // Like the primitive argument above, 0x10 would end up as an object handle.
  EXPECT_EQ(entry.Set("value", "Ljava/lang/Object;", QELSysJNIJInt(0x10), false), E_FAIL);
  QELSysJNIJString second("w");
  EXPECT_EQ(entry.Set("value", "Ljava/lang/Object;", second, false), S_OK);
  QELSysJNIJString value;
  // Reads the value back through a Java method, not through the field access under test.
  EXPECT_EQ(entry.Invoke("getValue", "()Ljava/lang/Object;", nullptr, 0, value, false), S_OK);
  char* text = value.GetUTF8String();
  EXPECT_STREQ(text, "w");
  std::free(text);
  QELSysJNIJObject field;
  EXPECT_EQ(entry.Get("key", "Ljava/lang/Object;", field, false), S_OK);
  // The field is declared as Object; the name reported is the class of the object actually stored.
  EXPECT_STREQ(field.GetClassNameEx(), "java/lang/String");
}

TEST_F(JniObject, ANullResultEmptiesTheResult) {
  QELSysJNIJObject map("java/util/HashMap");
  ASSERT_EQ(map.CreateInstance("()V", nullptr, 0), S_OK);
  QELSysJNIJString key("absent");
  QELSysJNIAny* args[] = {&key};
  // Starts out holding the map, so there is an old object for the null result to replace.
  QELSysJNIJObject held(map);
  ASSERT_TRUE(held.IsValid());
  const int64_t live = LiveGlobalRefs();
  // HashMap.get returns null for an absent key. That is no error in Java, yet the wrapper reports
  // E_FAIL, so this code alone does not tell a null from a failed call.
  EXPECT_EQ(map.Invoke("get", "(Ljava/lang/Object;)Ljava/lang/Object;", args, 1, held, false), E_FAIL);
  EXPECT_FALSE(held.IsValid());
  // The count falls by one and not by two, because held keeps the reference to its class.
  EXPECT_EQ(LiveGlobalRefs(), live - 1);  // the old object's reference went with it
  QELSysJNIJObject empty;
  EXPECT_EQ(map.Invoke("get", "(Ljava/lang/Object;)Ljava/lang/Object;", args, 1, empty, false), E_FAIL);
  EXPECT_FALSE(empty.IsValid());
}

TEST_F(JniObject, ViewsTakeOnlyInstancesOfTheirClass) {
  QELSysJNIJObject arrayList("java/util/ArrayList");
  ASSERT_EQ(arrayList.CreateInstance("()V", nullptr, 0), S_OK);
  QELSysJNIJString text("s");

  QELSysJNIJObject list("java/util/List");
  // ArrayList implements List, so the object is taken while the wrapper goes on calling through
  // List.
  list = arrayList;
  EXPECT_TRUE(list.IsValid());
  EXPECT_STREQ(list.GetClassNameW(), "java/util/List");  // keeps its own class
  EXPECT_STREQ(list.GetClassNameEx(), "java/util/ArrayList");
  EXPECT_EQ(SizeOf(list), 0);
  // A refused assignment also drops the object held before; only the class name stays.
  list = text;
  EXPECT_FALSE(list.IsValid());
  EXPECT_STREQ(list.GetClassNameW(), "java/util/List");

  EXPECT_TRUE(QELSysJNIJObject(arrayList, "java/util/Collection").IsValid());
  EXPECT_FALSE(QELSysJNIJObject(text, "java/util/Collection").IsValid());
  // The raw reference is checked against the named class in the same way as a wrapper.
  EXPECT_TRUE(QELSysJNIJObject(arrayList.GetValue().l, "java/util/RandomAccess").IsValid());
  EXPECT_FALSE(QELSysJNIJObject(arrayList.GetValue().l, "java/lang/String").IsValid());
  EXPECT_FALSE(QELSysJNIJObject(nullptr, "java/lang/String").IsValid());

  QELSysJNIJObject unnamed;
  unnamed = text;  // takes the source's class
  EXPECT_TRUE(unnamed.IsValid());
  EXPECT_STREQ(unnamed.GetClassNameW(), "java/lang/String");
  EXPECT_TRUE(env->IsSameObject(unnamed.GetValue().l, text.GetValue().l));
  // A primitive has no object to give, so the text held until now is let go.
  unnamed = QELSysJNIJInt(1);
  EXPECT_FALSE(unnamed.IsValid());

  // The new reference belongs to the caller and must be deleted by hand. It is a different handle
  // to the same object, as the two checks below show.
  jobject extra = arrayList.MakeNewGlobalRef();
  ASSERT_NE(extra, nullptr);
  EXPECT_TRUE(env->IsSameObject(extra, arrayList.GetValue().l));
  EXPECT_NE(extra, arrayList.GetValue().l);
  env->DeleteGlobalRef(extra);
  // With a class but no object there is nothing to refer to, so the result is null.
  EXPECT_EQ(QELSysJNIJObject("java/util/ArrayList").MakeNewGlobalRef(), nullptr);
  EXPECT_EQ(QELSysJNIJObject().GetClassNameEx(), nullptr);
}

TEST_F(JniObject, CopiesOwnTheirReferences) {
  QELSysJNIJObject original("java/util/ArrayList");
  ASSERT_EQ(original.CreateInstance("()V", nullptr, 0), S_OK);
  const int64_t live = LiveGlobalRefs();
  {
    QELSysJNIJObject copy(original);
    EXPECT_TRUE(copy.IsValid());
    // Each copy holds a global reference of its own: the handles differ while the Java object is
    // one and the same.
    EXPECT_NE(copy.GetValue().l, original.GetValue().l);
    EXPECT_TRUE(env->IsSameObject(copy.GetValue().l, original.GetValue().l));
    EXPECT_EQ(LiveGlobalRefs(), live + 2);  // the object and the class
    // Releasing the old reference before taking the new one would lose the object here.
    copy = copy;
    EXPECT_TRUE(copy.IsValid());
  }
  EXPECT_EQ(LiveGlobalRefs(), live);
  // Destroying the copy released only what the copy had taken; the original can still be called.
  EXPECT_TRUE(original.IsValid());
  EXPECT_EQ(SizeOf(original), 0);
}

}  // namespace
}  // namespace vek::test::java
