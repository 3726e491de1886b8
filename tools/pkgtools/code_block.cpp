// The objects of a CodeBlock, laid out as the machine reads them.
#include "pkgtools/code_block.h"

#include "memory/format.h"

namespace zvr::pkg {

const std::vector<std::string>& CodeBlockSlotNames() {
  static const std::vector<std::string> names = {"class", "instructions", "literals", "argFrame", "numArgs"};
  return names;
}

std::vector<std::string> ArgFrameNames(const std::vector<std::string>& argumentsAndLocals) {
  std::vector<std::string> names = {"_nextArgFrame", "_parent", "_implementor"};
  names.insert(names.end(), argumentsAndLocals.begin(), argumentsAndLocals.end());
  return names;
}

namespace {

// An object of the given kind and class or map; its data is filled in by the
// caller.
Object ObjectOfKind(uint8_t kind, Value classOrMap) {
  Object o;
  o.flags = kind;
  o.classOrMap = classOrMap;
  return o;
}

}  // namespace

Object InstructionsObject(Value instructionsSymbol, std::vector<uint8_t> code) {
  Object o = ObjectOfKind(kKindBinary, instructionsSymbol);
  o.bytes = std::move(code);
  return o;
}

Object LiteralsObject(Value literalsSymbol, std::vector<Value> literals) {
  Object o = ObjectOfKind(kKindArray, literalsSymbol);
  o.slots = std::move(literals);
  return o;
}

Object ArgFrameObject(Value map, std::vector<Value> values) {
  Object o = ObjectOfKind(kKindFrame, map);
  o.slots = std::move(values);
  return o;
}

Object CodeBlockObject(Value map, Value codeBlockSymbol, Value instructions, Value literals, Value argFrame,
                       int32_t numArgs) {
  Object o = ObjectOfKind(kKindFrame, map);
  o.slots.resize(kCodeBlockSlots);
  o.slots[kCodeBlockClass] = codeBlockSymbol;
  o.slots[kCodeBlockInstructions] = instructions;
  o.slots[kCodeBlockLiterals] = literals;
  o.slots[kCodeBlockArgFrame] = argFrame;
  o.slots[kCodeBlockNumArgs] = Value::Int(numArgs);
  return o;
}

}  // namespace zvr::pkg
