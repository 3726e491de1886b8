// Object memory benchmarks: a full collection of the largest heap with 2000
// live objects interleaved with as many garbage ones (and of smaller heaps
// with proportionally fewer, to show the cost growing linearly), a collection
// of an 8 KiB heap full of small dead objects with a few live ones among
// them, and interning a symbol that already exists in heaps of different
// populations (which should cost the same).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "globals/igfn.h"
#include "interp/global_env.h"
#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/symbols.h"
#include "package/loader.h"

namespace zvr {
namespace {

void FreshHeap(uint32_t size) {
  ReleaseHeap();
  EmptyRefStack();
  gDepth = -1;
  for (Ref& scratch : gScratch) scratch = kNil;
  gGlobalVariables = gGlobalFunctions = kNil;
  gPackageCount = 0;
  InvalidateAddressCaches();
  CreateHeap(size);
}

// Lays out live one-slot arrays, each holding the one before it (so the root,
// the last, reaches them all) and, as its class, a random earlier one, with
// a garbage binary after each. Returns the heap image so that each iteration
// collects the same heap.
std::vector<uint8_t> BuildInterleavedHeap(uint32_t liveCount) {
  std::mt19937 rng(42);
  std::vector<Ref> live;
  for (uint32_t i = 0; i < liveCount; ++i) {
    uint32_t object = AllocateObject(4, kKindArray);
    SetClassOrMap(object, live.empty() ? kNil : live[rng() % live.size()]);
    SetObjectSlot(object, 0, live.empty() ? kNil : live.back());
    live.push_back(PointerToRef(object));
    uint32_t garbage = AllocateObject(rng() % 5, kKindBinary);
    SetClassOrMap(garbage, kNil);
  }
  PushRef(live.back());
  return std::vector<uint8_t>(HostAddress(gHeapStart), HostAddress(gAllocationPointer));
}

// Collects the heap laid out as image (up to the allocation pointer), with
// root the only Ref on the stack, afresh at every iteration.
void CollectImage(benchmark::State& state, const std::vector<uint8_t>& image, Ref root, uint32_t liveCount) {
  const uint32_t end = gAllocationPointer;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(HostAddress(gHeapStart), image.data(), image.size());
    gAllocationPointer = end;
    gRefStack[0] = root;
    gRefTop = 0;
    state.ResumeTiming();
    GCEntryPoint();
  }
  state.counters["liveObjects"] = liveCount;
  state.counters["heapUsed"] = static_cast<double>(end - gHeapStart);
}

void BM_CollectInterleavedHeap(benchmark::State& state) {
  const uint32_t heapSize = static_cast<uint32_t>(state.range(0));
  const uint32_t liveCount = static_cast<uint32_t>(state.range(1));
  FreshHeap(heapSize);
  std::vector<uint8_t> image = BuildInterleavedHeap(liveCount);
  CollectImage(state, image, gRefStack[0], liveCount);
}
BENCHMARK(BM_CollectInterleavedHeap)
    ->Args({16384, 500})
    ->Args({32768, 1000})
    ->Args({65535, 2000})
    ->Unit(benchmark::kMicrosecond);

// An 8 KiB heap filled with small dead binaries, with a live one-slot array
// after every (range(0))th of them, chained from the root.
void BM_CollectDeadHeap(benchmark::State& state) {
  const uint32_t every = static_cast<uint32_t>(state.range(0));
  FreshHeap(8192);
  std::mt19937 rng(7);
  Ref last = kNil;
  uint32_t liveCount = 0;
  for (uint32_t i = 0; gHeapEnd - gAllocationPointer >= 64; ++i) {
    uint32_t garbage = AllocateObject(rng() % 9, kKindBinary);
    SetClassOrMap(garbage, kNil);
    if (i % every == every - 1) {
      uint32_t object = AllocateObject(4, kKindArray);
      SetClassOrMap(object, kNil);
      SetObjectSlot(object, 0, last);
      last = PointerToRef(object);
      ++liveCount;
    }
  }
  PushRef(last);
  CollectImage(state, std::vector<uint8_t>(HostAddress(gHeapStart), HostAddress(gAllocationPointer)), last,
               liveCount);
}
BENCHMARK(BM_CollectDeadHeap)->Arg(1000000)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_InternExistingSymbol(benchmark::State& state) {
  const uint32_t objectCount = static_cast<uint32_t>(state.range(0));
  FreshHeap(65535);
  for (uint32_t i = 0; i + 1 < objectCount; ++i) {
    uint32_t object = AllocateObject(4, kKindBinary);
    SetClassOrMap(object, kNil);
  }
  InternSymbol("_nextArgFrame");  // the last object in the heap
  for (auto _ : state) benchmark::DoNotOptimize(InternSymbol("_nextArgFrame"));
  state.counters["heapObjects"] = objectCount;
}
BENCHMARK(BM_InternExistingSymbol)->Arg(100)->Arg(3000);

}  // namespace
}  // namespace zvr

BENCHMARK_MAIN();
