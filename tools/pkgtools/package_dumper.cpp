// The package dumper (see package_dumper.h). Every object is written as its
// own definition @oXXXX (XXXX its file offset in hex), in file order, so that
// nspack lays the objects out again exactly where they were; only symbols are
// referred to by their notation 'name.
#include "pkgtools/package_dumper.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "interp/opcodes.h"
#include "memory/format.h"
#include "objects/symbol_hash.h"
#include "pkgtools/notation.h"
#include "pkgtools/tool_command_line.h"
#include "prims/primitive_table.h"

namespace zvr::pkg {

namespace {

// Writes a read package as text in the package notation, with the details a person wants in
// comments. Run() first goes over the objects to fill two tables: firstSymbol_, which decides when
// a symbol may be written by its name, and code_, which ties an instructions binary to the
// literals, locals and source places of its CodeBlock. Only then does it append the header and
// each object, in file order, to out_. The tables must come first, because an object may refer to
// one further on, and RefText() and IsFirstSymbol() expect each plain symbol to be in
// firstSymbol_.
std::string Format(const char* format, auto... args) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Serves for one Run(): out_ and the tables are not cleared, so a second call would append the
// text again.
class Dumper {
 public:
  Dumper(const ReadPackage& p, const std::string& file) : p_(p), file_(file) {}

  std::string Run() {
    FindFirstSymbols();
    FindCodeBlocks();
    Header();
    for (size_t i = 0; i < p_.objects.size(); ++i) DumpObject(static_cast<int>(i));
    // The objects read before the error are still written; the message goes into a comment, so it
    // is not taken as part of the package.
    if (!p_.error.empty()) out_ += "\n; reading stopped: " + p_.error + "\n";
    return out_;
  }

 private:
  // ------------------------------------------------------------ objects

  const ReadObject* Target(uint32_t ref) const {
    // A pointer ref has the low bits 01 and is the object's offset plus 1: 0x41 refers to the
    // object at 0x40. Null means that the ref is no pointer or that no object is found at that
    // offset.
    if ((ref & 3) != 1) return nullptr;
    int i = p_.IndexAt(ref - 1);
    return i < 0 ? nullptr : &p_.objects[static_cast<size_t>(i)];
  }

  // Four digits are the least, not the most: offset 0x1A4 gives @o01A4, and 0x12345 gives @o12345.
  static std::string Name(const ReadObject& o) { return Format("@o%04X", o.offset); }

  // The name of an object written in symbol notation ('name, maybe with
  // overrides): the class mark, a hash word, and a name ended by its only 0.
  static std::optional<std::string> SymbolName(const ReadObject& o) {
    // Five bytes are the hash word and the ending 0 of an empty name. The size is tested before
    // back(), which needs data that isn't empty.
    if (o.classRef != kSymbolClassMark || o.data.size() < 5 || o.data.back() != 0) return std::nullopt;
    std::string name(o.data.begin() + 4, o.data.end() - 1);
    if (name.find('\0') != std::string::npos) return std::nullopt;
    return name;
  }
  // Reads four bytes without a check, so call it only for an object for which SymbolName() gave a
  // name. The word is stored high byte first.
  static uint32_t SymbolHashWord(const ReadObject& o) {
    return (uint32_t{o.data[0]} << 24) | (uint32_t{o.data[1]} << 16) | (uint32_t{o.data[2]} << 8) | o.data[3];
  }
  // A symbol that nspack writes for a plain 'name definition.
  static bool IsPlainSymbol(const ReadObject& o) {
    auto name = SymbolName(o);
    // Anything that would need an override, such as other flags or a wrong hash, makes the symbol
    // not plain, so 'name alone doesn't stand for it.
    return name && o.flags == kKindBinary && o.reserved == 0 && SymbolHashWord(o) == SymbolHash(name->c_str());
  }

  // The first plain symbol of each spelling is what 'name means to nspack.
  void FindFirstSymbols() {
    // emplace leaves an entry that is already there, so going in file order keeps the lowest place
    // for each spelling.
    for (const ReadObject& o : p_.objects)
      if (IsPlainSymbol(o)) firstSymbol_.emplace(*SymbolName(o), o.offset);
  }
  bool IsFirstSymbol(uint32_t ref, const std::string& spelling) const {
    const ReadObject* o = Target(ref);
    if (!o || !IsPlainSymbol(*o) || *SymbolName(*o) != spelling) return false;
    // at() finds an entry, since FindFirstSymbols() stored one for each plain symbol.
    return firstSymbol_.at(spelling) == o->offset;
  }

