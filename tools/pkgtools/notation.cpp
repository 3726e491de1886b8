// The escape rules shared by the assembler and the dumper (see notation.h).
#include "pkgtools/notation.h"

#include <cstdio>

namespace zvr::pkg {

namespace {

// Turns names, characters and strings into notation text made only of printable ASCII. The two
// name tests decide what may stand unquoted: FormatSymbol uses the symbol test, while
// FormatSlotName uses the stricter slot test and falls back to FormatSymbol. Whatever can't be
// written directly becomes a backslash escape, for which Hex supplies fixed-width digits.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

}  // namespace

bool IsPlainSymbolName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

bool IsPlainSlotName(const std::string& name) {
  if (!IsPlainSymbolName(name)) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  return name != "nil" && name != "true";
}

std::string FormatSymbol(const std::string& name) {
  if (IsPlainSymbolName(name)) return "'" + name;
  std::string out = "'|";
  for (char ch : name) {
    // Cast first: where char is signed, byte 0xE9 would reach Hex as a huge unsigned value instead
    // of giving \xE9.
    auto c = static_cast<unsigned char>(ch);
    if (c == '|' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x" + Hex(c, 2);
    } else {
      out += ch;
    }
  }
  return out + "|";
}

std::string FormatSlotName(const std::string& name) {
  return IsPlainSlotName(name) ? name : FormatSymbol(name);
}

std::string FormatChar(uint16_t code) {
  if (code == 13) return "$\\n";
  if (code == 9) return "$\\t";
  if (code == '\\') return "$\\\\";
  if (code > 0x20 && code < 0x7F) return std::string("$") + static_cast<char>(code);
  return "$\\u" + Hex(code, 4);
}

std::string FormatString(const std::u16string& units) {
  std::string out = "\"";
  for (char16_t unit : units) {
    if (unit == 13) out += "\\n";
    else if (unit == 9) out += "\\t";
    else if (unit == '\\') out += "\\\\";
    else if (unit == '"') out += "\\\"";
    else if (unit >= 0x20 && unit < 0x7F) out += static_cast<char>(unit);
    else out += "\\u" + Hex(unit, 4);
  }
  return out + "\"";
}

}  // namespace zvr::pkg
