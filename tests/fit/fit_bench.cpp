// How long fit takes for a 10 s, 48 kHz stereo float recording made into a
// loop (read, downmix, resample, section, crossfade, gain, dither, write),
// mono and stereo; and its resampler beside `sox rate -v` on the same
// 10 s of mono audio, sox timed as a whole command (start, read, write);
// and the check of a folder of fifteen slots with all its figures.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/scratch.h"
#include "tools/audio/audio_in.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/fit.h"
#include "tools/sounds/sound_check.h"
#include "tools/sounds/sound_stage.h"

namespace {

namespace fs = std::filesystem;

struct Inputs {
  test_support::ScratchFolder Scratch{"quav-fit-bench"};
  fs::path Root = Scratch.Root, Stereo, Mono, Sound;
  Inputs() {
    Sound = Root / "Sound";
    fs::create_directories(Sound);
    Stereo = Root / "roar.wav";
    Mono = Root / "roar_mono.wav";
    const std::string Make =
        "sox -m \"|sox -n -r 48000 -c 2 -p synth 10 whitenoise gain -18\" "
        "\"|sox -n -r 48000 -c 2 -p synth 10 sine 440 gain -14\" -e floating-point -b 32 '" +
        Stereo.string() + "' && sox '" + Stereo.string() + "' -c 1 '" + Mono.string() + "'";
    if (std::system(Make.c_str()) != 0) std::abort();
  }
};

const Inputs& Made() {
  static const Inputs Once;
  return Once;
}

void FitLoop(benchmark::State& State) {
  gearwind::FitOptions O;
  O.Input = Made().Stereo;
  O.Slots = {1};
  O.OutputFolder = Made().Sound;
  O.Stereo = State.range(0) == 2;
  O.Force = true;
  for (auto _ : State) benchmark::DoNotOptimize(gearwind::FitSounds(O));
  State.SetLabel(O.Stereo ? "stereo" : "mono");
}
BENCHMARK(FitLoop)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResampleOurs(benchmark::State& State) {
  const gearwind::SourceAudio Mono = gearwind::ReadSourceAudio(Made().Mono);
  for (auto _ : State) benchmark::DoNotOptimize(gearwind::Resample(Mono.Samples, 1, 48000, 22050));
}
BENCHMARK(ResampleOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResampleSox(benchmark::State& State) {
  const std::string Command = "sox '" + Made().Mono.string() + "' -e floating-point -b 32 '" +
                              (Made().Root / "sox_out.wav").string() + "' rate -v 22050";
  for (auto _ : State)
    if (std::system(Command.c_str()) != 0) State.SkipWithError("sox failed");
}
BENCHMARK(ResampleSox)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole check of a folder of fifteen slots (the demo set, 16-bit mono
// at 22.05 kHz): the bank's load, then peaks, true peaks, loudness, every
// loop's seam and every cue over its loop.
void CheckFifteenSlots(benchmark::State& State) {
  const fs::path Folder = Made().Root / "Demo";
  gearwind::WriteDemoSounds(Folder);
  gearwind::SoundStage Stage{Folder};
  for (auto _ : State) benchmark::DoNotOptimize(gearwind::CheckSoundFolder());
}
BENCHMARK(CheckFifteenSlots)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
