// The ten native types of 8086Function parameters and results: their names
// and word counts (one table), the conversion of arguments into the
// parameter word list, and of the returned DX:AX back into a Ref.
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

class NativeArena;

// A type's code is its position in kNativeTypes, which is also the order in
// which ResolveNativeType tries the names.
enum NativeTypeCode : uint8_t {
  kNativeBinary,
  kNativeChar,
  kNativeHandle,
  kNativeInt8,
  kNativeInt16,
  kNativeInt32,
  kNativeUInt8,
  kNativeUInt16,
  kNativeUInt32,
  kNativeVoid,
};

struct NativeType {
  const char* name;
  uint8_t words;  // words of an argument of this type in the parameter list
};

inline constexpr NativeType kNativeTypes[] = {
    {"binary", 2}, {"char", 1},  {"handle", 2}, {"int8", 1},   {"int16", 1},
    {"int32", 2},  {"uint8", 1}, {"uint16", 1}, {"uint32", 2}, {"void", 0},
};
inline constexpr uint32_t kNativeTypeCount = sizeof(kNativeTypes) / sizeof(kNativeTypes[0]);

// The parameter word list holds at most this many words.
inline constexpr uint32_t kMaxParameterWords = 16;

// The code of a type symbol, names compared without regard to case. Stops
// with "ResolveNativeType: unsupported type " and the name (or "(not a
// symbol)" for a value that is no symbol at all).
uint8_t ResolveNativeType(Ref type);

// Whether value is acceptable for a parameter of type code. Stops with
// "CheckNativeParameterType: incorrect input type" for void (or any code
// without an argument form).
bool CheckNativeParameterType(Ref value, uint8_t code);

// Whether value is a handle object: a 4-byte binary object of class Handle.
bool IsHandle(Ref value);

// Converts the count topmost Ref stack entries (argument 0 deepest), read in
// place, by the types of the in array into buffer, then removes them from the
// stack. A binary argument is placed in arena, which gives the address that
// its words carry. Returns the number of words. Allocates nothing.
uint32_t ConvertNativeParameters(Ref in, uint16_t* buffer, uint16_t count, NativeArena& arena);

// The Ref of the 32-bit result DX:AX by the output type code. May allocate
// (a handle); stops with "NativeTypeToRef: invalid output type" for binary.
Ref NativeTypeToRef(uint32_t result, uint8_t code);

// nil for 0, otherwise a new handle object holding value (low byte first).
// May run the collector.
Ref MakeHandle(uint32_t value);

}  // namespace zvr
