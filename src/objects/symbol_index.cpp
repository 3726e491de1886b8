// The symbol index: a table of entries (object address, hash word) chained
// into buckets by the top bits of the hash word. An entry names its object
// by address: the collector and the resize slide rewrite those addresses as
// they move objects, and the entries of a bucket are compared by address at
// a lookup, so that the first symbol in heap order is the answer whatever
// the order of the chain.
#include "objects/symbol_index.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory/heap.h"
#include "objects/symbols.h"

namespace zvr {

namespace {

constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr uint32_t kFirstBucketBits = 6;

struct Entry {
  uint32_t object;  // the symbol's address
  uint32_t hash;    // its hash word
  uint32_t next;    // the next entry of its bucket, or kNoEntry
};

std::vector<Entry> entries;     // dense: every entry is in use
std::vector<uint32_t> buckets;  // the first entry of each bucket; a power of two of them, or none
uint32_t bucketShift = 32 - kFirstBucketBits;

uint32_t HashWord(uint32_t object) {
  uint32_t hash;
  std::memcpy(&hash, DataAddress(object), 4);
  return hash;
}

bool IsHeapObject(uint32_t object) { return object >= gHeapStart && object < gAllocationPointer; }

uint32_t& BucketOf(uint32_t hash) { return buckets[hash >> bucketShift]; }

// Chains every entry into its bucket again.
void Relink() {
  std::fill(buckets.begin(), buckets.end(), kNoEntry);
  for (uint32_t i = 0; i < entries.size(); ++i) {
    uint32_t& head = BucketOf(entries[i].hash);
    entries[i].next = head;
    head = i;
  }
}

void Insert(uint32_t object, uint32_t hash) {
  // At most one entry per bucket on average.
  if (entries.size() >= buckets.size()) {
    const size_t count = buckets.empty() ? size_t{1} << kFirstBucketBits : 2 * buckets.size();
    bucketShift = 32 - static_cast<uint32_t>(std::countr_zero(count));
    buckets.assign(count, kNoEntry);
    Relink();
  }
  uint32_t& head = BucketOf(hash);
  entries.push_back({object, hash, head});
  head = static_cast<uint32_t>(entries.size() - 1);
}

// The link (a bucket's head or an entry's next) that holds entry i.
uint32_t& LinkTo(uint32_t i) {
  uint32_t* link = &BucketOf(entries[i].hash);
  while (*link != i) link = &entries[*link].next;
  return *link;
}

// Takes entry i out; the last entry takes its place.
void Remove(uint32_t i) {
  LinkTo(i) = entries[i].next;
  const uint32_t last = static_cast<uint32_t>(entries.size() - 1);
  if (i != last) {
    LinkTo(last) = i;
    entries[i] = entries[last];
  }
  entries.pop_back();
}

// The entry of object under hash, or kNoEntry.
uint32_t FindEntry(uint32_t hash, uint32_t object) {
  if (buckets.empty()) return kNoEntry;
  for (uint32_t i = BucketOf(hash); i != kNoEntry; i = entries[i].next) {
    if (entries[i].object == object && entries[i].hash == hash) return i;
  }
  return kNoEntry;
}

// The entry of object under whatever hash word it was indexed, or kNoEntry.
uint32_t FindEntryAnywhere(uint32_t object) {
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].object == object) return i;
  }
  return kNoEntry;
}

void Rebuild() {
  entries.clear();
  std::fill(buckets.begin(), buckets.end(), kNoEntry);
  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) {
    if (IsIndexableSymbol(object)) Insert(object, HashWord(object));
  }
}

}  // namespace

WellKnownAnswer gWellKnownAnswers[kWellKnownSymbolCount] = {};
uint32_t gWellKnownStamp = 1;

namespace {

// Something other than a move or a new symbol at the top changed the heap's
// symbols: no answer kept may hold any more.
void DropWellKnownAnswers() {
  if (++gWellKnownStamp != 0) return;
  gWellKnownStamp = 1;
  for (WellKnownAnswer& answer : gWellKnownAnswers) answer.stamp = 0;
}

}  // namespace

uint32_t FindIndexedSymbol(uint32_t hash, const char* text) {
  if (entries.empty()) return 0;
  uint32_t found = 0;
  for (uint32_t i = BucketOf(hash); i != kNoEntry; i = entries[i].next) {
    const Entry& entry = entries[i];
    if (entry.hash == hash && (found == 0 || entry.object < found) && SymbolObjectNamed(entry.object, text))
      found = entry.object;
  }
  return found;
}

