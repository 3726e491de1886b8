// PrintRef: the one textual form of every value. Immediates and binary
// objects are written directly; arrays recurse on their class and elements,
// bounded by the global printDepth and by a fixed nesting limit that keeps
// the host stack safe; every element answers the user's break request.
#include "print/printer.h"

#include <cstdio>

#include "globals/igfn.h"
#include "interp/global_env.h"
#include "interp/stacks.h"
#include "objects/frames.h"
#include "objects/symbols.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

WellKnownSymbol printDepthName("printDepth");

// The depth of the PrintRef call in progress: -1 outside the printer, 0 in
// the outermost call, 1 for the elements of an outermost array.
int printNesting = -1;

// However large printDepth is, an array this deep in the nesting (counter
// 1024, that is the 1025th level of brackets) is written as "<array>", as if
// printDepth were 1023. A self-containing array with a huge printDepth thus
// prints 1024 levels of brackets and stops; every level takes a few hundred
// bytes of host stack at most, well within any thread's stack. The chain of
// classes of binary objects stops at the same depth.
constexpr int kMaxPrintNesting = 1024;

struct NestingLevel {
  NestingLevel() { ++printNesting; }
  ~NestingLevel() { --printNesting; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

// A character code as one byte: the low 8 bits, a carriage return as a line end.
void WriteCode(uint32_t code, std::FILE* stream) {
  std::fputc(code == 13 ? '\n' : static_cast<int>(code & 0xFFu), stream);
}

// As many characters as the StrLen handler counts, run on the string in
// register 0, which is nil again afterwards.
void WriteString(Ref string, std::FILE* stream, bool quoted) {
  gScratch[0] = string;
  const uint32_t length = static_cast<uint32_t>(RefToInt(IgfnStrLen()));
  gScratch[0] = kNil;
  const uint8_t* data = DataAddress(RefToPointer(string));
  if (quoted) std::fputc('"', stream);
  for (uint32_t i = 0; i < length; ++i) WriteCode((uint32_t{data[2 * i]} << 8) | data[2 * i + 1], stream);
  if (quoted) std::fputc('"', stream);
}

// The name as stored, ending at its 0 byte or at the end of the object.
void WriteSymbol(Ref symbol, std::FILE* stream) {
  std::fwrite(SymbolText(symbol), 1, SymbolNameLength(symbol), stream);
}

// "<", the class (after "Binary, class " unless it is a symbol), the length.
// The length is taken first: printing the class may intern printDepth. A
// class that is not a symbol can be another binary object, even the object
// itself: at the nesting limit it is written as "..." instead.
void WriteBinary(Ref binary, std::FILE* stream) {
  const uint32_t object = RefToPointer(binary);
  const unsigned long length = DataLength(object);
  const Ref cls = ClassOrMap(object);
  std::fputc('<', stream);
  if (IsSymbol(cls)) {
    WriteSymbol(cls, stream);
  } else if (printNesting >= kMaxPrintNesting) {
    std::fputs("Binary, class ...", stream);
  } else {
    std::fputs("Binary, class ", stream);
    PrintRef(cls, stream, true);
  }
  std::fprintf(stream, ", length %lu>", length);
}

// printDepth as the global variables frame holds it, without inheritance; a
// value that is not an integer, or no global variables frame, counts as 0.
int32_t PrintDepth(Ref printDepthSymbol) {
  if (!IsFrame(gGlobalVariables)) return 0;
  const Ref depth = GetOwnSlot(gGlobalVariables, printDepthSymbol);
  return IsInt(depth) ? RefToInt(depth) : 0;
}

// Arrays and frames. Interning printDepth is the printer's one allocation:
// the value is kept on the Ref stack meanwhile. Only the outermost array of
// a call can make the symbol; every nested one finds it in the heap, so no
// collection runs while elements are read by address.
void WriteSlotted(Ref value, std::FILE* stream) {
  PushRef(value);
  const Ref printDepthSymbol = printDepthName.Get();
  value = PopRef();
  const int32_t printDepth = PrintDepth(printDepthSymbol);

  if (IsFrame(value)) {
    std::fputs("<frame>", stream);
    return;
  }
  if (printNesting > printDepth || printNesting >= kMaxPrintNesting) {
    std::fputs("<array>", stream);
    return;
  }
  std::fputc('[', stream);
  const Ref cls = ClassOrMap(RefToPointer(value));
  if (cls != kNil && !(IsSymbol(cls) && SymbolObjectNamed(RefToPointer(cls), "array"))) {
    PrintRef(cls, stream, true);
    std::fputs(": ", stream);
  }
  // The nesting limit bounds the stack, not the work: an array that holds
  // itself k times costs k to the power printDepth elements. Every element
  // looks at the break request, so that the user can stop such a Print.
  for (uint32_t i = 0; i < SlotCount(RefToPointer(value)); ++i) {
    PollBreak();
    if (i != 0) std::fputs(", ", stream);
    PrintRef(ObjectSlot(RefToPointer(value), i), stream, true);
  }
  std::fputc(']', stream);
}

}  // namespace

void PrintRef(Ref value, std::FILE* stream, bool quoted) {
  NestingLevel level;
  if (IsInt(value)) {
    std::fprintf(stream, "%ld", static_cast<long>(RefToInt(value)));
  } else if (value == kNil) {
    std::fputs("NIL", stream);
  } else if (value == kTrue) {
    std::fputs("TRUE", stream);
  } else if (IsChar(value)) {
    if (quoted) std::fputc('$', stream);
    WriteCode(RefToChar(value), stream);
  } else if (IsImmediate(value)) {
    std::fprintf(stream, "#%lX", static_cast<unsigned long>(value));
  } else if (IsPointer(value)) {
    switch (ObjectKind(RefToPointer(value))) {
      case kKindBinary:
        if (IsString(value)) {
          WriteString(value, stream, quoted);
        } else if (IsReal(value)) {
          std::fputs(RealToText(value), stream);
        } else if (IsSymbol(value)) {
          WriteSymbol(value, stream);
        } else {
          WriteBinary(value, stream);
        }
        break;
      case kKindArray:
      case kKindFrame:
        WriteSlotted(value, stream);
        break;
      default:  // an object of no known kind: nothing
        break;
    }
  }
  // A magic pointer writes nothing.
}

}  // namespace zvr
