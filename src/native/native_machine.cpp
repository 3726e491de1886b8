// The emulated PC of native calls: the one machine, the placement of binary
// objects in its arena and their copy back, and the far call that runs the
// code until it returns to the system.
#include "native/native_machine.h"

#include <cstring>

#include "memory/ref.h"
#include "native/native_services.h"
#include "objects/symbols.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

constexpr uint8_t kHaltOpcode = 0xF4;

}  // namespace

Cpu8086& NativeMachine() {
  static Cpu8086* machine = [] {
    auto* cpu = new Cpu8086();  // lives to the end of the process
    cpu->SetInterruptHook(ServiceNativeInterrupt);
    cpu->SetBreakPoll([] { return gBreakRequested != 0; }, kNativeBreakPollInterval);
    return cpu;
  }();
  return *machine;
}

NativeArena::NativeArena(Cpu8086& cpu) : cpu_(cpu) {
  // Every call starts on the same machine, whatever the last one left: no
  // vector set, nothing of earlier arguments visible.
  cpu_.ClearMemory();
  for (int r = kAX; r <= kDI; ++r) cpu_.SetReg(static_cast<Reg16>(r), 0);
  for (int s = kES; s <= kDS; ++s) cpu_.SetSeg(static_cast<SegReg>(s), 0);
  cpu_.SetFlags(0);
  cpu_.WriteByte(Cpu8086::Linear(kNativeReturnSeg, kNativeReturnOff), kHaltOpcode);
}

uint32_t NativeArena::Place(Ref binary) {
  const uint32_t object = RefToPointer(binary);
  for (uint32_t i = 0; i < count_; ++i) {
    if (placements_[i].object == object) return placements_[i].linear;
  }
  const uint32_t length = DataLength(object);
  // The next 16-byte boundary, plus the low bits of the data's own address.
  const uint32_t linear = ((next_ + 15) & ~15u) + ((object + kHeaderSize) & 15);
  if (count_ == sizeof(placements_) / sizeof(placements_[0]) || linear > kNativeArenaEnd ||
      length > kNativeArenaEnd - linear) {
    FatalError("DOSCall8086Function: code and binary arguments don't fit in native memory");
  }
  cpu_.Load(linear, DataAddress(object), length);
  placements_[count_++] = {object, linear, length};
  next_ = linear + length;
  return linear;
}

void NativeArena::CopyBack() {
  for (uint32_t i = 0; i < count_; ++i) {
    const Placement& p = placements_[i];
    // Every object whose data was handed over keeps what the code wrote,
    // package objects and the code object included: they hold raw bytes,
    // never Refs, and the write covers the object's data exactly.
    uint8_t* data = DataAddress(p.object);
    const uint8_t* written = cpu_.Memory() + p.linear;
    if (std::memcmp(data, written, p.length) == 0) continue;
    std::memcpy(data, written, p.length);
    // New bytes may have renamed a symbol or unmade one (its terminator
    // overwritten: IsSymbol then says no).
    NoteBinaryStore(p.object);
  }
}

uint32_t RunNativeCode(Cpu8086& cpu, uint32_t entry, const uint16_t* words, uint32_t count) {
  cpu.SetSeg(kSS, kNativeStackSeg);
  cpu.SetReg(kSP, 0);
  for (uint32_t i = 0; i < count; ++i) cpu.Push(words[i]);
  cpu.CallFar(static_cast<uint16_t>(entry >> 4), static_cast<uint16_t>(entry & 15), kNativeReturnSeg,
              kNativeReturnOff);
  const Cpu8086RunOptions options{.stopAtReturn = true, .returnSeg = kNativeReturnSeg, .returnOff = kNativeReturnOff};
  for (;;) {
    const Cpu8086RunResult run = cpu.Run(options);
    switch (run.stop) {
      case Cpu8086Stop::kReturned: return uint32_t{cpu.Reg(kDX)} << 16 | cpu.Reg(kAX);
      case Cpu8086Stop::kHalted: FatalError("DOSCall8086Function: native code halted");
      case Cpu8086Stop::kBreak:
        // Ends the run, unless a break is already being acted on.
        DOSBreakHandler();
        gBreakRequested = 0;
        break;
      default:
        // The interrupt hook ends unsupported interrupts itself, and a run
        // has no budget.
        FatalError("DOSCall8086Function: native code stopped");
    }
  }
}

}  // namespace zvr
