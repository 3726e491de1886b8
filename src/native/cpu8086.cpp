// The 8086 instruction set: decoding with prefixes and ModRM, the ALU with the
// chip's flag results, shifts, multiply and divide, string instructions,
// interrupts, and the run loop with its stop conditions. All emulated
// arithmetic is unsigned 32-bit; every memory access wraps at 1 MiB.
#include "native/cpu8086.h"

#include <algorithm>
#include <cstring>

// The helpers of the instruction loop must inline into it; the loop is large
// enough that the compiler would otherwise call them.
#define ZVR_HOT __attribute__((always_inline)) inline

namespace zvr {

namespace {

// Flags that arithmetic instructions compute.
constexpr uint16_t kFlagsArith =
    kFlagCarry | kFlagParity | kFlagAuxCarry | kFlagZero | kFlagSign | kFlagOverflow;
constexpr uint16_t kFlagsSzp = kFlagSign | kFlagZero | kFlagParity;

struct ParityTable {
  uint8_t even[256];
  constexpr ParityTable() : even() {
    for (int i = 0; i < 256; ++i) {
      int bits = 0;
      for (int b = 0; b < 8; ++b) bits += (i >> b) & 1;
      even[i] = (bits & 1) ? 0 : kFlagParity;
    }
  }
};
constexpr ParityTable kParity;

// Bytes that are prefixes on the 8086: segment overrides, LOCK (and its
// alias F1), REPNE and REP.
struct PrefixTable {
  bool is[256];
  constexpr PrefixTable() : is() {
    for (int b : {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF1, 0xF2, 0xF3}) is[b] = true;
  }
};
constexpr PrefixTable kPrefixes;

inline bool IsPrefix(uint8_t b) { return kPrefixes.is[b]; }

// A run of prefixes longer than this ends the step; the prefixes seen so far
// stay pending for the next one, so a memory full of prefixes cannot hang
// a single Step.
constexpr int kMaxPrefixRun = 256;

template <int kBits>
constexpr uint32_t kMask = kBits == 8 ? 0xFFu : 0xFFFFu;

template <int kBits>
inline uint16_t SzpFlags(uint32_t r) {
  return static_cast<uint16_t>(kParity.even[r & 0xFF] | ((r & kMask<kBits>) == 0 ? kFlagZero : 0) |
                               ((r >> (kBits - 8)) & kFlagSign));
}

inline uint16_t SignExtend8(uint8_t b) { return static_cast<uint16_t>(b & 0x80 ? b | 0xFF00 : b); }

}  // namespace

// ---------------------------------------------------------------- memory ---

Cpu8086::Cpu8086() : memory_(new uint8_t[kMemorySize]()) {}

uint16_t Cpu8086::ReadWord(uint16_t seg, uint16_t off) const { return Read16(seg, off); }

void Cpu8086::WriteWord(uint16_t seg, uint16_t off, uint16_t value) { Write16(seg, off, value); }

void Cpu8086::Load(uint32_t linear, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    linear &= kAddressMask;
    size_t n = std::min<size_t>(size, kMemorySize - linear);
    std::memcpy(memory_.get() + linear, bytes, n);
    bytes += n;
    size -= n;
    linear += static_cast<uint32_t>(n);
  }
}

void Cpu8086::Store(uint32_t linear, void* data, size_t size) const {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    linear &= kAddressMask;
    size_t n = std::min<size_t>(size, kMemorySize - linear);
    std::memcpy(bytes, memory_.get() + linear, n);
    bytes += n;
    size -= n;
    linear += static_cast<uint32_t>(n);
  }
}

void Cpu8086::ClearMemory() { std::memset(memory_.get(), 0, kMemorySize); }

ZVR_HOT uint8_t Cpu8086::Read8(uint16_t seg, uint16_t off) const { return memory_[Linear(seg, off)]; }

ZVR_HOT void Cpu8086::Write8(uint16_t seg, uint16_t off, uint8_t value) {
  memory_[Linear(seg, off)] = value;
}

ZVR_HOT uint16_t Cpu8086::Read16(uint16_t seg, uint16_t off) const {
  return static_cast<uint16_t>(Read8(seg, off) | Read8(seg, static_cast<uint16_t>(off + 1)) << 8);
}

ZVR_HOT void Cpu8086::Write16(uint16_t seg, uint16_t off, uint16_t value) {
  Write8(seg, off, static_cast<uint8_t>(value));
  Write8(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(value >> 8));
}

ZVR_HOT uint8_t Cpu8086::Fetch8() { return memory_[Linear(seg_[kCS], ip_++)]; }

ZVR_HOT uint16_t Cpu8086::Fetch16() {
  uint16_t lo = Fetch8();
  return static_cast<uint16_t>(lo | Fetch8() << 8);
}

// ----------------------------------------------------------------- stack ---

void Cpu8086::Push(uint16_t value) {
  reg_[kSP] = static_cast<uint16_t>(reg_[kSP] - 2);
  Write16(seg_[kSS], reg_[kSP], value);
}

uint16_t Cpu8086::Pop() {
  uint16_t value = Read16(seg_[kSS], reg_[kSP]);
  reg_[kSP] = static_cast<uint16_t>(reg_[kSP] + 2);
  return value;
}

void Cpu8086::CallFar(uint16_t seg, uint16_t off, uint16_t returnSeg, uint16_t returnOff) {
  Push(returnSeg);
  Push(returnOff);
  seg_[kCS] = seg;
  ip_ = off;
}

void Cpu8086::EnterInterrupt(uint8_t vector) {
  Push(flags_);
  flags_ &= static_cast<uint16_t>(~(kFlagInterrupt | kFlagTrap));
  Push(seg_[kCS]);
  Push(ip_);
  uint16_t entry = static_cast<uint16_t>(vector * 4u);
  ip_ = Read16(0, entry);
  seg_[kCS] = Read16(0, static_cast<uint16_t>(entry + 2));
}

