// The time an install spends on its sounds: LoadSoundBank on the stand-in
// platform reading a folder of fifteen files shaped like a real set (16-bit
// mono at 22.05 kHz, each as long as its buffer), then ReleaseSoundBank.
// The files sit in the page cache after the first pass, so the figure is
// the cost of the reader, the file layer and the device, not of a disk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>

#include "platform/posix/standin.h"
#include "sound/sound_bank.h"
#include "sound/voices.h"
#include "tests/support/gauge_folder.h"

namespace {

void LoadAndReleaseWholeBank(benchmark::State& State) {
  gauge_folder::Folder Sounds;
  std::uintmax_t FileBytes = 0;
  for (int Slot = 1; Slot <= gauge_folder::SlotCount; ++Slot) {
    Sounds.Put(Slot, gauge_folder::RealisticFile(Slot, gauge_folder::LengthTenths(Slot) / 10.0));
    FileBytes += std::filesystem::file_size(Sounds.PathOf(Slot));
  }
  HWND Window = standin::RegisterWindow("FS98MAIN");

  for (auto _ : State) {
    LoadSoundBank();
    int Loaded = 0;
    for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) Loaded += VoiceOf(Slot) != nullptr;
    if (Loaded != SoundSlotCount) State.SkipWithError("not every slot loaded");
    ReleaseSoundBank();
  }

  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * FileBytes));
  State.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(State.iterations() * SoundSlotCount), benchmark::Counter::kIsRate);
  standin::UnregisterWindow(Window);
}
BENCHMARK(LoadAndReleaseWholeBank)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
