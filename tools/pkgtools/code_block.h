// The CodeBlock as nspack and nsc write it: a frame whose slots, by position
// (memory/format.h), are the class symbol CodeBlock, an instructions binary,
// a literals array, the argFrame template and the number of arguments. The
// template's first slots are _nextArgFrame, _parent (the receiver) and
// _implementor; the arguments and the locals follow. The objects are made
// here and added by the caller, which decides where they lie in the package.
#pragma once

#include <string>
#include <vector>

#include "pkgtools/package_writer.h"

namespace zvr::pkg {

// The names of a CodeBlock's slots, in slot order: its map's names.
const std::vector<std::string>& CodeBlockSlotNames();

// The names of an argFrame template's slots: the three fixed slots, then
// argumentsAndLocals.
std::vector<std::string> ArgFrameNames(const std::vector<std::string>& argumentsAndLocals);

// The instructions binary (class: the symbol instructions) and the literals
// array (class: the symbol literals).
Object InstructionsObject(Value instructionsSymbol, std::vector<uint8_t> code);
Object LiteralsObject(Value literalsSymbol, std::vector<Value> literals);

// The argFrame template: a frame of map (named by ArgFrameNames) holding
// values, nil for every fixed slot and argument.
Object ArgFrameObject(Value map, std::vector<Value> values);

// The CodeBlock frame of map (named by CodeBlockSlotNames).
Object CodeBlockObject(Value map, Value codeBlockSymbol, Value instructions, Value literals, Value argFrame,
                       int32_t numArgs);

}  // namespace zvr::pkg
