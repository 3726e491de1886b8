// The real-mode 8086 that runs native code: registers, a 1 MiB memory that
// wraps at 20 bits, single-step execution and a run loop with stop conditions,
// a hook through which the host services software interrupts, and a poll by
// which the host can end a run that never returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zvr {

// How a host uses the machine (the usual shape of a native call):
//
//   Cpu8086 cpu;                                  // memory all zero
//   cpu.Load(Cpu8086::Linear(codeSeg, 0), code, codeSize);
//   cpu.SetSeg(kSS, stackSeg); cpu.SetReg(kSP, stackTop);
//   cpu.Push(argument) ...;                       // parameter words
//   cpu.CallFar(codeSeg, 0, kReturnSeg, kReturnOff);
//   cpu.SetInterruptHook(...); cpu.SetBreakPoll(..., 65536);
//   Cpu8086RunResult r = cpu.Run({.stopAtReturn = true,
//                                 .returnSeg = kReturnSeg,
//                                 .returnOff = kReturnOff});
//   if (r.stop == Cpu8086Stop::kReturned)
//     result = uint32_t{cpu.Reg(kDX)} << 16 | cpu.Reg(kAX);
//
// The machine is an 8086, not a later processor: every byte is decoded as the
// 8086 decodes it (0x60-0x6F are conditional jumps, 0xC0/0xC1/0xC8/0xC9 are
// returns, 0x0F is POP CS, 0xD6 is SALC, D0-D3 /6 is SETMO/SETMOC, shift counts
// are not masked, a divide error pushes the address of the next instruction,
// a REP prefix before IMUL/IDIV negates the result, PUSH SP pushes the
// decremented SP). FLAGS always reads with bits 1 and 12-15 set and bits 3
// and 5 clear. There are no devices: IN reads 0xFF from every port and OUT
// writes nowhere; WAIT and the ESC (coprocessor) instructions do nothing but
// decode their operands. The flags the 8086 leaves "undefined" come out as
// the chip leaves them (SHL's AF, IMUL's SF/ZF/PF/AF, the BCD adjustments'
// OF...), except after DIV and IDIV, where they are not modelled. The TF
// trap follows each instruction (and each repetition of a REP string
// instruction, returning to its last prefix byte, as the 8086 does). Forms
// the chip has no defined meaning for and no test covers are given a
// harmless one: FE /2-/7 do FF's operation on the byte operand (high byte
// FFh), and the register forms of LEA, LES, LDS and FF /3, /5 use the
// address of the last memory operand.
//
// The hook may read and change registers and memory (say, to offer a console
// service at INT 21h); after kStop, IP is past the INT, so a host may carry
// on with another Run. A run's `executed` counts the instruction that ended
// it (HLT, the INT that stopped) but not an instruction at the return
// address, which is never executed.

// General registers, in the order of their encoding in instructions.
enum Reg16 : uint8_t { kAX, kCX, kDX, kBX, kSP, kBP, kSI, kDI };
// Segment registers, in the order of their encoding.
enum SegReg : uint8_t { kES, kCS, kSS, kDS };

inline constexpr uint16_t kFlagCarry = 0x0001;
inline constexpr uint16_t kFlagParity = 0x0004;
inline constexpr uint16_t kFlagAuxCarry = 0x0010;
inline constexpr uint16_t kFlagZero = 0x0040;
inline constexpr uint16_t kFlagSign = 0x0080;
inline constexpr uint16_t kFlagTrap = 0x0100;
inline constexpr uint16_t kFlagInterrupt = 0x0200;
inline constexpr uint16_t kFlagDirection = 0x0400;
inline constexpr uint16_t kFlagOverflow = 0x0800;
// Bits of FLAGS that can change, and the bits that always read as one.
inline constexpr uint16_t kFlagsWritable = 0x0FD5;
inline constexpr uint16_t kFlagsFixedOnes = 0xF002;

// Why Run (or Step) ended.
enum class Cpu8086Stop : uint8_t {
  kNone,       // Step: the instruction completed normally
  kReturned,   // CS:IP reached the return address given to Run
  kBudget,     // the instruction budget is used up
  kHalted,     // HLT executed (IP is past it)
  kInterrupt,  // the interrupt hook asked to stop (IP is past the INT)
  kBreak,      // the break poll answered true
};

