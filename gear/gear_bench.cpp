// Cost of one gear sound update, on a bank of buffers that answer at once,
// so the figure is the logic's own and not a device's.
#include <benchmark/benchmark.h>

#include <vector>

#include "gear/gear_phase.h"
#include "gear/sequencer.h"
#include "sound/voices.h"
#include "tests/support/recording_buffer.h"

namespace {

// The gear state outlives a single benchmark, so each bank begins by resetting it; otherwise a run
// would inherit the phase and loop band of the one before.
struct QuietBank {
  std::vector<BufferCall> Log;
  std::vector<RecordingBuffer*> Buffers;
  QuietBank() {
    GearSoundState = InitialGearSoundState;
    for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
      Buffers.push_back(new RecordingBuffer(Slot, &Log));
      VoiceOf(Slot) = Buffers.back();
    }
    Log.reserve(1 << 20);
  }
  ~QuietBank() {
    // The bank is cleared before the buffers are deleted, so no slot is left pointing at a freed
    // one.
    SoundBank = SoundBankRecord{};
    for (RecordingBuffer* B : Buffers) delete B;
  }
};

void SteadyGearUp(benchmark::State& S) {
  QuietBank Bank;
  double Tick = 0;
  for (auto _ : S) benchmark::DoNotOptimize(GearSoundCallback(0, 0, ++Tick, 150));
  S.counters["device_calls_per_update"] = benchmark::Counter(static_cast<double>(Bank.Log.size()) /
                                                             static_cast<double>(S.iterations()));
}
BENCHMARK(SteadyGearUp);

void SteadyGearDownLoopRunning(benchmark::State& S) {
  QuietBank Bank;
  // This untimed call finds the gear fully down and starts band 3's loop (150 is at or above 140
  // but below 160). The timed updates then find that band already on record and order nothing.
  GearSoundCallback(16383, 16383, 0, 150);
  Bank.Log.clear();
  double Tick = 0;
  for (auto _ : S) benchmark::DoNotOptimize(GearSoundCallback(16383, 16383, ++Tick, 150));
  S.counters["device_calls_per_update"] = benchmark::Counter(static_cast<double>(Bank.Log.size()) /
                                                             static_cast<double>(S.iterations()));
}
BENCHMARK(SteadyGearDownLoopRunning);

// A whole cycle of 400 updates: down, a band change, up.
void GearCycle(benchmark::State& S) {
  QuietBank Bank;
  double Tick = 0;
  std::size_t Updates = 0;
  std::size_t DeviceCalls = 0;
  for (auto _ : S) {
    for (int I = 0; I < 400; ++I, ++Updates) {
      const double Lever = I < 200 ? 16383 : 0;
      // In the first cycle the last stamp is tick 20, so band 2's cue plays at tick 60 and its
      // loop starts at 69. At I = 100 the speed drop switches to band 3, and at I = 200 the
      // retraction cue plays at once, its delay long past. The cycle ends Idle with no band, ready
      // to repeat.
      const double Position = I < 20 ? 0 : I < 180 ? 8000 : I < 200 ? 16383 : I < 380 ? 6000 : 0;
      benchmark::DoNotOptimize(GearSoundCallback(Position, Lever, ++Tick, I < 100 ? 170 : 150));
    }
    // Tallying and emptying the log each cycle keeps it from growing with the iteration count.
    DeviceCalls += Bank.Log.size();
    Bank.Log.clear();
    for (RecordingBuffer* B : Bank.Buffers) B->Status = 0;
  }
  S.SetItemsProcessed(static_cast<std::int64_t>(Updates));
  S.counters["device_calls_per_update"] =
      benchmark::Counter(static_cast<double>(DeviceCalls) / static_cast<double>(Updates));
  // The rate flag divides updates by elapsed time and the invert flag turns that over into seconds
  // per update: 400 updates in 8 microseconds give 20 nanoseconds.
  S.counters["ns_per_update"] = benchmark::Counter(
      static_cast<double>(Updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(GearCycle);

}  // namespace

BENCHMARK_MAIN();
