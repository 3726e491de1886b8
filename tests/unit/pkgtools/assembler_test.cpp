// The assembler: instruction encoding (short and long forms, labels and the
// choice of form, literals gathered and shared, local and primitive names),
// named objects and shared maps, its error messages with their positions, and
// the memory it takes beside its text.
#include "pkgtools/assembler.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "pkgtools/package_dumper.h"
#include "pkgtools/package_reader.h"

namespace zvr::pkg {
namespace {

ReadPackage Read(const std::string& text) { return ReadPackageBytes(AssemblePackage(text, "t.nsa")); }

const ReadObject& Deref(const ReadPackage& p, uint32_t ref) {
  int i = p.IndexAt(ref - 1);
  EXPECT_GE(i, 0) << "not an object Ref: " << ref;
  return p.objects.at(static_cast<size_t>(i < 0 ? 0 : i));
}

// The part frame of a package: element 0 of the root.
const ReadObject& Part(const ReadPackage& p) { return Deref(p, p.objects.at(0).Slot(0)); }

// The bytes that a code body assembles to.
std::vector<uint8_t> CodeBytes(const std::string& body) {
  ReadPackage p = Read("part code {\n" + body + "\n}\n");
  EXPECT_EQ(p.error, "");
  return Part(p).data;
}

std::string SymbolNameOf(const ReadObject& o) { return std::string(o.data.begin() + 4, o.data.end() - 1); }

TEST(Assembler, InstructionEncodings) {
  struct Case {
    const char* body;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"push-constant 0\npush-constant nil\npush-constant 1", {0x20, 0x22, 0x24}},
      {"push-constant true", {0x27, 0x00, 0x1A}},
      {"push-constant -1", {0x27, 0xFF, 0xFC}},
      {"push-constant $A", {0x27, 0x04, 0x16}},
      {"push-constant 8191\npush-constant -8192", {0x27, 0x7F, 0xFC, 0x27, 0x80, 0x00}},
      {"push-constant.long nil", {0x27, 0x00, 0x02}},
      {"return.long", {0x07, 0x00, 0x02}},
      {"pop-handlers", {0x07, 0x00, 0x07}},
      {"simple 9", {0x07, 0x00, 0x09}},
      {"pop\ndup\nreturn\npush-self\nset-lex-scope\niter-next\niter-done", {0, 1, 2, 3, 4, 5, 6}},
      {"call 1\nsend 2\nmake-array 0xFFFF", {0x29, 0x3A, 0x8F, 0xFF, 0xFF}},
      {"freq-func add\nfreq-func class-of\nfreq-func 3", {0xC0, 0xC7, 0x00, 0x18, 0xC3}},
      {"push %300\nget-var 6\nget-var 7", {0x1F, 0x01, 0x2C, 0x7E, 0x7F, 0x00, 0x07}},
      {"raw 08 0x00 ff\nreturn", {0x08, 0x00, 0xFF, 0x02}},
      {"new-handlers\ninvalid-26 3", {0xC8, 0xD3}},
      // A backward branch to 0 stays short; a forward one past 7 bytes grows.
      {"start: branch start", {0x58}},
      {"branch.long start\nstart:", {0x5F, 0x00, 0x03}},
      {"branch-if-true end\npush-constant 100\npush-constant 100\nend: return",
       {0x67, 0x00, 0x09, 0x27, 0x01, 0x90, 0x27, 0x01, 0x90, 0x02}},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeBytes(c.body), c.bytes) << c.body;
}

TEST(Assembler, FunctionLiteralsLocalsAndArgFrame) {
  ReadPackage p = Read(R"(
part {
  devInstallScript: func(partFrame, removeFrame) locals(x, count: 5) {
    push "Hello"
    push 'Print
    call 1
    push "Hello"        ; the same literal again: shares slot 0
    push 'Print
    push [1, 2]
    push [1, 2]         ; arrays are never shared
    get-var removeFrame
    set-var count
    get-var _parent
    find-var 'x
    return
  }
}
)");
  ASSERT_EQ(p.error, "");
  const ReadObject& f = Deref(p, Part(p).Slot(0));
  ASSERT_EQ(f.SlotCount(), 5u);
  EXPECT_EQ(SymbolNameOf(Deref(p, f.Slot(0))), "CodeBlock");
  EXPECT_EQ(f.Slot(4), 2u << 2);  // numArgs
  const ReadObject& code = Deref(p, f.Slot(1));
  EXPECT_EQ(code.data, (std::vector<uint8_t>{0x18, 0x19, 0x29, 0x18, 0x19, 0x1A, 0x1B, 0x7C, 0xA6, 0x79, 0x74, 0x02}));
  const ReadObject& literals = Deref(p, f.Slot(2));
  ASSERT_EQ(literals.SlotCount(), 5u);  // "Hello", 'Print, [1, 2], [1, 2], 'x
  EXPECT_NE(literals.Slot(2), literals.Slot(3));
  EXPECT_EQ(SymbolNameOf(Deref(p, literals.Slot(4))), "x");
  // argFrame: _nextArgFrame, _parent, _implementor, the arguments, the locals.
  const ReadObject& argFrame = Deref(p, f.Slot(3));
  ASSERT_EQ(argFrame.SlotCount(), 7u);
  EXPECT_EQ(argFrame.Slot(5), 0x2u);       // x: nil
  EXPECT_EQ(argFrame.Slot(6), 5u << 2);    // count: 5
  const ReadObject& map = Deref(p, argFrame.classRef);
  const char* names[] = {"_nextArgFrame", "_parent", "_implementor", "partFrame", "removeFrame", "x", "count"};
  ASSERT_EQ(map.SlotCount(), 8u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(SymbolNameOf(Deref(p, map.Slot(i + 1))), names[i]);
}

TEST(Assembler, NamedObjectsCyclesAndSharedMaps) {
  ReadPackage p = Read(R"(
@point = [0: nil, 'x, 'y]
part {a: frame(@point) {x: 1, y: 2}, b: frame(@point) [3, 4], loop: @loop, n: @five}
@loop = [@loop, 'x]
@five = 5
)");
  ASSERT_EQ(p.error, "");
  const ReadObject& part = Part(p);
  const ReadObject& a = Deref(p, part.Slot(0));
  const ReadObject& b = Deref(p, part.Slot(1));
  EXPECT_EQ(a.classRef, b.classRef);  // one map for both
  EXPECT_EQ(b.Slot(1), 4u << 2);
  const ReadObject& loop = Deref(p, part.Slot(2));
  EXPECT_EQ(loop.Slot(0), part.Slot(2));  // contains itself
  EXPECT_EQ(part.Slot(3), 5u << 2);
  // 'x is one symbol, in the map and in the array alike.
  EXPECT_EQ(loop.Slot(1), Deref(p, a.classRef).Slot(1));
}

TEST(Assembler, ValueNotations) {
  ReadPackage p = Read(R"(part [$\u20AC, $\n, @12, #32, -536870912, 0x10, "a\tb", '|odd name|, <'samples: 0102 "hi">, 1e3])");
  ASSERT_EQ(p.error, "");
  const ReadObject& a = Part(p);
  EXPECT_EQ(a.classRef, 0x2u);
  EXPECT_EQ(a.Slot(0), 0x00020AC6u);
  EXPECT_EQ(a.Slot(1), (13u << 4) | 6);
  EXPECT_EQ(a.Slot(2), (12u << 2) | 3);
  EXPECT_EQ(a.Slot(3), 0x32u);
  EXPECT_EQ(a.Slot(4), 0x80000000u);
  EXPECT_EQ(a.Slot(5), 16u << 2);
  EXPECT_EQ(Deref(p, a.Slot(6)).data, (std::vector<uint8_t>{0, 'a', 0, 9, 0, 'b', 0, 0}));
  EXPECT_EQ(SymbolNameOf(Deref(p, a.Slot(7))), "odd name");
  const ReadObject& bin = Deref(p, a.Slot(8));
  EXPECT_EQ(bin.data, (std::vector<uint8_t>{1, 2, 'h', 'i'}));
  EXPECT_EQ(SymbolNameOf(Deref(p, bin.classRef)), "samples");
  EXPECT_EQ(Deref(p, a.Slot(9)).data, (std::vector<uint8_t>{0x40, 0x8F, 0x40, 0, 0, 0, 0, 0}));
}

TEST(Assembler, MalformedObjectOverrides) {
  ReadPackage p = Read(R"(
part [object(flags: 0x42, reserved: 7) <'x: 01 02>, object(hash: 0x1234) 'abc, #59]
file-size 4096
)");
  // The file is padded to 4096 bytes; the package size stays the true one.
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.fileLength, 4096u);
  EXPECT_LT(p.packageSize, 4096u);
  const ReadObject& a = Part(p);
  const ReadObject& odd = Deref(p, a.Slot(0));
  EXPECT_EQ(odd.flags, 0x42);
  EXPECT_EQ(odd.reserved, 7u);
  EXPECT_EQ(odd.data, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Deref(p, a.Slot(1)).Slot(0), 0x1234u);
  EXPECT_EQ(a.Slot(2), 0x59u);
  // A header size that runs past the end stops the reader.
  ReadPackage bad = Read("part object(size: 0x100) [1]");
  EXPECT_NE(bad.error.find("runs past the end of the data area"), std::string::npos) << bad.error;
  // Raw bytes stand where an object header is expected: 00 00 01 00 is size 1.
  ReadPackage raw = Read("part [@junk]\n@junk = raw(00 00 01 00 FF)");
  // (laid out right after the root, as the first definition).
  EXPECT_EQ(raw.error, "object at 0x80: size 1 is below 12");
}

TEST(Assembler, ErrorsCarryTheirPosition) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "t.nsa:1:1: no part frame: write part {...}"},
      {"part {a: 1,\n  b: }", "t.nsa:2:6: expected a value, found '}'"},
      {"part {a: 1, a: 2}", "t.nsa:1:13: duplicate slot name a"},
      {"part [1 2]", "t.nsa:1:9: expected ',', found '2'"},
      {"part @nowhere", "t.nsa:1:6: @nowhere is not defined"},
      {"@a = @b\n@b = @a\npart @a", "t.nsa:1:1: @a is defined in terms of itself"},
      {"@a = 1\n@a = 2\npart 0", "t.nsa:2:1: @a is defined twice"},
      {"part 536870912", "t.nsa:1:6: integer 536870912 out of range -536870912 to 536870911 (use #hex for a raw Ref)"},
      {"part \"abc", "t.nsa:1:6: unfinished string"},
      {"part 1e999", "t.nsa:1:6: real 1e999 out of range (write <'Real: ...> for infinities)"},
      {"part \"\\q\"", "t.nsa:1:7: unknown escape \\q"},
      {"part <'x: 123>", "t.nsa:1:11: expected hex bytes (pairs of hex digits), found '123'"},
      {"part code {\n  jump 3\n}", "t.nsa:2:3: unknown instruction jump"},
      {"part code {\n  branch nowhere\n}", "t.nsa:2:10: unknown label nowhere"},
      {"part code {\n  push 'x\n}", "t.nsa:2:8: a literal operand needs a function's literal array: write %N here"},
      {"part func() {\n  get-var y\n}", "t.nsa:2:11: unknown argument or local y"},
      {"part func() {\n  push-constant 9000\n}", "t.nsa:2:17: this value does not fit push-constant's 16 bits; use push"},
      {"part func() {\n  push-constant \"s\"\n}",
       "t.nsa:2:17: push-constant takes an immediate value (integer, nil, true, character or #ref)"},
      {"part func() {\n  freq-func plus\n}", "t.nsa:2:13: unknown primitive plus"},
      {"part func() {\n  pop 1\n}", "t.nsa:2:7: pop takes no operand"},
      {"part func() {\n  call 70000\n}", "t.nsa:2:8: operand 70000 out of range 0 to 65535"},
      {"part func() {\n  pop dup\n}", "t.nsa:2:7: pop takes no operand"},
      {"part func(a, a) { return }", "t.nsa:1:14: duplicate name a"},
      {"@m = [0: nil, 'x]\npart frame(@m) {y: 1}",
       "t.nsa:2:6: frame(map): slot names y don't match the map's x"},
      {"part object(hash: 1) [1]", "t.nsa:1:6: hash: applies to symbols only"},
      {"part 1\npart 2", "t.nsa:2:1: the package already has a part frame (part or root)"},
      {"file-size 16777217\npart 1", "t.nsa:1:11: file-size is at most 16777216 (16 MB)"},
      {"part code {\n  push %1e999\n}", "t.nsa:2:8: real 1e999 out of range (write <'Real: ...> for infinities)"},
      // A malformed token anywhere is reported before an error of grammar,
      // and that before an error found in building.
      {"part [1 2]\n\"abc", "t.nsa:2:1: unfinished string"},
      {"@x = [1 2]\npart 0\n@y = \x01", "t.nsa:3:6: unexpected character '\\x01'"},
      {"part @nowhere\n@x = [1 2]", "t.nsa:2:9: expected ',', found '2'"},
      // Columns count from after a byte-order mark.
      {"\xEF\xBB\xBFpart [1 2]", "t.nsa:1:9: expected ',', found '2'"},
  };
  for (const Case& c : cases) {
    try {
      AssemblePackage(c.text, "t.nsa");
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const AssemblyError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
}

TEST(Assembler, SkipsAByteOrderMarkAtTheStart) {
  const std::string text = "name \"p\"\npart {a: 1, b: \"\xEF\xBB\xBF\"}\n";
  EXPECT_EQ(AssemblePackage("\xEF\xBB\xBF" + text, "t.nsa"), AssemblePackage(text, "t.nsa"));
}

// A package text of `count` small functions in arrays of 1000 under the part
// frame: the size of the text per object is about the least there is.
std::string ManyFunctions(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "@f" + std::to_string(i) + " = func(x) {\n  get-var x\n  push-constant " + std::to_string(i % 1000) +
            "\n  freq-func add\n  return\n}\n";
  std::string groups;
  for (int g = 0; g * 1000 < count; ++g) {
    text += "@g" + std::to_string(g) + " = [";
    for (int i = g * 1000; i < count && i < (g + 1) * 1000; ++i) text += (i % 1000 ? ", @f" : "@f") + std::to_string(i);
    text += "]\n";
    groups += (g ? ", @g" : "@g") + std::to_string(g);
  }
  return text + "part {fns: [" + groups + "]}\n";
}

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// How much this process's peak resident memory grows, in bytes, while `work`
// runs; nothing where /proc can't reset and report the peak.
template <typename Work>
std::optional<long> PeakGrowth(Work work) {
  malloc_trim(0);
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5" << std::flush;  // resets the peak to what is resident now
  long before = StatusKilobytes("VmRSS:");
  if (!reset || before < 0) return std::nullopt;
  work();
  long peak = StatusKilobytes("VmHWM:");
  if (peak < 0) return std::nullopt;
  return (peak - before) * 1024;
}

// A package text of `count` copies of `item` in one array under the part
// frame.
std::string ArrayOf(const std::string& item, int count) {
  std::string text = "part [";
  for (int i = 0; i < count; ++i) text += (i ? ", " : "") + item;
  return text + "]\n";
}

// The assembler holds the text, the package being built and one item's
// syntax tree at a time, where tokens of the whole text and its whole tree
// took 70 to 80 bytes per byte of the dense text below and 32 of its dump.
// The builder keeps each object in a record of 16 bytes and its slots as
// words, so that the dense text, five objects for each function of 87 bytes,
// takes under 4 bytes per byte with the package written beside them, and its
// dump, which names every object, about 1.3. A big array is built item by
// item: an integer in it costs its word and the one it is written as, not a
// tree node of 40 bytes; and where every 4 bytes of text make an object, the
// package itself takes 5 bytes per byte, and the builder's records 4 more.
TEST(Assembler, MemoryIsASmallMultipleOfTheText) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's own memory hides the assembler's";
#endif
  const std::string dense = ManyFunctions(10000);
  std::vector<uint8_t> package = AssemblePackage(dense, "dense.nsa");
  const std::string dump = DumpPackage(ReadPackageBytes(package), "dense.pkg");
  const std::string integers = ArrayOf("1", 300000);
  const std::string empties = ArrayOf("[]", 100000);
  struct Case {
    const char* name;
    const std::string& text;
    double bytesPerByte;  // with room for how the allocator's heap lies
    size_t partItems;
  } cases[] = {{"dense", dense, 6, 1},
               {"dump", dump, 2.5, 1},
               {"integers", integers, 12, 300000},
               {"empty arrays", empties, 16, 100000}};
  for (const Case& c : cases) {
    std::vector<uint8_t> again;
    std::optional<long> growth = PeakGrowth([&] { again = AssemblePackage(c.text, "t.nsa"); });
    if (!growth) GTEST_SKIP() << "no peak resident memory in /proc";
    if (&c.text == &dense || &c.text == &dump) {
      EXPECT_EQ(again, package) << c.name;
    }
    EXPECT_EQ(Part(ReadPackageBytes(again)).SlotCount(), c.partItems) << c.name;
    EXPECT_LT(static_cast<double>(*growth), c.bytesPerByte * static_cast<double>(c.text.size()))
        << c.name << ": " << *growth << " bytes for " << c.text.size();
  }
}

// Sizes that exhaust a recursive parser or resolver, or a quadratic check: a
// long chain of names is followed without recursion, a big frame assembles in
// linear time, and nesting beyond 500 levels is an error.
TEST(Assembler, LongNameChainsAndDeepNesting) {
  const int kLinks = 100000;
  std::string text = "part [@a0]\n";
  for (int i = 0; i < kLinks; ++i) text += "@a" + std::to_string(i) + " = @a" + std::to_string(i + 1) + "\n";
  text += "@a" + std::to_string(kLinks) + " = 5\n";
  ReadPackage p = Read(text);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(Part(p).Slot(0), 5u << 2);

  // A frame of 60000 slots and a function of 60000 arguments: their
  // duplicate checks are hash sets, not a scan of the names before each one
  // (which took minutes).
  std::string frame = "part {";
  for (int i = 0; i < 60000; ++i) frame += (i ? ", s" : "s") + std::to_string(i) + ": 1";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(frame + "}").error, "");
  std::string params = "part func(";
  for (int i = 0; i < 60000; ++i) params += (i ? ", a" : "a") + std::to_string(i);
  EXPECT_EQ(Read(params + ") {\n  push-constant nil\n  return\n}").error, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  EXPECT_EQ(Read("part " + std::string(500, '[') + std::string(500, ']')).error, "");
  try {
    AssemblePackage("part " + std::string(501, '[') + std::string(501, ']'), "t.nsa");
    ADD_FAILURE() << "501 levels assembled";
  } catch (const AssemblyError& e) {
    EXPECT_EQ(std::string(e.what()), "t.nsa:1:506: nesting too deep");
  }
}

}  // namespace
}  // namespace zvr::pkg
