// Packages that the loader refuses: the reports of the failure table with
// their exact text, and every malformed file, header or object, each ending
// the run with "InstallPackage: malformed package: " and the file name.
#include <sys/resource.h>

#include <cstring>
#include <functional>

#include "package_files.h"

namespace zvr::test {
namespace {

using pkg::Value;

// The regular expression of a whole one-line report ending with a path.
std::string Report(const std::string& text, const std::string& path) {
  // EXPECT_EXIT searches the child's stderr for this expression, so characters of the text and
  // path that mean something in a regular expression get a backslash: "a.pkg" becomes "a\.pkg".
  // Unescaped, the dot would match any character, and the quoted brackets or plus signs of a path
  // could keep a correct report from matching.
  std::string quoted;
  for (char c : text + path) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) quoted += '\\';
    quoted += c;
  }
  // The anchors make the report the whole of stderr: anything printed before it, or after its
  // newline, fails the match.
  return "^" + quoted + "\n$";
}

// One message serves for every malformation, so a case that uses it proves that the package is
// refused, not which check refused it. The case's change must therefore be the only defect in the
// package.
std::string Malformed(const std::string& path) { return Report("InstallPackage: malformed package: ", path); }

// The terminating 0 of a literal is not included: "packa" gives a file of exactly 5 bytes.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A sound package: root [part], part frame {a: 1} with its map and symbol
// (objects 0 to 3).
pkg::PackageBuilder Sound() {
  pkg::PackageBuilder b;
  int root = b.Array(Value::Nil(), {Value::Nil()});
  int part = b.Frame({{"a", Value::Int(1)}});
  // The root has to be the first object, so it is added before the part frame exists; its nil slot
  // is filled once Frame has returned the part's index.
  b.Get(root).slots[0] = Value::Object(part);
  b.SetPartFrame(part);
  return b;
}

// Layout hands the directory size back through its argument; the object offsets that it returns
// are not needed here.
uint32_t DirectorySizeOf(const pkg::PackageBuilder& b) {
  uint32_t directorySize = 0;
  b.Layout(&directorySize);
  return directorySize;
}

// EXPECT_EXIT runs each InstallPackage in a child process, so the exit with code 1 doesn't end the
// test and no case sees what another one did.
TEST_F(LoaderTest, TheFailureTableReportsWithTheFileName) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* report;
  };
  std::vector<uint8_t> sound = Sound().Write();
  // Copies 8 bytes whatever the string's length, so a signature has to supply all 8. The rest of
  // the package stays sound.
  auto withSignature = [&](const std::string& signature) {
    std::vector<uint8_t> bytes = sound;
    std::memcpy(bytes.data(), signature.data(), 8);
    return bytes;
  };
  // The first 7 bytes decide between the two reports. A file that is too short for them, or
  // differs in one of them, is no package; one that has them but lacks the eighth byte, or has
  // something other than '0' there, is not a "package0" package. The cases stand on both sides of
  // that border: "packagf0" differs in the last of the 7, and "package" ends right after them. The
  // explicit length 8 keeps the 0 byte in the last signature.
  const Case cases[] = {
      {"empty file", {}, "InstallPackage: not a package: "},
      {"fewer than 7 bytes", Bytes("packa"), "InstallPackage: not a package: "},
      {"first byte differs", withSignature("Package0"), "InstallPackage: not a package: "},
      {"seventh byte differs", withSignature("packagf0"), "InstallPackage: not a package: "},
      {"ends right after package", Bytes("package"), "InstallPackage: not a \"package0\" package: "},
      {"package1", withSignature("package1"), "InstallPackage: not a \"package0\" package: "},
      {"package and a 0 byte", withSignature(std::string("package\0", 8)),
       "InstallPackage: not a \"package0\" package: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Write(c.bytes);
    EXPECT_EXIT(InstallPackage(path.c_str()), ::testing::ExitedWithCode(1), Report(c.report, path));
  }
  std::string missing = ::testing::TempDir() + "zvr-loader-no-such-file.pkg";
  EXPECT_EXIT(InstallPackage(missing.c_str()), ::testing::ExitedWithCode(1),
              Report("InstallPackage: can't open package ", missing));
}

