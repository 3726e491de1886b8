// Instruction encoding, branch fix-ups and the Ref stack depth of the code
// as it is emitted.
#include "nsc/code_emitter.h"

#include <stdexcept>

#include "prims/primitive_table.h"

namespace zvr::nsc {

void CodeEmitter::Adjust(int delta) {
  depth_ += delta;
  if (depth_ < 0) throw std::logic_error("nsc: code pops more than it pushed");
  if (depth_ > maxDepth_) {
    if (maxDepth_ <= depthLimit_ && depth_ > depthLimit_) overLimitPos_ = pos_;
    maxDepth_ = depth_;
  }
}

void CodeEmitter::NotePosition() {
  if (!positions_.empty()) {
    const SourcePos& last = positions_.back().pos;
    if (last.file == pos_.file && last.line == pos_.line && last.column == pos_.column) return;
    if (positions_.back().pc == code_.size()) {
      positions_.back().pos = pos_;
      return;
    }
  }
  positions_.push_back({code_.size(), pos_});
}

// Entries that the machine keeps on the Ref stack for a while inside an
// instruction, above the depth before it: a variable lookup keeps its name
// and the walks' arguments there while it interns the link names, a send or
// resend its lookup's arguments, and adding a slot (or an element) one more
// while it collects. They count toward the function's need whether or not a
// collection runs, so that what nsc accepts runs at any heap size.
void CodeEmitter::NeedWithin(int extra) {
  if (depth_ + extra > maxDepth_) {
    if (maxDepth_ <= depthLimit_ && depth_ + extra > depthLimit_) overLimitPos_ = pos_;
    maxDepth_ = depth_ + extra;
  }
}

void CodeEmitter::Emit(Opcode op, uint16_t b) {
  NotePosition();
  AppendInstruction(code_, op, b);
  int n = b;
  switch (op) {
    case Opcode::kFindVar:
    case Opcode::kFindAndSetVar:
      NeedWithin(4);
      break;
    case Opcode::kSetPath:
      NeedWithin(2);
      break;
    case Opcode::kSend:
    case Opcode::kSendIfDefined:
    case Opcode::kResend:
    case Opcode::kResendIfDefined:
    case Opcode::kGetPath:
      NeedWithin(1);
      break;
    default:
      break;
  }
  switch (op) {
    case Opcode::kPush:
    case Opcode::kPushConstant:
    case Opcode::kFindVar:
    case Opcode::kGetVar:
    case Opcode::kIncrVar:
      Adjust(1);
      break;
    case Opcode::kCall:
    case Opcode::kInvoke:
    case Opcode::kResend:
    case Opcode::kResendIfDefined:
      Adjust(-n);
      break;
    case Opcode::kSend:
    case Opcode::kSendIfDefined:
      Adjust(-n - 1);
      break;
    case Opcode::kMakeFrame:
      Adjust(-n);
      break;
    case Opcode::kMakeArray:
      Adjust(b == 0xFFFF ? -1 : -n);
      break;
    case Opcode::kGetPath:
    case Opcode::kSetVar:
    case Opcode::kFindAndSetVar:
      Adjust(-1);
      break;
    case Opcode::kSetPath:
      Adjust((b & 0xFF) != 0 ? -2 : -3);
      break;
    default:
      throw std::logic_error("nsc: Emit used for a branch, freq-func or simple instruction");
  }
}

void CodeEmitter::EmitSimple(SimpleOp op) {
  NotePosition();
  AppendInstruction(code_, Opcode::kSimple, static_cast<uint16_t>(op));
  switch (op) {
    case SimpleOp::kPop:
    case SimpleOp::kIterNext:
      Adjust(-1);
      break;
    case SimpleOp::kDup:
    case SimpleOp::kPushSelf:
      Adjust(1);
      break;
    case SimpleOp::kReturn:
      if (depth_ != 1) throw std::logic_error("nsc: return with an unbalanced Ref stack");
      reachable_ = false;
      break;
    case SimpleOp::kSetLexScope:
    case SimpleOp::kIterDone:
      break;
    default:
      throw std::logic_error("nsc: unsupported simple instruction");
  }
}

void CodeEmitter::EmitPrimitive(int primitive) {
  NotePosition();
  AppendInstruction(code_, Opcode::kFreqFunc, static_cast<uint16_t>(primitive));
  // The string comparisons push the name of the package's function to call,
  // <= and >= copies of both operands, set-class a frame's class slot as
  // SetSlot adds it, has-path the path array.
  switch (primitive) {
    case kFqfnLessThan:
    case kFqfnGreaterThan:
    case kFqfnAddArraySlot:
    case kFqfnStringer:
    case kFqfnHasPath:
      NeedWithin(1);
      break;
    case kFqfnGreaterOrEqual:
    case kFqfnLessOrEqual:
      NeedWithin(2);
      break;
    case kFqfnSetClass:
      NeedWithin(3);
      break;
    default:
      break;
  }
  Adjust(1 - kPrimitiveOperands[primitive]);
}

Label CodeEmitter::NewLabel() {
  labels_.emplace_back();
  return Label{static_cast<int>(labels_.size()) - 1};
}

void CodeEmitter::EmitBranch(Opcode op, Label target) {
  NotePosition();
  AppendInstruction(code_, op, 0, true);
  LabelInfo& info = labels_.at(target.id);
  info.fixups.push_back(code_.size() - 2);
  if (op == Opcode::kBranchIfTrue || op == Opcode::kBranchIfFalse) {
    Adjust(-1);
  } else if (op == Opcode::kBranchIfLoopNotDone) {
    Adjust(-3);
  } else if (op != Opcode::kBranch) {
    throw std::logic_error("nsc: EmitBranch used for a non-branch");
  }
  if (info.depth >= 0 && info.depth != depth_) throw std::logic_error("nsc: branches meet with different stack depths");
  info.depth = depth_;
  if (op == Opcode::kBranch) reachable_ = false;
}

void CodeEmitter::Bind(Label label) {
  LabelInfo& info = labels_.at(label.id);
  info.position = static_cast<int>(code_.size());
  if (info.depth >= 0) {
    if (reachable_ && info.depth != depth_) throw std::logic_error("nsc: a label is reached with different stack depths");
    depth_ = info.depth;
    reachable_ = true;
  } else if (reachable_) {
    info.depth = depth_;
  }
}

std::vector<uint8_t> CodeEmitter::Finish() const {
  std::vector<uint8_t> code = code_;
  for (const LabelInfo& info : labels_) {
    if (info.fixups.empty()) continue;
    if (info.position < 0) throw std::logic_error("nsc: a branch to a label that was never placed");
    for (size_t at : info.fixups) {
      code[at] = static_cast<uint8_t>(info.position >> 8);
      code[at + 1] = static_cast<uint8_t>(info.position & 0xFF);
    }
  }
  return code;
}

}  // namespace zvr::nsc
