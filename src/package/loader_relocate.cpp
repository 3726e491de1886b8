// RelocatePackage and FixUpRef: the one pass over a loaded data area that
// turns its big-endian headers, Refs and symbol hashes into native order and
// makes its pointer Refs designate the package's block. Every header is
// checked as it is met, so the walk never leaves the data area.
#include "package/loader.h"

namespace zvr {

Ref FixUpRef(uint32_t storedWord, uint32_t directorySize) {
  uint32_t v = BigEndianToNative(storedWord);
  if (!IsPointer(v)) return v;
  // File offset v - 1, that is data-area offset v - 1 - directorySize. A
  // value that designates no object here is refused by CheckPackageObjects.
  return PointerToRef(gPackages[gPackageCount].base + (v - 1 - directorySize));
}

void RelocatePackage(uint32_t length, uint32_t directorySize) {
  const uint32_t base = gPackages[gPackageCount].base;
  for (uint32_t offset = 0; HasHeaderAt(offset, length); ) {
    const uint32_t object = base + offset;
    uint32_t word = BigEndianToNative(ReadWord(object));
    const uint32_t size = word >> 8;
    if (size < kHeaderSize || size > length - offset) RefuseMalformedPackage();
    // The collector's mark and scanned bits are clear in every object outside
    // a collection; a file may hold them set, and a heap clone of such an
    // object would mislead the collector.
    word &= ~static_cast<uint32_t>(kMarkBit | kScannedBit);
    WriteWord(object, word);

    const uint8_t kind = static_cast<uint8_t>(word) & kKindMask;
    if (kind == kKindArray || kind == kKindFrame) {
      const uint32_t slots = (size - kHeaderSize) / 4;
      for (uint32_t i = 0; i < slots; ++i) {
        uint32_t slot = object + kHeaderSize + 4 * i;
        WriteWord(slot, FixUpRef(ReadWord(slot), directorySize));
      }
    }
    if (kind == kKindArray || kind == kKindFrame || kind == kKindBinary) {
      Ref classOrMap = FixUpRef(ReadWord(object + 8), directorySize);
      SetClassOrMap(object, classOrMap);
      if (classOrMap == kSymbolClassMark) {
        // The hash word must lie inside the object; the name is looked at
        // only where it is read (IsSymbol).
        if (size - kHeaderSize < 4) RefuseMalformedPackage();
        WriteWord(object + kHeaderSize, BigEndianToNative(ReadWord(object + kHeaderSize)));
      }
    }
    // offset + size <= length < 2^28: no wrap.
    offset += RoundUp8(size);
  }
}

}  // namespace zvr
