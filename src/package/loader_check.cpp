// CheckPackageObjects: the load-time proof that a relocated package can be
// trusted without further checks. Three linear walks over the data area:
// where the objects start; that every pointer Ref lands on one and every
// symbol-class object holds a hash word; and that every frame's map chain is
// sound and names no more slots than the frame has. Each map is checked once, however
// many frames share it.
#include <bit>
#include <vector>

#include "package/loader.h"

namespace zvr {

namespace {

// One bit per 8 bytes of the data area: set where an object starts. Its
// rank (the number of objects before a start) indexes per-object state.
class ObjectStarts {
 public:
  explicit ObjectStarts(uint32_t length) : bits_(length / 512 + 1, 0), ranks_(bits_.size(), 0) {}

  void Add(uint32_t offset) { bits_[offset / 512] |= uint64_t{1} << (offset / 8 % 64); }

  void Seal() {
    uint32_t count = 0;
    for (size_t i = 0; i < bits_.size(); ++i) {
      ranks_[i] = count;
      count += static_cast<uint32_t>(std::popcount(bits_[i]));
    }
    count_ = count;
  }

  // Whether offset (any 32-bit value) is the first byte of an object.
  bool Has(uint32_t offset, uint32_t length) const {
    return offset < length && offset % 8 == 0 && (bits_[offset / 512] >> (offset / 8 % 64) & 1) != 0;
  }

  uint32_t Rank(uint32_t offset) const {
    uint64_t below = bits_[offset / 512] & ((uint64_t{1} << (offset / 8 % 64)) - 1);
    return ranks_[offset / 512] + static_cast<uint32_t>(std::popcount(below));
  }

  uint32_t Count() const { return count_; }

 private:
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> ranks_;
  uint32_t count_ = 0;
};

// Per-map state of the chain walk.
constexpr uint32_t kUnseen = 0;
constexpr uint32_t kOnWalk = 1;
// A map whose chain is sound: 2 + the names along it.
constexpr uint32_t ChainDone(uint32_t names) { return 2 + names; }

class PackageChecker {
 public:
  explicit PackageChecker(uint32_t length)
      : base_(gPackages[gPackageCount].base), length_(length), starts_(length) {}

  void Run() {
    for (uint32_t offset = 0; HasHeaderAt(offset, length_); offset += RoundUp8(ObjectSize(base_ + offset))) {
      starts_.Add(offset);
    }
    starts_.Seal();
    for (uint32_t offset = 0; HasHeaderAt(offset, length_); offset += RoundUp8(ObjectSize(base_ + offset))) {
      CheckRefsAndSymbol(base_ + offset);
    }
    chainState_.assign(starts_.Count(), kUnseen);
    for (uint32_t offset = 0; HasHeaderAt(offset, length_); offset += RoundUp8(ObjectSize(base_ + offset))) {
      uint32_t object = base_ + offset;
      if (ObjectKind(object) == kKindFrame) CheckFrame(object);
    }
    CheckRoot();
  }

 private:
  // A pointer Ref must designate the first byte of an object of this data
  // area; other Refs are plain values.
  void CheckRef(Ref ref) const {
    if (IsPointer(ref) && !starts_.Has(RefToPointer(ref) - base_, length_)) RefuseMalformedPackage();
  }

  void CheckRefsAndSymbol(uint32_t object) const {
    const uint8_t kind = ObjectKind(object);
    if (kind == kKindArray || kind == kKindFrame || kind == kKindBinary) CheckRef(ClassOrMap(object));
    if (kind == kKindArray || kind == kKindFrame) {
      for (uint32_t i = 0, n = SlotCount(object); i < n; ++i) CheckRef(ObjectSlot(object, i));
    }
    // Whatever its kind, an object of the symbol class has its first data
    // word read as a hash (relocation converted it): it must hold one. A
    // name that does not end inside the object makes it no symbol where a
    // name would be read (IsSymbol), as for a heap object.
    if (ClassOrMap(object) == kSymbolClassMark && DataLength(object) < 4) RefuseMalformedPackage();
  }

  // The frame's map chain must be sound, and name no more slots than the
  // frame has (slot lookup counts the names back from the last slot). Levels
  // that name nothing are allowed: lookup and iteration step over them.
  void CheckFrame(uint32_t frame) {
    Ref map = ClassOrMap(frame);
    if (!IsArray(map)) RefuseMalformedPackage();
    if (ChainState(map) - 2 > SlotCount(frame)) RefuseMalformedPackage();
  }

  // Walks a map chain outwards until nil or a map already checked; every map
  // met must be an array whose element 0 exists and whose other elements are
  // symbols, and no map may be met twice on one walk.
  uint32_t ChainState(Ref map) {
    walk_.clear();
    uint32_t names = 0;
    for (;;) {
      if (map == kNil) break;
      if (!IsArray(map)) RefuseMalformedPackage();
      uint32_t object = RefToPointer(map);
      uint32_t& state = chainState_[starts_.Rank(object - base_)];
      if (state == kOnWalk) RefuseMalformedPackage();
      if (state != kUnseen) {
        names = state - 2;
        break;
      }
      uint32_t elements = SlotCount(object);
      if (elements == 0) RefuseMalformedPackage();
      for (uint32_t i = 1; i < elements; ++i) {
        if (!IsSymbol(ObjectSlot(object, i))) RefuseMalformedPackage();
      }
      state = kOnWalk;
      walk_.push_back(object);
      map = ObjectSlot(object, 0);
    }
    for (size_t i = walk_.size(); i-- > 0;) {
      names += SlotCount(walk_[i]) - 1;
      chainState_[starts_.Rank(walk_[i] - base_)] = ChainDone(names);
    }
    return ChainDone(names);
  }

  // The part frame is element 0 of the first object, which the scripts read
  // without checks.
  void CheckRoot() const {
    if (!starts_.Has(0, length_)) RefuseMalformedPackage();
    Ref root = PointerToRef(base_);
    if (!IsArray(root) || SlotCount(base_) == 0 || !IsFrame(ObjectSlot(base_, 0))) RefuseMalformedPackage();
  }

  const uint32_t base_;
  const uint32_t length_;
  ObjectStarts starts_;
  std::vector<uint32_t> chainState_;
  std::vector<uint32_t> walk_;
};

}  // namespace

void CheckPackageObjects(uint32_t length) {
  PackageChecker checker(length);
  checker.Run();
}

}  // namespace zvr
