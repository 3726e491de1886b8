// The native call's machine side: the state each call starts from, the
// copy back of what the code wrote (and the symbol cache it may make stale),
// the size limit of the arena, the stack the code is entered with, and the
// services whose answers depend on the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interp/stacks.h"
#include "native/native_call.h"
#include "native/native_machine.h"
#include "native/native_services.h"
#include "objects/symbols.h"
#include "support/machine_fixture.h"

namespace zvr::test {
namespace {

using NativeCallTest = MachineTest;
using NativeCallDeathTest = MachineTest;

// An 8086Function of the given code bytes, type names and output type.
Ref NewNativeFunction(const std::vector<uint8_t>& code, std::vector<const char*> in, const char* out) {
  const int base = gRefTop + 1;
  PushRef(NewBinary(static_cast<uint32_t>(code.size())));
  std::memcpy(DataAddress(RefToPointer(PeekRef(0))), code.data(), code.size());
  for (const char* t : in) PushRef(InternSymbol(t));
  std::vector<Ref> types(gRefStack + base + 1, gRefStack + gRefTop + 1);
  gRefTop = static_cast<int16_t>(base);
  PushRef(NewArray(types));
  PushRef(InternSymbol(out));
  PushRef(InternSymbol("8086Function"));
  const Ref function = NewFrame({"class", "code", "in", "out"},
                                {gRefStack[base + 3], gRefStack[base], gRefStack[base + 1], gRefStack[base + 2]});
  gRefTop = static_cast<int16_t>(base - 1);
  return function;
}

TEST_F(NativeCallTest, EntersWithTheWordsAndAFarReturnAndTakesDxAx) {
  // Returns SP at entry in DX and the word at SP+4 in AX, removing 4 bytes.
  const Ref function = NewNativeFunction(
      {
          0x89, 0xE3,              // mov bx, sp
          0x89, 0xE2,              // mov dx, sp
          0x36, 0x8B, 0x47, 0x04,  // mov ax, ss:[bx+4]
          0xCA, 0x04, 0x00,        // retf 4
      },
      {"int16", "int16"}, "int32");
  PushRef(function);
  PushRef(IntToRef(5));
  PushRef(IntToRef(9));
  const Ref result = DOSCall8086Function(function, 2);
  EXPECT_EQ(gRefTop, 0) << "the two arguments are removed";
  const uint32_t value = static_cast<uint32_t>(RefToInt(result));
  EXPECT_EQ(value & 0xFFFF, 9u) << "the last word at SP+4";
  EXPECT_EQ(value >> 16, 0x10000u - 8) << "SP below two words and the return address";
  Cpu8086& cpu = NativeMachine();
  EXPECT_EQ(cpu.Reg(kSP), 0) << "the far return removed the words";
  EXPECT_EQ(cpu.Seg(kSS), kNativeStackSeg);
}

TEST_F(NativeCallTest, EveryCallStartsFromTheSameMachine) {
  // Leaves a byte at 0:0400 and a vector; the next call reads the byte.
  const Ref writer = NewNativeFunction(
      {
          0x31, 0xC0,                    // xor ax, ax
          0x8E, 0xD8,                    // mov ds, ax
          0xC6, 0x06, 0x00, 0x04, 0x55,  // mov byte [0400h], 55h
          0xC7, 0x06, 0x84, 0x01, 0x01, 0x00,  // mov word [0184h], 1   (INT 61h's vector)
          0xBB, 0x34, 0x12,              // mov bx, 1234h
          0xCB,                          // retf
      },
      {}, "void");
  PushRef(writer);
  const Ref reader = NewNativeFunction(
      {
          0x31, 0xC0,              // xor ax, ax
          0x8E, 0xD8,              // mov ds, ax
          0xA0, 0x00, 0x04,        // mov al, [0400h]
          0x0B, 0x06, 0x84, 0x01,  // or ax, [0184h]
          0x09, 0xD8,              // or ax, bx
          0xCB,                    // retf
      },
      {}, "uint16");
  PushRef(reader);
  EXPECT_EQ(DOSCall8086Function(writer, 0), IntToRef(0));
  EXPECT_EQ(DOSCall8086Function(reader, 0), IntToRef(0));
}

TEST_F(NativeCallTest, WritesAreCopiedBackIntoHeapObjectsEvenSymbols) {
  // A heap symbol passed as a binary and renamed by the code: abc -> abd.
  const Ref symbol = InternSymbol("abc");
  PushRef(symbol);
  const Ref rename = NewNativeFunction(
      {
          0x55,                    // push bp
          0x89, 0xE5,              // mov bp, sp
          0xC4, 0x5E, 0x06,        // les bx, [bp+6]
          0x26, 0xC6, 0x47, 0x06, 0x64,  // mov byte es:[bx+6], "d"
          0x5D,                    // pop bp
          0xCA, 0x04, 0x00,        // retf 4
      },
      {"binary"}, "void");
  PushRef(rename);
  PushRef(symbol);
  DOSCall8086Function(rename, 1);
  EXPECT_STREQ(SymbolText(symbol), "abd");
  // The renamed symbol no longer answers to its old name.
  EXPECT_NE(InternSymbol("abc"), symbol);
}

TEST_F(NativeCallTest, TheCodeKeepsWhatItWritesIntoItself) {
  // Self-modifying: the code overwrites its own first byte.
  const std::vector<uint8_t> code = {
      0x0E,                          // push cs
      0x1F,                          // pop ds
      0xE8, 0x00, 0x00,              // call 5
      0x5B,                          // pop bx         bx := 5
      0xC6, 0x47, 0xFB, 0x90,        // mov byte [bx-5], 90h
      0xCB,                          // retf
  };
  const Ref function = NewNativeFunction(code, {}, "void");
  PushRef(function);
  DOSCall8086Function(function, 0);
  const uint32_t codeObject = RefToPointer(ObjectSlot(RefToPointer(function), 1));
  EXPECT_EQ(DataAddress(codeObject)[0], 0x90);
}

TEST_F(NativeCallDeathTest, CodeAndArgumentsMustFitInTheArena) {
  ResetMachine(3u << 20);
  const uint32_t room = kNativeArenaEnd - kNativeArenaStart;
  EXPECT_EXIT(
      {
        NativeArena arena(NativeMachine());
        arena.Place(NewBinary(room + 1));
      },
      ::testing::ExitedWithCode(1), "^DOSCall8086Function: code and binary arguments don't fit in native memory\n$");
  EXPECT_EXIT(
      {
        NativeArena arena(NativeMachine());
        PushRef(NewBinary(room / 2));
        arena.Place(PeekRef(0));
        arena.Place(NewBinary(room / 2));
      },
      ::testing::ExitedWithCode(1), "don't fit in native memory");
  // One that fits exactly (its data starts 16-aligned plus its own low bits).
  NativeArena arena(NativeMachine());
  const Ref big = NewBinary(room - 16);
  EXPECT_GE(arena.Place(big), kNativeArenaStart);
}

TEST_F(NativeCallDeathTest, MalformedFunctionsAreRefused) {
  const Ref noOut = NewFrame({"class", "code", "in"}, {InternSymbol("8086Function"), NewBinary(1), kNil});
  EXPECT_EXIT(DOSCall8086Function(noOut, 0), ::testing::ExitedWithCode(1),
              "^DOSCall8086Function: function must be a frame of class, code, in and out\n$");
  const Ref arrayCode = NewNativeFunction({0xCB}, {}, "void");
  SetObjectSlot(RefToPointer(arrayCode), 1, NewArray({}));
  EXPECT_EXIT(DOSCall8086Function(arrayCode, 0), ::testing::ExitedWithCode(1),
              "^DOSCall8086Function: function's code must be a binary object\n$");
}

// The services whose answers come from the clock: plausible ranges.
TEST(NativeServicesTest, DateAndTimeComeFromTheHostClock) {
  Cpu8086 cpu;
  cpu.SetReg(kAX, 0x2A00);
  ASSERT_EQ(ServiceNativeInterrupt(cpu, 0x21), Cpu8086InterruptAction::kServiced);
  EXPECT_GE(cpu.Reg(kCX), 2024);
  EXPECT_GE(cpu.Reg(kDX) >> 8, 1);
  EXPECT_LE(cpu.Reg(kDX) >> 8, 12);
  EXPECT_GE(cpu.Reg(kDX) & 0xFF, 1);
  EXPECT_LE(cpu.Reg(kDX) & 0xFF, 31);
  EXPECT_LE(cpu.Reg(kAX) & 0xFF, 6);

  cpu.SetReg(kAX, 0x2C00);
  ASSERT_EQ(ServiceNativeInterrupt(cpu, 0x21), Cpu8086InterruptAction::kServiced);
  EXPECT_LT(cpu.Reg(kCX) >> 8, 24);
  EXPECT_LT(cpu.Reg(kCX) & 0xFF, 60);
  EXPECT_LT(cpu.Reg(kDX) >> 8, 60);
  EXPECT_LT(cpu.Reg(kDX) & 0xFF, 100);

  cpu.SetReg(kAX, 0x0000);
  ASSERT_EQ(ServiceNativeInterrupt(cpu, 0x1A), Cpu8086InterruptAction::kServiced);
  const uint32_t ticks = uint32_t{cpu.Reg(kCX)} << 16 | cpu.Reg(kDX);
  EXPECT_LT(ticks, 1573041u) << "ticks in a day";
  EXPECT_EQ(cpu.Reg(kAX) & 0xFF, 0);
}

TEST(NativeServicesDeathTest, OnlyTheOfferedServicesAnswer) {
  Cpu8086 cpu;
  cpu.SetReg(kAX, 0x4C00);
  EXPECT_EXIT(ServiceNativeInterrupt(cpu, 0x21), ::testing::ExitedWithCode(1),
              "^DOSCall8086Function: unsupported interrupt 21h, AH=4Ch\n$");
  cpu.SetReg(kAX, 0x0100);
  EXPECT_EXIT(ServiceNativeInterrupt(cpu, 0x10), ::testing::ExitedWithCode(1), "unsupported interrupt 10h, AH=01h");
  EXPECT_EXIT(ServiceNativeInterrupt(cpu, 0x1A), ::testing::ExitedWithCode(1), "unsupported interrupt 1Ah, AH=01h");
  cpu.SetReg(kAX, 0x0200);
  EXPECT_EXIT(ServiceNativeInterrupt(cpu, 0x16), ::testing::ExitedWithCode(1), "unsupported interrupt 16h, AH=02h");
  EXPECT_EXIT(ServiceNativeInterrupt(cpu, 0xFF), ::testing::ExitedWithCode(1), "unsupported interrupt FFh, AH=02h");
  // Once the code has set a vector, the interrupt goes there.
  cpu.WriteWord(0, 0x21 * 4 + 2, 0x0001);
  EXPECT_EQ(ServiceNativeInterrupt(cpu, 0x21), Cpu8086InterruptAction::kTakeVector);
}

}  // namespace
}  // namespace zvr::test
