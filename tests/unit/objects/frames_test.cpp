// Frames: slot order through maps and supermaps, the order of inherited
// lookups, the assignments, SetSlot's private longer map, and the malformed
// structures that must stop the run before anything outside an object is read.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "objects/arrays.h"
#include "objects/frames.h"
#include "support/machine_fixture.h"

namespace zvr {
namespace {

using test::FakePackage;
using test::MachineTest;
using test::NewArray;
using test::NewFrame;
using test::NewFrameWithMap;
using test::NewMap;

using FrameTest = MachineTest;

Ref Sym(const char* text) { return InternSymbol(text); }
Ref Slot(Ref frame, const char* name) { return GetOwnSlot(frame, Sym(name)); }

TEST_F(FrameTest, OwnSlotsThroughOneMap) {
  Ref frame = NewFrame({"a", "b", "n"}, {IntToRef(1), IntToRef(2), kNil});
  EXPECT_EQ(Slot(frame, "B"), IntToRef(2));
  EXPECT_TRUE(gSlotFound);
  EXPECT_EQ(Slot(frame, "c"), kNil);
  EXPECT_FALSE(gSlotFound);
  EXPECT_EQ(Slot(frame, "n"), kNil);
  EXPECT_TRUE(gSlotFound);
}

TEST_F(FrameTest, SupermapNamesComeFirstInTheFrameButAreSearchedLast) {
  Ref super = NewMap({"a", "b"});
  Ref map = NewMap({"c", "a"}, super);  // a twice: the own map's a wins
  Ref frame = NewFrameWithMap(map, {IntToRef(0), IntToRef(1), IntToRef(2), IntToRef(3)});
  EXPECT_EQ(Slot(frame, "b"), IntToRef(1));
  EXPECT_EQ(Slot(frame, "c"), IntToRef(2));
  EXPECT_EQ(Slot(frame, "a"), IntToRef(3));
}

// x has _proto p and _parent q; p has _proto pp; q has _proto qp and _parent g.
class InheritanceTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    g = NewFrame({"v", "gOnly"}, {IntToRef(50), IntToRef(51)});
    qp = NewFrame({"v", "qpOnly"}, {IntToRef(40), IntToRef(41)});
    q = NewFrame({"_proto", "_parent", "v", "qOnly"}, {qp, g, IntToRef(30), IntToRef(31)});
    pp = NewFrame({"v", "ppOnly"}, {IntToRef(20), IntToRef(21)});
    p = NewFrame({"_proto", "v"}, {pp, IntToRef(10)});
    x = NewFrame({"_proto", "_parent"}, {p, q});
  }
  Ref x, p, pp, q, qp, g;
};

TEST_F(InheritanceTest, TheProtoChainComesBeforeEachParent) {
  struct Case {
    const char* name;
    Ref value;
    Ref* frame;
  } cases[] = {
      {"v", IntToRef(10), &p},       {"ppOnly", IntToRef(21), &pp}, {"qOnly", IntToRef(31), &q},
      {"qpOnly", IntToRef(41), &qp}, {"gOnly", IntToRef(51), &g},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetInheritedSlot(x, Sym(c.name)), c.value) << c.name;
    EXPECT_TRUE(gSlotFound) << c.name;
    EXPECT_EQ(gFoundInFrame, *c.frame) << c.name;
  }
  gFoundInFrame = IntToRef(9);
  EXPECT_EQ(GetInheritedSlot(x, Sym("none")), kNil);
  EXPECT_FALSE(gSlotFound);
  EXPECT_EQ(gFoundInFrame, IntToRef(9));  // a failed lookup leaves it
  EXPECT_EQ(GetProtoSlot(x, Sym("ppOnly")), IntToRef(21));
  EXPECT_EQ(gFoundInFrame, pp);
  EXPECT_EQ(GetProtoSlot(x, Sym("qOnly")), kNil);  // parents are not followed
  EXPECT_FALSE(gSlotFound);
}

