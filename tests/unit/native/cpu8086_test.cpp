// The 8086 emulator where the processor test suite cannot reach: MOVSW (the
// suite has no file for it), address wrap at 1 MiB and within a segment,
// shift counts of 0 and 1 in CL, the run's stop conditions, the interrupt
// hook, the single-step trap (also between repetitions) and the break poll.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "native/cpu8086.h"

namespace zvr {
namespace {

constexpr uint16_t kCodeSeg = 0x1000;
constexpr uint16_t kStackSeg = 0x3000;

class Cpu8086Test : public ::testing::Test {
 protected:
  Cpu8086Test() {
    cpu.SetSeg(kSS, kStackSeg);
    cpu.SetReg(kSP, 0x0100);
  }

  // Places code at kCodeSeg:ip and points CS:IP at it.
  void Code(std::initializer_list<uint8_t> bytes, uint16_t ip = 0) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < v.size(); ++i) {
      cpu.WriteByte(Cpu8086::Linear(kCodeSeg, static_cast<uint16_t>(ip + i)), v[i]);
    }
    cpu.SetSeg(kCS, kCodeSeg);
    cpu.SetIp(ip);
  }

  void SetVector(uint8_t vector, uint16_t seg, uint16_t off) {
    cpu.WriteWord(0, static_cast<uint16_t>(vector * 4), off);
    cpu.WriteWord(0, static_cast<uint16_t>(vector * 4 + 2), seg);
  }

  Cpu8086 cpu;
};

// ---- MOVSW ----

struct MovswCase {
  const char* what;
  std::vector<uint8_t> code;
  bool down;         // DF set
  uint16_t cx;
  uint16_t si, di;
  // Words expected at ES:DI, ES:DI+-2, ... (in execution order), and the
  // final registers.
  std::vector<uint16_t> copied;
  uint16_t endSi, endDi, endCx;
};