// What the interrupt hook decides for one software interrupt.
enum class Cpu8086InterruptAction : uint8_t {
  kTakeVector,  // the CPU pushes FLAGS, CS, IP, clears IF and TF, and jumps
                // through the vector at 0000:4n, as the chip does
  kServiced,    // the host has done the work (registers and memory as it
                // left them); execution continues after the instruction
  kStop,        // end the run with Cpu8086Stop::kInterrupt
};

struct Cpu8086RunOptions {
  // Stop before executing at CS:IP == returnSeg:returnOff (the far return
  // address a host pushed before entering the code).
  bool stopAtReturn = false;
  uint16_t returnSeg = 0;
  uint16_t returnOff = 0;
  // Stop after this many instructions (a REP string instruction counts as
  // one, whatever its repetitions).
  uint64_t budget = UINT64_MAX;
};

struct Cpu8086RunResult {
  Cpu8086Stop stop = Cpu8086Stop::kNone;
  uint8_t interrupt = 0;  // the vector, when stop is kInterrupt
  uint64_t executed = 0;  // instructions completed in this run
};

class Cpu8086 {
 public:
  static constexpr uint32_t kMemorySize = 1u << 20;
  static constexpr uint32_t kAddressMask = kMemorySize - 1;

  // Called for INT n, INT 3, INTO (when OF is set), the divide error (vector
  // 0) and the single-step trap (vector 1). When it is called, IP already
  // points past the instruction (for the divide error too, as on the 8086).
  using InterruptHook = std::function<Cpu8086InterruptAction(Cpu8086& cpu, uint8_t vector)>;
  // Asked every pollInterval instructions during Run; true ends the run.
  using BreakPoll = std::function<bool()>;

  // A machine with all memory and registers zero, FLAGS = 0xF002.
  Cpu8086();
  Cpu8086(const Cpu8086&) = delete;
  Cpu8086& operator=(const Cpu8086&) = delete;

  // ---- Registers ----
  uint16_t Reg(Reg16 r) const { return reg_[r]; }
  void SetReg(Reg16 r, uint16_t value) { reg_[r] = value; }
  uint16_t Seg(SegReg s) const { return seg_[s]; }
  void SetSeg(SegReg s, uint16_t value) { seg_[s] = value; }
  uint16_t Ip() const { return ip_; }
  void SetIp(uint16_t value) { ip_ = value; }
  uint16_t Flags() const { return flags_; }
  // Stores the writable bits; the fixed bits read as the chip has them.
  void SetFlags(uint16_t value) { flags_ = (value & kFlagsWritable) | kFlagsFixedOnes; }

  // ---- Memory (linear addresses wrap at 1 MiB) ----
  static constexpr uint32_t Linear(uint16_t seg, uint16_t off) {
    return ((uint32_t{seg} << 4) + off) & kAddressMask;
  }
  uint8_t* Memory() { return memory_.get(); }
  const uint8_t* Memory() const { return memory_.get(); }
  uint8_t ReadByte(uint32_t linear) const { return memory_[linear & kAddressMask]; }
  void WriteByte(uint32_t linear, uint8_t value) { memory_[linear & kAddressMask] = value; }
  // A word at seg:0xFFFF takes its high byte from seg:0x0000, as on the 8086.
  uint16_t ReadWord(uint16_t seg, uint16_t off) const;
  void WriteWord(uint16_t seg, uint16_t off, uint16_t value);
  // Block copies in and out of memory, wrapping at 1 MiB.
  void Load(uint32_t linear, const void* data, size_t size);
  void Store(uint32_t linear, void* data, size_t size) const;
  void ClearMemory();

  // ---- Stack and calls ----
  void Push(uint16_t value);
  uint16_t Pop();
  // Pushes the far return address returnSeg:returnOff (segment first, as a
  // far CALL does) and sets CS:IP to seg:off.
  void CallFar(uint16_t seg, uint16_t off, uint16_t returnSeg, uint16_t returnOff);
  // Transfers control through the vector table as the chip does for
  // interrupt `vector` (push FLAGS, clear IF and TF, push CS and IP, load
  // CS:IP from 0000:4*vector), without consulting the hook.
  void EnterInterrupt(uint8_t vector);