  // The text of a ref as the notation reads it, chosen by its low two bits. What has no notation
  // of its own becomes #hex, which keeps the exact bits.
  std::string RefText(uint32_t ref) const {
    switch (ref & 3) {
      // The cast makes the shift keep the sign: 0xFFFFFFFC is -1.
      case 0: return std::to_string(static_cast<int32_t>(ref) >> 2);
      case 3: return "@" + std::to_string(ref >> 2);
      case 2:
        if (ref == kNil) return "nil";
        if (ref == kTrue) return "true";
        // A character has 6 in its low four bits and its code in the 16 bits above: 0x616 is code
        // 0x61, $a. Bits set higher up send it to #hex.
        if ((ref & 0xF) == 6 && (ref >> 20) == 0) return FormatChar(static_cast<uint16_t>(ref >> 4));
        return Format("#%X", ref);
      default: {
        const ReadObject* o = Target(ref);
        // A pointer to no known object is kept as a number, since there is no definition to name.
        if (!o) return Format("#%X", ref);
        if (IsPlainSymbol(*o)) {
          std::string name = *SymbolName(*o);
          // A later symbol with the same spelling must go by its @o name; written as 'name it
          // would come back as a reference to the first one.
          if (firstSymbol_.at(name) == o->offset) return FormatSymbol(name);
        }
        return Name(*o);
      }
    }
  }

  // A short description of a value for comments: strings, reals and
  // symbols by their text.
  std::string Describe(uint32_t ref) const {
    const ReadObject* o = Target(ref);
    if (o && o->Kind() == kKindBinary) {
      if (auto s = StringUnits(*o)) return FormatString(*s);
      if (auto r = RealText(*o)) return *r;
      if (auto n = SymbolName(*o)) return FormatSymbol(*n);
    }
    return RefText(ref);
  }

  // The map chain's slot names, as nspack's frame(map) {…} check reads them.
  std::optional<std::vector<std::string>> MapNames(uint32_t map, int depth) const {
    if (map == kNil) return std::vector<std::string>{};
    const ReadObject* o = Target(map);
    // The depth limit ends a chain of maps that leads back to itself.
    if (!o || depth > 64 || o->Kind() != kKindArray || o->data.size() % 4 != 0 || o->SlotCount() == 0) return std::nullopt;
    auto names = MapNames(o->Slot(0), depth + 1);
    if (!names) return std::nullopt;
    for (uint32_t i = 1; i < o->SlotCount(); ++i) {
      const ReadObject* s = Target(o->Slot(i));
      if (!s) return std::nullopt;
      auto name = SymbolName(*s);
      if (!name) return std::nullopt;
      names->push_back(*name);
    }
    return names;
  }

  std::optional<std::u16string> StringUnits(const ReadObject& o) const {
    // The class must be the very symbol that 'String means on reading; otherwise a string literal
    // would come back with another class.
    if (!IsFirstSymbol(o.classRef, "String") || o.data.size() < 2 || o.data.size() % 2 != 0) return std::nullopt;
    if (o.data[o.data.size() - 1] != 0 || o.data[o.data.size() - 2] != 0) return std::nullopt;
    std::u16string units;
    // Units are stored high byte first, and i + 2 leaves out the ending 0. The bytes 00 48 00 69
    // 00 00 give "Hi". A 0 unit further in is kept.
    for (size_t i = 0; i + 2 < o.data.size(); i += 2)
      units.push_back(static_cast<char16_t>((o.data[i] << 8) | o.data[i + 1]));
    return units;
  }

  std::optional<std::string> RealText(const ReadObject& o) const {
    if (!IsFirstSymbol(o.classRef, "Real") || o.data.size() != 8) return std::nullopt;
    uint64_t bits = 0;
    for (uint8_t b : o.data) bits = (bits << 8) | b;
    double value = std::bit_cast<double>(bits);
    // Infinities and NaNs have no literal, so the caller goes on to write them as bytes.
    if (!std::isfinite(value)) return std::nullopt;
    std::string text = Format("%.17g", value);
    // A whole value prints without a dot, and 3 would be read back as an integer; it becomes 3.0.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    // The text is used only if it gives back the same 64 bits, so the sign of a zero counts too.
    if (std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)) != bits) return std::nullopt;
    return text;
  }

  // ------------------------------------------------------------ code blocks

