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

void PushFunction(CallKind kind, uint16_t argCount);

}  // namespace zvr
