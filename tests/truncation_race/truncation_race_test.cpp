// The tool against sound files that change under it. A writer thread keeps
// cutting every file of a sound folder short (to nothing, to half its
// length) and writing it whole again, as `cp` over a file does, while
// `gearwind check` and `gearwind render` load the folder, several at a time,
// hundreds of times in all. A load may find a file cut short and say so
// (exit 1), or find it whole (exit 0); no run may end on a signal, nor with
// a sanitizer's report when the tool is built with them, nor with a status
// other than those two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gauge_folder.h"
#include "tests/support/riff_writer.h"
#include "tests/support/rounds.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// How many tool runs in all, half of them checks and half renders, and how
// many run at once. About three checks in four find a file cut short
// natively, one in two under the sanitizers: the 50 checks of the fewer
// rounds still meet the race some 25 times.
constexpr int Runs = test_support::Rounds(600, 100);
constexpr int AtOnce = 3;

// A short flight that installs the gauge, so that the bank is loaded, and
// puts the gear down so that sounds play from it.
constexpr const char* Scenario =
    "rate 18.2\n"
    "travel 1\n"
    "at 0 airspeed 170\n"
    "at 0 lever up\n"
    "at 0.1 lever down\n"
    "end 1.5\n";

// Every slot's file holds 1.3 s of 16-bit stereo at 44.1 kHz, as much as
// the longest buffer takes: the largest file the gauge reads whole, so the
// longest load, and the widest gap between a refill and the copy out of it.
riff::Bytes SoundFile(int Slot) {
  return riff::SimpleWave(riff::PcmFormat(2, 44100, 16),
                          riff::Pattern(44100 * 4 * 13 / 10, static_cast<std::uint32_t>(Slot)));
}

using test_support::ReadText;

