// The instruction loop: fetches one instruction at a time from the top call
// record, decodes opcode and B (B = 7 announces a 16-bit B, most significant
// byte first) and dispatches on the opcode, and for the simple instructions
// on B. Code, literals and locals are read through host pointers derived from
// the cached addresses; every fetch and index is checked against the cached
// lengths. not, integer + - * = <> < > BAnd BOr, real + - *, aref and
// set-aref on arrays (with the pop after a set-aref, and a[i] of two locals
// at once), paths of one symbol to a frame's own slot, iter-next and
// iter-done on an array's iterator, and the step of a counted loop (with the
// push of its increment, when that is 1) are done in the loop itself when
// they would not report; everything else goes to its routine. The loop
// allocates nothing itself but for real results; after any routine that may
// allocate or call it derives its pointers again.
#include "interp/loop.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "interp/call.h"
#include "interp/instructions.h"
#include "interp/opcodes.h"
#include "interp/paths.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/frames.h"
#include "objects/iterator_slots.h"
#include "prims/primitive_table.h"
#include "prims/prims.h"
#include "startup/fatal.h"

#if defined(__GNUC__) && !defined(ZVR_NO_THREADED_DISPATCH)
#define ZVR_HAS_THREADED_DISPATCH 1
#else
#define ZVR_HAS_THREADED_DISPATCH 0
#endif

