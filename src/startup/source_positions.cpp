// Reading a CodeBlock's sourcePositions table for the function-stack dump;
// see source_positions.h for its layout. Every length is checked against
// the object before it is used, since the package may hold anything.
#include "startup/source_positions.h"

#include <cstdlib>
#include <cstring>

namespace zvr {
namespace {

constexpr uint32_t kPositionsSlot = kCodeBlockSlots;  // the first slot after those the machine runs on
constexpr uint32_t kEntrySize = 10;

uint32_t Big16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Big32(const uint8_t* p) { return Big16(p) << 16 | Big16(p + 2); }

// The table binary of function, or 0: a frame whose map is a plain array
// [nil, names...] naming slot 5 sourcePositions, holding a binary object.
Ref PositionsTable(Ref function) {
  if (!IsFrame(function)) return 0;
  uint32_t frame = RefToPointer(function);
  Ref map = ClassOrMap(frame);
  if (!IsArray(map)) return 0;
  uint32_t mapObject = RefToPointer(map);
  uint32_t slots = SlotCount(frame);
  if (slots <= kPositionsSlot || SlotCount(mapObject) != slots + 1 || ObjectSlot(mapObject, 0) != kNil) return 0;
  if (!IsSymbolNamed(ObjectSlot(mapObject, kPositionsSlot + 1), "sourcePositions")) return 0;
  Ref table = ObjectSlot(frame, kPositionsSlot);
  return IsBinary(table) ? table : 0;
}

}  // namespace

bool SourcePositionsWanted() {
  static const bool wanted = [] {
    const char* setting = std::getenv("ZVR_SOURCE_POSITIONS");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
  }();
  return wanted;
}

void WriteSourcePosition(std::FILE* out, Ref function, uint16_t nextPc) {
  Ref table = PositionsTable(function);
  if (table == 0) return;
  uint32_t object = RefToPointer(table);
  uint32_t length = DataLength(object);
  const uint8_t* data = DataAddress(object);
  if (length < 2) return;
  uint32_t files = Big16(data);
  uint32_t at = 2;
  // The file names must lie inside the table; the entries follow them.
  uint32_t namesStart = at;
  for (uint32_t i = 0; i < files; ++i) {
    if (length - at < 2 || length - at - 2 < Big16(data + at)) return;
    at += 2 + Big16(data + at);
  }
  // The instruction that ends before nextPc: the entry of the greatest pc
  // not beyond nextPc - 1.
  uint32_t pc = nextPc == 0 ? 0 : nextPc - 1u;
  const uint8_t* found = nullptr;
  for (uint32_t e = at; length - e >= kEntrySize; e += kEntrySize) {
    if (Big16(data + e) > pc) break;
    found = data + e;
  }
  if (found == nullptr || Big16(found + 2) >= files) return;
  uint32_t file = Big16(found + 2);
  uint32_t name = namesStart;
  for (uint32_t i = 0; i < file; ++i) name += 2 + Big16(data + name);
  std::fputs(" at ", out);
  uint32_t nameLength = Big16(data + name);
  for (uint32_t i = 0; i < nameLength; ++i) {
    uint8_t c = data[name + 2 + i];
    std::fputc(c >= 0x20 && c < 0x7F ? c : '?', out);
  }
  std::fprintf(out, ":%lu:%u", static_cast<unsigned long>(Big32(found + 4)), static_cast<unsigned>(Big16(found + 8)));
}

}  // namespace zvr
