// gaugehost as a script sees it: its exit status and what it prints, for
// each kind of run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

using ::testing::HasSubstr;

struct Outcome {
  int Status;
  std::string Output;  // stdout and stderr together
};

Outcome RunGaugehost(const std::string& Arguments) {
  // A file of its own for each run: under Wine a program that made a window
  // may hold its output open for a moment after it has exited.
  static int Runs = 0;
  const std::string OutputFile = "gaugehost_test_output_" + std::to_string(++Runs) + ".txt";
  const std::string Command =
      std::string(QUAV_GAUGEHOST) + " " + Arguments + " > " + OutputFile + " 2>&1";
  const int Raw = std::system(Command.c_str());
#if defined(_WIN32)
  const int Status = Raw;
#else
  const int Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
#endif
  std::ifstream In(OutputFile, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  In.close();
  std::error_code Ignored;
  std::filesystem::remove(OutputFile, Ignored);
  return {Status, Text.str()};
}

void Write(const std::string& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
}

TEST(GaugehostProgram, ExitStatusTellsScriptsWhatHappened) {
  Write("good.csv", "time,tick,airspeed,lever,position\n0,1,170,0,0\n0,2,170,0,0\n0,3,170,0,0\n");
  Write("bad.csv", "time,tick,airspeed,lever,position\n0,1,170,0,0\n0,2,fast,0,0\n");
  const struct {
    const char* Name;
    std::string Arguments;
    int Status;
    const char* Says;
  } Cases[] = {
      {"help", "--help", 0, "usage: gaugehost MODULE SNAPSHOTS.csv"},
      {"no arguments", "", 2, "expected MODULE and SNAPSHOTS.csv, got 0 arguments"},
      {"unknown option", "--fast test_modules/probe_good.gau good.csv", 2,
       "unknown option '--fast'"},
      {"bad snapshot row", "test_modules/probe_good.gau bad.csv", 2,
       "bad.csv:3: field 'airspeed': expected a number, found 'fast'"},
      {"missing snapshot file", "test_modules/probe_good.gau none.csv", 2,
       "none.csv: cannot open the snapshot file"},
      {"module refused", "test_modules/probe_wrong_module_id.gau good.csv", 2,
       "Linkage module id is 0x12, expected 0x13"},
      {"clean run", "test_modules/probe_good.gau good.csv", 0, "3 of 3 updates run, 0 faults"},
      {"faults recorded", "test_modules/probe_faulty.gau good.csv", 1,
       "fault: VariableInitialise: variable 999 is not one this host knows"},
      {"trap called", "test_modules/probe_trapping.gau good.csv", 1, "0 of 3 updates run, 1 fault"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Outcome Result = RunGaugehost(Case.Arguments);
    EXPECT_EQ(Result.Status, Case.Status) << Result.Output;
    EXPECT_THAT(Result.Output, HasSubstr(Case.Says));
  }
  std::filesystem::remove("good.csv");
  std::filesystem::remove("bad.csv");
}

}  // namespace