TEST_F(LoaderTest, MalformedDirectoriesAreRefused) {
  std::vector<uint8_t> sound = Sound().Write();
  const uint32_t size = static_cast<uint32_t>(sound.size());
  const uint32_t directorySize = DirectorySizeOf(Sound());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  // The package size is the word at 28 and the directory size the word at 44, so the directory
  // fields end at 48 and 47 is one byte too small. A directory size of size - 8 leaves 8 bytes of
  // data, fewer than the 12 of an object header. directorySize + 4 starts the data 4 bytes into
  // the root array. A package size of size - 16 leaves only 8 of the 24 bytes that the last object
  // takes with its padding.
  const Case cases[] = {
      {"file shorter than the directory fields", [](auto& f) { f.resize(40); }},
      {"file shorter than its package size", [](auto& f) { f.erase(f.end() - 8, f.end()); }},
      {"package size one byte past the file", [&](auto& f) { PutBigEndian(f, 28, size + 1); }},
      {"package size 0xFFFFFFFF", [](auto& f) { PutBigEndian(f, 28, 0xFFFFFFFF); }},
      {"directory size above the package size", [&](auto& f) { PutBigEndian(f, 44, size + 1); }},
      {"directory size 0xFFFFFFFF", [](auto& f) { PutBigEndian(f, 44, 0xFFFFFFFF); }},
      {"directory size below the directory fields", [](auto& f) { PutBigEndian(f, 44, 47); }},
      {"directory size 0", [](auto& f) { PutBigEndian(f, 44, 0); }},
      {"empty data area", [&](auto& f) { PutBigEndian(f, 44, size); }},
      {"data area shorter than a header", [&](auto& f) { PutBigEndian(f, 44, size - 8); }},
      {"data area that starts inside an object", [&](auto& f) { PutBigEndian(f, 44, directorySize + 4); }},
      {"package size smaller than the data", [&](auto& f) { PutBigEndian(f, 28, size - 16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy, so that defects don't add up from case to case.
    std::vector<uint8_t> bytes = sound;
    c.change(bytes);
    std::string path = Write(bytes);
    EXPECT_EXIT(InstallPackage(path.c_str()), ::testing::ExitedWithCode(1), Malformed(path));
  }
}

// A package with one tiny part at the very end of a sparse file of package
// size bytes: root [part], part frame with the map [nil], the directory all
// the rest.
std::string WriteSparsePackage(uint32_t packageSize) {
  // Pointer Refs need file offsets that are multiples of 4: the directory
  // size is rounded down to 8, and up to 7 bytes of padding end the file.
  const uint32_t directorySize = (packageSize - 48) & ~7u;
  // Between 48 and 55 bytes: the three objects take 48, and the rounding adds the rest. For
  // 0xFFFFFFFF the directory size is 0xFFFFFFC8 and 55 bytes remain.
  const uint32_t dataLength = packageSize - directorySize;
  std::vector<uint8_t> head(52, 0);
  std::memcpy(head.data(), "package0", 8);
  PutBigEndian(head, 28, packageSize);
  PutBigEndian(head, 44, directorySize);
  std::vector<uint8_t> data(dataLength, 0);
  // An object's first word is its size in bytes, header included, shifted left by 8, with the
  // flags in the low byte. The class or map word is at 8 and the slots start at 12, so an array of
  // one element has size 16.
  PutBigEndian(data, 0, (16u << 8) | 0x41);  // root array, one element
  PutBigEndian(data, 8, kNil);
  // A pointer Ref in a package is the object's offset in the file plus 1; the part frame lies 16
  // bytes into the data area.
  PutBigEndian(data, 12, directorySize + 16 + 1);
  PutBigEndian(data, 16, (12u << 8) | 0x43);  // the part frame, no slots
  PutBigEndian(data, 24, directorySize + 32 + 1);
  // The frame ends at 28, but objects start at multiples of 8, so the map follows at 32.
  PutBigEndian(data, 32, (16u << 8) | 0x41);  // its map [nil]
  PutBigEndian(data, 40, IntToRef(0));
  PutBigEndian(data, 44, kNil);
  std::string path = WritePackageFile(head, "sparse");
  // Opening with "r+b" keeps the head already written. The seek goes far past its end, and the gap
  // reads as zeros, on most file systems without taking disk space. The offset can reach
  // 0xFFFFFFC8, so it needs a 64-bit long.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return "";
  bool ok = std::fseek(file, static_cast<long>(directorySize), SEEK_SET) == 0 &&
            std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // The file is closed even when the write failed, and the result of fclose counts too, because
  // buffered bytes may reach the disk only then.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    // The caller gets an empty path and could not remove the partial file itself. It takes the
    // empty path as a reason to skip the test.
    std::remove(path.c_str());
    return "";
  }
  return path;
}

// Limits the process's address space (not under the address sanitizer,
// which needs far more than any such limit).
void LimitAddressSpace(rlim_t bytes) {
#if !defined(__SANITIZE_ADDRESS__)
  // This sets the hard limit as well as the soft one, and an ordinary process can't raise it
  // again. Call it only inside the child process of EXPECT_EXIT, or the tests that follow run
  // under the limit too.
  struct rlimit limit = {bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
#else
  (void)bytes;
#endif
}

// This package is sound and must load, so InstallPackage runs in the test's own process and its
// results can be examined.
TEST_F(LoaderTest, PackageSizeNearFourGigabytesDoesNotWrap) {
  // size + 7 would wrap to a block of 6 bytes in 32 bits.
  std::string path = WriteSparsePackage(0xFFFFFFFF);
  if (path.empty()) GTEST_SKIP() << "no room for a sparse 4 GiB file";
  files_.push_back(path);
  InstallPackage(path.c_str());
  ASSERT_EQ(gPackageCount, 1);
  // The length is that of the data area with its final padding, without the directory: 0xFFFFFFFF
  // - 0xFFFFFFC8 = 55.
  EXPECT_EQ(gPackages[0].length, 55u);
  EXPECT_TRUE(IsFrame(ObjectSlot(gPackages[0].base, 0)));
}

#if !defined(__SANITIZE_ADDRESS__)
// The package is sound, so only the allocation can fail: nearly 4 GiB don't fit into an address
// space of 1 GiB. The comma expression sets the limit in the child process, and its parentheses
// keep it one macro argument.
TEST_F(LoaderTest, BlockThatCannotBeAllocatedIsReported) {
  std::string path = WriteSparsePackage(0xFFFFFFF0);
  if (path.empty()) GTEST_SKIP() << "no room for a sparse 4 GiB file";
  files_.push_back(path);
  EXPECT_EXIT((LimitAddressSpace(1u << 30), InstallPackage(path.c_str())), ::testing::ExitedWithCode(1),
              Report("InstallPackage: not enough memory for ", path));
}
#endif

// WriteSparsePackage puts nearly everything into the directory. Rewriting the head with a
// directory size of 100 turns the same file into one with 0x10000000 bytes of data. A loader that
// tried to allocate the block first would end with the report of too little memory instead of the
// expected one.
TEST_F(LoaderTest, DataAreaLargerThanAWindowIsRefusedBeforeAllocation) {
  // 256 MiB of data behind a normal directory, in a sparse file.
  std::string path = WriteSparsePackage(0x10000000 + 100);
  if (path.empty()) GTEST_SKIP() << "no room for a sparse file";
  files_.push_back(path);
  std::vector<uint8_t> head(52, 0);
  std::memcpy(head.data(), "package0", 8);
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  PutBigEndian(head, 28, 0x10000000 + 100);
  PutBigEndian(head, 44, 100);
  std::fwrite(head.data(), 1, head.size(), file);
  std::fclose(file);
  // The refusal must not need the block: 200 MiB of address space can't hold it.
  EXPECT_EXIT((LimitAddressSpace(200u << 20), InstallPackage(path.c_str())), ::testing::ExitedWithCode(1),
              Malformed(path));
}

TEST_F(LoaderTest, MalformedObjectsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(pkg::PackageBuilder&)> change;
  };
  // Objects of Sound(): 0 root, 1 part frame, 2 its map, 3 the symbol a.
  auto setPartSlot = [](pkg::PackageBuilder& b, Value v) { b.Get(1).slots[0] = v; };
  // Makes a Ref to any byte offset in the data area, which Value::Object can't do. In Sound() the
  // root takes offsets 0 to 15, so 4, 8 and 12 all lie inside it.
  auto pointerTo = [](pkg::PackageBuilder& b, uint32_t dataOffset) {
    return Value::Ref(DirectorySizeOf(b) + dataOffset + 1);
  };
  // The offset of the last object within the data area. In Sound() that is the symbol: 18 bytes,
  // padded to 24, so 20 bytes further on lies padding and 24 bytes further on the data area's end.
  auto lastOffset = [](pkg::PackageBuilder& b) {
    uint32_t directorySize = 0;
    std::vector<uint32_t> offsets = b.Layout(&directorySize);
    return offsets.back() - directorySize;
  };
  auto usePart = [](pkg::PackageBuilder& b, int part) { b.Get(0).slots[0] = Value::Object(part); };
  // The changes are made to the builder before it writes the package, so sizes and offsets stay
  // consistent except where sizeOverride or a made-up Ref breaks them on purpose.
  const Case cases[] = {
      // Headers.
      {"object size 8", [](auto& b) { b.Get(1).sizeOverride = 8; }},
      {"object size 11", [](auto& b) { b.Get(3).sizeOverride = 11; }},
      {"object size 0",
       [](auto& b) {
         // 16 bytes are enough for a header, so the run can't pass as trailing padding. Its size
         // field of 0 would give a walk over the objects nothing to advance by.
         pkg::Object zero;
         zero.raw = true;
         zero.bytes.assign(16, 0);
         b.Add(zero);
       }},
      {"last object runs past the data area", [](auto& b) { b.Get(3).sizeOverride = 12 + 4 + 2 + 8; }},
      {"object of the largest size", [](auto& b) { b.Get(2).sizeOverride = 0xFFFFFF; }},
      // Pointer Refs that designate no object.
      {"slot into the middle of an object", [&](auto& b) { setPartSlot(b, pointerTo(b, 8)); }},
      {"slot into padding", [&](auto& b) { setPartSlot(b, pointerTo(b, lastOffset(b) + 20)); }},
      {"slot at the data area's end", [&](auto& b) { setPartSlot(b, pointerTo(b, lastOffset(b) + 24)); }},
      {"slot into the directory", [&](auto& b) { setPartSlot(b, Value::Ref(1)); }},
      {"slot 0xFFFFFFFD", [&](auto& b) { setPartSlot(b, Value::Ref(0xFFFFFFFD)); }},
      {"slot into a raw run that is no object",
       [&](auto& b) {
         pkg::Object raw;
         raw.raw = true;
         raw.bytes.assign(8, 0);  // fewer bytes than a header: trailing padding
         int run = b.Add(raw);
         setPartSlot(b, Value::Object(run));
       }},
      {"array class word into an object", [&](auto& b) { b.Get(0).classOrMap = pointerTo(b, 4); }},
      {"binary class word past the end",
       [](auto& b) { b.Binary(Value::Ref(0x0FFFFFF1), {1}); }},
      {"frame map word into an object", [&](auto& b) { b.Get(1).classOrMap = pointerTo(b, 12); }},
      // Symbols.
      {"symbol with 3 data bytes", [](auto& b) { b.Binary(Value::Ref(kSymbolClassMark), {'a', 0, 0}); }},
      {"map name a symbol without its 0",
       [](auto& b) {
         b.Get(3).bytes = {'a', 'b'};
       }},
      {"empty array of the symbol class", [](auto& b) { b.Array(Value::Ref(kSymbolClassMark), {}); }},
      {"unknown kind of 2 bytes whose raw class word reads as the symbol class",
       [](auto& b) {
         // The mark is swapped beforehand on a little-endian machine, so that the word, once
         // written in big-endian order, reads as the symbol class if it is not converted. The 2
         // data bytes are too few for a symbol's 4-byte hash.
         pkg::Object odd;
         odd.flags = 0x10;
         odd.classOrMap = Value::Ref(BigEndianToNative(kSymbolClassMark));
         odd.bytes = {1, 2};
         b.Add(odd);
       }},
      // Frames and their maps.
      {"frame map an integer", [](auto& b) { b.Get(1).classOrMap = Value::Int(0); }},
      {"frame map nil", [](auto& b) { b.Get(1).classOrMap = Value::Nil(); }},
      {"frame map a magic pointer", [](auto& b) { b.Get(1).classOrMap = Value::Ref(0x33); }},
      {"frame map a symbol", [](auto& b) { b.Get(1).classOrMap = Value::Object(3); }},
      {"frame map a frame", [](auto& b) { b.Get(1).classOrMap = Value::Object(1); }},
      {"map without element 0", [](auto& b) { b.Get(2).slots.clear(); b.Get(1).slots.clear(); }},
      {"supermap an integer", [](auto& b) { b.Get(2).slots[0] = Value::Int(3); }},
      {"supermap a magic pointer", [](auto& b) { b.Get(2).slots[0] = Value::Ref(0x33); }},
      {"supermap a symbol", [](auto& b) { b.Get(2).slots[0] = Value::Object(3); }},
      {"map that is its own supermap", [](auto& b) { b.Get(2).slots[0] = Value::Object(2); }},
      {"two maps in a loop",
       [](auto& b) {
         int other = b.Map({});
         b.Get(other).slots[0] = Value::Object(2);
         b.Get(2).slots[0] = Value::Object(other);
       }},
      {"loop further out in the chain",
       [](auto& b) {
         // The chain runs from map 2 to middle, to outer and back to middle. Map 2 itself is not
         // on the loop, so a check that only waits for the starting map to come round again would
         // never end.
         int outer = b.Map({"x"});
         int middle = b.Map({"y"});
         b.Get(middle).slots[0] = Value::Object(outer);
         b.Get(outer).slots[0] = Value::Object(middle);
         b.Get(2).slots[0] = Value::Object(middle);
       }},
      {"map name an integer", [](auto& b) { b.Get(2).slots[1] = Value::Int(5); }},
      {"map name nil", [](auto& b) { b.Get(2).slots[1] = Value::Nil(); }},
      {"map name a string",
       [](auto& b) {
         // The text equals the name that it replaces; only the class tells the string from a
         // symbol.
         int text = b.String(u"a");
         b.Get(2).slots[1] = Value::Object(text);
       }},
      {"map name an array", [](auto& b) { b.Get(2).slots[1] = Value::Object(0); }},
      {"more names than slots",
       [](auto& b) {
         // The map now names a and b, while the part frame still has one slot.
         int name = b.Symbol("b");
         b.Get(2).slots.push_back(Value::Object(name));
       }},
      {"frame of no slots with a named map", [](auto& b) { b.Get(1).slots.clear(); }},
      {"supermap names too many",
       [](auto& b) {
         // Each level alone would fit the 2 slots, with 1 name in the map and 2 in its supermap.
         // Only the sum over the chain, 3, is too many.
         int super = b.Map({"b", "c"});
         b.Get(2).slots[0] = Value::Object(super);
         b.Get(1).slots.push_back(Value::Int(2));  // 2 slots, 3 names
       }},
      {"frame that is not the part frame names too many",
       [](auto& b) { b.FrameWithMap(2, {}); }},
      {"levels that name nothing and one too many",
       [](auto& b) {
         // The chain is map 2 with a, then super with b, then a level without names: 1 + 1 + 0 = 2
         // names for one slot. A count that stopped at the first supermap without names would
         // still have to include b.
         int empty = b.Map({});
         int super = b.Map({"b"});
         b.Get(super).slots[0] = Value::Object(empty);
         b.Get(2).slots[0] = Value::Object(super);
       }},
      // The root and the part frame.
      {"first object a frame",
       [&](auto& b) {
         // With map 2 this is a sound frame, one name for one slot, so it is refused only for
         // being the first object.
         b.Get(0).flags = kKindFrame;
         b.Get(0).classOrMap = Value::Object(2);
       }},
      {"first object a binary", [](auto& b) { b.Get(0).flags = kKindBinary; }},
      {"first object of unknown kind", [](auto& b) { b.Get(0).flags = 0x00; }},
      {"root array with no element", [](auto& b) { b.Get(0).slots.clear(); }},
      {"part frame an integer", [](auto& b) { b.Get(0).slots[0] = Value::Int(1); }},
      {"part frame nil", [](auto& b) { b.Get(0).slots[0] = Value::Nil(); }},
      {"part frame an array", [&](auto& b) { usePart(b, 2); }},
      {"part frame a symbol", [&](auto& b) { usePart(b, 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new builder for each case, since the changes alter it in place.
    pkg::PackageBuilder b = Sound();
    c.change(b);
    std::string path = Write(b);
    EXPECT_EXIT(InstallPackage(path.c_str()), ::testing::ExitedWithCode(1), Malformed(path));
  }
}

// The good package is installed in the test's own process, so the child starts with it in place.
// The second one has a map that is its own supermap, and the report must name the second file.
TEST_F(LoaderTest, ASecondPackageIsRefusedInItsOwnWindow) {
  pkg::PackageBuilder sound = Sound();
  pkg::PackageBuilder broken = Sound();
  broken.Get(2).slots[0] = Value::Object(2);
  std::string good = Write(sound);
  std::string bad = Write(broken);
  InstallPackage(good.c_str());
  EXPECT_EXIT(InstallPackage(bad.c_str()), ::testing::ExitedWithCode(1), Malformed(bad));
}

}  // namespace
}  // namespace zvr::test
