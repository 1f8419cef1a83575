// The shared test plumbing gets its own checks: every suite's verdicts rest
// on the statuses, streams and folders it reports.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/winapi.h"
#include "tests/support/live_objects.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::Output;

TEST(RunProgram, ReportsTheEndingAndEachStream) {
  const struct {
    const char* Name;
    const char* Command;
    Output Streams;
    int Status;
    int Signal;
    const char* Out;
    const char* Err;
  } Cases[] = {
      {"streams apart", "printf out; printf err >&2; exit 3", Output::Apart, 3, 0, "out", "err"},
      {"streams together in order", "printf a; printf b >&2; printf c", Output::Together, 0, 0,
       "abc", ""},
      {"a pipe's last status", "printf x | cat; false | true", Output::Apart, 0, 0, "x", ""},
      {"ended by a signal", "printf before; kill -TERM $$", Output::Apart, -1, SIGTERM, "before",
       ""},
      {"a program that is not there", "./no-such-program", Output::Apart, 127, 0, "", nullptr},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const test_support::ProgramRun Run = test_support::RunProgram(Case.Command, Case.Streams);
    EXPECT_EQ(Run.Status, Case.Status);
    EXPECT_EQ(Run.Signal, Case.Signal);
    EXPECT_EQ(Run.Out, Case.Out);
    if (Case.Err != nullptr)
      EXPECT_EQ(Run.Err, Case.Err);
    else
      EXPECT_FALSE(Run.Err.empty()) << "the shell says nothing of a missing program";
  }
}

// The command runs in the folder asked for, which holds afterwards only what
// the command made there: the output is caught elsewhere.
TEST(RunProgram, RunsInTheFolderAskedForAndLeavesNothingOfItsOwnThere) {
  const test_support::ScratchFolder Folder("quav-support-test");
  const fs::path Odd = Folder / "it's here";
  fs::create_directory(Odd);
  const test_support::ProgramRun Run =
      test_support::RunProgram("pwd; printf made > mine.txt", Output::Apart, Odd);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_TRUE(fs::equivalent(Run.Out.substr(0, Run.Out.size() - 1), Odd)) << Run.Out;
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(Odd)) Names.push_back(Entry.path().filename());
  EXPECT_EQ(Names, std::vector<std::string>{"mine.txt"});
  // A quoted path comes through the shell as it is.
  EXPECT_EQ(test_support::RunProgram("printf %s " + test_support::ShellQuote(Odd)).Out,
            Odd.string());
}

TEST(ScratchFolder, EachIsNewAndGoesWithAllItHolds) {
  fs::path First, Second;
  {
    const test_support::ScratchFolder A("quav-support-test"), B("quav-support-test");
    First = A.Root;
    Second = B.Root;
    EXPECT_NE(First, Second);
    EXPECT_TRUE(fs::is_directory(First));
    fs::create_directories(A / "deep" / "er");
    // Byte for byte, line ends and NULs as they are.
    const std::string Bytes("a\r\n\0b", 5);
    test_support::WriteText(A / "deep" / "er" / "file.txt", Bytes);
    EXPECT_EQ(test_support::ReadText(A / "deep" / "er" / "file.txt"), Bytes);
    // A file a test made unreadable goes as well.
    fs::permissions(A / "deep" / "er" / "file.txt", fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(First));
  EXPECT_FALSE(fs::exists(Second));
}

TEST(NothingLeftAlive, NamesWhatIsStillAlive) {
  ASSERT_TRUE(test_support::NothingLeftAlive());
  const HGLOBAL Block = GlobalAlloc(0, 16);
  ASSERT_NE(Block, nullptr);
  const ::testing::AssertionResult Alive = test_support::NothingLeftAlive();
  EXPECT_FALSE(Alive);
  EXPECT_STREQ(Alive.message(), "still alive: 0 devices, 0 buffers, 0 open files, 1 global blocks");
  GlobalFree(Block);
  EXPECT_TRUE(test_support::NothingLeftAlive());
}

}  // namespace
