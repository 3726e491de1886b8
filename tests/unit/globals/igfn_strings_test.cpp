// The built-in functions on bytes, strings and symbols: ExtractByte and
// StuffByte on any binary object, StrLen's one-trailing-zero rule, Intern's
// limit and case folding, and _SymbolName and _RealNumberStr, including a
// _SymbolName whose symbol moves during the allocation of the string.
#include <string>

#include "globals_fixture.h"
#include "memory/heap.h"
#include "objects/symbols.h"

namespace zvr::test {
namespace {

using IgfnStringsTest = GlobalsTest;

TEST_F(IgfnStringsTest, ExtractByteReadsTheUnitsOfASymbolNameString) {
  Ref name = Call("_SymbolName", {Sym("AB")});
  PushRef(name);
  const int expected[] = {0, 65, 0, 66};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Call("ExtractByte", {Stacked(0), Int(i)}), IntToRef(expected[i])) << i;
  EXPECT_EXIT(Call("ExtractByte", {Stacked(0), Int(4)}), ::testing::ExitedWithCode(1),
              "^IgfnExtractByte: offset out of bounds\n");
  EXPECT_EXIT(Call("ExtractByte", {Stacked(0), Int(-1)}), ::testing::ExitedWithCode(1),
              "^IgfnExtractByte: offset out of bounds\n");
  PopRef();
  // The bytes of a real are those of the big-endian double.
  EXPECT_EQ(Call("ExtractByte", {Real(-2.0), Int(0)}), IntToRef(0xC0));
}

TEST_F(IgfnStringsTest, StuffByteStoresTheLowEightBits) {
  PushRef(Make(Binary({1, 2, 3})));
  EXPECT_EQ(Call("StuffByte", {Stacked(0), Int(0), Int(256)}), kNil);
  EXPECT_EQ(Call("StuffByte", {Stacked(0), Int(2), Int(-1)}), kNil);
  const uint8_t* data = DataAddress(RefToPointer(PeekRef(0)));
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 2);
  EXPECT_EQ(data[2], 255);
  EXPECT_EXIT(Call("StuffByte", {Stacked(0), Int(3), Int(0)}), ::testing::ExitedWithCode(1),
              "^IgfnStuffByte: offset out of bounds\n");
  PopRef();
}

// Renaming a symbol by StuffByte must not leave the interning cache
// answering with it under its old name.
TEST_F(IgfnStringsTest, StuffByteIntoASymbolIsSeenByInterning) {
  PushRef(InternSymbol("zzq"));
  EXPECT_EQ(InternSymbol("zzq"), PeekRef(0));
  Call("StuffByte", {Stacked(0), Int(4), Int('y')});
  EXPECT_NE(InternSymbol("zzq"), PeekRef(0));
  PopRef();
}

