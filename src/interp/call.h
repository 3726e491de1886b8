// PushFunction, the one routine that starts every call: sends, resends,
// global calls and calls of function values, of CodeBlocks (a call record is
// pushed and the loop runs the callee), built-in functions and native
// functions (both run at once and leave their result on the Ref stack).
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

enum CallKind : uint8_t {
  kCallSend = 0,
  kCallSendIfDefined = 1,
  kCallResend = 2,
  kCallResendIfDefined = 3,
  kCallGlobal = 4,
  kCallInvoke = 5,
};

// What the reports of a call of a function value (which has no name) end
// with; the function-stack dump shows such a record the same way.
inline constexpr const char* kUnnamedFunction = "function name unknown";

// Pushes a complete call record for a CodeBlock, or runs a built-in or native
// function at once and leaves its result on the Ref stack. May allocate.
void PushFunction(CallKind kind, uint16_t argCount);

}  // namespace zvr
