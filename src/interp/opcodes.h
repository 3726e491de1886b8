// The instruction set, declared once: every opcode with its name, the kind of
// its B operand and its stack effect, the simple instructions of opcode 0, and
// the encoding of one instruction. The instruction loop, the disassembler
// (nsdump), the assembler (nspack) and the compiler (nsc) all read these
// tables and decode or encode through them.
#pragma once

#include <cstdint>

namespace zvr {

// What the B operand of an instruction designates.
enum class OperandKind : uint8_t {
  kSimple,     // opcode 0: B selects a simple instruction
  kInvalid,    // no instruction has this opcode
  kLiteral,    // index into the function's literal array
  kSymbolLiteral,  // index into the literal array, naming a variable
  kConstant,   // the Ref itself, sign-extended from 16 bits
  kArgCount,   // number of arguments of a call
  kTarget,     // absolute pc of a branch target
  kLocal,      // slot index in the call's argFrame
  kCount,      // number of values (make-frame, make-array; 0xFFFF for a sized array)
  kFlag,       // low 8 bits of B
  kPrimitive,  // primitive number of freq-func
  kNone,       // B is not used
};

// X(opcode, Identifier, "name", operand kind, "stack effect")
#define ZVR_OPCODES(X)                                                                       \
  X(0, Simple, "simple", kSimple, "see the simple instructions")                            \
  X(1, Invalid1, "invalid-1", kInvalid, "")                                                \
  X(2, Invalid2, "invalid-2", kInvalid, "")                                                \
  X(3, Push, "push", kLiteral, "-- literal")                                                \
  X(4, PushConstant, "push-constant", kConstant, "-- value")                                \
  X(5, Call, "call", kArgCount, "args name -- result")                                      \
  X(6, Invoke, "invoke", kArgCount, "args function -- result")                              \
  X(7, Send, "send", kArgCount, "args receiver name -- result")                             \
  X(8, SendIfDefined, "send-if-defined", kArgCount, "args receiver name -- result|nil")     \
  X(9, Resend, "resend", kArgCount, "args name -- result")                                  \
  X(10, ResendIfDefined, "resend-if-defined", kArgCount, "args name -- result|nil")         \
  X(11, Branch, "branch", kTarget, "--")                                                    \
  X(12, BranchIfTrue, "branch-if-true", kTarget, "value --")                                \
  X(13, BranchIfFalse, "branch-if-false", kTarget, "value --")                              \
  X(14, FindVar, "find-var", kSymbolLiteral, "-- value")                                    \
  X(15, GetVar, "get-var", kLocal, "-- value")                                              \
  X(16, MakeFrame, "make-frame", kCount, "values map -- frame")                             \
  X(17, MakeArray, "make-array", kCount, "elements class -- array | size class -- array")  \
  X(18, GetPath, "get-path", kFlag, "object path -- value")                                 \
  X(19, SetPath, "set-path", kFlag, "object path value -- [value]")                         \
  X(20, SetVar, "set-var", kLocal, "value --")                                              \
  X(21, FindAndSetVar, "find-and-set-var", kSymbolLiteral, "value --")                      \
  X(22, IncrVar, "incr-var", kLocal, "incr -- incr value")                                  \
  X(23, BranchIfLoopNotDone, "branch-if-loop-not-done", kTarget, "incr index limit --")     \
  X(24, FreqFunc, "freq-func", kPrimitive, "operands -- result")                            \
  X(25, NewHandlers, "new-handlers", kNone, "")                                             \
  X(26, Invalid26, "invalid-26", kInvalid, "")                                              \
  X(27, Invalid27, "invalid-27", kInvalid, "")                                              \
  X(28, Invalid28, "invalid-28", kInvalid, "")                                              \
  X(29, Invalid29, "invalid-29", kInvalid, "")                                              \
  X(30, Invalid30, "invalid-30", kInvalid, "")                                              \
  X(31, Invalid31, "invalid-31", kInvalid, "")

// X(B, Identifier, "name", "stack effect")
#define ZVR_SIMPLE_INSTRUCTIONS(X)                     \
  X(0, Pop, "pop", "value --")                         \
  X(1, Dup, "dup", "value -- value value")             \
  X(2, Return, "return", "result -- result (to caller)") \
  X(3, PushSelf, "push-self", "-- receiver")           \
  X(4, SetLexScope, "set-lex-scope", "function -- closure") \
  X(5, IterNext, "iter-next", "iterator --")           \
  X(6, IterDone, "iter-done", "iterator -- boolean")   \
  X(7, PopHandlers, "pop-handlers", "")

enum class Opcode : uint8_t {
#define ZVR_OPCODE_ENUM(number, id, name, kind, effect) k##id = number,
  ZVR_OPCODES(ZVR_OPCODE_ENUM)
#undef ZVR_OPCODE_ENUM
};

enum class SimpleOp : uint8_t {
#define ZVR_SIMPLE_ENUM(number, id, name, effect) k##id = number,
  ZVR_SIMPLE_INSTRUCTIONS(ZVR_SIMPLE_ENUM)
#undef ZVR_SIMPLE_ENUM
};

struct OpcodeInfo {
  const char* name;
  OperandKind operand;
  const char* stackEffect;
};

inline constexpr OpcodeInfo kOpcodeTable[32] = {
#define ZVR_OPCODE_INFO(number, id, name, kind, effect) {name, OperandKind::kind, effect},
    ZVR_OPCODES(ZVR_OPCODE_INFO)
#undef ZVR_OPCODE_INFO
};

inline constexpr const char* kSimpleNames[8] = {
#define ZVR_SIMPLE_NAME(number, id, name, effect) name,
    ZVR_SIMPLE_INSTRUCTIONS(ZVR_SIMPLE_NAME)
#undef ZVR_SIMPLE_NAME
};

// The first byte of an instruction: opcode in bits 7..3, B (or 7 for the
// long form, which a 16-bit big-endian B follows) in bits 2..0.
inline constexpr uint8_t kLongFormB = 7;
inline constexpr uint32_t kShortFormLength = 1;
inline constexpr uint32_t kLongFormLength = 3;

// One instruction as it stands in code: its opcode, its B and its length in
// bytes (0 when the code ends inside its long form).
struct DecodedInstruction {
  uint32_t opcode;
  uint32_t b;
  uint32_t length;
};

// The instruction that starts at code[pc], in code of codeLength bytes;
// pc must be below codeLength.
inline constexpr DecodedInstruction DecodeInstruction(const uint8_t* code, uint32_t codeLength, uint32_t pc) {
  const uint32_t first = code[pc];
  if ((first & 7u) != kLongFormB) return {first >> 3, first & 7u, kShortFormLength};
  if (codeLength - pc < kLongFormLength) return {first >> 3, kLongFormB, 0};
  return {first >> 3, (static_cast<uint32_t>(code[pc + 1]) << 8) | code[pc + 2], kLongFormLength};
}

// Appends the instruction to bytes (a container of uint8_t): the one-byte
// form when B is below 7, unless the long form is asked for.
template <typename Bytes>
void AppendInstruction(Bytes& bytes, Opcode opcode, uint16_t b, bool longForm = false) {
  const auto first = static_cast<uint8_t>(static_cast<uint32_t>(opcode) << 3);
  if (b < kLongFormB && !longForm) {
    bytes.push_back(static_cast<uint8_t>(first | b));
    return;
  }
  bytes.push_back(static_cast<uint8_t>(first | kLongFormB));
  bytes.push_back(static_cast<uint8_t>(b >> 8));
  bytes.push_back(static_cast<uint8_t>(b & 0xFF));
}

}  // namespace zvr
