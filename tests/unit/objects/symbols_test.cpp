// Symbol comparison and InternSymbol: equality by hash and name, never past a
// malformed symbol's end, and interning's first match in its own spelling.
// (Interning against a plain walk of the heap, across everything that
// changes symbols: symbol_index_test.cpp.)
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zvr
