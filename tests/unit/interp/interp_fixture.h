// A fresh machine for the interpreter's tests, and a small builder for the
// values they run on: every value is described by a "pusher" that leaves
// exactly one new Ref on the Ref stack, so that what is being built is always
// a root while the next object is allocated (the suite also runs with a
// collection at every allocation). Functions are CodeBlocks made in the heap
// from raw bytecode, written with the helpers in namespace bc.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "globals/igfn.h"
#include "interp/call.h"
#include "interp/global_env.h"
#include "interp/instructions.h"
#include "interp/loop.h"
#include "interp/opcodes.h"
#include "interp/paths.h"
#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/arrays.h"
#include "objects/frames.h"
#include "objects/symbols.h"

namespace zvr::test {

// Leaves one new value on the Ref stack.
using Pusher = std::function<void()>;

inline Pusher Int(int32_t v) {
  return [v] { PushRef(IntToRef(v)); };
}
inline Pusher Raw(Ref r) {
  return [r] { PushRef(r); };
}
inline Pusher Nil() { return Raw(kNil); }
inline Pusher Sym(std::string name) {
  return [name] { PushRef(InternSymbol(name.c_str())); };
}
// The value currently n entries below the top of the Ref stack, when the
// pusher runs.
inline Pusher Stacked(int n) {
  return [n] { PushRef(PeekRef(n)); };
}

// An array of the given class.
inline Pusher Array(std::vector<Pusher> elements, Pusher cls = Nil()) {
  return [elements, cls] {
    for (const Pusher& e : elements) e();
    cls();
    InsMakeArray(static_cast<uint16_t>(elements.size()));
  };
}

// A frame with its own map (class the integer 0), slots in the order given.
inline Pusher Frame(std::vector<std::pair<std::string, Pusher>> slots) {
  return [slots] {
    for (const auto& s : slots) s.second();
    PushRef(kNil);
    for (const auto& s : slots) PushRef(InternSymbol(s.first.c_str()));
    PushRef(IntToRef(0));
    InsMakeArray(static_cast<uint16_t>(slots.size() + 1));
    InsMakeFrame(static_cast<uint16_t>(slots.size()));
  };
}

// A binary object of class cls holding bytes.
inline Pusher Binary(std::vector<uint8_t> bytes, Pusher cls = Nil()) {
  return [bytes, cls] {
    cls();
    uint32_t object = AllocateObject(static_cast<uint32_t>(bytes.size()), kKindBinary);
    SetClassOrMap(object, PopRef());
    if (!bytes.empty()) std::memcpy(DataAddress(object), bytes.data(), bytes.size());
    PushRef(PointerToRef(object));
  };
}

struct FunctionLayout {
  std::vector<uint8_t> code = {};
  std::vector<Pusher> literals = {};
  int numArgs = 0;
  std::vector<std::string> locals = {};  // names of the slots after the arguments
  Pusher nextArgFrame = Nil();      // slot 0 of the template
};

// A CodeBlock {class, instructions, literals, argFrame, numArgs}. The
// template's slots are _nextArgFrame, _parent, _implementor, arg1.., locals.
inline Pusher Function(FunctionLayout layout) {
  return [layout] {
    PushRef(InternSymbol("CodeBlock"));
    Binary(layout.code, Sym("instructions"))();
    Array(layout.literals, Sym("literals"))();
    std::vector<std::pair<std::string, Pusher>> slots = {
        {"_nextArgFrame", layout.nextArgFrame}, {"_parent", Nil()}, {"_implementor", Nil()}};
    for (int i = 0; i < layout.numArgs; ++i) slots.push_back({"arg" + std::to_string(i + 1), Nil()});
    for (const std::string& name : layout.locals) slots.push_back({name, Nil()});
    Frame(slots)();
    PushRef(IntToRef(layout.numArgs));
    PushRef(kNil);
    for (const char* name : {"class", "instructions", "literals", "argFrame", "numArgs"}) {
      PushRef(InternSymbol(name));
    }
    PushRef(IntToRef(0));
    InsMakeArray(6);
    InsMakeFrame(5);
  };
}

// Runs p and pops what it pushed.
inline Ref Make(const Pusher& p) {
  p();
  return PopRef();
}

// Bytecode: each helper gives the bytes of one instruction.
namespace bc {
using Bytes = std::vector<uint8_t>;
inline Bytes Op(Opcode opcode, uint32_t b) {
  Bytes bytes;
  AppendInstruction(bytes, opcode, static_cast<uint16_t>(b));
  return bytes;
}
inline Bytes Simple(SimpleOp s) { return Op(Opcode::kSimple, static_cast<uint32_t>(s)); }
inline Bytes Pop() { return Simple(SimpleOp::kPop); }
inline Bytes Dup() { return Simple(SimpleOp::kDup); }
inline Bytes Return() { return Simple(SimpleOp::kReturn); }
inline Bytes PushSelf() { return Simple(SimpleOp::kPushSelf); }
inline Bytes SetLexScope() { return Simple(SimpleOp::kSetLexScope); }
inline Bytes IterNext() { return Simple(SimpleOp::kIterNext); }
inline Bytes IterDone() { return Simple(SimpleOp::kIterDone); }
inline Bytes Push(uint32_t literal) { return Op(Opcode::kPush, literal); }
inline Bytes PushConstant(Ref value) { return Op(Opcode::kPushConstant, value & 0xFFFF); }
inline Bytes PushInt(int32_t v) { return PushConstant(IntToRef(v)); }
inline Bytes PushNil() { return PushConstant(kNil); }
inline Bytes Call(uint32_t n) { return Op(Opcode::kCall, n); }
inline Bytes Invoke(uint32_t n) { return Op(Opcode::kInvoke, n); }
inline Bytes Send(uint32_t n) { return Op(Opcode::kSend, n); }
inline Bytes SendIfDefined(uint32_t n) { return Op(Opcode::kSendIfDefined, n); }
inline Bytes Resend(uint32_t n) { return Op(Opcode::kResend, n); }
inline Bytes ResendIfDefined(uint32_t n) { return Op(Opcode::kResendIfDefined, n); }
inline Bytes Branch(uint32_t target) { return Op(Opcode::kBranch, target); }
inline Bytes BranchIfTrue(uint32_t target) { return Op(Opcode::kBranchIfTrue, target); }
inline Bytes BranchIfFalse(uint32_t target) { return Op(Opcode::kBranchIfFalse, target); }
inline Bytes FindVar(uint32_t literal) { return Op(Opcode::kFindVar, literal); }
inline Bytes GetVar(uint32_t local) { return Op(Opcode::kGetVar, local); }
inline Bytes SetVar(uint32_t local) { return Op(Opcode::kSetVar, local); }
inline Bytes FindAndSetVar(uint32_t literal) { return Op(Opcode::kFindAndSetVar, literal); }
inline Bytes IncrVar(uint32_t local) { return Op(Opcode::kIncrVar, local); }
inline Bytes LoopNotDone(uint32_t target) { return Op(Opcode::kBranchIfLoopNotDone, target); }
inline Bytes MakeFrame(uint32_t n) { return Op(Opcode::kMakeFrame, n); }
inline Bytes MakeArray(uint32_t n) { return Op(Opcode::kMakeArray, n); }
inline Bytes GetPath(uint32_t flag) { return Op(Opcode::kGetPath, flag); }
inline Bytes SetPath(uint32_t flag) { return Op(Opcode::kSetPath, flag); }
inline Bytes FreqFunc(uint32_t n) { return Op(Opcode::kFreqFunc, n); }

inline Bytes Code(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
}  // namespace bc

// A fresh heap, empty stacks and a new global environment for every test,
// which runs with a collection at every allocation.
class InterpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseHeap();
    ASSERT_TRUE(CreateHeap(kTestHeapSize));
    InvalidateAddressCaches();
    EmptyRefStack();
    gDepth = -1;
    CreateGlobalEnvironment();
    // Every allocation collects, so that a Ref or an address used after an
    // allocation without protection shows up in every build.
    savedStress_ = gStressCollections;
    gStressCollections = true;
  }
  void TearDown() override {
    gStressCollections = savedStress_;
    EmptyRefStack();
    gDepth = -1;
  }

