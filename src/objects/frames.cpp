// Frames: the search of a frame's map chain, the inherited and chained
// lookups and assignments, and SetSlot. Malformed structures (a map that is
// not an array, a chain naming more slots than the frame has, links that are
// not frames, map chains that loop) stop with a fatal error before anything
// outside an object is read; _proto and _parent chains that loop run until
// the user's break request, which every step of those walks polls.
#include "objects/frames.h"

#include <algorithm>
#include <string>

#include "interp/stacks.h"
#include "memory/heap.h"
#include "objects/symbols.h"
#include "package/loader.h"
#include "startup/fatal.h"

namespace zvr {

bool gSlotFound = false;
Ref gFoundInFrame = kNil;
SlotCacheSet gSlotCache[1u << kSlotCacheSetBits];
PathSlotMemo gGetPathMemo[1u << kPathSlotMemoBits];
PathSlotMemo gSetPathMemo[1u << kPathSlotMemoBits];
WellKnownSymbol gProtoSymbol("_proto");

namespace {

constexpr uint32_t kNoSlot = kNoSlotIndex;
// A map chain longer than this is checked against the number of objects that
// memory can hold at all; beyond that it must loop.
constexpr uint32_t kLevelsBeforeLoopCheck = 64;

[[noreturn]] void Stop(const char* routine, const char* what) {
  std::string message = std::string(routine) + ": " + what;
  FatalError(message.c_str());
}

// Every map level is a distinct object of at least 16 bytes.
uint32_t MostObjectsInMemory() {
  uint64_t bytes = gHeapEnd - gHeapStart;
  for (int i = 0; i < gPackageCount; ++i) bytes += gPackages[i].length;
  return static_cast<uint32_t>(bytes / 16 + 1);
}

// FindSlot's walk of the map chain, remembering what it finds in set.
[[gnu::noinline]] uint32_t WalkMapChain(uint32_t frame, Ref name, const char* routine, SlotCacheSet& set) {
  const uint32_t slots = SlotCount(frame);
  Ref map = ClassOrMap(frame);
  const Ref firstMap = map;
  bool mapsInHeap = false;
  // name is a symbol (the callers check): its hash word rejects most names
  // before SymbolsEqual is asked.
  const uint32_t nameHash = ReadWord(RefToPointer(name) + kHeaderSize);
  uint32_t base = slots;
  auto remember = [&](uint32_t level, uint32_t index) {
    // Only binary symbols are remembered: no store into one goes unseen.
    if (level >= kLevelsBeforeLoopCheck || ObjectKind(RefToPointer(name)) != kKindBinary) return index;
    const uint32_t* epoch = &gLookupEpochs[mapsInHeap ? kStoresEpoch : IsInHeap(name) ? kMovesEpoch : kSymbolsEpoch];
    set.WayToFill(firstMap, name) = {firstMap, name, *epoch,
              FrameHeaderKey(SizeAndFlags(frame)) | (index == kNoSlot ? kSlotAbsent : 0), epoch,
              index == kNoSlot ? 0 : kHeaderSize + 4 * index};
    return index;
  };
  for (uint32_t level = 1;; ++level) {
    if (!IsArray(map)) Stop(routine, "frame map is not an array");
    const uint32_t mapObject = RefToPointer(map);
    if (IsInHeap(map)) mapsInHeap = true;
    const uint32_t count = SlotCount(mapObject);
    if (count == 0) Stop(routine, "frame map has no supermap element");
    const uint32_t names = count - 1;
    if (names > base) Stop(routine, "frame map names more slots than the frame has");
    base -= names;
    for (uint32_t i = 0; i < names; ++i) {
      Ref element = ObjectSlot(mapObject, 1 + i);
      if (element == name) return remember(level, base + i);
      if (!HasSymbolClass(element)) continue;
      const uint32_t elementObject = RefToPointer(element);
      if (DataLength(elementObject) < 4 || ReadWord(elementObject + kHeaderSize) != nameHash) continue;
      if (SymbolsEqual(element, name)) return remember(level, base + i);
    }
    map = ObjectSlot(mapObject, 0);
    if (map == kNil) return remember(level, kNoSlot);
    if (level >= kLevelsBeforeLoopCheck) {
      PollBreak();
      if (level > MostObjectsInMemory()) Stop(routine, "frame map chain loops");
    }
  }
}

// The index of the slot called name in the frame at frame through its map
// chain, or kNoSlot: the own map's names first, each from first to last,
// then those of the supermaps outwards.
inline uint32_t FindSlot(uint32_t frame, Ref name, const char* routine) {
  // Header and map from one translation of the address.
  const uint8_t* host = HostAddress(frame);
  const uint32_t header = HostHeader(host);
  const Ref map = HostClassOrMap(host);
  SlotCacheSet& set = SlotCacheFor(map, name);
  // The walk would reach the same answer, with no report on the way.
  const SlotCacheEntry* cached = set.Way(map, name);
  if (cached != nullptr && cached->HoldsFor(header)) {
    return (cached->header & kSlotAbsent) == 0 ? (cached->slotOffset - kHeaderSize) / 4 : kNoSlot;
  }
  return WalkMapChain(frame, name, routine, set);
}

void CheckName(Ref name, const char* routine) {
  if (!IsSymbol(name)) Stop(routine, "slot name is not a symbol");
}

// GetOwnSlot's lookup on a Ref already known to be a frame.
Ref OwnSlot(Ref frame, Ref name) {
  uint32_t object = RefToPointer(frame);
  uint32_t index = FindSlot(object, name, "GetOwnSlot");
  gSlotFound = index != kNoSlot;
  if (!gSlotFound) return kNil;
  // The slot lies inside the frame, so in the frame's window.
  return HostSlot(HostAddress(object), index);
}

// Answers of whole walks along a chain of links: frame, frame.link, ... as
// ChainSlot walks it, and the _proto chain of the inheritance walk when the
// slot lies on it. An entry, keyed on the start frame's map, the name and
// the link name, holds the map and slot count of each frame on the way and
// where each frame holds its link; the lookups in those frames' maps are
// answers of the slot cache, valid while its stamp is (the stamp here covers
// all of them). The link values themselves are read again, and the frames
// they lead to checked against the maps and slot counts remembered, at every
// use: any store into a link or any other frame on the way is seen.
constexpr uint32_t kChainLevels = 4;
struct ChainLevel {
  Ref map;
  uint32_t header;  // FrameHeaderKey of the frame's header
  uint32_t linkOffset;  // the link slot's byte offset in the frame; 0: no link slot
};
struct ChainCacheEntry {
  Ref map;
  Ref name;
  Ref link;
  uint32_t stamp;
  // The widest epoch of the lookups on the way (the words of gLookupEpochs
  // lie in the order of the events they count, fewest first).
  const uint32_t* epoch = &kNoLookupEpoch;
  uint32_t levels;        // the frames on the way; 0: the entry holds nothing
  uint32_t resultOffset;  // the byte offset of the slot in the last frame; 0: the chain has none
  ChainLevel level[kChainLevels];
  // The key of the last walk that found nothing valid here: a walk is
  // remembered when it misses twice in a row, so that walks taking turns
  // in one entry do not each pay for remembering.
  uint32_t pending;
};
constexpr uint32_t kChainCacheBits = 9;
ChainCacheEntry chainCache[1u << kChainCacheBits];

uint32_t ChainCacheKey(Ref map, Ref name, Ref link) {
  return (map ^ (name * 0x9E3779B9u) ^ (link * 0x7FEB352Du)) * 0x85EBCA6Bu;
}
ChainCacheEntry& ChainCacheFor(Ref map, Ref name, Ref link) {
  return chainCache[ChainCacheKey(map, name, link) >> (32 - kChainCacheBits)];
}

enum class ChainAnswer { kUnknown, kFound, kAbsent };

// The link of SetArgFrameVariable's walk, which takes each next frame from
// slot 0 by position: no symbol, so no other walk's link.
constexpr Ref kBySlotZero = kNil;

// The remembered answer of the walk from frame (a frame) along link for name:
// kFound with the slot's host address and the frame holding it, kAbsent when the chain
// holds no such slot, kUnknown when nothing valid is remembered. Reads only
// the frames on the way. The walk polls the break flag after each link it
// follows; one poll does as much, since the first poll that sees a break
// request ends the run and later ones do nothing.
[[gnu::always_inline]] inline ChainAnswer CachedChain(Ref frame, Ref name, Ref link, uint8_t*& slot, Ref& owner) {
  uint8_t* host = HostAddress(RefToPointer(frame));
  uint32_t header = HostHeader(host);
  Ref map = HostClassOrMap(host);
  const ChainCacheEntry& entry = ChainCacheFor(map, name, link);
  if (entry.map != map || entry.name != name || entry.link != link || entry.levels == 0 ||
      entry.stamp != *entry.epoch) {
    return ChainAnswer::kUnknown;
  }
  Ref f = frame;
  const uint32_t last = entry.levels - 1;
  for (uint32_t j = 0;; ++j) {
    const ChainLevel& level = entry.level[j];
    if (FrameHeaderKey(header) != level.header) return ChainAnswer::kUnknown;
    if (j == last) break;
    const Ref next = LoadRef(host + level.linkOffset);
    if (!IsPointer(next)) return ChainAnswer::kUnknown;
    host = HostAddress(RefToPointer(next));
    header = HostHeader(host);
    map = HostClassOrMap(host);
    if (map != entry.level[j + 1].map) return ChainAnswer::kUnknown;  // the kind is checked with the size
    f = next;
  }
  if (entry.resultOffset != 0) {
    slot = host + entry.resultOffset;
    owner = f;
    if (last != 0) PollBreak();
    return ChainAnswer::kFound;
  }
  if (entry.level[last].linkOffset != 0) {
    const Ref next = LoadRef(host + entry.level[last].linkOffset);
    if (next != kNil && !IsMagicPointer(next)) return ChainAnswer::kUnknown;
  }
  PollBreak();
  return ChainAnswer::kAbsent;
}

// Whether the slot cache holds the answer for name in the frame at object,
// widening epoch to the answer's when that is wider.
bool SlotCacheKnows(uint32_t object, Ref name, const uint32_t*& epoch) {
  const Ref map = ClassOrMap(object);
  const SlotCacheEntry* cached = SlotCacheFor(map, name).Way(map, name);
  if (cached == nullptr || !cached->HoldsFor(SizeAndFlags(object))) return false;
  if (epoch == &kNoLookupEpoch || cached->epoch > epoch) epoch = cached->epoch;
  return true;
}

// Remembers the walk from frame along link for name, which has just run to
// its end with nothing changed since: the same lookups again, each answered
// by the slot cache. Sets neither gSlotFound nor gFoundInFrame. Walks of more frames than an entry holds, and walks
// through lookups the slot cache does not keep, are not remembered.
void RememberChain(Ref frame, Ref name, Ref link) {
  // kBySlotZero: each next frame is slot 0, as SetArgFrameVariable takes it.
  const Ref map = ClassOrMap(RefToPointer(frame));
  const uint32_t key = ChainCacheKey(map, name, link);
  ChainCacheEntry& entry = ChainCacheFor(map, name, link);
  const bool second = entry.pending == key;
  entry.pending = key;
  if (!second) return;
  ChainCacheEntry walk = {};
  walk.pending = key;
  walk.map = map;
  walk.name = name;
  walk.link = link;
  for (Ref f = frame; walk.levels < kChainLevels;) {
    const uint32_t object = RefToPointer(f);
    ChainLevel& level = walk.level[walk.levels++];
    level = {ClassOrMap(object), FrameHeaderKey(SizeAndFlags(object)), 0};
    const uint32_t index = FindSlot(object, name, "GetOwnSlot");
    if (!SlotCacheKnows(object, name, walk.epoch)) return;
    if (index != kNoSlot) {
      walk.resultOffset = kHeaderSize + 4 * index;
      break;
    }
    uint32_t linkIndex = SlotCount(object) > 0 ? 0 : kNoSlot;
    if (link != kBySlotZero) {
      linkIndex = FindSlot(object, link, "GetOwnSlot");
      if (!SlotCacheKnows(object, link, walk.epoch)) return;
    }
    if (linkIndex == kNoSlot) break;
    level.linkOffset = kHeaderSize + 4 * linkIndex;
    f = ObjectSlot(object, linkIndex);
    if (f == kNil || IsMagicPointer(f)) break;
    if (!IsFrame(f)) return;
    if (walk.levels == kChainLevels) return;
  }
  walk.stamp = *walk.epoch;
  entry = walk;
}

// The frames of the two nested walks of GetInheritedSlot and
// SetInheritedSlot: for each f along _parent (the start first), each p along
// f's _proto chain (f first). visit(f, p) returns true to stop the walk.
// A magic pointer ends either chain; anything else that is not a frame stops
// the run.
template <typename Visit>
bool WalkInheritance(Ref frame, Ref protoName, Ref parentName, const char* routine, Visit visit) {
  for (Ref f = frame; f != kNil && !IsMagicPointer(f);) {
    if (!IsFrame(f)) Stop(routine, f == frame ? "not a frame" : "_parent is not a frame");
    for (Ref p = f; p != kNil && !IsMagicPointer(p);) {
      if (!IsFrame(p)) Stop(routine, "_proto is not a frame");
      if (visit(f, p)) return true;
      p = OwnSlot(p, protoName);
      PollBreak();
    }
    f = OwnSlot(f, parentName);
    PollBreak();
  }
  return false;
}

// The chain frame, frame.link, ... up to nil or a magic pointer.
// name is a symbol (the callers check).
Ref ChainSlot(Ref frame, Ref name, Ref link, const char* routine, const char* linkWhat) {
  const bool start = IsFrame(frame);
  if (start) {
    uint8_t* slot;
    Ref owner;
    const ChainAnswer answer = CachedChain(frame, name, link, slot, owner);
    if (answer == ChainAnswer::kFound) {
      gSlotFound = true;
      gFoundInFrame = owner;
      return LoadRef(slot);
    }
    if (answer == ChainAnswer::kAbsent) {
      gSlotFound = false;
      return kNil;
    }
  }
  for (Ref f = frame; f != kNil && !IsMagicPointer(f);) {
    if (!IsFrame(f)) Stop(routine, f == frame ? "not a frame" : linkWhat);
    Ref value = OwnSlot(f, name);
    if (gSlotFound) {
      gFoundInFrame = f;
      if (start) RememberChain(frame, name, link);
      return value;
    }
    f = OwnSlot(f, link);
    PollBreak();
  }
  if (start) RememberChain(frame, name, link);
  gSlotFound = false;
  return kNil;
}

WellKnownSymbol parentSymbol("_parent");
WellKnownSymbol nextArgFrameSymbol("_nextArgFrame");

// A link name, interned (when it is not at hand already) while frame and
// name are protected on the Ref stack. The two entries must fit even when the
// symbol is at hand, or a full Ref stack would overflow only after a
// collection.
Ref InternProtected(WellKnownSymbol& link, Ref& frame, Ref& name) {
  RequireRefRoom(2);
  if (link.IsCurrent()) return link.Cached();
  PushRef(frame);
  PushRef(name);
  Ref symbol = link.Get();
  name = PopRef();
  frame = PopRef();
  return symbol;
}

// Both inheritance links. When either is not at hand, both are interned with
// frame, name and the first link protected on the Ref stack, since interning
// the second may collect. The three entries must fit whether or not the
// links are at hand.
[[gnu::noinline]] void InternBothLinks(Ref& frame, Ref& name, Ref& protoName, Ref& parentName);
inline void InternInheritanceLinks(Ref& frame, Ref& name, Ref& protoName, Ref& parentName) {
  RequireRefRoom(3);
  if (gProtoSymbol.IsCurrent() && parentSymbol.IsCurrent()) {
    protoName = gProtoSymbol.Cached();
    parentName = parentSymbol.Cached();
    return;
  }
  InternBothLinks(frame, name, protoName, parentName);
}

void InternBothLinks(Ref& frame, Ref& name, Ref& protoName, Ref& parentName) {
  PushRef(frame);
  PushRef(name);
  PushRef(gProtoSymbol.Get());
  parentName = parentSymbol.Get();
  protoName = PopRef();
  name = PopRef();
  frame = PopRef();
}

// GetInheritedSlotChecked's walk, once the links are at hand.
[[gnu::noinline]] Ref WalkInheritedSlot(Ref frame, Ref name, Ref protoName, Ref parentName) {
  const bool start = IsFrame(frame);
  Ref value = kNil;
  Ref holder = kNil;
  bool found = WalkInheritance(frame, protoName, parentName, "GetInheritedSlot", [&](Ref f, Ref p) {
    value = OwnSlot(p, name);
    if (!gSlotFound) return false;
    holder = f;
    gFoundInFrame = p;
    return true;
  });
  if (found && start && holder == frame) RememberChain(frame, name, protoName);
  gSlotFound = found;
  return found ? value : kNil;
}

}  // namespace

Ref FirstNamingMapLevel(Ref level, const char* failure) {
  for (uint32_t hops = 1; level != kNil; ++hops) {
    if (!IsArray(level)) FatalError(failure);
    const uint32_t map = RefToPointer(level);
    const uint32_t elements = SlotCount(map);
    if (elements >= 2) return level;
    if (elements == 0) return kNil;
    level = ObjectSlot(map, 0);
    if (hops >= kLevelsBeforeLoopCheck) {
      PollBreak();
      if (hops > MostObjectsInMemory()) FatalError(failure);
    }
  }
  return kNil;
}

Ref GetOwnSlot(Ref frame, Ref name) {
  if (!IsFrame(frame)) Stop("GetOwnSlot", "not a frame");
  CheckName(name, "GetOwnSlot");
  return OwnSlot(frame, name);
}

Ref GetOwnSlotChecked(Ref frame, Ref name) { return OwnSlot(frame, name); }

uint32_t OwnSlotIndex(Ref frame, Ref name) { return FindSlot(RefToPointer(frame), name, "GetOwnSlot"); }

Ref GetInheritedSlot(Ref frame, Ref name) {
  CheckName(name, "GetInheritedSlot");
  return GetInheritedSlotChecked(frame, name);
}

Ref GetInheritedSlotChecked(Ref frame, Ref name) {
  Ref protoName, parentName;
  InternInheritanceLinks(frame, name, protoName, parentName);
  // A slot on frame's own _proto chain is found as the walk along _proto
  // finds it.
  if (IsFrame(frame)) {
    uint8_t* slot;
    Ref owner;
    if (CachedChain(frame, name, protoName, slot, owner) == ChainAnswer::kFound) {
      gSlotFound = true;
      gFoundInFrame = owner;
      return LoadRef(slot);
    }
  }
  return WalkInheritedSlot(frame, name, protoName, parentName);
}


bool SetInheritedSlot(Ref frame, Ref name, Ref value) {
  CheckName(name, "SetInheritedSlot");
  Ref protoName, parentName;
  PushRef(value);
  InternInheritanceLinks(frame, name, protoName, parentName);
  value = PopRef();
  Ref owner = kNil;
  bool found = WalkInheritance(frame, protoName, parentName, "SetInheritedSlot", [&](Ref f, Ref p) {
    OwnSlot(p, name);
    if (!gSlotFound) return false;
    owner = f;
    return true;
  });
  if (found) SetSlot(owner, name, value);
  return found;
}

Ref GetChainSlot(Ref frame, Ref name, Ref link) {
  CheckName(link, "GetChainSlot");
  CheckName(name, "GetChainSlot");
  return ChainSlot(frame, name, link, "GetChainSlot", "link is not a frame");
}

Ref GetArgFrameVariable(Ref frame, Ref name) {
  Ref link = InternProtected(nextArgFrameSymbol, frame, name);
  CheckName(name, "GetArgFrameVariable");
  return ChainSlot(frame, name, link, "GetArgFrameVariable", "_nextArgFrame is not a frame");
}

Ref GetArgFrameVariableChecked(Ref frame, Ref name) {
  Ref link = InternProtected(nextArgFrameSymbol, frame, name);
  return ChainSlot(frame, name, link, "GetArgFrameVariable", "_nextArgFrame is not a frame");
}

Ref GetProtoSlot(Ref frame, Ref name) {
  Ref link = InternProtected(gProtoSymbol, frame, name);
  CheckName(name, "GetProtoSlot");
  return ChainSlot(frame, name, link, "GetProtoSlot", "_proto is not a frame");
}

namespace {

uint8_t* Remember(PathSlotMemo& memo, Ref frame, Ref name, const SlotCacheEntry& entry, uint8_t* slot) {
  const uint32_t* epoch = std::max<const uint32_t*>(entry.epoch, &gLookupEpochs[kMovesEpoch]);
  memo.object = frame;
  memo.name = name;
  memo.stamp = *epoch;
  memo.epoch = epoch;
  memo.slot = slot;
  auto own = [&entry](const SlotCacheEntry& shape) {
    return shape.map == entry.map && shape.name == entry.name && shape.header == entry.header;
  };
  SlotCacheEntry* shapes = memo.shapes;
  if (own(shapes[0]) || !shapes[0].Holds()) {
    shapes[0] = entry;
  } else if (own(shapes[1]) || !shapes[1].Holds() || ++memo.misses >= 2) {
    shapes[1] = entry;
    memo.misses = 0;
  }
  return slot;
}

}  // namespace

const uint8_t* KnownGetPathSlot(Ref frame, Ref name, PathSlotMemo& memo) {
  const SlotCacheEntry* entry;
  uint8_t* slot = CachedOwnSlot(frame, name, entry);
  return slot != nullptr && gProtoSymbol.IsCurrent() ? Remember(memo, frame, name, *entry, slot) : nullptr;
}

uint8_t* KnownSetPathSlot(Ref frame, Ref name, PathSlotMemo& memo) {
  const SlotCacheEntry* entry;
  uint8_t* slot = IsInHeap(frame) ? CachedOwnSlot(frame, name, entry) : nullptr;
  return slot != nullptr ? Remember(memo, frame, name, *entry, slot) : nullptr;
}

bool GetOwnPathSlot(Ref frame, Ref name, Ref& value) {
  if (!IsFrame(frame) || !IsBinary(name) || !IsSymbol(name)) return false;
  if (!gProtoSymbol.IsCurrent()) return false;  // the full lookup interns it
  const uint32_t object = RefToPointer(frame);
  const uint32_t index = FindSlot(object, name, "GetOwnSlot");
  if (index == kNoSlot) return false;
  gSlotFound = true;
  gFoundInFrame = frame;
  value = ObjectSlot(object, index);
  return true;
}

uint8_t* ExistingSlot(Ref frame, Ref name) {
  if (!IsInHeap(frame) || !IsFrame(frame) || !IsBinary(name) || !IsSymbol(name)) return nullptr;
  const uint32_t object = RefToPointer(frame);
  const uint32_t index = FindSlot(object, name, "SetSlot");
  if (index == kNoSlot) return nullptr;
  return HostAddress(object + kHeaderSize + 4 * index);
}

bool SetArgFrameVariable(Ref frame, Ref name, Ref value) {
  CheckName(name, "SetArgFrameVariable");
  // The remembered walk (kBySlotZero), with the slot found written at once
  // when SetSlot would write it: in a heap frame.
  const bool start = IsFrame(frame);
  if (start) {
    uint8_t* slot;
    Ref owner;
    const ChainAnswer answer = CachedChain(frame, name, kBySlotZero, slot, owner);
    if (answer == ChainAnswer::kFound && IsInHeap(owner)) {
      StoreRef(slot, value);
      return true;
    }
    if (answer == ChainAnswer::kAbsent) return false;
  }
  for (Ref f = frame; f != kNil && !IsMagicPointer(f);) {
    if (!IsFrame(f)) Stop("SetArgFrameVariable", f == frame ? "not a frame" : "next argument frame is not a frame");
    OwnSlot(f, name);
    if (gSlotFound) {
      if (start) RememberChain(frame, name, kBySlotZero);
      SetSlot(f, name, value);
      return true;
    }
    // The next argument frame is slot 0, taken by position; a frame without
    // slots ends the chain.
    uint32_t object = RefToPointer(f);
    f = SlotCount(object) > 0 ? ObjectSlot(object, 0) : kNil;
    PollBreak();
  }
  if (start) RememberChain(frame, name, kBySlotZero);
  return false;
}

void SetSlot(Ref frame, Ref name, Ref value) {
  if (IsReadOnly(frame)) FatalError("SetSlot: read-only");
  if (!IsFrame(frame)) Stop("SetSlot", "not a frame");
  CheckName(name, "SetSlot");
  uint32_t object = RefToPointer(frame);
  uint32_t index = FindSlot(object, name, "SetSlot");
  if (index != kNoSlot) {
    SetObjectSlot(object, index, value);
    return;
  }

  // A new last slot for the value.
  const uint32_t oldSlots = SlotCount(object);
  PushRef(frame);
  PushRef(name);
  PushRef(value);
  ResizeObject(object, DataLength(object) + 4);
  value = PopRef();
  name = PopRef();
  frame = PopRef();
  SetObjectSlot(RefToPointer(frame), oldSlots, value);

  // A private copy of the map, one name longer; the frames that share the
  // old map keep it as it is.
  PushRef(frame);
  PushRef(name);
  Ref newMap = CloneObject(ClassOrMap(RefToPointer(frame)));
  const uint32_t oldElements = SlotCount(RefToPointer(newMap));
  PushRef(newMap);
  ResizeObject(RefToPointer(newMap), DataLength(RefToPointer(newMap)) + 4);
  newMap = PopRef();
  name = PopRef();
  SetObjectSlot(RefToPointer(newMap), oldElements, name);
  frame = PopRef();
  SetClassOrMap(RefToPointer(frame), newMap);
}

}  // namespace zvr
