// The spelling rules of the package notation that nspack reads and nsdump
// writes: which symbol names need quoting, and how strings, characters and
// symbols are written with their escapes.
#pragma once

#include <cstdint>
#include <string>

namespace zvr::pkg {

// A name that can follow ' without bars: letters, digits and _ only.
bool IsPlainSymbolName(const std::string& name);
// A name that can stand bare as a frame slot name or an array class.
bool IsPlainSlotName(const std::string& name);

// 'name or '|odd name| (with \| \\ and \xHH escapes inside the bars).
std::string FormatSymbol(const std::string& name);
// A slot name: bare when plain, else as FormatSymbol.
std::string FormatSlotName(const std::string& name);
// $a, $\n, $\t, $\\, or $\uXXXX.
std::string FormatChar(uint16_t code);
// "text" with \n (13), \t, \\, \" and \uXXXX escapes; `units` are the
// string's 16-bit units without the terminating 0.
std::string FormatString(const std::u16string& units);

}  // namespace zvr::pkg
