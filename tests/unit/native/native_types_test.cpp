// The native types where the end-to-end cases can't look closely: which
// values each type accepts, the words of each conversion, the results of
// DX:AX, handle objects (and a heap too full for one), and the reports of
// type symbols that name no type.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interp/stacks.h"
#include "memory/heap.h"
#include "native/native_machine.h"
#include "native/native_types.h"
#include "objects/arrays.h"
#include "objects/symbols.h"
#include "support/machine_fixture.h"

namespace zvr::test {
namespace {

using NativeTypesTest = MachineTest;
using NativeTypesDeathTest = MachineTest;

// The position of a spelling in the list is the type code it must resolve to, so binary is 0,
// int16 is 4 and void is 9. The loop runs to kNativeTypeCount, so a new type needs an entry at its
// own code here.
TEST_F(NativeTypesTest, ResolvesEveryNameInAnyCase) {
  const char* spellings[] = {"BINARY", "Char", "handle", "INT8", "int16", "Int32", "uint8", "UINT16", "uInt32", "VOID"};
  for (uint32_t code = 0; code < kNativeTypeCount; ++code) {
    EXPECT_EQ(ResolveNativeType(InternSymbol(spellings[code])), code) << spellings[code];
  }
}

TEST_F(NativeTypesDeathTest, UnknownTypesAreReported) {
  EXPECT_EXIT(ResolveNativeType(InternSymbol("int64")), ::testing::ExitedWithCode(1),
              "^ResolveNativeType: unsupported type int64\n$");
  // Only whole names match.
  EXPECT_EXIT(ResolveNativeType(InternSymbol("int")), ::testing::ExitedWithCode(1), "unsupported type int\n");
  // The integer 4 equals the code of int16, yet it is refused: a type is given by a symbol, not by
  // its code.
  EXPECT_EXIT(ResolveNativeType(IntToRef(4)), ::testing::ExitedWithCode(1),
              "^ResolveNativeType: unsupported type \\(not a symbol\\)\n$");
  // A string spelled like a type is no symbol.
  EXPECT_EXIT(ResolveNativeType(NewString("int16")), ::testing::ExitedWithCode(1), "\\(not a symbol\\)");
}

TEST_F(NativeTypesTest, AcceptsArgumentsByType) {
  // Being a handle takes both a class symbol spelled "Handle" in any case and exactly four bytes
  // of data. The next two objects each miss one of these conditions, and then they pass as plain
  // binaries only.
  const Ref handle = NewBinary(4, InternSymbol("HANDLE"));
  const Ref longHandle = NewBinary(5, InternSymbol("Handle"));
  const Ref plainBinary = NewBinary(4);
  const Ref string = NewString("x");
  const Ref real = MakeReal(1.5);
  const Ref frame = NewFrame({"a"}, {kNil});
  const Ref array = NewArray({kNil});
  struct Row {
    const char* what;
    Ref value;
    // The column index is the type code. Void, code 9, has no column because checking against it
    // ends the process instead of returning false.
    bool accepted[9];  // binary char handle int8 int16 int32 uint8 uint16 uint32
  };
  // The check looks at the kind of value, not its range: -3 is accepted even for the unsigned
  // types. Strings, reals and symbols count as binary objects, while frames and arrays do not. Nil
  // stands in for a binary or a handle.
  const Row rows[] = {
      {"nil", kNil, {true, false, true, false, false, false, false, false, false}},
      {"integer", IntToRef(-3), {false, false, false, true, true, true, true, true, true}},
      {"character", CharToRef('a'), {false, true, false, false, false, false, false, false, false}},
      {"true", kTrue, {false, false, false, false, false, false, false, false, false}},
      {"handle", handle, {true, false, true, false, false, false, false, false, false}},
      {"5-byte Handle", longHandle, {true, false, false, false, false, false, false, false, false}},
      {"binary", plainBinary, {true, false, false, false, false, false, false, false, false}},
      {"string", string, {true, false, false, false, false, false, false, false, false}},
      {"real", real, {true, false, false, false, false, false, false, false, false}},
      {"symbol", InternSymbol("Handle"), {true, false, false, false, false, false, false, false, false}},
      {"frame", frame, {false, false, false, false, false, false, false, false, false}},
      {"array", array, {false, false, false, false, false, false, false, false, false}},
      {"magic pointer", 0x00000033, {false, false, false, false, false, false, false, false, false}},
  };
  for (const Row& row : rows) {
    for (uint8_t code = 0; code < 9; ++code) {
      EXPECT_EQ(CheckNativeParameterType(row.value, code), row.accepted[code])
          << row.what << " as " << kNativeTypes[code].name;
    }
  }
}

// The name void resolves like the others, so the refusal has to come from this check, and it is an
// exit rather than a false result.
TEST_F(NativeTypesDeathTest, VoidTakesNoArgument) {
  EXPECT_EXIT(CheckNativeParameterType(IntToRef(0), kNativeVoid), ::testing::ExitedWithCode(1),
              "^CheckNativeParameterType: incorrect input type\n$");
}

// Converts args by the type names; returns the words.
std::vector<uint16_t> Convert(std::vector<const char*> types, std::vector<Ref> args, NativeArena& arena) {
  std::vector<Ref> typeSymbols;
  for (const char* t : types) typeSymbols.push_back(InternSymbol(t));
  const Ref in = NewArray(typeSymbols);
  // Taken after the type array is built and before the arguments are pushed, so the later
  // comparison shows that the conversion itself removes exactly the arguments.
  const int16_t top = gRefTop;
  for (Ref a : args) PushRef(a);
  // The buffer has the full size the conversion may fill; the returned count tells how many words
  // were used, which can exceed the number of arguments because some types take two.
  uint16_t words[kMaxParameterWords] = {};
  const uint32_t count = ConvertNativeParameters(in, words, static_cast<uint16_t>(args.size()), arena);
  EXPECT_EQ(gRefTop, top) << "the arguments are removed";
  return std::vector<uint16_t>(words, words + count);
}

TEST_F(NativeTypesTest, ConvertsToTheWordsOfEachType) {
  NativeArena arena(NativeMachine());
  const Ref handle = NewBinary(4, InternSymbol("Handle"));
  std::memcpy(DataAddress(RefToPointer(handle)), "\x78\x56\x34\x12", 4);
  struct Row {
    const char* type;
    Ref value;
    std::vector<uint16_t> words;
  };
  // Narrow types are not cut to their width: uint8 keeps all of 0x1234, and int16 turns 70000 into
  // 70000 - 65536 = 4464. A char does keep just its low byte. Long values give the low word first.
  // For uint32 the 30 bits of the integer are not sign-extended, so -1 becomes 0x3FFFFFFF, whereas
  // int32 gives 0xFFFFFFFF.
  const Row rows[] = {
      {"char", CharToRef(0x20AC), {0x00AC}},
      {"int8", IntToRef(-1), {0xFFFF}},
      {"uint8", IntToRef(0x1234), {0x1234}},
      {"int16", IntToRef(70000), {70000 & 0xFFFF}},
      {"uint16", IntToRef(-2), {0xFFFE}},
      {"int32", IntToRef(-1), {0xFFFF, 0xFFFF}},
      {"int32", IntToRef(0x12345), {0x2345, 0x0001}},
      {"int32", IntToRef(-536870912), {0x0000, 0xE000}},
      {"uint32", IntToRef(-1), {0xFFFF, 0x3FFF}},
      {"uint32", IntToRef(-536870912), {0x0000, 0x2000}},
      {"binary", kNil, {0, 0}},
      {"handle", kNil, {0, 0}},
      {"handle", handle, {0x5678, 0x1234}},
  };
  for (const Row& row : rows) EXPECT_EQ(Convert({row.type}, {row.value}, arena), row.words) << row.type;
  // Handles travel as their value and nil as two zero words, so none of the rows puts data into
  // the arena.
  EXPECT_EQ(arena.PlacedCount(), 0u);
  // Mixed, in list order.
  EXPECT_EQ(Convert({"int16", "int32", "char"}, {IntToRef(7), IntToRef(0x10002), CharToRef('A')}, arena),
            (std::vector<uint16_t>{7, 2, 1, 'A'}));
}

TEST_F(NativeTypesTest, BinaryArgumentsGetNormalisedAddressesOfTheirPlacedData) {
  Cpu8086& cpu = NativeMachine();
  NativeArena arena(cpu);
  const Ref first = NewString("abc");
  const Ref second = NewString("de");
  const std::vector<uint16_t> words = Convert({"binary", "binary", "binary"}, {first, second, first}, arena);
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(arena.PlacedCount(), 2u) << "the same object is placed once";
  EXPECT_EQ(words[0], words[4]);
  EXPECT_EQ(words[1], words[5]);
  for (int i = 0; i < 2; ++i) {
    const Ref string = i == 0 ? first : second;
    // Here the segment word comes before the offset word, unlike the low-first order of int32. The
    // last word ends up lowest on the native stack, so the pair lies there as a far pointer that
    // the code can load with les.
    const uint16_t seg = words[2 * i];
    const uint16_t off = words[2 * i + 1];
    // Normalised means the segment carries as much of the address as it can: linear 0x12345 would
    // be 1234h:0005h.
    EXPECT_LT(off, 16u);
    // The low bits of the address are those of the data's own address.
    EXPECT_EQ(off, (RefToPointer(string) + kHeaderSize) & 15);
    const uint32_t linear = Cpu8086::Linear(seg, off);
    EXPECT_GE(linear, kNativeArenaStart);
    const uint32_t length = DataLength(RefToPointer(string));
    std::vector<uint8_t> placed(length);
    // Store copies out of the machine's memory into the host buffer, which is then compared with
    // the heap object's data.
    cpu.Store(linear, placed.data(), length);
    EXPECT_EQ(0, std::memcmp(placed.data(), DataAddress(RefToPointer(string)), length));
  }
}

// The limit is 16 words, whatever the number of parameters. Sixteen short values or eight long
// ones fill it exactly and are accepted.
TEST_F(NativeTypesDeathTest, ConversionRefusals) {
  NativeArena arena(NativeMachine());
  std::vector<const char*> sixteen(16, "int16");
  std::vector<Ref> sixteenArgs(16, IntToRef(1));
  EXPECT_EQ(Convert(sixteen, sixteenArgs, arena).size(), 16u);
  std::vector<const char*> eightLong(8, "uint32");
  std::vector<Ref> eightArgs(8, IntToRef(1));
  EXPECT_EQ(Convert(eightLong, eightArgs, arena).size(), 16u);

  auto seventeen = sixteen;
  seventeen.push_back("int8");
  auto seventeenArgs = sixteenArgs;
  seventeenArgs.push_back(IntToRef(1));
  EXPECT_EXIT(Convert(seventeen, seventeenArgs, arena), ::testing::ExitedWithCode(1),
              "^ConvertNativeParameters: too many parameters\n$");
  // Only 16 parameters, but 15 chars and a two-word handle make 17 words, so this is refused as
  // well.
  std::vector<const char*> fifteenAndLong(15, "char");
  fifteenAndLong.push_back("handle");
  std::vector<Ref> fifteenAndLongArgs(15, CharToRef('x'));
  fifteenAndLongArgs.push_back(kNil);
  EXPECT_EXIT(Convert(fifteenAndLong, fifteenAndLongArgs, arena), ::testing::ExitedWithCode(1),
              "^ConvertNativeParameters: too many parameters\n$");
  // The type is resolved before the argument is looked at; the argument
  // before the words are counted.
  EXPECT_EXIT(Convert({"int16", "float"}, {IntToRef(1), kTrue}, arena), ::testing::ExitedWithCode(1),
              "unsupported type float");
  EXPECT_EXIT(Convert({"binary"}, {IntToRef(1)}, arena), ::testing::ExitedWithCode(1),
              "^ConvertNativeParameters: wrong parameter type\n$");
  EXPECT_EXIT(Convert({"int16"}, {kNil}, arena), ::testing::ExitedWithCode(1), "wrong parameter type");
  // The message is that of CheckNativeParameterType: void passes the name lookup and fails when
  // the argument is checked.
  EXPECT_EXIT(Convert({"int16", "void"}, {IntToRef(1), IntToRef(2)}, arena), ::testing::ExitedWithCode(1),
              "incorrect input type");
}

TEST_F(NativeTypesTest, ResultsByOutputType) {
  struct Row {
    uint32_t result;
    uint8_t code;
    Ref expected;
  };
  // Each type reads only its part of DX:AX: 0x12FF is -1 as int8 and 255 as uint8, and 0xFFFF8000
  // is 32768 as uint16. The 32-bit types lose their top two bits because a Ref integer holds 30:
  // 0x7FFFFFFF leaves thirty ones, which is -1, and 0x20000000 sets the sign bit, giving
  // -536870912, for uint32 too.
  const Row rows[] = {
      {0x12FF, kNativeInt8, IntToRef(-1)},
      {0x12FF, kNativeUInt8, IntToRef(255)},
      {0x0000007F, kNativeInt8, IntToRef(127)},
      {0x8000, kNativeInt16, IntToRef(-32768)},
      {0xFFFF8000, kNativeUInt16, IntToRef(32768)},
      {0x7FFFFFFF, kNativeInt32, IntToRef(-1)},
      {0x7FFFFFFF, kNativeUInt32, IntToRef(-1)},
      {0x1FFFFFFF, kNativeInt32, IntToRef(536870911)},
      {0x20000000, kNativeUInt32, IntToRef(-536870912)},
      {0xFFFF2041, kNativeChar, CharToRef('A')},
      {0x12345678, kNativeVoid, 0x00000000},
      {0, kNativeHandle, kNil},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NativeTypeToRef(row.result, row.code), row.expected)
        << kNativeTypes[row.code].name << " of " << std::hex << row.result;
  }
}

TEST_F(NativeTypesDeathTest, BinaryIsNoOutputType) {
  EXPECT_EXIT(NativeTypeToRef(1, kNativeBinary), ::testing::ExitedWithCode(1),
              "^NativeTypeToRef: invalid output type\n$");
  // Code 10 is one past void, the last type.
  EXPECT_EXIT(NativeTypeToRef(1, 10), ::testing::ExitedWithCode(1), "invalid output type");
}

TEST_F(NativeTypesTest, HandlesHoldTheirValueLowByteFirst) {
  const Ref handle = NativeTypeToRef(0x12345678, kNativeHandle);
  ASSERT_TRUE(IsHandle(handle));
  ASSERT_TRUE(IsInHeap(handle));
  const uint8_t* data = DataAddress(RefToPointer(handle));
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_TRUE(IsSymbolNamed(ClassOrMap(RefToPointer(handle)), "Handle"));
  // Passed back, it gives its words.
  NativeArena arena(NativeMachine());
  // The round trip matters because native code may return a handle and expect the same 32 bits in
  // a later call.
  EXPECT_EQ(Convert({"handle"}, {handle}, arena), (std::vector<uint16_t>{0x5678, 0x1234}));
}

TEST_F(NativeTypesDeathTest, AFullHeapHasNoRoomForAHandle) {
  // Both objects are pushed so that a collection can't reclaim them; without that the big binary
  // would be freed and the handle would fit. The symbol is interned before FreeBytes is read, so
  // its own space is already accounted for. The heap is filled in the death test's child process,
  // which leaves the parent's heap as it was.
  EXPECT_EXIT(
      {
        PushRef(InternSymbol("Handle"));
        PushRef(NewBinary(FreeBytes() - kHeaderSize - 8));  // 8 bytes left; a handle takes 16
        MakeHandle(1);
      },
      ::testing::ExitedWithCode(1), "^AllocateObject: GC done, still not enough memory\n$");
}

}  // namespace
}  // namespace zvr::test