TEST_F(Cpu8086Test, MovswCopiesWordsAsPrefixesAndDirectionSay) {
  constexpr uint16_t kDs = 0x2000, kEs = 0x4000;
  const MovswCase cases[] = {
      {"single, upward", {0xA5}, false, 7, 0x0010, 0x0020, {0x1110}, 0x0012, 0x0022, 7},
      {"single, downward", {0xA5}, true, 7, 0x0010, 0x0020, {0x1110}, 0x000E, 0x001E, 7},
      {"REP, upward", {0xF3, 0xA5}, false, 3, 0x0010, 0x0020,
       {0x1110, 0x1312, 0x1514}, 0x0016, 0x0026, 0},
      {"REP, downward", {0xF3, 0xA5}, true, 3, 0x0010, 0x0020,
       {0x1110, 0x0F0E, 0x0D0C}, 0x000A, 0x001A, 0},
      {"REPNE repeats like REP", {0xF2, 0xA5}, false, 2, 0x0010, 0x0020,
       {0x1110, 0x1312}, 0x0014, 0x0024, 0},
      {"REP with CX = 0 does nothing", {0xF3, 0xA5}, false, 0, 0x0010, 0x0020, {},
       0x0010, 0x0020, 0},
      {"ES: override of the source", {0x26, 0xA5}, false, 0, 0x0010, 0x0020, {0x1110},
       0x0012, 0x0022, 0},
      {"CS: override before REP", {0x2E, 0xF3, 0xA5}, false, 2, 0x0010, 0x0020,
       {0x1110, 0x1312}, 0x0014, 0x0024, 0},
      {"REP before SS: override", {0xF3, 0x36, 0xA5}, false, 2, 0x0010, 0x0020,
       {0x1110, 0x1312}, 0x0014, 0x0024, 0},
      {"SI and DI wrap past FFFFh", {0xF3, 0xA5}, false, 2, 0xFFFE, 0xFFFE,
       {0xFFFE, 0x0100}, 0x0002, 0x0002, 0},
      {"SI and DI wrap below 0", {0xF3, 0xA5}, true, 2, 0x0000, 0x0000,
       {0x0100, 0xFFFE}, 0xFFFC, 0xFFFC, 0},
  };
  for (const MovswCase& c : cases) {
    SCOPED_TRACE(c.what);
    Cpu8086 fresh;
    // Every segment a source may come from holds the same pattern: the byte
    // at offset o is o's low byte (which segment is read is shown below).
    for (uint16_t seg : {kDs, kEs, kCodeSeg, kStackSeg}) {
      for (uint32_t o = 0; o < 0x10000; ++o) {
        fresh.WriteByte(Cpu8086::Linear(seg, static_cast<uint16_t>(o)), static_cast<uint8_t>(o));
      }
    }
    // The code goes far from the bytes it copies.
    for (size_t i = 0; i < c.code.size(); ++i) {
      fresh.WriteByte(Cpu8086::Linear(kCodeSeg, static_cast<uint16_t>(0x8000 + i)), c.code[i]);
    }
    fresh.SetSeg(kCS, kCodeSeg);
    fresh.SetIp(0x8000);
    fresh.SetSeg(kDS, kDs);
    fresh.SetSeg(kES, kEs);
    fresh.SetSeg(kSS, kStackSeg);
    fresh.SetReg(kCX, c.cx);
    fresh.SetReg(kSI, c.si);
    fresh.SetReg(kDI, c.di);
    // Mark the destination so that an untouched word is visible.
    for (int i = -8; i < 8; ++i) {
      fresh.WriteByte(Cpu8086::Linear(kEs, static_cast<uint16_t>(c.di + i)), 0xEE);
    }
    if (c.down) fresh.SetFlags(fresh.Flags() | kFlagDirection);
    const uint16_t flagsBefore = fresh.Flags();

    EXPECT_EQ(fresh.Step(), Cpu8086Stop::kNone);

    uint16_t di = c.di;
    for (uint16_t word : c.copied) {
      EXPECT_EQ(fresh.ReadWord(kEs, di), word) << "at ES:" << di;
      di = static_cast<uint16_t>(c.down ? di - 2 : di + 2);
    }
    EXPECT_EQ(fresh.ReadWord(kEs, di), 0xEEEE) << "one word too many at ES:" << di;
    EXPECT_EQ(fresh.Reg(kSI), c.endSi);
    EXPECT_EQ(fresh.Reg(kDI), c.endDi);
    EXPECT_EQ(fresh.Reg(kCX), c.endCx);
    EXPECT_EQ(fresh.Ip(), 0x8000 + c.code.size());
    EXPECT_EQ(fresh.Flags(), flagsBefore);
  }
}

TEST_F(Cpu8086Test, MovswSourceSegmentFollowsTheOverride) {
  // Distinct words at DS:SI, ES:SI and CS:SI show which one was read.
  cpu.SetSeg(kDS, 0x2000);
  cpu.SetSeg(kES, 0x4000);
  cpu.SetReg(kSI, 0x0040);
  cpu.SetReg(kDI, 0x0060);
  cpu.WriteWord(0x2000, 0x0040, 0xD5D5);
  cpu.WriteWord(0x4000, 0x0040, 0xE5E5);
  cpu.WriteWord(kCodeSeg, 0x0040, 0xC5C5);
  Code({0xA5, 0x26, 0xA5, 0x2E, 0xA5});
  cpu.Step();
  EXPECT_EQ(cpu.ReadWord(0x4000, 0x0060), 0xD5D5);
  cpu.SetReg(kSI, 0x0040);
  cpu.Step();
  EXPECT_EQ(cpu.ReadWord(0x4000, 0x0062), 0xE5E5);
  cpu.SetReg(kSI, 0x0040);
  cpu.Step();
  EXPECT_EQ(cpu.ReadWord(0x4000, 0x0064), 0xC5C5);
}

