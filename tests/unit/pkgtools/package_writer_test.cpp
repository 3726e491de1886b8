// The package writer against hand-computed bytes: the directory sizes, the
// header words, 8-byte alignment from the data area, relocation of pointer
// Refs to file offsets + 1, symbol hashes, strings and reals.
#include "pkgtools/package_writer.h"

#include <gtest/gtest.h>

#include "objects/symbol_hash.h"

namespace zvr::pkg {
namespace {

uint32_t WordAt(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}

TEST(PackageWriter, TinyPackageExactBytes) {
  PackageBuilder builder;
  int part = builder.Frame({{"a", Value::Int(1)}});  // frame, then its map, then 'a
  builder.SetPartFrame(part);                        // the root is laid out first
  std::vector<uint8_t> file = builder.Write();

  // Directory: "package0", then the name "ZVR package" (11 units + 0) after
  // the 84 fixed bytes: 108, rounded up to 112.
  ASSERT_EQ(file.size(), 192u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "package0");
  EXPECT_EQ(WordAt(file, 28), 192u);  // package size
  EXPECT_EQ(WordAt(file, 44), 112u);  // directory size
  EXPECT_EQ(WordAt(file, 48), 1u);    // one part

  // Root array [part] at 112, size 16.
  EXPECT_EQ(WordAt(file, 112), 0x00001041u);
  EXPECT_EQ(WordAt(file, 120), 0x00000002u);  // class nil
  EXPECT_EQ(WordAt(file, 124), 128u + 1);     // -> the frame
  // The frame at 128: map Ref, slot 1.
  EXPECT_EQ(WordAt(file, 128), 0x00001043u);
  EXPECT_EQ(WordAt(file, 136), 144u + 1);
  EXPECT_EQ(WordAt(file, 140), 0x00000004u);
  // The map at 144, size 20, padded to 24: class 0, [nil, 'a].
  EXPECT_EQ(WordAt(file, 144), 0x00001441u);
  EXPECT_EQ(WordAt(file, 152), 0u);
  EXPECT_EQ(WordAt(file, 156), 0x00000002u);
  EXPECT_EQ(WordAt(file, 160), 168u + 1);
  EXPECT_EQ(WordAt(file, 164), 0u);  // padding
  // The symbol at 168: hash big-endian, then "a" and 0, padded to 192.
  EXPECT_EQ(WordAt(file, 168), 0x00001240u);
  EXPECT_EQ(WordAt(file, 176), kSymbolClassMark);
  EXPECT_EQ(WordAt(file, 180), SymbolHash("a"));
  EXPECT_EQ(WordAt(file, 180), 65u * 0x9E3779B9u);
  EXPECT_EQ(file[184], 'a');
  EXPECT_EQ(file[185], 0);
}

TEST(PackageWriter, SymbolsAreSharedBySpelling) {
  PackageBuilder builder;
  EXPECT_EQ(builder.Symbol("abc"), builder.Symbol("abc"));
  EXPECT_NE(builder.Symbol("abc"), builder.Symbol("ABC"));
  EXPECT_EQ(builder.Count(), 2);
}

TEST(PackageWriter, StringsAndReals) {
  PackageBuilder builder;
  int root = builder.Array(Value::Nil(), {});
  int str = builder.String(u"A\u20AC");
  int real = builder.Real(1.5);
  builder.Get(root).slots = {Value::Object(str), Value::Object(real)};
  std::vector<uint32_t> at = builder.Layout();
  std::vector<uint8_t> file = builder.Write();
  // "A€" and the 0 unit, big-endian.
  size_t s = at[static_cast<size_t>(str)];
  EXPECT_EQ(WordAt(file, s) >> 8, 12u + 6);
  std::vector<uint8_t> units(file.begin() + static_cast<long>(s) + 12, file.begin() + static_cast<long>(s) + 18);
  EXPECT_EQ(units, (std::vector<uint8_t>{0x00, 0x41, 0x20, 0xAC, 0x00, 0x00}));
  // The string's class is the symbol String.
  size_t cls = WordAt(file, s + 8) - 1;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + cls + 16)), "String");
  // 1.5 is 3FF8000000000000.
  size_t r = at[static_cast<size_t>(real)];
  EXPECT_EQ(WordAt(file, r + 12), 0x3FF80000u);
  EXPECT_EQ(WordAt(file, r + 16), 0u);
  // Every object starts 8-byte aligned from the data area.
  uint32_t dirSize = WordAt(file, 44);
  for (uint32_t offset : at) EXPECT_EQ((offset - dirSize) % 8, 0u);
}

TEST(PackageWriter, MalformedOverrides) {
  PackageBuilder builder;
  Object junk;
  junk.flags = kKindArray;
  junk.sizeOverride = 0x1000;  // runs past the end
  junk.slots = {Value::Ref(0x12345679)};
  int root = builder.Add(junk);
  Object raw;
  raw.raw = true;
  raw.bytes = {1, 2, 3};
  int rawIndex = builder.Add(raw);
  builder.Directory().signature = "package1";
  builder.Directory().directorySize = 5000;
  std::vector<uint8_t> file = builder.Write();
  std::vector<uint32_t> at = builder.Layout();
  EXPECT_EQ(file[7], '1');
  EXPECT_EQ(WordAt(file, 44), 5000u);
  size_t o = at[static_cast<size_t>(root)];
  EXPECT_EQ(WordAt(file, o), 0x00100041u);
  EXPECT_EQ(WordAt(file, o + 12), 0x12345679u);  // a raw Ref is not relocated
  size_t r = at[static_cast<size_t>(rawIndex)];
  EXPECT_EQ(file[r], 1);
  EXPECT_EQ(file[r + 2], 3);
  EXPECT_EQ(file.size(), r + 8);
}

