// The real recorder module, loaded and driven by the host stand-in as the
// simulator would: the file it writes, read back with the host's snapshot
// reader; its clock; its file names; and, natively, what a folder that
// cannot be written or a full disk leaves behind.
#if defined(_WIN32)
#define NOMINMAX  // the Windows headers' min and max would hide the limits'
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "gauge/recorder/recording.h"
#include "host/gauge_host.h"
#include "host/host_internal.h"
#include "host/snapshots.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include "platform/posix/standin.h"
#include "tests/support/live_objects.h"
#endif

namespace {

namespace fs = std::filesystem;
using Limits = std::numeric_limits<double>;
using ::testing::ElementsAre;

// Resolved while the current directory is still the test's own; each test
// then runs in a folder of its own, as the simulator's folder.
const std::string ModulePath = fs::absolute(QUAV_RECORDER_RELATIVE).string();
const std::string GaugehostPath = fs::absolute(QUAV_GAUGEHOST_RELATIVE).string();
const std::string SoundGaugePath = fs::absolute(QUAV_GAU_RELATIVE).string();
#if !defined(_WIN32)
const std::string GearwindPath = fs::absolute(QUAV_GEARWIND_RELATIVE).string();
#endif

bool SameValue(double A, double B) {
  if (std::isnan(A)) return std::isnan(B);
  return std::bit_cast<std::uint64_t>(A) == std::bit_cast<std::uint64_t>(B);
}

using test_support::ReadText;
using test_support::WriteText;

// The files in the Recordings folder of the current folder, in name order.
std::vector<fs::path> Recordings() {
  std::vector<fs::path> Found;
  std::error_code Ignored;
  if (!fs::is_directory("Recordings", Ignored)) return Found;
  for (const auto& Entry : fs::directory_iterator("Recordings")) Found.push_back(Entry.path());
  std::sort(Found.begin(), Found.end());
  return Found;
}

// Values no flight gives but a host may hand over.
const double Hostile[] = {
    0.0,
    -0.0,
    Limits::quiet_NaN(),
    -Limits::quiet_NaN(),
    Limits::infinity(),
    -Limits::infinity(),
    Limits::max(),
    -Limits::max(),
    Limits::min(),
    -Limits::min(),
    Limits::denorm_min(),
    -Limits::denorm_min(),
    Limits::min() - Limits::denorm_min(),  // the largest subnormal
    1e-310,
    16383.0,
    std::nextafter(1000.0, 2000.0),
    std::nextafter(12000.0, 0.0),
    0.1,
    1.0 / 3.0,
    std::nextafter(180.0, 0.0),
    -1.0,
    4294967296.5,
};
constexpr int HostileCount = static_cast<int>(std::size(Hostile));

// Host times that fall on whole frames of the stand-in's clock, Frames
// apart (441 frames: 10 ms).
double FrameTime(int Update, int Frames = 441) {
  return static_cast<double>(Update * Frames) / 44100.0;
}

// Every hostile value in every field, one update each FrameTime apart.
std::vector<host::Snapshot> HostileStream(int Updates, int Frames = 441) {
  std::vector<host::Snapshot> Stream;
  for (int K = 0; K < Updates; ++K)
    Stream.push_back({.Time = FrameTime(K, Frames),
                      .Tick = Hostile[K % HostileCount],
                      .Airspeed = Hostile[(K + 1) % HostileCount],
                      .Lever = Hostile[(K + 2) % HostileCount],
                      .Position = Hostile[(K + 3) % HostileCount]});
  return Stream;
}

// An ordinary stream: ticks From, From + 1, ..., at 10 ms steps from Start.
std::vector<host::Snapshot> Ticks(int From, int Count, double Start = 0.0) {
  std::vector<host::Snapshot> Stream;
  for (int K = 0; K < Count; ++K)
    Stream.push_back({.Time = Start + FrameTime(K),
                      .Tick = static_cast<double>(From + K),
                      .Airspeed = 170.0,
                      .Lever = 16383.0,
                      .Position = 100.0 * K});
  return Stream;
}

// The four host values of each row, bit for bit, NaN as NaN.
void ExpectSameValues(const std::vector<host::Snapshot>& Recorded,
                      const std::vector<host::Snapshot>& Fed) {
  ASSERT_EQ(Recorded.size(), Fed.size());
  for (std::size_t I = 0; I < Fed.size(); ++I) {
    SCOPED_TRACE("row " + std::to_string(I + 1));
    EXPECT_TRUE(SameValue(Recorded[I].Tick, Fed[I].Tick)) << Recorded[I].Tick;
    EXPECT_TRUE(SameValue(Recorded[I].Airspeed, Fed[I].Airspeed)) << Recorded[I].Airspeed;
    EXPECT_TRUE(SameValue(Recorded[I].Lever, Fed[I].Lever)) << Recorded[I].Lever;
    EXPECT_TRUE(SameValue(Recorded[I].Position, Fed[I].Position)) << Recorded[I].Position;
  }
}

// The install count a recording gives, as the tools read it.
std::optional<std::uint64_t> InstallCountOf(const fs::path& Path) {
  std::ifstream In;
  host::OpenInputFile(Path.string(), In);
  return host::SnapshotReader(In, Path.string()).InstallCount();
}

std::vector<host::Snapshot> Read(const fs::path& Path) {
  std::vector<host::Snapshot> Rows;
  try {
    std::ifstream In;
    host::OpenInputFile(Path.string(), In);
    host::SnapshotReader Reader(In, Path.string());
    for (host::Snapshot Row; Reader.Next(Row);) Rows.push_back(Row);
  } catch (const host::InputError& Error) {
    ADD_FAILURE() << Error.what();
  }
  return Rows;
}

// The recorder loaded by a host, which must notice nothing wrong with it
// whatever happens to its files.
struct Recorder {
  host::GaugeHost Host;

