// The Ref encoding: the integer wrap, characters against other immediates,
// the tag and kind tests on objects laid out by hand, the class tests of
// reals and strings (names in any case), slot counts, padding to 8, and the
// read-only rule for the heap, package windows and magic pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/heap.h"
#include "memory/ref.h"

namespace zvr {
namespace {

// Objects written by hand into a memory window of their own, in native order
// as the loader and the heap leave them.
class ObjectArena {
 public:
  explicit ObjectArena(uint32_t window) : window_(window), saved_(WindowHost(window)), bytes_(4096 + 8, 0) {
    host_ = bytes_.data() + ((8 - reinterpret_cast<uintptr_t>(bytes_.data()) % 8) % 8);
    SetWindowHost(window, host_);
  }
  ~ObjectArena() { SetWindowHost(window_, saved_); }

  // An object of dataLength bytes with the given flags and class or map;
  // returns its Ref. Data bytes are 0.
  Ref Object(uint8_t flags, Ref classOrMap, uint32_t dataLength) {
    uint32_t address = WindowBase(window_) + next_;
    WriteWord(address, ((kHeaderSize + dataLength) << 8) | flags);
    WriteWord(address + 4, 0);
    WriteWord(address + 8, classOrMap);
    next_ = RoundUp8(next_ + kHeaderSize + dataLength);
    return PointerToRef(address);
  }
  Ref Symbol(const std::string& name) {
    Ref ref = Object(kKindBinary, kSymbolClassMark, static_cast<uint32_t>(4 + name.size() + 1));
    uint8_t* data = DataAddress(RefToPointer(ref));
    uint32_t hash = SymbolHash(name.c_str());
    std::memcpy(data, &hash, 4);
    std::memcpy(data + 4, name.c_str(), name.size() + 1);
    return ref;
  }
  Ref Array(Ref cls, const std::vector<Ref>& elements) {
    Ref ref = Object(kKindArray, cls, static_cast<uint32_t>(4 * elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) SetObjectSlot(RefToPointer(ref), static_cast<uint32_t>(i), elements[i]);
    return ref;
  }

 private:
  uint32_t window_;
  uint8_t* saved_;
  std::vector<uint8_t> bytes_;
  uint8_t* host_;
  uint32_t next_ = 0;
};

constexpr uint32_t kTestWindow = 15;  // belongs to no memory area

TEST(RefEncoding, IntegersWrapAtThirtyBits) {
  struct Case {
    int32_t value;
    Ref ref;
    int32_t back;
  } cases[] = {
      {5, 0x00000014, 5},
      {0, 0x00000000, 0},
      {-1, 0xFFFFFFFC, -1},
      {536870911, 0x7FFFFFFC, 536870911},
      {-536870912, 0x80000000, -536870912},
      {536870912, 0x80000000, -536870912},  // one past the top wraps to the bottom
      {-536870913, 0x7FFFFFFC, 536870911},
      {INT32_MIN, 0x00000000, 0},
      {INT32_MAX, 0xFFFFFFFC, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntToRef(c.value), c.ref) << c.value;
    EXPECT_EQ(RefToInt(IntToRef(c.value)), c.back) << c.value;
    EXPECT_TRUE(IsInt(c.ref));
  }
  // RefToInt ignores the tag bits of whatever it is given.
  EXPECT_EQ(RefToInt(0xFFFFFFFF), -1);
  EXPECT_EQ(RefToInt(0x80000003), -536870912);
}

TEST(RefEncoding, CharactersKeepAllSixteenBitsAndDifferFromOtherImmediates) {
  EXPECT_EQ(CharToRef(0x41), 0x00000416u);
  EXPECT_EQ(CharToRef(0x20AC), 0x00020AC6u);
  EXPECT_EQ(RefToChar(0x00020AC6), 0x20AC);
  EXPECT_EQ(CharToRef(0xFFFF), 0x000FFFF6u);
  EXPECT_EQ(RefToChar(CharToRef(0xFFFF)), 0xFFFF);
  EXPECT_EQ(RefToChar(0xFFF00006), 0);  // bits 20..31 are not part of the code

  // 0x6 is the character 0; nil and true are immediates but not characters.
  EXPECT_TRUE(IsChar(0x00000006));
  EXPECT_EQ(RefToChar(0x00000006), 0);
  EXPECT_FALSE(IsChar(kNil));
  EXPECT_FALSE(IsChar(kTrue));
  EXPECT_FALSE(IsChar(kSymbolClassMark));
  EXPECT_NE(CharToRef(0), kNil);
}

TEST(RefEncoding, TagTestsLookAtTheLowTwoBitsOnly) {
  struct Case {
    Ref ref;
    bool isInt, isPointer, isImmediate, isMagic;
  } cases[] = {
      {IntToRef(-7), true, false, false, false},
      {kNil, false, false, true, false},
      {kTrue, false, false, true, false},
      {CharToRef('a'), false, false, true, false},
      {kSymbolClassMark, false, false, true, false},
      {0x00000031, false, true, false, false},
      {0xFFFFFFFD, false, true, false, false},
      {0x00000033, false, false, false, true},  // @12
      {kNoResult, false, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInt(c.ref), c.isInt) << std::hex << c.ref;
    EXPECT_EQ(IsPointer(c.ref), c.isPointer) << std::hex << c.ref;
    EXPECT_EQ(IsImmediate(c.ref), c.isImmediate) << std::hex << c.ref;
    EXPECT_EQ(IsMagicPointer(c.ref), c.isMagic) << std::hex << c.ref;
  }
  EXPECT_EQ(PointerToRef(0x20000010), 0x20000011u);
  EXPECT_EQ(RefToPointer(0x20000011), 0x20000010u);
}

TEST(RefEncoding, NonPointersAreNeverObjects) {
  // No window is mapped for these: a test that read a header would crash.
  for (Ref ref : {IntToRef(8), kNil, kTrue, CharToRef('x'), kSymbolClassMark, Ref{0x33}}) {
    EXPECT_FALSE(IsBinary(ref));
    EXPECT_FALSE(IsArray(ref));
    EXPECT_FALSE(IsFrame(ref));
    EXPECT_FALSE(IsSymbol(ref));
    EXPECT_FALSE(IsReal(ref));
    EXPECT_FALSE(IsString(ref));
  }
  EXPECT_TRUE(IsNumber(IntToRef(3)));
  EXPECT_FALSE(IsNumber(kNil));
}

TEST(ObjectLayout, KindTestsMaskTheCollectorBits) {
  ObjectArena arena(kTestWindow);
  Ref binary = arena.Object(0x40, kNil, 3);
  Ref marked = arena.Object(0xE1, kNil, 0);  // an array with mark and scanned bits set
  Ref frame = arena.Object(0x43, kNil, 8);
  Ref other = arena.Object(0x42, kNil, 4);
  Ref none = arena.Object(0x00, kNil, 4);
  EXPECT_TRUE(IsBinary(binary));
  EXPECT_TRUE(IsArray(marked));
  EXPECT_EQ(ObjectKind(RefToPointer(marked)), kKindArray);
  EXPECT_TRUE(IsFrame(frame));
  for (Ref ref : {other, none}) {
    EXPECT_FALSE(IsBinary(ref) || IsArray(ref) || IsFrame(ref)) << "an unknown kind matches no kind test";
  }
}

TEST(ObjectLayout, SlotCountRoundsDownAndObjectsArePaddedToEight) {
  ObjectArena arena(kTestWindow);
  for (uint32_t dataLength : {0u, 3u, 4u, 12u, 13u, 15u, 16u}) {
    uint32_t object = RefToPointer(arena.Object(kKindArray, kNil, dataLength));
    EXPECT_EQ(ObjectSize(object), dataLength + 12);
    EXPECT_EQ(DataLength(object), dataLength);
    EXPECT_EQ(SlotCount(object), dataLength / 4) << dataLength;
  }
  EXPECT_EQ(RoundUp8(20), 24u);
  EXPECT_EQ(RoundUp8(24), 24u);
  EXPECT_EQ(RoundUp8(0), 0u);
  EXPECT_EQ(RoundUp8(0x0FFFFFF9), 0x10000000u);
  // A 20-byte object is followed by the next one 24 bytes on.
  Ref first = arena.Object(kKindBinary, kNil, 8);
  Ref second = arena.Object(kKindBinary, kNil, 0);
  EXPECT_EQ(second - first, 24u);
  EXPECT_EQ(DataLength(RefToPointer(second)), 0u);
}

TEST(ObjectLayout, SymbolIsTheClassWordOnly) {
  ObjectArena arena(kTestWindow);
  Ref name = arena.Symbol("point");
  Ref mapLike = arena.Array(kNil, {kNil, name});
  Ref markedArray = arena.Array(kSymbolClassMark, {IntToRef(0), IntToRef(0)});
  Ref frame = arena.Object(kKindFrame, mapLike, 4);
  EXPECT_TRUE(IsSymbol(name));
  EXPECT_EQ(SymbolText(name), reinterpret_cast<const char*>(HostAddress(RefToPointer(name) + 16)));
  EXPECT_STREQ(SymbolText(name), "point");
  EXPECT_TRUE(IsSymbol(markedArray)) << "the kind is not examined";
  EXPECT_FALSE(IsSymbol(frame)) << "a frame's map word is an ordinary array";
  EXPECT_FALSE(IsSymbol(mapLike));
  EXPECT_TRUE(IsSymbolNamed(name, "POINT"));
  EXPECT_TRUE(IsSymbolNamed(name, "Point"));
  EXPECT_FALSE(IsSymbolNamed(name, "points"));
  EXPECT_FALSE(IsSymbolNamed(mapLike, "point"));
}

// An object of the symbol class whose name does not end inside it (a heap
// symbol whose last byte was overwritten) is no symbol: no name is ever read
// past its object.
TEST(ObjectLayout, ASymbolWhoseNameRunsOffItsObjectIsNoSymbol) {
  ObjectArena arena(kTestWindow);
  Ref name = arena.Symbol("ab");
  DataAddress(RefToPointer(name))[6] = 'c';  // the terminating 0
  Ref tooShort = arena.Object(kKindBinary, kSymbolClassMark, 4);
  Ref unterminatedArray = arena.Array(kSymbolClassMark, {0x01010101u, 0x01010101u});
  EXPECT_FALSE(IsSymbol(name));
  EXPECT_FALSE(IsSymbolNamed(name, "abc"));
  EXPECT_FALSE(IsSymbol(tooShort));
  EXPECT_FALSE(IsSymbol(unterminatedArray));
}

TEST(ObjectLayout, RealsAndStringsByTheirClassSymbolInAnyCase) {
  ObjectArena arena(kTestWindow);
  Ref realLower = arena.Symbol("real");
  Ref realUpper = arena.Symbol("REAL");
  Ref string = arena.Symbol("String");
  Ref stringUpper = arena.Symbol("STRING");
  Ref strings = arena.Symbol("Strings");
  Ref other = arena.Symbol("samples");

  Ref onePointFive = arena.Object(kKindBinary, realLower, 8);
  const uint8_t bytes[8] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};  // 1.5, most significant first
  std::memcpy(DataAddress(RefToPointer(onePointFive)), bytes, 8);
  EXPECT_TRUE(IsReal(onePointFive));
  EXPECT_TRUE(IsNumber(onePointFive));
  EXPECT_EQ(RealValue(onePointFive), 1.5);
  EXPECT_TRUE(IsReal(arena.Object(kKindBinary, realUpper, 8)));
  EXPECT_FALSE(IsReal(arena.Object(kKindBinary, realLower, 9))) << "data length must be exactly 8";
  EXPECT_FALSE(IsReal(arena.Object(kKindBinary, realLower, 7)));
  EXPECT_FALSE(IsReal(arena.Object(kKindArray, realLower, 8))) << "arrays are never reals";
  EXPECT_FALSE(IsReal(arena.Object(kKindBinary, IntToRef(8), 8)));
  EXPECT_FALSE(IsReal(arena.Object(kKindBinary, other, 8)));

