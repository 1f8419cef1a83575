// gaugehost: runs a gauge module over a snapshot file the way the
// simulator would, and says whether the module behaved.
//
// Exit status: 0 when every update ran and the host noticed nothing wrong,
// 1 when the host recorded faults, 2 for a usage error, a snapshot file it
// cannot use or a module it refuses.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/gauge_host.h"
#include "host/snapshots.h"
#include "host/text_reader.h"
#include "host/time_limit.h"

namespace {

constexpr int ExitFine = 0;
constexpr int ExitFaults = 1;
constexpr int ExitUsage = 2;

void PrintUsage(std::FILE* To) {
  std::fprintf(To,
               "usage: gaugehost MODULE SNAPSHOTS.csv\n"
               "\n"
               "Loads the gauge module MODULE, installs and initialises it, runs one\n"
               "update per row of SNAPSHOTS.csv and kills it, as the simulator does.\n"
               "Run it from the folder that holds the gauge's Sound folder.\n"
               "\n"
               "SNAPSHOTS.csv starts with the header line\n"
               "  %s\n"
               "(the columns in any order, others beside them ignored) and has one\n"
               "row per update: the time in seconds (never decreasing, at most\n"
               "%s), then the values of the host variables 1, 61, 331 and 332.\n"
               "Numbers may be nan, inf or -inf. A file a spreadsheet saved is fine:\n"
               "quoted fields, a byte order mark, any line ends, and ';' between\n"
               "fields with ',' as the decimal mark.\n"
#if defined(_WIN32)
               "\nEach update runs at its time, in real time.\n"
#else
               "\nTime is simulated: the stand-in sound device is mixed for the time\n"
               "between two updates, without waiting.\n"
#endif
               "\n"
               "Exit status: 0 fine, 1 the host recorded faults, 2 usage error,\n"
               "unusable snapshot file or module refused.\n",
               std::string(host::SnapshotCsvHeader).c_str(),
               host::FormatNumber(host::MaxTimeSeconds).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Arguments(argv + 1, argv + argc);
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
  if (Arguments.size() != 2) {
    std::fprintf(stderr, "gaugehost: expected MODULE and SNAPSHOTS.csv, got %zu argument%s\n",
                 Arguments.size(), Arguments.size() == 1 ? "" : "s");
    PrintUsage(stderr);
    return ExitUsage;
  }
  const std::string& ModulePath = Arguments[0];
  const std::string& SnapshotPath = Arguments[1];

  // The rows are read one at a time as the run goes, so that a run of any
  // length takes the same memory; the header is checked before the module
  // is loaded.
  std::ifstream In;
  std::unique_ptr<host::SnapshotReader> Rows;
  try {
    host::OpenInputFile(SnapshotPath, In);
    Rows = std::make_unique<host::SnapshotReader>(In, SnapshotPath);
  } catch (const host::InputError& Error) {
    std::fprintf(stderr, "gaugehost: %s\n", Error.what());
    return ExitUsage;
  }

  std::error_code Ignored;
  if (!std::filesystem::is_directory("Sound", Ignored))
    std::fprintf(stderr,
                 "gaugehost: warning: no Sound folder in the current directory; the gauge will "
                 "find none of its sounds (run gaugehost from the folder that holds Sound)\n");

  host::GaugeHost Host;
  const std::string Refused = Host.Load(ModulePath);
  if (!Refused.empty()) {
    std::fprintf(stderr, "gaugehost: %s\n", Refused.c_str());
    return ExitUsage;
  }

  Host.Install();
  Host.Init();
  std::size_t Read = 0, Ran = 0;
  try {
    for (host::Snapshot S; Rows->Next(S);) {
      ++Read;
      if (Host.Abandoned()) continue;
      Host.Update(S);
      if (!Host.Abandoned()) ++Ran;
    }
  } catch (const host::InputError& Error) {
    // The module has run on the rows before the bad one; it goes as it
    // would at the end of a run.
    Host.Kill();
    std::fprintf(stderr, "gaugehost: %s\n", Error.what());
    return ExitUsage;
  }
  Host.Kill();

  const std::size_t Faults = Host.FaultCount();
  std::printf("gaugehost: %s: %zu of %zu updates run, %zu fault%s\n", ModulePath.c_str(), Ran, Read,
              Faults, Faults == 1 ? "" : "s");
  for (const host::Fault& F : Host.Faults()) std::printf("  fault: %s\n", F.Message.c_str());
  if (Faults > Host.Faults().size())
    std::printf("  and %zu more fault%s\n", Faults - Host.Faults().size(),
                Faults - Host.Faults().size() == 1 ? "" : "s");
  return Faults == 0 ? ExitFine : ExitFaults;
}
