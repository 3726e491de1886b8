// Frames: slot lookup through frame maps and supermaps, inheritance along
// _proto and _parent, the chain of argument frames, and SetSlot, which adds a
// slot by giving the frame a copy of its map one name longer.
#pragma once

#include "memory/heap.h"
#include "memory/ref.h"
#include "objects/symbols.h"

namespace zvr {

// Whether the last lookup found its slot (a slot holding nil counts).
extern bool gSlotFound;
// The frame in which the last successful inherited or chained lookup found its
// slot. Not a root: read it at once.
extern Ref gFoundInFrame;

// Answers of the search of a frame's map chain, keyed on the map and the
// name Refs: for the same map chain and name the answer depends only on the
// frame's slot count. An entry holds while its lookup epoch (memory/heap.h)
// is the one it was found at: kSymbolsEpoch when name and every map of the
// chain lie in packages, which never change (only a symbol may be renamed);
// kMovesEpoch when the name or a map lies in the heap (a resize may slide
// another object to its address); kStoresEpoch when a map lies in the heap
// (a store into it changes the names). An answer is kept for frames of one
// size (the header word's size and kind, FrameHeaderKey). Names are
// remembered only when they are binary symbols.
// The epoch of an entry that holds nothing: never equal to its stamp.
inline constexpr uint32_t kNoLookupEpoch = 0;
// 32 bytes, two to a cache line.
struct alignas(32) SlotCacheEntry {
  Ref map = kNil;
  Ref name = kNil;
  uint32_t stamp = kNoLookupEpoch + 1;       // *epoch when the answer was found
  uint32_t header = 0;                       // the frame's FrameHeaderKey, kSlotAbsent added when there is no slot
  const uint32_t* epoch = &kNoLookupEpoch;   // the entry's word of gLookupEpochs
  uint32_t slotOffset = 0;                   // the slot's byte offset in the frame
  bool Holds() const { return stamp == *epoch; }
  // Whether the entry, found for a frame's map and name, gives the answer
  // for that frame, whose header word is frameHeader.
  bool HoldsFor(uint32_t frameHeader) const;
};
static_assert(sizeof(SlotCacheEntry) == 32);
// Sets of two entries: two answers that are needed in turn and fall into
// one set are both kept. A new answer replaces the entry of its map and
// name, else a first entry that no longer holds, else the second, so that
// more answers needed in a cycle than the cache holds still leave the first
// entries to some of them.
inline constexpr uint32_t kSlotCacheSetBits = 8;
// The size and kind of an object's header word, without the collector's
// flags; kSlotAbsent is one of those flags, so never part of a key.
inline uint32_t FrameHeaderKey(uint32_t header) { return header & (0xFFFFFF00u | kKindMask); }
inline constexpr uint32_t kSlotAbsent = kScannedBit;
inline bool SlotCacheEntry::HoldsFor(uint32_t frameHeader) const {
  return (header & ~kSlotAbsent) == FrameHeaderKey(frameHeader) && Holds();
}
struct alignas(64) SlotCacheSet {
  SlotCacheEntry ways[2];
  // The entry for map and name, or nullptr.
  SlotCacheEntry* Way(Ref map, Ref name) {
    if (ways[0].map == map && ways[0].name == name) return &ways[0];
    if (ways[1].map == map && ways[1].name == name) return &ways[1];
    return nullptr;
  }
  SlotCacheEntry& WayToFill(Ref map, Ref name) {
    if (SlotCacheEntry* own = Way(map, name)) return *own;
    return !ways[0].Holds() ? ways[0] : ways[1];
  }
};
extern SlotCacheSet gSlotCache[1u << kSlotCacheSetBits];

inline SlotCacheSet& SlotCacheFor(Ref map, Ref name) {
  const uint32_t h = (map ^ (name * 0x9E3779B9u)) * 0x85EBCA6Bu;
  return gSlotCache[h >> (32 - kSlotCacheSetBits)];
}

// The path routines' probe for a slot that the cache knows frame to have
// under name: the host address of the slot when frame is a frame and the
// cache holds an existing slot for its map and name (so name is a binary
// symbol), nullptr otherwise, when the full lookup must run. Reads nothing
// but the cache and frame's header. entry is the cache entry that answered.
inline uint8_t* CachedOwnSlot(Ref frame, Ref name, const SlotCacheEntry*& entry) {
  if (!IsPointer(frame)) return nullptr;
  uint8_t* host = HostAddress(RefToPointer(frame));
  const uint32_t header = HostHeader(host);
  if ((header & kKindMask) != kKindFrame) return nullptr;
  const Ref map = HostClassOrMap(host);
  entry = SlotCacheFor(map, name).Way(map, name);
  if (entry == nullptr || entry->header != FrameHeaderKey(header) || !entry->Holds()) {
    return nullptr;
  }
  return host + entry->slotOffset;
}
inline uint8_t* CachedOwnSlot(Ref frame, Ref name) {
  const SlotCacheEntry* entry;
  return CachedOwnSlot(frame, name, entry);
}

// The _proto link. A path lookup interns it unless it is current.
extern WellKnownSymbol gProtoSymbol;

// The instruction loop's memo of the slot cache answers that one get-path or
// set-path instruction took last, found by the instruction's position (pc).
// By shape: copies of the cache entries, each holding while the entry would;
// the loop asks the first, the routine it calls out to the second. By
// object: the host address of the slot in that frame. The object at a Ref
// keeps its kind, map and size until it is resized (SetSlot gives a frame a
// longer map only after the resize) and stays the object there until
// objects move, so the address holds while the wider of the entry's epoch
// and kMovesEpoch stays where it was. For get-path an answer is taken only
// with _proto at hand, which it then stays until a new generation (every
// epoch steps with that); for set-path only for a heap frame, and the shape
// is asked only for a heap frame (a package frame may have the same map and
// size). Instructions whose positions fall on one memo take turns in it.
struct alignas(64) PathSlotMemo {
  Ref object = kNil;
  Ref name = kNil;
  uint32_t stamp = kNoLookupEpoch + 1;
  // Answers taken from the cache since the second shape last answered.
  uint32_t misses = 0;
  const uint32_t* epoch = &kNoLookupEpoch;
  uint8_t* slot = nullptr;
  // Two shapes, so that an instruction that sees frames of two maps in turn
  // keeps both: a new answer replaces the first when that is its own or no
  // longer holds, else the second when that is its own, no longer holds or
  // has not answered for two answers of the cache. An instruction that sees
  // three maps in turn then keeps two of them rather than none.
  SlotCacheEntry shapes[2];
};
// A power of two, so that the loop finds a memo by a shift of its index
// (a size of 96 cost no instructions but moved the loop's code).
static_assert(sizeof(PathSlotMemo) == 128 || sizeof(void*) != 8);
inline constexpr uint32_t kPathSlotMemoBits = 7;
extern PathSlotMemo gGetPathMemo[1u << kPathSlotMemoBits];
extern PathSlotMemo gSetPathMemo[1u << kPathSlotMemoBits];
inline PathSlotMemo& PathMemoAt(PathSlotMemo* memos, uintptr_t pc) {
  return memos[pc & ((1u << kPathSlotMemoBits) - 1)];
}
// The slot of frame called name when memo holds its answer by object, else
// nullptr.
inline uint8_t* MemoSlotByObject(const PathSlotMemo& memo, Ref frame, Ref name) {
  return memo.object == frame && memo.name == name && memo.stamp == *memo.epoch ? memo.slot : nullptr;
}
// The same by the shape of memo.shapes[way]. Set-path asks only for a heap
// frame.
inline uint8_t* MemoSlotByShape(const PathSlotMemo& memo, Ref frame, Ref name, int way = 0) {
  if (!IsPointer(frame)) return nullptr;
  uint8_t* host = HostAddress(RefToPointer(frame));
  const SlotCacheEntry& shape = memo.shapes[way];
  if (shape.header != FrameHeaderKey(HostHeader(host)) || shape.map != HostClassOrMap(host) || shape.name != name ||
      !shape.Holds()) {
    return nullptr;
  }
  return host + shape.slotOffset;
}
// The same by the second shape, whose count of answers taken from the cache
// starts again when it answers.
inline uint8_t* MemoSlotBySecondShape(PathSlotMemo& memo, Ref frame, Ref name) {
  uint8_t* slot = MemoSlotByShape(memo, frame, name, 1);
  if (slot != nullptr) memo.misses = 0;
  return slot;
}

// CachedOwnSlot for the loop's get-path, when _proto is at hand as well, and
// for its set-path, when frame lies in the heap; each leaves the answer in
// memo.
const uint8_t* KnownGetPathSlot(Ref frame, Ref name, PathSlotMemo& memo);
uint8_t* KnownSetPathSlot(Ref frame, Ref name, PathSlotMemo& memo);

// frame must be a frame and name a symbol (callers check).
Ref GetOwnSlot(Ref frame, Ref name);
// _proto chain, then each _parent with its _proto chain. May allocate.
Ref GetInheritedSlot(Ref frame, Ref name);
// GetOwnSlot and GetInheritedSlot for callers that have just made the same
// checks themselves (frame a frame, name a symbol), which then cannot fail:
// the same answers without checking again.
Ref GetOwnSlotChecked(Ref frame, Ref name);
Ref GetInheritedSlotChecked(Ref frame, Ref name);
// Where GetOwnSlotChecked finds its slot: the slot's position in the frame,
// or kNoSlotIndex. Sets nothing.
inline constexpr uint32_t kNoSlotIndex = 0xFFFFFFFF;
uint32_t OwnSlotIndex(Ref frame, Ref name);
bool SetInheritedSlot(Ref frame, Ref name, Ref value);
Ref GetChainSlot(Ref frame, Ref name, Ref link);
Ref GetArgFrameVariable(Ref frame, Ref name);
// GetArgFrameVariable for a caller that has checked that name is a symbol.
Ref GetArgFrameVariableChecked(Ref frame, Ref name);
Ref GetProtoSlot(Ref frame, Ref name);
bool SetArgFrameVariable(Ref frame, Ref name, Ref value);
// The instruction loop's short cuts for a path of one symbol, each doing what
// the full routine does when the answer lies in frame's own slots, and
// answering false or nullptr, with nothing done, otherwise, as when frame is
// no frame or name no binary symbol. GetOwnPathSlot is GetProtoSlot(frame,
// name) when frame itself has the slot and _proto is at hand (it sets
// gSlotFound and gFoundInFrame); ExistingSlot finds the slot that
// SetSlot(frame, name, value) would store into when frame is a heap frame
// that has the slot. Neither allocates.
bool GetOwnPathSlot(Ref frame, Ref name, Ref& value);
uint8_t* ExistingSlot(Ref frame, Ref name);

// Sets or adds the slot; stops with "SetSlot: read-only" on a read-only frame.
// May allocate; the arguments are protected during the call.
void SetSlot(Ref frame, Ref name, Ref value);

// The first level of a map chain, from level itself outwards, that names a
// slot (an array of two elements or more); nil when the chain ends before one
// does, at nil or at an array without even a supermap element. Levels that
// name nothing are stepped over. Stops with failure when a level is not an
// array or the levels that name nothing loop.
Ref FirstNamingMapLevel(Ref level, const char* failure);

}  // namespace zvr
