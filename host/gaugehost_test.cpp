// gaugehost as a script sees it: its exit status and what it prints, for
// each kind of run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "host/snapshots.h"
#include "host/text_reader.h"
#include "host/time_limit.h"
#include "tests/support/instant_bound.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace {

using ::testing::HasSubstr;

using test_support::WriteText;

// stdout and stderr together in Out.
test_support::ProgramRun RunGaugehost(const std::string& Arguments) {
  return test_support::RunProgram(std::string(QUAV_GAUGEHOST) + " " + Arguments,
                                  test_support::Output::Together);
}

TEST(GaugehostProgram, ExitStatusTellsScriptsWhatHappened) {
  WriteText("good.csv",
            "time,tick,airspeed,lever,position\n0,1,170,0,0\n0,2,170,0,0\n0,3,170,0,0\n");
  WriteText("bad.csv", "time,tick,airspeed,lever,position\n0,1,170,0,0\n0,2,fast,0,0\n");
  // What a recorder leaves when the disk fills, and when the simulator
  // stops before its first write or its first update.
  WriteText("cut.csv", "time,tick,airspeed,lever,position\n0,1,170,0,0\n0,2,170,0,0\n0,3,17");
  WriteText("empty.csv", "");
  WriteText("header.csv",
            "# recorder install 1 since its module was loaded\r\n"
            "time,tick,airspeed,lever,position\r\n");
  const struct {
    const char* Name;
    std::string Arguments;
    int Status;
    const char* Says;
  } Cases[] = {
      {"help", "--help", 0, "usage: gaugehost MODULE... SNAPSHOTS.csv"},
      {"no arguments", "", 2, "expected one MODULE or more, then SNAPSHOTS.csv, got 0 arguments"},
      {"a module alone", "test_modules/probe_good.gau", 2, "got 1 argument\n"},
      {"unknown option", "--fast test_modules/probe_good.gau good.csv", 2,
       "unknown option '--fast'"},
      {"bad snapshot row", "test_modules/probe_good.gau bad.csv", 2,
       "bad.csv:3: field 'airspeed': expected a number, found 'fast'"},
      {"missing snapshot file", "test_modules/probe_good.gau none.csv", 2,
       "none.csv: cannot open the file: no such file"},
      {"folder for a snapshot file", "test_modules/probe_good.gau test_modules", 2,
       "test_modules: cannot open the file: it is a directory"},
      {"module refused", "test_modules/probe_wrong_module_id.gau good.csv", 2,
       "Linkage module id is 0x12, expected 0x13"},
      {"folder for a module", "test_modules good.csv", 2,
       "module 'test_modules': cannot be loaded: it is a folder, not a file; give the path of "
       "the module's own file (its .gau)"},
      {"clean run", "test_modules/probe_good.gau good.csv", 0, "3 of 3 updates run, 0 faults"},
      {"faults recorded", "test_modules/probe_faulty.gau good.csv", 1,
       "fault: VariableInitialise: variable 999 is not one this host knows"},
      {"trap called", "test_modules/probe_trapping.gau good.csv", 1, "0 of 3 updates run, 1 fault"},
      // Several modules on one panel: each told apart, with its own faults.
      {"a refused module among several",
       "test_modules/probe_good.gau test_modules/probe_null_callback.gau good.csv", 2,
       "module 'test_modules/probe_null_callback.gau': gauge header callback GaugeDraw"},
      {"a faulty module beside a good one",
       "test_modules/probe_faulty.gau test_modules/probe_good.gau good.csv", 1,
       "gaugehost: test_modules/probe_faulty.gau: 3 of 3 updates run, 1 fault\n"
       "  fault: VariableInitialise: variable 999 is not one this host knows (1, 61, 331, 332)\n"
       "gaugehost: test_modules/probe_good.gau: 3 of 3 updates run, 0 faults\n"},
      {"a trapping module beside a good one",
       "test_modules/probe_trapping.gau test_modules/probe_good.gau good.csv", 1,
       "gaugehost: test_modules/probe_trapping.gau: 0 of 3 updates run, 1 fault\n"
       "  fault: the module called service position 12"},
      {"the good one goes on",
       "test_modules/probe_trapping.gau test_modules/probe_good.gau good.csv", 1,
       "gaugehost: test_modules/probe_good.gau: 3 of 3 updates run, 0 faults\n"},
      {"a cut last row", "test_modules/probe_good.gau cut.csv", 0,
       "gaugehost: note: cut.csv:4: the last row is cut short (3 of the header's 5 fields, and "
       "no line end after it)"},
      {"the rows before it run", "test_modules/probe_good.gau cut.csv", 0,
       "2 of 2 updates run, 0 faults"},
      {"an empty file", "test_modules/probe_good.gau empty.csv", 2,
       "gaugehost: empty.csv: the file is empty: no header and no row"},
      {"a header alone", "test_modules/probe_good.gau header.csv", 2,
       "gaugehost: header.csv: the file has its header and no row"},
      {"one module twice", "test_modules/probe_good.gau test_modules/probe_good.gau good.csv", 2,
       "is on the panel already"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    test_support::ProgramRun Result = RunGaugehost(Case.Arguments);
    std::erase(Result.Out, '\r');  // the lines' CR LF on Windows
    EXPECT_EQ(Result.Status, Case.Status) << Result.Out;
    EXPECT_THAT(Result.Out, HasSubstr(Case.Says));
  }
  for (const char* Made : {"good.csv", "bad.csv", "cut.csv", "empty.csv", "header.csv"})
    std::filesystem::remove(Made);
}

// A time the host's clock cannot reach is refused before it is slept or
// mixed towards, with the file, the line and the value; a long gap with
// nothing playing costs next to nothing.
TEST(GaugehostProgram, RefusesATimeBeyondTheLimitAtOnceAndSkipsALongGap) {
  const std::string JustBeyond = host::FormatNumber(std::nextafter(host::MaxTimeSeconds, 1e300));
  const struct {
    const char* Name;
    std::string Time;
    int Status;
    std::string Says;
  } Cases[] = {
    {"1e8", "1e8", 2, "far.csv:3: field 'time': expected at most 1e+07 seconds"},
    {"2.2e14", "2.2e14", 2, "far.csv:3: field 'time': expected at most 1e+07 seconds"},
    {"1e300", "1e300", 2, "found '1e300'"},
    {"just beyond the limit", JustBeyond, 2, "found '" + JustBeyond + "'"},
#if !defined(_WIN32)
    // Natively time is simulated; on Windows it would be waited for.
    {"ten hours later", "36000", 0, "3 of 3 updates run, 0 faults"},
#endif
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteText("far.csv", std::string(host::SnapshotCsvHeader) + "\n0,1,170,0,0\n" + Case.Time +
                             ",2,170,0,0\n" + Case.Time + ",3,170,0,0\n");
    const auto Start = std::chrono::steady_clock::now();
    const test_support::ProgramRun Result = RunGaugehost("test_modules/probe_good.gau far.csv");
    const auto Took = std::chrono::steady_clock::now() - Start;
    EXPECT_EQ(Result.Status, Case.Status) << Result.Out;
    EXPECT_THAT(Result.Out, HasSubstr(Case.Says));
    // A refusal comes before the first sleep, and natively time is never
    // slept at all: a run that waited for these times would take hours.
    EXPECT_LT(Took, test_support::InstantBound);
  }
  std::filesystem::remove("far.csv");
}

#if !defined(_WIN32)
// What stands where a module's file should be is looked at before anything
// opens it, and a file is checked from its headers: a named pipe is refused
// without waiting for a writer, a device, a socket or a folder is refused
// for what it is, and a file of many gigabytes takes no more memory than a
// small one. Without a Sound folder, so that every check before the load
// runs too.
TEST(GaugehostProgram, RefusesWhatIsNoModuleFileWithoutReadingIt) {
  const test_support::ScratchFolder Folder("quav-gaugehost-nodes");
  WriteText(Folder / "good.csv", std::string(host::SnapshotCsvHeader) + "\n0,1,170,0,0\n");
  ASSERT_EQ(::mkfifo((Folder / "pipe.gau").c_str(), 0600), 0);
  std::filesystem::create_directory(Folder / "folder.gau");
  WriteText(Folder / "huge.gau", "");
  std::filesystem::resize_file(Folder / "huge.gau", 6ull << 30);  // sparse: nothing is written
  const int Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un Name{};
  Name.sun_family = AF_UNIX;
  const std::string SocketPath = (Folder / "socket.gau").string();
  ASSERT_LT(SocketPath.size(), sizeof Name.sun_path);
  std::memcpy(Name.sun_path, SocketPath.c_str(), SocketPath.size() + 1);
  ASSERT_EQ(::bind(Socket, reinterpret_cast<const sockaddr*>(&Name), sizeof Name), 0);
  // The numbers of the null device, made here: never the machine's own.
  const bool Device = ::mknod((Folder / "device.gau").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  const struct {
    const char* File;
    const char* Says;
  } Cases[] = {
      {"pipe.gau", "it is a named pipe, not a file"},
      {"device.gau", "it is a character device, not a file"},
      {"socket.gau", "it is a socket, not a file"},
      {"folder.gau", "it is a folder, not a file"},
      {"huge.gau", "invalid ELF header"},  // the system loader's words
  };
  const std::string Gaugehost = test_support::ShellQuote(std::filesystem::absolute(QUAV_GAUGEHOST));
#if defined(__SANITIZE_ADDRESS__)
  const std::string Limit;  // the sanitizer maps more than any such limit
#else
  const std::string Limit = "ulimit -v 1048576 && ";  // 1 GiB of address space
#endif
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    if (std::string(Case.File) == "device.gau" && !Device) {
      std::printf("no device node could be made here (not root?); that case is left out\n");
      continue;
    }
    const test_support::ProgramRun Run = test_support::RunProgram(
        Limit + "timeout -s KILL 20 " + Gaugehost + " " + Case.File + " good.csv",
        test_support::Output::Together, Folder.Root);
    EXPECT_EQ(Run.Status, 2) << Run.Out;
    EXPECT_THAT(Run.Out, HasSubstr(std::string("gaugehost: module '") + Case.File +
                                   "': cannot be loaded: "));
    EXPECT_THAT(Run.Out, HasSubstr(Case.Says));
#if defined(__SANITIZE_ADDRESS__)
    constexpr long CeilingKiB = 96 * 1024;
#else
    constexpr long CeilingKiB = 24 * 1024;
#endif
    EXPECT_LT(Run.MaxResidentKiB, CeilingKiB);
  }
  ::close(Socket);
}

// The rows are read as the run goes and the host keeps nothing per update:
// a million rows take the memory of a few.
TEST(GaugehostProgram, RunsAMillionRowsInFlatMemory) {
  const test_support::ScratchFolder Folder("quav-gaugehost-memory");
  const std::string Rows = (Folder / "million.csv").string();
  {
    std::ofstream Out(Rows, std::ios::binary);
    Out << host::SnapshotCsvHeader << "\n";
    char Line[96];
    for (int K = 0; K < 1000000; ++K) {
      const int Length = std::snprintf(Line, sizeof Line, "%.4f,%d,%d,%d,%d\n", K / 18.2, K,
                                       100 + K % 90, K / 2000 % 2 * 16383, K % 16384);
      Out.write(Line, Length);
    }
  }
  const test_support::ProgramRun Run =
      RunGaugehost("test_modules/probe_good.gau " + test_support::ShellQuote(Rows));
  EXPECT_EQ(Run.Status, 0) << Run.Out;
  EXPECT_THAT(Run.Out, HasSubstr("1000000 of 1000000 updates run, 0 faults"));
  // ru_maxrss is in KiB. The whole file alone is 30 MiB; the host that kept
  // every call and row took 1.7 GiB.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long CeilingKiB = 96 * 1024;  // the sanitizer's own shadow and pools
#else
  constexpr long CeilingKiB = 24 * 1024;
#endif
  std::printf("gaugehost over 1000000 rows: %ld KiB at most resident\n", Run.MaxResidentKiB);
  EXPECT_LT(Run.MaxResidentKiB, CeilingKiB);
}
#endif

}  // namespace
