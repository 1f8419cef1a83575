// gaugehost: runs a gauge module over a snapshot file the way the
// simulator would, and says whether the module behaved.
//
// Exit status: 0 when every update ran and the host noticed nothing wrong,
// 1 when the host recorded faults, 2 for a usage error, a snapshot file it
// cannot use or a module it refuses.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/gauge_host.h"

namespace {

// Settles the arguments and reads the whole snapshot file into memory before any module code runs,
// so a mistake in either ends the run early with status 2. One GaugeHost then takes the module
// through Load, Install, Init, an Update per row and Kill, in that order. The faults the host kept
// decide the report and the exit status.
constexpr int ExitFine = 0;
constexpr int ExitFaults = 1;
constexpr int ExitUsage = 2;

void PrintUsage(std::FILE* To) {
  std::fputs(
      "usage: gaugehost MODULE SNAPSHOTS.csv\n"
      "\n"
      "Loads the gauge module MODULE, installs and initialises it, runs one\n"
      "update per row of SNAPSHOTS.csv and kills it, as the simulator does.\n"
      "Run it from the folder that holds the gauge's Sound folder.\n"
      "\n"
      "SNAPSHOTS.csv starts with the line\n"
      "  time,tick,airspeed,lever,position\n"
      "and has one row per update: the time in seconds (never decreasing),\n"
      "then the values of the host variables 1, 61, 331 and 332. Numbers may\n"
      "be nan, inf or -inf.\n"
#if defined(_WIN32)
      "\nEach update runs at its time, in real time.\n"
#else
      "\nTime is simulated: the stand-in sound device is mixed for the time\n"
      "between two updates, without waiting.\n"
#endif
      "\n"
      "Exit status: 0 fine, 1 the host recorded faults, 2 usage error,\n"
      "unusable snapshot file or module refused.\n",
      To);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Arguments(argv + 1, argv + argc);
  // Help is looked for in every argument before anything is refused, so "--bad -h" prints the
  // usage to standard output and returns 0.
  for (const std::string& Argument : Arguments) {
    if (Argument == "--help" || Argument == "-h") {
      PrintUsage(stdout);
      return ExitFine;
    }
  }
  for (const std::string& Argument : Arguments) {
    // A lone "-" has size 1 and so passes as a file name, not an option.
    if (Argument.size() > 1 && Argument[0] == '-') {
      std::fprintf(stderr, "gaugehost: unknown option '%s' (see gaugehost --help)\n",
                   Argument.c_str());
      return ExitUsage;
    }
  }
  if (Arguments.size() != 2) {
    std::fprintf(stderr, "gaugehost: expected MODULE and SNAPSHOTS.csv, got %zu argument%s\n",
                 Arguments.size(), Arguments.size() == 1 ? "" : "s");
    PrintUsage(stderr);
    return ExitUsage;
  }
  const std::string& ModulePath = Arguments[0];
  const std::string& SnapshotPath = Arguments[1];

  std::vector<host::Snapshot> Snapshots;
  try {
    Snapshots = host::ReadSnapshots(SnapshotPath);
  } catch (const host::SnapshotError& Error) {
    std::fprintf(stderr, "gaugehost: %s\n", Error.what());
    return ExitUsage;
  }

  // With an error_code, is_directory returns false on failure instead of throwing, so a folder
  // that cannot be examined only brings on the warning.
  std::error_code Ignored;
  if (!std::filesystem::is_directory("Sound", Ignored))
    std::fprintf(stderr,
                 "gaugehost: warning: no Sound folder in the current directory; the gauge will "
                 "find none of its sounds (run gaugehost from the folder that holds Sound)\n");

  // The host's clock counts from its making, so the time spent reading the snapshots above is not
  // part of it.
  host::GaugeHost Host;
  const std::string Refused = Host.Load(ModulePath);
  if (!Refused.empty()) {
    std::fprintf(stderr, "gaugehost: %s\n", Refused.c_str());
    return ExitUsage;
  }

  Host.Install();
  Host.Init();
  // Counts only updates that left the module in use: if the third of five rows hits a trap, it is
  // not counted, the loop stops before the fourth, and the report says 2 of 5.
  std::size_t Ran = 0;
  for (const host::Snapshot& S : Snapshots) {
    if (Host.Abandoned()) break;
    Host.Update(S);
    if (!Host.Abandoned()) ++Ran;
  }
  // Also reached after an early stop; the host itself leaves out an abandoned module.
  Host.Kill();

  const auto& Faults = Host.Faults();
  std::printf("gaugehost: %s: %zu of %zu updates run, %zu fault%s\n", ModulePath.c_str(), Ran,
              Snapshots.size(), Faults.size(), Faults.size() == 1 ? "" : "s");
  for (const host::Fault& F : Faults) std::printf("  fault: %s\n", F.Message.c_str());
  return Faults.empty() ? ExitFine : ExitFaults;
}
