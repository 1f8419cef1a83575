// Long flights: a day's recording rendered with memory that does not grow
// with its length, windows of a flight that deliver exactly the whole
// render's rows and samples, the picture's bounded lanes, and the audio
// formats a long render needs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>

#include "tests/support/rounds.h"
#include "tests/tool/tool_fixture.h"
#include "tools/audio/audio_file.h"
#include "tools/render/render.h"
#include "tools/sounds/sound_stage.h"
#include "tools/timeline/timeline.h"

namespace gearwind {
namespace {

// A recorded flight's CSV: one row every 1/18.2 s from Start for Seconds,
// a gear cycle every ten minutes, the airspeed crossing a band boundary
// with the gear down. Written row by row, as a recorder would.
void WriteRecordedFlight(const fs::path& Path, double Start, double Seconds) {
  std::FILE* Out = std::fopen(Path.c_str(), "w");
  ASSERT_NE(Out, nullptr);
  std::fputs("time,tick,airspeed,lever,position\n", Out);
  const double Rate = 18.2, Step = 16383.0 / (6 * Rate);
  double Position = 0;
  const auto Rows = static_cast<long long>(Seconds * Rate);
  for (long long K = 0; K < Rows; ++K) {
    const double Time = static_cast<double>(K) / Rate;
    const double InCycle = std::fmod(Time, 600.0);
    const bool Down = InCycle >= 60 && InCycle < 300;
    Position = Down ? std::min(Position + Step, 16383.0) : std::max(Position - Step, 0.0);
    std::fprintf(Out, "%.6f,%lld,%d,%d,%.3f\n", Start + Time, 5000 + K, InCycle < 200 ? 170 : 150,
                 Down ? 16383 : 0, Position);
  }
  std::fclose(Out);
}

std::size_t CountLines(const fs::path& Path) {
  std::ifstream In(Path);
  std::size_t Lines = 0;
  for (std::string Line; std::getline(In, Line);) ++Lines;
  return Lines;
}

// A day at 18.2 updates a second is 1.57 million rows. Rendered to a trace
// and a picture, the tool must take no more memory than for an hour of the
// same flight: it reads the file as it goes and keeps a bounded summary.
// The memory is the process's own maximum resident set, from wait4.
TEST(LongFlight, ADayRendersTraceAndPictureInFlatMemory) {
  // In fewer rounds three hours: three times the hour in the same memory
  // shows as well that it does not grow, and under the sanitizers a whole
  // day takes minutes.
  constexpr int DayHours = test_support::Rounds(24, 3);
  Scratch Folder;
  WriteRecordedFlight(Folder / "hour.csv", 0, 3600);
  WriteRecordedFlight(Folder / "day.csv", 0, DayHours * 3600);

  const auto Timed = [&Folder](const std::string& Arguments) {
    const auto Began = std::chrono::steady_clock::now();
    const ToolRun Run = RunGearwind(Arguments, Folder.Root);
    return std::make_pair(
        Run, std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count());
  };
  const auto [Hour, HourSeconds] =
      Timed("render hour.csv --trace hour_trace.csv --timeline hour.png");
  const auto [Day, DaySeconds] = Timed("render day.csv --trace day_trace.csv --timeline day.png");
  ASSERT_EQ(Hour.Status, 0) << Hour.Err;
  ASSERT_EQ(Day.Status, 0) << Day.Err;
  ASSERT_GT(Hour.MaxResidentKiB, 0);
  std::printf("hour: %ld KiB in %.2f s; day: %ld KiB in %.2f s\n", Hour.MaxResidentKiB, HourSeconds,
              Day.MaxResidentKiB, DaySeconds);
  char Summary[96];
  std::snprintf(Summary, sizeof Summary, "day.csv: %lld updates, 0.00 s to %d.00 s",
                static_cast<long long>(DayHours * 3600 * 18.2), DayHours * 3600);
  EXPECT_NE(Day.Out.find(Summary), std::string::npos) << Day.Out;

  // Every update of the day was run and every device call is in its trace:
  // the flight repeats every ten minutes, so the day has DayHours times the
  // hour's rows.
  EXPECT_EQ(CountLines(Folder / "day_trace.csv") - 1,
            DayHours * (CountLines(Folder / "hour_trace.csv") - 1));
  EXPECT_GT(fs::file_size(Folder / "day.png"), 10000u);

  // DayHours times the flight, the same memory give or take a few MiB
  // of the allocator's own.
  EXPECT_LT(Day.MaxResidentKiB, Hour.MaxResidentKiB + 8 * 1024);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(Day.MaxResidentKiB, 64 * 1024);
#endif

  // The snapshot stream of the day, row by row, in the same memory.
  const auto [Copy, CopySeconds] = Timed("snapshots day.csv -o copy.csv");
  ASSERT_EQ(Copy.Status, 0) << Copy.Err;
  EXPECT_EQ(CountLines(Folder / "copy.csv"), CountLines(Folder / "day.csv"));
  EXPECT_LT(Copy.MaxResidentKiB, Hour.MaxResidentKiB + 8 * 1024);
}

// Gear cycles two updates long, one after another: each update the gear is
// found down and locked (the roar starts, no clunk was due) or stowed (the
// roar stops, no whine was due). Every cycle makes two sound events and two
// quiet episodes.
void WriteQuickCycles(const fs::path& Path, int Cycles) {
  std::FILE* Out = std::fopen(Path.c_str(), "w");
  ASSERT_NE(Out, nullptr);
  std::fputs("time,tick,airspeed,lever,position\n", Out);
  for (long long K = 0; K < 2LL * Cycles; ++K) {
    const int Gear = K % 2 == 0 ? 16383 : 0;
    std::fprintf(Out, "%.6f,%lld,170,%d,%d\n", static_cast<double>(K) / 18.2, K, Gear, Gear);
  }
  std::fclose(Out);
}

// The lines of Path that name an entry's kind, by kind.
std::map<std::string, std::size_t> KindsIn(const fs::path& Path) {
  std::ifstream In(Path);
  std::map<std::string, std::size_t> Kinds;
  for (std::string Line; std::getline(In, Line);)
    if (const auto At = Line.find("\"kind\": \""); At != std::string::npos)
      ++Kinds[Line.substr(At + 9, Line.rfind('"') - At - 9)];
  return Kinds;
}

// Explained, a flight of any number of sound events and quiet episodes
// renders in the memory of a short one: each event goes out as soon as it
// is final, and the summary keeps only the lines it prints. (Built whole,
// the events of 100 000 cycles took 720 MiB, explained 200 MiB.)
TEST(LongFlight, EventsOfAnyNumberOfCyclesRenderInFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int Many = 30000;
  // Freed memory waits in the sanitizer's quarantine, which a run of many
  // small allocations fills whatever it holds; without one, what is
  // measured is what the render keeps.
  const std::string Launcher = "ASAN_OPTIONS=quarantine_size_mb=0";
#else
  constexpr int Many = 100000;
  const std::string Launcher;
#endif
  constexpr int Few = Many / 10;
  Scratch Folder;
  WriteQuickCycles(Folder / "few.csv", Few);
  WriteQuickCycles(Folder / "many.csv", Many);
  const auto Timed = [&Folder, &Launcher](const std::string& Arguments) {
    const auto Began = std::chrono::steady_clock::now();
    const ToolRun Run = RunGearwind(Arguments, Folder.Root, Launcher);
    EXPECT_EQ(Run.Status, 0) << Arguments << ": " << Run.Err;
    return std::make_pair(
        Run, std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count());
  };
  const auto [Traced, TraceSeconds] = Timed("render many.csv --trace t.csv");
  const auto [Small, SmallSeconds] = Timed("render few.csv --explain --events few.json");
  const auto [Large, LargeSeconds] = Timed("render many.csv --explain --events many.json");
  std::printf(
      "%d cycles: trace only %ld KiB in %.2f s; --explain --events %ld KiB in %.2f s "
      "(%d cycles: %ld KiB)\n",
      Many, Traced.MaxResidentKiB, TraceSeconds, Large.MaxResidentKiB, LargeSeconds, Few,
      Small.MaxResidentKiB);
  ASSERT_GT(Small.MaxResidentKiB, 0);
  // Ten times the cycles, the same memory give or take the allocator's own.
  EXPECT_LT(Large.MaxResidentKiB, Small.MaxResidentKiB + 8 * 1024);
  EXPECT_LT(Large.MaxResidentKiB, Traced.MaxResidentKiB + 32 * 1024);

  // Every event is written, and the summary lists the first of each list
  // and counts the rest.
  const std::map<std::string, std::size_t> Kinds = KindsIn(Folder / "many.json");
  EXPECT_EQ(Kinds.at("starts-looping"), static_cast<std::size_t>(Many));
  EXPECT_EQ(Kinds.at("stops"), static_cast<std::size_t>(Many));
  // The first update finds the gear down with no cycle before it: no
  // clunk was due there.
  const int Quiet = 2 * Many - 1;
  EXPECT_EQ(Kinds.at("quiet"), static_cast<std::size_t>(Quiet));
  EXPECT_EQ(Kinds.at("levels"), 1u);
  const auto More = [](int Count) {
    return "  ... and " + std::to_string(Count - SummaryListLines) + " more ";
  };
  EXPECT_NE(Large.Out.find(More(2 * Many) + "(see the trace)\n"), std::string::npos) << Large.Out;
  EXPECT_NE(Large.Out.find(More(Quiet) + "(see --events)\n"), std::string::npos) << Large.Out;
  EXPECT_NE(Large.Out.find("(" + std::to_string(2 * Many) + " sound events, " +
                           std::to_string(Quiet) + " quiet episodes)"),
            std::string::npos)
      << Large.Out;
}

// Sound events that come after a quiet stretch began wait for it to end,
// past a few thousand of them in a temporary file, and all come out after
// it in their order. Here the lever stands half way for 40 000 updates (the
// gauge holds its phase, gear down), while the airspeed crosses between
// bands 2 and 3 every update: every update stops one roar and starts the
// other.
TEST(LongFlight, EventsThatWaitOnALongQuietStretchComeOutInTheirOrder) {
  constexpr int Held = 40000, Rows = Held + 20;
  Scratch Folder;
  {
    std::FILE* Out = std::fopen((Folder / "held.csv").c_str(), "w");
    ASSERT_NE(Out, nullptr);
    std::fputs("time,tick,airspeed,lever,position\n", Out);
    for (int K = 0; K < Rows; ++K)
      std::fprintf(Out, "%.6f,%d,%d,%d,16383\n", K / 18.2, K, K % 2 == 0 ? 170 : 150,
                   K >= 10 && K < Held + 10 ? 8000 : 16383);
    std::fclose(Out);
  }
  const ToolRun Run = RunGearwind("render held.csv --events held.json", Folder.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const auto Entries = nlohmann::json::parse(ReadText(Folder / "held.json"));
  // Band 2's roar at update 1; from then on each update swaps the roars.
  ASSERT_EQ(Entries.size(), 1 + 2 * (Rows - 1) + 1 + 1u);
  std::size_t At = 0;
  const auto Expect = [&Entries, &At](const char* Kind, int Update, int Slot) {
    const auto& E = Entries.at(At++);
    return E["kind"] == Kind && E["update"] == Update && E["slot"] == Slot;
  };
  ASSERT_TRUE(Expect("starts-looping", 1, 4));
  for (int Update = 2; Update <= Rows; ++Update) {
    const bool Faster = Update % 2 == 1;  // the row before it was at 150 knots
    ASSERT_TRUE(Expect("stops", Update, Faster ? 7 : 4)) << Update;
    ASSERT_TRUE(Expect("starts-looping", Update, Faster ? 4 : 7)) << Update;
    // The stretch begins at update 11, after that update's sound events.
    if (Update == 11) {
      const auto& Quiet = Entries.at(At++);
      ASSERT_EQ(Quiet["reason"], "unclassified");
      ASSERT_EQ(Quiet["update"], 11);
      ASSERT_EQ(Quiet["last_update"], Held + 10);
    }
  }
  EXPECT_EQ(Entries.at(At)["kind"], "levels");
}

// The window's rows are the whole render's rows of the updates whose time
// lies in the window, update numbers and all; its audio is the whole
// render's samples from the window's first frame on.
TEST(LongFlight, AWindowDeliversWhatTheWholeRenderHasThere) {
  Scratch Folder;
  // A recording that starts 1000.25 s into the recorder's clock: the
  // window's times are the file's own.
  const double Start = 1000.25;
  WriteRecordedFlight(Folder / "flight.csv", Start, 1300);
  const ToolRun Whole =
      RunGearwind("render flight.csv -o whole.wav --trace whole.csv", Folder.Root);
  ASSERT_EQ(Whole.Status, 0) << Whole.Err;
  const Audio All = ReadAudio(Folder / "whole.wav");

  // The update times, to pick the whole render's rows of each window.
  std::vector<double> Times;
  {
    std::ifstream In(Folder / "flight.csv");
    std::string Line;
    std::getline(In, Line);
    while (std::getline(In, Line)) Times.push_back(std::stod(Line));
  }
  const double End = Times.back() + (Times.back() - Times[Times.size() - 2]);
  std::vector<std::string> WholeRows;
  {
    std::istringstream In(ReadText(Folder / "whole.csv"));
    std::string Line;
    std::getline(In, Line);
    while (std::getline(In, Line)) WholeRows.push_back(Line);
  }
  ASSERT_GT(WholeRows.size(), 20u);

  const struct {
    const char* Name;
    double From, To;
  } Windows[] = {
      {"from the start", Start, Start + 130},
      {"through a whole cycle, off the updates' times", Start + 590.01, Start + 910.33},
      {"into a loop that began before it", Start + 700, Start + 1250},
      {"to the end", Start + 1200, End},
      {"between two updates", Start + 100.001, Start + 100.04},
  };
  for (const auto& Window : Windows) {
    SCOPED_TRACE(Window.Name);
    char Arguments[160];
    std::snprintf(Arguments, sizeof Arguments,
                  "render flight.csv --from %.17g --to %.17g -o part.wav --trace part.csv",
                  Window.From, Window.To);
    const ToolRun Part = RunGearwind(Arguments, Folder.Root);
    ASSERT_EQ(Part.Status, 0) << Part.Err;

    std::string Expected = "update,tick,buffer,call,value\n";
    for (const auto& Row : WholeRows) {
      const double Time = Times.at(std::stoul(Row) - 1);
      if (Time >= Window.From && Time < Window.To) Expected += Row + "\n";
    }
    EXPECT_EQ(ReadText(Folder / "part.csv"), Expected);

    const Audio Piece = ReadAudio(Folder / "part.wav");
    const auto First = static_cast<std::size_t>(std::llround((Window.From - Start) * 44100));
    const auto Last = static_cast<std::size_t>(std::llround((Window.To - Start) * 44100));
    ASSERT_EQ(Piece.Frames(), Last - First);
    EXPECT_TRUE(std::equal(Piece.Samples.begin(), Piece.Samples.end(),
                           All.Samples.begin() + static_cast<std::ptrdiff_t>(2 * First)));
  }
}

// Explained, a window gives the whole render's quiet episodes that reach
// into it, and its sound events: the gear logic beside the module runs
// from the first update as the module does.
TEST(LongFlight, AWindowExplainsAsTheWholeFlightDoes) {
  Scratch Folder;
  // Three gear cycles; in the second the airspeed dips below 100 knots and
  // comes back into its band, and the lever is flicked down and up.
  WriteText(Folder / "f.scn",
            "at 0 airspeed 170\nat 5 lever down\nat 30 lever up\n"
            "at 60 lever down\nat 70 airspeed 90\nat 75 airspeed 170\nat 90 lever up\n"
            "at 120 lever down\nat 120.3 lever up\nat 150 lever down\nat 180 lever up\n"
            "end 200\n");
  const ToolRun Whole = RunGearwind("render f.scn --events whole.json", Folder.Root);
  ASSERT_EQ(Whole.Status, 0) << Whole.Err;
  const auto All = nlohmann::json::parse(ReadText(Folder / "whole.json"));
  std::size_t Quiet = 0;
  for (const auto& Entry : All) Quiet += Entry["kind"] == "quiet";
  ASSERT_GE(Quiet, 2u) << All.dump(1);

  for (const auto& [From, To] : {std::pair{50.0, 100.0}, std::pair{72.0, 130.0}}) {
    SCOPED_TRACE(From);
    char Arguments[96];
    std::snprintf(Arguments, sizeof Arguments, "render f.scn --from %g --to %g --events part.json",
                  From, To);
    const ToolRun Part = RunGearwind(Arguments, Folder.Root);
    ASSERT_EQ(Part.Status, 0) << Part.Err;
    // The mix's levels, the last entry, are the window's own.
    nlohmann::json Expected = nlohmann::json::array(), Got = nlohmann::json::array();
    for (const auto& Entry : nlohmann::json::parse(ReadText(Folder / "part.json")))
      if (Entry["kind"] != "levels") Got.push_back(Entry);
    for (const auto& Entry : All) {
      if (Entry["kind"] == "levels") continue;
      const double Last = Entry.contains("last_time") ? Entry["last_time"].get<double>()
                                                      : Entry["time"].get<double>();
      if (Entry["time"].get<double>() < To && Last >= From) Expected.push_back(Entry);
    }
    EXPECT_EQ(Got, Expected);
  }
}

TEST(LongFlight, RefusesAWindowOutsideTheFlight) {
  Scratch Folder;
  WriteText(Folder / "f.scn", "at 0 airspeed 170\nend 60\n");
  const struct {
    const char* Window;
    const char* Says;
  } Cases[] = {
      {"--from 60", "--from 60 lies outside the flight: the flight runs from 0 s to 60 s"},
      {"--from -1", "--from -1 lies outside the flight"},
      {"--to 61", "--to 61 lies outside the flight"},
      {"--to 0", "--to 0 lies outside the flight"},
      {"--from 30 --to 30", "--to 30 is not after --from 30"},
      {"--from 40 --to 20", "--to 20 is not after --from 40"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Window);
    const ToolRun Run =
        RunGearwind(std::string("render f.scn -o f.wav ") + Case.Window, Folder.Root);
    EXPECT_EQ(Run.Status, 2);
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
    EXPECT_FALSE(fs::exists(Folder / "f.wav"));
  }
}

// A module that errs in every update of a long flight: the render keeps the
// first complaints and counts the rest, rather than every one of them.
TEST(LongFlight, KeepsTheFirstHostFaultsAndCountsTheRest) {
  Scratch Folder;
  WriteText(Folder / "f.scn", "rate 100\nat 0 airspeed 170\nend 600\n");
  const ToolRun Run =
      RunGearwind("render f.scn --trace t.csv --module '" STRANGER_MODULE_PATH "'", Folder.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  std::size_t Listed = 0;
  std::istringstream Lines(Run.Err);
  for (std::string Line; std::getline(Lines, Line);)
    if (Line.starts_with("gearwind: the host saw a fault in the module: VariableLookup")) ++Listed;
  EXPECT_EQ(Listed, RenderResult::MaxHostFaultsKept);
  // One fault an update, 60000 updates.
  EXPECT_NE(
      Run.Err.find("gearwind: ... and " + std::to_string(60000 - RenderResult::MaxHostFaultsKept) +
                   " more faults\n"),
      std::string::npos)
      << Run.Err.substr(Run.Err.size() - 200);
}

// The picture of a long flight is drawn from a few snapshots per column,
// and yet each column shows the same lowest and highest values, and the
// same values that are not numbers, as all of its updates; a window
// numbers the gear cycles as the whole flight does.
TEST(LongFlight, ThePictureKeepsEachColumnsExtremesAndTheCycleNumbers) {
  Flight Run;
  std::mt19937 Random(7);
  std::uniform_real_distribution<double> Noise(-30, 30);
  const double Rate = 18.2;
  for (int K = 0; K < 200000; ++K) {
    const double Time = K / Rate;
    const double InCycle = std::fmod(Time, 300.0);
    Snapshot Shot;
    Shot.Time = Time;
    Shot.Tick = K;
    Shot.Airspeed = K % 5003 == 0 ? NAN : 150 + Noise(Random);
    Shot.Lever = InCycle >= 30 && InCycle < 150 ? 16383 : 0;
    Shot.Position = Shot.Lever == 0 ? 0 : std::min(16383.0, (InCycle - 30) * 2730.5);
    Run.Snapshots.push_back(Shot);
  }
  Run.End = StreamEnd(Run.Snapshots);
  const FlightSpan Span = SpanOf(Run);

  const auto Render = [&](const RenderWindow& Window) {
    RenderOptions Options;
    Options.Window = Window;
    Options.Lanes = LaneDetail::Columns;
    Options.Trace = [](std::span<const TraceRow>) {};
    std::size_t Next = 0;
    SoundStage Stage(std::nullopt);
    return RenderFeed(
        Span,
        [&](Snapshot& Shot) {
          if (Next == Run.Snapshots.size()) return false;
          Shot = Run.Snapshots[Next++];
          return true;
        },
        MODULE_PATH, Options);
  };

  const RenderWindow Whole = WindowOf(Span);
  const RenderResult All = Render(Whole);
  EXPECT_EQ(All.Updates, Run.Snapshots.size());
  EXPECT_TRUE(All.Trace.empty());
  const double Columns = 2 * TimelinePlotWidth;
  EXPECT_LE(All.Snapshots.size(), static_cast<std::size_t>(18 * Columns));
  EXPECT_EQ(All.Snapshots.size(), All.Phases.size());

  struct Extremes {
    double Low = INFINITY, High = -INFINITY;
    int Odd = 0;
  };
  const auto ColumnsOf = [&](const SnapshotStream& Shots) {
    std::map<long long, Extremes> Out;
    for (const auto& Shot : Shots) {
      auto& E =
          Out[static_cast<long long>((Shot.Time - Whole.From) / (Whole.To - Whole.From) * Columns)];
      if (std::isnan(Shot.Airspeed)) {
        ++E.Odd;
        continue;
      }
      E.Low = std::min(E.Low, Shot.Airspeed);
      E.High = std::max(E.High, Shot.Airspeed);
    }
    return Out;
  };
  const auto Kept = ColumnsOf(All.Snapshots), Every = ColumnsOf(Run.Snapshots);
  ASSERT_EQ(Kept.size(), Every.size());
  for (const auto& [Column, E] : Every) {
    SCOPED_TRACE(Column);
    EXPECT_EQ(Kept.at(Column).Low, E.Low);
    EXPECT_EQ(Kept.at(Column).High, E.High);
    EXPECT_EQ(Kept.at(Column).Odd > 0, E.Odd > 0);
  }

  // One cycle every 300 s, the first at 30 s.
  ASSERT_GE(All.CycleCount, 36);
  EXPECT_EQ(All.CycleCount, static_cast<int>(std::ceil((Span.End - 30) / 300)));
  const RenderResult Part = Render({3000, 4000});
  ASSERT_EQ(Part.Cycles.size(), 4u);  // at 3030, 3330, 3630 and 3930 s
  for (std::size_t I = 0; I < Part.Cycles.size(); ++I) {
    EXPECT_EQ(Part.Cycles[I].Number, 11 + static_cast<int>(I));
    EXPECT_NEAR(Part.Cycles[I].Time, 3030 + 300.0 * static_cast<double>(I), 0.1);
  }
  // The lanes begin at the window's start with what held there.
  ASSERT_FALSE(Part.Snapshots.empty());
  EXPECT_EQ(Part.Snapshots.front().Time, 3000);
  for (const auto& Sounded : Part.Spans) EXPECT_GE(Sounded.Start, 3000);
}

// write() calls this process has made, as the kernel counts them; none when
// it does not say.
std::optional<long long> WriteCalls() {
  std::ifstream In("/proc/self/io");
  for (std::string Line; std::getline(In, Line);)
    if (Line.rfind("syscw:", 0) == 0) return std::stoll(Line.substr(6));
  return std::nullopt;
}

// The host mixes a render's audio an update at a time, some 2,400 frames a
// piece; the writer must not hand each piece to the system on its own.
TEST(RenderAudio, GoesToTheFileInLargeBlocks) {
  if (!WriteCalls()) GTEST_SKIP() << "the kernel does not count this process's writes";
  Scratch Folder;
  WriteText(Folder / "f.scn",
            "at 0 airspeed 170\nat 1 lever down\nat 9 ramp airspeed 150 over 2\nat 14 lever "
            "up\nend 120\n");
  FlightReader Input((Folder / "f.scn").string());
  const RenderWindow Window = WindowOf(Input.Span());
  const std::uint64_t Frames = AudioFrames(Input.Span(), Window);
  OutputTarget Target;
  Target.Temporary = Folder / "f.wav";
  Target.Shown = "f.wav";
  Target.Kind = &AudioOutput;
  WriteText(Target.Temporary, "");

  SoundStage Stage(std::nullopt);
  AudioWriter Audio(Target, 44100, 2, Frames);
  RenderOptions Options;
  Options.Lanes = LaneDetail::None;
  std::size_t Pieces = 0;
  Options.Audio = [&](const std::int16_t* Samples, std::size_t Count) {
    ++Pieces;
    Audio.Write({Samples, Count * 2});
  };
  const long long Before = *WriteCalls();
  RenderFeed(
      Input.Span(), [&Input](Snapshot& Shot) { return Input.Next(Shot); }, MODULE_PATH, Options);
  Audio.Close();
  const long long Calls = *WriteCalls() - Before;

  const std::uint64_t Bytes = 44 + Frames * 4;
  ASSERT_EQ(fs::file_size(Folder / "f.wav"), Bytes);
  EXPECT_GT(Pieces, 2000u);  // one an update at least
  // A block of 1 MiB a call, and one for the rest.
  EXPECT_LE(Calls, static_cast<long long>(Bytes / OutputStream::BlockBytes) + 2) << Pieces;
}

// Past 4 GiB of data a WAV header cannot say its sizes, and the writer's
// header turns to RF64, whose ds64 chunk holds them in 64 bits.
TEST(AudioHeader, TurnsToRf64PastWhatAWavHolds) {
  const auto U32 = [](const std::vector<std::uint8_t>& H, std::size_t At) {
    return static_cast<std::uint32_t>(H[At] | H[At + 1] << 8 | H[At + 2] << 16) |
           static_cast<std::uint32_t>(H[At + 3]) << 24;
  };
  const auto U64 = [&](const std::vector<std::uint8_t>& H, std::size_t At) {
    return U32(H, At) | static_cast<std::uint64_t>(U32(H, At + 4)) << 32;
  };
  const auto Tag = [](const std::vector<std::uint8_t>& H, std::size_t At) {
    return std::string(H.begin() + static_cast<std::ptrdiff_t>(At),
                       H.begin() + static_cast<std::ptrdiff_t>(At + 4));
  };
  // The most 4-byte frames a WAV holds, and one more.
  const std::uint64_t MostFrames = MaxWavDataBytes / 4;
  const auto Riff = WavHeader(44100, 2, MostFrames);
  ASSERT_EQ(Riff.size(), 44u);
  EXPECT_EQ(Tag(Riff, 0), "RIFF");
  EXPECT_EQ(U32(Riff, 4), 36 + MostFrames * 4);
  EXPECT_EQ(Tag(Riff, 36), "data");
  EXPECT_EQ(U32(Riff, 40), MostFrames * 4);

  // 24 hours of 44.1 kHz stereo: 15.2 GB.
  for (const std::uint64_t Frames : {MostFrames + 1, std::uint64_t{86400} * 44100}) {
    SCOPED_TRACE(Frames);
    const auto H = WavHeader(44100, 2, Frames);
    ASSERT_EQ(H.size(), 80u);
    EXPECT_EQ(Tag(H, 0), "RF64");
    EXPECT_EQ(U32(H, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Tag(H, 8), "WAVE");
    EXPECT_EQ(Tag(H, 12), "ds64");
    EXPECT_EQ(U32(H, 16), 28u);
    EXPECT_EQ(U64(H, 20), 72 + Frames * 4);  // the RIFF size: the file less 8 bytes
    EXPECT_EQ(U64(H, 28), Frames * 4);       // the data
    EXPECT_EQ(U64(H, 36), Frames);           // the sample count
    EXPECT_EQ(U32(H, 44), 0u);               // no table
    EXPECT_EQ(Tag(H, 48), "fmt ");
    EXPECT_EQ(U32(H, 52), 16u);
    EXPECT_EQ(U32(H, 60), 44100u);
    EXPECT_EQ(U32(H, 64), 44100u * 4);
    EXPECT_EQ(Tag(H, 72), "data");
    EXPECT_EQ(U32(H, 76), 0xFFFFFFFFu);
    // The same format chunk as a WAV's.
    EXPECT_TRUE(std::equal(H.begin() + 48, H.begin() + 72, Riff.begin() + 12));

    // libsndfile takes it for RF64: the header, then the first samples of
    // data that would go on for gigabytes.
    Scratch Folder;
    std::string Bytes(H.begin(), H.end());
    Bytes.append(4000, '\0');
    WriteText(Folder / "long.wav", Bytes);
    SF_INFO Info{};
    SNDFILE* File = sf_open((Folder / "long.wav").c_str(), SFM_READ, &Info);
    ASSERT_NE(File, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(Info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(Info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(Info.channels, 2);
    EXPECT_EQ(Info.samplerate, 44100);
    sf_close(File);
  }

  const struct {
    const char* Name;
    std::uint64_t Bytes;
    AudioFormat Format;
  } Names[] = {
      {"out.wav", MaxWavDataBytes, AudioFormat::Wav},
      {"out.wav", MaxWavDataBytes + 4, AudioFormat::Rf64},
      {"-", MaxWavDataBytes + 4, AudioFormat::Rf64},
      {"OUT.FLAC", MaxWavDataBytes + 4, AudioFormat::Flac},
      {"out.ogg", 100, AudioFormat::Ogg},
  };
  for (const auto& Case : Names)
    EXPECT_EQ(AudioFormatFor(Case.Name, Case.Bytes), Case.Format) << Case.Name;
}

// A long render's audio can be asked for as FLAC or Ogg Vorbis by its
// name: FLAC holds the very samples of the WAV, Ogg the same length.
TEST(RenderAudio, TakesItsFormatFromTheOutputsName) {
  Scratch Folder;
  WriteText(Folder / "f.scn",
            "at 0 airspeed 170\nat 1 lever down\nat 9 ramp airspeed 150 over 2\nat 14 lever "
            "up\nend 22\n");
  const struct {
    const char* Name;
    const char* Says;
  } Outputs[] = {
      {"f.wav", "f.wav\n"}, {"f.FLAC", "f.FLAC (FLAC)\n"}, {"f.ogg", "f.ogg (Ogg Vorbis)\n"}};
  for (const auto& Output : Outputs) {
    const ToolRun Run = RunGearwind(std::string("render f.scn -o ") + Output.Name, Folder.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_NE(Run.Out.find(std::string("  audio     ") + Output.Says), std::string::npos)
        << Run.Out;
  }
  const Audio Wav = ReadAudio(Folder / "f.wav");
  const Audio Flac = ReadAudio(Folder / "f.FLAC");
  const Audio Ogg = ReadAudio(Folder / "f.ogg");
  EXPECT_EQ(Wav.Format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
  EXPECT_EQ(Flac.Format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  EXPECT_EQ(Ogg.Format & SF_FORMAT_TYPEMASK, SF_FORMAT_OGG);
  EXPECT_EQ(Flac.Rate, 44100);
  EXPECT_EQ(Flac.Channels, 2);
  ASSERT_GT(Wav.Rms(2, 12), 0.01);
  EXPECT_EQ(Flac.Samples, Wav.Samples);
  EXPECT_EQ(Ogg.Frames(), Wav.Frames());
  EXPECT_NEAR(Ogg.Rms(2, 12), Wav.Rms(2, 12), 0.1 * Wav.Rms(2, 12));
}

}  // namespace
}  // namespace gearwind