  struct CodeInfo {
    // Null when the CodeBlock's literals slot holds no array; literal operands then show their
    // number only.
    const ReadObject* literals = nullptr;
    // Names of all the argFrame's slots, the fixed ones at the front included, so that a local
    // operand indexes it directly.
    std::vector<std::string> locals;
    std::map<uint32_t, std::string> positions;  // pc -> "file:line:column", from that pc on
  };

  // The caller makes sure that the bytes are there, and asks for four at most, which is what the
  // result can hold.
  static uint32_t Big(const std::vector<uint8_t>& d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | d[at + static_cast<size_t>(i)];
    return v;
  }

  // The sourcePositions table that nsc puts in a CodeBlock: a file count,
  // the file names (16-bit length, bytes), then 10-byte entries of pc, file
  // index, line (32 bits) and column. Nothing when it is malformed.
  static std::map<uint32_t, std::string> SourcePositions(const ReadObject& table) {
    const std::vector<uint8_t>& d = table.data;
    if (table.Kind() != 0x40 || d.size() < 2) return {};
    std::vector<std::string> files;
    size_t at = 2;
    for (uint32_t i = 0, count = Big(d, 0, 2); i < count; ++i) {
      // Compares what is left instead of adding to at. As at never passes the end, the subtraction
      // can't wrap.
      if (d.size() - at < 2 || d.size() - at - 2 < Big(d, at, 2)) return {};
      size_t length = Big(d, at, 2);
      std::string name;
      for (size_t k = 0; k < length; ++k) {
        uint8_t c = d[at + 2 + k];
        // A control character, above all a line end, would break out of the comment in which the
        // name is shown.
        name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
      }
      files.push_back(name);
      at += 2 + length;
    }
    std::map<uint32_t, std::string> positions;
    // Fewer than 10 bytes at the end are ignored, not taken as an error.
    for (; d.size() - at >= 10; at += 10) {
      uint32_t file = Big(d, at + 2, 2);
      if (file >= files.size()) return {};
      // A later entry for the same pc replaces the earlier one.
      positions[Big(d, at, 2)] = files[file] + Format(":%u:%u", Big(d, at + 4, 4), Big(d, at + 8, 2));
    }
    return positions;
  }

  // Frames whose class slot is the symbol CodeBlock: their instructions
  // binaries are disassembled, with the literals and local names they use.
  void FindCodeBlocks() {
    for (const ReadObject& f : p_.objects) {
      if (f.Kind() != kKindFrame || f.data.size() % 4 != 0) continue;
      auto names = MapNames(f.classRef, 0);
      // The names must match the slots one to one, as names are used below to index slots. Four
      // slots are the least that hold the class, instructions, literals and argFrame.
      if (!names || names->size() != f.SlotCount() || f.SlotCount() < 4) continue;
      bool isCode = false;
      for (size_t i = 0; i < names->size(); ++i) {
        if ((*names)[i] != "class") continue;
        const ReadObject* cls = Target(f.Slot(static_cast<uint32_t>(i)));
        auto className = cls ? SymbolName(*cls) : std::nullopt;
        isCode = className && NamesEqual(className->c_str(), "CodeBlock");
      }
      const ReadObject* instructions = Target(f.Slot(kCodeBlockInstructions));
      // Instructions shared by several CodeBlocks are shown with the literals and locals of the
      // first one.
      if (!isCode || !instructions || instructions->Kind() != kKindBinary || code_.count(instructions->offset)) continue;
      CodeInfo info;
      const ReadObject* literals = Target(f.Slot(kCodeBlockLiterals));
      if (literals && literals->Kind() == kKindArray) info.literals = literals;
      if (const ReadObject* argFrame = Target(f.Slot(kCodeBlockArgFrame)); argFrame && argFrame->Kind() == kKindFrame)
        if (auto localNames = MapNames(argFrame->classRef, 0)) info.locals = *localNames;
      for (size_t i = 0; i < names->size(); ++i) {
        const ReadObject* table = Target(f.Slot(static_cast<uint32_t>(i)));
        // Looked up by name, since the table has no fixed position among the CodeBlock's slots.
        if ((*names)[i] == "sourcePositions" && table) info.positions = SourcePositions(*table);
      }
      code_[instructions->offset] = info;
    }
  }

  struct Line {
    uint32_t pc;
    std::string text;     // the instruction as nspack reads it
    std::string bytes;    // hex
    std::string comment;  // name with designation
    std::string position; // the source place, when the CodeBlock has a table
  };