// A software interrupt, divide error or trap: the host decides first.
void Cpu8086::Interrupt(uint8_t vector) {
  Cpu8086InterruptAction action =
      interruptHook_ ? interruptHook_(*this, vector) : Cpu8086InterruptAction::kTakeVector;
  switch (action) {
    case Cpu8086InterruptAction::kTakeVector:
      EnterInterrupt(vector);
      break;
    case Cpu8086InterruptAction::kServiced:
      break;
    case Cpu8086InterruptAction::kStop:
      stop_ = Cpu8086Stop::kInterrupt;
      stopVector_ = vector;
      break;
  }
}

// -------------------------------------------------------------- operands ---

ZVR_HOT uint16_t Cpu8086::DataSeg() const { return seg_[segOverride_ >= 0 ? segOverride_ : int{kDS}]; }

ZVR_HOT Cpu8086::ModRm Cpu8086::DecodeModRm() {
  uint8_t b = Fetch8();
  if (b >= 0xC0) {
    return ModRm{3, static_cast<uint8_t>((b >> 3) & 7), static_cast<uint8_t>(b & 7), 0, 0};
  }
  return DecodeMemory(b);
}

// The memory operand of ModRM byte b (mod 0 to 2): fetches the displacement
// and applies the default segment (SS for BP-based forms) or the override.
Cpu8086::ModRm Cpu8086::DecodeMemory(uint8_t b) {
  ModRm m{static_cast<uint8_t>(b >> 6), static_cast<uint8_t>((b >> 3) & 7),
          static_cast<uint8_t>(b & 7), 0, 0};
  uint32_t off = 0;
  SegReg defaultSeg = kDS;
  switch (m.rm) {
    case 0: off = uint32_t{reg_[kBX]} + reg_[kSI]; break;
    case 1: off = uint32_t{reg_[kBX]} + reg_[kDI]; break;
    case 2: off = uint32_t{reg_[kBP]} + reg_[kSI]; defaultSeg = kSS; break;
    case 3: off = uint32_t{reg_[kBP]} + reg_[kDI]; defaultSeg = kSS; break;
    case 4: off = reg_[kSI]; break;
    case 5: off = reg_[kDI]; break;
    case 6:
      if (m.mod == 0) {
        off = Fetch16();
      } else {
        off = reg_[kBP];
        defaultSeg = kSS;
      }
      break;
    case 7: off = reg_[kBX]; break;
  }
  if (m.mod == 1) {
    off += SignExtend8(Fetch8());
  } else if (m.mod == 2) {
    off += Fetch16();
  }
  m.off = static_cast<uint16_t>(off);
  m.seg = seg_[segOverride_ >= 0 ? segOverride_ : int{defaultSeg}];
  lastEaSeg_ = m.seg;
  lastEaOff_ = m.off;
  return m;
}

uint8_t Cpu8086::ReadMemory8(uint8_t b) {
  ModRm m = DecodeMemory(b);
  return Read8(m.seg, m.off);
}

uint16_t Cpu8086::ReadMemory16(uint8_t b) {
  ModRm m = DecodeMemory(b);
  return Read16(m.seg, m.off);
}

ZVR_HOT uint8_t Cpu8086::GetReg8(uint8_t r) const {
  return static_cast<uint8_t>(r < 4 ? reg_[r] : reg_[r - 4] >> 8);
}

ZVR_HOT void Cpu8086::SetReg8(uint8_t r, uint8_t value) {
  if (r < 4) {
    reg_[r] = static_cast<uint16_t>((reg_[r] & 0xFF00) | value);
  } else {
    reg_[r - 4] = static_cast<uint16_t>((reg_[r - 4] & 0x00FF) | value << 8);
  }
}

ZVR_HOT uint8_t Cpu8086::GetRm8(const ModRm& m) const {
  return m.mod == 3 ? GetReg8(m.rm) : Read8(m.seg, m.off);
}

ZVR_HOT void Cpu8086::SetRm8(const ModRm& m, uint8_t value) {
  if (m.mod == 3) {
    SetReg8(m.rm, value);
  } else {
    Write8(m.seg, m.off, value);
  }
}

ZVR_HOT uint16_t Cpu8086::GetRm16(const ModRm& m) const {
  return m.mod == 3 ? reg_[m.rm] : Read16(m.seg, m.off);
}

ZVR_HOT void Cpu8086::SetRm16(const ModRm& m, uint16_t value) {
  if (m.mod == 3) {
    reg_[m.rm] = value;
  } else {
    Write16(m.seg, m.off, value);
  }
}

ZVR_HOT bool Cpu8086::Condition(uint8_t code) const {
  uint16_t f = flags_;
  bool sf = f & kFlagSign, of = f & kFlagOverflow, zf = f & kFlagZero, cf = f & kFlagCarry;
  bool result = false;
  switch (code >> 1) {
    case 0: result = of; break;
    case 1: result = cf; break;
    case 2: result = zf; break;
    case 3: result = cf || zf; break;
    case 4: result = sf; break;
    case 5: result = f & kFlagParity; break;
    case 6: result = sf != of; break;
    case 7: result = zf || sf != of; break;
  }
  return (code & 1) ? !result : result;
}

ZVR_HOT void Cpu8086::JumpShort(bool taken) {
  uint16_t disp = SignExtend8(Fetch8());
  if (taken) ip_ = static_cast<uint16_t>(ip_ + disp);
}

// ------------------------------------------------------------------- ALU ---

// op: 0 ADD, 1 OR, 2 ADC, 3 SBB, 4 AND, 5 SUB, 6 XOR, 7 CMP. Returns the
// result (which CMP's caller discards) and sets the flags as the 8086 does;
// the logical operations clear CF, OF and AF.
template <int kBits>
ZVR_HOT uint32_t Cpu8086::Alu(uint8_t op, uint32_t a, uint32_t b) {
  uint32_t r;
  uint16_t f;
  switch (op) {
    case 0:
    case 2: {
      uint32_t carry = op == 2 ? (flags_ & kFlagCarry) : 0;
      r = a + b + carry;
      f = static_cast<uint16_t>(((r >> kBits) & 1) | SzpFlags<kBits>(r) | ((a ^ b ^ r) & kFlagAuxCarry) |
                                (((((a ^ r) & (b ^ r)) >> (kBits - 1)) & 1) << 11));
      break;
    }
    case 3:
    case 5:
    case 7: {
      uint32_t borrow = op == 3 ? (flags_ & kFlagCarry) : 0;
      r = a - b - borrow;
      f = static_cast<uint16_t>(((r >> kBits) & 1) | SzpFlags<kBits>(r) | ((a ^ b ^ r) & kFlagAuxCarry) |
                                (((((a ^ b) & (a ^ r)) >> (kBits - 1)) & 1) << 11));
      break;
    }
    case 1: r = a | b; f = SzpFlags<kBits>(r); break;
    case 4: r = a & b; f = SzpFlags<kBits>(r); break;
    default: r = a ^ b; f = SzpFlags<kBits>(r); break;
  }
  flags_ = static_cast<uint16_t>((flags_ & ~kFlagsArith) | f);
  return r & kMask<kBits>;
}