// Keeps cutting and rewriting every file of the folder until told to stop:
// all of them to nothing, all written whole, all to half, all written whole.
class Writer {
 public:
  explicit Writer(const fs::path& Sound) {
    for (int Slot = 1; Slot <= gauge_folder::SlotCount; ++Slot) {
      const fs::path Path = Sound / gauge_folder::FileName(Slot);
      riff::WriteFile(Path, SoundFile(Slot));
      Files.push_back({::open(Path.c_str(), O_WRONLY | O_CLOEXEC), SoundFile(Slot)});
      if (Files.back().Descriptor < 0) Failure = "cannot open " + Path.string() + " for writing";
    }
    if (Failure.empty()) Thread = std::thread([this] { Run(); });
  }
  ~Writer() { Stop(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Stop() {
    Stopping = true;
    if (Thread.joinable()) Thread.join();
    for (const File& F : Files) {
      if (F.Descriptor >= 0) ::close(F.Descriptor);
    }
    Files.clear();
  }

  std::uint64_t Rounds() const { return Rounds_; }
  // Why the writer stopped early; empty while it works.
  const std::string& Failed() const { return Failure; }

 private:
  struct File {
    int Descriptor;
    riff::Bytes Bytes;
  };

  void Run() {
    while (!Stopping) {
      for (const bool Half : {false, true}) {
        for (const File& F : Files) {
          const off_t Length = Half ? static_cast<off_t>(F.Bytes.size() / 2) : 0;
          if (::ftruncate(F.Descriptor, Length) != 0) return Fail("ftruncate");
        }
        for (const File& F : Files) {
          if (::pwrite(F.Descriptor, F.Bytes.data(), F.Bytes.size(), 0) !=
              static_cast<ssize_t>(F.Bytes.size())) {
            return Fail("pwrite");
          }
        }
      }
      ++Rounds_;
    }
  }

  void Fail(const char* Call) { Failure = std::string(Call) + ": " + std::strerror(errno); }

  std::vector<File> Files;
  std::thread Thread;
  std::atomic<bool> Stopping{false};
  std::atomic<std::uint64_t> Rounds_{0};
  std::string Failure;
};

struct Child {
  pid_t Pid = -1;
  std::string Command;
  fs::path Log;
};

// Starts gearwind with Arguments, its output going to Log.
Child Start(const std::vector<std::string>& Arguments, const fs::path& Log) {
  Child C;
  C.Log = Log;
  C.Command = GEARWIND_PATH;
  std::vector<std::string> Argv{GEARWIND_PATH};
  for (const std::string& W : Arguments) {
    Argv.push_back(W);
    C.Command += " " + W;
  }
  C.Pid = test_support::StartProgram(Argv, Log);
  return C;
}

class TruncationRace : public ::testing::Test {
 protected:
  const test_support::ScratchFolder Scratch{"quav-race"};
  const fs::path Root = Scratch.Root;
};

TEST_F(TruncationRace, ToolRunsEndWithAnExitStatusWhileFilesAreCutUnderThem) {
  const fs::path Sound = Root / "Sound";
  fs::create_directories(Sound);
  {
    std::ofstream Out(Root / "flight.scn");
    Out << Scenario;
  }

  const auto Began = std::chrono::steady_clock::now();
  Writer Cutter(Sound);
  ASSERT_EQ(Cutter.Failed(), "");

  std::map<pid_t, Child> Running;
  std::map<std::string, int> Outcomes;  // "check exit 0", "render signal 7", ...
  std::vector<std::string> Faults;      // the first few, with their output
  int FaultCount = 0;
  int Started = 0;
  while (Started < Runs || !Running.empty()) {
    while (Started < Runs && static_cast<int>(Running.size()) < AtOnce) {
      const bool Check = Started % 2 == 0;
      const fs::path Log = Root / ("run-" + std::to_string(Started) + ".log");
      const fs::path Audio = Root / ("run-" + std::to_string(Started) + ".wav");
      Child C = Check ? Start({"check", Sound.string()}, Log)
                      : Start({"render", (Root / "flight.scn").string(), "--sounds", Sound.string(),
                               "-o", Audio.string()},
                              Log);
      ASSERT_GT(C.Pid, 0) << "cannot start " << C.Command;
      Running[C.Pid] = C;
      ++Started;
    }
    int Status = 0;
    const pid_t Done = ::waitpid(-1, &Status, 0);
    ASSERT_GT(Done, 0) << std::strerror(errno);
    const Child C = Running[Done];
    Running.erase(Done);
    const std::string Kind = C.Command.find(" check ") != std::string::npos ? "check" : "render";
    const std::string Output = ReadText(C.Log);
    // A sanitizer catches a fault itself and exits 1 after its report.
    std::string Outcome;
    bool Fault = true;
    test_support::ProgramRun Ending;
    test_support::SetEnding(Ending, Status);
    if (Ending.Signal != 0) {
      Outcome = Kind + " signal " + std::to_string(Ending.Signal);
    } else if (Output.find("Sanitizer") != std::string::npos) {
      Outcome = Kind + " sanitizer report";
    } else {
      Outcome = Kind + " exit " + std::to_string(Ending.Status);
      Fault = Ending.Status > 1;
    }
    ++Outcomes[Outcome];
    if (Fault) {
      ++FaultCount;
      if (Faults.size() < 3) {
        Faults.push_back(C.Command + ": " + Outcome + "\n" + Output.substr(0, 2000));
      }
    }
    std::error_code Ignored;
    fs::remove(C.Log, Ignored);
  }
  Cutter.Stop();
  const auto Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();

  std::ostringstream Summary;
  Summary << Runs << " runs in " << Seconds << " s while the writer cut and rewrote the folder "
          << Cutter.Rounds() << " times:";
  for (const auto& [Outcome, Count] : Outcomes) Summary << " " << Outcome << " x" << Count << ";";
  std::cout << Summary.str() << "\n";
  RecordProperty("outcomes", Summary.str());

  EXPECT_EQ(Cutter.Failed(), "");
  EXPECT_GT(Cutter.Rounds(), 0u) << "the files never changed under the tool";
  EXPECT_EQ(FaultCount, 0) << Summary.str();
  for (const std::string& F : Faults) ADD_FAILURE() << F;
  // The race must have been run: some loads found a file cut short.
  EXPECT_GT(Outcomes["check exit 1"], 0) << Summary.str();
}

}  // namespace
