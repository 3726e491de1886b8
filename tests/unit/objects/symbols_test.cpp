// Symbol comparison and InternSymbol: equality by hash and name, never past a
// malformed symbol's end, and interning that returns exactly what a plain walk
// of the heap returns, across collections, resizes and stores into binaries.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/machine_fixture.h"

namespace zvr {
namespace {

using test::MachineTest;
using test::NewBinary;
using test::NewSymbol;

using SymbolTest = MachineTest;

TEST_F(SymbolTest, EqualityIsByHashAndNameWithoutRegardToCase) {
  Ref real = NewSymbol("Real");
  Ref upper = NewSymbol("REAL");
  Ref prefix = NewSymbol("Rea");
  Ref other = NewSymbol("Real");
  uint32_t badHash = 12345;
  std::memcpy(DataAddress(RefToPointer(other)), &badHash, 4);
  EXPECT_TRUE(SymbolsEqual(real, upper));
  EXPECT_FALSE(SymbolsEqual(real, prefix));
  EXPECT_FALSE(SymbolsEqual(prefix, real));
  EXPECT_FALSE(SymbolsEqual(real, other));  // same name, hash computed otherwise
  EXPECT_TRUE(SymbolsEqual(NewSymbol(""), NewSymbol("")));
}

// A symbol whose name reaches its object's end without a 0 byte, or that is
// too short for a hash, equals nothing else; the comparison stays inside it.
TEST_F(SymbolTest, MalformedSymbolsEqualNothingAndAreNotOverread) {
  Ref full = NewSymbol("abcd");
  Ref cut = NewSymbol("abcd");
  ResizeObject(RefToPointer(cut), 8);  // hash and "abcd", no 0 byte
  Ref tiny = NewBinary(2, kSymbolClassMark);
  EXPECT_FALSE(SymbolsEqual(full, cut));
  EXPECT_FALSE(SymbolsEqual(cut, full));
  EXPECT_FALSE(SymbolsEqual(full, tiny));
  EXPECT_TRUE(SymbolsEqual(cut, cut));
  EXPECT_FALSE(SymbolObjectNamed(RefToPointer(cut), "abcd"));
  EXPECT_NE(InternSymbol("abcd"), cut);
}

TEST_F(SymbolTest, InternReturnsTheFirstMatchInItsOwnSpelling) {
  Ref made = InternSymbol("_Proto");
  EXPECT_EQ(SymbolHash(SymbolText(made)), SymbolHash("_proto"));
  EXPECT_STREQ(SymbolText(made), "_Proto");
  NewSymbol("_proto");  // a later twin is never the answer
  EXPECT_EQ(InternSymbol("_PROTO"), made);
  EXPECT_EQ(InternSymbol("_proto"), made);
}

TEST_F(SymbolTest, AGarbageSymbolIsMadeAgainAfterACollection) {
  NewBinary(16);
  Ref first = InternSymbol("gone");
  PushRef(first);
  GCEntryPoint();  // the symbol moves down over the garbage
  Ref moved = PopRef();
  EXPECT_EQ(moved, PointerToRef(gHeapStart));
  EXPECT_EQ(InternSymbol("gone"), moved);
  GCEntryPoint();  // now it is garbage
  Ref again = InternSymbol("gone");
  EXPECT_EQ(again, PointerToRef(gHeapStart));
  EXPECT_EQ(gAllocationPointer, gHeapStart + 24);
}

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

// Random steps of interning, twins, garbage, collections, stores into
// binaries, resizes and ReplaceRef; every interning is checked against the
// walk, and so are a well-known symbol and the class tests of reals and
// strings. Same-sized symbols and garbage make moved objects land where others
// were, so that a stale cache entry would name a wrong twin.
void RunInterningDifferential(const std::vector<const char*>& texts, uint32_t garbageSize, uint32_t seed) {
  static WellKnownSymbol realSymbol("Real");
  const int kTextCount = static_cast<int>(texts.size());
  constexpr int kRoots = 16;
  test::ResetMachine(4096);
  for (int i = 0; i < kRoots; ++i) PushRef(kNil);
  std::mt19937 rng(seed);
  auto uniform = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto randomBinary = [&]() -> uint32_t {
    std::vector<uint32_t> binaries;
    for (uint32_t object : test::HeapObjects())
      if (ObjectKind(object) == kKindBinary && DataLength(object) >= 5) binaries.push_back(object);
    return binaries.empty() ? 0 : binaries[uniform(static_cast<int>(binaries.size()))];
  };

  for (int step = 0; step < 4000; ++step) {
    std::string text = texts[uniform(kTextCount)];
    if (uniform(2) == 0)
      for (char& c : text) c = static_cast<char>(uniform(2) ? std::toupper(c) : std::tolower(c));
    switch (uniform(9)) {
      case 0:
      case 1:
      case 2: {
        Ref expected = WalkForSymbol(text.c_str());
        Ref interned = InternSymbol(text.c_str());
        if (expected != 0) {
          ASSERT_EQ(interned, expected) << "seed " << seed << " step " << step << " " << text;
        } else {
          ASSERT_EQ(NextObject(RefToPointer(interned)), 0u) << "step " << step;
          ASSERT_EQ(WalkForSymbol(text.c_str()), interned) << "step " << step;
        }
        gRefStack[uniform(kRoots)] = interned;
        break;
      }
      case 3:  // a twin made the raw way, or plain garbage
        gRefStack[uniform(kRoots)] = uniform(2) ? NewSymbol(text.c_str()) : NewBinary(garbageSize);
        break;
      case 4:
        gRefStack[uniform(kRoots)] = kNil;
        GCEntryPoint();
        break;
      case 5: {  // a store into a binary object's data: rename, or spoil the hash
        uint32_t object = randomBinary();
        if (object == 0) break;
        uint32_t length = DataLength(object);
        uint8_t* data = DataAddress(object);
        if (uniform(3) == 0) {
          data[uniform(4)] ^= 1;
        } else {
          uint32_t at = 4 + static_cast<uint32_t>(uniform(static_cast<int>(length - 4)));
          if (data[at] != 0) data[at] = static_cast<uint8_t>("aAbBxX"[uniform(6)]);
        }
        NoteBinaryStore(object);
        break;
      }
      case 6: {  // a store into a class word: a binary becomes or stops being a symbol
        uint32_t object = randomBinary();
        if (object == 0) break;
        uint32_t length = DataLength(object);
        DataAddress(object)[length - 1] = 0;
        SetClassOrMap(object, ClassOrMap(object) == kSymbolClassMark ? kNil : kSymbolClassMark);
        InvalidateSymbolCache();
        break;
      }
      case 7: {  // a resize of a rooted object, which may cut a name short
        Ref held = gRefStack[uniform(kRoots)];
        if (!IsPointer(held)) break;
        gRefStack[kRoots] = held;
        gRefTop = kRoots;
        ResizeObject(RefToPointer(held), DataLength(RefToPointer(held)) + static_cast<uint32_t>(uniform(9)) - 4u * (DataLength(RefToPointer(held)) >= 4));
        gRefTop = kRoots - 1;
        break;
      }
      case 8: {  // ReplaceRef between two roots
        Ref a = gRefStack[uniform(kRoots)];
        Ref b = gRefStack[uniform(kRoots)];
        if (a != b) ReplaceRef(a, b);
        break;
      }
    }
    // What is remembered of well-known symbols and of the class tests
    // agrees with the walk and with the plain name test.
    if (realSymbol.IsCurrent()) {
      ASSERT_EQ(realSymbol.Cached(), WalkForSymbol("Real")) << "step " << step;
    }
    if (uniform(8) == 0) realSymbol.Get();
    for (int i = 0; i < kRoots; ++i) {
      Ref held = gRefStack[i];
      ASSERT_EQ(IsKnownClass(held, gRealClass), IsSymbolNamed(held, "Real")) << "step " << step;
      ASSERT_EQ(IsKnownClass(held, gStringClass), IsSymbolNamed(held, "String")) << "step " << step;
    }
  }
}

TEST_F(SymbolTest, InterningMatchesThePlainWalkAcrossEverythingThatChangesTheAnswer) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    RunInterningDifferential({"_proto", "_PARENT", "x", "X", "Real", "String", "abc", ""}, seed % 20, seed);
    RunInterningDifferential({"ab", "AB", "ba", "xy"}, 9, seed);  // ab and ba share their hash
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zvr