// The builder keeps objects packed, a slot as the word it is written as with
// an object's index in a pointer Ref; what that form can't hold is kept
// whole, and every object reads back and writes as it was given.
TEST(PackageWriter, ObjectsReadBackAndWriteAsGiven) {
  PackageBuilder builder;
  int root = builder.Reserve();
  int text = builder.String(u"ab");
  Object pointers;  // a plain pointer Ref is written as given, not relocated
  pointers.flags = kKindArray;
  pointers.slots = {Value::Ref(0x12345679), Value::Object(text), Value::Int(-1)};
  int pointersIndex = builder.Add(pointers);
  Object both;  // slots, then bytes
  both.flags = kKindArray;
  both.classOrMap = Value::Ref(0x0000ABC1);
  both.slots = {Value::Object(text)};
  both.bytes = {0xAA, 0xBB};
  int bothIndex = builder.Add(both);
  Object rawWithSlots;  // a raw run writes its bytes only
  rawWithSlots.raw = true;
  rawWithSlots.slots = {Value::Int(7)};
  rawWithSlots.bytes = {1, 2, 3, 4};
  int rawIndex = builder.Add(rawWithSlots);
  Object rootArray;
  rootArray.flags = kKindArray;
  rootArray.slots = {Value::Object(pointersIndex)};
  builder.Set(root, rootArray);

  for (int i : {pointersIndex, bothIndex, rawIndex}) {
    Object copy = builder.Copy(i);
    const Object& given = i == pointersIndex ? pointers : i == bothIndex ? both : rawWithSlots;
    ASSERT_EQ(copy.slots.size(), given.slots.size()) << i;
    for (size_t k = 0; k < copy.slots.size(); ++k) {
      EXPECT_EQ(copy.slots[k].isObject, given.slots[k].isObject) << i;
      EXPECT_EQ(copy.slots[k].word, given.slots[k].word) << i;
    }
    EXPECT_EQ(copy.bytes, given.bytes) << i;
    EXPECT_EQ(copy.classOrMap.word, given.classOrMap.word) << i;
    EXPECT_EQ(copy.raw, given.raw) << i;
  }
  EXPECT_EQ(builder.Copy(root).slots.at(0).Index(), pointersIndex);

  std::vector<uint32_t> at = builder.Layout();
  std::vector<uint8_t> file = builder.Write();
  size_t p = at[static_cast<size_t>(pointersIndex)];
  EXPECT_EQ(WordAt(file, p) >> 8, 12u + 12);
  EXPECT_EQ(WordAt(file, p + 12), 0x12345679u);
  EXPECT_EQ(WordAt(file, p + 16), at[static_cast<size_t>(text)] + 1);
  EXPECT_EQ(WordAt(file, p + 20), static_cast<uint32_t>(IntToRef(-1)));
  size_t b = at[static_cast<size_t>(bothIndex)];
  EXPECT_EQ(WordAt(file, b) >> 8, 12u + 4 + 2);
  EXPECT_EQ(WordAt(file, b + 8), 0x0000ABC1u);
  EXPECT_EQ(WordAt(file, b + 12), at[static_cast<size_t>(text)] + 1);
  EXPECT_EQ(file[b + 16], 0xAA);
  EXPECT_EQ(file[b + 17], 0xBB);
  size_t r = at[static_cast<size_t>(rawIndex)];
  EXPECT_EQ(WordAt(file, r), 0x01020304u);
  EXPECT_EQ(file.size(), r + 8);

  // An object changed in place through Get, after it was packed.
  builder.Get(pointersIndex).slots[0] = Value::Int(5);
  EXPECT_EQ(WordAt(builder.Write(), p + 12), static_cast<uint32_t>(IntToRef(5)));
}

TEST(PackageWriter, ReferencesToMissingObjectsAreRefused) {
  for (int missing : {3, -1}) {
    PackageBuilder builder;
    builder.SetPartFrame(builder.Array(Value::Nil(), {Value::Object(missing)}));
    EXPECT_THROW(builder.Write(), std::out_of_range) << missing;
  }
  PackageBuilder builder;
  EXPECT_THROW(builder.Set(0, Object{}), std::out_of_range);
  EXPECT_THROW(builder.Copy(-1), std::out_of_range);
}

// The header holds an object's size in 24 bits and the directory a name's
// length in 16: what passes them is refused, not written with a cut size.
TEST(PackageWriter, RefusesWhatTheFormatCannotHold) {
  auto packageWithBinary = [](size_t bytes) {
    PackageBuilder builder;
    builder.SetPartFrame(builder.Binary(Value::Nil(), std::vector<uint8_t>(bytes, 0x41)));
    return builder;
  };
  std::vector<uint8_t> largest = packageWithBinary(kMaxObjectSize - 12).Write();
  EXPECT_EQ(WordAt(largest, 112 + 16) >> 8, kMaxObjectSize);  // after the directory and the root
  try {
    packageWithBinary(kMaxObjectSize - 11).Write();
    ADD_FAILURE() << "an object one byte too large was written";
  } catch (const PackageLimitError& e) {
    EXPECT_STREQ(e.what(), "an object of 16777216 bytes is more than a package object can hold (16777215)");
  }

  PackageBuilder named;
  named.SetPartFrame(named.Frame({}));
  named.Directory().name = std::string(0x7FFF, 'n');
  EXPECT_THROW(named.Write(), PackageLimitError);
  named.Directory().name = std::string(0x7FFE, 'n');
  EXPECT_EQ(WordAt(named.Write(), 24) & 0xFFFF, 0xFFFEu);
}

}  // namespace
}  // namespace zvr::pkg
