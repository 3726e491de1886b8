// Reading the console: the next byte of standard input for _GetChar and for
// the console services of native code.
#pragma once

namespace zvr {

// The next byte of standard input (0..255), or EOF at its end. Standard
// output is flushed first when the read may wait (a failed flush ends the
// run with "main: can't write standard output"). A read cut
// short by the break signal acts on the break request, which ends the run;
// after any other interruption the read is tried again.
int ReadInputByte();

}  // namespace zvr