TEST_F(InheritanceTest, AssignmentThroughAProtoAddsTheSlotToTheFrameOfTheParentWalk) {
  PushRef(x);
  PushRef(p);
  PushRef(q);
  EXPECT_TRUE(SetInheritedSlot(x, Sym("ppOnly"), IntToRef(99)));
  q = PopRef();
  p = PopRef();
  x = PopRef();
  EXPECT_EQ(Slot(x, "ppOnly"), IntToRef(99));
  EXPECT_EQ(GetProtoSlot(p, Sym("ppOnly")), IntToRef(21));
  EXPECT_TRUE(SetInheritedSlot(x, Sym("qOnly"), IntToRef(77)));  // found in q itself
  EXPECT_EQ(Slot(q, "qOnly"), IntToRef(77));
  EXPECT_FALSE(SetInheritedSlot(x, Sym("none"), IntToRef(1)));
}

TEST_F(FrameTest, AMagicProtoEndsTheProtoWalkOnly) {
  Ref magic = 0x00000F03;
  Ref parent = NewFrame({"v"}, {IntToRef(8)});
  Ref frame = NewFrame({"_proto", "_parent"}, {magic, parent});
  EXPECT_EQ(GetInheritedSlot(frame, Sym("v")), IntToRef(8));
  EXPECT_EQ(GetProtoSlot(frame, Sym("v")), kNil);
  EXPECT_FALSE(gSlotFound);
  EXPECT_EQ(GetInheritedSlot(magic, Sym("v")), kNil);  // a magic start: nothing to follow
  EXPECT_FALSE(gSlotFound);
}

TEST_F(FrameTest, ArgumentFrameChains) {
  Ref outer = NewFrame({"_nextArgFrame", "v"}, {kNil, IntToRef(2)});
  Ref inner = NewFrame({"_nextArgFrame", "w"}, {outer, IntToRef(1)});
  EXPECT_EQ(GetArgFrameVariable(inner, Sym("v")), IntToRef(2));
  EXPECT_EQ(gFoundInFrame, outer);
  EXPECT_EQ(GetChainSlot(inner, Sym("w"), Sym("_nextArgFrame")), IntToRef(1));
  EXPECT_TRUE(SetArgFrameVariable(inner, Sym("v"), IntToRef(5)));
  EXPECT_EQ(Slot(outer, "v"), IntToRef(5));
  EXPECT_FALSE(SetArgFrameVariable(inner, Sym("u"), IntToRef(5)));
}

TEST_F(FrameTest, SetSlotOnASharedMapGivesThisFrameAPrivateLongerMap) {
  Ref super = NewMap({"s"});
  Ref map = NewMap({"a"}, super, IntToRef(2));
  Ref one = NewFrameWithMap(map, {IntToRef(0), IntToRef(1)});
  Ref two = NewFrameWithMap(map, {IntToRef(0), IntToRef(1)});
  PushRef(two);
  PushRef(map);
  SetSlot(one, Sym("b"), IntToRef(7));
  map = PopRef();
  two = PopRef();
  SetSlot(one, Sym("a"), IntToRef(6));  // an existing slot: stored in place
  uint32_t frame = RefToPointer(one);
  ASSERT_EQ(SlotCount(frame), 3u);
  EXPECT_EQ(ObjectSlot(frame, 1), IntToRef(6));
  EXPECT_EQ(ObjectSlot(frame, 2), IntToRef(7));
  uint32_t newMap = RefToPointer(ClassOrMap(frame));
  EXPECT_NE(ClassOrMap(frame), map);
  ASSERT_EQ(SlotCount(newMap), 3u);
  EXPECT_EQ(ObjectSlot(newMap, 0), super);
  EXPECT_TRUE(IsSymbolNamed(ObjectSlot(newMap, 2), "b"));
  EXPECT_EQ(ClassOrMap(newMap), IntToRef(2));
  EXPECT_EQ(Slot(one, "s"), IntToRef(0));
  EXPECT_EQ(ClassOrMap(RefToPointer(two)), map);
  EXPECT_EQ(SlotCount(RefToPointer(map)), 2u);
  EXPECT_EQ(Slot(two, "b"), kNil);
  EXPECT_FALSE(gSlotFound);
}