TEST_F(Cpu8086Test, MovswAtOffsetFfffWrapsWithinTheSegment) {
  // The source word at DS:FFFF is DS:FFFF and DS:0000, not DS:FFFF and
  // the byte 64 KiB further on; the destination wraps the same way.
  cpu.SetSeg(kDS, 0x2000);
  cpu.SetSeg(kES, 0x4000);
  cpu.WriteByte(Cpu8086::Linear(0x2000, 0xFFFF), 0x34);
  cpu.WriteByte(Cpu8086::Linear(0x2000, 0x0000), 0x12);
  cpu.WriteByte(0x30000, 0x99);  // 2000:FFFF + 1 as a linear address
  cpu.SetReg(kSI, 0xFFFF);
  cpu.SetReg(kDI, 0xFFFF);
  Code({0xA5});
  cpu.Step();
  EXPECT_EQ(cpu.ReadByte(Cpu8086::Linear(0x4000, 0xFFFF)), 0x34);
  EXPECT_EQ(cpu.ReadByte(Cpu8086::Linear(0x4000, 0x0000)), 0x12);
  EXPECT_EQ(cpu.ReadByte(0x50000), 0x00);
  EXPECT_EQ(cpu.Reg(kSI), 0x0001);
  EXPECT_EQ(cpu.Reg(kDI), 0x0001);
}

// ---- Address wrap ----

TEST_F(Cpu8086Test, LinearAddressesWrapAt1MiB) {
  EXPECT_EQ(Cpu8086::Linear(0xFFFF, 0x0010), 0x00000u);
  EXPECT_EQ(Cpu8086::Linear(0xFFFF, 0xFFFF), 0x0FFEFu);
  // MOV AX,[0010h] with DS = FFFFh reads linear 0 and 1.
  cpu.WriteByte(0x00000, 0xCD);
  cpu.WriteByte(0x00001, 0xAB);
  cpu.SetSeg(kDS, 0xFFFF);
  Code({0xA1, 0x10, 0x00});
  cpu.Step();
  EXPECT_EQ(cpu.Reg(kAX), 0xABCD);
  // A word at linear FFFFFh takes its high byte from linear 0.
  cpu.WriteByte(0xFFFFF, 0x78);
  cpu.WriteByte(0x00000, 0x56);
  EXPECT_EQ(cpu.ReadWord(0xFFFF, 0x000F), 0x5678);
  // Loading and storing blocks wraps as well.
  const uint8_t block[4] = {1, 2, 3, 4};
  cpu.Load(0xFFFFE, block, sizeof block);
  EXPECT_EQ(cpu.ReadByte(0xFFFFF), 2);
  EXPECT_EQ(cpu.ReadByte(0x00001), 4);
  uint8_t back[4] = {};
  cpu.Store(0xFFFFE, back, sizeof back);
  EXPECT_EQ(back[3], 4);
}

TEST_F(Cpu8086Test, InstructionFetchWrapsWithinCodeSegmentAndAt1MiB) {
  // MOV AX,1234h at CS:FFFE: its immediate's high byte is at CS:0000.
  Code({0xB8, 0x34}, 0xFFFE);
  cpu.WriteByte(Cpu8086::Linear(kCodeSeg, 0x0000), 0x12);
  cpu.Step();
  EXPECT_EQ(cpu.Reg(kAX), 0x1234);
  EXPECT_EQ(cpu.Ip(), 0x0001);
  // Code at FFFF:0010 runs from linear 0.
  cpu.WriteByte(0x00000, 0x40);  // INC AX
  cpu.SetSeg(kCS, 0xFFFF);
  cpu.SetIp(0x0010);
  cpu.Step();
  EXPECT_EQ(cpu.Reg(kAX), 0x1235);
}

// ---- Shifts by CL where the suite's masks hide OF ----

