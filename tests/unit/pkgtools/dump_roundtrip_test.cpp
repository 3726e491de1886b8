// The dumper against the assembler: the text that nsdump prints assembles
// again to the very same bytes, odd objects included; and the reader and the
// dumper stay safe on truncated and corrupted files.
#include <gtest/gtest.h>

#include "pkgtools/assembler.h"
#include "pkgtools/package_dumper.h"
#include "pkgtools/package_reader.h"

namespace zvr::pkg {
namespace {

// A package that uses every notation, malformed objects included (but none
// that stops the reader).
const char kEverything[] = R"(
name "roundtrip"
@shared = [0: nil, 'x, 'y]
part {
  devInstallScript: func(partFrame, removeFrame) locals(i: 0) {
      push "Hello"
      push 'Print
      call 1
      pop
  top:
      get-var i
      push-constant 10
      branch-if-loop-not-done top
      push [point: 3.25, -1.5e300, $\u20AC, @7, #32]
      branch.long out
      push-constant.long 1
      raw 08
      simple 12
  out:
      freq-func new-iterator
      return
  },
  a: frame(@shared) {x: 1, y: 2},
  b: frame(@shared) [3, 4],
  loop: @cycle,
  native: native(in: ['int16, 'binary], out: 'int16) <55 89 E5 CA 04 00>,
  odd: [object(flags: 0xC1, reserved: 9, extra: <AB>) [1], object(hash: 0xDEADBEEF) 'wrong,
        object(flags: 0x47) <'x: 01 02 03>, <'String: 00 41>, <'Real: 7F F0 00 00 00 00 00 00>,
        object(class: 'notASymbol) 'abc, <#55552: 00 00 00 00 41 00 42 00>, '|odd name|,
        frame(nil) [], frame(#59) [1], func() {
          branch %1
          raw 0F 00
        }]
}
@cycle = [@cycle, "\n\t\\\""]
)";

// For files that should read without error. The check is not fatal, so a dump is still produced
// for the failure message. The name passed to the dumper is fixed, which lets two dumps be
// compared as plain text.
std::string Dump(const std::vector<uint8_t>& bytes) {
  ReadPackage p = ReadPackageBytes(bytes);
  EXPECT_EQ(p.error, "");
  return DumpPackage(p, "x.pkg");
}

TEST(DumpRoundTrip, AssemblesToTheSameBytes) {
  std::vector<uint8_t> original = AssemblePackage(kEverything, "everything.nsa");
  std::string text = Dump(original);
  std::vector<uint8_t> again;
  try {
    again = AssemblePackage(text, "dump.nsa");
  } catch (const AssemblyError& e) {
    // The error's line and column refer to the dumped text, not to kEverything, so the text is
    // printed with it.
    FAIL() << e.what() << "\n" << text;
  }
  EXPECT_EQ(again, original) << text;
  // Dumping the reassembled file must give the same text again, so the dump is a fixed point.
  EXPECT_EQ(Dump(again), text);
}

TEST(DumpRoundTrip, DisassemblyShowsLiteralsTargetsAndLocals) {
  std::string text = Dump(AssemblePackage(kEverything, "everything.nsa"));
  // The comment column gives the offset, the bytes and the decoded instruction. Labels are named
  // by offset: push, push, call and pop take one byte each, so top: becomes L0004. Local i is
  // variable 5, after three fixed argFrame slots and two parameters. In push-constant.long 1, the
  // operand 00 04 is the integer's Ref, 1 << 2. The last raw line is kept as bytes because 0F
  // needs two operand bytes and only one is left.
  for (const char* expected : {"  push %0                    ; 0000  18        push \"Hello\"\n",
                               "  push %1                    ; 0001  19        push 'Print\n",
                               "L0004:\n",
                               "  get-var 5                  ; 0004  7D        get-var i\n",
                               "  branch-if-loop-not-done L0004 ; 0008  BC        branch-if-loop-not-done -> 0004\n",
                               "  push-constant.long 1       ; 000D  27 00 04  push-constant 1\n",
                               "  freq-func new-iterator     ; 0014  C7 00 11  freq-func new-iterator\n",
                               "  branch L0001               ; 0000  59        branch -> 0001\n",
                               "  raw 0F 00                  ; 0001  0F 00     an unfinished long-form instruction\n",
                               "name \"roundtrip\"\n", "; signature       \"package0\"\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
}

// Every prefix of a package, and every single-byte corruption of its header
// words, is read and dumped without a fault (the sanitizers watch).
TEST(DumpRoundTrip, TruncatedAndCorruptedFilesAreSafe) {
  std::vector<uint8_t> original = AssemblePackage(kEverything, "everything.nsa");
  // Lengths run 0, 3, 6 and so on, always below the full size, so every cut file lacks at least
  // its last byte and the reader must report an error.
  for (size_t n = 0; n < original.size(); n += 3) {
    std::vector<uint8_t> cut(original.begin(), original.begin() + static_cast<long>(n));
    ReadPackage p = ReadPackageBytes(cut);
    EXPECT_NE(p.error, "") << n;
    // The reader returns what it has along with the error, and the dumper must cope with such a
    // partial package. The result is dropped because getting through the call is the test.
    DumpPackage(p, "cut.pkg");
  }
  for (size_t at = 0; at < original.size(); ++at) {
    // No error is demanded here: the new value may equal the old byte, or hit data that the reader
    // does not judge. Only some text must come out. Each round starts from a fresh copy, so
    // exactly one position is touched at a time.
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x07}}) {
      std::vector<uint8_t> bad = original;
      bad[at] = value;
      ReadPackage p = ReadPackageBytes(bad);
      std::string text = DumpPackage(p, "bad.pkg");
      EXPECT_FALSE(text.empty());
    }
  }
}

TEST(DumpRoundTrip, ReaderReportsBadDirectories) {
  std::vector<uint8_t> good = AssemblePackage("part {}", "p.nsa");
  // Returns the reader's error for a copy of the good file with one big-endian word replaced.
  // 100000 is 0x000186A0 and is written as 00 01 86 A0.
  auto withWord = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return ReadPackageBytes(b).error;
  };
  EXPECT_EQ(ReadPackageBytes({'p', 'a', 'c'}).error, "too short for a package directory (3 bytes)");
  std::vector<uint8_t> wrong = good;
  // Byte 7 is the last character of the signature, so the file now says "package1".
  wrong[7] = '1';
  EXPECT_EQ(ReadPackageBytes(wrong).error, "not a \"package0\" package");
  // The word at 44 holds the directory size. A directory of 40 bytes would end before this very
  // field.
  EXPECT_EQ(withWord(44, 40), "directory size 40 is outside the file (" + std::to_string(good.size()) + " bytes)");
  // The word at 28 holds the package size, here claiming far more than the file contains.
  EXPECT_EQ(withWord(28, 100000),
            "the file (" + std::to_string(good.size()) + " bytes) is shorter than its package size 100000");
}

}  // namespace
}  // namespace zvr::pkg