TEST_F(FrameTest, PackageFramesAreReadOnlyButTheirClonesAreNot) {
  FakePackage package;
  Ref name = package.AddSymbol("v");
  Ref map = package.Add(kKindArray, kNil, {kNil, name});
  Ref frame = package.Add(kKindFrame, map, {IntToRef(1)});
  EXPECT_EQ(GetOwnSlot(frame, Sym("V")), IntToRef(1));  // package and heap symbols compare by name
  EXPECT_EXIT(SetSlot(frame, Sym("v"), kNil), ::testing::ExitedWithCode(1), "^SetSlot: read-only\n");
  EXPECT_EXIT(SetSlot(0x00000F03, Sym("v"), kNil), ::testing::ExitedWithCode(1), "^SetSlot: read-only\n");
  Ref clone = CloneObject(frame);
  EXPECT_EQ(ClassOrMap(RefToPointer(clone)), map);
  SetSlot(clone, Sym("w"), IntToRef(2));
  EXPECT_TRUE(IsInHeap(ClassOrMap(RefToPointer(clone))));
  EXPECT_EQ(Slot(clone, "w"), IntToRef(2));
  EXPECT_EQ(Slot(clone, "v"), IntToRef(1));
}

// Structures that no well-formed package or script makes in a sane way; each
// must stop with its report instead of reading where there is no object.
TEST_F(FrameTest, MalformedStructuresStopWithAReport) {
  struct Case {
    const char* what;
    void (*run)();
    const char* report;
  } cases[] = {
      {"map not an array", [] { GetOwnSlot(NewFrameWithMap(IntToRef(3), {kNil}), Sym("a")); },
       "GetOwnSlot: frame map is not an array"},
      {"supermap not an array", [] { GetOwnSlot(NewFrameWithMap(NewMap({"a"}, test::NewBinary(4)), {kNil}), Sym("b")); },
       "GetOwnSlot: frame map is not an array"},
      {"empty map", [] { GetOwnSlot(NewFrameWithMap(NewArray({}), {kNil}), Sym("a")); },
       "GetOwnSlot: frame map has no supermap element"},
      {"map names more slots", [] { GetOwnSlot(NewFrameWithMap(NewMap({"a"}, NewMap({"b", "c"})), {kNil, kNil}), Sym("x")); },
       "GetOwnSlot: frame map names more slots than the frame has"},
      {"SetSlot with too many names", [] { SetSlot(NewFrameWithMap(NewMap({"a", "b"}), {kNil}), Sym("x"), kNil); },
       "SetSlot: frame map names more slots than the frame has"},
      {"map chain loop",
       [] {
         Ref map = NewArray({kNil});
         SetObjectSlot(RefToPointer(map), 0, map);
         GetOwnSlot(NewFrameWithMap(map, {}), Sym("a"));
       },
       "GetOwnSlot: frame map chain loops"},
      {"name not a symbol", [] { GetOwnSlot(NewFrame({}, {}), IntToRef(1)); }, "GetOwnSlot: slot name is not a symbol"},
      {"_proto an integer", [] { GetInheritedSlot(NewFrame({"_proto"}, {IntToRef(1)}), Sym("a")); },
       "GetInheritedSlot: _proto is not a frame"},
      {"_parent an array", [] { GetInheritedSlot(NewFrame({"_parent"}, {NewArray({})}), Sym("a")); },
       "GetInheritedSlot: _parent is not a frame"},
      {"assignment through a bad _parent",
       [] { SetInheritedSlot(NewFrame({"_parent"}, {kTrue}), Sym("a"), kNil); },
       "SetInheritedSlot: _parent is not a frame"},
      {"_proto chain of paths", [] { GetProtoSlot(NewFrame({"_proto"}, {CharToRef(65)}), Sym("a")); },
       "GetProtoSlot: _proto is not a frame"},
      {"next argument frame by name",
       [] { GetArgFrameVariable(NewFrame({"_nextArgFrame"}, {IntToRef(0)}), Sym("a")); },
       "GetArgFrameVariable: _nextArgFrame is not a frame"},
      {"next argument frame by position",
       [] { SetArgFrameVariable(NewFrame({"x"}, {IntToRef(0)}), Sym("a"), kNil); },
       "SetArgFrameVariable: next argument frame is not a frame"},
      {"start is no frame", [] { GetChainSlot(NewArray({}), Sym("a"), Sym("b")); }, "GetChainSlot: not a frame"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(1), std::string("^") + c.report + "\n") << c.what;
  }
}

