// The tools' file handling: inputs bounded whatever they are (a regular
// file refused by its size, a stream by a cap), outputs written whole or
// not at all (an existing file keeps its contents, no temporary file stays,
// a link or device is written through and never removed), the refusal of
// an output that is an input, names shown with their control characters
// escaped, and running out of memory reported.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "pkgtools/tool_command_line.h"
#include "pkgtools/tool_io.h"
#include "pkgtools/tool_output.h"

namespace zvr::pkg {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class ToolFiles : public ::testing::Test {
 protected:
  // If the folder can't be made, the fatal assertion leaves dir_ empty and the test body does not
  // run.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "zvr-tool-io-XXXXXX";
    // mkdtemp overwrites the six X's in the buffer it is given, so the buffer must be writable and
    // dir_ can take the name only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& contents) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next line of a test sees the whole file. An existing file is emptied first.
    std::ofstream(Path(name), std::ios::binary) << contents;
  }
  std::string Contents(const std::string& name) const {
    // A missing file also gives an empty string, so the tests use Names() to tell whether a file
    // exists.
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the folder, to see that no temporary file stayed.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // The iterator lists links themselves, dangling ones too, and names that begin with a dot, in
    // no set order; hence the sort before names are compared.
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// ------------------------------------------------------------------ inputs

TEST_F(ToolFiles, RegularFileIsReadWholeUpToItsLimit) {
  // The limit is inclusive: 4096 bytes pass with a limit of 4096, and one byte more is refused.
  Write("at-limit", std::string(4096, 'a'));
  std::string contents, error;
  FileIdentity identity;
  ASSERT_TRUE(ReadWholeInput(Path("at-limit"), 4096, contents, identity, error)) << error;
  EXPECT_EQ(contents, std::string(4096, 'a'));
  EXPECT_TRUE(identity.known);

  Write("over-limit", std::string(4097, 'a'));
  EXPECT_FALSE(ReadWholeInput(Path("over-limit"), 4096, contents, identity, error));
  EXPECT_EQ(error, Path("over-limit") + ": too large (at most 4096 bytes)");
}

TEST_F(ToolFiles, HugeRegularFileIsRefusedByItsSizeAlone) {
  // 2 GiB of holes: reading it would take seconds and gigabytes.
  int fd = open(Path("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The shift is done in off_t because 2 << 30 is 2147483648, one more than a 32-bit int holds.
  // The file is then eight times the 268435456 bytes that the report gives as the limit.
  ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0);
  close(fd);
  InputFile input;
  std::string error;
  EXPECT_FALSE(input.Open(Path("sparse"), kTextFileLimit, error));
  EXPECT_EQ(error, Path("sparse") + ": too large (at most 268435456 bytes)");
  // A position of 0 shows that the refusal came before a single byte was read.
  EXPECT_EQ(input.Position(), 0u);
}

TEST_F(ToolFiles, StreamIsCappedAndMeasured) {
  std::string contents, error;
  FileIdentity identity;
  // /dev/zero never ends and has no useful size, so nothing but a count of the bytes read can stop
  // this. The cap reported is 33554432, an eighth of what the same kTextFileLimit allows a regular
  // file.
  EXPECT_FALSE(ReadWholeInput("/dev/zero", kTextFileLimit, contents, identity, error));
  EXPECT_EQ(error, "/dev/zero: too large (at most 33554432 bytes)");
  EXPECT_FALSE(identity.known);

  // A smaller file limit caps a stream too; skipping still counts bytes.
  InputFile input;
  // Opening succeeds because a stream's length can't be known yet; the limit shows up later, in
  // Skip. Of the two caps the smaller one applies, here 1000 and not 33554432.
  ASSERT_TRUE(input.Open("/dev/zero", 1000, error));
  ASSERT_TRUE(input.Read(10, contents, error));
  // Read appends to its string, so a size of exactly 10 also means that the refused read above
  // left nothing in contents.
  EXPECT_EQ(contents.size(), 10u);
  EXPECT_FALSE(input.Skip(error));
  EXPECT_EQ(error, "/dev/zero: too large (at most 1000 bytes)");
}

TEST_F(ToolFiles, FifoIsReadAsAStream) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // Opening a FIFO blocks until its other end is opened as well, so the writer needs a thread of
  // its own. Its stream closes at the end of the statement, which gives the reader its end of
  // file.
  std::thread writer([this] { std::ofstream(Path("fifo"), std::ios::binary) << "part {}\n"; });
  std::string contents, error;
  FileIdentity identity;
  // This is EXPECT and not ASSERT because leaving the test with the thread still joinable would
  // end the whole process through std::terminate.
  EXPECT_TRUE(ReadWholeInput(Path("fifo"), kTextFileLimit, contents, identity, error)) << error;
  writer.join();
  EXPECT_EQ(contents, "part {}\n");
  EXPECT_FALSE(identity.known);
}

TEST_F(ToolFiles, PartOfAFileIsKeptAndTheRestCounted) {
  Write("f", "0123456789");
  InputFile input;
  std::string kept, error;
  ASSERT_TRUE(input.Open(Path("f"), 100, error));
  ASSERT_TRUE(input.Read(4, kept, error));
  // The second Read goes on where the first stopped and appends: 4 + 3 bytes give "0123456". Skip
  // then passes over the remaining 3, which brings the position to 10 without changing kept.
  ASSERT_TRUE(input.Read(3, kept, error));
  ASSERT_TRUE(input.Skip(error));
  EXPECT_EQ(kept, "0123456");
  EXPECT_EQ(input.Position(), 10u);
  EXPECT_TRUE(input.AtEnd());
}

TEST_F(ToolFiles, MissingFileAndFolderAreReported) {
  std::string contents, error;
  FileIdentity identity;
  EXPECT_FALSE(ReadWholeInput(Path("missing"), 100, contents, identity, error));
  EXPECT_EQ(error, "can't open " + Path("missing") + ": No such file or directory");
  EXPECT_FALSE(ReadWholeInput(dir_, 100, contents, identity, error));
  // A folder can be opened for reading and fails only when it is read, so the report differs from
  // that of a missing file.
  EXPECT_EQ(error, "can't read " + dir_);
}

// ----------------------------------------------------------------- outputs

TEST_F(ToolFiles, NewOutputGetsTheUsualModeAndNothingElseIsLeft) {
  // With this mask a new file's usual 0666 becomes 0640. A temporary file made by mkstemp starts
  // as 0600, so a writer that merely renamed one into place would fail the check below.
  mode_t saved = umask(027);
  std::string error;
  bool written = WriteOutput(Path("new.pkg"), std::string_view("package0"), error);
  // The mask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  umask(saved);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(Contents("new.pkg"), "package0");
  EXPECT_EQ(fs::status(Path("new.pkg")).permissions(), fs::perms(0640));
  EXPECT_EQ(Names(), std::vector<std::string>{"new.pkg"});
}

TEST_F(ToolFiles, ReplacedOutputKeepsItsMode) {
  Write("old.pkg", "old");
  // 0604 is neither the 0600 of a temporary file nor what a common umask gives a new one, so
  // finding it afterwards means it was carried over.
  ASSERT_EQ(chmod(Path("old.pkg").c_str(), 0604), 0);
  std::string error;
  ASSERT_TRUE(WriteOutput(Path("old.pkg"), std::string_view("new"), error)) << error;
  EXPECT_EQ(Contents("old.pkg"), "new");
  EXPECT_EQ(fs::status(Path("old.pkg")).permissions(), fs::perms(0604));
  EXPECT_EQ(Names(), std::vector<std::string>{"old.pkg"});
}

// A write that fails half way (past a file-size limit, as on a full disk)
// leaves an existing output as it was and no new or temporary file.
TEST_F(ToolFiles, FailedWriteLeavesNoPartialFile) {
  Write("old.pkg", "old");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges. The 4096 bytes written below pass 1024 part of the way through.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // SIGXFSZ at its default would end the test: the writer must ignore it.
  std::string big(4096, 'x'), errorOld, errorNew;
  bool replaced = WriteOutput(Path("old.pkg"), big, errorOld);
  bool created = WriteOutput(Path("new.pkg"), big, errorNew);
  // The limit also holds for the test's own output if that goes to a file, so the results are kept
  // in variables and checked only after it is lifted.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(errorOld, "can't write " + Path("old.pkg"));
  EXPECT_FALSE(created);
  EXPECT_EQ(errorNew, "can't write " + Path("new.pkg"));
  EXPECT_EQ(Contents("old.pkg"), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"old.pkg"});
}

TEST_F(ToolFiles, LinkToADeviceIsWrittenThroughAndKept) {
  // /dev/full fails writes with "no space left" and /dev/null accepts them, so the link is tested
  // after a failure and after a success. Renaming a finished file over the name would turn the
  // link into a regular file.
  fs::create_symlink("/dev/full", Path("full.pkg"));
  fs::create_symlink("/dev/null", Path("null.pkg"));
  std::string error;
  EXPECT_FALSE(WriteOutput(Path("full.pkg"), std::string_view("package0"), error));
  EXPECT_EQ(error, "can't write " + Path("full.pkg"));
  EXPECT_TRUE(WriteOutput(Path("null.pkg"), std::string_view("package0"), error)) << error;
  EXPECT_TRUE(fs::is_symlink(Path("full.pkg")));
  EXPECT_TRUE(fs::is_symlink(Path("null.pkg")));
  EXPECT_EQ(fs::read_symlink(Path("full.pkg")), "/dev/full");
  EXPECT_EQ(Names(), (std::vector<std::string>{"full.pkg", "null.pkg"}));
}

TEST_F(ToolFiles, LinkToAFileWritesTheFileAndStaysALink) {
  Write("target.pkg", "old contents");
  fs::create_symlink("target.pkg", Path("link.pkg"));
  std::string error;
  ASSERT_TRUE(WriteOutput(Path("link.pkg"), std::string_view("new"), error)) << error;
  EXPECT_TRUE(fs::is_symlink(Path("link.pkg")));
  // The new text is shorter than the old on purpose: written over the start without truncation,
  // the file would read "new contents".
  EXPECT_EQ(Contents("target.pkg"), "new");
}

TEST_F(ToolFiles, DanglingLinkIsNotFollowedIntoANewFile) {
  fs::create_symlink("elsewhere.pkg", Path("link.pkg"));
  std::string error;
  EXPECT_FALSE(WriteOutput(Path("link.pkg"), std::string_view("new"), error));
  EXPECT_EQ(error, "can't create " + Path("link.pkg") + ": No such file or directory");
  // The folder lists the dangling link itself, so this one check shows both that the link stayed
  // and that elsewhere.pkg was not made.
  EXPECT_EQ(Names(), std::vector<std::string>{"link.pkg"});
}

TEST_F(ToolFiles, FifoIsWrittenThroughAndKept) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::string got;
  // The reader ends at end of file, which comes once the writer has closed the FIFO; an output
  // left open would keep the join below waiting. got belongs to this thread until the join.
  std::thread reader([&] {
    std::ifstream in(Path("fifo"), std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
  });
  std::string error;
  EXPECT_TRUE(WriteOutput(Path("fifo"), std::string_view("package0"), error)) << error;
  reader.join();
  EXPECT_EQ(got, "package0");
  EXPECT_TRUE(fs::is_fifo(Path("fifo")));
}

TEST_F(ToolFiles, FolderAndReadOnlyFileAreRefusedUntouched) {
  std::string error;
  EXPECT_FALSE(WriteOutput(dir_, std::string_view("x"), error));
  EXPECT_EQ(error, "can't create " + dir_ + ": Is a directory");
  if (geteuid() == 0) return;  // root may write any file
  Write("read-only.pkg", "old");
  ASSERT_EQ(chmod(Path("read-only.pkg").c_str(), 0444), 0);
  // The folder is writable, so renaming a new file over this one would succeed whatever its mode.
  // The refusal has to come from the permissions of the file itself.
  EXPECT_FALSE(WriteOutput(Path("read-only.pkg"), std::string_view("new"), error));
  EXPECT_EQ(error, "can't create " + Path("read-only.pkg") + ": Permission denied");
  EXPECT_EQ(Contents("read-only.pkg"), "old");
}

// Runs `body` with standard output on `fd`, then puts it back.
template <typename Body>
void WithStandardOutput(int fd, Body body) {
  // Text buffered so far must go out to the real output before the descriptor changes, or it would
  // end up in fd. What body leaves unflushed is dropped by the purge below, so a write counts here
  // only if it was flushed.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  body();
  __fpurge(stdout);  // what a failed flush kept must not reach the real output
  // A failed flush leaves the stream's error flag set, and later code that checks it would take
  // the restored output for broken.
  std::clearerr(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

TEST_F(ToolFiles, StandardOutputIsWrittenAndItsFailureReported) {
  int file = open(Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(file, 0);
  ASSERT_GE(full, 0);
  // Each starts as the opposite of the result expected, so a body that did not run would fail the
  // checks.
  bool toFile = false, toFull = true;
  std::string error;
  WithStandardOutput(file, [&] { toFile = WriteOutput("-", std::string_view("package0"), error); });
  WithStandardOutput(full, [&] { toFull = WriteOutput("-", std::string_view("package0"), error); });
  close(file);
  close(full);
  EXPECT_TRUE(toFile);
  EXPECT_EQ(Contents("out"), "package0");
  EXPECT_FALSE(toFull);
  EXPECT_EQ(error, "can't write -");
}

// ------------------------------------------------- an output that is an input

TEST_F(ToolFiles, OutputThatIsAnInputIsRecognised) {
  Write("in.ns", "Print(1);");
  fs::create_hard_link(Path("in.ns"), Path("hard.pkg"));
  fs::create_symlink("in.ns", Path("soft.pkg"));
  Write("other.pkg", "");
  std::string contents, error;
  FileIdentity identity;
  ASSERT_TRUE(ReadWholeInput(Path("in.ns"), 100, contents, identity, error));

  // The true cases reach one file by its own name, another spelling, a hard link and a symbolic
  // link, so comparing names would not be enough. new.pkg does not exist and so can't be the
  // input.
  struct Case {
    std::string output;
    bool overwrites;
  };
  const Case cases[] = {
      {Path("in.ns"), true},       {dir_ + "/./in.ns", true}, {Path("hard.pkg"), true},
      {Path("soft.pkg"), true},    {Path("other.pkg"), false}, {Path("new.pkg"), false},
      {"-", false},  // standard output is not the input here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WouldOverwriteInput(c.output, Path("in.ns"), identity, error), c.overwrites) << c.output;
  }
  // The last cases of the loop are not refused, so a refusal is made again here to have its
  // message at hand.
  WouldOverwriteInput(Path("hard.pkg"), Path("in.ns"), identity, error);
  EXPECT_EQ(error, Path("hard.pkg") + " would overwrite the input " + Path("in.ns"));

  // Standard output redirected to the input is the input too.
  int fd = open(Path("in.ns").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  bool overwrites = false;
  WithStandardOutput(fd, [&] { overwrites = WouldOverwriteInput("-", Path("in.ns"), identity, error); });
  close(fd);
  EXPECT_TRUE(overwrites);
  EXPECT_EQ(error, "- would overwrite the input " + Path("in.ns"));

  // A stream has no file to overwrite, but its own name is still refused.
  FileIdentity stream;
  EXPECT_FALSE(WouldOverwriteInput(Path("x.pkg"), "-", stream, error));
  EXPECT_FALSE(WouldOverwriteInput("-", "-", stream, error));
  // No such FIFO exists in this test's folder, so the refusal can come only from the two names
  // being equal. The pair of dashes above is the exception, since as an output the dash means
  // standard output.
  EXPECT_TRUE(WouldOverwriteInput(Path("fifo"), Path("fifo"), stream, error));
}

// ------------------------------------------------------------------ reports

TEST(ToolReports, NamesShowControlCharactersEscaped) {
  EXPECT_EQ(DisplayName("two\nlines.pkg"), "two\\x0Alines.pkg");
  // The length is given as 5 for a, 0x7F, tab, b and carriage return. 0x7F lies above the
  // printable characters and still counts as a control character.
  EXPECT_EQ(DisplayName(std::string("a\x7F\tb\r", 5)), "a\\x7F\\x09b\\x0D");
  // The bytes from 0x80 up are UTF-8 and pass unchanged. Where char is signed, 0xC3 is -61, so a
  // plain test for "below 0x20" would escape them by mistake.
  EXPECT_EQ(DisplayName("d\xC3\xA9j\xC3\xA0 vu.pkg"), "d\xC3\xA9j\xC3\xA0 vu.pkg");
}

int RunsOutOfMemory(int, char**) { throw std::bad_alloc(); }
int EndsWithThree(int, char**) { return 3; }

TEST(ToolReports, RunningOutOfMemoryIsReported) {
  const ToolDescription tool = {"nspack", "", "", ""};
  ::testing::internal::CaptureStderr();
  // The exception is caught inside RunTool, which puts the first field of the description before
  // the message and returns 1. Without an exception the function's own status comes back
  // unchanged, as the 3 below shows.
  int status = RunTool(tool, RunsOutOfMemory, 0, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "nspack: out of memory\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(RunTool(tool, EndsWithThree, 0, nullptr), 3);
}

}  // namespace
}  // namespace zvr::pkg