  // ---- Hooks ----
  // Without a hook every interrupt takes its vector, as the chip does.
  void SetInterruptHook(InterruptHook hook) { interruptHook_ = std::move(hook); }
  // interval 0 (or no poll) disables polling.
  void SetBreakPoll(BreakPoll poll, uint32_t interval) {
    breakPoll_ = std::move(poll);
    pollInterval_ = interval;
  }

  // ---- Execution ----
  // Executes one instruction with its prefixes (a REP string instruction
  // with all its repetitions). Returns kNone, or kHalted / kInterrupt when
  // the instruction asks the run to end.
  Cpu8086Stop Step();
  // Executes until one of the stop conditions; see Cpu8086RunOptions.
  Cpu8086RunResult Run(const Cpu8086RunOptions& options);

 private:
  // A decoded ModRM byte: the fields, and for a memory operand its segment
  // value and offset.
  struct ModRm {
    uint8_t mod;
    uint8_t reg;
    uint8_t rm;
    uint16_t seg;
    uint16_t off;
  };

  inline void Execute();
  void Interrupt(uint8_t vector);

  inline uint8_t Fetch8();
  inline uint16_t Fetch16();
  inline uint8_t Read8(uint16_t seg, uint16_t off) const;
  inline void Write8(uint16_t seg, uint16_t off, uint8_t value);
  inline uint16_t Read16(uint16_t seg, uint16_t off) const;
  inline void Write16(uint16_t seg, uint16_t off, uint16_t value);
  inline uint16_t DataSeg() const;
  inline ModRm DecodeModRm();
  ModRm DecodeMemory(uint8_t modrm);
  uint8_t ReadMemory8(uint8_t modrm);
  uint16_t ReadMemory16(uint8_t modrm);
  inline uint8_t GetReg8(uint8_t r) const;
  inline void SetReg8(uint8_t r, uint8_t value);
  inline uint8_t GetRm8(const ModRm& m) const;
  inline void SetRm8(const ModRm& m, uint8_t value);
  inline uint16_t GetRm16(const ModRm& m) const;
  inline void SetRm16(const ModRm& m, uint16_t value);
  inline bool Condition(uint8_t code) const;
  inline void JumpShort(bool taken);

  template <int kBits> inline uint32_t Alu(uint8_t op, uint32_t a, uint32_t b);
  template <int kBits> inline uint32_t IncDec(uint32_t a, bool decrement);
  template <int kBits> uint32_t Shift(uint8_t op, uint32_t value, uint32_t count);
  template <int kBits> void Group3(const ModRm& m);
  template <int kBits> void StringOp(uint8_t op);
  void Group4And5(uint8_t op);
  void DecimalAdjust(uint8_t op);

  uint16_t reg_[8] = {};
  uint16_t seg_[4] = {};
  uint16_t ip_ = 0;
  uint16_t flags_ = kFlagsFixedOnes;
  std::unique_ptr<uint8_t[]> memory_;

  // Prefix state of the instruction being decoded.
  int8_t segOverride_ = -1;  // SegReg or -1
  uint8_t repPrefix_ = 0;    // 0, 0xF2 or 0xF3
  bool prefixesPending_ = false;  // a long prefix run was cut between steps
  // Repetitions of REP string instructions since Run last looked at the
  // break poll.
  uint64_t repetitions_ = 0;
  // Offset and segment of the last memory operand, which the register forms
  // of LEA, LDS, LES and the far CALL/JMP through FF reuse.
  uint16_t lastEaSeg_ = 0;
  uint16_t lastEaOff_ = 0;
  // Set, while TF is set, by an instruction that delays the single-step
  // trap (MOV SS, POP SS); cleared where the trap would be taken.
  bool inhibitTrap_ = false;

  Cpu8086Stop stop_ = Cpu8086Stop::kNone;
  uint8_t stopVector_ = 0;

  InterruptHook interruptHook_;
  BreakPoll breakPoll_;
  uint32_t pollInterval_ = 0;
};

}  // namespace zvr