TEST_F(IgfnStringsTest, ByteFunctionRefusalsInOrder) {
  const struct {
    const char* name;
    std::vector<Pusher> args;
    const char* message;
  } cases[] = {
      {"ExtractByte", {Int(1), Int(0)}, "IgfnExtractByte: must be a binary object"},
      {"ExtractByte", {Array({Int(1)}), Int(0)}, "IgfnExtractByte: must be a binary object"},
      {"ExtractByte", {Binary({1}), Nil()}, "IgfnExtractByte: offset must be an integer"},
      {"StuffByte", {Frame({}), Int(0), Int(0)}, "IgfnStuffByte: must be a binary object"},
      {"StuffByte", {Binary({1}), Int(0), Real(1.0)}, "IgfnStuffByte: offset and data must be integers"},
      {"StuffByte", {Binary({1}), Nil(), Int(0)}, "IgfnStuffByte: offset and data must be integers"},
      {"StuffByte", {Binary({1}), Int(-1), Int(0)}, "IgfnStuffByte: offset out of bounds"},
      {"StuffByte", {Raw(0x00000003), Int(0), Int(0)}, "IgfnStuffByte: must be a binary object"},
      {"StrLen", {Binary({0, 65}, Sym("Strings"))}, "IgfnStrLen: not a string"},
      {"StrLen", {Sym("String")}, "IgfnStrLen: not a string"},
      {"Intern", {Int(3)}, "IgfnIntern: expected a string"},
      {"_SymbolName", {Str("abc")}, "Igfn_SymbolName: not a symbol"},
      {"_RealNumberStr", {Int(1)}, "Igfn_RealNumberStr: not a real"},
      {"_RealNumberStr", {Binary({0, 0, 0, 0}, Sym("Real"))}, "Igfn_RealNumberStr: not a real"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(Call(c.name, c.args), ::testing::ExitedWithCode(1), std::string("^") + c.message + "\n") << c.name;
  }
}

TEST_F(IgfnStringsTest, StrLenDropsOneTrailingZeroUnit) {
  const struct {
    std::vector<uint8_t> bytes;
    int32_t expected;
  } cases[] = {
      {{0, 'A', 0, 'B', 0, 0}, 2},
      {{0, 'A', 0, 0, 0, 'B'}, 3},
      {{0, 0, 0, 0}, 1},
      {{}, 0},
      {{0, 'A', 0, 'B', 0}, 2},     // 5 bytes: two whole units, the second not 0
      {{0, 'A', 0, 0, 7}, 1},       // the odd byte is not part of a unit
      {{0x12, 0, 0, 0}, 1},         // a unit 0x1200 is not 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call("StrLen", {Binary(c.bytes, Sym("string"))}), IntToRef(c.expected)) << c.bytes.size();
  }
}

TEST_F(IgfnStringsTest, InternTakesUpTo254CharactersAndFoldsCase) {
  EXPECT_TRUE(IsSymbolNamed(Call("Intern", {Str(std::string(254, 'q'))}), std::string(254, 'Q').c_str()));
  EXPECT_EXIT(Call("Intern", {Str(std::string(255, 'q'))}), ::testing::ExitedWithCode(1),
              "^IgfnIntern: string must be 254 or less characters long\n");

  Ref existing = Make(Sym("Abc"));
  PushRef(existing);
  EXPECT_EQ(Call("Intern", {Str("abc")}), PeekRef(0));
  PopRef();
  // High bytes are dropped; a low byte 0 ends the name.
  Ref cut = Call("Intern", {Units({0x4178, 0x0042, 0x0100, 0x0043})});
  EXPECT_STREQ(SymbolText(cut), "xB");
}

TEST_F(IgfnStringsTest, SymbolNameGivesAStringWithoutTerminatorThatInternsBack) {
  PushRef(Make(Sym("HelloThere")));
  Ref name = Call("_SymbolName", {Stacked(0)});
  EXPECT_EQ(DataLength(RefToPointer(name)), 20u);
  EXPECT_EQ(StringText(name), "HelloThere");
  PushRef(name);
  EXPECT_EQ(Call("StrLen", {Stacked(0)}), IntToRef(10));
  EXPECT_EQ(Call("Intern", {Stacked(0)}), PeekRef(1));
  gRefTop = -1;
}

// The symbol lies above garbage, and the heap is too full for the string:
// the collection slides the symbol down, and the name must be read where
// it lies afterwards.
TEST_F(IgfnStringsTest, SymbolNameCopiesFromTheSymbolAfterItMoved) {
  ResetMachine(4096, true);
  const uint32_t garbage = AllocateObject(512, kKindBinary);  // below the symbol
  SetClassOrMap(garbage, kNil);
  Ref symbol = NewSymbol("MovingTarget");
  PushRef(symbol);
  // Fill the rest so that the 24-byte string does not fit without a collection.
  while (FreeBytes() >= 64) {
    uint32_t filler = AllocateObject(FreeBytes() - 40 > 2000 ? 2000 : FreeBytes() - 40, kKindBinary);
    SetClassOrMap(filler, kNil);
  }
  const uint32_t before = RefToPointer(PeekRef(0));
  Ref name = Call("_SymbolName", {Stacked(0)});
  EXPECT_NE(RefToPointer(PeekRef(0)), before) << "the collection was meant to move the symbol";
  EXPECT_EQ(StringText(name), "MovingTarget");
  PopRef();
}

TEST_F(IgfnStringsTest, RealNumberStrIsThePrintersText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.5, "0.5"}, {1e20, "1e+20"}, {1.0 / 0.0, "1.#INF0"}, {1234567.0, "1.23457e+06"}};
  for (const auto& c : cases) {
    Ref s = Call("_RealNumberStr", {Real(c.value)});
    EXPECT_EQ(StringText(s), c.text);
    EXPECT_EQ(DataLength(RefToPointer(s)), 2 * std::string(c.text).size());
  }
}

TEST_F(IgfnStringsTest, TextToStringHasOneUnitPerByteAndTheStringClass) {
  Ref s = TextToString("a\xE9");
  ASSERT_TRUE(IsString(s));
  const uint8_t* data = DataAddress(RefToPointer(s));
  EXPECT_EQ(DataLength(RefToPointer(s)), 4u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 'a');
  EXPECT_EQ(data[2], 0);
  EXPECT_EQ(data[3], 0xE9);
  EXPECT_EQ(ClassOrMap(RefToPointer(s)), InternSymbol("String"));
}

}  // namespace
}  // namespace zvr::test
