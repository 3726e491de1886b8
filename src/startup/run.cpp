// The command line and the run sequence: options take effect as they are met,
// every other argument (and one that begins with the switch character but
// names an existing file) is a package loaded at once; then the heap, the global
// environment, the install scripts in load order and the remove scripts in
// reverse order, and the exit.
#include "startup/run.h"

#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "interp/global_env.h"
#include "interp/loop.h"
#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "package/loader.h"
#include "package/scripts.h"
#include "startup/fatal.h"

namespace zvr {

uint16_t gHeapSize = 8192;

namespace {

const char* const kUsageLines[] = {
    "ZVR - a NewtonScript virtual machine",
    "Standalone alpha 3",
    "Written by the ZVR developers.",
    "Home page: none yet; read README.md and docs/ beside the program.",
    "",
    "Usage: ZVR package1 [package2...] [options]",
    "Options are case insensitive.",
    "  ?G           Prints a message to stderr on garbage collection.",
    "  ?H heapSize  Allocates a heap of the specified size in bytes.",
    "  ?I filename  Uses a file instead of standard input.",
    "  ?O filename  Uses a file instead of standard output.",
};

// The value that must follow H, I and O.
const char* CheckParameter(int index, int argc, char** argv) {
  if (index >= argc) FatalError("CheckParameter: unexpected end of command line");
  return argv[index];
}

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Whether argument names an existing regular file. With the switch character
// '/', an absolute path would otherwise read as an option; a file named like
// an option never exists in practice.
bool NamesRegularFile(const char* argument) {
  std::error_code error;
  return std::filesystem::is_regular_file(argument, error);
}

// Where the C++ library runs out of memory (the loader's check of a package's
// objects, the 8086 machine's memory): a report in place of an abort.
void OnOutOfMemory() {
  if (const char* name = PackageBeingLoaded()) FatalErrorWithName("InstallPackage: not enough memory for ", name);
  FatalError("main: not enough memory");
}

}  // namespace

char DetermineSwitchCharacter() {
  const char* setting = std::getenv("SWITCHAR");
  // A byte above 0x7F begins a character of several bytes (or is 0xFF, the
  // answer of no setting): one byte of it can't be typed as the switch.
  if (setting != nullptr && setting[0] != 0 && static_cast<unsigned char>(setting[0]) < 0x80) return setting[0];
  return '/';
}

void PrintUsage(char switchCharacter, std::FILE* stream) {
  for (const char* line : kUsageLines) {
    for (const char* p = line; *p != 0; ++p) std::fputc(*p == '?' ? switchCharacter : *p, stream);
    std::fputc('\n', stream);
  }
}

uint16_t ParseHeapSize(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFF;
  if (negative) value = (65536 - value) & 0xFFFF;
  return static_cast<uint16_t>(value);
}

int RunMain(int argc, char** argv) {
  char switchCharacter = DetermineSwitchCharacter();
  if (argc < 2 || (argc == 2 && argv[1][0] == switchCharacter && argv[1][0] != 0 && argv[1][1] == '?')) {
    PrintUsage(switchCharacter, stdout);
    ExitProgram(0);
  }

  std::set_new_handler(OnOutOfMemory);
  gHeapSize = 8192;
  gGCMessages = false;
  gDepth = -1;
  EmptyRefStack();
  InstallBreakHandler();

  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != switchCharacter || NamesRegularFile(argument)) {
      InstallPackage(argument);
      continue;
    }
    switch (UpperCase(argument[1])) {
      case 'G':
        gGCMessages = true;
        break;
      case 'H':
        gHeapSize = ParseHeapSize(CheckParameter(++i, argc, argv));
        break;
      case 'I':
        if (std::freopen(CheckParameter(++i, argc, argv), "r", stdin) == nullptr) FatalError("main: stdin == NULL");
        break;
      case 'O':
        if (std::freopen(CheckParameter(++i, argc, argv), "w", stdout) == nullptr) FatalError("main: stdout == NULL");
        break;
      default:
        std::printf("main: Unknown parameter %s\n", argument);
        FatalError(nullptr);
    }
  }

  if (!CreateHeap(gHeapSize)) FatalError("main: can't allocate memory for heap");
  CreateGlobalEnvironment();
  for (int n = 0; n < gPackageCount; ++n) {
    StartInstallScript(n);
    if (gDepth >= 0) InstructionLoop();
  }
  for (int n = gPackageCount - 1; n >= 0; --n) {
    if (StartRemoveScript(n)) InstructionLoop();
  }
  ExitProgram(0);
}

}  // namespace zvr