// The walks keep their arguments on the Ref stack while they intern their
// link names. Whether those names are at hand already (no collection since
// the last walk) or not, a walk needs the same room: with one entry less it
// overflows, with exactly that room it succeeds.
TEST_F(FrameTest, WalksNeedTheSameRefStackRoomWhetherOrNotTheirLinksAreAtHand) {
  struct Case {
    const char* what;
    int room;
    void (*run)(Ref frame, Ref name);
  } cases[] = {
      {"GetInheritedSlot", 3, [](Ref f, Ref n) { GetInheritedSlot(f, n); }},
      {"SetInheritedSlot", 4, [](Ref f, Ref n) { SetInheritedSlot(f, n, IntToRef(2)); }},
      {"GetArgFrameVariable", 2, [](Ref f, Ref n) { GetArgFrameVariable(f, n); }},
      {"GetProtoSlot", 2, [](Ref f, Ref n) { GetProtoSlot(f, n); }},
  };
  Ref frame = NewFrame({"v"}, {IntToRef(1)});
  Ref name = Sym("v");
  auto fillLeaving = [](int room) {
    while (gRefTop < kRefStackSize - 1 - room) PushRef(kNil);
  };
  for (const Case& c : cases) {
    for (bool atHand : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (atHand ? ", links at hand" : ", links to intern"));
      c.run(frame, name);  // the links are interned now
      if (!atHand) InvalidateSymbolCache();
      fillLeaving(c.room - 1);
      EXPECT_EXIT(c.run(frame, name), ::testing::ExitedWithCode(1), "^PushRef: Ref stack overflow\n");
      EmptyRefStack();
      fillLeaving(c.room);
      c.run(frame, name);
      EXPECT_EQ(gRefTop, kRefStackSize - 1 - c.room);
      EmptyRefStack();
    }
  }
}

// A _proto chain that loops runs until the user breaks.
TEST_F(FrameTest, ALoopingProtoChainHonoursTheBreakRequest) {
  Ref frame = NewFrame({"_proto"}, {kNil});
  SetObjectSlot(RefToPointer(frame), 0, frame);
  EXPECT_EXIT(
      {
        gBreakRequested = 1;
        GetInheritedSlot(frame, Sym("missing"));
      },
      ::testing::ExitedWithCode(1), "^DOSBreakHandler: quitting on user's request\n");
  EXPECT_EXIT(
      {
        gBreakRequested = 1;
        GetProtoSlot(frame, Sym("missing"));
      },
      ::testing::ExitedWithCode(1), "^DOSBreakHandler: quitting on user's request\n");
}