// INC and DEC leave CF alone.
template <int kBits>
ZVR_HOT uint32_t Cpu8086::IncDec(uint32_t a, bool decrement) {
  constexpr uint32_t kSignBit = 1u << (kBits - 1);
  uint32_t r = (decrement ? a - 1 : a + 1) & kMask<kBits>;
  uint16_t f = SzpFlags<kBits>(r);
  if ((a ^ r) & 0x10) f |= kFlagAuxCarry;
  if (decrement ? a == kSignBit : r == kSignBit) f |= kFlagOverflow;
  flags_ = static_cast<uint16_t>((flags_ & (~kFlagsArith | kFlagCarry)) | f);
  return r;
}

// The D0-D3 group, one bit at a time as the 8086's microcode does it, so a
// count in CL is used whole (never masked). op: 0 ROL, 1 ROR, 2 RCL, 3 RCR,
// 4 SHL, 5 SHR, 6 SETMO (the destination becomes all ones), 7 SAR. A count of
// zero changes nothing. OF is that of the last one-bit step.
template <int kBits>
uint32_t Cpu8086::Shift(uint8_t op, uint32_t v, uint32_t count) {
  if (count == 0) return v;
  constexpr uint32_t kTop = kBits - 1;
  uint32_t cf = flags_ & kFlagCarry;
  switch (op) {
    case 0:
      for (uint32_t i = 0; i < count; ++i) {
        cf = (v >> kTop) & 1;
        v = ((v << 1) | cf) & kMask<kBits>;
      }
      break;
    case 1:
      for (uint32_t i = 0; i < count; ++i) {
        cf = v & 1;
        v = (v >> 1) | (cf << kTop);
      }
      break;
    case 2:
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t out = (v >> kTop) & 1;
        v = ((v << 1) | cf) & kMask<kBits>;
        cf = out;
      }
      break;
    case 3:
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t out = v & 1;
        v = (v >> 1) | (cf << kTop);
        cf = out;
      }
      break;
    case 4:
      if (count > kBits) {
        cf = 0;
        v = 0;
      } else {
        cf = (v >> (kBits - count)) & 1;
        v = (v << count) & kMask<kBits>;
      }
      break;
    case 5:
      if (count > kBits) {
        cf = 0;
        v = 0;
      } else {
        cf = (v >> (count - 1)) & 1;
        v = count == kBits ? 0 : v >> count;
      }
      break;
    case 6:
      v = kMask<kBits>;
      cf = 0;
      break;
    default: {
      uint32_t fill = (v >> kTop) & 1 ? kMask<kBits> : 0;
      if (count >= kBits) {
        cf = fill & 1;
        v = fill;
      } else {
        cf = (v >> (count - 1)) & 1;
        v = ((v >> count) | (fill << (kBits - count))) & kMask<kBits>;
      }
      break;
    }
  }
  uint16_t f = static_cast<uint16_t>(flags_ & ~(kFlagCarry | kFlagOverflow));
  f = static_cast<uint16_t>(f | cf);
  bool leftward = op == 0 || op == 2 || op == 4;
  uint32_t overflow = leftward ? ((v >> kTop) ^ cf) & 1 : ((v >> kTop) ^ (v >> (kTop - 1))) & 1;
  if (op == 6) overflow = 0;
  f = static_cast<uint16_t>(f | overflow << 11);
  if (op >= 4) {
    // SHL's last step is an addition of the value to itself: AF is the
    // carry out of bit 3, bit 4 of the result. The other shifts clear AF.
    uint16_t af = op == 4 ? static_cast<uint16_t>(v & kFlagAuxCarry) : 0;
    f = static_cast<uint16_t>((f & ~(kFlagsSzp | kFlagAuxCarry)) | SzpFlags<kBits>(v) | af);
  }
  flags_ = f;
  return v;
}