void IndexNewObject(uint32_t object) {
  if (IsIndexableSymbol(object)) Insert(object, HashWord(object));
}

void ReindexObject(uint32_t object) {
  if (!IsHeapObject(object)) return;
  DropWellKnownAnswers();
  const bool indexable = IsIndexableSymbol(object);
  const uint32_t hash = DataLength(object) >= 4 ? HashWord(object) : 0;
  // Usually the hash word is the one it was indexed under.
  uint32_t at = DataLength(object) >= 4 ? FindEntry(hash, object) : kNoEntry;
  if (at == kNoEntry) {
    at = FindEntryAnywhere(object);
    if (at != kNoEntry) Remove(at);
    if (indexable) Insert(object, hash);
  } else if (!indexable) {
    Remove(at);
  }
}

void ReindexAfterClassStore(uint32_t object, Ref oldClass) {
  if (!IsHeapObject(object)) return;
  if (oldClass == ClassOrMap(object)) return;
  if (oldClass == kSymbolClassMark) {
    ReindexObject(object);
  } else {
    // Not a symbol before, so not indexed; but it may lie below an answer.
    DropWellKnownAnswers();
    IndexNewObject(object);
  }
}

void ReindexAfterReplaceRef(Ref oldRef, Ref newRef) {
  if (oldRef != newRef && (oldRef == kSymbolClassMark || newRef == kSymbolClassMark)) {
    Rebuild();
    DropWellKnownAnswers();
  }
}

void ForwardSymbolIndex(uint32_t (*newAddress)(uint32_t object)) {
  size_t kept = 0;
  for (const Entry& entry : entries) {
    const uint32_t moved = newAddress(entry.object);
    if (moved != 0) entries[kept++] = {moved, entry.hash, kNoEntry};
  }
  entries.resize(kept);
  Relink();
  // A surviving answer is still the first of its name: a collection only
  // takes objects away and keeps the order of the rest.
  for (WellKnownAnswer& answer : gWellKnownAnswers) {
    if (answer.stamp != gWellKnownStamp) continue;
    const uint32_t moved = newAddress(RefToPointer(answer.symbol));
    if (moved != 0) {
      answer.symbol = PointerToRef(moved);
    } else {
      answer.stamp = 0;
    }
  }
}

void ShiftSymbolIndex(Ref limit, int32_t delta) {
  const uint32_t offset = static_cast<uint32_t>(delta);
  for (Entry& entry : entries) {
    if (PointerToRef(entry.object) >= limit) entry.object += offset;
  }
  for (WellKnownAnswer& answer : gWellKnownAnswers) {
    if (answer.stamp == gWellKnownStamp && answer.symbol >= limit) answer.symbol += offset;
  }
}

void ClearSymbolIndex() {
  entries.clear();
  std::fill(buckets.begin(), buckets.end(), kNoEntry);
  DropWellKnownAnswers();
}

Ref InternWellKnown(uint32_t number) {
  const Ref symbol = InternSymbol(kWellKnownSymbolTexts[number]);
  gWellKnownAnswers[number] = {symbol, gWellKnownStamp};
  return symbol;
}

uint32_t FindSymbolByWalk(uint32_t hash, const char* text) {
  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) {
    if (ObjectKind(object) == kKindBinary && ClassOrMap(object) == kSymbolClassMark && DataLength(object) >= 4 &&
        HashWord(object) == hash && SymbolObjectNamed(object, text))
      return object;
  }
  return 0;
}

void CheckSymbolAnswer(const char* text, uint32_t symbol) {
  const uint32_t walked = FindSymbolByWalk(SymbolHash(text), text);
  const bool exact = SymbolIndexIsExact();
  if (symbol == walked && exact) return;
  std::fflush(stdout);
  std::fprintf(stderr, "CheckSymbolAnswer: %s is answered with #%lX, a walk of the heap finds #%lX%s\n", text,
               static_cast<unsigned long>(symbol), static_cast<unsigned long>(walked),
               exact ? "" : "; the index does not hold the heap's symbols");
  std::abort();
}

bool SymbolIndexIsExact() {
  size_t indexable = 0;
  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) {
    if (!IsIndexableSymbol(object)) continue;
    ++indexable;
    if (FindEntry(HashWord(object), object) == kNoEntry) return false;
  }
  return indexable == entries.size();
}

}  // namespace zvr
