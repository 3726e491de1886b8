// Refs and object layout in memory: header access and the kind tests that
// every subsystem uses, over the plain facts of memory/format.h.
//
// How a pointer Ref reaches memory. The 32-bit space of object addresses
// (a pointer Ref minus 1) is cut into 16 windows of 256 MiB, selected by bits
// 28..31. Window 1 holds the heap; windows 2 to 8 hold the blocks of packages
// 0 to 6. Each window maps to one host block (WindowHost); an address is the
// window's host base plus the low 28 bits. Order and distance of addresses are
// kept within each window, which the collector and ResizeObject rely on.
// Every pointer Ref in the system designates the first byte of an object: the
// heap makes only such Refs, the loader checks every pointer Ref of a package
// once, and no instruction can fabricate one; so following a pointer Ref
// needs no check on the hot paths.
#pragma once

#include <cstdint>
#include <cstring>

#include "memory/format.h"
#include "objects/symbol_hash.h"

namespace zvr {

// ---- Memory windows -------------------------------------------------------

inline constexpr uint32_t kWindowShift = 28;
inline constexpr uint32_t kWindowOffsetMask = 0x0FFFFFFF;
inline constexpr uint32_t kWindowCount = 16;
inline constexpr uint32_t kHeapWindow = 1;
inline constexpr uint32_t kFirstPackageWindow = 2;
inline constexpr uint32_t kHeapBase = kHeapWindow << kWindowShift;

inline constexpr uint32_t WindowBase(uint32_t window) { return window << kWindowShift; }

// For each window, the host address of its byte 0 less the window's first
// object address, as an integer: an object address plus it is the host
// address, with no mask. (A window in no use has host address nullptr.)
extern uintptr_t gWindowBias[kWindowCount];

// The host address of byte 0 of a window; nullptr for a window in no use.
inline uint8_t* WindowHost(uint32_t window) {
  return reinterpret_cast<uint8_t*>(gWindowBias[window] + WindowBase(window));
}
inline void SetWindowHost(uint32_t window, uint8_t* host) {
  gWindowBias[window] = reinterpret_cast<uintptr_t>(host) - WindowBase(window);
}

// The host byte at an object address.
inline uint8_t* HostAddress(uint32_t address) {
  return reinterpret_cast<uint8_t*>(gWindowBias[address >> kWindowShift] + address);
}

inline uint32_t ReadWord(uint32_t address) {
  uint32_t w;
  std::memcpy(&w, HostAddress(address), 4);
  return w;
}
inline void WriteWord(uint32_t address, uint32_t value) { std::memcpy(HostAddress(address), &value, 4); }

// ---- Heap bounds (set by CreateHeap) --------------------------------------

extern uint32_t gHeapStart;  // kHeapBase once the heap exists
extern uint32_t gHeapEnd;    // heap start + heap size
extern uint32_t gAllocationPointer;

// ---- Header access, on an object's address --------------------------------

inline uint32_t SizeAndFlags(uint32_t object) { return ReadWord(object); }
inline uint8_t ObjectFlags(uint32_t object) { return static_cast<uint8_t>(SizeAndFlags(object)); }
inline uint8_t ObjectKind(uint32_t object) { return ObjectFlags(object) & kKindMask; }
inline uint32_t ObjectSize(uint32_t object) { return SizeAndFlags(object) >> 8; }
inline uint32_t DataLength(uint32_t object) { return ObjectSize(object) - kHeaderSize; }
inline uint32_t SlotCount(uint32_t object) { return DataLength(object) / 4; }
inline Ref ClassOrMap(uint32_t object) { return ReadWord(object + 8); }
inline void SetClassOrMap(uint32_t object, Ref value) { WriteWord(object + 8, value); }
inline uint8_t* DataAddress(uint32_t object) { return HostAddress(object + kHeaderSize); }
// Slot i of an array or frame, without any check.
inline Ref ObjectSlot(uint32_t object, uint32_t index) { return ReadWord(object + kHeaderSize + 4 * index); }
inline void SetObjectSlot(uint32_t object, uint32_t index, Ref value) {
  WriteWord(object + kHeaderSize + 4 * index, value);
}

// ---- Through a host address ------------------------------------------------
// For code that translates an object's address once and reads its header,
// class or map and slots from there; p must point inside the object.

inline Ref LoadRef(const uint8_t* p) {
  Ref value;
  std::memcpy(&value, p, 4);
  return value;
}
inline void StoreRef(uint8_t* p, Ref value) { std::memcpy(p, &value, 4); }
inline uint32_t HostHeader(const uint8_t* host) { return LoadRef(host); }
inline Ref HostClassOrMap(const uint8_t* host) { return LoadRef(host + 8); }
inline uint32_t HostSlotCount(const uint8_t* host) { return ((HostHeader(host) >> 8) - kHeaderSize) / 4; }
inline Ref HostSlot(const uint8_t* host, uint32_t index) { return LoadRef(host + kHeaderSize + 4 * index); }
inline void SetHostSlot(uint8_t* host, uint32_t index, Ref value) { StoreRef(host + kHeaderSize + 4 * index, value); }

// ---- Kind tests (tag first, header afterwards) ------------------------------

inline bool IsBinary(Ref ref) { return IsPointer(ref) && ObjectKind(RefToPointer(ref)) == kKindBinary; }
inline bool IsArray(Ref ref) { return IsPointer(ref) && ObjectKind(RefToPointer(ref)) == kKindArray; }
inline bool IsFrame(Ref ref) { return IsPointer(ref) && ObjectKind(RefToPointer(ref)) == kKindFrame; }
// A symbol is an object whose class word is the symbol class mark. Its name
// must end inside the object: the loader refuses package symbols without a
// terminating 0, but a heap object can lose it (StuffByte into a symbol's last
// byte, a store into an array whose class is the mark), and such an object is
// no symbol, so that no name is ever read past its object.
inline bool IsSymbol(Ref ref) {
  if (!IsPointer(ref)) return false;
  // Header and class word from one translation of the address.
  const uint8_t* p = HostAddress(RefToPointer(ref));
  const uint32_t header = HostHeader(p);
  if (HostClassOrMap(p) != kSymbolClassMark) return false;
  const uint32_t length = (header >> 8) - kHeaderSize;
  if (length < 5) return false;
  const uint8_t* name = p + 16;
  // A symbol made as usual ends with its terminator: one byte to look at.
  return name[length - 5] == 0 || std::memchr(name, 0, length - 5) != nullptr;
}

// The cheap part of IsSymbol: a pointer whose class word is the symbol class
// mark. Enough before SymbolsEqual, which never reads past either object.
inline bool HasSymbolClass(Ref ref) { return IsPointer(ref) && ClassOrMap(RefToPointer(ref)) == kSymbolClassMark; }

// The address of a symbol's name.
inline const char* SymbolText(Ref ref) {
  return reinterpret_cast<const char*>(HostAddress(RefToPointer(ref) + 16));
}
// Whether ref is a symbol whose name equals text without regard to the case of a to z.
inline bool IsSymbolNamed(Ref ref, const char* text) { return IsSymbol(ref) && NamesEqual(SymbolText(ref), text); }

// The class tests of reals and strings: IsSymbolNamed on the class word,
// with the last two class Refs that passed remembered while the symbol
// generation (objects/symbols.h) is unchanged.
struct KnownClass {
  const char* text;
  Ref refs[2];
  uint32_t generation;
  uint32_t next;  // the entry that the next Ref found replaces
};
extern KnownClass gRealClass;
extern KnownClass gStringClass;
extern uint32_t gSymbolCacheGeneration;
bool IsKnownClassSlow(Ref cls, KnownClass& known);
inline bool IsKnownClass(Ref cls, KnownClass& known) {
  if (known.generation == gSymbolCacheGeneration && (cls == known.refs[0] || cls == known.refs[1])) return true;
  return IsKnownClassSlow(cls, known);
}

inline bool IsReal(Ref ref) {
  if (!IsPointer(ref)) return false;
  uint32_t object = RefToPointer(ref);
  return ObjectKind(object) == kKindBinary && DataLength(object) == 8 && IsKnownClass(ClassOrMap(object), gRealClass);
}
inline bool IsString(Ref ref) {
  if (!IsPointer(ref)) return false;
  uint32_t object = RefToPointer(ref);
  return ObjectKind(object) == kKindBinary && IsKnownClass(ClassOrMap(object), gStringClass);
}
inline bool IsNumber(Ref ref) { return IsInt(ref) || IsReal(ref); }

inline bool IsInHeap(Ref ref) {
  uint32_t address = ref - 1;
  return IsPointer(ref) && address >= gHeapStart && address < gHeapEnd;
}
inline bool IsReadOnly(Ref ref) { return IsMagicPointer(ref) || (IsPointer(ref) && !IsInHeap(ref)); }

// 8 bytes, most significant first.
inline uint64_t ReadBigEndian64(const uint8_t* p) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t bits;
  std::memcpy(&bits, p, 8);
  return __builtin_bswap64(bits);
#else
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  return bits;
#endif
}
inline void WriteBigEndian64(uint8_t* p, uint64_t bits) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  bits = __builtin_bswap64(bits);
  std::memcpy(p, &bits, 8);
#else
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
#endif
}

// The double held by a real: its 8 data bytes, most significant first.
inline double RealValue(Ref ref) {
  const uint64_t bits = ReadBigEndian64(DataAddress(RefToPointer(ref)));
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

}  // namespace zvr
