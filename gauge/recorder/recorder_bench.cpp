// Cost of recording one update: the row written, held and, every few
// dozen updates, flushed to a file on disk through the stand-in's file
// layer, with a new file at the size cap; all of it amortised over the
// updates. The device clock moves on by one update's frames each time, as
// the host moves it, so the times are those of a real flight.
//
// The host's figures put that beside a whole host update, with the sound
// gauge for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>

#include "gauge/recorder/recorder_records.h"
#include "gauge/recorder/recording.h"
#include "host/gauge_host.h"
#include "platform/posix/standin.h"
#include "tests/support/gauge_folder.h"

namespace {

// Eight hours of flight at 18.2 updates a second; the files of one run
// (some 40 MB) go with its scratch folder.
constexpr int Updates = 1 << 19;
constexpr std::uint64_t FramesPerUpdate = 2423;

// What the recording wrote per update, and in how many files, from the
// files themselves.
void CountOutput(benchmark::State& S, std::uint64_t Rows) {
  std::uintmax_t Bytes = 0;
  int Files = 0;
  for (const auto& Entry : std::filesystem::directory_iterator("Recordings")) {
    Bytes += Entry.file_size();
    ++Files;
  }
  S.counters["bytes_per_update"] = static_cast<double>(Bytes) / static_cast<double>(Rows);
  S.counters["files"] = Files;
  S.counters["ns_per_update"] = benchmark::Counter(
      static_cast<double>(Rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A flight's values: airspeed read from a single-precision source, as the
// simulator holds it, so it has the digits of a real one.
void RecordFlight(benchmark::State& S) {
  gauge_folder::Folder Folder;
  StartRecording();
  double Tick = 0;
  std::uint64_t Rows = 0;
  for (auto _ : S) {
    standin::MixFrames(nullptr, FramesPerUpdate);
    RecorderGauge.TickCount.Value = ++Tick;
    RecorderGauge.Airspeed.Value = static_cast<float>(170.0 - 0.0137 * std::fmod(Tick, 2000.0));
    RecorderGauge.GearLever.Value = std::fmod(Tick, 400.0) < 200 ? 16383.0 : 0.0;
    RecorderGauge.Trigger.Source.Value = std::fmod(Tick * 45.5, 16383.0);
    benchmark::DoNotOptimize(RecorderTriggerUpdate(&RecorderGauge.Trigger.Source));
    ++Rows;
  }
  StopRecording();
  CountOutput(S, Rows);
}
BENCHMARK(RecordFlight)->Iterations(Updates);

// The longest rows there are: every field 24 characters, the most bytes and
// flushes per update.
void RecordLongestRows(benchmark::State& S) {
  gauge_folder::Folder Folder;
  StartRecording();
  const double Longest = -std::numeric_limits<double>::min();
  RecorderGauge.TickCount.Value = RecorderGauge.Airspeed.Value = RecorderGauge.GearLever.Value =
      Longest;
  RecorderGauge.Trigger.Source.Value = Longest;
  std::uint64_t Rows = 0;
  for (auto _ : S) {
    standin::MixFrames(nullptr, FramesPerUpdate);
    benchmark::DoNotOptimize(RecorderTriggerUpdate(&RecorderGauge.Trigger.Source));
    ++Rows;
  }
  StopRecording();
  CountOutput(S, Rows);
}
BENCHMARK(RecordLongestRows)->Iterations(Updates);

// A whole host update of the modules loaded from their files, on one
// panel in the order given, the log emptied now and then.
void HostUpdate(benchmark::State& S, std::initializer_list<const char*> Modules) {
  gauge_folder::Folder Folder;
  host::GaugeHost Host;
  for (const char* Module : Modules) {
    if (const std::string Refused = Host.Load(Module); !Refused.empty()) {
      S.SkipWithError(Refused.c_str());
      return;
    }
  }
  Host.Install();
  Host.Init();
  host::Snapshot Snap{.Time = 0, .Tick = 0, .Airspeed = 170, .Lever = 16383, .Position = 0};
  std::uint64_t Rows = 0;
  for (auto _ : S) {
    Snap.Time += 1.0 / 18.2;
    Snap.Tick += 1;
    Snap.Position = std::fmod(Snap.Tick * 45.5, 16383.0);
    benchmark::DoNotOptimize(Host.Update(Snap));
    if (++Rows % 4096 == 0) Host.ClearLog();
  }
  Host.Kill();
  S.counters["ns_per_update"] = benchmark::Counter(
      static_cast<double>(Rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void HostUpdateRecorder(benchmark::State& S) {
  HostUpdate(S, {QUAV_RECORDER_MODULE});
}
BENCHMARK(HostUpdateRecorder)->Iterations(Updates);

// Without a Sound folder: the gear logic runs, no slot holds a sound.
void HostUpdateSoundGauge(benchmark::State& S) {
  HostUpdate(S, {QUAV_SOUND_MODULE});
}
BENCHMARK(HostUpdateSoundGauge)->Iterations(Updates);

// Both on one panel: what the recorder adds to the sound gauge's update.
void HostUpdateBothGauges(benchmark::State& S) {
  HostUpdate(S, {QUAV_SOUND_MODULE, QUAV_RECORDER_MODULE});
}
BENCHMARK(HostUpdateBothGauges)->Iterations(Updates);

}  // namespace

BENCHMARK_MAIN();