TEST_F(Cpu8086Test, ShiftByClOfZeroChangesNothingAndOfOneSetsOverflow) {
  struct Case {
    const char* what;
    uint8_t modrm;  // D3 /reg with AX
    uint16_t ax;
    uint8_t cl;
    uint16_t flagsIn;
    uint16_t axOut;
    uint16_t flagsOut;  // carry and overflow only
  };
  const Case cases[] = {
      {"SHL by 0 keeps CF and OF", 0xE0, 0x8000, 0, kFlagCarry | kFlagOverflow, 0x8000,
       kFlagCarry | kFlagOverflow},
      {"ROL by 0 keeps CF and OF", 0xC0, 0x8000, 0, kFlagCarry | kFlagOverflow, 0x8000,
       kFlagCarry | kFlagOverflow},
      {"SHL by 1 into the sign bit", 0xE0, 0x4000, 1, 0, 0x8000, kFlagOverflow},
      {"SHL by 1 out of the sign bit", 0xE0, 0xC000, 1, 0, 0x8000, kFlagCarry},
      {"SHR by 1 of a negative word", 0xE8, 0x8001, 1, 0, 0x4000, kFlagCarry | kFlagOverflow},
      {"SAR by 1 never overflows", 0xF8, 0x8001, 1, kFlagOverflow, 0xC000, kFlagCarry},
      {"ROR by 1", 0xC8, 0x0001, 1, 0, 0x8000, kFlagCarry | kFlagOverflow},
      {"RCL by 1 through carry", 0xD0, 0x4000, 1, kFlagCarry, 0x8001, kFlagOverflow},
      {"RCR by 17 is the identity", 0xD8, 0x1234, 17, 0, 0x1234, 0},
      {"SHL by 32 is not masked to 0", 0xE0, 0xFFFF, 32, 0, 0x0000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Code({0xD3, c.modrm});
    cpu.SetReg(kAX, c.ax);
    cpu.SetReg(kCX, c.cl);
    cpu.SetFlags(c.flagsIn);
    cpu.Step();
    EXPECT_EQ(cpu.Reg(kAX), c.axOut);
    EXPECT_EQ(cpu.Flags() & (kFlagCarry | kFlagOverflow), c.flagsOut);
  }
}

// ---- Run ----

TEST_F(Cpu8086Test, RunStopsAtTheFarReturnAddressWithTheResultInDxAx) {
  // mov ax,[bp+6] via the stack: push bp / mov bp,sp / mov ax,[bp+8] /
  // mov dx,[bp+6] / pop bp / retf 4
  Code({0x55, 0x89, 0xE5, 0x8B, 0x46, 0x08, 0x8B, 0x56, 0x06, 0x5D, 0xCA, 0x04, 0x00});
  cpu.Push(0x5678);  // word 0 of the parameter list, deepest
  cpu.Push(0x1234);
  const uint16_t spBefore = cpu.Reg(kSP);
  cpu.CallFar(kCodeSeg, 0, 0xF000, 0xFFF0);
  Cpu8086RunOptions options;
  options.stopAtReturn = true;
  options.returnSeg = 0xF000;
  options.returnOff = 0xFFF0;
  Cpu8086RunResult r = cpu.Run(options);
  EXPECT_EQ(r.stop, Cpu8086Stop::kReturned);
  EXPECT_EQ(r.executed, 6u);
  EXPECT_EQ(cpu.Reg(kAX), 0x5678);
  EXPECT_EQ(cpu.Reg(kDX), 0x1234);
  EXPECT_EQ(cpu.Reg(kSP), spBefore + 4);
}

TEST_F(Cpu8086Test, RunStopsAtBudgetAndAtHlt) {
  Code({0xEB, 0xFE});  // jmp $
  Cpu8086RunOptions options;
  options.budget = 1000;
  Cpu8086RunResult r = cpu.Run(options);
  EXPECT_EQ(r.stop, Cpu8086Stop::kBudget);
  EXPECT_EQ(r.executed, 1000u);

  Code({0x40, 0xF4, 0x40});  // inc ax / hlt / inc ax
  cpu.SetReg(kAX, 0);
  r = cpu.Run(Cpu8086RunOptions{});
  EXPECT_EQ(r.stop, Cpu8086Stop::kHalted);
  EXPECT_EQ(r.executed, 2u);
  EXPECT_EQ(cpu.Ip(), 2);
  EXPECT_EQ(cpu.Reg(kAX), 1);
}

TEST_F(Cpu8086Test, RunEndsWhenTheBreakPollAnswersTrue) {
  Code({0xEB, 0xFE});  // a routine that never returns
  int polls = 0;
  cpu.SetBreakPoll([&polls] { return ++polls == 3; }, 4096);
  Cpu8086RunResult r = cpu.Run(Cpu8086RunOptions{});
  EXPECT_EQ(r.stop, Cpu8086Stop::kBreak);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(r.executed, 3u * 4096);
}

// Every repetition of a REP string instruction counts toward the poll
// interval: a loop of REP STOSB over 65535 bytes is polled after two of them,
// not after 65536 (some 4e9 stores). The budget counts instructions alone.
TEST_F(Cpu8086Test, RepRepetitionsCountTowardTheBreakPoll) {
  // again: mov cx, 0FFFFh / rep stosb / jmp again
  Code({0xB9, 0xFF, 0xFF, 0xF3, 0xAA, 0xEB, 0xF9});
  int polls = 0;
  cpu.SetBreakPoll([&polls] { return ++polls == 2; }, 65536);
  Cpu8086RunResult r = cpu.Run(Cpu8086RunOptions{});
  EXPECT_EQ(r.stop, Cpu8086Stop::kBreak);
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(r.executed, 5u);  // mov, rep stosb; then jmp, mov, rep stosb
  EXPECT_EQ(cpu.Reg(kCX), 0);  // a break never cuts a REP short

  Code({0xB9, 0xFF, 0xFF, 0xF3, 0xAA, 0xEB, 0xF9});
  cpu.SetBreakPoll([] { return false; }, 65536);
  Cpu8086RunOptions options;
  options.budget = 30;
  r = cpu.Run(options);
  EXPECT_EQ(r.stop, Cpu8086Stop::kBudget);
  EXPECT_EQ(r.executed, 30u);
}

TEST_F(Cpu8086Test, EndlessPrefixesCannotHangAStep) {
  for (uint32_t o = 0; o < 0x10000; ++o) cpu.WriteByte(Cpu8086::Linear(kCodeSeg, static_cast<uint16_t>(o)), 0x2E);
  cpu.SetSeg(kCS, kCodeSeg);
  cpu.SetIp(0);
  EXPECT_EQ(cpu.Step(), Cpu8086Stop::kNone);
  Cpu8086RunOptions options;
  options.budget = 10000;
  EXPECT_EQ(cpu.Run(options).stop, Cpu8086Stop::kBudget);
}

// ---- Interrupts ----

TEST_F(Cpu8086Test, WithoutAHookAnInterruptTakesItsVector) {
  SetVector(0x21, 0x2000, 0x0100);
  Code({0xCD, 0x21});
  cpu.SetFlags(kFlagInterrupt | kFlagCarry);
  const uint16_t flagsBefore = cpu.Flags();
  cpu.Step();
  EXPECT_EQ(cpu.Seg(kCS), 0x2000);
  EXPECT_EQ(cpu.Ip(), 0x0100);
  EXPECT_EQ(cpu.Flags() & kFlagInterrupt, 0);
  EXPECT_EQ(cpu.Reg(kSP), 0x0100 - 6);
  EXPECT_EQ(cpu.ReadWord(kStackSeg, 0x00FA), 0x0002);  // IP after INT 21h
  EXPECT_EQ(cpu.ReadWord(kStackSeg, 0x00FC), kCodeSeg);
  EXPECT_EQ(cpu.ReadWord(kStackSeg, 0x00FE), flagsBefore);
}

TEST_F(Cpu8086Test, TheHookServicesStopsOrPassesInterrupts) {
  SetVector(0x10, 0x2000, 0x0100);
  std::vector<uint8_t> seen;
  cpu.SetInterruptHook([&seen](Cpu8086& c, uint8_t vector) {
    seen.push_back(vector);
    if (vector == 0x16) {
      c.SetReg(kAX, 0x1C0D);  // as if a key were read
      return Cpu8086InterruptAction::kServiced;
    }
    if (vector == 0x10) return Cpu8086InterruptAction::kTakeVector;
    return Cpu8086InterruptAction::kStop;
  });
  // int 16h / mov bx,ax / int 21h (AH=4Ch) / nop
  Code({0xCD, 0x16, 0x89, 0xC3, 0xB4, 0x4C, 0xCD, 0x21, 0x90});
  Cpu8086RunResult r = cpu.Run(Cpu8086RunOptions{});
  EXPECT_EQ(r.stop, Cpu8086Stop::kInterrupt);
  EXPECT_EQ(r.interrupt, 0x21);
  EXPECT_EQ(r.executed, 4u);
  EXPECT_EQ(cpu.Reg(kBX), 0x1C0D);
  EXPECT_EQ(cpu.Reg(kAX) >> 8, 0x4C);
  EXPECT_EQ(cpu.Ip(), 8);  // past the INT 21h
  EXPECT_EQ(cpu.Reg(kSP), 0x0100);  // nothing pushed for serviced or stopped ones

  Code({0xCD, 0x10});
  cpu.Step();
  EXPECT_EQ(cpu.Seg(kCS), 0x2000);
  EXPECT_EQ(cpu.Ip(), 0x0100);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x16, 0x21, 0x10}));
}

