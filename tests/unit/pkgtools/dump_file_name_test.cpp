// The file name on the dump's first line: a name with a line end (or any
// control character) in it is written escaped, so that the text still
// assembles into the same package; and a dump of the first bytes of a file
// (what nsdump reads of a long file) is the dump of the whole file.
#include <gtest/gtest.h>

#include "pkgtools/assembler.h"
#include "pkgtools/package_dumper.h"
#include "pkgtools/package_reader.h"

namespace zvr::pkg {
namespace {

const char kProgram[] = "part {devInstallScript: func(partFrame, removeFrame) { return }}\n";

TEST(DumpFileName, ControlCharactersInTheNameAreEscaped) {
  std::vector<uint8_t> package = AssemblePackage(kProgram);
  std::string text = DumpPackage(ReadPackageBytes(package), "two\nlines\r.pkg");
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "; two\\x0Alines\\x0D.pkg\n");
  EXPECT_EQ(AssemblePackage(text), package);
}

TEST(DumpFileName, FirstBytesOfALongFileDumpAsTheWholeFile) {
  std::vector<uint8_t> file = AssemblePackage(kProgram);
  file.resize(file.size() + 5000, 0xEE);  // bytes behind the package
  ASSERT_EQ(PackageBytesNeeded(std::span(file).first(48)), file.size() - 5000);
  std::span<const uint8_t> start = std::span(file).first(file.size() - 5000);
  EXPECT_EQ(DumpPackage(ReadPackageBytes(start, file.size()), "f"), DumpPackage(ReadPackageBytes(file), "f"));

  // A file that claims more than it holds is reported with its true length.
  std::vector<uint8_t> cut(file.begin(), file.begin() + 200);
  ReadPackage read = ReadPackageBytes(std::span(cut), 200);
  EXPECT_EQ(read.error, "the file (200 bytes) is shorter than its package size " +
                            std::to_string(file.size() - 5000));
  // Anything else: the fixed directory is all the reader looks at.
  EXPECT_EQ(PackageBytesNeeded(std::span(file).first(20)), 48u);
  std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(PackageBytesNeeded(std::span(zeros).first(48)), 48u);
  EXPECT_EQ(ReadPackageBytes(std::span(zeros).first(48), 1u << 30).error,
            "not a package: the file does not begin with \"package\"");
}

}  // namespace
}  // namespace zvr::pkg
