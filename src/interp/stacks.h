// The interpreter's two fixed stacks, the Ref stack (32 entries) and the
// function stack (16 call records), and the cached addresses of the running
// function. Both stacks are collector roots: a Ref kept across anything that
// may allocate lives on the Ref stack (pushed before, popped after), and any
// object address is derived again from it afterwards.
#pragma once

#include <cstdint>

#include "memory/ref.h"
#include "startup/fatal.h"

namespace zvr {

inline constexpr int kRefStackSize = 32;
inline constexpr int kFunctionStackSize = 16;

struct CallRecord {
  Ref function;     // the CodeBlock being run
  uint16_t pc;      // offset of the next instruction byte
  Ref argFrame;     // this call's frame of arguments and locals
  Ref receiver;     // self
  Ref implementor;  // where the running method was found
  Ref name;         // message or function name; nil for a function value
};

extern Ref gRefStack[kRefStackSize];
extern int16_t gRefTop;  // index of the top entry, -1 when empty
extern CallRecord gFunctionStack[kFunctionStackSize];
extern int16_t gDepth;   // index of the top record, -1 when none

// What the instruction loop reads of the top record's function, derived by
// RefreshCachedPointers. A function whose slots no longer hold the right kinds
// of objects gets lengths of 0, so that the loop's bounds checks stop it.
struct CachedFunction {
  const uint8_t* code;     // data byte 0 of the instructions
  uint32_t codeLength;     // bytes of instructions
  uint32_t literals;       // address of the literals array
  uint32_t literalCount;
  uint32_t argFrame;       // address of the record's argFrame
  uint32_t argFrameSlots;
  Ref instructionsRef;     // the function's slots 1 and 2 they were derived from
  Ref literalsRef;
};
extern CachedFunction gCached;
// The value of gObjectMoves (memory/heap.h) when gCached was derived.
extern uint32_t gCachedMoves;

[[noreturn]] void RefStackOverflow();
[[noreturn]] void RefStackUnderflow();

inline void PushRef(Ref value) {
  if (gRefTop >= kRefStackSize - 1) RefStackOverflow();
  gRefStack[++gRefTop] = value;
}
inline Ref PopRef() {
  if (gRefTop < 0) RefStackUnderflow();
  return gRefStack[gRefTop--];
}
// The entry n places below the top (0 = top); stops with the underflow report
// when the stack holds fewer than n + 1 entries.
inline Ref& PeekRef(int n) {
  if (gRefTop - n < 0) RefStackUnderflow();
  return gRefStack[gRefTop - n];
}
// Ensures that at least n entries are on the Ref stack.
inline void RequireRefs(int n) {
  if (gRefTop + 1 < n) RefStackUnderflow();
}
// Stops with the overflow report unless n more entries fit on the Ref stack:
// for a path that pushes them only when a cache is stale, so that whether it
// overflows never depends on the cache.
inline void RequireRefRoom(int n) {
  if (gRefTop + n > kRefStackSize - 1) RefStackOverflow();
}
inline void SwapTopRefs() {
  RequireRefs(2);
  Ref t = gRefStack[gRefTop];
  gRefStack[gRefTop] = gRefStack[gRefTop - 1];
  gRefStack[gRefTop - 1] = t;
}
inline void EmptyRefStack() { gRefTop = -1; }

void RefreshCachedPointers();

// A record's cached addresses, and when they were derived.
struct SavedCache {
  CachedFunction cached;
  uint32_t moves;
};
extern SavedCache gSavedCaches[kFunctionStackSize];

// Before a call record is pushed: remembers the cached addresses of the
// record on top, which become its own again when the callee returns, unless
// objects have moved or changed size meanwhile or its function lies in the
// heap (where its slots may have been changed).
inline void SaveCallerCache() {
  if (gDepth < 0) return;
  gSavedCaches[gDepth] = {gCached, gCachedMoves};
}

// After a return: the cached addresses of the record on top again, as
// RefreshCachedPointers would derive them.
void RestoreCallerCache();

}  // namespace zvr