  bool savedStress_ = false;

  static constexpr uint32_t kTestHeapSize = 1u << 20;

  // Calls a function value with the given arguments (pushers run first to
  // last) and runs the loop to its end; returns the value left on top.
  static Ref Run(const Pusher& function, std::vector<Pusher> args = {}) {
    for (const Pusher& a : args) a();
    function();
    PushFunction(kCallInvoke, static_cast<uint16_t>(args.size()));
    if (gDepth >= 0) InstructionLoop();
    return PeekRef(0);
  }

  // Sends message to the receiver that the pusher makes, and runs the loop.
  static Ref RunSend(const Pusher& receiver, const char* message, std::vector<Pusher> args = {}) {
    for (const Pusher& a : args) a();
    receiver();
    PushRef(InternSymbol(message));
    PushFunction(kCallSend, static_cast<uint16_t>(args.size()));
    if (gDepth >= 0) InstructionLoop();
    return PeekRef(0);
  }

  // The own slot name of frame (interning may move frame, so it is protected).
  static Ref Slot(Ref frame, const char* name) {
    PushRef(frame);
    Ref symbol = InternSymbol(name);
    frame = PopRef();
    return GetOwnSlot(frame, symbol);
  }
  static Ref Element(Ref array, uint32_t i) { return GetArrayElement(array, i); }
};

}  // namespace zvr::test