  Recorder() {
#if !defined(_WIN32)
    standin::ClearFailures();
#endif
    EXPECT_EQ(Host.Load(ModulePath), "");
  }
  ~Recorder() {
    for (const host::Fault& F : Host.Faults()) ADD_FAILURE() << "host fault: " << F.Message;
#if !defined(_WIN32)
    standin::ClearFailures();
    EXPECT_EQ(standin::OpenFileHandles(), 0);
#endif
  }

  void Install() {
    Host.Install();
    Host.Init();
  }
  void Run(const std::vector<host::Snapshot>& Stream) {
    for (const host::Snapshot& S : Stream) {
      ASSERT_EQ(Host.Update(S), -1.0);
      // The host's log of a long run is not what is tested here.
      if (Host.Calls().size() > 100000) Host.ClearLog();
    }
  }
  // Install, the stream, kill: one flight.
  void Fly(const std::vector<host::Snapshot>& Stream) {
    Install();
    Run(Stream);
    Host.Kill();
  }
};

// ---- What is recorded ---------------------------------------------------------

TEST(RecorderValues, HostileValuesComeBackBitForBit) {
  gauge_folder::Folder Folder;
  const std::vector<host::Snapshot> Stream = HostileStream(4 * HostileCount);
  {
    Recorder R;
    R.Fly(Stream);
  }
  const std::vector<fs::path> Files = Recordings();
  ASSERT_EQ(Files.size(), 1u);
  const std::string Text = ReadText(Files[0]);
  EXPECT_TRUE(
      Text.starts_with("# recorder install 1 since its module was loaded\r\n"
                       "time,tick,airspeed,lever,position\r\n"))
      << Text.substr(0, 100);
  ExpectSameValues(Read(Files[0]), Stream);
}

TEST(RecorderHost, CallsTheHostAsTheSoundGaugeDoesAndPlaysNothing) {
  gauge_folder::Folder Folder;
  Recorder R;
  std::vector<std::string> Log;
  R.Host.SetCallHook([&Log](const host::CallRecord& Call) {
    std::ostringstream Name;
    Name << Call.Name;
    if (Call.VariableId != 0) Name << ' ' << Call.VariableId;
    Log.push_back(Name.str());
  });
  R.Install();
  EXPECT_THAT(Log, ElementsAre("GaugeQuery", "ElementListQuery", "GaugeInstall",
                               "VariableInitialise 61", "VariableInitialise 1",
                               "VariableInitialise 331", "ElementListInstall", "MouseListInstall",
                               "MouseListRegister", "GaugeInit", "ElementListInitialise"));
  Log.clear();
  R.Run(Ticks(1, 1));
  EXPECT_THAT(
      Log, ElementsAre("GaugeUpdate", "VariableLookup 61", "VariableLookup 1", "VariableLookup 331",
                       "ElementListUpdate", "ElementUpdate 332", "GaugeGenerate",
                       "ElementListGenerate", "GaugeDraw", "ElementListDraw"));
#if !defined(_WIN32)
  // No sound device, buffer, sound file or memory block is ever taken.
  EXPECT_TRUE(test_support::NothingLeftAlive());
  EXPECT_EQ(standin::OpenFileHandles(), 1);
#endif
  Log.clear();
  R.Host.Kill();
  EXPECT_THAT(Log, ElementsAre("GaugeKill", "MouseListUnregister", "ElementListKill"));
}

// ---- Files ----------------------------------------------------------------

TEST(RecorderFiles, TwoInstallsGiveTwoFilesNamedByTheLocalTime) {
  gauge_folder::Folder Folder;
  const std::vector<host::Snapshot> First = Ticks(1, 3), Second = Ticks(11, 3, 0.1);
  {
    Recorder R;
    R.Fly(First);
    R.Fly(Second);
  }
  const std::vector<fs::path> Files = Recordings();
  ASSERT_EQ(Files.size(), 2u);
  const std::regex Pattern(R"(gear_(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)_(\d\d)\.csv)");
  std::smatch A, B;
  const std::string NameA = Files[0].filename().string(), NameB = Files[1].filename().string();
  ASSERT_TRUE(std::regex_match(NameA, A, Pattern)) << NameA;
  ASSERT_TRUE(std::regex_match(NameB, B, Pattern)) << NameB;
  // Within one second the second install takes the next number.
  if (A[1] == B[1]) {
    EXPECT_EQ(std::stoi(B[2]), std::stoi(A[2]) + 1);
  }
  ExpectSameValues(Read(Files[0]), First);
  ExpectSameValues(Read(Files[1]), Second);
}

// Each file says how many installs its module has seen since it was
// loaded: the count goes on while the module stays loaded, and starts at 1
// again when a host loads it afresh.
TEST(RecorderFiles, EachFileCountsTheInstallsSinceTheModuleWasLoaded) {
  gauge_folder::Folder Folder;
  {
    Recorder R;
    R.Fly(Ticks(1, 3));
    R.Fly(Ticks(11, 3, 0.1));
    R.Fly(Ticks(21, 3, 0.2));
  }
  {
    Recorder Again;
    Again.Fly(Ticks(31, 3, 0.3));
  }
  std::vector<std::optional<std::uint64_t>> Counts;
  for (const fs::path& File : Recordings()) Counts.push_back(InstallCountOf(File));
  using Count = std::optional<std::uint64_t>;
  EXPECT_THAT(Counts, ElementsAre(Count(1), Count(2), Count(3), Count(1)));
}

TEST(RecorderFiles, PastTheCapANewFileStartsAndTheRowsGoOn) {
  gauge_folder::Folder Folder;
  // The longest rows there are, and all at one host time so that no host
  // waits between them.
  std::vector<host::Snapshot> Stream;
  const std::size_t Rows = RecordingFileCap / 80 + 1000;
  for (std::size_t K = 0; K < Rows; ++K)
    Stream.push_back({.Time = 0.0,
                      .Tick = -Limits::min(),
                      .Airspeed = -Limits::min(),
                      .Lever = static_cast<double>(K),
                      .Position = -Limits::min()});
  {
    Recorder R;
    R.Fly(Stream);
  }
  const std::vector<fs::path> Files = Recordings();
  ASSERT_EQ(Files.size(), 2u);
  const auto FirstSize = fs::file_size(Files[0]);
  EXPECT_LE(FirstSize, RecordingFileCap);
  // Filled up to within a row.
  EXPECT_GT(FirstSize, RecordingFileCap - 150);
  std::vector<host::Snapshot> Both = Read(Files[0]);
  const std::vector<host::Snapshot> Rest = Read(Files[1]);
  ASSERT_FALSE(Both.empty());
  ASSERT_FALSE(Rest.empty());
  // The time counts on from the install, which both files name.
  EXPECT_LE(Both.back().Time, Rest.front().Time);
  EXPECT_EQ(InstallCountOf(Files[0]), std::optional<std::uint64_t>(1));
  EXPECT_EQ(InstallCountOf(Files[1]), InstallCountOf(Files[0]));
  Both.insert(Both.end(), Rest.begin(), Rest.end());
  ExpectSameValues(Both, Stream);
}

// ---- gaugehost ----------------------------------------------------------------

TEST(RecorderGaugehost, RunsTheRecorderOverASnapshotFile) {
  gauge_folder::Folder Folder;
  WriteText("flight.csv",
            "time,tick,airspeed,lever,position\n"
            "0,1000,170,0,0\n"
            "0.01,1001,-0,16383,nan\n"
            "0.02,1002,5e-324,inf,-inf\n"
            "0.03,1003,1.7976931348623157e+308,16383,16383\n");
  const test_support::ProgramRun Run = test_support::RunProgram(
      GaugehostPath + " " + ModulePath + " flight.csv", test_support::Output::Together);
  const int Status = Run.Status;
  const std::string& Output = Run.Out;
  EXPECT_EQ(Status, 0) << Output;
  EXPECT_THAT(Output, ::testing::HasSubstr("4 of 4 updates run, 0 faults"));
  const std::vector<fs::path> Files = Recordings();
  ASSERT_EQ(Files.size(), 1u);
  ExpectSameValues(Read(Files[0]), Read("flight.csv"));
}

// ---- Beside the sound gauge ----------------------------------------------------------

// A gear cycle with the airspeed through every band and below 100 knots,
// and a few hostile values on the way: the lever down, the gear out, the
// lever up, the gear in, 10 ms apart.
std::vector<host::Snapshot> GearCycle() {
  std::vector<host::Snapshot> Stream;
  int K = 0;
  const auto Add = [&](double Lever, double Position) {
    const double Airspeed = K % 97 == 50 ? Limits::quiet_NaN() : 80.0 + (K % 240);
    Stream.push_back({.Time = FrameTime(K),
                      .Tick = 1000.0 + K,
                      .Airspeed = Airspeed,
                      .Lever = Lever,
                      .Position = Position});
    ++K;
  };
  for (int I = 0; I < 20; ++I) Add(0.0, 0.0);
  for (int I = 0; I <= 100; ++I) Add(16383.0, 16383.0 * I / 100);
  for (int I = 0; I < 30; ++I) Add(16383.0, I == 10 ? -0.0 : 16383.0);
  for (int I = 0; I <= 100; ++I) Add(0.0, 16383.0 * (100 - I) / 100);
  for (int I = 0; I < 20; ++I) Add(0.0, 0.0);
  return Stream;
}

// What the sound gauge did on a panel: its calls into the host, with the
// values it was handed, and, natively, its calls into the sound device
// with the buffers named by the file each was loaded from and the device
// clock counted from the panel's start (and no serial numbers, which go on
// from run to run).
struct PanelRun {
  std::vector<std::string> SoundGaugeCalls;
  std::vector<std::string> DeviceCalls;
  std::vector<std::string> Faults;
};

PanelRun FlyPanel(const std::vector<std::string>& Panel,
                  const std::vector<host::Snapshot>& Stream) {
  PanelRun Run;
  std::size_t SoundGauge = Panel.size();
  for (std::size_t M = 0; M < Panel.size(); ++M)
    if (Panel[M] == SoundGaugePath) SoundGauge = M;
#if !defined(_WIN32)
  standin::ClearFailures();
  standin::EnableDeviceTrace(true);
  standin::TakeDeviceTrace();
  const std::uint64_t Start = standin::DeviceClock();
  std::map<std::uint32_t, std::string> Sources;
  const auto Drain = [&] {
    for (const standin::DeviceCall& Call : standin::TakeDeviceTrace()) {
      for (const standin::BufferInfo& B : standin::LiveBufferStates())
        if (B.Serial == Call.Buffer) Sources[B.Serial] = B.Source;
      std::ostringstream Line;
      Line << Call.Frame - Start << ' ' << standin::DeviceOpName(Call.Op) << ' '
           << (Call.Buffer == 0 ? std::string("device") : Sources[Call.Buffer]) << ' '
           << (Call.Op == standin::DeviceOp::CreateSoundBuffer ? 0 : Call.Value) << ' '
           << Call.Result;
      Run.DeviceCalls.push_back(Line.str());
    }
  };
#else
  const auto Drain = [] {};
#endif
  {
    host::GaugeHost Host;
    Host.SetCallHook([&](const host::CallRecord& Call) {
      if (Call.Module != SoundGauge) return;
      std::ostringstream Line;
      Line << Call.Name << ' ' << Call.VariableId << ' ' << Call.Value;
      Run.SoundGaugeCalls.push_back(Line.str());
    });
    for (const std::string& Module : Panel) EXPECT_EQ(Host.Load(Module), "") << Module;
    Host.Install();
    Host.Init();
    Drain();
    for (const host::Snapshot& S : Stream) {
      Host.Update(S);
      Drain();
    }
    Host.Kill();
    Drain();
    for (const host::Fault& F : Host.Faults()) Run.Faults.push_back(F.Module + ": " + F.Message);
  }
#if !defined(_WIN32)
  standin::EnableDeviceTrace(false);
#endif
  return Run;
}

// The recorder beside the sound gauge, before it or after it: the
// recording holds the values fed, and the sound gauge does exactly what it
// does alone, call for call into the host and, natively, into the device.
TEST(RecorderPanel, BesideTheSoundGaugeEachDoesWhatItDoesAlone) {
  const std::vector<host::Snapshot> Stream = GearCycle();
  PanelRun Alone;
  {
    gauge_folder::Folder Folder;
    Folder.PutAll(0.5);
    Alone = FlyPanel({SoundGaugePath}, Stream);
  }
  EXPECT_THAT(Alone.Faults, ElementsAre());
#if !defined(_WIN32)
  const auto Plays = std::count_if(
      Alone.DeviceCalls.begin(), Alone.DeviceCalls.end(),
      [](const std::string& Line) { return Line.find(" Play ") != std::string::npos; });
  EXPECT_GE(Plays, 3) << "the cycle is meant to make the gauge play";
#endif
  const std::vector<std::vector<std::string>> Panels = {{SoundGaugePath, ModulePath},
                                                        {ModulePath, SoundGaugePath}};
  for (const auto& Panel : Panels) {
    SCOPED_TRACE(Panel[0] == ModulePath ? "the recorder first" : "the sound gauge first");
    gauge_folder::Folder Folder;
    Folder.PutAll(0.5);
    const PanelRun Both = FlyPanel(Panel, Stream);
    EXPECT_THAT(Both.Faults, ElementsAre());
    EXPECT_EQ(Both.SoundGaugeCalls, Alone.SoundGaugeCalls);
    EXPECT_EQ(Both.DeviceCalls, Alone.DeviceCalls);
    const std::vector<fs::path> Files = Recordings();
    ASSERT_EQ(Files.size(), 1u);
    const std::vector<host::Snapshot> Rows = Read(Files[0]);
    ExpectSameValues(Rows, Stream);
#if !defined(_WIN32)
    for (std::size_t I = 0; I < Rows.size(); ++I)
      ASSERT_TRUE(SameValue(Rows[I].Time, Stream[I].Time)) << I;
#endif
  }
}

// The stream as a snapshot file, every value exactly.
void WriteFlight(const fs::path& Path, const std::vector<host::Snapshot>& Stream) {
  std::ofstream Out(Path, std::ios::binary);
  Out << host::SnapshotCsvHeader << "\n";
  for (const host::Snapshot& S : Stream)
    Out << host::FormatNumber(S.Time) << ',' << host::FormatNumber(S.Tick) << ','
        << host::FormatNumber(S.Airspeed) << ',' << host::FormatNumber(S.Lever) << ','
        << host::FormatNumber(S.Position) << "\n";
}

// gaugehost with both modules: each told apart, neither at fault, and the
// recording as fed.
TEST(RecorderPanel, GaugehostRunsBothGaugesOnOnePanel) {
  gauge_folder::Folder Folder;
  Folder.PutAll(0.5);
  WriteFlight("flight.csv", GearCycle());
  test_support::ProgramRun Run = test_support::RunProgram(
      GaugehostPath + " " + SoundGaugePath + " " + ModulePath + " flight.csv",
      test_support::Output::Together);
  const int Status = Run.Status;
  std::string& Output = Run.Out;
  std::erase(Output, '\r');  // the lines' CR LF on Windows
  EXPECT_EQ(Status, 0) << Output;
  const std::string Updates = std::to_string(GearCycle().size());
  for (const std::string& Module : {SoundGaugePath, ModulePath})
    EXPECT_THAT(Output, ::testing::HasSubstr("gaugehost: " + Module + ": " + Updates + " of " +
                                             Updates + " updates run, 0 faults\n"));
  EXPECT_THAT(Output, ::testing::Not(::testing::HasSubstr("no Sound folder")));
  const std::vector<fs::path> Files = Recordings();
  ASSERT_EQ(Files.size(), 1u);
  ExpectSameValues(Read(Files[0]), Read("flight.csv"));
}

// Without a Sound folder, gaugehost warns of it for a module that plays
// sounds, and not for the recorder alone.
TEST(RecorderPanel, GaugehostWarnsOfNoSoundFolderOnlyForAGaugeThatPlays) {
  const struct {
    const char* Name;
    std::string Modules;
    bool Warned;
  } Cases[] = {
      {"the recorder alone", ModulePath, false},
      {"the sound gauge alone", SoundGaugePath, true},
      {"both", ModulePath + " " + SoundGaugePath, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gauge_folder::Folder Folder;
    fs::remove_all("Sound");
    WriteText("flight.csv", "time,tick,airspeed,lever,position\n0,1,170,0,0\n0.01,2,170,0,0\n");
    const test_support::ProgramRun Run = test_support::RunProgram(
        GaugehostPath + " " + Case.Modules + " flight.csv", test_support::Output::Together);
    EXPECT_EQ(Run.Status, 0) << Run.Out;
    EXPECT_EQ(Run.Out.find("no Sound folder") != std::string::npos, Case.Warned) << Run.Out;
    if (Case.Warned) {
      EXPECT_THAT(Run.Out, ::testing::HasSubstr(SoundGaugePath + " will find none of its sounds"));
    }
  }
}

// That warning rests on the import tables of each module's mapped image,
// which must be read, not guessed at: the sound gauge names the device's
// entry point there, the recorder does not.
TEST(RecorderPanel, TheImportTablesTellTheGaugeThatPlays) {
  const struct {
    const std::string& Module;
    bool Plays;
  } Cases[] = {{SoundGaugePath, true}, {ModulePath, false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Module);
    std::string Error;
    void* Library = host::internal::OpenLibrary(Case.Module, Error);
    ASSERT_NE(Library, nullptr) << Error;
    const host::internal::ModuleImage Image = host::internal::ImageOf(Library);
    EXPECT_EQ(host::internal::ImportsByName(Library, Image, "DirectSoundCreate"),
              std::optional<bool>(Case.Plays));
    host::internal::CloseLibrary(Library);
  }
}

#if !defined(_WIN32)

// ---- The stand-in's clock -----------------------------------------------------

TEST(RecorderTimes, TheHostsTimeSinceInstallComesBackWithinAFrame) {
  constexpr double Frame = 1.0 / 44100.0;
  const struct {
    const char* Name;
    double InstallAt;
    std::function<double(int)> TimeOf;
    bool Exact;
  } Cases[] = {
      {"times on whole frames", 0.0, [](int K) { return FrameTime(K, 2423); }, true},
      {"any times", 0.0, [](int K) { return K / 18.2 + 1e-7 * (K % 7); }, false},
      {"installed off a frame", 0.123456789, [](int K) { return 0.2 + K * 0.0551234; }, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gauge_folder::Folder Folder;
    std::vector<host::Snapshot> Stream = Ticks(1, 300);
    for (int K = 0; K < 300; ++K) Stream[static_cast<std::size_t>(K)].Time = Case.TimeOf(K);
    {
      Recorder R;
      R.Host.AdvanceTo(Case.InstallAt);
      R.Fly(Stream);
    }
    const std::vector<fs::path> Files = Recordings();
    ASSERT_EQ(Files.size(), 1u);
    const std::vector<host::Snapshot> Rows = Read(Files[0]);
    ASSERT_EQ(Rows.size(), Stream.size());
    for (std::size_t I = 0; I < Rows.size(); ++I) {
      const double SinceInstall = Stream[I].Time - Case.InstallAt;
      if (Case.Exact)
        ASSERT_TRUE(SameValue(Rows[I].Time, SinceInstall)) << I << ": " << Rows[I].Time;
      else
        ASSERT_NEAR(Rows[I].Time, SinceInstall, Frame) << I;
    }
  }
}

// ---- Names ------------------------------------------------------------------

std::vector<std::string> Names(const std::vector<fs::path>& Paths) {
  std::vector<std::string> Out;
  for (const fs::path& Path : Paths) Out.push_back(Path.filename().string());
  return Out;
}

TEST(RecorderFiles, ANameTakenInAnyWayTakesTheNextNumber) {
  const SYSTEMTIME Now = {2026, 12, 3, 23, 16, 5, 9, 250};
  const std::string Stem = "gear_2026-12-23_16-05-09_";
  auto Name = [&Stem](int Sequence) {
    return Stem + (Sequence < 10 ? "0" : "") + std::to_string(Sequence) + ".csv";
  };
  const struct {
    const char* Case;
    std::function<void()> Take;
    std::function<bool()> Untouched;
    std::vector<int> Made;  // the sequence numbers the two installs take
  } Cases[] = {
      {"nothing there", [] {}, [] { return true; }, {1, 2}},
      {"a file",
       [&] { WriteText("Recordings/" + Name(1), "keep"); },
       [&] { return ReadText("Recordings/" + Name(1)) == "keep"; },
       {2, 3}},
      {"the name in capitals",
       [&] {
         std::string Upper = Name(1);
         std::transform(Upper.begin(), Upper.end(), Upper.begin(), ::toupper);
         WriteText("Recordings/" + Upper, "keep");
       },
       [] { return true; },
       {2, 3}},
      {"a named pipe",
       [&] { ASSERT_EQ(::mkfifo(("Recordings/" + Name(1)).c_str(), 0600), 0); },
       [&] { return fs::is_fifo("Recordings/" + Name(1)); },
       {2, 3}},
      {"all but the last",
       [&] {
         for (int Sequence = 1; Sequence <= 98; ++Sequence)
           WriteText("Recordings/" + Name(Sequence), "keep");
       },
       [&] { return ReadText("Recordings/" + Name(98)) == "keep"; },
       {99}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Case);
    gauge_folder::Folder Folder;
    fs::create_directory("Recordings");
    Case.Take();
    const std::vector<fs::path> Before = Recordings();
    standin::FixLocalTime(&Now);
    const std::vector<host::Snapshot> Flights[2] = {Ticks(1, 3), Ticks(11, 3, 0.1)};
    {
      Recorder R;
      R.Fly(Flights[0]);
      R.Fly(Flights[1]);
    }
    standin::FixLocalTime(nullptr);
    EXPECT_TRUE(Case.Untouched());
    std::vector<fs::path> Made;
    for (const fs::path& Path : Recordings())
      if (std::find(Before.begin(), Before.end(), Path) == Before.end()) Made.push_back(Path);
    std::vector<std::string> Expected;
    for (int Sequence : Case.Made) Expected.push_back(Name(Sequence));
    EXPECT_EQ(Names(Made), Expected);
    for (std::size_t I = 0; I < Made.size(); ++I) ExpectSameValues(Read(Made[I]), Flights[I]);
  }
}

// ---- Failures -----------------------------------------------------------------

TEST(RecorderFailures, AFolderThatCannotBeWrittenRecordsNothingAndHarmsNothing) {
  const struct {
    const char* Name;
    std::function<void()> Spoil;
    std::function<bool()> Left;
  } Cases[] = {
      {"the folder cannot be made",
       [] { standin::InjectFailure(standin::Call::CreateDirectory, 0, 0); },
       [] { return !fs::exists("Recordings"); }},
      {"the folder may not be written",
       [] { standin::InjectFailure(standin::Call::CreateFile, 0, 0); },
       [] { return fs::is_directory("Recordings") && fs::is_empty("Recordings"); }},
      {"a file where the folder should be", [] { WriteText("Recordings", "mine"); },
       [] { return ReadText("Recordings") == "mine"; }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gauge_folder::Folder Folder;
    Recorder R;
    Case.Spoil();
    R.Fly(HostileStream(200));
    EXPECT_TRUE(Case.Left());
  }
}

TEST(RecorderFailures, AClockThatCannotBeReadStopsTheRecording) {
  const struct {
    const char* Name;
    standin::Call Failing;
    unsigned Skip;
    std::size_t Rows;  // recorded before it stopped
  } Cases[] = {
      // No frequency at install: no file at all.
      {"no frequency", standin::Call::QueryPerformanceFrequency, 0, 0},
      // The counter read at install, then for rows 1 and 2; row 3 fails.
      {"the counter fails", standin::Call::QueryPerformanceCounter, 3, 2},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    gauge_folder::Folder Folder;
    const std::vector<host::Snapshot> Stream = Ticks(1, 10);
    {
      Recorder R;
      standin::InjectFailure(Case.Failing, Case.Skip);
      R.Fly(Stream);
    }
    const std::vector<fs::path> Files = Recordings();
    if (Case.Rows == 0) {
      EXPECT_TRUE(Files.empty());
      continue;
    }
    ASSERT_EQ(Files.size(), 1u);
    ExpectSameValues(Read(Files[0]),
                     {Stream.begin(), Stream.begin() + static_cast<long>(Case.Rows)});
  }
}

TEST(RecorderFailures, AFullDiskStopsTheRecordingWithAtWorstACutLastRow) {
  const std::vector<host::Snapshot> Long = HostileStream(1500);
  const std::vector<host::Snapshot> Short = HostileStream(20);
  // The same flights recorded on a disk with room: the timing is the host's
  // own, so the text is the same from run to run.
  auto Recorded = [](const std::vector<host::Snapshot>& Stream) {
    gauge_folder::Folder Folder;
    {
      Recorder R;
      R.Fly(Stream);
    }
    return Recordings().size() == 1 ? ReadText(Recordings()[0]) : std::string();
  };
  const std::string LongText = Recorded(Long), ShortText = Recorded(Short);
  ASSERT_GT(LongText.size(), 10 * FlushBlockBytes);
  ASSERT_LT(ShortText.size(), FlushBlockBytes);

  // What the file must hold besides being the start of the full recording.
  using Check = std::function<void(const std::string& Text, const std::string& Full)>;
  const Check Empty = [](const std::string& Text, const std::string&) { EXPECT_EQ(Text, ""); };
  const struct {
    const char* Name;
    const std::vector<host::Snapshot>* Stream;
    standin::Call Failing;
    unsigned Skip;
    Check Left;
  } Cases[] = {
      {"the first write fails", &Long, standin::Call::WriteFile, 0, Empty},
      {"a later write fails", &Long, standin::Call::WriteFile, 3,
       [](const std::string& Text, const std::string&) {
         // Three blocks, whole rows each.
         EXPECT_GE(Text.size(), 3 * FlushBlockBytes);
         EXPECT_LT(Text.size(), 4 * FlushBlockBytes);
         EXPECT_TRUE(Text.ends_with("\r\n"));
       }},
      {"a later write comes up short", &Long, standin::Call::WriteFileShort, 3,
       [](const std::string& Text, const std::string&) {
         // Three blocks and half the fourth.
         EXPECT_GE(Text.size(), 3 * FlushBlockBytes + FlushBlockBytes / 2);
         EXPECT_LT(Text.size(), 5 * FlushBlockBytes);
       }},
      {"the write at kill fails", &Short, standin::Call::WriteFile, 0, Empty},
      {"the write at kill comes up short", &Short, standin::Call::WriteFileShort, 0,
       [](const std::string& Text, const std::string& Full) {
         EXPECT_EQ(Text.size(), Full.size() / 2);
       }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string& Full = Case.Stream == &Long ? LongText : ShortText;
    gauge_folder::Folder Folder;
    {
      Recorder R;
      // Once only: a recording that went on after it would write again.
      standin::InjectFailure(Case.Failing, Case.Skip);
      R.Fly(*Case.Stream);
    }
    const std::vector<fs::path> Files = Recordings();
    ASSERT_EQ(Files.size(), 1u);
    const std::string Text = ReadText(Files[0]);
    // What reached the file is the start of the full recording, and nothing
    // after the failure.
    EXPECT_LT(Text.size(), Full.size());
    EXPECT_EQ(Full.compare(0, Text.size(), Text), 0);
    Case.Left(Text, Full);

    // The tools read what it holds: each whole row, and a last row cut short
    // left out with a note; a file of which nothing was written has no row.
    std::ifstream In;
    host::OpenInputFile(Files[0].string(), In);
    host::SnapshotReader Reader(In, Files[0].string());
    const auto Lines = static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n'));
    if (Text.empty()) {
      EXPECT_FALSE(Reader.HasRows());
      continue;
    }
    std::vector<host::Snapshot> Rows;
    try {
      for (host::Snapshot Row; Reader.Next(Row);) Rows.push_back(Row);
    } catch (const host::InputError& Error) {
      ADD_FAILURE() << Error.what();
    }
    // The install line and the header come first; a cut row that still
    // reads as five numbers is a row.
    const std::size_t Whole = Lines - 2;
    ASSERT_GE(Rows.size(), Whole);
    ASSERT_LE(Rows.size(), Whole + 1);
    ExpectSameValues({Rows.begin(), Rows.begin() + static_cast<long>(Whole)},
                     {Case.Stream->begin(), Case.Stream->begin() + static_cast<long>(Whole)});
    EXPECT_EQ(Reader.Note().empty(), Rows.size() > Whole || Text.ends_with("\n")) << Reader.Note();
  }
}

// A file size limit on the process, as `ulimit -f` sets it: the write that
// reaches it is cut there and the next one fails, as on a full disk, so the
// recording ends at the limit. The program and the sound gauge beside the
// recorder go on as without the limit: gaugehost says the same, and a
// render's trace of the sound gauge's device calls is the same.
TEST(RecorderFailures, AFileSizeLimitEndsTheRecordingAndNothingElse) {
  constexpr int LimitBlocks = 10;  // ulimit -f counts 512-byte blocks
  constexpr std::size_t LimitBytes = LimitBlocks * 512;
  // The first write goes whole; a later one reaches the limit.
  static_assert(LimitBytes > FlushBlockBytes + SnapshotRowCapacity);
  gauge_folder::Folder Folder;
  Folder.PutAll(0.5);
  WriteFlight("flight.csv", GearCycle());
  struct Outcome {
    test_support::ProgramRun Host, Render;
    std::string Recording, Trace;
  };
  const auto Fly = [&](bool Limited) {
    const std::string Limit = Limited ? "ulimit -f " + std::to_string(LimitBlocks) + " && " : "";
    Outcome Out;
    fs::remove_all("Recordings");
    Out.Host = test_support::RunProgram(
        Limit + GaugehostPath + " " + SoundGaugePath + " " + ModulePath + " flight.csv",
        test_support::Output::Together);
    const std::vector<fs::path> Files = Recordings();
    if (Files.size() == 1) Out.Recording = ReadText(Files[0]);
    fs::remove("trace.csv");
    Out.Render =
        test_support::RunProgram(Limit + GearwindPath + " render flight.csv --sounds Sound" +
                                     " --also " + ModulePath + " --trace trace.csv",
                                 test_support::Output::Together);
    Out.Trace = ReadText("trace.csv");
    return Out;
  };
  const Outcome Free = Fly(false), Limited = Fly(true);
  ASSERT_EQ(Free.Host.Status, 0) << Free.Host.Out;
  ASSERT_GT(Free.Recording.size(), LimitBytes) << "the flight must pass the limit";
  ASSERT_EQ(Free.Render.Status, 0) << Free.Render.Out;
  ASSERT_THAT(Free.Trace, ::testing::HasSubstr(",Play,"));

  EXPECT_EQ(Limited.Host.Signal, 0);
  EXPECT_EQ(Limited.Host.Status, 0) << Limited.Host.Out;
  EXPECT_EQ(Limited.Host.Out, Free.Host.Out);
  EXPECT_EQ(Limited.Recording, Free.Recording.substr(0, LimitBytes));
  EXPECT_EQ(Limited.Render.Signal, 0);
  EXPECT_EQ(Limited.Render.Status, 0) << Limited.Render.Out;
  EXPECT_EQ(Limited.Trace, Free.Trace);
}

#else  // Windows, under Wine

// ---- The real clock -------------------------------------------------------------

// The host sleeps until each update's time and the recorder reads the real
// performance counter. Between two rows the recorded time moves as the
// host's did, to within how late the host woke for each of them.
TEST(RecorderWallClock, TimesFollowTheRealClockWithinTheHostsWakeUps) {
  constexpr double Tolerance = 0.05;
  gauge_folder::Folder Folder;
  // From half a second on, so that loading is over before the first row.
  const std::vector<host::Snapshot> Stream = Ticks(1, 50, 0.5);
  {
    Recorder R;
    R.Fly(Stream);
  }
  const std::vector<fs::path> Files = Recordings();
  ASSERT_EQ(Files.size(), 1u);
  const std::vector<host::Snapshot> Rows = Read(Files[0]);
  ExpectSameValues(Rows, Stream);
  ASSERT_EQ(Rows.size(), Stream.size());
  // The install came before the first update, which was on time or late.
  EXPECT_GT(Rows[0].Time, 0.0);
  EXPECT_LT(Rows[0].Time, Stream[0].Time + Tolerance);
  for (std::size_t I = 1; I < Rows.size(); ++I)
    EXPECT_NEAR(Rows[I].Time - Rows[0].Time, Stream[I].Time - Stream[0].Time, Tolerance) << I;
}

#endif

}  // namespace