// F6/F7: TEST (reg 0 and its alias 1), NOT, NEG, MUL, IMUL, DIV, IDIV. The
// 8086 divides magnitudes and gives the signs afterwards; a quotient whose
// magnitude does not fit below the sign bit is a divide error, and a REP
// prefix inverts the sign the microcode gives the product or quotient.
template <int kBits>
void Cpu8086::Group3(const ModRm& m) {
  constexpr uint32_t kMaskW = kMask<kBits>;
  constexpr uint32_t kSignBit = 1u << (kBits - 1);
  auto get = [&]() -> uint32_t { return kBits == 8 ? GetRm8(m) : GetRm16(m); };
  auto set = [&](uint32_t v) {
    if constexpr (kBits == 8) {
      SetRm8(m, static_cast<uint8_t>(v));
    } else {
      SetRm16(m, static_cast<uint16_t>(v));
    }
  };
  // The accumulator pair: AX for bytes (AH:AL), DX:AX for words.
  auto getPair = [&]() -> uint32_t {
    return kBits == 8 ? reg_[kAX] : (uint32_t{reg_[kDX]} << 16) | reg_[kAX];
  };
  auto setPair = [&](uint32_t low, uint32_t high) {
    if constexpr (kBits == 8) {
      reg_[kAX] = static_cast<uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
    } else {
      reg_[kAX] = static_cast<uint16_t>(low);
      reg_[kDX] = static_cast<uint16_t>(high);
    }
  };
  bool negateResult = repPrefix_ != 0;
  switch (m.reg) {
    case 0:
    case 1: {
      uint32_t a = get();
      uint32_t imm = kBits == 8 ? Fetch8() : Fetch16();
      Alu<kBits>(4, a, imm);
      break;
    }
    case 2: set(~get() & kMaskW); break;
    case 3: set(Alu<kBits>(5, 0, get())); break;
    case 4:
    case 5: {
      uint32_t a = reg_[kAX] & kMaskW;
      uint32_t b = get();
      uint32_t product;
      bool fits;
      if (m.reg == 4) {
        product = a * b;
        fits = (product >> kBits) == 0;
      } else {
        uint32_t sa = (a & kSignBit) ? a | ~kMaskW : a;
        uint32_t sb = (b & kSignBit) ? b | ~kMaskW : b;
        product = sa * sb;
        if (negateResult) product = 0u - product;
        if constexpr (kBits == 8) product &= 0xFFFF;
        uint32_t low = product & kMaskW;
        uint32_t high = kBits == 8 ? product >> 8 : product >> 16;
        fits = high == ((low & kSignBit) ? kMaskW : 0);
      }
      uint32_t low = product & kMaskW;
      uint32_t high = (kBits == 8 ? product >> 8 : product >> 16) & kMaskW;
      setPair(low, high);
      // SF, ZF, PF and AF are those of the microcode's last addition: the
      // high half plus, for IMUL, the sign bit of the low half.
      uint32_t last = m.reg == 5 ? high + ((low >> (kBits - 1)) & 1) : high;
      uint16_t f = static_cast<uint16_t>(flags_ & ~kFlagsArith);
      f = static_cast<uint16_t>(f | SzpFlags<kBits>(last) | ((high ^ last) & kFlagAuxCarry));
      if (!fits) f |= kFlagCarry | kFlagOverflow;
      flags_ = f;
      break;
    }
    default: {
      uint32_t divisor = get();
      uint32_t dividend = getPair();
      constexpr uint32_t kPairSign = 1u << (2 * kBits - 1);
      constexpr uint32_t kPairMask = kBits == 8 ? 0xFFFFu : 0xFFFFFFFFu;
      bool quotientNegative = false;
      bool remainderNegative = false;
      if (m.reg == 7) {
        if (dividend & kPairSign) {
          dividend = (0u - dividend) & kPairMask;
          quotientNegative = true;
          remainderNegative = true;
        }
        if (divisor & kSignBit) {
          divisor = (0u - divisor) & kMaskW;
          quotientNegative = !quotientNegative;
        }
      }
      if (divisor == 0) {
        Interrupt(0);
        return;
      }
      uint32_t quotient = dividend / divisor;
      uint32_t remainder = dividend % divisor;
      uint32_t limit = m.reg == 7 ? kSignBit - 1 : kMaskW;
      if (quotient > limit) {
        Interrupt(0);
        return;
      }
      if (m.reg == 7) {
        if (quotientNegative != negateResult) quotient = 0u - quotient;
        if (remainderNegative) remainder = 0u - remainder;
      }
      setPair(quotient & kMaskW, remainder & kMaskW);
      break;
    }
  }
}

// A4-AF: MOVS, CMPS, STOS, LODS, SCAS. The source DS:SI takes a segment
// override, the destination is always ES:DI. With a REP prefix the
// instruction repeats while CX is non-zero; CMPS and SCAS also stop when ZF
// differs from the prefix (F3 repeats while equal, F2 while not).
template <int kBits>
void Cpu8086::StringOp(uint8_t op) {
  constexpr uint16_t kSize = kBits / 8;
  const uint16_t delta = (flags_ & kFlagDirection) ? static_cast<uint16_t>(0u - kSize) : kSize;
  const uint16_t srcSeg = DataSeg();
  const bool compares = op == 0xA6 || op == 0xA7 || op == 0xAE || op == 0xAF;
  const uint16_t opcodeIp = static_cast<uint16_t>(ip_ - 1);
  auto once = [&]() {
    switch (op) {
      case 0xA4:
        Write8(seg_[kES], reg_[kDI], Read8(srcSeg, reg_[kSI]));
        break;
      case 0xA5:
        Write16(seg_[kES], reg_[kDI], Read16(srcSeg, reg_[kSI]));
        break;
      case 0xA6:
        Alu<8>(7, Read8(srcSeg, reg_[kSI]), Read8(seg_[kES], reg_[kDI]));
        break;
      case 0xA7:
        Alu<16>(7, Read16(srcSeg, reg_[kSI]), Read16(seg_[kES], reg_[kDI]));
        break;
      case 0xAA:
        Write8(seg_[kES], reg_[kDI], static_cast<uint8_t>(reg_[kAX]));
        break;
      case 0xAB:
        Write16(seg_[kES], reg_[kDI], reg_[kAX]);
        break;
      case 0xAC:
        SetReg8(0, Read8(srcSeg, reg_[kSI]));
        break;
      case 0xAD:
        reg_[kAX] = Read16(srcSeg, reg_[kSI]);
        break;
      case 0xAE:
        Alu<8>(7, reg_[kAX] & 0xFF, Read8(seg_[kES], reg_[kDI]));
        break;
      default:
        Alu<16>(7, reg_[kAX], Read16(seg_[kES], reg_[kDI]));
        break;
    }
    bool usesSource = op <= 0xA7 || op == 0xAC || op == 0xAD;
    bool usesDest = op != 0xAC && op != 0xAD;
    if (usesSource) reg_[kSI] = static_cast<uint16_t>(reg_[kSI] + delta);
    if (usesDest) reg_[kDI] = static_cast<uint16_t>(reg_[kDI] + delta);
  };
  if (repPrefix_ == 0) {
    once();
    return;
  }
  while (reg_[kCX] != 0) {
    once();
    ++repetitions_;
    reg_[kCX] = static_cast<uint16_t>(reg_[kCX] - 1);
    if (compares) {
      bool zf = (flags_ & kFlagZero) != 0;
      if (zf != (repPrefix_ == 0xF3)) break;
    }
    if ((flags_ & kFlagTrap) && reg_[kCX] != 0) {
      // The 8086 takes the single-step trap between repetitions, and the
      // address it pushes is that of the last prefix byte: on return only
      // that prefix is seen again (an earlier override or REP is lost).
      ip_ = static_cast<uint16_t>(opcodeIp - 1);
      return;
    }
  }
}

