// The emulated PC that runs native code: one 8086 with its 1 MiB, reused by
// every call; the memory map of a call (vector table, the reserved area with
// the return address, the machine stack, the arena where the code and the
// binary arguments are placed); and the run of one far call.
#pragma once

#include <cstdint>

#include "memory/ref.h"
#include "native/cpu8086.h"
#include "native/native_types.h"

namespace zvr {

// Memory map of a call, as linear addresses:
//   00000-003FF  interrupt vector table, all zero at entry
//   00400-004FF  reserved (where a PC keeps its firmware's data)
//   00500        the return address's byte, a HLT: the far return that ends
//                the call stops the run before it executes
//   00600-105FF  the machine stack, SS = 0060h, SP = 0000h before the pushes
//   10600-FFFFF  the arena: the code's data, then each binary argument's
inline constexpr uint32_t kNativeVectorTableSize = 0x400;
inline constexpr uint16_t kNativeReturnSeg = 0x0050;
inline constexpr uint16_t kNativeReturnOff = 0x0000;
inline constexpr uint16_t kNativeStackSeg = 0x0060;
inline constexpr uint32_t kNativeArenaStart = 0x10600;
inline constexpr uint32_t kNativeArenaEnd = Cpu8086::kMemorySize;

// Instructions between two looks at the break flag.
inline constexpr uint32_t kNativeBreakPollInterval = 65536;

// The one emulated machine, made on first use.
Cpu8086& NativeMachine();

// The binary objects of one call, placed in the arena. Each object is placed
// once, however often it is passed, at a linear address whose low 4 bits are
// those of its data's own address (so the offsets handed over vary from 0 to
// 15 as the objects' do). Object addresses are kept from placement to
// CopyBack: nothing may allocate in between.
class NativeArena {
 public:
  // Prepares the machine for a new call: memory and registers cleared, the
  // return address's HLT written.
  explicit NativeArena(Cpu8086& cpu);

  // The linear address of data byte 0 of binary (a binary object). Stops
  // with "DOSCall8086Function: code and binary arguments don't fit in native
  // memory".
  uint32_t Place(Ref binary);

  // Copies the bytes of every placed object, the code's included, from the
  // machine back into the object where they differ. Package objects take
  // them too: the read-only rule binds scripts, not native code.
  void CopyBack();

  uint32_t PlacedCount() const { return count_; }

 private:
  struct Placement {
    uint32_t object;
    uint32_t linear;
    uint32_t length;
  };

  Cpu8086& cpu_;
  uint32_t next_ = kNativeArenaStart;
  // The code and at most 8 two-word binary arguments.
  Placement placements_[1 + kMaxParameterWords / 2] = {};
  uint32_t count_ = 0;
};

// Pushes words[0..count) (word 0 first) and the far return address, enters
// the code at the linear address entry (normalised: segment entry >> 4,
// offset entry & 15) and runs it until its far return. Returns DX:AX. A run
// that halts, is broken off by the user or meets an interrupt that is not
// offered ends the program.
uint32_t RunNativeCode(Cpu8086& cpu, uint32_t entry, const uint16_t* words, uint32_t count);

}  // namespace zvr
