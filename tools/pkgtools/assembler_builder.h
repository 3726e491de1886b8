// The assembler's builder: turns a parsed package text into the objects of a
// PackageBuilder. It reserves every named object first (so that references
// may point forward and form cycles), then fills them in text order,
// assembling function bodies with automatic literals and branch-form
// selection.
#pragma once

#include <string>

#include "pkgtools/assembler_parser.h"
#include "pkgtools/assembler_tree.h"
#include "pkgtools/package_writer.h"

namespace zvr::pkg::assembly {

// Builds `program` into `builder`, which should be fresh. Each top value is
// parsed again through `parser` when it is built, and dropped after; an
// array is read and built item by item. Throws AssemblyError.
void BuildProgram(Program& program, Parser& parser, PackageBuilder& builder, const std::string& file);

}  // namespace zvr::pkg::assembly
