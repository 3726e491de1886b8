// The command line's heap-size conversion, the two stacks' limits, the
// function-stack dump that every fatal report ends with, and a break request
// meeting a read of the console that would wait.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <unistd.h>

#include "interp/stacks.h"
#include "startup/console_input.h"
#include "startup/fatal.h"
#include "startup/run.h"

namespace zvr {
namespace {

TEST(HeapSizeConversion, SixteenBitDecimalLikeThePlatformLibrary) {
  struct Case {
    const char* text;
    uint16_t size;
  } cases[] = {
      {"16000", 16000}, {"8k", 8},      {"abc", 0},      {"65536", 0},  {"70000", 4464},
      {"-1", 65535},    {" \t+42", 42}, {"", 0},         {"65535", 65535}, {"-0", 0},
      {"\n\v\f\r9", 9}, {"- 5", 0},     {"99999999999", 59391},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHeapSize(c.text), c.size) << '"' << c.text << '"';
}

class StacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EmptyRefStack();
    gDepth = -1;
  }
};

TEST_F(StacksTest, ThirtyTwoPushesFitAndTheThirtyThirdStops) {
  for (int i = 0; i < kRefStackSize; ++i) PushRef(IntToRef(i));
  EXPECT_EQ(gRefTop, 31);
  EXPECT_EXIT(PushRef(kNil), ::testing::ExitedWithCode(1), "^PushRef: Ref stack overflow\n$");
}

TEST_F(StacksTest, PopOfAnEmptyStackStops) {
  EXPECT_EXIT(PopRef(), ::testing::ExitedWithCode(1), "^PopRef: Ref stack underflow\n$");
  PushRef(kTrue);
  EXPECT_EXIT(SwapTopRefs(), ::testing::ExitedWithCode(1), "^PopRef: Ref stack underflow\n$");
}

TEST_F(StacksTest, SwapExchangesTheTopTwo) {
  PushRef(IntToRef(1));
  PushRef(IntToRef(2));
  SwapTopRefs();
  EXPECT_EQ(PopRef(), IntToRef(1));
  EXPECT_EQ(PopRef(), IntToRef(2));
}

TEST_F(StacksTest, RefreshWithNoRecordChangesNothing) {
  gCached = {nullptr, 7, 8, 9, 10, 11, kNil, kNil};
  RefreshCachedPointers();
  EXPECT_EQ(gCached.codeLength, 7u);
}

// A symbol object in a window of its own, so that the dump has a name to show.
class DumpTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kWindow = 15;
  void SetUp() override {
    memory_.assign(64, 0);
    SetWindowHost(kWindow, memory_.data());
    uint32_t object = WindowBase(kWindow);
    const char name[] = "devInstallScript";
    WriteWord(object, ((kHeaderSize + 4 + sizeof name) << 8) | kKindBinary);
    SetClassOrMap(object, kSymbolClassMark);
    WriteWord(object + 12, SymbolHash(name));
    std::memcpy(HostAddress(object + 16), name, sizeof name);
    symbol_ = PointerToRef(object);
    EmptyRefStack();
  }
  void TearDown() override {
    SetWindowHost(kWindow, nullptr);
    gDepth = -1;
  }
  std::vector<uint8_t> memory_;
  Ref symbol_ = kNil;
};

TEST_F(DumpTest, ListsRecordsOutermostFirstWithNameAndHexPc) {
  gDepth = 2;
  gFunctionStack[0] = {kNil, 26, kNil, kNil, kNil, symbol_};
  gFunctionStack[1] = {kNil, 256, kNil, kNil, kNil, kNil};
  gFunctionStack[2] = {kNil, 0, kNil, kNil, kNil, symbol_};
  EXPECT_EXIT(FatalError("PushFunction: no method foo"), ::testing::ExitedWithCode(1),
              "^PushFunction: no method foo\n\nFunction stack:\n"
              "0: devInstallScript \\(next PC = 0x1A\\)\n"
              "1: function name unknown \\(next PC = 0x100\\)\n"
              "2: devInstallScript \\(next PC = 0x0\\)\n$");
}

TEST_F(DumpTest, AReportWithoutMessageIsFollowedDirectlyByTheDump) {
  gDepth = 0;
  gFunctionStack[0] = {kNil, 3, kNil, kNil, kNil, symbol_};
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "InstructionLoop: invalid instruction %d", 1);
        FatalError(nullptr);
      },
      ::testing::ExitedWithCode(1),
      "^InstructionLoop: invalid instruction 1\nFunction stack:\n0: devInstallScript \\(next PC = 0x3\\)\n$");
}

TEST_F(DumpTest, OnlyTheFirstBreakRequestReports) {
  gDepth = 0;
  gFunctionStack[0] = {kNil, 5, kNil, kNil, kNil, kNil};
  EXPECT_EXIT(
      {
        gBreakRequested = 1;
        PollBreak();
      },
      ::testing::ExitedWithCode(1),
      "^DOSBreakHandler: quitting on user's request\n\nFunction stack:\n0: function name unknown \\(next PC = 0x5\\)\n$");
  // Once a report is under way, a further request returns at once.
  gBreakFlag = 1;
  gBreakRequested = 1;
  DOSBreakHandler();
  gBreakFlag = 0;
  gBreakRequested = 0;
  SUCCEED();
}

// A break requested after the last poll but before the read starts waiting
// (the signal handled in between) still ends the run, rather than waiting
// for input that may never come. The alarm stops the test if the read waits.
TEST_F(DumpTest, ABreakRequestedJustBeforeAWaitingReadEndsTheRun) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[0], fileno(stdin)) < 0) std::_Exit(3);
        std::clearerr(stdin);
        alarm(5);
        gBreakRequested = 1;
        ReadInputByte();
      },
      ::testing::ExitedWithCode(1), "^DOSBreakHandler: quitting on user's request\n");
}

}  // namespace
}  // namespace zvr
