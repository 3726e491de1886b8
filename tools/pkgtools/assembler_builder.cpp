// The assembler's builder (see assembler_builder.h): objects are added in a
// fixed order, which is their order in the package: the root, every named
// object in text order, then the objects that filling the root and each
// definition in turn makes.
#include "pkgtools/assembler_builder.h"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>

#include "interp/opcodes.h"
#include "objects/symbol_hash.h"
#include "pkgtools/assembler.h"
#include "pkgtools/code_block.h"
#include "prims/primitive_table.h"

namespace zvr::pkg::assembly {

namespace {

// The literal array of the function being assembled, and its argument and
// local names.
struct FunctionContext {
  // A literal's index here is the operand of the instructions that use it, so entries are only
  // appended, never moved.
  std::vector<Value> literals;
  // Runs parallel to literals: keys[i] belongs to literals[i], and both grow together.
  std::vector<std::string> keys;  // sharing keys, "" for never shared
  // Maps a name to its slot in the argument frame, counted from the frame's first slot and not
  // from the first argument.
  std::map<std::string, int, std::less<>> locals;
};

// The views point into names, which must outlive every use of the result.
std::vector<std::string_view> Views(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// Fills one package from one parsed program. Build reserves the places of the root and the named
// objects first and fills them afterwards, so values can refer forwards, backwards or to
// themselves by index. MakeObject and BuildValue call each other down a value's tree, adding
// unnamed objects and symbols as they meet them; the order of these calls is therefore the order
// of objects in the package, and changing it changes the output.
class Builder {
 public:
  Builder(PackageBuilder& b, Parser& parser, const std::string& file) : b_(b), parser_(parser), file_(file) {}

  void Build(Program& program) {
    b_.Directory() = program.directory;
    // Has to come before any Lookup, which searches the sorted list.
    SortDefinitions(program.definitions);
    // The root is laid out first: the implicit [part], or the object given by root.
    int rootIndex = -1;
    if (program.root) {
      const TopValue& r = *program.root;
      if (r.kind == NodeKind::kName) {
        // A named root takes the first place but is filled in its turn with the other definitions,
        // so rootIndex stays -1. Its definition must itself make an object: with @a = @b, @a is
        // refused as root even when @b is an array.
        Definition* d = Lookup(parser_.ParseLeafAt(r.start));
        if (!MakesObject(d->value.kind)) Fail(r.start.line, r.start.col, "the root must be an object");
        ReservePlace(*d);
      } else if (MakesObject(r.kind)) {
        rootIndex = b_.Reserve();
      } else {
        Fail(r.start.line, r.start.col, "the root must be an object");
      }
    } else {
      rootIndex = b_.Reserve();
    }
    // Every named object gets its place next, in text order.
    for (auto& d : program.definitions) {
      // A named root already has its place and must not get a second one.
      if (d.resolved || !MakesObject(d.value.kind)) continue;
      int index = ReservePlace(d);
      // Registers the named symbol under its spelling, so that later uses of that symbol share
      // this object instead of adding another. If two definitions spell the same symbol, emplace
      // keeps the first.
      if (d.value.kind == NodeKind::kSymbol) symbols_.emplace(parser_.ParseLeafAt(d.value.start).name, index);
    }
    if (program.root) {
      if (rootIndex >= 0) FillTop(rootIndex, *program.root);
    } else {
      // Without a root line, the root is an array of class nil whose single slot is the part.
      Value part = BuildTop(*program.part);
      Object root;
      root.flags = kKindArray;
      root.classOrMap = Value::Nil();
      root.slots = {part};
      b_.Set(rootIndex, std::move(root));
    }
    // By now each of these definitions has a place, so a value filled early can refer to one that
    // is filled later.
    for (auto& d : program.definitions)
      if (MakesObject(d.value.kind)) FillTop(d.resolvedValue.Index(), d.value);
    // Object definitions return at once. The others are followed even if nothing uses them, so
    // that an undefined name or a circular definition is reported all the same.
    for (auto& d : program.definitions) Resolve(d);
    for (const auto& check : mapChecks_) CheckMap(check);
  }

 private:
  // A frame(map) {names...}: its names must be the map's, checked when every
  // object is built.
  struct MapCheck {
    // The position of the frame, for the error message, since its node is gone when the check
    // runs.
    int line, col;
    Value map;
    std::vector<std::string_view> names;
  };

  [[noreturn]] void Fail(int line, int col, const std::string& message) {
    throw AssemblyError(file_, line, col, message);
  }

  // Symbols count as objects here. The two remaining kinds, immediates and names, get no place of
  // their own and are left to Resolve.
  static bool MakesObject(NodeKind kind) { return kind != NodeKind::kImmediate && kind != NodeKind::kName; }

  // Sorts the definitions by name, those of one name in text order, and
  // refuses a name defined twice at the first definition in text order that
  // repeats an earlier one.
  void SortDefinitions(std::vector<Definition>& definitions) {
    // The pointers go into the definitions vector, which must not grow or be reordered while this
    // builder is in use.
    byName_.reserve(definitions.size());
    for (auto& d : definitions) byName_.push_back(&d);
    std::sort(byName_.begin(), byName_.end(), [](const Definition* a, const Definition* b) {
      return a->name != b->name ? a->name < b->name : a->value.start.offset < b->value.start.offset;
    });
    // After sorting, each entry equal to its left neighbour is a repeat; the one with the smallest
    // offset is reported. For definitions a, b, b, a the repeats are the third and the fourth, and
    // the third is named.
    const Definition* twice = nullptr;
    for (size_t i = 1; i < byName_.size(); ++i) {
      const Definition* d = byName_[i];
      if (d->name == byName_[i - 1]->name && (!twice || d->value.start.offset < twice->value.start.offset)) twice = d;
    }
    if (twice) Fail(twice->line, twice->col, "@" + std::string(twice->name) + " is defined twice");
  }

  Definition* Lookup(const Node& n) {
    // Finds the first entry not less than the name, which may be a different name or the end; both
    // mean undefined, reported where the name is used.
    auto it = std::lower_bound(byName_.begin(), byName_.end(), n.name,
                               [](const Definition* d, std::string_view name) { return d->name < name; });
    if (it == byName_.end() || (*it)->name != n.name) {
      std::string message = "@";
      message.append(n.name).append(" is not defined");
      Fail(n.line, n.col, message);
    }
    return *it;
  }

  // The place of a named object, whose value is known from then on.
  int ReservePlace(Definition& d) {
    // The value is known before the contents are, so an array that contains its own name simply
    // gets its own index, without endless recursion.
    int index = b_.Reserve();
    d.resolved = true;
    d.resolvedValue = Value::Object(index);
    return index;
  }

  // A top value is parsed again here, and its tree dropped as soon as its
  // objects are built.
  void FillTop(int index, const TopValue& top) {
    Node value = parser_.ParseValueAt(top.start);
    Fill(index, value);
  }

  Value BuildTop(const TopValue& top) {
    Node value = parser_.ParseValueAt(top.start);
    return BuildValue(value);
  }

  // A chain of names (@a = @b, @b = @c, ...) is followed in a loop, so that
  // its length costs no stack.
  Value Resolve(Definition& first) {
    // Collects the definitions passed on the way, so that each gets the final value and later
    // lookups of them end at once.
    std::vector<Definition*> chain;
    Definition* d = &first;
    Value value;
    for (;;) {
      if (d->resolved) {
        value = d->resolvedValue;
        break;
      }
      // Meeting a definition already on this chain means a circle: with @a = @b and @b = @a, both
      // are marked when @a comes up again.
      if (d->resolving) Fail(d->line, d->col, "@" + std::string(d->name) + " is defined in terms of itself");
      d->resolving = true;
      chain.push_back(d);
      // A definition without an object holds a leaf: an immediate or a name.
      Node leaf = parser_.ParseLeafAt(d->value.start);
      if (leaf.kind != NodeKind::kName) {
        // Only an immediate arrives here, because definitions that make objects were resolved when
        // Build reserved their places.
        value = BuildValue(leaf);
        break;
      }
      d = Lookup(leaf);
    }
    for (Definition* link : chain) {
      link->resolving = false;
      link->resolved = true;
      link->resolvedValue = value;
    }
    return value;
  }

  // Gives one object per exact spelling: the first use adds it at the current end of the package,
  // later uses return its index. Spellings that differ in case are separate entries.
  int SymbolIndex(std::string_view name) {
    auto it = symbols_.find(name);
    if (it != symbols_.end()) return it->second;
    int index = b_.Add(SymbolObject(std::string(name)));
    symbols_.emplace(name, index);
    return index;
  }
  Value SymbolValue(std::string_view name) { return Value::Object(SymbolIndex(name)); }

  // Builds the value that node `n` denotes; an object's byte runs are moved
  // out of the node.
  Value BuildValue(Node& n) {
    switch (n.kind) {
      case NodeKind::kImmediate: return Value::Ref(n.ref);
      case NodeKind::kName: return Resolve(*Lookup(n));
      case NodeKind::kSymbol: return SymbolValue(n.name);
      default: {
        // Reserving before filling puts an object ahead of the unnamed objects inside it. Names
        // and plain symbols are handled above because they may refer to an object that exists
        // already.
        int index = b_.Reserve();
        Fill(index, n);
        return Value::Object(index);
      }
    }
  }

  // A map array [nil, 'name...] of class 0.
  int NewMap(const std::vector<std::string_view>& names) {
    // The map takes its place before the symbols it introduces.
    int index = b_.Reserve();
    Object map;
    map.flags = kKindArray;
    map.classOrMap = Value::Int(0);
    map.slots.reserve(names.size() + 1);
    // Slot 0 is where MapNames looks for a parent map; nil means there is none. Names start at
    // slot 1, so value i of a frame belongs to map slot i + 1.
    map.slots.push_back(Value::Nil());
    for (std::string_view name : names) map.slots.push_back(SymbolValue(name));
    b_.Set(index, std::move(map));
    return index;
  }

  int SharedMap(int& cache, const std::vector<std::string_view>& names) {
    // The names count only on the first call; after that the cached index is returned, so one
    // cache must serve one list of names.
    if (cache < 0) cache = NewMap(names);
    return cache;
  }

  std::vector<Value> BuildValues(std::vector<Node>& nodes) {
    std::vector<Value> values;
    values.reserve(nodes.size());
    // Building from left to right fixes the order in which the objects inside are added.
    for (Node& node : nodes) values.push_back(BuildValue(node));
    return values;
  }

  // Builds the object that node `n` denotes into the reserved place `index`.
  void Fill(int index, Node& n) { b_.Set(index, MakeObject(n)); }

  // The object that node `n` denotes; the objects it refers to are added to
  // the package as they are met.
  Object MakeObject(Node& n) {
    // Returns the object without giving it a place, which is the caller's task; that lets the
    // kObject case alter an inner object before it is stored.
    Object o;
    switch (n.kind) {
      case NodeKind::kReal: {
        o.flags = kKindBinary;
        o.classOrMap = SymbolValue("Real");
        // Stores the bits of the double with the highest byte first: 1.0 has the bits
        // 3FF0000000000000, so the shifts by 56 and 48 give 3F and F0, then zeros follow.
        uint64_t bits = std::bit_cast<uint64_t>(n.contents->real);
        for (int i = 0; i < 8; ++i) o.bytes.push_back(static_cast<uint8_t>(bits >> (56 - 8 * i)));
        break;
      }
      case NodeKind::kString:
        o.flags = kKindBinary;
        o.classOrMap = SymbolValue("String");
        // Two bytes per unit, high byte first, and two for the closing zero: "A" becomes 00 41 00
        // 00.
        o.bytes.reserve(n.contents->units.size() * 2 + 2);
        for (char16_t u : n.contents->units) {
          o.bytes.push_back(static_cast<uint8_t>(u >> 8));
          o.bytes.push_back(static_cast<uint8_t>(u));
        }
        o.bytes.push_back(0);
        o.bytes.push_back(0);
        break;
      // Reached for a symbol's own definition or one inside an object with overrides. A plain use
      // goes through SymbolValue and shares its object.
      case NodeKind::kSymbol: o = SymbolObject(std::string(n.name)); break;
      case NodeKind::kOpenArray: {
        // Each item is built as it is read, so that only one item's tree is
        // held; the order is that of a whole array's, class first.
        o.flags = kKindArray;
        Parser::OpenArray array;
        for (Node item; parser_.NextArrayItem(array, item);) {
          // The value is built before EndArrayItem tells whether the item was the class or an
          // element.
          Value value = BuildValue(item);
          if (parser_.EndArrayItem(array)) o.classOrMap = value;
          else o.slots.push_back(value);
        }
        break;
      }
      case NodeKind::kArray: {
        Contents& c = *n.contents;
        o.flags = kKindArray;
        // The class is built before the items, the same order the open array case keeps.
        o.classOrMap = c.cls ? BuildValue(*c.cls) : Value::Nil();
        o.slots = BuildValues(c.items);
        break;
      }
      case NodeKind::kFrame: {
        Contents& c = *n.contents;
        o.flags = kKindFrame;
        // Each frame written without a map gets a new one, even when another frame has the same
        // names.
        o.classOrMap = Value::Object(NewMap(c.names));
        o.slots = BuildValues(c.items);
        break;
      }
      case NodeKind::kMapFrame: {
        Contents& c = *n.contents;
        o.flags = kKindFrame;
        // The given map may still be a reserved place without contents, so its names can't be
        // compared yet; the check is noted here and made at the end of Build.
        o.classOrMap = BuildValue(*c.cls);
        o.slots = BuildValues(c.items);
        if (c.named) mapChecks_.push_back({n.line, n.col, o.classOrMap, std::move(c.names)});
        break;
      }
      case NodeKind::kBinary: {
        Contents& c = *n.contents;
        o.flags = kKindBinary;
        o.classOrMap = c.cls ? BuildValue(*c.cls) : Value::Nil();
        o.bytes = std::move(c.bytes);
        break;
      }
      case NodeKind::kCode:
        o.flags = kKindBinary;
        o.classOrMap = SymbolValue("instructions");
        // Without a function context, literal values and local names are refused in the body;
        // numbers and labels still work.
        o.bytes = AssembleBody(n.contents->function->body, nullptr);
        break;
      case NodeKind::kRaw:
        o.raw = true;
        o.bytes = std::move(n.contents->bytes);
        break;
      case NodeKind::kFunc: o = BuildFunction(n); break;
      case NodeKind::kNative: {
        std::vector<Node>& items = n.contents->items;
        o.flags = kKindFrame;
        // The order of these names must agree with the slot constants used below, since the values
        // are placed by constant and not by name.
        o.classOrMap = Value::Object(SharedMap(nativeMap_, {"class", "code", "in", "out"}));
        o.slots.resize(kNativeFunctionSlots);
        o.slots[kNativeClassSlot] = SymbolValue("8086Function");
        // The code is the third item in the node but is built first, so its objects come before
        // those of the other two.
        o.slots[kNativeCodeSlot] = BuildValue(items[2]);
        o.slots[kNativeInSlot] = BuildValue(items[0]);
        o.slots[kNativeOutSlot] = BuildValue(items[1]);
        break;
      }
      case NodeKind::kObject: {
        Node& inner = n.contents->items[0];
        Overrides& overrides = *n.contents->overrides;
        // The inner object gets no place of its own. Its fields are changed here and the result
        // goes into the place of the whole expression.
        Object target = MakeObject(inner);
        std::optional<Value> cls;
        if (overrides.cls) cls = BuildValue(*overrides.cls);
        if (overrides.flags) target.flags = static_cast<uint8_t>(*overrides.flags);
        if (overrides.size) target.sizeOverride = *overrides.size;
        if (overrides.reserved) target.reserved = *overrides.reserved;
        if (overrides.hash) {
          if (!target.isSymbol) Fail(n.line, n.col, "hash: applies to symbols only");
          target.hashOverride = *overrides.hash;
        }
        if (cls) {
          target.classOrMap = *cls;
          // Any class other than the immediate symbol mark ends the object's life as a symbol.
          if (target.isSymbol && !(cls->isObject == false && cls->word == kSymbolClassMark)) {
            // No longer a symbol: keep the hash as data bytes.
            std::string name(target.bytes.begin(), target.bytes.end());
            // A hash given explicitly wins over the computed one; c_str() lets the computation
            // stop at the name's first zero byte. The hash goes in front, high byte first:
            // 0x12345678 becomes 12 34 56 78.
            uint32_t hash = target.hashOverride ? *target.hashOverride : SymbolHash(name.c_str());
            target.bytes.insert(target.bytes.begin(), {static_cast<uint8_t>(hash >> 24), static_cast<uint8_t>(hash >> 16),
                                                       static_cast<uint8_t>(hash >> 8), static_cast<uint8_t>(hash)});
            target.isSymbol = false;
          }
        }
        // Extra bytes come last, after any hash has been put in front.
        target.bytes.insert(target.bytes.end(), overrides.extra.begin(), overrides.extra.end());
        return target;
      }
      case NodeKind::kImmediate:
      case NodeKind::kName:
        Fail(n.line, n.col, "internal: not an object");
    }
    return o;
  }

  // Two literals of a function share an entry when their keys are equal. The leading letter keeps
  // the kinds apart. Arrays, frames, functions and other compound values yield "", so each use of
  // one makes a new object.
  static std::string LiteralKey(const Node& n) {
    switch (n.kind) {
      case NodeKind::kImmediate: return "i" + std::to_string(n.ref);
      case NodeKind::kSymbol: return "y" + std::string(n.name);
      case NodeKind::kName: return "n" + std::string(n.name);
      // Compares bits and not numbers, so 0.0 and -0.0 stay separate literals.
      case NodeKind::kReal: return "r" + std::to_string(std::bit_cast<uint64_t>(n.contents->real));
      case NodeKind::kString: {
        std::string key = "s";
        // The comma separates the units: "AB" gives s65,66, and can't be mistaken for other units
        // with the same digits.
        for (char16_t u : n.contents->units) key += std::to_string(u) + ",";
        return key;
      }
      default: return "";
    }
  }

  // Adds a function's parts in a fixed order: places for instructions and literals, the literals'
  // objects, then the argument frame, its map and the initial values of locals. The CodeBlock
  // itself is returned for the caller to store.
  Object BuildFunction(Node& n) {
    Function& f = *n.contents->function;
    Value map = Value::Object(SharedMap(codeBlockMap_, Views(CodeBlockSlotNames())));
    int instructions = b_.Reserve();
    int literals = b_.Reserve();
    FunctionContext context;
    // Arguments come first, then locals; this order decides their slot numbers.
    std::vector<std::string> argumentsAndLocals(f.args.begin(), f.args.end());
    for (const auto& local : f.locals) argumentsAndLocals.emplace_back(local.name);
    std::vector<std::string> frameNames = ArgFrameNames(argumentsAndLocals);
    for (size_t i = 0; i < frameNames.size(); ++i) {
      // Also refuses an argument or local that repeats one of the frame's other names.
      if (!context.locals.emplace(frameNames[i], static_cast<int>(i)).second)
        Fail(n.line, n.col, "duplicate argument or local name " + frameNames[i]);
    }
    for (Node& seed : f.seedLiterals) {
      // Seed literals take indexes 0, 1, 2 and so on before the body is assembled, so %N in the
      // body can count on them. Equal seeds are not merged, which would shift the indexes.
      context.keys.push_back(LiteralKey(seed));
      context.literals.push_back(BuildValue(seed));
    }
    // Must run before the literals are stored, because assembling the body appends to
    // context.literals.
    std::vector<uint8_t> code = AssembleBody(f.body, &context);
    b_.Set(instructions, InstructionsObject(SymbolValue("instructions"), std::move(code)));
    b_.Set(literals, LiteralsObject(SymbolValue("literals"), context.literals));
    int argFrame = b_.Reserve();
    Value argMap = Value::Object(NewMap(Views(frameNames)));
    // One value per slot of the map: nil for the leading slots and the arguments, then each
    // local's initial value, or nil without one.
    std::vector<Value> values(kArgFrameFirstArgument + f.args.size(), Value::Nil());
    for (auto& local : f.locals) values.push_back(local.init ? BuildValue(*local.init) : Value::Nil());
    b_.Set(argFrame, ArgFrameObject(argMap, std::move(values)));
    // An explicit argument count takes precedence over the number of names listed.
    int64_t numArgs = f.numArgs ? *f.numArgs : static_cast<int64_t>(f.args.size());
    return CodeBlockObject(map, SymbolValue("CodeBlock"), Value::Object(instructions), Value::Object(literals),
                           Value::Object(argFrame), static_cast<int32_t>(numArgs));
  }

  // ------------------------------------------------------------ instructions

  [[noreturn]] void FailAt(const Operand& o, const Instr& in, const std::string& message) {
    // An absent operand has no position of its own, so the error points at the instruction.
    if (o.kind == Operand::kAbsent) Fail(in.line, in.col, message);
    Fail(o.line, o.col, message);
  }

  // A plain number operand: %N, or an integer.
  static std::optional<int64_t> NumberOf(const Operand& o) {
    if (o.kind == Operand::kPercent) return o.number;
    // The integer is taken out of its ref, so a written 4 means operand 4. Other immediates, such
    // as nil, give no number.
    if (o.kind == Operand::kValue && o.value->kind == NodeKind::kImmediate && IsInt(o.value->ref))
      return RefToInt(o.value->ref);
    return std::nullopt;
  }

  int64_t LiteralIndex(Instr& in, FunctionContext* context) {
    Operand& o = in.operand;
    std::string text(in.text);
    // %N is the index itself and adds nothing to the array.
    if (o.kind == Operand::kPercent) return o.number;
    if (o.kind == Operand::kAbsent) FailAt(o, in, text + " needs a literal operand");
    if (o.kind == Operand::kIdent)
      FailAt(o, in, text + " takes a literal value: write '" + std::string(o.ident) + " for the symbol");
    if (!context) FailAt(o, in, "a literal operand needs a function's literal array: write %N here");
    std::string key = LiteralKey(*o.value);
    // An empty key skips the search, so unshared values don't match one another.
    if (!key.empty())
      for (size_t i = 0; i < context->keys.size(); ++i)
        if (context->keys[i] == key) return static_cast<int64_t>(i);
    // A function nested in this literal brings a context of its own, so building it leaves this
    // array unchanged.
    Value v = BuildValue(*o.value);
    context->keys.push_back(key);
    context->literals.push_back(v);
    return static_cast<int64_t>(context->literals.size()) - 1;
  }

  // B of an instruction whose operand is not a branch target.
  int64_t OperandValue(Instr& in, FunctionContext* context) {
    const Operand& o = in.operand;
    std::string text(in.text);
    // Opcode 0 covers the simple instructions. A named one carries its number in in.simple and
    // refuses an operand; the general form takes the number as operand.
    if (in.opcode == 0) {
      if (in.simple >= 0) {
        if (o.kind != Operand::kAbsent) FailAt(o, in, text + " takes no operand");
        return in.simple;
      }
      if (auto n = NumberOf(o)) return *n;
      FailAt(o, in, "simple needs a number");
    }
    OperandKind kind = kOpcodeTable[in.opcode].operand;
    switch (kind) {
      case OperandKind::kLiteral:
      case OperandKind::kSymbolLiteral: return LiteralIndex(in, context);
      case OperandKind::kConstant: {
        // %N gives the 16 operand bits directly, while a written value is encoded from its ref
        // below.
        if (o.kind == Operand::kPercent) return o.number;
        if (o.kind != Operand::kValue || o.value->kind != NodeKind::kImmediate)
          FailAt(o, in, "push-constant takes an immediate value (integer, nil, true, character or #ref)");
        uint32_t ref = o.value->ref;
        // Only refs that survive sign extension from 16 bits fit: 0x7FFF is kept, 0xFFFF8000
        // becomes 0x8000, but 0x8000 itself would come back as 0xFFFF8000 and is refused.
        if (ref <= 0x7FFF) return ref;
        if (ref >= 0xFFFF8000u) return ref & 0xFFFF;
        FailAt(o, in, "this value does not fit push-constant's 16 bits; use push");
      }
      case OperandKind::kLocal: {
        if (o.kind == Operand::kIdent) {
          if (!context) FailAt(o, in, "a local name needs a function: write the slot number here");
          auto it = context->locals.find(o.ident);
          if (it == context->locals.end()) FailAt(o, in, "unknown argument or local " + std::string(o.ident));
          return it->second;
        }
        if (auto n = NumberOf(o)) return *n;
        FailAt(o, in, text + " needs an argument or local name, or a slot number");
      }
      case OperandKind::kPrimitive: {
        if (o.kind == Operand::kIdent) {
          // A primitive's position in the table is its operand.
          for (int i = 0; i < kPrimitiveCount; ++i)
            if (o.ident == kPrimitiveNames[i]) return i;
          FailAt(o, in, "unknown primitive " + std::string(o.ident));
        }
        if (auto n = NumberOf(o)) return *n;
        FailAt(o, in, "freq-func needs a primitive name or number");
      }
      case OperandKind::kNone:
      case OperandKind::kInvalid:
        // These kinds may stand without an operand, which counts as 0; one that is given must be a
        // number, as in the default case.
        if (o.kind == Operand::kAbsent) return 0;
        [[fallthrough]];
      default:
        if (auto n = NumberOf(o)) return *n;
        FailAt(o, in, text + " needs a number");
    }
  }

  // Works in three steps: turn each line into an item with its operand, settle the lengths and
  // label addresses together, then write the bytes. Literals are added in the first step, so they
  // keep the order of the text.
  std::vector<uint8_t> AssembleBody(std::vector<Instr>& body, FunctionContext* context) {
    struct Item {
      const Instr* in;
      int64_t b = 0;
      bool target = false;  // b comes from a label
      bool isLong = false;
      uint32_t pc = 0;
    };
    std::vector<Item> items;
    std::map<std::string_view, size_t> labels;  // label -> index of the item that follows it
    for (Instr& in : body) {
      if (in.kind == Instr::kLabel) {
        if (labels.count(in.text)) Fail(in.line, in.col, "label " + std::string(in.text) + " is defined twice");
        // A label after the last instruction gets items.size(), which the layout below turns into
        // the end of the code.
        labels[in.text] = items.size();
        continue;
      }
      Item item{&in};
      if (in.kind == Instr::kOp) {
        bool isTarget = in.opcode != 0 && kOpcodeTable[in.opcode].operand == OperandKind::kTarget;
        if (isTarget && in.operand.kind == Operand::kIdent) {
          // The address is unknown until the layout, so b stays 0 and the item starts out short.
          item.target = true;
        } else if (isTarget) {
          auto n = NumberOf(in.operand);
          if (!n) FailAt(in.operand, in, std::string(in.text) + " needs a label or %N");
          item.b = *n;
        } else {
          item.b = OperandValue(in, context);
        }
        // The operand has 16 unsigned bits. Label targets are checked in the layout instead, once
        // they have an address.
        if (!item.target && (item.b < 0 || item.b > 0xFFFF))
          FailAt(in.operand, in, "operand " + std::to_string(item.b) + " out of range 0 to 65535");
      }
      items.push_back(item);
    }
    for (const Item& item : items)
      if (item.target && !labels.count(item.in->operand.ident))
        FailAt(item.in->operand, *item.in, "unknown label " + std::string(item.in->operand.ident));
    // Choose the short or the long form: grow until every target fits.
    for (bool changed = true; changed;) {
      // Lengths depend on targets and targets on lengths, so passes repeat until none needs a
      // longer form. Items only change from short to long, so this must end, and the last pass
      // leaves addresses and operands in agreement.
      changed = false;
      uint32_t pc = 0;
      for (Item& item : items) {
        item.pc = pc;
        if (item.in->kind == Instr::kRaw) {
          // Raw bytes are copied unchanged but still move the labels after them.
          pc += static_cast<uint32_t>(item.in->bytes.size());
          continue;
        }
        // Operands 0 to 6 fit the short form. A branch whose target lands at 7 is laid out short
        // in one pass and long in the next, which may push other targets past 6.
        bool isLong = item.isLong || item.in->forceLong || item.b >= 7;
        item.isLong = isLong;
        pc += isLong ? kLongFormLength : kShortFormLength;
      }
      for (Item& item : items) {
        if (!item.target) continue;
        size_t at = labels[item.in->operand.ident];
        // All labels were checked above, so this lookup adds no entry to the map.
        item.b = at < items.size() ? items[at].pc : pc;
        if (item.b > 0xFFFF) FailAt(item.in->operand, *item.in, "branch target beyond 65535");
        if (item.b >= 7 && !item.isLong) changed = true;
      }
    }
    std::vector<uint8_t> code;
    for (const Item& item : items) {
      if (item.in->kind == Instr::kRaw) {
        code.insert(code.end(), item.in->bytes.begin(), item.in->bytes.end());
        continue;
      }
      AppendInstruction(code, static_cast<Opcode>(item.in->opcode), static_cast<uint16_t>(item.b), item.isLong);
    }
    return code;
  }

  // ------------------------------------------------------------ map checks

  std::optional<std::vector<std::string>> MapNames(const Value& map, int depth) {
    if (!map.isObject) {
      // Nil ends the chain of parent maps without adding names; another immediate is no map at
      // all.
      if (map.word == kNil) return std::vector<std::string>{};
      return std::nullopt;
    }
    // Stops a chain of maps that leads back to itself.
    if (depth > 64) return std::nullopt;
    Object o = b_.Copy(map.Index());
    // Accepts only a regular array with at least the parent slot and no extra bytes; other shapes
    // can't be read as a list of names.
    if (o.raw || (o.flags & kKindMask) != kKindArray || o.slots.empty() || !o.bytes.empty()) return std::nullopt;
    const std::vector<Value>& slots = o.slots;
    // The parent's names come first, then this map's own, which is the order of the frame's
    // values.
    auto names = MapNames(slots[0], depth + 1);
    if (!names) return std::nullopt;
    for (size_t i = 1; i < slots.size(); ++i) {
      if (!slots[i].isObject) return std::nullopt;
      Object s = b_.Copy(slots[i].Index());
      if (!s.isSymbol) return std::nullopt;
      // Reads the name up to its first zero byte.
      names->push_back(std::string(reinterpret_cast<const char*>(s.bytes.data())));
    }
    return names;
  }

  template <typename Names>
  static std::string JoinNames(const Names& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + std::string(name);
    return out.empty() ? "(none)" : out;
  }

  void CheckMap(const MapCheck& check) {
    auto names = MapNames(check.map, 0);
    if (!names) Fail(check.line, check.col, "frame(map): the map's slot names can't be read; write frame(map) [values]");
    // Number, order and exact spelling must all agree, because the frame's values are matched to
    // names by position alone.
    if (!std::equal(names->begin(), names->end(), check.names.begin(), check.names.end()))
      Fail(check.line, check.col,
           "frame(map): slot names " + JoinNames(check.names) + " don't match the map's " + JoinNames(*names));
  }

  PackageBuilder& b_;
  Parser& parser_;
  // A reference, so the caller's string must outlive the builder.
  const std::string& file_;
  std::vector<Definition*> byName_;  // see SortDefinitions
  // Exact spelling to object index, filled by Build for named symbols and by SymbolIndex for the
  // rest.
  std::map<std::string, int, std::less<>> symbols_;
  std::vector<MapCheck> mapChecks_;
  // Both caches hold -1 until SharedMap makes the map at the first function or native function.
  int codeBlockMap_ = -1;
  int nativeMap_ = -1;
};

}  // namespace

// Marks the definitions in program as resolved on the way, so a Program serves one build only.
void BuildProgram(Program& program, Parser& parser, PackageBuilder& builder, const std::string& file) {
  Builder(builder, parser, file).Build(program);
}

}  // namespace zvr::pkg::assembly