// FE and FF. FE /0 and /1 are INC and DEC of a byte; FF /0-/6 are INC, DEC,
// CALL, CALL far, JMP, JMP far and PUSH of a word, and FF /7 is PUSH again.
// FE /2-/7 do FF's operation on the byte operand (its high byte all ones),
// and the register forms of the far transfers use the last memory address.
void Cpu8086::Group4And5(uint8_t op) {
  ModRm m = DecodeModRm();
  if (m.reg < 2) {
    if (op == 0xFE) {
      SetRm8(m, static_cast<uint8_t>(IncDec<8>(GetRm8(m), m.reg == 1)));
    } else {
      SetRm16(m, static_cast<uint16_t>(IncDec<16>(GetRm16(m), m.reg == 1)));
    }
    return;
  }
  uint16_t seg = m.mod == 3 ? lastEaSeg_ : m.seg;
  uint16_t off = m.mod == 3 ? lastEaOff_ : m.off;
  uint16_t value;
  if (m.reg == 3 || m.reg == 5) {
    value = Read16(seg, off);
  } else if (op == 0xFE) {
    value = static_cast<uint16_t>(0xFF00 | GetRm8(m));
  } else if (m.mod == 3 && m.rm == kSP && m.reg >= 6) {
    // PUSH SP through FF pushes SP as decremented, like 54.
    reg_[kSP] = static_cast<uint16_t>(reg_[kSP] - 2);
    Write16(seg_[kSS], reg_[kSP], reg_[kSP]);
    return;
  } else {
    value = GetRm16(m);
  }
  switch (m.reg) {
    case 2:
      Push(ip_);
      ip_ = value;
      break;
    case 3: {
      uint16_t newSeg = Read16(seg, static_cast<uint16_t>(off + 2));
      Push(seg_[kCS]);
      Push(ip_);
      seg_[kCS] = newSeg;
      ip_ = value;
      break;
    }
    case 4:
      ip_ = value;
      break;
    case 5:
      seg_[kCS] = Read16(seg, static_cast<uint16_t>(off + 2));
      ip_ = value;
      break;
    default:
      Push(value);
      break;
  }
}

// 27 DAA, 2F DAS, 37 AAA, 3F AAS.
void Cpu8086::DecimalAdjust(uint8_t op) {
  uint32_t al = reg_[kAX] & 0xFF;
  const uint32_t oldAl = al;
  const bool oldCf = flags_ & kFlagCarry;
  const bool oldAf = flags_ & kFlagAuxCarry;
  uint16_t f = static_cast<uint16_t>(flags_ & ~kFlagsArith);
  switch (op) {
    case 0x27:
    case 0x2F: {
      // The high digit is corrected when CF was set or AL was above 99h
      // (above 9Fh when AF was set), and CF ends up telling just that: the
      // carry or borrow of the low-digit correction does not reach it.
      // OF is that of adding (subtracting) both corrections at once.
      bool subtract = op == 0x2F;
      uint32_t adjust = 0;
      if ((al & 0x0F) > 9 || oldAf) {
        adjust = 0x06;
        f |= kFlagAuxCarry;
      }
      if (oldAl > (oldAf ? 0x9Fu : 0x99u) || oldCf) {
        adjust |= 0x60;
        f |= kFlagCarry;
      }
      al = (subtract ? al - adjust : al + adjust) & 0xFF;
      uint32_t overflow = subtract ? (oldAl ^ adjust) & (oldAl ^ al) : (oldAl ^ al) & (adjust ^ al);
      if (overflow & 0x80) f |= kFlagOverflow;
      f = static_cast<uint16_t>(f | SzpFlags<8>(al));
      reg_[kAX] = static_cast<uint16_t>((reg_[kAX] & 0xFF00) | al);
      break;
    }
    default: {
      // AL is corrected by 6 (or 0) within its byte, AH by one; SF, ZF, PF
      // and OF are those of the byte correction, before AL is masked.
      uint32_t ah = reg_[kAX] >> 8;
      uint32_t adjust = 0;
      if ((al & 0x0F) > 9 || oldAf) {
        adjust = 6;
        ah += op == 0x37 ? 1 : 0xFF;
        f |= kFlagAuxCarry | kFlagCarry;
      }
      al = (op == 0x37 ? al + adjust : al - adjust) & 0xFF;
      uint32_t overflow =
          op == 0x37 ? (oldAl ^ al) & (adjust ^ al) : (oldAl ^ adjust) & (oldAl ^ al);
      if (overflow & 0x80) f |= kFlagOverflow;
      f = static_cast<uint16_t>(f | SzpFlags<8>(al));
      reg_[kAX] = static_cast<uint16_t>(((ah & 0xFF) << 8) | (al & 0x0F));
      break;
    }
  }
  flags_ = f;
}

// ------------------------------------------------------------- execution ---

