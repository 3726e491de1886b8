// The built-in functions on the standard streams: Print and Write, the frame
// map listing with its one report that does not stop the run, and _GetChar
// reading standard input byte by byte.
#include <cstdio>
#include <string>

#include "globals_fixture.h"

namespace zvr::test {
namespace {

using IgfnStreamTest = GlobalsTest;

// A carriage return inside a string comes out as a line feed from both functions. Print also marks
// the type, with quotes for a string and $ for a character.
TEST_F(IgfnStreamTest, PrintQuotesAndEndsTheLineWriteDoesNeither) {
  EXPECT_EQ(StdoutOf([] { EXPECT_EQ(Call("Print", {Str("a\rb")}), kNil); }), "\"a\nb\"\n");
  EXPECT_EQ(StdoutOf([] { EXPECT_EQ(Call("Write", {Str("a\rb")}), kNil); }), "a\nb");
  EXPECT_EQ(StdoutOf([] { Call("Write", {Char('c')}); }), "c");
  EXPECT_EQ(StdoutOf([] { Call("Print", {Char('c')}); }), "$c\n");
  EXPECT_EQ(StdoutOf([] { Call("Print", {Int(-1)}); }), "-1\n");
}

TEST_F(IgfnStreamTest, PrintFrameMapListsTheOwnMapsNamesEachWithATab) {
  std::string out;
  out = StdoutOf([] { EXPECT_EQ(Call("_PrintFrameMap", {Frame({{"x", Int(1)}, {"Yz", Int(2)}})}), kTrue); });
  EXPECT_EQ(out, "x\tYz\t\n");
  out = StdoutOf([] { EXPECT_EQ(Call("_PrintFrameMap", {Frame({})}), kTrue); });
  EXPECT_EQ(out, "\n");
}

// This report does not exit, so the call is made in this process with standard error captured. The
// result is nil, and standard output gets not even the line end that an empty frame gives.
TEST_F(IgfnStreamTest, PrintFrameMapOfANonFrameReportsAndGoesOn) {
  ::testing::internal::CaptureStderr();
  std::string out = StdoutOf([] { EXPECT_EQ(Call("_PrintFrameMap", {Int(3)}), kNil); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "*** Igfn_PrintFrameMap: Not a frame\n");
  EXPECT_EQ(out, "");
  ::testing::internal::CaptureStderr();
  Call("_PrintFrameMap", {Array({Int(1)})});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "*** Igfn_PrintFrameMap: Not a frame\n");
}

TEST_F(IgfnStreamTest, GetCharReadsBytesALineFeedAsThirteenThenNil) {
  const std::string file = ::testing::TempDir() + "zvr_getchar_input.txt";
  const char* path = file.c_str();
  std::FILE* f = std::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  // Three bytes in all, since fputs adds no line end. 0xFF must come back as 255 and not be taken
  // for the end of input, as -1 in a signed char would be.
  std::fputs("a\n\xFF", f);
  std::fclose(f);
  ASSERT_NE(std::freopen(path, "r", stdin), nullptr);
  EXPECT_EQ(Call("_GetChar"), CharToRef('a'));
  EXPECT_EQ(Call("_GetChar"), CharToRef(13));
  EXPECT_EQ(Call("_GetChar"), CharToRef(0xFF));
  EXPECT_EQ(Call("_GetChar"), kNil);
  EXPECT_EQ(Call("_GetChar"), kNil);
  // Standard input belongs to the whole test process, so it is moved off the file before the file
  // is removed.
  EXPECT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  std::remove(path);
}

}  // namespace
}  // namespace zvr::test
