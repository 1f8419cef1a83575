// Cost of the software mixer: one second of output with all fifteen of the
// gauge's buffers playing at once, far more than the gauge ever plays, in
// the formats a sound folder is likely to hold.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/posix/standin.h"

namespace {

// Fifteen looping buffers of 1.3 s (ten) and 0.5 s (five) holding a rough
// noise, all playing; released when the run ends.
class FifteenPlaying {
 public:
  FifteenPlaying(WORD Channels, DWORD Rate, WORD Bits) {
    DirectSoundCreate(nullptr, &Device, nullptr);
    const WORD Align = static_cast<WORD>(Channels * Bits / 8);
    WAVEFORMATEX Format{WAVE_FORMAT_PCM, Channels, Rate, Rate * Align, Align, Bits, 0};
    for (int Slot = 1; Slot <= 15; ++Slot) {
      const DWORD Size = Format.nAvgBytesPerSec * (Slot % 3 == 0 ? 5 : 13) / 10;
      DSBUFFERDESC D{20, 0xE0, Size, 0, &Format};
      IDirectSoundBuffer* B = nullptr;
      Device->CreateSoundBuffer(&D, &B, nullptr);
      LPVOID P1 = nullptr, P2 = nullptr;
      DWORD N1 = 0, N2 = 0;
      B->Lock(0, Size, &P1, &N1, &P2, &N2, 0);
      auto* Bytes = static_cast<std::uint8_t*>(P1);
      std::uint32_t Seed = 0x9E3779B9u * static_cast<std::uint32_t>(Slot);
      for (DWORD I = 0; I < N1; ++I) {
        Seed = Seed * 1664525u + 1013904223u;
        Bytes[I] = static_cast<std::uint8_t>(Seed >> 24);
      }
      B->Unlock(P1, N1, P2, 0);
      B->SetCurrentPosition(Size / 3);
      B->Play(0, 0, DSBPLAY_LOOPING);
      Buffers.push_back(B);
    }
  }
  ~FifteenPlaying() {
    for (IDirectSoundBuffer* B : Buffers) B->Release();
    Device->Release();
  }
  FifteenPlaying(const FifteenPlaying&) = delete;
  FifteenPlaying& operator=(const FifteenPlaying&) = delete;

 private:
  IDirectSound* Device = nullptr;
  std::vector<IDirectSoundBuffer*> Buffers;
};

void OneSecondOfFifteen(benchmark::State& S) {
  FifteenPlaying Bank(static_cast<WORD>(S.range(0)), static_cast<DWORD>(S.range(1)),
                      static_cast<WORD>(S.range(2)));
  std::vector<std::int16_t> Out(2 * standin::OutputRate);
  for (auto _ : S) {
    standin::MixFrames(Out.data(), standin::OutputRate);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  S.SetItemsProcessed(S.iterations() * standin::OutputRate);
}
BENCHMARK(OneSecondOfFifteen)
    ->ArgNames({"channels", "rate", "bits"})
    ->Args({1, 22050, 16})
    ->Args({1, 11025, 8})
    ->Args({1, 44100, 16})
    ->Args({2, 48000, 16})
    ->Args({1, 32000, 16})
    ->Args({2, 22050, 8})
    ->Args({2, 48000, 24})
    ->Args({6, 48000, 16})
    ->Unit(benchmark::kMicrosecond);

// Rendering that skips ahead: the mix is discarded, the cursors still move.
void OneSecondDiscarded(benchmark::State& S) {
  FifteenPlaying Bank(1, 22050, 16);
  for (auto _ : S) standin::MixFrames(nullptr, standin::OutputRate);
}
BENCHMARK(OneSecondDiscarded)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
