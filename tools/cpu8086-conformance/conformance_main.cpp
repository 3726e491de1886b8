// cpu8086-conformance [--all-flags] DIR: runs every single-instruction test
// file of DIR/v1 (gzip-compressed JSON) on the emulator, with the undefined
// flags of DIR/metadata.json masked (--all-flags compares them too), and
// prints the failures per opcode file and a final "N passed, M failed".
// Exit status 1 when any test fails.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "json_reader.h"
#include "native/cpu8086.h"

namespace {

using zvr::Cpu8086;
using zvr::JsonValue;

// Each test puts the emulator into a given register and memory state, executes one instruction and
// compares the result with the recorded final state. main reads metadata.json, lists the test
// files in sorted order and hands each to RunFile with its FLAGS mask. RunFile takes each
// well-formed test through SetUp, one Step, Compare and CleanUp, in that order. One Cpu8086 serves
// the whole run, so SetUp loads the registers anew and CleanUp zeroes the listed memory bytes. A
// file that cannot be read or parsed counts as one failure, and the run goes on.
constexpr int kMaxReportsPerFile = 5;

// The segment field decides which enum index belongs to, and so whether Seg and SetSeg or Reg and
// SetReg are called; the same index value can occur in both.
struct RegisterName {
  const char* name;
  bool segment;
  uint8_t index;  // Reg16 or SegReg; ip and flags handled apart
};

// The order in which registers are compared (and the first difference shown).
constexpr RegisterName kRegisters[] = {
    {"ax", false, zvr::kAX}, {"bx", false, zvr::kBX}, {"cx", false, zvr::kCX},
    {"dx", false, zvr::kDX}, {"cs", true, zvr::kCS},  {"ss", true, zvr::kSS},
    {"ds", true, zvr::kDS},  {"es", true, zvr::kES},  {"sp", false, zvr::kSP},
    {"bp", false, zvr::kBP}, {"si", false, zvr::kSI}, {"di", false, zvr::kDI},
};

// Replaces out with the decompressed contents. On false, out may hold part of the data, so callers
// must not use it.
bool ReadGzipFile(const std::filesystem::path& path, std::string& out) {
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return false;
  out.clear();
  char buffer[1 << 16];
  for (;;) {
    int n = gzread(file, buffer, sizeof buffer);
    if (n < 0) {
      gzclose(file);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  // gzread can return the bytes before a premature end without an error; gzclose then reports that
  // the stream stopped in the middle, so its result decides whether a truncated file is accepted.
  return gzclose(file) == Z_OK;
}

bool ReadPlainFile(const std::filesystem::path& path, std::string& out) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return false;
  out.clear();
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  // fread returns 0 both at the end and on an error, so the error flag tells them apart; it must
  // be read before fclose ends the stream.
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// A missing member and one that is not a number both give the fallback, so callers can pass the
// result of Find without checking it.
int64_t Number(const JsonValue* v, int64_t fallback) {
  return v != nullptr && v->kind == JsonValue::Kind::kNumber ? v->number : fallback;
}

// The FLAGS mask for a test file named "<op>" or "<op>.<reg>".
uint16_t FlagsMask(const JsonValue& metadata, const std::string& stem) {
  // Every lookup that fails gives 0xFFFF, which compares all 16 flag bits, so missing metadata
  // makes the test stricter and never hides a difference.
  const JsonValue* opcodes = metadata.Find("opcodes");
  if (opcodes == nullptr) return 0xFFFF;
  std::string op = stem.substr(0, 2);
  const JsonValue* entry = opcodes->Find(op);
  if (entry == nullptr) return 0xFFFF;
  // For the stem "80.0", the opcode key is "80" and the part from index 3, "0", selects the entry
  // under "reg". A two-character stem such as "00" uses the mask of the opcode entry itself.
  if (stem.size() > 3) {
    const JsonValue* regs = entry->Find("reg");
    entry = regs != nullptr ? regs->Find(stem.substr(3)) : nullptr;
    if (entry == nullptr) return 0xFFFF;
  }
  return static_cast<uint16_t>(Number(entry->Find("flags-mask"), 0xFFFF));
}

struct FileResult {
  int passed = 0;
  int failed = 0;
};

// Describes the first difference between the emulator and the test's final
// state, or returns an empty text when they agree.
std::string Compare(const Cpu8086& cpu, const JsonValue& initialRegs, const JsonValue& finalState,
                    uint16_t mask) {
  const JsonValue* finalRegs = finalState.Find("regs");
  char line[160];
  // A register absent from the final state must keep its initial value, so an unexpected change to
  // it is reported as a difference too. One absent from both is expected to be 0, matching what
  // SetUp loads.
  auto expected = [&](const char* name) -> uint16_t {
    const JsonValue* v = finalRegs != nullptr ? finalRegs->Find(name) : nullptr;
    return static_cast<uint16_t>(Number(v, Number(initialRegs.Find(name), 0)));
  };
  for (const RegisterName& r : kRegisters) {
    uint16_t want = expected(r.name);
    uint16_t got = r.segment ? cpu.Seg(static_cast<zvr::SegReg>(r.index))
                             : cpu.Reg(static_cast<zvr::Reg16>(r.index));
    if (want != got) {
      std::snprintf(line, sizeof line, "%s is %04X, expected %04X", r.name, got, want);
      return line;
    }
  }
  if (expected("ip") != cpu.Ip()) {
    std::snprintf(line, sizeof line, "ip is %04X, expected %04X", cpu.Ip(), expected("ip"));
    return line;
  }
  uint16_t wantFlags = expected("flags");
  // Masking both sides drops the undefined bits: with mask FFEF, flags F056 and F046 both become
  // F046 and agree.
  if ((wantFlags & mask) != (cpu.Flags() & mask)) {
    std::snprintf(line, sizeof line, "flags are %04X, expected %04X (mask %04X)", cpu.Flags(),
                  wantFlags, mask);
    return line;
  }
  // A divide error pushes FLAGS with its undefined bits: mask that word.
  uint32_t pushedFlags = UINT32_MAX;
  // The final cs:ip of 0000:0400 marks a test that ended in the divide error handler. The
  // interrupt pushes FLAGS, then CS, then IP, two bytes each, so with the final sp at IP the FLAGS
  // word lies at ss:sp+4. With a full mask there is nothing to hide and the step is skipped.
  if (mask != 0xFFFF && expected("cs") == 0 && expected("ip") == 0x0400) {
    pushedFlags = Cpu8086::Linear(expected("ss"), static_cast<uint16_t>(expected("sp") + 4));
  }
  const JsonValue* ram = finalState.Find("ram");
  if (ram == nullptr) return {};
  for (const JsonValue& pair : ram->items) {
    if (pair.items.size() != 2) return "malformed ram entry";
    // The address is reduced to the emulator's address range before it is read and compared with
    // pushedFlags.
    uint32_t address = static_cast<uint32_t>(pair.items[0].number) & Cpu8086::kAddressMask;
    uint8_t want = static_cast<uint8_t>(pair.items[1].number);
    uint8_t got = cpu.ReadByte(address);
    uint8_t byteMask = 0xFF;
    if (address == pushedFlags) byteMask = static_cast<uint8_t>(mask);
    if (address == ((pushedFlags + 1) & Cpu8086::kAddressMask)) byteMask = static_cast<uint8_t>(mask >> 8);
    if ((want & byteMask) != (got & byteMask)) {
      std::snprintf(line, sizeof line, "byte %05X is %02X, expected %02X", address, got, want);
      return line;
    }
  }
  return {};
}

// Needs a "regs" member in initial, which RunFile checks first, because regs is dereferenced
// without a test. Registers the test leaves out become 0, so no value carries over from the test
// before.
void SetUp(Cpu8086& cpu, const JsonValue& initial) {
  const JsonValue* regs = initial.Find("regs");
  for (const RegisterName& r : kRegisters) {
    uint16_t v = static_cast<uint16_t>(Number(regs->Find(r.name), 0));
    if (r.segment) {
      cpu.SetSeg(static_cast<zvr::SegReg>(r.index), v);
    } else {
      cpu.SetReg(static_cast<zvr::Reg16>(r.index), v);
    }
  }
  cpu.SetIp(static_cast<uint16_t>(Number(regs->Find("ip"), 0)));
  cpu.SetFlags(static_cast<uint16_t>(Number(regs->Find("flags"), 0)));
  if (const JsonValue* ram = initial.Find("ram")) {
    for (const JsonValue& pair : ram->items) {
      if (pair.items.size() == 2) {
        cpu.WriteByte(static_cast<uint32_t>(pair.items[0].number),
                      static_cast<uint8_t>(pair.items[1].number));
      }
    }
  }
}

// Sets every byte a test named back to zero, so the next starts clean.
void CleanUp(Cpu8086& cpu, const JsonValue& test) {
  // Both lists are walked because the final state can name bytes that the initial one does not,
  // such as those the instruction wrote. An address in both is simply zeroed twice.
  for (const char* part : {"initial", "final"}) {
    const JsonValue* state = test.Find(part);
    const JsonValue* ram = state != nullptr ? state->Find("ram") : nullptr;
    if (ram == nullptr) continue;
    for (const JsonValue& pair : ram->items) {
      if (pair.items.size() == 2) cpu.WriteByte(static_cast<uint32_t>(pair.items[0].number), 0);
    }
  }
}

FileResult RunFile(Cpu8086& cpu, const std::filesystem::path& path, const std::string& stem,
                   uint16_t mask) {
  FileResult result;
  std::string text;
  if (!ReadGzipFile(path, text)) {
    std::printf("%s: cannot read the file\n", stem.c_str());
    // Counting one failure makes the exit status 1, so an unreadable file cannot pass unnoticed.
    result.failed = 1;
    return result;
  }
  JsonValue tests;
  try {
    tests = zvr::ParseJson(text);
  } catch (const zvr::JsonError& e) {
    std::printf("%s: %s\n", stem.c_str(), e.what());
    result.failed = 1;
    return result;
  }
  int reported = 0;
  for (const JsonValue& test : tests.items) {
    const JsonValue* initial = test.Find("initial");
    const JsonValue* finalState = test.Find("final");
    // Compare and SetUp take these members by reference or dereference them, so a test without
    // them is counted as failed before the emulator is touched.
    if (initial == nullptr || finalState == nullptr || initial->Find("regs") == nullptr) {
      std::printf("%s: malformed test\n", stem.c_str());
      ++result.failed;
      continue;
    }
    SetUp(cpu, *initial);
    cpu.Step();
    // The difference is kept as text before CleanUp runs, since Compare reads the memory that
    // CleanUp zeroes. CleanUp follows a failed test as well as a passed one.
    std::string difference = Compare(cpu, *initial->Find("regs"), *finalState, mask);
    CleanUp(cpu, test);
    if (difference.empty()) {
      ++result.passed;
      continue;
    }
    ++result.failed;
    // reported goes on counting past the limit so that the summary below can give the rest: with 8
    // differences, 5 are printed and then "3 more failures".
    if (reported++ < kMaxReportsPerFile) {
      const JsonValue* name = test.Find("name");
      std::printf("%s #%lld \"%s\": %s\n", stem.c_str(),
                  static_cast<long long>(Number(test.Find("test_num"), -1)),
                  name != nullptr ? name->text.c_str() : "?", difference.c_str());
    }
  }
  if (reported > kMaxReportsPerFile) {
    std::printf("%s: %d more failures\n", stem.c_str(), reported - kMaxReportsPerFile);
  }
  return result;
}

}  // namespace

constexpr char kUsage[] =
    "usage: cpu8086-conformance [--all-flags] DIR\n"
    "Runs every test file of DIR/v1 (single-instruction 8086 tests, gzip-compressed\n"
    "JSON) on ZVR's 8086 emulator, the undefined flags of DIR/metadata.json masked,\n"
    "and prints each opcode file's failures and a final line \"N passed, M failed\".\n"
    "  --all-flags  compare the undefined flags too\n"
    "Exit status: 0 when every test passes, 1 when any fails, 2 on a usage error.\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The option is accepted only before DIR, so in both valid forms the last argument is the
  // directory.
  bool allFlags = argc == 3 && std::string(argv[1]) == "--all-flags";
  if (argc != 2 && !allFlags) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::filesystem::path dir = argv[argc - 1];
  std::string metadataText;
  JsonValue metadata;
  // The metadata is read even with --all-flags, so a directory without it ends with status 2 in
  // either mode.
  if (!ReadPlainFile(dir / "metadata.json", metadataText)) {
    std::fprintf(stderr, "cpu8086-conformance: cannot read %s\n", (dir / "metadata.json").c_str());
    return 2;
  }
  try {
    metadata = zvr::ParseJson(metadataText);
  } catch (const zvr::JsonError& e) {
    std::fprintf(stderr, "cpu8086-conformance: metadata.json: %s\n", e.what());
    return 2;
  }
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error_code argument, a directory that cannot be opened gives an empty loop and sets
  // error instead of throwing; the check after the loop handles it.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "v1", error)) {
    std::string name = entry.path().filename().string();
    // The suffix has 8 characters, and requiring more than 8 leaves a stem that is not empty:
    // "80.0.json.gz" gives "80.0".
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".json.gz") == 0) {
      files.push_back(entry.path());
    }
  }
  if (error || files.empty()) {
    std::fprintf(stderr, "cpu8086-conformance: no test files in %s\n", (dir / "v1").c_str());
    return 2;
  }
  // Directory iteration has no specified order; sorting makes the output comparable from run to
  // run.
  std::sort(files.begin(), files.end());
  Cpu8086 cpu;
  long passed = 0;
  long failed = 0;
  for (const auto& path : files) {
    std::string name = path.filename().string();
    std::string stem = name.substr(0, name.size() - 8);
    FileResult r = RunFile(cpu, path, stem, allFlags ? 0xFFFF : FlagsMask(metadata, stem));
    passed += r.passed;
    failed += r.failed;
  }
  std::printf("%ld passed, %ld failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