// One instruction with its prefixes.
ZVR_HOT void Cpu8086::Execute() {
  if (!prefixesPending_) {
    segOverride_ = -1;
    repPrefix_ = 0;
  }
  prefixesPending_ = false;
  const bool trap = (flags_ & kFlagTrap) != 0;
  uint8_t op = Fetch8();
  if (IsPrefix(op)) {
    int run = 0;
    do {
      if (op == 0xF2 || op == 0xF3) {
        repPrefix_ = op;
      } else if (op < 0x40) {
        segOverride_ = static_cast<int8_t>((op >> 3) & 3);
      }
      if (++run == kMaxPrefixRun) {
        prefixesPending_ = true;
        return;
      }
      op = Fetch8();
    } while (IsPrefix(op));
  }

// The eight ALU operations share six encodings each. Register operands take
// a path of their own: it is the common case and the cheapest.
#define ZVR_ALU_CASES(base, aluOp)                                                     \
  case base + 0: {                                                                     \
    uint8_t b = Fetch8();                                                              \
    if (b >= 0xC0) {                                                                   \
      uint32_t r = Alu<8>(aluOp, GetReg8(b & 7), GetReg8((b >> 3) & 7));               \
      if (aluOp != 7) SetReg8(b & 7, static_cast<uint8_t>(r));                         \
    } else {                                                                           \
      ModRm m = DecodeMemory(b);                                                       \
      uint32_t r = Alu<8>(aluOp, Read8(m.seg, m.off), GetReg8(m.reg));                 \
      if (aluOp != 7) Write8(m.seg, m.off, static_cast<uint8_t>(r));                   \
    }                                                                                  \
    break;                                                                             \
  }                                                                                    \
  case base + 1: {                                                                     \
    uint8_t b = Fetch8();                                                              \
    if (b >= 0xC0) {                                                                   \
      uint32_t r = Alu<16>(aluOp, reg_[b & 7], reg_[(b >> 3) & 7]);                    \
      if (aluOp != 7) reg_[b & 7] = static_cast<uint16_t>(r);                          \
    } else {                                                                           \
      ModRm m = DecodeMemory(b);                                                       \
      uint32_t r = Alu<16>(aluOp, Read16(m.seg, m.off), reg_[m.reg]);                  \
      if (aluOp != 7) Write16(m.seg, m.off, static_cast<uint16_t>(r));                 \
    }                                                                                  \
    break;                                                                             \
  }                                                                                    \
  case base + 2: {                                                                     \
    uint8_t b = Fetch8();                                                              \
    uint8_t dst = (b >> 3) & 7;                                                        \
    uint32_t src = b >= 0xC0 ? GetReg8(b & 7) : ReadMemory8(b);                        \
    uint32_t r = Alu<8>(aluOp, GetReg8(dst), src);                                     \
    if (aluOp != 7) SetReg8(dst, static_cast<uint8_t>(r));                             \
    break;                                                                             \
  }                                                                                    \
  case base + 3: {                                                                     \
    uint8_t b = Fetch8();                                                              \
    uint8_t dst = (b >> 3) & 7;                                                        \
    uint32_t src = b >= 0xC0 ? reg_[b & 7] : ReadMemory16(b);                          \
    uint32_t r = Alu<16>(aluOp, reg_[dst], src);                                       \
    if (aluOp != 7) reg_[dst] = static_cast<uint16_t>(r);                              \
    break;                                                                             \
  }                                                                                    \
  case base + 4: {                                                                     \
    uint32_t r = Alu<8>(aluOp, reg_[kAX] & 0xFF, Fetch8());                            \
    if (aluOp != 7) SetReg8(0, static_cast<uint8_t>(r));                               \
    break;                                                                             \
  }                                                                                    \
  case base + 5: {                                                                     \
    uint32_t r = Alu<16>(aluOp, reg_[kAX], Fetch16());                                 \
    if (aluOp != 7) reg_[kAX] = static_cast<uint16_t>(r);                              \
    break;                                                                             \
  }

  switch (op) {
    ZVR_ALU_CASES(0x00, 0)
    ZVR_ALU_CASES(0x08, 1)
    ZVR_ALU_CASES(0x10, 2)
    ZVR_ALU_CASES(0x18, 3)
    ZVR_ALU_CASES(0x20, 4)
    ZVR_ALU_CASES(0x28, 5)
    ZVR_ALU_CASES(0x30, 6)
    ZVR_ALU_CASES(0x38, 7)
#undef ZVR_ALU_CASES

    case 0x06: case 0x0E: case 0x16: case 0x1E:  // PUSH sreg
      Push(seg_[(op >> 3) & 3]);
      break;
    case 0x07: case 0x0F: case 0x17: case 0x1F:  // POP sreg (0F: POP CS)
      seg_[(op >> 3) & 3] = Pop();
      if (op == 0x17 && (flags_ & kFlagTrap)) inhibitTrap_ = true;
      break;
    case 0x27: case 0x2F: case 0x37: case 0x3F:
      DecimalAdjust(op);
      break;

    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
      reg_[op & 7] = static_cast<uint16_t>(IncDec<16>(reg_[op & 7], false));
      break;
    case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
      reg_[op & 7] = static_cast<uint16_t>(IncDec<16>(reg_[op & 7], true));
      break;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x55: case 0x56: case 0x57:
      Push(reg_[op & 7]);
      break;
    case 0x54:  // PUSH SP pushes the decremented SP
      reg_[kSP] = static_cast<uint16_t>(reg_[kSP] - 2);
      Write16(seg_[kSS], reg_[kSP], reg_[kSP]);
      break;
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F: {
      uint16_t v = Pop();
      reg_[op & 7] = v;
      break;
    }

    // 60-6F decode as 70-7F on the 8086.
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
      JumpShort(Condition(op & 0x0F));
      break;

    case 0x80: case 0x82: {
      ModRm m = DecodeModRm();
      uint32_t a = GetRm8(m);
      uint32_t r = Alu<8>(m.reg, a, Fetch8());
      if (m.reg != 7) SetRm8(m, static_cast<uint8_t>(r));
      break;
    }
    case 0x81: case 0x83: {
      ModRm m = DecodeModRm();
      uint32_t a = GetRm16(m);
      uint32_t imm = op == 0x81 ? Fetch16() : SignExtend8(Fetch8());
      uint32_t r = Alu<16>(m.reg, a, imm);
      if (m.reg != 7) SetRm16(m, static_cast<uint16_t>(r));
      break;
    }
    case 0x84: {
      ModRm m = DecodeModRm();
      Alu<8>(4, GetRm8(m), GetReg8(m.reg));
      break;
    }
    case 0x85: {
      ModRm m = DecodeModRm();
      Alu<16>(4, GetRm16(m), reg_[m.reg]);
      break;
    }
    case 0x86: {
      ModRm m = DecodeModRm();
      uint8_t a = GetRm8(m);
      uint8_t b = GetReg8(m.reg);
      SetReg8(m.reg, a);
      SetRm8(m, b);
      break;
    }
    case 0x87: {
      ModRm m = DecodeModRm();
      uint16_t a = GetRm16(m);
      uint16_t b = reg_[m.reg];
      reg_[m.reg] = a;
      SetRm16(m, b);
      break;
    }
    case 0x88: {
      ModRm m = DecodeModRm();
      SetRm8(m, GetReg8(m.reg));
      break;
    }
    case 0x89: {
      ModRm m = DecodeModRm();
      SetRm16(m, reg_[m.reg]);
      break;
    }
    case 0x8A: {
      ModRm m = DecodeModRm();
      SetReg8(m.reg, GetRm8(m));
      break;
    }
    case 0x8B: {
      ModRm m = DecodeModRm();
      reg_[m.reg] = GetRm16(m);
      break;
    }
    case 0x8C: {  // only two bits of reg select the segment register
      ModRm m = DecodeModRm();
      SetRm16(m, seg_[m.reg & 3]);
      break;
    }
    case 0x8D: {
      ModRm m = DecodeModRm();
      reg_[m.reg] = m.mod == 3 ? lastEaOff_ : m.off;
      break;
    }
    case 0x8E: {
      ModRm m = DecodeModRm();
      seg_[m.reg & 3] = GetRm16(m);
      if ((m.reg & 3) == kSS && (flags_ & kFlagTrap)) inhibitTrap_ = true;
      break;
    }
    case 0x8F: {  // POP r/m16, whatever the reg field
      ModRm m = DecodeModRm();
      SetRm16(m, Pop());
      break;
    }

    case 0x90:
      break;
    case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97: {
      uint16_t v = reg_[op & 7];
      reg_[op & 7] = reg_[kAX];
      reg_[kAX] = v;
      break;
    }
    case 0x98:
      reg_[kAX] = SignExtend8(static_cast<uint8_t>(reg_[kAX]));
      break;
    case 0x99:
      reg_[kDX] = (reg_[kAX] & 0x8000) ? 0xFFFF : 0;
      break;
    case 0x9A: {
      uint16_t off = Fetch16();
      uint16_t seg = Fetch16();
      Push(seg_[kCS]);
      Push(ip_);
      seg_[kCS] = seg;
      ip_ = off;
      break;
    }
    case 0x9B:  // WAIT: no coprocessor keeps TEST high
      break;
    case 0x9C:
      Push(flags_);
      break;
    case 0x9D:
      SetFlags(Pop());
      break;
    case 0x9E:
      flags_ = static_cast<uint16_t>((flags_ & 0xFF00) | ((reg_[kAX] >> 8) & kFlagsWritable & 0xFF) | 0x02);
      break;
    case 0x9F:
      SetReg8(4, static_cast<uint8_t>(flags_));
      break;

    case 0xA0:
      SetReg8(0, Read8(DataSeg(), Fetch16()));
      break;
    case 0xA1:
      reg_[kAX] = Read16(DataSeg(), Fetch16());
      break;
    case 0xA2:
      Write8(DataSeg(), Fetch16(), static_cast<uint8_t>(reg_[kAX]));
      break;
    case 0xA3:
      Write16(DataSeg(), Fetch16(), reg_[kAX]);
      break;
    case 0xA4: case 0xA6: case 0xAA: case 0xAC: case 0xAE:
      StringOp<8>(op);
      break;
    case 0xA5: case 0xA7: case 0xAB: case 0xAD: case 0xAF:
      StringOp<16>(op);
      break;
    case 0xA8:
      Alu<8>(4, reg_[kAX] & 0xFF, Fetch8());
      break;
    case 0xA9:
      Alu<16>(4, reg_[kAX], Fetch16());
      break;

    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
      SetReg8(op & 7, Fetch8());
      break;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
      reg_[op & 7] = Fetch16();
      break;

    case 0xC0: case 0xC2: {  // RET imm16 (C0 is its alias)
      uint16_t n = Fetch16();
      ip_ = Pop();
      reg_[kSP] = static_cast<uint16_t>(reg_[kSP] + n);
      break;
    }
    case 0xC1: case 0xC3:
      ip_ = Pop();
      break;
    case 0xC4: case 0xC5: {
      ModRm m = DecodeModRm();
      uint16_t seg = m.mod == 3 ? lastEaSeg_ : m.seg;
      uint16_t off = m.mod == 3 ? lastEaOff_ : m.off;
      reg_[m.reg] = Read16(seg, off);
      seg_[op == 0xC4 ? kES : kDS] = Read16(seg, static_cast<uint16_t>(off + 2));
      break;
    }
    case 0xC6: {  // MOV r/m8, imm8, whatever the reg field
      ModRm m = DecodeModRm();
      SetRm8(m, Fetch8());
      break;
    }
    case 0xC7: {
      ModRm m = DecodeModRm();
      SetRm16(m, Fetch16());
      break;
    }
    case 0xC8: case 0xCA: {  // RETF imm16 (C8 is its alias)
      uint16_t n = Fetch16();
      ip_ = Pop();
      seg_[kCS] = Pop();
      reg_[kSP] = static_cast<uint16_t>(reg_[kSP] + n);
      break;
    }
    case 0xC9: case 0xCB:
      ip_ = Pop();
      seg_[kCS] = Pop();
      break;
    case 0xCC:
      Interrupt(3);
      break;
    case 0xCD:
      Interrupt(Fetch8());
      break;
    case 0xCE:
      if (flags_ & kFlagOverflow) Interrupt(4);
      break;
    case 0xCF:
      ip_ = Pop();
      seg_[kCS] = Pop();
      SetFlags(Pop());
      break;

    case 0xD0: {
      ModRm m = DecodeModRm();
      SetRm8(m, static_cast<uint8_t>(Shift<8>(m.reg, GetRm8(m), 1)));
      break;
    }
    case 0xD1: {
      ModRm m = DecodeModRm();
      SetRm16(m, static_cast<uint16_t>(Shift<16>(m.reg, GetRm16(m), 1)));
      break;
    }
    case 0xD2: {
      ModRm m = DecodeModRm();
      SetRm8(m, static_cast<uint8_t>(Shift<8>(m.reg, GetRm8(m), reg_[kCX] & 0xFF)));
      break;
    }
    case 0xD3: {
      ModRm m = DecodeModRm();
      SetRm16(m, static_cast<uint16_t>(Shift<16>(m.reg, GetRm16(m), reg_[kCX] & 0xFF)));
      break;
    }
    case 0xD4: {  // AAM
      uint32_t base = Fetch8();
      if (base == 0) {
        Interrupt(0);
        break;
      }
      uint32_t al = reg_[kAX] & 0xFF;
      uint32_t low = al % base;
      reg_[kAX] = static_cast<uint16_t>((al / base) << 8 | low);
      flags_ = static_cast<uint16_t>((flags_ & ~kFlagsArith) | SzpFlags<8>(low));
      break;
    }
    case 0xD5: {  // AAD
      uint32_t base = Fetch8();
      uint32_t ah = reg_[kAX] >> 8;
      uint32_t al = Alu<8>(0, reg_[kAX] & 0xFF, (ah * base) & 0xFF);
      reg_[kAX] = static_cast<uint16_t>(al);
      break;
    }
    case 0xD6:  // SALC
      SetReg8(0, (flags_ & kFlagCarry) ? 0xFF : 0x00);
      break;
    case 0xD7:
      SetReg8(0, Read8(DataSeg(), static_cast<uint16_t>(reg_[kBX] + (reg_[kAX] & 0xFF))));
      break;
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
      DecodeModRm();  // ESC: no coprocessor
      break;

    case 0xE0: case 0xE1: case 0xE2: {
      reg_[kCX] = static_cast<uint16_t>(reg_[kCX] - 1);
      bool taken = reg_[kCX] != 0;
      if (op == 0xE0) taken = taken && !(flags_ & kFlagZero);
      if (op == 0xE1) taken = taken && (flags_ & kFlagZero);
      JumpShort(taken);
      break;
    }
    case 0xE3:
      JumpShort(reg_[kCX] == 0);
      break;
    case 0xE4:  // no devices: every port reads as all ones
      Fetch8();
      SetReg8(0, 0xFF);
      break;
    case 0xE5:
      Fetch8();
      reg_[kAX] = 0xFFFF;
      break;
    case 0xE6: case 0xE7:
      Fetch8();
      break;
    case 0xE8: {
      uint16_t disp = Fetch16();
      Push(ip_);
      ip_ = static_cast<uint16_t>(ip_ + disp);
      break;
    }
    case 0xE9: {
      uint16_t disp = Fetch16();
      ip_ = static_cast<uint16_t>(ip_ + disp);
      break;
    }
    case 0xEA: {
      uint16_t off = Fetch16();
      seg_[kCS] = Fetch16();
      ip_ = off;
      break;
    }
    case 0xEB:
      JumpShort(true);
      break;
    case 0xEC:
      SetReg8(0, 0xFF);
      break;
    case 0xED:
      reg_[kAX] = 0xFFFF;
      break;
    case 0xEE: case 0xEF:
      break;

    case 0xF4:
      stop_ = Cpu8086Stop::kHalted;
      break;
    case 0xF5:
      flags_ ^= kFlagCarry;
      break;
    case 0xF6: {
      ModRm m = DecodeModRm();
      Group3<8>(m);
      break;
    }
    case 0xF7: {
      ModRm m = DecodeModRm();
      Group3<16>(m);
      break;
    }
    case 0xF8: flags_ &= static_cast<uint16_t>(~kFlagCarry); break;
    case 0xF9: flags_ |= kFlagCarry; break;
    case 0xFA: flags_ &= static_cast<uint16_t>(~kFlagInterrupt); break;
    case 0xFB: flags_ |= kFlagInterrupt; break;
    case 0xFC: flags_ &= static_cast<uint16_t>(~kFlagDirection); break;
    case 0xFD: flags_ |= kFlagDirection; break;
    case 0xFE: case 0xFF:
      Group4And5(op);
      break;
    default:  // only prefixes remain, and they never get here
      break;
  }
  if (trap) [[unlikely]] {
    if (!inhibitTrap_ && stop_ == Cpu8086Stop::kNone) Interrupt(1);
    inhibitTrap_ = false;
  }
}

