// The string vector families: elements share their string blocks (reference counts rise on
// copies and fall on removal), and splitting a string into a vector of pieces.
#include <gtest/gtest.h>
#include <veksys/tsunicodestring.h>
#include <veksys/unicodestring.h>
#include <veksys/vectors.h>

#include <string>
#include <vector>

#include "strings/block/string_access.h"
#include "strings/block/string_block.h"

namespace {

// The count lives in the block, not in the string object, so asking text alone tells how many
// strings of either kind, free or inside a vector, share its block.
template <class S>
int References(const S& s) {
  return vek::strings::RepOf(QELStringRepAccess::LayoutData(s))->refCount.load();
}

// S is the element type, taken from what pT returns. The expression sits inside decltype and is
// not run, so no vector is built and no element has to exist.
template <class V>
class StringVectors : public ::testing::Test {
 protected:
  using S = std::remove_cvref_t<decltype(*std::declval<V&>().pT(0))>;
};
using StringFamilies = ::testing::Types<VEKSysTSVectorOfUnicodeString, QELVectorOfUnicodeString>;
TYPED_TEST_SUITE(StringVectors, StringFamilies);

TYPED_TEST(StringVectors, ElementsShareTheirBlocks) {
  using S = typename TestFixture::S;
  const S text("shared text");
  ASSERT_EQ(References(text), 1);
  {
    TypeParam v;
    v.PutBack(text);
    v.PutBack(text);
    // One reference for text itself and one for each of the two elements.
    EXPECT_EQ(References(text), 3);
    TypeParam copy(v);
    EXPECT_EQ(References(text), 5);
    TypeParam assigned;
    assigned = v;
    TypeParam part(v, 0, 1);
    // The assignment adds two references and part, which copies index 0 only, adds one: 5 + 2 + 1.
    EXPECT_EQ(References(text), 8);
    S out;
    EXPECT_EQ(copy.PopBack(out), S_OK);
    EXPECT_EQ(References(text), 8);  // out holds the reference the vector dropped
    out = S();
    EXPECT_EQ(References(text), 7);
    EXPECT_EQ(v.Remove(0), S_OK);
    assigned.Clear();
    // Remove drops one reference and Clear drops two, so 7 - 3 leaves text and one element each in
    // v, copy and part.
    EXPECT_EQ(References(text), 4);
    EXPECT_EQ(part.RemoveRange(0, 1), S_OK);
    EXPECT_EQ(References(text), 3);
  }
  // Leaving the scope destroys v and copy, which gives back the last two element references.
  EXPECT_EQ(References(text), 1);
}

TYPED_TEST(StringVectors, FindAndEqualityCompareTheText) {
  using S = typename TestFixture::S;
  TypeParam v;
  v.PutBack(S("a"));
  v.PutBack(S("b"));
  EXPECT_EQ(v.Find(S("b"), 0), 1);
  TypeParam w;
  w.PutBack(S("a"));
  w.PutBack(S("b"));
  EXPECT_TRUE(v == w);
  EXPECT_EQ(w.Set(1, S("c")), S_OK);
  EXPECT_TRUE(v != w);
}

template <class S, class V>
std::vector<std::string> Pieces(const char* s, const char* sep) {
  V out;
  // The split has to replace what the output holds; if it appended, "stale" would show up as an
  // extra first piece.
  out.PutBack(S("stale"));
  if constexpr (std::is_same_v<S, VEKUnicodeString>)
    QEL::Split(S(s), S(sep), out);
  else
    S(s).Split(S(sep), out);
  std::vector<std::string> pieces;
  for (int i = 0; i < out.GetLength(); ++i) pieces.emplace_back(out.pT(i)->ConvertToChar());
  return pieces;
}

TYPED_TEST(StringVectors, SplitCutsAtEverySeparator) {
  using S = typename TestFixture::S;
  // Each match of the whole separator cuts once, so n matches give n + 1 pieces, empty ones
  // included: ",a," gives "", "a", "". An empty separator, or one longer than the text, leaves the
  // text as a single piece.
  struct Row {
    const char* s;
    const char* sep;
    std::vector<std::string> pieces;
  } rows[] = {
      {"a,,b", ",", {"a", "", "b"}}, {",a,", ",", {"", "a", ""}},    {"abc", "", {"abc"}},  {"", ",", {""}},
      {"a--b", "--", {"a", "b"}},    {"a-b--c", "--", {"a-b", "c"}}, {"ab", "abc", {"ab"}}, {"x,", ",", {"x", ""}},
  };
  for (const Row& row : rows)
    EXPECT_EQ((Pieces<S, TypeParam>(row.s, row.sep)), row.pieces) << row.s << " at " << row.sep;
}

TYPED_TEST(StringVectors, SplitPiecesAreUtf16AndTheSourceMayLiveInTheOutput) {
  using S = typename TestFixture::S;
  TypeParam out;
  out.PutBack(S("k=v"));
  // The source is an element of the vector that receives the pieces, so the split must not lose
  // its text when it clears out.
  const S& inside = *out.pT(0);
  if constexpr (std::is_same_v<S, VEKUnicodeString>) {
    QEL::Split(inside, S("="), out);
    ASSERT_EQ(out.GetLength(), 2);
    EXPECT_EQ(QEL::GetMainRepEncoding(*out.pT(0)), QELStringMainRepUTF16);
  } else {
    inside.Split(S("="), out);
    ASSERT_EQ(out.GetLength(), 2);
  }
  EXPECT_STREQ(out.pT(0)->ConvertToChar(), "k");
  EXPECT_STREQ(out.pT(1)->ConvertToChar(), "v");
  // A moved-from string has to split like empty text, into one empty piece.
  S moved("m");
  S gone(std::move(moved));
  if constexpr (std::is_same_v<S, VEKUnicodeString>)
    QEL::Split(moved, S(","), out);
  else
    moved.Split(S(","), out);
  ASSERT_EQ(out.GetLength(), 1);
  EXPECT_STREQ(out.pT(0)->ConvertToChar(), "");
}

}  // namespace