TEST_F(Cpu8086Test, DivideErrorReachesTheHookWithIpPastTheDivide) {
  uint16_t ipSeen = 0;
  cpu.SetInterruptHook([&ipSeen](Cpu8086& c, uint8_t vector) {
    EXPECT_EQ(vector, 0);
    ipSeen = c.Ip();
    return Cpu8086InterruptAction::kStop;
  });
  Code({0x31, 0xDB, 0xF3, 0xF7, 0xF3});  // xor bx,bx / rep div bx
  Cpu8086RunResult r = cpu.Run(Cpu8086RunOptions{});
  EXPECT_EQ(r.stop, Cpu8086Stop::kInterrupt);
  EXPECT_EQ(r.interrupt, 0);
  EXPECT_EQ(ipSeen, 5);
}

TEST_F(Cpu8086Test, TrapFlagTakesVectorOneAfterEachInstruction) {
  SetVector(1, 0x2000, 0x0200);
  Code({0x40, 0x40});
  cpu.SetFlags(kFlagTrap);
  cpu.Step();
  EXPECT_EQ(cpu.Reg(kAX), 1);
  EXPECT_EQ(cpu.Seg(kCS), 0x2000);
  EXPECT_EQ(cpu.Ip(), 0x0200);
  EXPECT_EQ(cpu.ReadWord(kStackSeg, cpu.Reg(kSP)), 1);  // returns to the second INC
  EXPECT_EQ(cpu.Flags() & kFlagTrap, 0);
}