namespace zvr {

namespace {

// The reports of the loop itself. Out of line, so that the loop stays small.
[[noreturn, gnu::cold, gnu::noinline]] void InvalidInstruction(uint32_t opcode) {
  std::fprintf(stderr, "InstructionLoop: invalid instruction %d", static_cast<int>(opcode));
  FatalError(nullptr);
}
[[noreturn, gnu::cold, gnu::noinline]] void InvalidSimpleInstruction(uint32_t b) {
  std::fprintf(stderr, "InstructionLoop: invalid simple instruction %d", static_cast<int>(b));
  FatalError(nullptr);
}
[[noreturn, gnu::cold, gnu::noinline]] void Fail(const char* message) { FatalError(message); }

constexpr uint32_t kMaxPc = 0xFFFF;  // a record's pc is 16 bits wide

// The 16-bit B of a long form, most significant byte first.
inline uintptr_t ReadLongB(const uint8_t* p) {
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
  // A 16-bit load and a rotation of its two bytes: the load's zero
  // extension stands, which the compiler makes again after a swap. (The
  // address sanitizer checks the plain read below, not this one.)
  using Bytes2 [[gnu::may_alias]] = uint16_t;
  uintptr_t b;
  asm("movzwl %1, %k0\n\trolw $8, %w0" : "=r"(b) : "m"(*reinterpret_cast<const Bytes2*>(p)));
  return b;
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint16_t b;
  std::memcpy(&b, p, 2);
  return __builtin_bswap16(b);
#else
  return (static_cast<uintptr_t>(p[0]) << 8) | p[1];
#endif
}

// Four bytes of code, the first in the low bits.
inline uint32_t CodeWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Sign extension of the 16-bit B of push-constant.
inline Ref ConstantRef(uint32_t b) { return (b & 0x8000u) ? (b | 0xFFFF0000u) : b; }

// IsReal(ref) and, when it is, RealValue(ref), from one look at the object.
inline bool RealOperand(Ref ref, double& value) {
  if (!IsPointer(ref)) return false;
  const uint8_t* p = HostAddress(RefToPointer(ref));
  const uint32_t header = HostHeader(p);
  if ((header & kKindMask) != kKindBinary || (header >> 8) != kHeaderSize + 8) return false;
  if (!IsKnownClass(HostClassOrMap(p), gRealClass)) return false;
  const uint64_t bits = ReadBigEndian64(p + kHeaderSize);
  std::memcpy(&value, &bits, 8);
  return true;
}

// The slots of ref and their count, if it is an array; nullptr otherwise.
inline uint8_t* ArraySlotsOf(Ref ref, uint32_t& count) {
  if (!IsPointer(ref)) return nullptr;
  uint8_t* p = HostAddress(RefToPointer(ref));
  if ((HostHeader(p) & kKindMask) != kKindArray) return nullptr;
  count = HostSlotCount(p);
  return p + kHeaderSize;
}

// The bits that are 0 in an integer Ref of an index that aref and set-aref
// take in the loop: not negative and below 2^20. A larger index takes the
// primitive's path (no array in the heap holds that many elements).
constexpr Ref kLoopIndexMask = 0xFFC00003u;
static_assert(IsInt(IntToRef(0xFFFFF)) && (IntToRef(0xFFFFF) & kLoopIndexMask) == 0 &&
              (IntToRef(0x100000) & kLoopIndexMask) != 0 && (IntToRef(-1) & kLoopIndexMask) != 0);

// The element of the object at host address p that the integer Ref index
// designates (an index that kLoopIndexMask lets through, so the Ref is 4
// times it: the element's offset), if the object is an array whose slots
// hold it whole: the header and the element are read through the one
// address. The size less the end of the element, in the header's size bits,
// keeps the kind bits as they are and sets the top bit when the element
// does not fit (and when 8 MiB or more of the object lie beyond it, which
// the primitive then takes): kind and size are tested at once.
inline uint8_t* ArrayElement(uint8_t* p, Ref index) {
  const uint32_t rest = HostHeader(p) - ((index + kHeaderSize + 4) << 8);
  if ((rest & (0x80000000u | kKindMask)) != kKindArray) return nullptr;
  return p + kHeaderSize + static_cast<uintptr_t>(index);
}
static_assert(((kHeaderSize + 4 * 0x100000u) << 8) < 0x80000000u, "an index that fits leaves the top bit clear");

// The element that aref reads in the loop: of an array Ref, by an index Ref
// that kLoopIndexMask lets through; nullptr for anything else.
inline const uint8_t* LoopElement(Ref array, Ref index) {
  const uint32_t address = RefToPointer(array);
  if ((index & kLoopIndexMask) != 0 || (address & 3) != 0) return nullptr;
  return ArrayElement(HostAddress(address), index);
}

// branch-if-true and branch-if-false in their long forms.
constexpr uint8_t kLongBranchIfTrue = (static_cast<uint32_t>(Opcode::kBranchIfTrue) << 3) | kLongFormB;
constexpr uint8_t kLongBranchIfFalse = (static_cast<uint32_t>(Opcode::kBranchIfFalse) << 3) | kLongFormB;
static_assert((kLongBranchIfTrue | 8u) == kLongBranchIfFalse);

// pop in its one-byte form.
constexpr uint8_t kShortPop = (static_cast<uint32_t>(Opcode::kSimple) << 3) | static_cast<uint32_t>(SimpleOp::kPop);

// aref in its one-byte form.
constexpr uint8_t kShortAref = (static_cast<uint32_t>(Opcode::kFreqFunc) << 3) | kPrimitiveFqfnAref;

// incr-var in its long form.
constexpr uint8_t kLongIncrVar = (static_cast<uint32_t>(Opcode::kIncrVar) << 3) | kLongFormB;

// get-var in its long form, and push in its one-byte forms (B in the low bits).
constexpr uint8_t kLongGetVar = (static_cast<uint32_t>(Opcode::kGetVar) << 3) | kLongFormB;
constexpr uint8_t kShortPush = static_cast<uint32_t>(Opcode::kPush) << 3;

// branch-if-loop-not-done in its long form, as counted loops end.
constexpr uint8_t kLongLoopBranch = (static_cast<uint32_t>(Opcode::kBranchIfLoopNotDone) << 3) | kLongFormB;

// What pushes the limit of a counted loop's step, by the first byte of the
// instruction after its incr-var: the forms that the step takes at once, as
// bits (push of a literal, get-var of a local, push-constant of an integer:
// 0 and 1 in the one-byte form, any B in the long form, where B's low bits
// tell; 0 for every other byte).
constexpr uint8_t kLimitLong = 1, kLimitLiteral = 2, kLimitLocal = 4, kLimitConstant = 8;
constexpr std::array<uint8_t, 256> MakeLoopLimits() {
  std::array<uint8_t, 256> limits{};
  for (uint32_t b = 0; b < kLongFormB; ++b) {
    limits[(static_cast<uint32_t>(Opcode::kPush) << 3) | b] = kLimitLiteral;
    limits[(static_cast<uint32_t>(Opcode::kGetVar) << 3) | b] = kLimitLocal;
    if (IsInt(b)) limits[(static_cast<uint32_t>(Opcode::kPushConstant) << 3) | b] = kLimitConstant;
  }
  limits[(static_cast<uint32_t>(Opcode::kPush) << 3) | kLongFormB] = kLimitLong | kLimitLiteral;
  limits[(static_cast<uint32_t>(Opcode::kGetVar) << 3) | kLongFormB] = kLimitLong | kLimitLocal;
  limits[(static_cast<uint32_t>(Opcode::kPushConstant) << 3) | kLongFormB] = kLimitLong | kLimitConstant;
  return limits;
}
constexpr std::array<uint8_t, 256> kLoopLimits = MakeLoopLimits();

// The caller's record is on top again: its cached addresses.
inline void ReturnToCaller() { RestoreCallerCache(); }

#define ZVR_LOOP_NAME SwitchLoop
#define ZVR_LOOP_THREADED 0
#include "interp/loop_body.inc"
#undef ZVR_LOOP_NAME
#undef ZVR_LOOP_THREADED

#if ZVR_HAS_THREADED_DISPATCH
#define ZVR_LOOP_NAME ThreadedLoop
#define ZVR_LOOP_THREADED 1
#include "interp/loop_body.inc"
#undef ZVR_LOOP_NAME
#undef ZVR_LOOP_THREADED
#endif

}  // namespace

LoopDispatch gLoopDispatch = ZVR_HAS_THREADED_DISPATCH ? LoopDispatch::kThreaded : LoopDispatch::kSwitch;

bool HasThreadedDispatch() { return ZVR_HAS_THREADED_DISPATCH != 0; }

void InstructionLoop() {
#if ZVR_HAS_THREADED_DISPATCH
  if (gLoopDispatch == LoopDispatch::kThreaded) {
    ThreadedLoop();
    return;
  }
#endif
  SwitchLoop();
}

}  // namespace zvr
