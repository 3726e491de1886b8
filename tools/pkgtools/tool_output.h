// The outputs of the command-line tools: a file written whole or not at all,
// never a file the tool did not create removed, and never an input written
// over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkgtools/tool_io.h"

namespace zvr::pkg {

// Writes `bytes` to the output `name`:
//  - '-': standard output, flushed;
//  - a name that does not exist yet, or an existing regular file: a
//    temporary file in the same folder, renamed to the name when it is
//    complete; a new file gets the mode 0666 less the umask, a file it
//    replaces keeps its mode (and its owner, where that can be set); a
//    read-only file is refused as fopen would refuse it;
//  - anything else that exists (a device such as /dev/null, a FIFO, a
//    symbolic link): written through, never created, replaced or removed.
// On failure `error` is "can't create NAME: reason" (it can't be opened or
// its temporary file made) or "can't write NAME" ('-' for standard output),
// and the only file removed is the temporary one, so an existing output
// keeps its contents. While the temporary file exists, a SIGINT, SIGTERM,
// SIGHUP or SIGQUIT that ends the tool removes it first, and SIGXFSZ is
// ignored, so that a file-size limit is a failed write.
bool WriteOutput(const std::string& name, std::string_view bytes, std::string& error);
bool WriteOutput(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error);

// Whether writing `output` would write over the input `inputName` that was
// read as `input`: the same name (but '-'), or the same file by device and
// inode (a hard link, a symbolic link to it, standard output redirected to
// it). Then `error` is "OUTPUT would overwrite the input INPUT".
bool WouldOverwriteInput(const std::string& output, const std::string& inputName, const FileIdentity& input,
                         std::string& error);

}  // namespace zvr::pkg