// A walk answered from what was remembered polls the break request as the
// walk itself would: found after a link followed, or not found at all.
TEST_F(FrameTest, ARememberedWalkHonoursTheBreakRequest) {
  PushRef(NewFrame({"v"}, {IntToRef(1)}));
  const Ref frame = NewFrame({"_proto", "_nextArgFrame"}, {PeekRef(0), PeekRef(0)});
  const Ref v = Sym("v");
  const Ref missing = Sym("missing");
  for (Ref (*lookup)(Ref, Ref) : {GetProtoSlot, GetInheritedSlot, GetArgFrameVariable}) {
    for (Ref name : {v, missing}) {
      lookup(frame, name);
      lookup(frame, name);  // remembered at the second walk
      EXPECT_EXIT(
          {
            gBreakRequested = 1;
            lookup(frame, name);
          },
          ::testing::ExitedWithCode(1), "^DOSBreakHandler: quitting on user's request\n");
    }
  }
}

// An assignment along remembered argument frames stops as SetSlot does when
// the frame holding the slot is now a package frame of the same map.
TEST_F(FrameTest, ARememberedAssignmentIntoAReadOnlyFrameStops) {
  FakePackage package;
  const Ref map = package.Add(kKindArray, kNil, {kNil, package.AddSymbol("v")});
  const Ref packageFrame = package.Add(kKindFrame, map, {IntToRef(1)});
  PushRef(CloneObject(packageFrame));
  const Ref frame = NewFrame({"next"}, {PeekRef(0)});  // slot 0 leads on
  const Ref v = Sym("v");
  ASSERT_TRUE(SetArgFrameVariable(frame, v, IntToRef(2)));
  ASSERT_TRUE(SetArgFrameVariable(frame, v, IntToRef(2)));  // remembered at the second walk
  ASSERT_EQ(ObjectSlot(RefToPointer(PeekRef(0)), 0), IntToRef(2));
  SetObjectSlot(RefToPointer(frame), 0, packageFrame);
  EXPECT_EXIT(SetArgFrameVariable(frame, v, IntToRef(3)), ::testing::ExitedWithCode(1), "^SetSlot: read-only\n");
}

// The slot index by an independent plain walk: own map first, each map's
// names in order, names equal by hash word and name without case; -1 if none.
int PlainSlotIndex(Ref frame, Ref name) {
  uint32_t object = RefToPointer(frame);
  int base = static_cast<int>(SlotCount(object));
  for (Ref map = ClassOrMap(object); map != kNil; map = ObjectSlot(RefToPointer(map), 0)) {
    uint32_t mapObject = RefToPointer(map);
    int names = static_cast<int>(SlotCount(mapObject)) - 1;
    base -= names;
    for (int i = 0; i < names; ++i) {
      Ref element = ObjectSlot(mapObject, 1 + static_cast<uint32_t>(i));
      if (!IsSymbol(element)) continue;
      if (ReadWord(RefToPointer(element) + 12) == ReadWord(RefToPointer(name) + 12) &&
          NamesEqual(SymbolText(element), SymbolText(name)))
        return base + i;
    }
  }
  return -1;
}

