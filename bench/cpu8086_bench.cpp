// Speed of the 8086 emulator: emulated instructions per second on a tight
// register arithmetic loop, on a loop that reads and writes memory, and on
// the first loop run the way a native call runs (return sentinel and break
// polling on).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "native/cpu8086.h"

namespace {

using zvr::Cpu8086;

constexpr uint16_t kCodeSeg = 0x1000;

// loop: add ax,bx / adc dx,si / xor bx,ax / inc si / dec cx / jnz loop /
//       jmp loop
constexpr uint8_t kArithmeticLoop[] = {0x01, 0xD8, 0x11, 0xF2, 0x31, 0xC3, 0x46,
                                       0x49, 0x75, 0xF6, 0xEB, 0xF4};

// loop: mov [bx+si],ax / add ax,[bx+di+4] / inc bx / xchg ax,dx /
//       loop loop / jmp loop
constexpr uint8_t kMemoryLoop[] = {0x89, 0x00, 0x03, 0x41, 0x04, 0x43,
                                   0x92, 0xE2, 0xF7, 0xEB, 0xF5};

void Prepare(Cpu8086& cpu, const uint8_t* code, size_t size) {
  cpu.Load(Cpu8086::Linear(kCodeSeg, 0), code, size);
  cpu.SetSeg(zvr::kCS, kCodeSeg);
  cpu.SetSeg(zvr::kDS, 0x2000);
  cpu.SetSeg(zvr::kSS, 0x3000);
  cpu.SetReg(zvr::kSP, 0xFFFE);
  cpu.SetReg(zvr::kBX, 0x1234);
  cpu.SetIp(0);
}

void RunLoop(benchmark::State& state, const uint8_t* code, size_t size, bool asNativeCall) {
  Cpu8086 cpu;
  Prepare(cpu, code, size);
  zvr::Cpu8086RunOptions options;
  options.budget = 10'000'000;
  if (asNativeCall) {
    options.stopAtReturn = true;
    options.returnSeg = 0xF000;
    options.returnOff = 0xFFF0;
    cpu.SetBreakPoll([] { return false; }, 65536);
  }
  uint64_t executed = 0;
  for (auto _ : state) {
    zvr::Cpu8086RunResult r = cpu.Run(options);
    executed += r.executed;
    benchmark::DoNotOptimize(cpu.Reg(zvr::kAX));
  }
  state.SetItemsProcessed(static_cast<int64_t>(executed));
  state.counters["MIPS"] =
      benchmark::Counter(static_cast<double>(executed) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ArithmeticLoop(benchmark::State& state) {
  RunLoop(state, kArithmeticLoop, sizeof kArithmeticLoop, false);
}
BENCHMARK(BM_ArithmeticLoop)->Unit(benchmark::kMillisecond);

void BM_ArithmeticLoopAsNativeCall(benchmark::State& state) {
  RunLoop(state, kArithmeticLoop, sizeof kArithmeticLoop, true);
}
BENCHMARK(BM_ArithmeticLoopAsNativeCall)->Unit(benchmark::kMillisecond);

void BM_MemoryLoop(benchmark::State& state) { RunLoop(state, kMemoryLoop, sizeof kMemoryLoop, false); }
BENCHMARK(BM_MemoryLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
