// The built-in functions on the standard streams: _GetChar reads one byte of
// standard input, Print and Write hand a value to the printer, and
// _PrintFrameMap writes the slot names held in a frame's own map.
#include <cstdio>

#include "globals/builtin_table.h"
#include "globals/igfn.h"
#include "print/printer.h"
#include "startup/console_input.h"
#include "startup/fatal.h"

namespace zvr {

// One byte of standard input, nil at its end (a read cut short by the break
// signal is no end: ReadInputByte acts on it). A line feed arrives as a
// carriage return. What Write and Print wrote before is flushed first, so a
// prompt shows before the wait for its answer (ReadInputByte does it).
Ref Igfn_GetChar() {
  const int c = ReadInputByte();
  if (c == EOF) return kNil;
  return CharToRef(static_cast<uint16_t>(c == '\n' ? 13 : c));
}

Ref IgfnPrint() {
  PrintRef(gScratch[0], stdout, true);
  std::fputc('\n', stdout);
  CheckStandardOutput();
  return kNil;
}

Ref IgfnWrite() {
  PrintRef(gScratch[0], stdout, false);
  CheckStandardOutput();
  return kNil;
}

// The only report that does not end the run. Element 0 of the map, the
// supermap link, is skipped. The frame waits in register 1 while register 0
// carries each name to the Write handler.
Ref Igfn_PrintFrameMap() {
  if (!IsFrame(gScratch[0])) {
    // After what the scripts printed, as every report.
    std::fflush(stdout);
    CheckStandardOutput();
    std::fputs("*** Igfn_PrintFrameMap: Not a frame\n", stderr);
    return kNil;
  }
  gScratch[1] = gScratch[0];
  for (uint32_t i = 1;; ++i) {
    const Ref map = ClassOrMap(RefToPointer(gScratch[1]));
    if (!IsArray(map) || i >= SlotCount(RefToPointer(map))) break;
    gScratch[0] = ObjectSlot(RefToPointer(map), i);
    IgfnWrite();
    std::fputc('\t', stdout);
  }
  std::fputc('\n', stdout);
  CheckStandardOutput();
  return kTrue;
}

}  // namespace zvr

