// The native types: resolving a type symbol to its code, the argument check,
// the conversion of the arguments into the parameter word list (binary
// arguments are placed in the native arena on the way), and the conversion
// of DX:AX back into a Ref, with the handle objects that results may make.
#include "native/native_types.h"

#include <string>

#include "globals/igfn.h"
#include "interp/stacks.h"
#include "memory/heap.h"
#include "native/native_machine.h"
#include "objects/symbols.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

WellKnownSymbol handleSymbol("Handle");

// A symbol whose name is text, reading no byte past the symbol object.
bool IsTypeSymbolNamed(Ref ref, const char* text) {
  // IsSymbol has to come first, because RefToPointer and the name comparison only make sense for a
  // symbol object.
  return IsSymbol(ref) && SymbolObjectNamed(RefToPointer(ref), text);
}

uint16_t Low16(uint32_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
uint16_t High16(uint32_t value) { return static_cast<uint16_t>(value >> 16); }

}  // namespace

// A linear search of kNativeTypes, where the index of the matching entry is the code returned, so
// the enum and the table must keep the same order.
uint8_t ResolveNativeType(Ref type) {
  for (uint32_t code = 0; code < kNativeTypeCount; ++code) {
    if (IsTypeSymbolNamed(type, kNativeTypes[code].name)) return static_cast<uint8_t>(code);
  }
  // A value that is no symbol has no text to read, so it is reported before SymbolText is called.
  if (!IsSymbol(type)) FatalErrorWithName("ResolveNativeType: unsupported type ", "(not a symbol)");
  std::string name(SymbolText(type), SymbolNameLength(type));
  FatalErrorWithName("ResolveNativeType: unsupported type ", name.c_str());
}

bool IsHandle(Ref value) {
  // Each test guards the next: the object is read only once value is known to be a pointer, and
  // its class only once its kind and length fit.
  if (!IsPointer(value)) return false;
  uint32_t object = RefToPointer(value);
  return ObjectKind(object) == kKindBinary && DataLength(object) == 4 &&
         IsTypeSymbolNamed(ClassOrMap(object), "Handle");
}

// Checks the kind of value only, never its range, so 300 passes as int8. nil is accepted for
// binary and handle.
bool CheckNativeParameterType(Ref value, uint8_t code) {
  switch (code) {
    case kNativeBinary: return value == kNil || IsBinary(value);
    case kNativeChar: return IsChar(value);
    case kNativeHandle: return value == kNil || IsHandle(value);
    case kNativeInt8:
    case kNativeInt16:
    case kNativeInt32:
    case kNativeUInt8:
    case kNativeUInt16:
    case kNativeUInt32: return IsInt(value);
    default: FatalError("CheckNativeParameterType: incorrect input type");
  }
}

uint32_t ConvertNativeParameters(Ref in, uint16_t* buffer, uint16_t count, NativeArena& arena) {
  RequireRefs(count);
  // gRefTop is the index of the topmost entry: with gRefTop 9 and count 3, the arguments are at 7,
  // 8 and 9.
  const int first = gRefTop - count + 1;
  const uint32_t inObject = RefToPointer(in);
  uint32_t w = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (w == kMaxParameterWords) FatalError("ConvertNativeParameters: too many parameters");
    const uint8_t code = ResolveNativeType(ObjectSlot(inObject, i));
    const Ref argument = gRefStack[first + static_cast<int>(i)];
    if (!CheckNativeParameterType(argument, code)) FatalError("ConvertNativeParameters: wrong parameter type");
    // With 15 words used, a one-word argument still fits, but a two-word one would write
    // buffer[16], past the end.
    if (kNativeTypes[code].words == 2 && w == kMaxParameterWords - 1) {
      FatalError("ConvertNativeParameters: too many parameters");
    }
    const uint32_t value = static_cast<uint32_t>(RefToInt(argument));
    switch (code) {
      case kNativeBinary: {
        // A far pointer in list order: segment, then offset.
        uint32_t linear = argument == kNil ? 0 : arena.Place(argument);
        // Linear 10608h becomes 1060h:0008h. The segment is pushed first, so the offset lies at
        // the lower stack address, as a far pointer is laid out in memory. nil becomes
        // 0000h:0000h.
        buffer[w++] = static_cast<uint16_t>(linear >> 4);
        buffer[w++] = static_cast<uint16_t>(linear & 15);
        break;
      }
      case kNativeChar: buffer[w++] = static_cast<uint16_t>(RefToChar(argument) & 0xFF); break;
      case kNativeHandle: {
        uint32_t handle = 0;
        if (argument != kNil) {
          const uint8_t* data = DataAddress(RefToPointer(argument));
          handle = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
        }
        buffer[w++] = Low16(handle);
        buffer[w++] = High16(handle);
        break;
      }
      case kNativeInt32:
        buffer[w++] = Low16(value);
        buffer[w++] = High16(value);
        break;
      case kNativeUInt32:
        // Keeps 30 bits: -1 is passed as 3FFFFFFFh, low word FFFFh and high word 3FFFh.
        buffer[w++] = Low16(value & 0x3FFFFFFF);
        buffer[w++] = High16(value & 0x3FFFFFFF);
        break;
      // A negative uint8 is not cut to a byte: -1 is passed as FFFFh.
      default:  // int8, int16, uint8, uint16: the low 16 bits, unchecked
        buffer[w++] = Low16(value);
        break;
    }
  }
  // The arguments are read by index, so they are dropped together after the last one is converted.
  gRefTop = static_cast<int16_t>(gRefTop - count);
  return w;
}

Ref NativeTypeToRef(uint32_t result, uint8_t code) {
  switch (code) {
    case kNativeChar: return CharToRef(static_cast<uint16_t>(result & 0xFF));
    case kNativeHandle: return MakeHandle(result);
    // Only AL counts here, with its sign: a result of 12FFh gives -1, while uint8 gives 255.
    case kNativeInt8: return IntToRef(static_cast<int8_t>(static_cast<uint8_t>(result & 0xFF)));
    case kNativeInt16: return IntToRef(static_cast<int16_t>(static_cast<uint16_t>(result & 0xFFFF)));
    case kNativeUInt8: return UIntToRef(result & 0xFF);
    case kNativeUInt16: return UIntToRef(result & 0xFFFF);
    case kNativeInt32:
    case kNativeUInt32: return UIntToRef(result);
    case kNativeVoid: return IntToRef(0);
    default: FatalError("NativeTypeToRef: invalid output type");
  }
}

Ref MakeHandle(uint32_t value) {
  if (value == 0) return kNil;
  // The allocation may run the collector and move the symbol, so its Ref waits on the Ref stack
  // and is popped afterwards.
  PushRef(handleSymbol.Get());
  const uint32_t object = AllocateObject(4, kKindBinary);
  SetClassOrMap(object, PopRef());
  uint8_t* data = DataAddress(object);
  // 12345678h is stored as 78h 56h 34h 12h, the order in which ConvertNativeParameters reads a
  // handle back.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
  return PointerToRef(object);
}

}  // namespace zvr
