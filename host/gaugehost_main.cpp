// gaugehost: runs gauge modules over a snapshot file the way the simulator
// would, several of them on one panel in the order given, and says whether
// each module behaved.
//
// Exit status: 0 when every update ran and the host noticed nothing wrong,
// 1 when the host recorded faults of any module, 2 for a usage error, a snapshot file it
// cannot use or a module it refuses, 3 when the host itself could not go on
// (out of memory, or another failure of its own, with what it was).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/gauge_host.h"
#include "host/process_signals.h"
#include "host/snapshots.h"
#include "host/text_reader.h"
#include "host/time_limit.h"

namespace {

constexpr int ExitFine = 0;
constexpr int ExitFaults = 1;
constexpr int ExitUsage = 2;
constexpr int ExitHostFailed = 3;

void PrintUsage(std::FILE* To) {
  std::fprintf(To,
               "usage: gaugehost MODULE... SNAPSHOTS.csv\n"
               "\n"
               "Loads the gauge modules MODULE..., installs and initialises them, runs\n"
               "one update per row of SNAPSHOTS.csv and kills them, as the simulator\n"
               "does. Several modules sit on one panel in the order given: each step\n"
               "goes to every module in turn, and an update is one module's\n"
               "GaugeUpdate, GaugeGenerate and GaugeDraw before the next module's.\n"
               "Each module has its own records; faults are told module by module.\n"
               "Run it from the simulator's folder: the one that holds the Sound\n"
               "folder a sound gauge loads from, and where the recorder makes its\n"
               "Recordings folder.\n"
               "\n"
               "SNAPSHOTS.csv starts with the header line\n"
               "  %s\n"
               "(the columns in any order, others beside them ignored) and has one\n"
               "row per update: the time in seconds (never decreasing, at most\n"
               "%s), then the values of the host variables 1, 61, 331 and 332.\n"
               "Numbers may be nan, inf or -inf. A file a spreadsheet saved is fine:\n"
               "quoted fields, a byte order mark, any line ends, and ';' between\n"
               "fields with ',' as the decimal mark. A last row cut short (no line end\n"
               "after it, and too few fields or a field that is no number), as a\n"
               "recording cut off by a full disk or a crash ends, is left out with a\n"
               "note on standard error.\n"
#if defined(_WIN32)
               "\nEach update runs at its time, in real time.\n"
#else
               "\nTime is simulated: the stand-in sound device is mixed for the time\n"
               "between two updates, without waiting.\n"
#endif
               "\n"
               "Exit status: 0 fine, 1 the host recorded faults of some module,\n"
               "2 usage error, unusable snapshot file or module refused, 3 the host\n"
               "itself could not go on (out of memory).\n",
               std::string(host::SnapshotCsvHeader).c_str(),
               host::FormatNumber(host::MaxTimeSeconds).c_str());
}

int Run(const std::vector<std::string>& Arguments) {
  for (const std::string& Argument : Arguments) {
    if (Argument == "--help" || Argument == "-h") {
      PrintUsage(stdout);
      return ExitFine;
    }
  }
  for (const std::string& Argument : Arguments) {
    if (Argument.size() > 1 && Argument[0] == '-') {
      std::fprintf(stderr, "gaugehost: unknown option '%s' (see gaugehost --help)\n",
                   Argument.c_str());
      return ExitUsage;
    }
  }
  if (Arguments.size() < 2) {
    std::fprintf(stderr,
                 "gaugehost: expected one MODULE or more, then SNAPSHOTS.csv, got %zu argument%s\n",
                 Arguments.size(), Arguments.size() == 1 ? "" : "s");
    PrintUsage(stderr);
    return ExitUsage;
  }
  const std::vector<std::string> ModulePaths(Arguments.begin(), Arguments.end() - 1);
  const std::string& SnapshotPath = Arguments.back();

  // The rows are read one at a time as the run goes, so that a run of any
  // length takes the same memory; the header is checked before the module
  // is loaded.
  std::ifstream In;
  std::unique_ptr<host::SnapshotReader> Rows;
  try {
    host::OpenInputFile(SnapshotPath, In);
    Rows = std::make_unique<host::SnapshotReader>(In, SnapshotPath);
    if (!Rows->HasRows())
      throw host::InputError(SnapshotPath, 0, Rows->NoRows() + "; there is no update to run");
  } catch (const host::InputError& Error) {
    std::fprintf(stderr, "gaugehost: %s\n", Error.what());
    return ExitUsage;
  }

  host::GaugeHost Host;
  for (const std::string& ModulePath : ModulePaths) {
    const std::string Refused = Host.Load(ModulePath);
    if (!Refused.empty()) {
      std::fprintf(stderr, "gaugehost: %s\n", Refused.c_str());
      return ExitUsage;
    }
  }

  // Only a gauge that plays sounds looks for the folder.
  std::error_code Ignored;
  if (!std::filesystem::is_directory("Sound", Ignored))
    for (std::size_t M = 0; M < Host.ModuleCount(); ++M)
      if (Host.PlaysSounds(M)) {
        std::fprintf(stderr,
                     "gaugehost: warning: no Sound folder in the current directory; %s will find "
                     "none of its sounds (run gaugehost from the folder that holds Sound)\n",
                     Host.ModulePath(M).c_str());
        break;
      }

  Host.Install();
  Host.Init();
  std::size_t Read = 0;
  // Updates each module ran to their end.
  std::vector<std::size_t> Ran(Host.ModuleCount(), 0);
  try {
    for (host::Snapshot S; Rows->Next(S);) {
      ++Read;
      Host.Update(S);
      for (std::size_t M = 0; M < Ran.size(); ++M)
        if (!Host.Abandoned(M)) ++Ran[M];
    }
  } catch (const host::InputError& Error) {
    // The module has run on the rows before the bad one; it goes as it
    // would at the end of a run.
    Host.Kill();
    std::fprintf(stderr, "gaugehost: %s\n", Error.what());
    return ExitUsage;
  }
  Host.Kill();
  // A recording cut off by a full disk or a crash runs up to its last whole row.
  if (!Rows->Note().empty()) std::fprintf(stderr, "gaugehost: note: %s\n", Rows->Note().c_str());

  // Module by module, each with its own faults; then the host's own, which
  // belong to no module (a time its clock cannot reach).
  const auto Report = [&Host](const std::string& Module, std::size_t Faults) {
    std::size_t Told = 0;
    for (const host::Fault& F : Host.Faults()) {
      if (F.Module != Module) continue;
      std::printf("  fault: %s\n", F.Message.c_str());
      ++Told;
    }
    if (Faults > Told)
      std::printf("  and %zu more fault%s\n", Faults - Told, Faults - Told == 1 ? "" : "s");
  };
  std::size_t ModuleFaults = 0;
  for (std::size_t M = 0; M < Host.ModuleCount(); ++M) {
    const std::size_t Faults = Host.FaultCount(M);
    ModuleFaults += Faults;
    std::printf("gaugehost: %s: %zu of %zu updates run, %zu fault%s\n", Host.ModulePath(M).c_str(),
                Ran[M], Read, Faults, Faults == 1 ? "" : "s");
    Report(Host.ModulePath(M), Faults);
  }
  if (const std::size_t Own = Host.FaultCount() - ModuleFaults; Own > 0) {
    std::printf("gaugehost: the host itself: %zu fault%s\n", Own, Own == 1 ? "" : "s");
    Report("", Own);
  }
  return Host.FaultCount() == 0 ? ExitFine : ExitFaults;
}

}  // namespace

int main(int argc, char** argv) {
  // A module's file that reaches the file size limit fails its write, as on
  // a full disk (the recorder then stops recording); the other modules on
  // the panel and the run go on.
  host::TakeFileSizeLimitAsWriteFailure();
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "gaugehost: out of memory; the run was given less than it needs\n");
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "gaugehost: the host could not go on: %s\n", Error.what());
  }
  return ExitHostFailed;
}
