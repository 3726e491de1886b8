// The package objects of a compilation: shared symbols, strings, reals and
// maps, constants as objects, and the CodeBlocks of the compiled functions.
#include "nsc/program_context.h"

#include <cstring>

#include "nsc/function_compiler.h"
#include "pkgtools/code_block.h"

namespace zvr::nsc {

using pkg::Value;

// Supplies the objects that compiled functions refer to, all added to one package builder.
// Strings, reals and maps are looked up in tables first, so equal ones share one object across the
// compilation. Constant turns a constant's value tree into objects, calling itself for elements
// and a FunctionCompiler for functions inside it. MakeCodeBlock joins finished code, literals and
// source positions into a CodeBlock frame. The set of user function names is filled before any
// function is compiled, so that UserDefines answers for the whole program.
ProgramContext::ProgramContext() = default;

Value ProgramContext::Symbol(const std::string& name) { return Value::Object(builder_.Symbol(name)); }

Value ProgramContext::String(const std::u16string& text) {
  auto it = strings_.find(text);
  if (it != strings_.end()) return Value::Object(it->second);
  int index = builder_.String(text, true);
  strings_[text] = index;
  return Value::Object(index);
}

// The key is the bit pattern, not the number: 0.0 and -0.0 compare equal but must stay separate
// objects, and a NaN, unequal even to itself, can still be found again.
Value ProgramContext::Real(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  auto it = reals_.find(bits);
  if (it != reals_.end()) return Value::Object(it->second);
  int index = builder_.Real(value);
  reals_[bits] = index;
  return Value::Object(index);
}

// The key is the list in its order, because a frame's values are matched to its names by position.
Value ProgramContext::Map(const std::vector<std::string>& names) {
  auto it = maps_.find(names);
  if (it != maps_.end()) return Value::Object(it->second);
  int index = builder_.Map(names);
  maps_[names] = index;
  return Value::Object(index);
}

// Nested constants are made before the array or frame that holds them. The integer range is
// checked here, with pos as the place of the error, even for an integer deep inside a constant.
Value ProgramContext::Constant(const ConstValue& c, FunctionCompiler* context, SourcePos pos) {
  // A negative cache entry means that the object is not made yet. Once made, each use of the
  // constant gives the same object.
  if (c.objectCache && *c.objectCache >= 0) return Value::Object(*c.objectCache);
  Value result;
  switch (c.kind) {
    case ConstValue::Kind::kInt:
      if (c.intValue < kMinInteger || c.intValue > kMaxInteger) throw CompileError(pos, "integer out of range");
      return Value::Int(static_cast<int32_t>(c.intValue));
    case ConstValue::Kind::kReal: return Real(c.realValue);
    case ConstValue::Kind::kChar: return Value::Char(c.charCode);
    case ConstValue::Kind::kString: result = String(c.text); break;
    case ConstValue::Kind::kSymbol: return Symbol(c.name);
    case ConstValue::Kind::kNil: return Value::Nil();
    case ConstValue::Kind::kTrue: return Value::True();
    case ConstValue::Kind::kArray: {
      std::vector<Value> elements;
      for (const ConstValue& e : c.elements) elements.push_back(Constant(e, context, pos));
      Value cls = c.name.empty() ? Value::Nil() : Symbol(c.name);
      result = Value::Object(builder_.Array(cls, elements));
      break;
    }
    case ConstValue::Kind::kFrame: {
      std::vector<Value> values;
      for (const ConstValue& e : c.elements) values.push_back(Constant(e, context, pos));
      Value map = Map(c.slotNames);
      result = Value::Object(builder_.FrameWithMap(map.Index(), values));
      break;
    }
    // The null second argument makes it plain, as CompilePackage does for global functions that
    // are not closures; context goes in only as the third.
    case ConstValue::Kind::kFunc: {
      // A function inside a quoted constant: plain, without the lexical
      // scope of the code around it.
      FunctionCompiler f(*this, nullptr, context, c.func->names, c.func->pos);
      f.DeclareLocalsOf(c.func->Kid(0));
      result = Value::Object(f.CompileFunction(c.func->Kid(0)));
      break;
    }
  }
  // Only strings, arrays, frames and functions get here; the other kinds have returned above, so
  // Index is taken of objects only.
  if (c.objectCache) *c.objectCache = result.Index();
  return result;
}

namespace {

// Highest byte first: 0x0102 in 2 bytes gives 01 02. Bits above the given width are dropped, so
// callers limit the value where it matters.
void PutBig(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Returns the index of the new CodeBlock frame. The position table is a file count, then each file
// name after its length, then entries of 10 bytes up to the end of the table.
int ProgramContext::MakeCodeBlock(const std::vector<uint8_t>& code, const std::vector<Value>& literals,
                                  const std::vector<std::string>& slotNames, int numArgs,
                                  const std::vector<PositionEntry>& positions) {
  // The files this function's code comes from, numbered in order of use.
  std::vector<int> files;
  // Kept apart from the table, since the file names that precede the entries are known only after
  // all positions are read.
  std::vector<uint8_t> entries;
  for (const PositionEntry& e : positions) {
    // A position at or past the end of the code has no instruction to describe.
    if (e.pc >= code.size()) continue;
    // Positions from files 3, 0, 3 make files {3, 0} and the entry numbers 0, 1, 0.
    size_t file = 0;
    while (file < files.size() && files[file] != e.pos.file) ++file;
    if (file == files.size()) files.push_back(e.pos.file);
    PutBig(entries, static_cast<uint32_t>(e.pc), 2);
    PutBig(entries, static_cast<uint32_t>(file), 2);
    PutBig(entries, static_cast<uint32_t>(e.pos.line), 4);
    PutBig(entries, static_cast<uint32_t>(e.pos.column > 0xFFFF ? 0xFFFF : e.pos.column), 2);
  }
  std::vector<uint8_t> table;
  PutBig(table, static_cast<uint32_t>(files.size()), 2);
  for (int file : files) {
    std::string name = file >= 0 && static_cast<size_t>(file) < fileNames_.size() ? fileNames_[static_cast<size_t>(file)]
                                                                                  : std::string("?");
    // The length field has 2 bytes, so a longer name is cut to keep length and bytes in agreement.
    if (name.size() > 0xFFFF) name.resize(0xFFFF);
    PutBig(table, static_cast<uint32_t>(name.size()), 2);
    table.insert(table.end(), name.begin(), name.end());
  }
  table.insert(table.end(), entries.begin(), entries.end());

  int instructions = builder_.Add(pkg::InstructionsObject(Symbol("instructions"), code));
  int literalArray = builder_.Add(pkg::LiteralsObject(Symbol("literals"), literals));
  std::vector<std::string> frameNames = pkg::ArgFrameNames(slotNames);
  Value argMap = Map(frameNames);
  int argFrame = builder_.Add(pkg::ArgFrameObject(argMap, std::vector<Value>(frameNames.size(), Value::Nil())));
  int positionTable = builder_.Binary(Symbol("sourcePositions"), std::move(table));
  std::vector<std::string> codeBlockNames = pkg::CodeBlockSlotNames();
  // Last in the map, to pair with the table pushed as the frame's last slot below.
  codeBlockNames.push_back("sourcePositions");
  Value codeBlockMap = Map(codeBlockNames);
  Value codeBlock = Symbol("CodeBlock");
  pkg::Object frame = pkg::CodeBlockObject(codeBlockMap, codeBlock, Value::Object(instructions),
                                           Value::Object(literalArray), Value::Object(argFrame), numArgs);
  frame.slots.push_back(Value::Object(positionTable));
  return builder_.Add(std::move(frame));
}

// Names are folded here and in UserDefines alike, so the spelling at a use need not match the
// definition's.
void ProgramContext::AddUserFunction(const std::string& name) { userFunctions_.insert(FoldedName(name)); }

bool ProgramContext::UserDefines(const std::string& name) const { return userFunctions_.count(FoldedName(name)) != 0; }

}  // namespace zvr::nsc