  // Works in two passes: the first finds where instructions start, so that the second can tell
  // whether a branch, even a forward one, lands on one. The starts that are branched to are added
  // to labels for the caller to print.
  std::vector<Line> Disassemble(const ReadObject& o, const CodeInfo& info, std::set<uint32_t>& labels) const {
    const std::vector<uint8_t>& d = o.data;
    std::vector<Line> lines;
    std::set<uint32_t> starts;
    const auto size = static_cast<uint32_t>(d.size());
    for (uint32_t pc = 0; pc < size;) {
      starts.insert(pc);
      // The low three bits of the first byte alone tell the length, so this pass needs no operand
      // and may step past the end at a cut-off last instruction.
      pc += (d[pc] & 7) == kLongFormB ? kLongFormLength : kShortFormLength;
    }
    // A branch to just past the last instruction counts as valid and gets a label too.
    starts.insert(size);
    for (uint32_t pc = 0; pc < size;) {
      Line line{pc, "", "", "", ""};
      // Takes the last entry at or before pc: with entries at 0 and 6, pc 4 belongs to the one at
      // 0. Before the first entry there is no position.
      if (auto at = info.positions.upper_bound(pc); at != info.positions.begin()) line.position = std::prev(at)->second;
      const DecodedInstruction in = DecodeInstruction(d.data(), size, pc);
      // Length 0 means that the long form is cut off by the end. The remaining bytes are written
      // as raw, and substr(4) drops "raw " to leave just the hex.
      if (in.length == 0) {
        line.text = "raw";
        for (uint32_t k = pc; k < size; ++k) line.text += Format(" %02X", d[k]);
        line.bytes = line.text.substr(4);
        line.comment = "an unfinished long-form instruction";
        lines.push_back(line);
        break;
      }
      const uint32_t op = in.opcode, b = in.b, length = in.length;
      const bool isLong = length == kLongFormLength;
      for (uint32_t k = 0; k < length; ++k) line.bytes += Format(k ? " %02X" : "%02X", d[pc + k]);
      // An operand below 7 would fit the short form, so the suffix is needed to get the same bytes
      // back.
      std::string suffix = isLong && b < 7 ? ".long" : "";
      std::string name, operand, comment;
      if (op == 0) {
        if (b < 8) name = kSimpleNames[b];
        else name = "simple", operand = std::to_string(b);
        comment = name + (operand.empty() ? "" : " " + operand);
      } else {
        const OpcodeInfo& info2 = kOpcodeTable[op];
        name = info2.name;
        comment = name;
        switch (info2.operand) {
          case OperandKind::kLiteral:
          case OperandKind::kSymbolLiteral:
            // The % gives the literal's index itself, so that the literal array keeps its order;
            // what the index refers to goes into the comment.
            operand = "%" + std::to_string(b);
            if (info.literals && b < info.literals->SlotCount())
              comment += " " + Describe(info.literals->Slot(b));
            else
              comment += " (no literal " + std::to_string(b) + ")";
            break;
          case OperandKind::kConstant: {
            // The operand is 16 bits of a ref, extended by sign: 0xFFFC becomes 0xFFFFFFFC, the
            // integer -1.
            uint32_t ref = b >= 0x8000 ? (b | 0xFFFF0000u) : b;
            operand = RefText(ref);
            // An operand that looks like a pointer is a plain number here, even if an object lies
            // at that offset, so its @o name is replaced by #hex. A magic pointer also begins with
            // @ but has the low bits 3 and stays.
            if (operand[0] == '@' && (ref & 3) == 1) operand = Format("#%X", ref);
            comment += " " + operand;
            break;
          }
          case OperandKind::kTarget:
            // A target inside an instruction or outside the code has no line to carry a label, so
            // it is written as a number.
            if (starts.count(b)) {
              labels.insert(b);
              operand = Format("L%04X", b);
            } else {
              operand = "%" + std::to_string(b);
              comment += " (not an instruction start)";
            }
            comment += Format(" -> %04X", b);
            break;
          case OperandKind::kLocal:
            operand = std::to_string(b);
            if (b < info.locals.size()) comment += " " + info.locals[b];
            else comment += " " + operand;
            break;
          case OperandKind::kPrimitive:
            // A number past the table has no name and is written as it is.
            operand = b < static_cast<uint32_t>(kPrimitiveCount) ? kPrimitiveNames[b] : std::to_string(b);
            comment += " " + operand;
            break;
          default:
            operand = std::to_string(b);
            comment += " " + operand;
            break;
        }
      }
      line.text = name + suffix + (operand.empty() ? "" : " " + operand);
      line.comment = comment;
      lines.push_back(line);
      pc += length;
    }
    return lines;
  }