  EXPECT_TRUE(IsString(arena.Object(kKindBinary, string, 0))) << "any length, even 0";
  EXPECT_TRUE(IsString(arena.Object(kKindBinary, stringUpper, 7)));
  EXPECT_FALSE(IsString(arena.Object(kKindBinary, strings, 4))) << "a longer name is another class";
  EXPECT_FALSE(IsString(arena.Object(kKindFrame, string, 4)));
  // A class that is an array of class the symbol mark passes IsSymbol but has
  // no name String.
  Ref fakeSymbol = arena.Array(kSymbolClassMark, {IntToRef(0), IntToRef(0)});
  EXPECT_FALSE(IsString(arena.Object(kKindBinary, fakeSymbol, 4)));
}

TEST(ObjectLayout, RealValueReadsTheBytesMostSignificantFirst) {
  ObjectArena arena(kTestWindow);
  Ref real = arena.Object(kKindBinary, arena.Symbol("Real"), 8);
  const uint8_t bytes[8] = {0xC0, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};  // -pi
  std::memcpy(DataAddress(RefToPointer(real)), bytes, 8);
  EXPECT_EQ(RealValue(real), -3.141592653589793);
}

TEST(ReadOnlyRule, OnlyHeapObjectsAreWritable) {
  ASSERT_TRUE(CreateHeap(64));
  ObjectArena package(kFirstPackageWindow);
  Ref inPackage = package.Object(kKindArray, kNil, 0);
  Ref heapFirst = PointerToRef(gHeapStart);
  Ref heapLast = PointerToRef(gHeapEnd - 8);
  Ref pastHeap = PointerToRef(gHeapEnd);

  EXPECT_FALSE(IsReadOnly(IntToRef(1)));
  EXPECT_FALSE(IsReadOnly(kNil));
  EXPECT_FALSE(IsReadOnly(kTrue));
  EXPECT_FALSE(IsReadOnly(CharToRef('z')));
  EXPECT_TRUE(IsReadOnly(0x00000033));
  EXPECT_TRUE(IsReadOnly(0xFFFFFFFF));
  EXPECT_TRUE(IsReadOnly(inPackage));
  EXPECT_FALSE(IsInHeap(inPackage));
  EXPECT_FALSE(IsReadOnly(heapFirst));
  EXPECT_FALSE(IsReadOnly(heapLast));
  EXPECT_TRUE(IsInHeap(heapLast));
  EXPECT_TRUE(IsReadOnly(pastHeap)) << "the heap end is outside the heap";
  EXPECT_FALSE(IsInHeap(gHeapStart + 4)) << "an integer that happens to equal a heap address";
  ReleaseHeap();
  EXPECT_TRUE(IsReadOnly(heapFirst)) << "no heap, nothing writable";
}

}  // namespace
}  // namespace zvr
