// Measures the sound suites hold the tools' files to, written here from
// what a listener hears rather than taken from the tools: the level of a
// loop in 10 ms windows as it plays round, and the loudest sum of a clunk
// and its band's roar as a normal gear cycle plays them. Samples are
// interleaved, full scale 1.0. Header-only, standard library only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace sound_measures {

// The RMS level (dB) of every 10 ms of Loop, one every millisecond, the
// loop read round so that windows across the wrap count as any other.
inline std::vector<double> LevelsRound(const std::vector<float>& Loop, int Channels, int Rate) {
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t Frames = Loop.size() / C;
  const auto Span = static_cast<std::size_t>(Rate / 100);
  const auto Step = static_cast<std::size_t>(Rate / 1000);
  std::vector<double> Levels;
  for (std::size_t At = 0; At < Frames; At += Step) {
    double Sum = 0;
    for (std::size_t F = At; F < At + Span; ++F)
      for (std::size_t K = 0; K < C; ++K) {
        const double V = Loop[(F % Frames) * C + K];
        Sum += V * V;
      }
    Levels.push_back(10 * std::log10(std::max(Sum / static_cast<double>(Span * C), 1e-12)));
  }
  return Levels;
}

inline double Percentile(std::vector<double> Values, double P) {
  const auto Nth = static_cast<std::size_t>(P * static_cast<double>(Values.size() - 1) + 0.5);
  std::nth_element(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(Nth), Values.end());
  return Values[Nth];
}

// By how far (dB) the loop's 10 ms levels leave its own 5th to 95th
// percentile, at the worst: 0 when none does.
inline double LeavesItsSpreadDb(const std::vector<float>& Loop, int Channels, int Rate) {
  const std::vector<double> Levels = LevelsRound(Loop, Channels, Rate);
  const double Low = Percentile(Levels, 0.05), High = Percentile(Levels, 0.95);
  const auto [Least, Most] = std::minmax_element(Levels.begin(), Levels.end());
  return std::max({0.0, Low - *Least, *Most - High});
}

inline double Rms(const std::vector<float>& Samples) {
  double Sum = 0;
  for (float V : Samples) Sum += double{V} * V;
  return std::sqrt(Sum / static_cast<double>(std::max<std::size_t>(1, Samples.size())));
}

// The loudest sum (dBFS) of a mono clunk and a mono roar at Rate as a normal
// cycle plays them: the clunk at the first update of tick stamp + 40 or
// later, the roar from its first frame at the first of stamp + 49 or later,
// 18.2 ticks a second, each update anywhere in its tick or one tick late:
// the roar starts 8 to 10 ticks after the clunk.
inline double NormalCycleSumDbfs(const std::vector<float>& Clunk, const std::vector<float>& Roar,
                                 int Rate) {
  double Loudest = 0;
  const auto From = static_cast<std::size_t>(std::ceil(8 / 18.2 * Rate));
  const auto To = static_cast<std::size_t>(10 / 18.2 * Rate);
  for (std::size_t Start = From; Start <= To; ++Start)
    for (std::size_t I = Start; I < Clunk.size(); ++I)
      Loudest = std::max(Loudest, std::fabs(double{Clunk[I]} + Roar[(I - Start) % Roar.size()]));
  return 20 * std::log10(Loudest);
}

}  // namespace sound_measures