Cpu8086Stop Cpu8086::Step() {
  stop_ = Cpu8086Stop::kNone;
  Execute();
  return stop_;
}

Cpu8086RunResult Cpu8086::Run(const Cpu8086RunOptions& options) {
  Cpu8086RunResult result;
  stop_ = Cpu8086Stop::kNone;
  // CS:IP as one number; a value above 32 bits never matches.
  const uint64_t sentinel = options.stopAtReturn
                                ? (uint64_t{options.returnSeg} << 16 | options.returnOff)
                                : uint64_t{1} << 40;
  const bool polling = breakPoll_ && pollInterval_ != 0;
  uint64_t executed = 0;
  for (;;) {
    uint64_t chunk = options.budget - executed;
    if (polling && chunk > pollInterval_) chunk = pollInterval_;
    uint64_t done = 0;
    // Each repetition of a REP string instruction is work like one
    // instruction and shortens the stretch to the next poll, so that a loop
    // of long REPs is polled as often as any other loop; the budget still
    // counts instructions.
    repetitions_ = 0;
    while (done + repetitions_ < chunk) {
      if ((uint64_t{seg_[kCS]} << 16 | ip_) == sentinel) {
        result.stop = Cpu8086Stop::kReturned;
        result.executed = executed + done;
        return result;
      }
      Execute();
      ++done;
      if (stop_ != Cpu8086Stop::kNone) {
        result.stop = stop_;
        result.interrupt = stopVector_;
        result.executed = executed + done;
        return result;
      }
    }
    executed += done;
    if ((uint64_t{seg_[kCS]} << 16 | ip_) == sentinel) {
      result.stop = Cpu8086Stop::kReturned;
      break;
    }
    if (executed >= options.budget) {
      result.stop = Cpu8086Stop::kBudget;
      break;
    }
    if (polling && breakPoll_()) {
      result.stop = Cpu8086Stop::kBreak;
      break;
    }
  }
  result.executed = executed;
  return result;
}

}  // namespace zvr
