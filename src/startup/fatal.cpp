// FatalError with its function-stack dump, ExitProgram, and the break
// machinery: a SIGINT handler that only sets a flag, and DOSBreakHandler,
// which the polling loops call to act on it.
#include "startup/fatal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "interp/stacks.h"
#include "memory/heap.h"
#include "package/loader.h"
#include "startup/source_positions.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// The page's request, taken once: the worker's zvrBreakRequested answers 1
// and clears it (absent, as under node, there is never one).
EM_JS(int, zvr_ask_page_for_break, (), {
  return Module["zvrBreakRequested"] ? Module["zvrBreakRequested"]() : 0;
});
#endif

namespace zvr {

#ifdef __EMSCRIPTEN__
PageBreakFlag gBreakRequested;
int PageBreakFlag::AskPage() { return zvr_ask_page_for_break() != 0 ? 1 : 0; }
#else
volatile std::sig_atomic_t gBreakRequested = 0;
#endif
int gBreakFlag = 0;

namespace {
constexpr char kStandardOutputFailed[] = "main: can't write standard output";
}  // namespace

void FatalError(const char* message) {
  // What the scripts printed comes first where both streams go to one file.
  std::fflush(stdout);
  if (message != nullptr) std::fprintf(stderr, "%s\n", message);
  if (gDepth != -1) {
    std::fputs("\nFunction stack:\n", stderr);
    for (int i = 0; i <= gDepth; ++i) {
      const CallRecord& record = gFunctionStack[i];
      const char* name = IsSymbol(record.name) ? SymbolText(record.name) : "function name unknown";
      std::fprintf(stderr, "%d: %s (next PC = 0x%hX)", i, name, static_cast<unsigned short>(record.pc));
      if (SourcePositionsWanted()) WriteSourcePosition(stderr, record.function, record.pc);
      std::fputc('\n', stderr);
    }
  }
  ExitProgram(1);
}

void FatalErrorWithName(const char* prefix, const char* name) {
  std::fputs(prefix, stderr);
  FatalError(name);
}

void ExitProgram(int status) {
  ReleaseHeap();
  ReleasePackages();
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (status == 0 && !written) {
    std::fputs(kStandardOutputFailed, stderr);
    std::fputc('\n', stderr);
    status = 1;
  }
  std::fflush(stderr);
  std::exit(status);
}

void StandardOutputFailed() {
  PollBreak();
  FatalError(kStandardOutputFailed);
}

namespace {
extern "C" void OnInterrupt(int) { gBreakRequested = 1; }
}  // namespace

void InstallBreakHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
  sigaction(SIGINT, &action, nullptr);
}

void DOSBreakHandler() {
  if (gBreakFlag != 0) return;
  gBreakFlag = 1;
  FatalError("DOSBreakHandler: quitting on user's request");
}

}  // namespace zvr