// Remembered lookups against the plain walk, in frames whose maps lie in a
// package or in the heap (over package supermaps), with heap names and maps
// that are collected, moved by resizes, renamed or changed by stores, and
// replaced.
TEST_F(FrameTest, RememberedLookupsAgreeWithThePlainWalk) {
  FakePackage package(8192);
  const char* texts[] = {"ab", "ba", "_proto", "x", "y", "Z"};  // ab and ba share their hash
  std::vector<Ref> packageNames;
  for (const char* t : texts) packageNames.push_back(package.AddSymbol(t));
  // Chains of one to three levels, with names shared between levels.
  Ref top = package.Add(kKindArray, kNil, {kNil, packageNames[4], packageNames[5]});
  Ref middle = package.Add(kKindArray, kNil, {top, packageNames[0], packageNames[2]});
  Ref own = package.Add(kKindArray, kNil, {middle, packageNames[1], packageNames[4]});
  Ref maps[] = {top, middle, own};
  const uint32_t names[] = {2, 4, 6};

  std::mt19937 rng(7);
  auto uniform = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  constexpr int kRoots = 8;
  for (int i = 0; i < kRoots; ++i) PushRef(kNil);
  // Any symbol on the stack or in the package.
  auto someName = [&]() {
    std::vector<Ref> heapNames;
    for (int i = 0; i < kRoots; ++i)
      if (IsSymbol(gRefStack[i])) heapNames.push_back(gRefStack[i]);
    uint32_t n = uniform(static_cast<uint32_t>(packageNames.size() + heapNames.size()));
    return n < packageNames.size() ? packageNames[n] : heapNames[n - packageNames.size()];
  };
  int probeAnswers = 0;
  // Two runs of steps: a move that changes a remembered answer is rare.
  for (uint32_t seed : {7u, 3u}) {
    rng.seed(seed);
    for (int step = 0; step < 3000; ++step) {
      switch (uniform(8)) {
        case 0: {  // a frame with one of the maps and enough slots, or more
          uint32_t m = uniform(3);
          std::vector<Ref> values(names[m] + uniform(3));
          for (uint32_t i = 0; i < values.size(); ++i) values[i] = IntToRef(static_cast<int32_t>(i));
          gRefStack[uniform(kRoots)] = NewFrameWithMap(maps[m], values);
          break;
        }
        case 6: {  // a heap map of two names over a package map, and a frame with it
          uint32_t m = uniform(3);
          Ref map = test::NewArray({maps[m], someName(), someName()});
          gRefStack[kRoots] = map;
          gRefTop = kRoots;
          std::vector<Ref> values(names[m] + 2 + uniform(2));
          for (uint32_t i = 0; i < values.size(); ++i) values[i] = IntToRef(static_cast<int32_t>(i));
          Ref frame = NewFrameWithMap(gRefStack[kRoots], values);
          gRefTop = kRoots - 1;
          gRefStack[uniform(kRoots)] = frame;
          break;
        }
        case 7: {  // a store into a heap map: another name
          Ref held = gRefStack[uniform(kRoots)];
          if (!IsFrame(held) || !IsInHeap(ClassOrMap(RefToPointer(held)))) break;
          SetArrayElement(ClassOrMap(RefToPointer(held)), 1 + uniform(2), someName());
          break;
        }
        case 1: {  // a heap name, possibly in other case
          std::string text = texts[uniform(6)];
          if (uniform(2)) text[0] = static_cast<char>(std::toupper(text[0]));
          gRefStack[uniform(kRoots)] = uniform(2) ? test::NewSymbol(text.c_str()) : test::NewBinary(uniform(12));
          break;
        }
        case 2:
          gRefStack[uniform(kRoots)] = kNil;
          GCEntryPoint();
          break;
        case 3: {  // a resize low in the heap slides the names above it
          Ref held = gRefStack[uniform(kRoots)];
          if (!IsInHeap(held) || !IsBinary(held) || IsSymbol(held)) break;
          gRefStack[kRoots] = held;
          gRefTop = kRoots;
          ResizeObject(RefToPointer(held), DataLength(RefToPointer(held)) + 4 * uniform(8));
          gRefTop = kRoots - 1;
          break;
        }
        case 4: {  // a store renames a heap name
          Ref held = gRefStack[uniform(kRoots)];
          if (!IsInHeap(held) || !IsSymbol(held) || DataLength(RefToPointer(held)) < 6) break;
          uint8_t* name = DataAddress(RefToPointer(held)) + 4;
          if (name[1] != 0) std::swap(name[0], name[1]);
          NoteBinaryStore(RefToPointer(held));
          break;
        }
        case 5: {  // ReplaceRef between two roots
          Ref a = gRefStack[uniform(kRoots)];
          Ref b = gRefStack[uniform(kRoots)];
          if (a != b) ReplaceRef(a, b);
          break;
        }
      }
      // Every frame on the stack, looked up by every name at hand.
      std::vector<Ref> lookupNames = packageNames;
      for (int i = 0; i < kRoots; ++i)
        if (IsSymbol(gRefStack[i])) lookupNames.push_back(gRefStack[i]);
      for (int i = 0; i < kRoots; ++i) {
        Ref frame = gRefStack[i];
        if (!IsFrame(frame)) continue;
        for (Ref name : lookupNames) {
          int expected = PlainSlotIndex(frame, name);
          // The loop's probe, before the lookup (what the last steps left in
          // the cache) and after it.
          auto probe = [&] {
            const uint8_t* slot = CachedOwnSlot(frame, name);
            if (slot == nullptr) return;
            ++probeAnswers;
            ASSERT_GE(expected, 0) << "step " << step << " " << SymbolText(name);
            EXPECT_EQ(slot, DataAddress(RefToPointer(frame)) + 4 * static_cast<uint32_t>(expected));
          };
          probe();
          Ref value = GetOwnSlot(frame, name);
          probe();
          ASSERT_EQ(gSlotFound, expected >= 0) << "step " << step << " " << SymbolText(name);
          if (expected >= 0) {
            ASSERT_EQ(value, IntToRef(expected)) << "step " << step << " " << SymbolText(name);
          }
        }
      }
    }
  }
  EXPECT_GT(probeAnswers, 0);
}

