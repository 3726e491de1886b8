// The instruction loop: fetches one instruction at a time from the top call
// record, decodes opcode and B (B = 7 announces a 16-bit B, most significant
// byte first) and dispatches through a jump table on the opcode and a second
// on B for the simple instructions. Code, literals and locals are read
// through host pointers derived from the cached addresses; every fetch and
// index is checked against the cached lengths. The loop allocates nothing
// itself; after any routine that may allocate or call it derives its
// pointers again.
#include "interp/loop.h"

#include <cstdio>
#include <cstring>

#include "interp/call.h"
#include "interp/instructions.h"
#include "interp/opcodes.h"
#include "interp/paths.h"
#include "interp/stacks.h"
#include "prims/prims.h"
#include "startup/fatal.h"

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

inline Ref ReadRef(const uint8_t* p) {
  Ref r;
  std::memcpy(&r, p, 4);
  return r;
}
inline void WriteRef(uint8_t* p, Ref r) { std::memcpy(p, &r, 4); }

// Sign extension of the 16-bit B of push-constant.
inline Ref ConstantRef(uint32_t b) { return (b & 0x8000u) ? (b | 0xFFFF0000u) : b; }

}  // namespace

void InstructionLoop() {
  if (gDepth < 0) return;  // nothing to run
  RefreshCachedPointers();

  CallRecord* record;
  const uint8_t* code;
  uint32_t codeLimit;
  const uint8_t* literals;
  uint32_t literalCount;
  uint8_t* locals;
  uint32_t localCount;
  uint32_t pc;

  // Takes the running record and its cached addresses afresh: after a call
  // or return, and after anything that may have moved objects.
  auto reload = [&]() {
    record = &gFunctionStack[gDepth];
    pc = record->pc;
    code = gCached.code;
    codeLimit = gCached.codeLength < kMaxPc ? gCached.codeLength : kMaxPc;
    literalCount = gCached.literalCount;
    literals = literalCount != 0 ? HostAddress(gCached.literals + kHeaderSize) : nullptr;
    localCount = gCached.argFrameSlots;
    locals = localCount != 0 ? HostAddress(gCached.argFrame + kHeaderSize) : nullptr;
  };
  reload();

  auto jump = [&](uint32_t target) {
    pc = target;
    record->pc = static_cast<uint16_t>(target);
    PollBreak();
  };

  for (;;) {
    // Fetch and decode. The record's pc always holds the offset of the next
    // byte, so that a report or a call made by this instruction sees it.
    if (pc >= codeLimit) Fail("InstructionLoop: pc beyond end of instructions");
    const uint32_t first = code[pc++];
    const uint32_t opcode = first >> 3;
    uint32_t b = first & 7u;
    if (b == kLongFormB) {
      if (codeLimit - pc < 2) Fail("InstructionLoop: pc beyond end of instructions");
      b = (static_cast<uint32_t>(code[pc]) << 8) | code[pc + 1];
      pc += 2;
    }
    record->pc = static_cast<uint16_t>(pc);

    switch (static_cast<Opcode>(opcode)) {
      case Opcode::kSimple:
        switch (b) {
          case static_cast<uint32_t>(SimpleOp::kPop):
            PopRef();
            break;
          case static_cast<uint32_t>(SimpleOp::kDup): {
            Ref top = PeekRef(0);
            PushRef(top);
            break;
          }
          case static_cast<uint32_t>(SimpleOp::kReturn):
            --gDepth;
            if (gDepth < 0) return;
            RefreshCachedPointers();
            reload();
            break;
          case static_cast<uint32_t>(SimpleOp::kPushSelf):
            PushRef(record->receiver);
            break;
          case static_cast<uint32_t>(SimpleOp::kSetLexScope):
            InsSetLexScope();
            reload();
            break;
          case static_cast<uint32_t>(SimpleOp::kIterNext):
            InsIterNext();
            break;
          case static_cast<uint32_t>(SimpleOp::kIterDone):
            InsIterDone();
            break;
          case static_cast<uint32_t>(SimpleOp::kPopHandlers):
            Fail("InstructionLoop: pop-handlers not implemented");
          default:
            InvalidSimpleInstruction(b);
        }
        break;

      case Opcode::kPush:
        if (b >= literalCount) Fail("InstructionLoop: literal index beyond the literals");
        PushRef(ReadRef(literals + 4 * b));
        break;

      case Opcode::kPushConstant: {
        Ref value = ConstantRef(b);
        // A constant with the pointer tag would designate an arbitrary address.
        if (IsPointer(value)) Fail("InstructionLoop: push-constant of a pointer Ref");
        PushRef(value);
        break;
      }

      case Opcode::kCall:
        PushFunction(kCallGlobal, static_cast<uint16_t>(b));
        reload();
        break;
      case Opcode::kInvoke:
        PushFunction(kCallInvoke, static_cast<uint16_t>(b));
        reload();
        break;
      case Opcode::kSend:
        PushFunction(kCallSend, static_cast<uint16_t>(b));
        reload();
        break;
      case Opcode::kSendIfDefined:
        PushFunction(kCallSendIfDefined, static_cast<uint16_t>(b));
        reload();
        break;
      case Opcode::kResend:
        PushFunction(kCallResend, static_cast<uint16_t>(b));
        reload();
        break;
      case Opcode::kResendIfDefined:
        PushFunction(kCallResendIfDefined, static_cast<uint16_t>(b));
        reload();
        break;

      // Every branch taken polls the break flag, so that an endless loop
      // ends on the user's request.
      case Opcode::kBranch:
        jump(b);
        break;
      case Opcode::kBranchIfTrue:
        if (PopRef() != kNil) jump(b);
        break;
      case Opcode::kBranchIfFalse:
        if (PopRef() == kNil) jump(b);
        break;

      case Opcode::kFindVar:
        if (b >= literalCount) Fail("InstructionLoop: literal index beyond the literals");
        InsFindVar(ReadRef(literals + 4 * b));
        reload();
        break;
      case Opcode::kGetVar:
        if (b >= localCount) Fail("InstructionLoop: local index beyond the argFrame");
        PushRef(ReadRef(locals + 4 * b));
        break;
      case Opcode::kSetVar: {
        if (b >= localCount) Fail("InstructionLoop: local index beyond the argFrame");
        Ref value = PopRef();
        WriteRef(locals + 4 * b, value);
        break;
      }
      case Opcode::kFindAndSetVar:
        if (b >= literalCount) Fail("InstructionLoop: literal index beyond the literals");
        InsFindAndSetVar(b);
        reload();
        break;

      case Opcode::kMakeFrame:
        InsMakeFrame(static_cast<uint16_t>(b));
        reload();
        break;
      case Opcode::kMakeArray:
        InsMakeArray(static_cast<uint16_t>(b));
        reload();
        break;
      case Opcode::kGetPath:
        InsGetPath(static_cast<uint8_t>(b & 0xFF));
        reload();
        break;
      case Opcode::kSetPath:
        InsSetPath(static_cast<uint8_t>(b & 0xFF));
        reload();
        break;

      case Opcode::kIncrVar: {
        if (b >= localCount) Fail("InstructionLoop: local index beyond the argFrame");
        Ref increment = PeekRef(0);
        Ref old = ReadRef(locals + 4 * b);
        if (!IsInt(increment) || !IsInt(old)) Fail("InstructionLoop: non-integer operands for incr-var");
        Ref sum = old + increment;
        WriteRef(locals + 4 * b, sum);
        PushRef(sum);
        break;
      }

      case Opcode::kBranchIfLoopNotDone: {
        Ref limit = PopRef();
        Ref index = PopRef();
        Ref increment = PopRef();
        if (!IsInt(limit) || !IsInt(index) || !IsInt(increment)) {
          Fail("InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer");
        }
        if (increment == 0) Fail("InstructionLoop: branch-if-loop-not-done incr is zero");
        const int32_t step = static_cast<int32_t>(increment);
        const int32_t i = static_cast<int32_t>(index);
        const int32_t end = static_cast<int32_t>(limit);
        if (step > 0 ? i <= end : i >= end) jump(b);
        break;
      }

      case Opcode::kFreqFunc:
        CallFqfn(static_cast<uint16_t>(b));
        reload();
        break;

      case Opcode::kNewHandlers:
        Fail("InstructionLoop: new-handlers not implemented");

      default:
        InvalidInstruction(opcode);
    }
  }
}

}  // namespace zvr
