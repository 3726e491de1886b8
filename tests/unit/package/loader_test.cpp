// Packages that load: the entry and its window, relocation of pointer Refs
// (the data area's first object becomes the Ref of base), byte order of
// headers, Refs and symbol hashes, string and real bytes untouched, padding,
// the second header word, the seven windows, and the harmless oddities of
// real packages that the load-time check must let through.
#include <cstring>
#include <functional>

#include "objects/symbol_hash.h"
#include "package_files.h"

namespace zvr::test {
namespace {

using pkg::Value;

// Object 0 is the root array; its element 0 is set to the part frame later.
int AddRoot(pkg::PackageBuilder& b) { return b.Array(Value::Nil(), {Value::Nil()}); }
// Wires the part frame in two places: element 0 of the root, where the loader tests look for it,
// and the builder's own record of the part. Both arguments are object indexes, so the part must
// already have been added. Callers that pass b.Frame(...) inline meet this, since arguments are
// evaluated before the body runs and b.Get(root) is looked up only after the additions.
void SetPart(pkg::PackageBuilder& b, int root, int part) {
  b.Get(root).slots[0] = Value::Object(part);
  b.SetPartFrame(part);
}

TEST_F(LoaderTest, EntryGetsTheFirstPackageWindow) {
  pkg::PackageBuilder b;
  int root = AddRoot(b);
  SetPart(b, root, b.Frame({{"a", Value::Int(1)}}));
  std::vector<uint8_t> file = b.Write();
  // Layout hands back the directory size through its out parameter. The data area begins right
  // after the directory, so this is the amount to subtract from the file size to get the entry's
  // length.
  uint32_t directorySize = 0;
  b.Layout(&directorySize);

  // Load returns gPackageCount - 1, so 0 means that exactly one entry exists. The fixture's SetUp
  // emptied the table beforehand.
  ASSERT_EQ(Load(b), 0);
  EXPECT_EQ(gPackageCount, 1);
  const PackageEntry& entry = gPackages[0];
  EXPECT_EQ(entry.base, WindowBase(kFirstPackageWindow));
  EXPECT_EQ(entry.length, file.size() - directorySize);
  EXPECT_EQ(entry.removeFrame, kNil);
  ASSERT_NE(WindowHost(kFirstPackageWindow), nullptr);
  // The next three checks pin down how the window is placed in its block: the host address is a
  // multiple of 8 and lies fewer than 8 bytes past the block's start. A block whose address ends
  // in 4, for example, has its window 4 bytes in.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(WindowHost(kFirstPackageWindow)) % 8, 0u);
  EXPECT_GE(WindowHost(kFirstPackageWindow), entry.block);
  EXPECT_LT(WindowHost(kFirstPackageWindow), entry.block + 8);
  // The data area is byte for byte the file's tail before conversion: the
  // second header word of the root shows it.
  EXPECT_EQ(std::memcmp(HostAddress(entry.base + 4), file.data() + directorySize + 4, 4), 0);

  // The root was the builder's first object, so it lies exactly at base and its Ref can be made
  // from base alone.
  Ref rootRef = PointerToRef(entry.base);
  ASSERT_TRUE(IsArray(rootRef));
  EXPECT_TRUE(IsReadOnly(rootRef));
  EXPECT_TRUE(IsFrame(ObjectSlot(entry.base, 0)));
}

TEST_F(LoaderTest, PointerRefsDesignateTheBlockAndOtherRefsKeepTheirValue) {
  pkg::PackageBuilder b;
  int root = AddRoot(b);
  int text = b.String(u"h\u20ACi");
  int real = b.Real(-1.5);
  // The values cover each Ref tag in the low two bits. Those ending in 01 are pointers and must be
  // relocated. Integers end in 00, magic pointers such as 0x33 in 11, and other immediates such as
  // 0xABCDE002 in 10, and these must come through with the same value. The integer is the smallest
  // that fits, -2^29.
  int part = b.Frame({{"root", Value::Object(root)},
                      {"text", Value::Object(text)},
                      {"real", Value::Object(real)},
                      {"int", Value::Int(-536870912)},
                      {"char", Value::Char(0x20AC)},
                      {"nil", Value::Nil()},
                      {"true", Value::True()},
                      {"magic", Value::Ref(0x33)},
                      {"other", Value::Ref(0xABCDE002)}});
  SetPart(b, root, part);
  Load(b);

  // The address is base plus the object's file offset less the directory size, worked out from the
  // builder's layout and not from the loaded Refs, so it is an independent check on relocation.
  uint32_t frame = AddressOf(b, part);
  ASSERT_TRUE(IsFrame(PointerToRef(frame)));
  // File offset directory size + 1 is the first object: base.
  EXPECT_EQ(ObjectSlot(frame, 0), PointerToRef(gPackages[0].base));
  EXPECT_EQ(ObjectSlot(frame, 1), RefOf(b, text));
  EXPECT_EQ(ObjectSlot(frame, 2), RefOf(b, real));
  EXPECT_EQ(ObjectSlot(frame, 3), IntToRef(-536870912));
  EXPECT_EQ(ObjectSlot(frame, 4), CharToRef(0x20AC));
  EXPECT_EQ(ObjectSlot(frame, 5), kNil);
  EXPECT_EQ(ObjectSlot(frame, 6), kTrue);
  EXPECT_EQ(ObjectSlot(frame, 7), 0x33u);
  EXPECT_EQ(ObjectSlot(frame, 8), 0xABCDE002u);
  // Frame() places the map directly after the frame it belongs to, hence part + 1.
  EXPECT_EQ(ClassOrMap(frame), RefOf(b, part + 1)) << "the map word is relocated too";
  EXPECT_EQ(ObjectSlot(AddressOf(b, root), 0), PointerToRef(frame));

  // Binary contents are as stored: 16-bit units and the double big-endian.
  Ref textRef = RefOf(b, text);
  ASSERT_TRUE(IsString(textRef));
  // Three characters and a terminating zero unit make 8 bytes. The euro sign 0x20AC must appear as
  // 20 AC, high byte first, even on a little-endian host.
  const uint8_t units[] = {0x00, 'h', 0x20, 0xAC, 0x00, 'i', 0x00, 0x00};
  ASSERT_EQ(DataLength(RefToPointer(textRef)), sizeof units);
  EXPECT_EQ(std::memcmp(DataAddress(RefToPointer(textRef)), units, sizeof units), 0);
  Ref realRef = RefOf(b, real);
  ASSERT_TRUE(IsReal(realRef));
  // -1.5 as a double is 0xBFF8000000000000: sign bit set, exponent 0x3FF, top fraction bit set.
  // RealValue has to do the byte order conversion on reading, because the stored bytes stay as
  // they were.
  const uint8_t bytes[] = {0xBF, 0xF8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(DataAddress(RefToPointer(realRef)), bytes, 8), 0);
  EXPECT_EQ(RealValue(realRef), -1.5);
}

TEST_F(LoaderTest, SymbolHashesAreNativeAndNamesUnchanged) {
  pkg::PackageBuilder b;
  int root = AddRoot(b);
  SetPart(b, root, b.Frame({{"devInstallScript", Value::Nil()}, {"x", Value::Nil()}, {"_proto", Value::Nil()}}));
  Load(b);
  int symbols = 0;
  for (int i = 0; i < b.Count(); ++i) {
    if (!b.Get(i).isSymbol) continue;
    ++symbols;
    Ref symbol = RefOf(b, i);
    // The builder's symbol bytes end with a zero byte, which is dropped here so that name.size()
    // counts the characters only.
    std::string name(b.Get(i).bytes.begin(), b.Get(i).bytes.end() - 1);
    ASSERT_TRUE(IsSymbol(symbol)) << name;
    // The hash is the first data word, right after the 12-byte header. ReadWord reads it in host
    // order, so it matches only if the loader converted it.
    EXPECT_EQ(ReadWord(RefToPointer(symbol) + 12), SymbolHash(name.c_str())) << name;
    EXPECT_STREQ(SymbolText(symbol), name.c_str());
    // The length covers the 4-byte hash, the name and its terminating zero: 6 for "x".
    EXPECT_EQ(DataLength(RefToPointer(symbol)), 4 + name.size() + 1);
  }
  // Guards against a loop that checked nothing: the three slot names are the only symbols in this
  // package.
  EXPECT_EQ(symbols, 3);
}

TEST_F(LoaderTest, ObjectsFollowAtMultiplesOfEightAndKeepTheirSecondWord) {
  pkg::PackageBuilder b;
  int root = AddRoot(b);
  b.Get(root).reserved = 0x01020304;
  // Binary objects of 0 to 9 data bytes: sizes 12 to 21.
  std::vector<int> binaries;
  // Ten consecutive sizes take in every remainder modulo 8. Size 12 is followed by 4 bytes of
  // padding, 16 by none, and 17 by 7. The second header word differs per object, so a misplaced
  // object would be noticed.
  for (uint8_t n = 0; n < 10; ++n) {
    binaries.push_back(b.Binary(Value::Int(n), std::vector<uint8_t>(n, 0xA5)));
    b.Get(binaries.back()).reserved = 0xC0DE0000u + n;
  }
  int part = b.Frame({{"a", Value::Int(1)}});
  b.Get(part).flags = 0xE3;  // a frame whose file flags carry the collector's bits
  SetPart(b, root, part);
  Load(b);

  // Walk as the machine does: each object at its predecessor + size rounded to 8.
  uint32_t address = gPackages[0].base;
  std::vector<uint32_t> walked;
  // Each step relies on the size in the loaded header, so a header left in file byte order would
  // send the walk astray. Ending with exactly b.Count() addresses shows that no gap or extra
  // object lies between them.
  while (address < gPackages[0].base + gPackages[0].length) {
    walked.push_back(address);
    address += RoundUp8(ObjectSize(address));
  }
  ASSERT_EQ(walked.size(), static_cast<size_t>(b.Count()));
  for (int i = 0; i < b.Count(); ++i) EXPECT_EQ(walked[static_cast<size_t>(i)], AddressOf(b, i)) << i;
  for (uint8_t n = 0; n < 10; ++n) {
    uint32_t object = AddressOf(b, binaries[n]);
    EXPECT_EQ(ObjectSize(object), 12u + n);
    EXPECT_EQ(ObjectFlags(object), kKindBinary);
    // Compared as bytes, not as a word: unlike the first header word, the second keeps its file
    // order. For n = 3 the stored bytes are C0 DE 00 03.
    const uint8_t stored[4] = {0xC0, 0xDE, 0x00, n};
    EXPECT_EQ(std::memcmp(HostAddress(object + 4), stored, 4), 0) << "second word as in the file";
  }
  const uint8_t rootWord[4] = {1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(HostAddress(gPackages[0].base + 4), rootWord, 4), 0);
  EXPECT_EQ(ObjectFlags(AddressOf(b, part)), kKindFrame) << "mark and scanned bits are cleared";
}

TEST_F(LoaderTest, SevenPackagesLoadIntoWindowsTwoToEightAndAnEighthIsRefusedUnopened) {
  pkg::PackageBuilder b;
  int root = AddRoot(b);
  SetPart(b, root, b.Frame({{"a", Value::Int(1)}}));
  std::string path = Write(b);
  // One file is installed seven times, which is allowed because each installation gets its own
  // window and entry.
  for (int i = 0; i < kMaxPackages; ++i) InstallPackage(path.c_str());
  ASSERT_EQ(gPackageCount, 7);
  for (int i = 0; i < kMaxPackages; ++i) {
    EXPECT_EQ(gPackages[i].base, WindowBase(kFirstPackageWindow + static_cast<uint32_t>(i)));
    EXPECT_TRUE(IsFrame(ObjectSlot(gPackages[i].base, 0))) << i;
    // The Refs themselves differ from window to window. Subtracting each package's base leaves the
    // offset of the part frame, which must be equal in all of them.
    EXPECT_EQ(ObjectSlot(gPackages[i].base, 0) - gPackages[i].base, ObjectSlot(gPackages[0].base, 0) - gPackages[0].base);
  }
  EXPECT_NE(WindowHost(kFirstPackageWindow), WindowHost(kFirstPackageWindow + 6));
  // The path does not exist, so getting this message and not one about the file proves that the
  // count is checked before the file is opened. EXPECT_EXIT runs the call in a child process, so
  // the seven entries here survive it.
  EXPECT_EXIT(InstallPackage("/no/such/folder/package.pkg"), ::testing::ExitedWithCode(1),
              "^InstallPackage: too many packages\n$");
  // TearDown releases again afterwards, so ReleasePackages must also work on an empty table.
  ReleasePackages();
  EXPECT_EQ(gPackageCount, 0);
  EXPECT_EQ(WindowHost(kFirstPackageWindow), nullptr);
}

// Harmless oddities that real packages may hold; each must load.
TEST_F(LoaderTest, HarmlessOdditiesLoad) {
  // build adds its objects after the root, which is index 0, and must finish by calling SetPart.
  // The first object it adds therefore has index 1, which the checks rely on. A null check means
  // that loading and finding the part frame is all that is asked.
  struct Case {
    const char* what;
    std::function<void(pkg::PackageBuilder&, int root)> build;
    std::function<void(const pkg::PackageBuilder&)> check;
  };
  const Case cases[] = {
      {"a frame with fewer names than slots",
       [](pkg::PackageBuilder& b, int root) {
         SetPart(b, root, b.FrameWithMap(b.Map({"a"}), {Value::Int(1), Value::Int(2), Value::Int(3)}));
       },
       nullptr},
      {"frames sharing a map with a supermap",
       [](pkg::PackageBuilder& b, int root) {
         int super = b.Map({"a", "b"});
         int map = b.Map({"c"});
         // Slot 0 of a map links to its supermap. The two inherited names and the map's own one
         // account for the three slots in each frame.
         b.Get(map).slots[0] = Value::Object(super);
         int other = b.FrameWithMap(map, {Value::Int(1), Value::Int(2), Value::Int(3)});
         SetPart(b, root, b.FrameWithMap(map, {Value::Int(4), Value::Int(5), Value::Object(other)}));
       },
       nullptr},
      {"an empty frame whose map names nothing",
       [](pkg::PackageBuilder& b, int root) { SetPart(b, root, b.FrameWithMap(b.Map({}), {})); }, nullptr},
      {"objects of unknown kinds, left exactly as stored",
       [](pkg::PackageBuilder& b, int root) {
         pkg::Object odd;
         odd.flags = 0x10;
         odd.classOrMap = Value::Ref(0x00000005);  // would be a pointer to the directory
         odd.slots = {Value::Ref(0xFFFFFFF1), Value::Ref(0x12345671)};
         int first = b.Add(odd);
         odd.flags = 0x42;
         // Nothing refers to this second object. It is reached only by going through the data area
         // object by object.
         b.Add(odd);
         SetPart(b, root, b.Frame({{"odd", Value::Object(first)}}));
       },
       [](const pkg::PackageBuilder& b) {
         for (int i : {1, 2}) {
           // From offset 8: the class word, then both slots, in file order. All three end in bits
           // 01, so relocating or swapping any of them would change these bytes.
           const uint8_t stored[] = {0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xF1, 0x12, 0x34, 0x56, 0x71};
           EXPECT_EQ(std::memcmp(HostAddress(AddressOf(b, i) + 8), stored, sizeof stored), 0);
         }
       }},
      {"a symbol whose hash is not its name's",
       [](pkg::PackageBuilder& b, int root) {
         int symbol = b.Symbol("odd");
         b.Get(symbol).hashOverride = 0x12345678;
         SetPart(b, root, b.Frame({{"s", Value::Object(symbol)}}));
       },
       [](const pkg::PackageBuilder& b) { EXPECT_EQ(ReadWord(AddressOf(b, 1) + 12), 0x12345678u); }},
      {"binary data that looks like pointer Refs",
       [](pkg::PackageBuilder& b, int root) {
         int blob = b.Binary(Value::Int(0), {0xFF, 0xFF, 0xFF, 0xF1, 0, 0, 0, 1});
         SetPart(b, root, b.Frame({{"blob", Value::Object(blob)}}));
       },
       nullptr},
      {"an array whose class is the symbol class mark, read as a symbol",
       [](pkg::PackageBuilder& b, int root) {
         // The two zero slots fall where a symbol keeps its hash and its name, so it reads as hash
         // 0 and an empty name. IsSymbol goes by the class word, not by the kind in the flags.
         int fake = b.Array(Value::Ref(kSymbolClassMark), {Value::Int(0), Value::Int(0)});
         SetPart(b, root, b.Frame({{"fake", Value::Object(fake)}}));
       },
       [](const pkg::PackageBuilder& b) { EXPECT_TRUE(IsSymbol(RefOf(b, 1))); }},
      {"a file longer than its package size",
       [](pkg::PackageBuilder& b, int root) {
         SetPart(b, root, b.Frame({{"a", Value::Int(1)}}));
         // Measured after the part is set and before the directory is overridden, so it is the
         // true size of the package.
         uint32_t length = static_cast<uint32_t>(b.Write().size());
         b.Directory().packageSize = length;
         b.Directory().fileSize = length + 100;
       },
       nullptr},
      {"fewer bytes than a header after the last object",
       [](pkg::PackageBuilder& b, int root) {
         SetPart(b, root, b.Frame({{"a", Value::Int(1)}}));
         uint32_t length = static_cast<uint32_t>(b.Write().size());
         // 11 bytes is one short of the 12-byte header, so no object can begin there. The objects
         // end on a multiple of 8, and the entry's length counts the tail, which leaves 11 % 8 =
         // 3.
         b.Directory().packageSize = length + 11;
         b.Directory().fileSize = length + 11;
       },
       [](const pkg::PackageBuilder& b) { EXPECT_EQ(gPackages[0].length % 8, 3u) << b.Count(); }},
      {"magic pointers and immediates in every Ref field",
       [](pkg::PackageBuilder& b, int root) {
         // None of these values ends in bits 01, so none may be relocated or rejected as a bad
         // pointer, be it in a class word, an array element or a frame slot.
         int arr = b.Array(Value::Ref(0x33), {Value::Ref(0xFFFFFFFF), Value::Ref(0x1232)});
         int bin = b.Binary(Value::Ref(0x1A), {1});
         SetPart(b, root, b.Frame({{"_proto", Value::Ref(0x33)}, {"arr", Value::Object(arr)}, {"bin", Value::Object(bin)}}));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pkg::PackageBuilder b;
    int root = AddRoot(b);
    c.build(b, root);
    ASSERT_EQ(Load(b), 0);
    EXPECT_TRUE(IsFrame(ObjectSlot(gPackages[0].base, 0)));
    if (c.check) c.check(b);
    // Must come after the check, which reads the loaded memory, and before the next round, which
    // expects its package at index 0 again.
    ReleasePackages();
  }
}

}  // namespace
}  // namespace zvr::test