// What a walk from frame along link finds for name, by plain lookups: the
// value and the frame holding it, or nothing (frame stays nil).
struct PlainFind {
  Ref value = kNil;
  Ref frame = kNil;
};
PlainFind PlainChain(Ref frame, Ref name, Ref link) {
  for (Ref f = frame; IsFrame(f);) {
    int index = PlainSlotIndex(f, name);
    if (index >= 0) return {ObjectSlot(RefToPointer(f), static_cast<uint32_t>(index)), f};
    int linkIndex = PlainSlotIndex(f, link);
    f = linkIndex >= 0 ? ObjectSlot(RefToPointer(f), static_cast<uint32_t>(linkIndex)) : kNil;
  }
  return {};
}

// The frame in which SetArgFrameVariable's walk (each next frame from slot
// 0) finds name, by plain lookups; nil when none; ok false when the walk
// would stop the run at a next frame that is not a frame.
Ref PlainArgFrameOwner(Ref frame, Ref name, bool& ok) {
  ok = true;
  for (Ref f = frame; f != kNil && !IsMagicPointer(f);) {
    if (!IsFrame(f)) {
      ok = false;
      return kNil;
    }
    if (PlainSlotIndex(f, name) >= 0) return f;
    const uint32_t object = RefToPointer(f);
    f = SlotCount(object) > 0 ? ObjectSlot(object, 0) : kNil;
  }
  return kNil;
}

