// The symbol index against the plain walk of the heap: on random heaps, after
// every kind of event that makes, unmakes, moves or changes a symbol, the
// index holds exactly the heap's symbols and answers every text as the walk
// does, including which of several equal-named symbols comes first and
// symbols whose hash word or name is odd.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/symbol_index.h"
#include "objects/symbols.h"
#include "support/machine_fixture.h"

namespace zvr {
namespace {

using test::MachineTest;
using test::NewBinary;
using test::NewSymbol;
using test::StressCollections;
using test::SymbolDataLength;

using SymbolIndexTest = MachineTest;

// The plain walk, written independently: first binary object with the symbol
// class mark, the hash and a 0-terminated name equal to text; 0 if none.
Ref WalkForSymbol(const char* text) {
  uint32_t hash = SymbolHash(text);
  for (uint32_t object : test::HeapObjects()) {
    if (ObjectKind(object) != kKindBinary || ClassOrMap(object) != kSymbolClassMark) continue;
    uint32_t length = DataLength(object);
    if (length < 5 || ReadWord(object + 12) != hash) continue;
    const char* name = reinterpret_cast<const char*>(DataAddress(object) + 4);
    if (std::memchr(name, 0, length - 4) == nullptr) continue;
    if (NamesEqual(name, text)) return PointerToRef(object);
  }
  return 0;
}

Ref IndexAnswer(const char* text) {
  uint32_t found = FindIndexedSymbol(SymbolHash(text), text);
  return found != 0 ? PointerToRef(found) : 0;
}

TEST_F(SymbolIndexTest, AnswersTheFirstInHeapOrderWhicheverWasIndexedFirst) {
  Ref below = NewBinary(SymbolDataLength("twin"));
  PushRef(below);
  Ref above = InternSymbol("twin");
  // The binary below becomes a symbol of the same name: it is now the answer.
  test::FillSymbol(RefToPointer(below), "TWIN");
  EXPECT_EQ(InternSymbol("twin"), below);
  // Its class store unmakes it again: the one above answers.
  SetClassOrMap(RefToPointer(below), kNil);
  NoteClassStore(RefToPointer(below), kSymbolClassMark);
  EXPECT_EQ(InternSymbol("twin"), above);
  // A store into its hash word moves a symbol to another bucket: spoilt,
  // the name no longer answers; restored, it does again.
  uint8_t* hashByte = DataAddress(RefToPointer(above));
  *hashByte ^= 0x40;
  NoteBinaryStore(RefToPointer(above));
  EXPECT_EQ(IndexAnswer("twin"), 0u);
  *hashByte ^= 0x40;
  NoteBinaryStore(RefToPointer(above));
  EXPECT_EQ(IndexAnswer("twin"), above);
  EXPECT_TRUE(SymbolIndexIsExact());
}

TEST_F(SymbolIndexTest, ACollectionCarriesTheSurvivorsAndForgetsTheDead) {
  NewBinary(40);  // garbage below, so that the survivors move
  Ref dead = InternSymbol("dead");
  PushRef(InternSymbol("kept"));
  Ref before = gRefStack[gRefTop];
  GCEntryPoint();
  EXPECT_NE(gRefStack[gRefTop], before);
  const uint32_t used = gAllocationPointer;
  // The survivor is found at its new address without a new object...
  EXPECT_EQ(InternSymbol("KEPT"), gRefStack[gRefTop]);
  EXPECT_EQ(gAllocationPointer, used);
  // ...and the dead symbol is made again, above it.
  Ref again = InternSymbol("dead");
  EXPECT_EQ(RefToPointer(again), used);
  EXPECT_NE(again, dead);
  EXPECT_TRUE(SymbolIndexIsExact());
}

// The check of the ZVR_CHECK_SYMBOL_INDEX build: a wrong answer, or an index
// that has missed a store, ends the run with a report. In that build the
// answers of InternSymbol are checked as they are given.
TEST_F(SymbolIndexTest, TheCheckReportsAnAnswerThatTheWalkWouldNotGive) {
  Ref symbol = InternSymbol("checked");
  CheckSymbolAnswer("checked", RefToPointer(symbol));
  EXPECT_DEATH(CheckSymbolAnswer("checked", 0), "^CheckSymbolAnswer: checked is answered with #0, a walk of the heap finds #");
  // A store into the hash word that the index is not told of.
  DataAddress(RefToPointer(symbol))[0] ^= 1;
  EXPECT_DEATH(CheckSymbolAnswer("other", 0), "the index does not hold the heap's symbols");
#ifdef ZVR_CHECK_SYMBOL_INDEX
  EXPECT_DEATH(InternSymbol("checked"), "^CheckSymbolAnswer: checked is answered with");
#endif
}

// Random steps over every event that changes the heap's symbols; after each,
// every text of the set is answered as the walk answers it, the index holds
// exactly the heap's symbols, and the well-known symbols and the class tests
// of reals and strings agree with the walk and the plain name test. Same-sized
// symbols and garbage make moved objects land where others were, so that a
// stale entry would name a wrong twin.
void RunIndexDifferential(const std::vector<std::string>& texts, uint32_t heapSize, uint32_t garbageSize,
                          uint32_t seed) {
  static WellKnownSymbol wellKnown[] = {WellKnownSymbol("Real"), WellKnownSymbol("_proto"), WellKnownSymbol("String")};
  const int kTextCount = static_cast<int>(texts.size());
  constexpr int kRoots = 16;
  test::ResetMachine(heapSize);
  for (int i = 0; i < kRoots; ++i) PushRef(kNil);
  std::mt19937 rng(seed);
  auto uniform = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto randomText = [&] {
    std::string text = texts[uniform(kTextCount)];
    if (uniform(2) == 0)
      for (char& c : text) c = static_cast<char>(uniform(2) ? std::toupper(c) : std::tolower(c));
    return text;
  };
  auto randomBinary = [&]() -> uint32_t {
    std::vector<uint32_t> binaries;
    for (uint32_t object : test::HeapObjects())
      if (ObjectKind(object) == kKindBinary && DataLength(object) >= 5) binaries.push_back(object);
    return binaries.empty() ? 0 : binaries[uniform(static_cast<int>(binaries.size()))];
  };
  auto room = [&](uint32_t length) { return FreeBytes() > RoundUp8(length + kHeaderSize) + 64; };

  for (int step = 0; step < 3000; ++step) {
    const std::string text = randomText();
    switch (uniform(13)) {
      case 0:
      case 1:
      case 2: {  // interning, now and then with a collection at the allocation
        if (!room(SymbolDataLength(text.c_str()))) GCEntryPoint();
        if (!room(SymbolDataLength(text.c_str()))) break;
        Ref expected = WalkForSymbol(text.c_str());
        const uint32_t used = gAllocationPointer;
        StressCollections(uniform(4) == 0);
        Ref interned = InternSymbol(text.c_str());
        StressCollections(false);
        if (expected != 0) {
          // Found: no allocation, so no collection either.
          ASSERT_EQ(interned, expected) << "seed " << seed << " step " << step << " " << text;
          ASSERT_EQ(gAllocationPointer, used) << "seed " << seed << " step " << step;
        } else {
          ASSERT_EQ(NextObject(RefToPointer(interned)), 0u) << "seed " << seed << " step " << step;
          ASSERT_EQ(WalkForSymbol(text.c_str()), interned) << "seed " << seed << " step " << step << " " << text;
        }
        gRefStack[uniform(kRoots)] = interned;
        break;
      }
      case 3: {  // a twin made the raw way, one with a spoilt hash word, or plain garbage
        if (!room(SymbolDataLength(text.c_str()) + garbageSize)) break;
        const int kind = uniform(3);
        Ref made = kind == 2 ? NewBinary(garbageSize) : NewSymbol(text.c_str());
        if (kind == 1) {
          DataAddress(RefToPointer(made))[uniform(4)] ^= static_cast<uint8_t>(1u << uniform(8));
          NoteBinaryStore(RefToPointer(made));
        }
        gRefStack[uniform(kRoots)] = made;
        break;
      }
      case 4: {  // a copy of a root, a symbol or not
        Ref held = gRefStack[uniform(kRoots)];
        if (!IsPointer(held) || !room(DataLength(RefToPointer(held)))) break;
        gRefStack[uniform(kRoots)] = CloneObject(held);
        break;
      }
      case 5:
        gRefStack[uniform(kRoots)] = kNil;
        GCEntryPoint();
        break;
      case 6: {  // a store into a binary object's data: rename, cut the name short, or spoil the hash
        uint32_t object = randomBinary();
        if (object == 0) break;
        uint32_t length = DataLength(object);
        uint8_t* data = DataAddress(object);
        switch (uniform(4)) {
          case 0: data[uniform(4)] ^= static_cast<uint8_t>(1u << uniform(8)); break;
          case 1: data[length - 1] = static_cast<uint8_t>('a' + uniform(3)); break;
          default: {
            uint32_t at = 4 + static_cast<uint32_t>(uniform(static_cast<int>(length - 4)));
            if (data[at] != 0) data[at] = static_cast<uint8_t>("aAbBxX\xE9"[uniform(7)]);
          }
        }
        NoteBinaryStore(object);
        break;
      }
      case 7: {  // a store into a class word: a binary becomes or stops being a symbol
        uint32_t object = randomBinary();
        if (object == 0) break;
        DataAddress(object)[DataLength(object) - 1] = 0;
        NoteBinaryStore(object);
        const Ref oldClass = ClassOrMap(object);
        SetClassOrMap(object, oldClass == kSymbolClassMark ? kNil : kSymbolClassMark);
        NoteClassStore(object, oldClass);
        break;
      }
      case 8: {  // a resize of a rooted object, which may cut a name short or slide the heap
        Ref held = gRefStack[uniform(kRoots)];
        if (!IsPointer(held)) break;
        const uint32_t length = DataLength(RefToPointer(held));
        const uint32_t newLength = length + static_cast<uint32_t>(uniform(17)) - (length >= 8 ? 8u : length);
        if (newLength > length && !room(newLength - length)) break;
        gRefStack[kRoots] = held;
        gRefTop = kRoots;
        ResizeObject(RefToPointer(held), newLength);
        gRefTop = kRoots - 1;
        break;
      }
      case 9: {  // ReplaceRef between two roots
        Ref a = gRefStack[uniform(kRoots)];
        Ref b = gRefStack[uniform(kRoots)];
        if (a != b) ReplaceRef(a, b);
        break;
      }
      case 10: {  // ReplaceRef of the class mark itself, now and then: many symbols made or unmade at once
        if (uniform(8) != 0) break;
        if (uniform(2) == 0) {
          ReplaceRef(kSymbolClassMark, kNil);
        } else {
          ReplaceRef(kNil, kSymbolClassMark);
          for (int i = 0; i < kRoots; ++i)
            if (gRefStack[i] == kSymbolClassMark) gRefStack[i] = kNil;
          for (Ref& scratch : gScratch) scratch = kNil;
          gGlobalVariables = gGlobalFunctions = kNil;
        }
        break;
      }
      case 11: {  // a resize of a symbol to no room for a name, and back
        Ref held = gRefStack[uniform(kRoots)];
        if (!IsPointer(held) || ClassOrMap(RefToPointer(held)) != kSymbolClassMark) break;
        gRefStack[kRoots] = held;
        gRefTop = kRoots;
        ResizeObject(RefToPointer(held), static_cast<uint32_t>(uniform(5)));
        ResizeObject(RefToPointer(gRefStack[kRoots]), SymbolDataLength(text.c_str()));
        gRefTop = kRoots - 1;
        break;
      }
      case 12:  // a well-known symbol, interned when it is not at hand
        if (room(SymbolDataLength("_proto"))) wellKnown[uniform(3)].Get();
        break;
    }
    ASSERT_TRUE(SymbolIndexIsExact()) << "seed " << seed << " step " << step;
    for (const std::string& t : texts) {
      ASSERT_EQ(IndexAnswer(t.c_str()), WalkForSymbol(t.c_str())) << "seed " << seed << " step " << step << " " << t;
    }
    for (const WellKnownSymbol& symbol : wellKnown) {
      if (symbol.IsCurrent()) {
        ASSERT_EQ(symbol.Cached(), WalkForSymbol(symbol.Text())) << "seed " << seed << " step " << step;
      }
    }
    for (int i = 0; i < kRoots; ++i) {
      Ref held = gRefStack[i];
      ASSERT_EQ(IsKnownClass(held, gRealClass), IsSymbolNamed(held, "Real")) << "step " << step;
      ASSERT_EQ(IsKnownClass(held, gStringClass), IsSymbolNamed(held, "String")) << "step " << step;
    }
  }
}

TEST_F(SymbolIndexTest, AnswersAsThePlainWalkAcrossEverythingThatChangesSymbols) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    RunIndexDifferential({"_proto", "_PARENT", "x", "X", "Real", "String", "abc", "", "\xE9t\xE9"}, 4096, seed % 20, seed);
    // ab and ba share their hash; a small heap collects often.
    RunIndexDifferential({"ab", "AB", "ba", "xy", "Real"}, 1024, 9, seed);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zvr
