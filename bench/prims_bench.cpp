// Speed of the primitives as CallFqfn runs them: integer add, less-than and
// equality (no allocation), mixed and real add at the default 8192-byte heap
// (one new real per operation, collections included), and aref.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "interp/global_env.h"
#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/arrays.h"
#include "prims/prims.h"

namespace {

using namespace zvr;

constexpr uint16_t kAdd = 0, kAref = 2, kEquals = 4, kLessThan = 10;

void FreshMachine(uint32_t heapSize) {
  ReleaseHeap();
  CreateHeap(heapSize);
  InvalidateAddressCaches();
  EmptyRefStack();
  gDepth = -1;
  gGlobalVariables = kNil;
  gGlobalFunctions = kNil;
}

// a op b on two integers, the result popped: one primitive per iteration.
void IntegerPrimitive(benchmark::State& state, uint16_t primitive) {
  FreshMachine(8192);
  Ref a = IntToRef(12345);
  for (auto _ : state) {
    PushRef(a);
    PushRef(IntToRef(678));
    CallFqfn(primitive);
    a = (PopRef() & 0xFFFC) | 0x10000;  // keep an integer that depends on the result
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_IntegerAdd(benchmark::State& state) { IntegerPrimitive(state, kAdd); }
// The same pushes and pop with the sum computed in place: what the primitive
// adds is the difference.
void BM_BaselinePushPop(benchmark::State& state) {
  FreshMachine(8192);
  Ref a = IntToRef(12345);
  for (auto _ : state) {
    PushRef(a);
    PushRef(IntToRef(678));
    const Ref b = PopRef();
    PeekRef(0) += b;
    a = (PopRef() & 0xFFFC) | 0x10000;
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselinePushPop);
void BM_IntegerLessThan(benchmark::State& state) { IntegerPrimitive(state, kLessThan); }
void BM_IntegerEquals(benchmark::State& state) { IntegerPrimitive(state, kEquals); }
BENCHMARK(BM_IntegerAdd);
BENCHMARK(BM_IntegerLessThan);
BENCHMARK(BM_IntegerEquals);

// x := x + c with x and c reals, at the default heap: one new real per
// operation, the old one garbage, the collector run whenever the heap fills.
void BM_RealAdd(benchmark::State& state) {
  FreshMachine(static_cast<uint32_t>(state.range(0)));
  PushRef(MakeReal(0.5));  // c, entry 0
  PushRef(MakeReal(0.0));  // x, entry 1
  for (auto _ : state) {
    PushRef(gRefStack[0]);
    CallFqfn(kAdd);
  }
  benchmark::DoNotOptimize(RealValue(PeekRef(0)));
  state.SetItemsProcessed(state.iterations());
  EmptyRefStack();
}
BENCHMARK(BM_RealAdd)->Arg(8192)->Arg(65536);

// x := x + 1 with x a real: the integer is converted first (two new reals).
void BM_MixedAdd(benchmark::State& state) {
  FreshMachine(8192);
  PushRef(MakeReal(0.0));
  for (auto _ : state) {
    PushRef(IntToRef(1));
    CallFqfn(kAdd);
  }
  benchmark::DoNotOptimize(RealValue(PeekRef(0)));
  state.SetItemsProcessed(state.iterations());
  EmptyRefStack();
}
BENCHMARK(BM_MixedAdd);

// a[i] on an array of 16 elements.
void BM_ArrayAref(benchmark::State& state) {
  FreshMachine(8192);
  uint32_t array = AllocateObject(64, kKindArray);
  SetClassOrMap(array, kNil);
  for (uint32_t i = 0; i < 16; ++i) SetObjectSlot(array, i, IntToRef(static_cast<int32_t>(i)));
  PushRef(PointerToRef(array));
  uint32_t i = 0;
  for (auto _ : state) {
    PushRef(gRefStack[0]);
    PushRef(UIntToRef(i++ & 15));
    CallFqfn(kAref);
    benchmark::DoNotOptimize(PopRef());
  }
  state.SetItemsProcessed(state.iterations());
  EmptyRefStack();
}
BENCHMARK(BM_ArrayAref);

}  // namespace

BENCHMARK_MAIN();