  // ------------------------------------------------------------ output

  void Header() {
    out_ += "; " + DisplayName(file_) + "\n";  // a line end in the name would end the comment
    out_ += "; signature       " + FormatString(std::u16string(p_.signature.begin(), p_.signature.end())) + "\n";
    out_ += "; type            " + FormatString(std::u16string(p_.type.begin(), p_.type.end())) + "\n";
    out_ += Format("; flags           0x%08X\n", p_.flags);
    out_ += Format("; version         %u\n", p_.version);
    out_ += Format("; package size    %u (file length %u)\n", p_.packageSize, p_.fileLength);
    out_ += Format("; directory size  %u\n", p_.directorySize);
    out_ += Format("; parts           %u\n", p_.partCount);
    for (size_t i = 0; i < p_.parts.size(); ++i) {
      const ReadPart& part = p_.parts[i];
      out_ += Format(";   part %zu: offset %u, size %u, type ", i, part.offset, part.size) +
              FormatString(std::u16string(part.type.begin(), part.type.end())) + Format(", flags 0x%X\n", part.flags);
    }
    out_ += Format("; objects         %zu\n", p_.objects.size());
    // This line and the root line carry no semicolon: they are part of the notation, while the
    // lines above are comments. The first object in the file is taken as the root.
    if (p_.hasName) out_ += "name " + FormatString(std::u16string(p_.name.begin(), p_.name.end())) + "\n";
    if (!p_.objects.empty()) out_ += "root " + Name(p_.objects[0]) + "\n";
  }

  static const char* KindName(uint8_t kind) {
    switch (kind) {
      case kKindBinary: return "binary";
      case kKindArray: return "array";
      case kKindFrame: return "frame";
      default: return "unknown-kind";
    }
  }

  // The object(...) prefix for whatever the plain notation can't express. It is empty when nothing
  // differs, so callers put it in front without a test, and otherwise ends in a blank.
  std::string Overrides(const ReadObject& o, uint8_t standardFlags, bool hashWrong) const {
    std::vector<std::string> parts;
    if (o.flags != standardFlags) parts.push_back(Format("flags: 0x%02X", o.flags));
    if (o.reserved != 0) parts.push_back(Format("reserved: 0x%X", o.reserved));
    if (hashWrong) parts.push_back(Format("hash: 0x%08X", SymbolHashWord(o)));
    if ((o.Kind() == kKindArray || o.Kind() == kKindFrame) && o.data.size() % 4 != 0) {
      std::string extra = "extra: <";
      // Starts at the first byte beyond the whole slots: with 10 bytes of data, at 8, giving the
      // last two.
      for (size_t i = o.data.size() / 4 * 4; i < o.data.size(); ++i) extra += Format(i % 4 ? " %02X" : "%02X", o.data[i]);
      parts.push_back(extra + ">");
    }
    if (parts.empty()) return "";
    std::string text = "object(";
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text + ") ";
  }

  std::string HexBlock(const std::vector<uint8_t>& data) const {
    std::string text;
    for (size_t i = 0; i < data.size(); ++i) {
      // Up to 16 bytes stay on the line of the opening bracket; more are put in rows of 16, each
      // on a line of its own.
      if (i % 16 == 0 && data.size() > 16) text += "\n   ";
      text += Format(" %02X", data[i]);
    }
    if (data.size() > 16) text += "\n";
    return text;
  }

