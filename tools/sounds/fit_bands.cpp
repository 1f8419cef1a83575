/*
 * Turns a band's distance from the take's band into a pitch ratio and shelf gain, brightens
 * samples in place, and lays out a 16-bit preview of the bands. The voicing only yields numbers:
 * the pitch ratio is not applied here, while the gain is what the two brightness routines take. A
 * loop goes through the round version, which runs the plain filter over two passes and keeps the
 * second. The preview sums its voices in doubles and clamps only at the end, so overlapping sounds
 * cannot wrap around.
 */
#include "tools/sounds/fit_bands.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gear/sequencer.h"
#include "tools/input/scenario.h"

namespace gearwind {

// With TakeBand 3, PitchStep 1.06 and 1 dB per step, band 1 gets 2 steps, a ratio of 1.1236 and +2
// dB; band 5 gets -2 steps, about 0.89 and -2 dB. The take's own band gets exactly 1 and 0 dB,
// which the brightness routines return on at once.
BandVoicing VoicingOf(int Band, int TakeBand, double PitchStep, double BrightnessStepDb) {
  BandVoicing V;
  V.Steps = TakeBand - Band;
  V.PitchRatio = std::pow(PitchStep, V.Steps);
  V.BrightnessDb = BrightnessStepDb * V.Steps;
  return V;
}

void ApplyBrightness(std::span<float> Samples, int Channels, int Rate, double GainDb,
                     double CornerHz) {
  if (GainDb == 0 || Channels <= 0) return;
  // H(s) = (G s + w) / (s + w), through the bilinear transform with the
  // corner prewarped: unity far below the corner, G far above, no peak.
  const double G = std::pow(10.0, GainDb / 20.0);
  // The tangent runs to infinity at half the sample rate, so the corner is held to 0.45 of it:
  // 2000 Hz stays as it is at 22050 Hz but becomes 1800 Hz at 4000 Hz.
  const double K = std::tan(std::numbers::pi * std::min(CornerHz, 0.45 * Rate) / Rate);
  const double B0 = (G + K) / (1 + K), B1 = (K - G) / (1 + K), A1 = (K - 1) / (1 + K);
  const auto C = static_cast<std::size_t>(Channels);
  std::vector<double> X1(C, 0.0), Y1(C, 0.0);
  for (std::size_t I = 0; I < Samples.size(); ++I) {
    const std::size_t K1 = I % C;
    const double X = Samples[I];
    const double Y = B0 * X + B1 * X1[K1] - A1 * Y1[K1];
    X1[K1] = X;
    Y1[K1] = Y;
    Samples[I] = static_cast<float>(Y);
  }
}

void ApplyBrightnessRound(std::vector<float>& Loop, int Channels, int Rate, double GainDb,
                          double CornerHz) {
  if (GainDb == 0 || Loop.empty()) return;
  // The filter forgets its start within a few ms; once round, it is in the
  // state the loop's own end leaves it in.
  std::vector<float> Twice(Loop);
  Twice.insert(Twice.end(), Loop.begin(), Loop.end());
  ApplyBrightness(Twice, Channels, Rate, GainDb, CornerHz);
  std::copy(Twice.begin() + static_cast<std::ptrdiff_t>(Loop.size()), Twice.end(), Loop.begin());
}

double PreviewRoarDelaySeconds() {
  return (LoopDelayTicks - DownCueDelayTicks) / Scenario{}.Rate;
}

std::vector<std::int16_t> MixPreview(std::span<const std::optional<PreviewBand>> Bands,
                                     int Channels, int Rate) {
  const auto C = static_cast<std::size_t>(Channels);
  const auto Frames = [C](std::span<const float> Sound) { return Sound.size() / C; };
  const auto Delay = static_cast<std::size_t>(std::lround(PreviewRoarDelaySeconds() * Rate));
  const auto Gap = static_cast<std::size_t>(std::lround(PreviewGapSeconds * Rate));
  std::vector<double> Mix;
  // Length may exceed the sound, which then repeats from its first frame; this is how the loop
  // goes round several times. An empty sound adds nothing but still extends the mix.
  const auto Add = [&Mix, C](std::span<const float> Sound, std::size_t At, std::size_t Length) {
    if (Mix.size() < (At + Length) * C) Mix.resize((At + Length) * C, 0.0);
    const std::size_t Have = Sound.size() / C;
    for (std::size_t F = 0; F < Length && Have > 0; ++F)
      for (std::size_t K = 0; K < C; ++K) Mix[(At + F) * C + K] += Sound[(F % Have) * C + K];
  };
  std::size_t At = 0;
  for (std::size_t Band = Bands.size(); Band-- > 0;) {
    if (!Bands[Band] || Bands[Band]->Loop.empty()) continue;
    const PreviewBand& B = *Bands[Band];
    Add(B.DownCue, At, Frames(B.DownCue));
    const std::size_t Roar = At + Delay;
    const std::size_t Passes = PreviewLoopPasses * Frames(B.Loop);
    Add(B.Loop, Roar, Passes);
    Add(B.UpCue, Roar + Passes, Frames(B.UpCue));
    // The next band waits for whichever ends last, cue or roar, so a down cue longer than the roar
    // is not overlapped by the next band.
    At = std::max(Mix.size() / C, Roar + Passes) + Gap;
    if (Mix.size() < At * C) Mix.resize(At * C, 0.0);
  }
  std::vector<std::int16_t> Out(Mix.size());
  // Full scale +1.0 gives 32768, one more than 16 bits hold, and is clamped to 32767; -1.0 fits
  // exactly.
  for (std::size_t I = 0; I < Mix.size(); ++I)
    Out[I] = static_cast<std::int16_t>(std::clamp(std::lround(Mix[I] * 32768.0), -32768L, 32767L));
  return Out;
}

}  // namespace gearwind
