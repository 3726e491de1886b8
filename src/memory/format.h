// The machine's data formats as plain facts, with no access to memory: the
// Ref encoding and its immediates, the object header and kinds, the slot
// positions of the function objects, and the fields of a package file's
// directory that the loader reads. The machine (through memory/ref.h) and the
// tools that write, read and compile packages share them.
#pragma once

#include <cstdint>

namespace zvr {

using Ref = uint32_t;

// ---- Refs ---------------------------------------------------------------------

inline constexpr Ref kNil = 0x00000002;
inline constexpr Ref kTrue = 0x0000001A;
inline constexpr Ref kSymbolClassMark = 0x00055552;
// Returned by primitives and built-in functions that set up a call instead of
// producing a value.
inline constexpr Ref kNoResult = 0xFFFFFFFF;

inline constexpr Ref IntToRef(int32_t value) { return static_cast<uint32_t>(value) << 2; }
inline constexpr Ref UIntToRef(uint32_t value) { return value << 2; }
inline constexpr int32_t RefToInt(Ref ref) {
  // Arithmetic shift of the unsigned word, spelled without implementation-defined behaviour.
  return static_cast<int32_t>((ref >> 2) | ((ref & 0x80000000u) ? 0xC0000000u : 0u));
}
inline constexpr Ref CharToRef(uint16_t code) { return (static_cast<uint32_t>(code) << 4) | 6; }
inline constexpr uint16_t RefToChar(Ref ref) { return static_cast<uint16_t>((ref >> 4) & 0xFFFF); }
inline constexpr Ref PointerToRef(uint32_t address) { return address + 1; }
inline constexpr uint32_t RefToPointer(Ref ref) { return ref - 1; }

inline constexpr bool IsInt(Ref ref) { return (ref & 3) == 0; }
inline constexpr bool IsPointer(Ref ref) { return (ref & 3) == 1; }
inline constexpr bool IsImmediate(Ref ref) { return (ref & 3) == 2; }
inline constexpr bool IsMagicPointer(Ref ref) { return (ref & 3) == 3; }
inline constexpr bool IsChar(Ref ref) { return (ref & 0xF) == 6; }

// ---- Objects ------------------------------------------------------------------

// The header: size (bits 8..31) and flags (bits 0..7), a reserved word, the
// class or frame map; the data follows.
inline constexpr uint32_t kHeaderSize = 12;
inline constexpr uint32_t kMaxDataLength = 0xFFFFF3;  // 16777203

inline constexpr uint8_t kKindBinary = 0x40;
inline constexpr uint8_t kKindArray = 0x41;
inline constexpr uint8_t kKindFrame = 0x43;
inline constexpr uint8_t kKindMask = 0x5F;
inline constexpr uint8_t kMarkBit = 0x80;
inline constexpr uint8_t kScannedBit = 0x20;

// Objects start at multiples of 8.
inline constexpr uint32_t RoundUp8(uint32_t x) { return (x + 7) & ~7u; }

// ---- Function objects, slots by position -----------------------------------------

// A CodeBlock: a frame whose class slot (found by name) holds 'CodeBlock.
inline constexpr uint32_t kCodeBlockClass = 0;
inline constexpr uint32_t kCodeBlockInstructions = 1;
inline constexpr uint32_t kCodeBlockLiterals = 2;
inline constexpr uint32_t kCodeBlockArgFrame = 3;
inline constexpr uint32_t kCodeBlockNumArgs = 4;
inline constexpr uint32_t kCodeBlockSlots = 5;

// A call's argFrame, copied from the CodeBlock's template: the lexically
// enclosing argFrame, the receiver, the implementor, then the arguments and
// the locals.
inline constexpr uint32_t kArgFrameNextArgFrame = 0;
inline constexpr uint32_t kArgFrameReceiver = 1;
inline constexpr uint32_t kArgFrameImplementor = 2;
inline constexpr uint32_t kArgFrameFirstArgument = 3;

// An 8086Function: a frame whose class slot (found by name) holds
// '8086Function, then the code (a binary object), the in array of parameter
// types and the output type.
inline constexpr uint32_t kNativeClassSlot = 0;
inline constexpr uint32_t kNativeCodeSlot = 1;
inline constexpr uint32_t kNativeInSlot = 2;
inline constexpr uint32_t kNativeOutSlot = 3;
inline constexpr uint32_t kNativeFunctionSlots = 4;

// ---- Package files ------------------------------------------------------------

// The directory at the start of a package file, all fields big-endian. The
// machine reads the signature and the two sizes; the data area (the objects)
// begins at the directory size.
inline constexpr uint32_t kPackageSignatureOffset = 0;  // 8 bytes, "package0"
inline constexpr uint32_t kPackageSignatureLength = 8;
inline constexpr uint32_t kPackageTypeOffset = 8;       // 4 characters
inline constexpr uint32_t kPackageFlagsOffset = 12;
inline constexpr uint32_t kPackageVersionOffset = 16;
inline constexpr uint32_t kPackageCopyrightOffset = 20;
// The name: a 16-bit offset into the variable data, then a 16-bit length.
inline constexpr uint32_t kPackageNameOffset = 24;
inline constexpr uint32_t kPackageSizeOffset = 28;
inline constexpr uint32_t kDirectorySizeOffset = 44;
inline constexpr uint32_t kPartCountOffset = 48;
// The fixed fields end here: no directory is smaller.
inline constexpr uint32_t kPackageFixedDirectorySize = 48;
// The part entries, then the variable data (strings the fields point into).
inline constexpr uint32_t kPartEntriesOffset = 52;
inline constexpr uint32_t kPartEntrySize = 32;
// Fields of a part entry, from its start.
inline constexpr uint32_t kPartOffsetField = 0;  // in the data area
inline constexpr uint32_t kPartSizeField = 4;
inline constexpr uint32_t kPartSize2Field = 8;
inline constexpr uint32_t kPartTypeField = 12;   // 4 characters
inline constexpr uint32_t kPartReservedField = 16;
inline constexpr uint32_t kPartFlagsField = 20;
inline constexpr uint32_t kPartInfoField = 24;
inline constexpr uint32_t kPartCompressorField = 28;

}  // namespace zvr