  void DumpObject(int index) {
    const ReadObject& o = p_.objects[static_cast<size_t>(index)];
    uint8_t kind = o.Kind();
    out_ += "\n" + Format("; 0x%04X %s, size %u, ", o.offset, KindName(kind), o.size) +
            (kind == kKindFrame ? "map " : "class ") + (o.classRef == kSymbolClassMark ? std::string("symbol") : RefText(o.classRef)) + "\n";
    out_ += Name(o) + " = ";
    if (kind == kKindBinary) {
      DumpBinary(o);
    } else if (kind == kKindArray) {
      out_ += Overrides(o, kKindArray, false) + "[";
      // A nil class is what an array without a written class stands for here, so it is left out.
      if (o.classRef != kNil) out_ += RefText(o.classRef) + ": ";
      for (uint32_t i = 0; i < o.SlotCount(); ++i) out_ += (i ? ", " : "") + RefText(o.Slot(i));
      out_ += "]\n";
    } else if (kind == kKindFrame) {
      out_ += Overrides(o, kKindFrame, false) + "frame(" + RefText(o.classRef) + ") ";
      auto names = MapNames(o.classRef, 0);
      // Slot names are written only when the map names exactly as many slots as the frame has;
      // otherwise the values are listed by position.
      if (names && names->size() == o.SlotCount()) {
        out_ += "{";
        for (uint32_t i = 0; i < o.SlotCount(); ++i)
          out_ += (i ? ", " : "") + FormatSlotName((*names)[i]) + ": " + RefText(o.Slot(i));
        out_ += "}\n";
      } else {
        out_ += "[";
        for (uint32_t i = 0; i < o.SlotCount(); ++i) out_ += (i ? ", " : "") + RefText(o.Slot(i));
        out_ += "]\n";
      }
    } else {
      // An unknown kind: its data as bytes, its flags given.
      out_ += Format("object(flags: 0x%02X", o.flags) + (o.reserved ? Format(", reserved: 0x%X", o.reserved) : "") +
              ") <" + RefText(o.classRef) + ":" + HexBlock(o.data) + ">\n";
    }
  }

  // Tries the most readable form first: symbol, string, real, then code, and bytes for the rest.
  // Each test passes only when the exact contents can be written that way.
  void DumpBinary(const ReadObject& o) {
    if (auto name = SymbolName(o)) {
      bool hashWrong = SymbolHashWord(o) != SymbolHash(name->c_str());
      out_ += Overrides(o, kKindBinary, hashWrong) + FormatSymbol(*name) + "\n";
      return;
    }
    std::string prefix = Overrides(o, kKindBinary, false);
    if (auto units = StringUnits(o)) {
      out_ += prefix + FormatString(*units) + "\n";
      return;
    }
    if (auto real = RealText(o)) {
      out_ += prefix + *real + "\n";
      return;
    }
    auto code = code_.find(o.offset);
    if (code != code_.end()) {
      std::set<uint32_t> labels;
      std::vector<Line> lines = Disassemble(o, code->second, labels);
      // code { } carries no class of its own in the text, so it is used only for the usual class
      // symbol. With another class the bytes are written out and the disassembly stays in the
      // comments.
      bool asCode = IsFirstSymbol(o.classRef, "instructions");
      out_ += prefix + (asCode ? "code {\n" : "<" + RefText(o.classRef) + ":\n");
      for (const Line& line : lines) {
        // Labels belong to the code form only; among plain bytes they would not be data.
        if (labels.count(line.pc) && asCode) out_ += Format("L%04X:\n", line.pc);
        std::string text = asCode ? "  " + line.text : "    " + line.bytes;
        if (text.size() < 28) text.resize(28, ' ');
        out_ += text + Format(" ; %04X  ", line.pc);
        // The padding here and around it only lines up the columns; longer text is not cut.
        std::string bytes = line.bytes;
        if (bytes.size() < 10) bytes.resize(10, ' ');
        std::string comment = line.comment;
        if (!line.position.empty()) {
          if (comment.size() < 30) comment.resize(30, ' ');
          comment += " " + line.position;
        }
        out_ += bytes + comment + "\n";
      }
      if (labels.count(static_cast<uint32_t>(o.data.size())) && asCode) out_ += Format("L%04X:\n", o.data.size());
      out_ += asCode ? "}\n" : ">\n";
      return;
    }
    out_ += prefix + "<";
    if (o.classRef != kNil) out_ += RefText(o.classRef) + ":";
    out_ += HexBlock(o.data) + ">\n";
  }

  // Held by reference, as are the object pointers in code_, so the package must outlive the
  // dumper.
  const ReadPackage& p_;
  std::string file_;
  std::string out_;
  // From a plain symbol's spelling to the offset of its first occurrence.
  std::map<std::string, uint32_t> firstSymbol_;
  // Keyed by the offset of the instructions binary, not of its CodeBlock, since DumpBinary() looks
  // it up with the binary at hand.
  std::map<uint32_t, CodeInfo> code_;
};

}  // namespace

std::string DumpPackage(const ReadPackage& package, const std::string& fileName) {
  return Dumper(package, fileName).Run();
}

}  // namespace zvr::pkg