TEST_F(Cpu8086Test, TrapBetweenRepetitionsReturnsToTheLastPrefixOnly) {
  // ES: REP MOVSB with TF set: one byte moves, then the trap pushes the
  // address of REP (offset 1), so the override is lost on return, as on the
  // 8086.
  SetVector(1, 0x2000, 0x0200);
  cpu.SetSeg(kDS, 0x4000);
  cpu.SetSeg(kES, 0x5000);
  cpu.SetReg(kCX, 3);
  Code({0x26, 0xF3, 0xA4});
  cpu.SetFlags(kFlagTrap);
  cpu.Step();
  EXPECT_EQ(cpu.Reg(kCX), 2);
  EXPECT_EQ(cpu.Reg(kSI), 1);
  EXPECT_EQ(cpu.Seg(kCS), 0x2000);
  EXPECT_EQ(cpu.Ip(), 0x0200);
  EXPECT_EQ(cpu.ReadWord(kStackSeg, cpu.Reg(kSP)), 1);
}

TEST_F(Cpu8086Test, FlagsKeepTheFixedBitsOfThe8086) {
  cpu.SetFlags(0x0000);
  EXPECT_EQ(cpu.Flags(), 0xF002);
  cpu.SetFlags(0xFFFF);
  EXPECT_EQ(cpu.Flags(), 0xFFD7);
  // PUSH SP pushes the decremented SP.
  Code({0x54});
  cpu.Step();
  EXPECT_EQ(cpu.ReadWord(kStackSeg, 0x00FE), 0x00FE);
}

}  // namespace
}  // namespace zvr