// Remembered walks along _proto and _nextArgFrame against plain walks, in
// frames that share maps but not their links or slot counts: links and
// other slots stored into (or added, which gives the frame a map of its
// own), frames replaced, names in a shared map changed, and collections;
// and SetArgFrameVariable's assignments along slot 0.
TEST_F(FrameTest, RememberedChainWalksAgreeWithPlainWalks) {
  enum Root { kFrames = 0, kFrameCount = 6, kMaps = 6, kMapCount = 4, kNames = 10, kRoots = 15 };
  const char* texts[] = {"v", "w", "u", "_proto", "_nextArgFrame"};
  for (int i = 0; i < kRoots; ++i) PushRef(kNil);
  for (int i = 0; i < 5; ++i) gRefStack[kNames + i] = Sym(texts[i]);
  auto name = [](int i) { return gRefStack[kNames + i]; };
  const int kV = 0, kU = 2, kProto = 3, kNext = 4;
  const std::vector<std::vector<int>> shapes = {{kProto, kV}, {kProto, kNext, 1}, {kNext, kV, 1}, {kV}};
  auto newMap = [&](const std::vector<int>& names) {
    std::vector<Ref> elements = {kNil};
    for (int n : names) elements.push_back(name(n));
    return NewArray(elements);
  };
  for (int m = 0; m < kMapCount; ++m) gRefStack[kMaps + m] = newMap(shapes[static_cast<size_t>(m)]);

  std::mt19937 rng(11);
  auto uniform = [&](uint32_t n) { return static_cast<int>(rng() % n); };
  int32_t counter = 0;
  const Ref magic = 0x00000F03;
  // A link from frame i: a later frame (so that no chain loops), nil or a magic pointer.
  auto linkFrom = [&](int i) {
    int pick = uniform(kFrameCount + 2);
    if (pick == kFrameCount) return kNil;
    if (pick == kFrameCount + 1) return magic;
    return pick > i ? gRefStack[kFrames + pick] : kNil;
  };
  auto newFrame = [&](int i) {
    const int m = uniform(kMapCount);
    // Now and then a first slot that the map does not name: frames of one
    // map with different slot counts.
    std::vector<Ref> values;
    if (uniform(3) == 0) values.push_back(IntToRef(++counter));
    for (int n : shapes[static_cast<size_t>(m)]) values.push_back(n >= kProto ? linkFrom(i) : IntToRef(++counter));
    gRefStack[kFrames + i] = NewFrameWithMap(gRefStack[kMaps + m], values);
  };
  for (int i = kFrameCount - 1; i >= 0; --i) newFrame(i);

  for (int step = 0; step < 3000; ++step) {
    const int i = uniform(kFrameCount);
    switch (uniform(6)) {
      case 0:
        newFrame(i);
        break;
      case 1:
      case 2: {  // a link stored, or added
        Ref target = linkFrom(i);
        SetSlot(gRefStack[kFrames + i], name(uniform(2) ? kProto : kNext), target);
        break;
      }
      case 3:  // another slot stored, or added
        SetSlot(gRefStack[kFrames + i], name(uniform(3)), IntToRef(++counter));
        break;
      case 4: {  // a shared map names another slot v, w or u
        const int m = uniform(kMapCount);
        const uint32_t map = RefToPointer(gRefStack[kMaps + m]);
        const uint32_t element = 1 + static_cast<uint32_t>(uniform(SlotCount(map) - 1));
        if (ObjectSlot(map, element) == name(kProto) || ObjectSlot(map, element) == name(kNext)) break;
        SetArrayElement(gRefStack[kMaps + m], element, name(uniform(3)));
        break;
      }
      case 5:
        GCEntryPoint();
        break;
    }
    for (int f = 0; f < kFrameCount; ++f) {
      for (int n = kV; n <= kU; ++n) {
        for (int repeat = 0; repeat < 3; ++repeat) {  // remembered at the second walk
          struct {
            Ref (*lookup)(Ref, Ref);
            int link;
          } walks[] = {{GetProtoSlot, kProto}, {GetInheritedSlot, kProto}, {GetArgFrameVariable, kNext}};
          for (const auto& walk : walks) {
            const Ref frame = gRefStack[kFrames + f];  // interning a link may collect
            const PlainFind expected = PlainChain(frame, name(n), name(walk.link));
            gFoundInFrame = kNil;
            const Ref value = walk.lookup(frame, name(n));
            ASSERT_EQ(gSlotFound, expected.frame != kNil) << "step " << step << " frame " << f << " " << texts[n];
            ASSERT_EQ(value, expected.value) << "step " << step << " frame " << f << " " << texts[n];
            ASSERT_EQ(gFoundInFrame, expected.frame) << "step " << step << " frame " << f << " " << texts[n];
          }
          bool ok;
          const Ref frame = gRefStack[kFrames + f];
          const Ref owner = PlainArgFrameOwner(frame, name(n), ok);
          if (!ok) continue;
          const Ref value = IntToRef(++counter);
          ASSERT_EQ(SetArgFrameVariable(frame, name(n), value), owner != kNil) << "step " << step << " frame " << f;
          if (owner != kNil) {
            const uint32_t index = static_cast<uint32_t>(PlainSlotIndex(owner, name(n)));
            ASSERT_EQ(ObjectSlot(RefToPointer(owner), index), value) << "step " << step << " frame " << f;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zvr
