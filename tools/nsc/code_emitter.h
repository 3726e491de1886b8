// The bytecode emitter of nsc: encodes instructions of the machine's set
// (interp/opcodes.h) into one function's code, resolves branch labels and
// follows the depth of the Ref stack instruction by instruction, so that the
// compiler knows how many entries a function needs and can check that every
// path leaves the stack balanced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interp/opcodes.h"
#include "nsc/diagnostics.h"
#include "prims/primitive_table.h"

namespace zvr::nsc {

// The freq-func primitives by name: kFqfnAdd, kFqfnClone, ...
enum Primitive {
#define NSC_PRIMITIVE(number, routine, operands, name) k##routine = number,
  ZVR_PRIMITIVES(NSC_PRIMITIVE)
#undef NSC_PRIMITIVE
};

struct Label {
  int id = -1;
};

// From pc on (up to the next entry's pc), the code comes from pos.
struct PositionEntry {
  size_t pc;
  SourcePos pos;
};

class CodeEmitter {
 public:
  // Instructions with a B operand; the one-byte form is used when B < 7.
  void Emit(Opcode op, uint16_t b);
  void EmitSimple(SimpleOp op);
  // freq-func B; the stack effect comes from the primitive table.
  void EmitPrimitive(int primitive);

  Label NewLabel();
  // Branches always use the three-byte form, so that forward targets can
  // be filled in later.
  void EmitBranch(Opcode op, Label target);
  void Bind(Label label);

  // The source place of the instructions emitted from now on.
  void SetPosition(SourcePos pos) { pos_ = pos; }
  SourcePos Position() const { return pos_; }
  const std::vector<PositionEntry>& Positions() const { return positions_; }
  // Where the Ref stack first went deeper than limit (set beforehand).
  void SetDepthLimit(int limit) { depthLimit_ = limit; }
  SourcePos OverLimitPosition() const { return overLimitPos_; }

  int Depth() const { return depth_; }
  int MaxDepth() const { return maxDepth_; }
  bool Reachable() const { return reachable_; }
  // For code after a construct whose only exits are branches: the depth
  // that the code following it sees.
  void SetDepth(int depth) { depth_ = depth; }
  // The state at the start of a statement after an error inside one.
  void RecoverAtStatement() {
    depth_ = 0;
    reachable_ = true;
  }

  // The finished code; every label used must be bound.
  std::vector<uint8_t> Finish() const;
  size_t Size() const { return code_.size(); }

 private:
  void Adjust(int delta);
  // The instruction being emitted needs extra entries above the depth before it.
  void NeedWithin(int extra);
  void NotePosition();

  struct LabelInfo {
    int position = -1;
    int depth = -1;  // the depth that branches to it bring, -1 if none yet
    std::vector<size_t> fixups;
  };

  std::vector<uint8_t> code_;
  std::vector<LabelInfo> labels_;
  int depth_ = 0;
  int maxDepth_ = 0;
  bool reachable_ = true;
  SourcePos pos_;
  int depthLimit_ = 0x7FFFFFFF;
  SourcePos overLimitPos_;
  std::vector<PositionEntry> positions_;
};

}  // namespace zvr::nsc
