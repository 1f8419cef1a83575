// The loop's section, seam and start. Loudness here is R128's K-weighting
// (the two filters of BS.1770: a high shelf of +4 dB above 1.7 kHz, a high-
// pass at 38 Hz) over whole stretches without gating, which is what a
// stretch of steady sound reads on a short-term meter; the steadiness is the
// plain 50 ms RMS, as before.
#include "tools/sounds/loop_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "tools/audio/resample.h"

namespace gearwind {

namespace {

std::size_t FramesOf(std::span<const float> Samples, int Channels) {
  return Samples.size() / static_cast<std::size_t>(Channels);
}

// Coefficients are already divided by the leading denominator term, so A1 and A2 are the only
// feedback. The defaults pass a signal unchanged, and KStages leaves the high-pass's B0 at that
// default of 1.
struct Biquad {
  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
};

// BS.1770's two stages at Rate, from their analogue prototypes by the
// bilinear transform.
std::pair<Biquad, Biquad> KStages(int Rate) {
  Biquad Shelf, HighPass;
  {
    const double F0 = 1681.974450955533, GainDb = 3.999843853973347, Q = 0.7071752369554196;
    const double K = std::tan(std::numbers::pi * F0 / Rate);
    const double Vh = std::pow(10.0, GainDb / 20), Vb = std::pow(Vh, 0.4996667741545416);
    const double A0 = 1 + K / Q + K * K;
    Shelf.B0 = (Vh + Vb * K / Q + K * K) / A0;
    Shelf.B1 = 2 * (K * K - Vh) / A0;
    Shelf.B2 = (Vh - Vb * K / Q + K * K) / A0;
    Shelf.A1 = 2 * (K * K - 1) / A0;
    Shelf.A2 = (1 - K / Q + K * K) / A0;
  }
  {
    const double F0 = 38.13547087602444, Q = 0.5003270373238773;
    const double K = std::tan(std::numbers::pi * F0 / Rate);
    const double A0 = 1 + K / Q + K * K;
    // With B0 at 1 the numerator is 1, -2, 1, which sums to zero and so removes a constant offset
    // entirely.
    HighPass.B1 = -2;
    HighPass.B2 = 1;
    HighPass.A1 = 2 * (K * K - 1) / A0;
    HighPass.A2 = (1 - K / Q + K * K) / A0;
  }
  return {Shelf, HighPass};
}

// Silence gives minus infinity rather than a made-up floor, and RankSections tests for it with
// isfinite. A mean square of 0.01 gives -20.691.
double Lufs(double MeanSquare) {
  return MeanSquare > 0 ? -0.691 + 10 * std::log10(MeanSquare)
                        : -std::numeric_limits<double>::infinity();
}

// Running sums, so that any run of hops averages in one step.
std::vector<double> Running(const std::vector<double>& Values) {
  // One entry longer than Values, with a leading zero, so the sum over [A, B) is Sums[B] -
  // Sums[A]. Values 1, 2, 3 give 0, 1, 3, 6, and the last two sum to 6 - 1 = 5.
  std::vector<double> Sums(Values.size() + 1, 0.0);
  for (std::size_t I = 0; I < Values.size(); ++I) Sums[I + 1] = Sums[I] + Values[I];
  return Sums;
}

}  // namespace

// Never zero, because the levels are divided by it. A 10 ms step at 22050 Hz is 220.5 frames and
// rounds to 221, so hop positions must be computed from this count and not from milliseconds.
std::size_t HopFrames(int Rate) {
  return std::max<std::size_t>(
      1, static_cast<std::size_t>(std::lround(SectionStepMs * Rate / 1000.0)));
}

KWeighting::KWeighting(int Channels, int Rate)
    : ShelfState(static_cast<std::size_t>(Channels)),
      HighPassState(static_cast<std::size_t>(Channels)) {
  const auto [S, H] = KStages(Rate);
  Shelf = {S.B0, S.B1, S.B2, S.A1, S.A2};
  HighPass = {H.B0, H.B1, H.B2, H.A1, H.A2};
}

// The filter memory is kept between calls, so a take fed in consecutive blocks comes out as if
// filtered in one go. Each block must hold whole frames, or the channels would swap memories; an
// unrelated take needs a new object.
void KWeighting::Run(std::span<const float> Frames, std::vector<float>& Out) {
  const std::size_t C = ShelfState.size();
  Out.resize(Frames.size());
  const auto Step = [](const Stage& F, Memory& M, double X) {
    const double Y = F.B0 * X + F.B1 * M.X1 + F.B2 * M.X2 - F.A1 * M.Y1 - F.A2 * M.Y2;
    M.X2 = M.X1;
    M.X1 = X;
    M.Y2 = M.Y1;
    M.Y1 = Y;
    return Y;
  };
  for (std::size_t K = 0; K < C; ++K) {
    Memory A = ShelfState[K], B = HighPassState[K];
    for (std::size_t I = K; I < Frames.size(); I += C)
      Out[I] = static_cast<float>(Step(HighPass, B, Step(Shelf, A, Frames[I])));
    ShelfState[K] = A;
    HighPassState[K] = B;
  }
}

// Only whole hops are measured; a shorter remainder at the end is dropped. Plain is a mean over
// all samples, while Weighted sums the channels' mean squares, as the loudness standard does. Mono
// is doubled to count as the same signal on two sides: 0.01 in one channel reads 0.02, like stereo
// with 0.01 in each.
TakeLevels LevelsOf(std::span<const float> Samples, int Channels, int Rate) {
  const auto C = static_cast<std::size_t>(Channels);
  TakeLevels L;
  L.Hop = HopFrames(Rate);
  const std::size_t Hops = FramesOf(Samples, Channels) / L.Hop;
  std::vector<float> Weighted;
  KWeighting(Channels, Rate).Run(Samples.subspan(0, Hops * L.Hop * C), Weighted);
  const double Twice = Channels == 1 ? 2.0 : 1.0;
  for (std::size_t H = 0; H < Hops; ++H) {
    double Plain = 0, Heard = 0;
    for (std::size_t I = H * L.Hop * C; I < (H + 1) * L.Hop * C; ++I) {
      Plain += double{Samples[I]} * Samples[I];
      Heard += double{Weighted[I]} * Weighted[I];
    }
    L.Plain.push_back(Plain / static_cast<double>(L.Hop * C));
    L.Weighted.push_back(Twice * Heard / static_cast<double>(L.Hop));
  }
  return L;
}

// Scores each hop-aligned start within [First, Last), drops those too far below the loudest, and
// takes the rest from steadiest to least steady, skipping any too near one already chosen. Running
// sums make each score cost the same however long the section is. Start positions in the result
// are frames of the whole take, not offsets from First.
SectionRanking RankSections(const TakeLevels& Levels, std::size_t Frames, std::size_t First,
                            std::size_t Last, std::size_t Count) {
  const std::size_t Hop = std::max<std::size_t>(1, Levels.Hop);
  const auto PerWindow = static_cast<std::size_t>(std::lround(SteadinessWindowMs / SectionStepMs));
  SectionRanking Ranking;
  // Starts lie on the hops from the take's first frame: a section's own
  // --from and --to find it again.
  const std::size_t FirstHop = (First + Hop - 1) / Hop;
  const std::size_t Hops = std::min(Levels.Plain.size(), Last / Hop);
  const std::size_t Covered = std::max<std::size_t>(1, Frames / Hop);
  // The number of steadiness windows that fit wholly inside a section: 300 hops with 5 per window
  // give 296. A section shorter than one window is still judged by one.
  const std::size_t Inside = Covered >= PerWindow ? Covered - PerWindow + 1 : 1;
  // The 50 ms RMS in dB from each hop on, and running sums of it, of its
  // square and of the K-weighted energy.
  std::vector<double> Sum1(1, 0.0), Sum2(1, 0.0);
  for (std::size_t W = FirstHop; W + PerWindow <= Hops; ++W) {
    double Mean = 0;
    for (std::size_t K = 0; K < PerWindow; ++K) Mean += Levels.Plain[W + K];
    // The floor of 1e-12 reads as -120 dB. Without it a silent window would put minus infinity
    // into the running sums, and every later difference would be NaN.
    const double Db = 10.0 * std::log10(std::max(Mean / static_cast<double>(PerWindow), 1e-12));
    Sum1.push_back(Sum1.back() + Db);
    Sum2.push_back(Sum2.back() + Db * Db);
  }
  const std::size_t Windows = Sum1.size() - 1;
  const std::vector<double> Loud = Running(Levels.Weighted);
  const auto Starts = [&](std::size_t K) {
    // Both limits matter: the section must end by Last, and all its windows must exist. Sum1 and
    // Sum2 are indexed from FirstHop, whereas Loud is indexed from the take's first hop, hence the
    // shift in LevelAt only.
    return (FirstHop + K) * Hop + Frames <= Last && K + Inside <= Windows;
  };
  const auto LevelAt = [&](std::size_t K) {
    const std::size_t From = FirstHop + K, To = std::min(From + Covered, Levels.Weighted.size());
    return Lufs((Loud[To] - Loud[From]) / static_cast<double>(std::max<std::size_t>(1, To - From)));
  };
  const auto SpreadAt = [&](std::size_t K) {
    const double N = static_cast<double>(Inside);
    const double Mean = (Sum1[K + Inside] - Sum1[K]) / N;
    // Standard deviation in dB, from the mean of the squares less the square of the mean. Rounding
    // can leave a tiny negative for a perfectly steady sound, which the square root must not see.
    return std::sqrt(std::max(0.0, (Sum2[K + Inside] - Sum2[K]) / N - Mean * Mean));
  };
  // When no start fits, the section begins at First regardless, and its zero spread and loudness
  // are placeholders, not measurements. The caller may get a section that runs past Last.
  if (!Starts(0)) {
    Ranking.Best.push_back({First, Frames, 0, 0});
    return Ranking;
  }
  Ranking.LoudestLufs = -std::numeric_limits<double>::infinity();
  for (std::size_t K = 0; Starts(K); ++K)
    Ranking.LoudestLufs = std::max(Ranking.LoudestLufs, LevelAt(K));
  // A take of digital silence reads the same everywhere: every stretch is near.
  const double Floor = std::isfinite(Ranking.LoudestLufs)
                           ? Ranking.LoudestLufs - SectionNearLoudestDb
                           : -std::numeric_limits<double>::infinity();
  std::vector<std::pair<float, std::uint32_t>> Near;  // spread, start hop
  for (std::size_t K = 0; Starts(K); ++K)
    if (LevelAt(K) >= Floor)
      Near.emplace_back(static_cast<float>(SpreadAt(K)), static_cast<std::uint32_t>(K));
  // Stable, so among equally steady starts the earliest in the take wins and the result is
  // repeatable.
  std::stable_sort(Near.begin(), Near.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  for (const auto& [Spread, K] : Near) {
    if (Ranking.Best.size() >= std::max<std::size_t>(1, Count)) break;
    const std::size_t Start = (FirstHop + K) * Hop;
    const bool Apart = std::all_of(Ranking.Best.begin(), Ranking.Best.end(), [&](const Section& B) {
      const std::size_t Gap = Start > B.Start ? Start - B.Start : B.Start - Start;
      // Starts must lie at least half a section apart, so two choices share at most half their
      // sound. With 1000 frames and one chosen at 200, a start at 600 is refused and one at 700
      // accepted.
      return 2 * Gap >= Frames;
    });
    if (Apart) Ranking.Best.push_back({Start, Frames, SpreadAt(K), LevelAt(K)});
  }
  return Ranking;
}

// A take shorter than Frames is measured over its whole length instead; one with no hops gives
// minus infinity.
double LoudestStretchLufs(const TakeLevels& Levels, std::size_t Frames) {
  const std::vector<double> Sums = Running(Levels.Weighted);
  const std::size_t Hops = Sums.size() - 1;
  const std::size_t Covered = std::clamp<std::size_t>(Frames / std::max<std::size_t>(1, Levels.Hop),
                                                      1, std::max<std::size_t>(1, Hops));
  double Loudest = 0;
  for (std::size_t K = 0; K + Covered <= Hops; ++K)
    Loudest = std::max(Loudest, (Sums[K + Covered] - Sums[K]) / static_cast<double>(Covered));
  return Lufs(Loudest);
}

// Slides the stretch that will fade out around the nominal loop end and compares it with the head
// by normalised correlation, where 1 means the same shape whatever the level. Section must hold at
// least LoopFrames + FadeFrames frames, because offset 0 is scored whatever the limits are.
SeamJoin ChooseSeamJoin(std::span<const float> Section, int Channels, std::size_t LoopFrames,
                        std::size_t FadeFrames, std::size_t Reach, std::size_t Later) {
  SeamJoin Join;
  if (FadeFrames == 0) return Join;
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t Frames = FramesOf(Section, Channels);
  // The later limit keeps the tail inside Section, the earlier one keeps the loop no shorter than
  // its fade. With 1000 frames, a loop of 800 and a fade of 100, the join may move at most 100
  // later or 700 earlier, less if Reach or Later is smaller.
  Later = std::min({Later, Reach, Frames - std::min(Frames, LoopFrames + FadeFrames)});
  const std::size_t Earlier = std::min(Reach, LoopFrames - std::min(LoopFrames, FadeFrames));
  // Energy of each frame, summed over the channels, and running sums of it.
  std::vector<double> Power(Frames + 1, 0.0);
  for (std::size_t F = 0; F < Frames; ++F) {
    double Sum = 0;
    for (std::size_t K = 0; K < C; ++K) Sum += double{Section[F * C + K]} * Section[F * C + K];
    Power[F + 1] = Power[F] + Sum;
  }
  const double Head = Power[FadeFrames];
  const auto Correlation = [&](std::ptrdiff_t Offset) {
    const auto Tail = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(LoopFrames) + Offset);
    const double TailPower = Power[Tail + FadeFrames] - Power[Tail];
    if (Head <= 0 || TailPower <= 0) return 0.0;
    double Dot = 0;
    const float* A = Section.data();
    const float* B = Section.data() + Tail * C;
    for (std::size_t I = 0; I < FadeFrames * C; ++I) Dot += double{A[I]} * B[I];
    return Dot / std::sqrt(Head * TailPower);
  };
  std::vector<double> Scores;
  const auto Lowest = -static_cast<std::ptrdiff_t>(Earlier);
  for (std::ptrdiff_t Offset = Lowest; Offset <= static_cast<std::ptrdiff_t>(Later); ++Offset)
    Scores.push_back(Correlation(Offset));
  const double Best = *std::max_element(Scores.begin(), Scores.end());
  Join.Correlation = Scores[static_cast<std::size_t>(-Lowest)];
  // Noise has no offset that truly matches, so the nominal length stays, with its own correlation
  // for the fade to use.
  if (Best < SeamAlikeCorrelation) return Join;
  for (std::size_t I = 0; I < Scores.size(); ++I) {
    const std::ptrdiff_t Offset = Lowest + static_cast<std::ptrdiff_t>(I);
    if (Scores[I] < Best - 0.02) continue;
    // Among offsets within 0.02 of the best, the one nearest zero wins, since less resampling is
    // then needed. If 0 scores 0.60, -12 scores 0.89 and 40 scores 0.90, -12 is chosen. An equal
    // distance keeps the earlier offset.
    if (Join.Correlation < Best - 0.02 || std::abs(Offset) < std::abs(Join.OffsetFrames)) {
      Join.OffsetFrames = Offset;
      Join.Correlation = Scores[I];
    }
  }
  return Join;
}

// The head fades in while the sound just after the loop's end fades out, so the first frame nearly
// equals the one that would have followed the last, and the wrap runs on as the recording did.
// Section must reach FadeFrames beyond the joined length.
std::vector<float> MakeSeamlessLoop(std::span<const float> Section, int Channels,
                                    std::size_t LoopFrames, std::size_t FadeFrames,
                                    const SeamJoin& Join) {
  const auto C = static_cast<std::size_t>(Channels);
  const auto Length =
      static_cast<std::size_t>(static_cast<std::ptrdiff_t>(LoopFrames) + Join.OffsetFrames);
  std::vector<float> Loop(Section.begin(),
                          Section.begin() + static_cast<std::ptrdiff_t>(Length * C));
  // The lower bound keeps the gain finite: at the middle of the fade the root is of (1 + R) / 2,
  // which vanishes as R nears -1.
  const double R = std::clamp(Join.Correlation, LeastFadeCorrelation, 1.0);
  for (std::size_t I = 0; I < FadeFrames; ++I) {
    const double T = (static_cast<double>(I) + 0.5) / static_cast<double>(FadeFrames);
    // Keeps the power level through the fade for two sounds of equal power and correlation R. At R
    // = 1 the gain is 1 and the fade is linear; at R = 0 the midpoint gain is 1.414, giving each
    // side 0.707, an equal-power fade.
    const double A = 1 / std::sqrt(T * T + (1 - T) * (1 - T) + 2 * R * T * (1 - T));
    const double In = A * T, Out = A * (1 - T);
    for (std::size_t K = 0; K < C; ++K)
      Loop[I * C + K] =
          static_cast<float>(In * Section[I * C + K] + Out * Section[(Length + I) * C + K]);
  }
  if (Length == LoopFrames) return Loop;
  return ResampleCycle(Loop, Channels, LoopFrames);
}

std::vector<float> ResampleCycle(std::span<const float> Loop, int Channels, std::size_t ToFrames) {
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t From = FramesOf(Loop, Channels);
  if (From == ToFrames) return {Loop.begin(), Loop.end()};
  // Three times round, the middle one kept: the filter reads the wrap as it
  // reads any other point.
  std::vector<float> In;
  In.reserve(3 * Loop.size());
  for (int Pass = 0; Pass < 3; ++Pass) In.insert(In.end(), Loop.begin(), Loop.end());
  std::vector<float> Out(3 * ToFrames * C);
  const std::size_t Done = ResampleFrames(In.data(), 3 * From, Channels, static_cast<double>(From),
                                          static_cast<double>(ToFrames), ResampleQuality::VeryHigh,
                                          Out.data(), 3 * ToFrames);
  // Only the middle third is returned, so a few frames missing from the end of the third pass do
  // no harm, but the second must be complete.
  if (Done < 2 * ToFrames) throw std::runtime_error("resampling the loop came out short");
  return {Out.begin() + static_cast<std::ptrdiff_t>(ToFrames * C),
          Out.begin() + static_cast<std::ptrdiff_t>(2 * ToFrames * C)};
}

// Finds a frame to start playback from where the samples are close to zero, so the start does not
// click, and where the surrounding 10 ms are not unusually loud. The result is meant as a frame
// index for RotateLoop.
std::size_t QuietStart(std::span<const float> Loop, int Channels, int Rate,
                       std::size_t FadeFrames) {
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t Frames = FramesOf(Loop, Channels);
  if (Frames < 2) return 0;
  const std::size_t Span = std::clamp<std::size_t>(static_cast<std::size_t>(Rate / 100), 1, Frames);
  // Two rounds are summed so that a window crossing the wrap is still one subtraction: From is
  // below Frames and Span is at most Frames, so the index never passes 2 * Frames.
  std::vector<double> Power(2 * Frames + 1, 0.0);
  for (std::size_t F = 0; F < 2 * Frames; ++F) {
    double Sum = 0;
    for (std::size_t K = 0; K < C; ++K) {
      const double V = Loop[(F % Frames) * C + K];
      Sum += V * V;
    }
    Power[F + 1] = Power[F] + Sum;
  }
  // The 10 ms centred on frame F, the loop read round.
  const auto Around = [&](std::size_t F) {
    const std::size_t From = (F + Frames - Span / 2) % Frames;
    return Power[From + Span] - Power[From];
  };
  std::vector<double> Levels;
  for (std::size_t F = 0; F < Frames; F += std::max<std::size_t>(1, Span / 2))
    Levels.push_back(Around(F));
  std::nth_element(Levels.begin(), Levels.begin() + static_cast<std::ptrdiff_t>(Levels.size() / 2),
                   Levels.end());
  // No louder than typical: within a dB of the median, so that a steady
  // tone, whose 10 ms levels differ by a hair, may start anywhere.
  const double Median = Levels[Levels.size() / 2] * std::pow(10.0, QuietStartAboveMedianDb / 10);
  // A loop too short to leave its crossfade aside may start anywhere.
  std::size_t First = FadeFrames == 0 ? 0 : FadeFrames + Span;
  // Start frames avoid the crossfade and the last Span frames: with 1000 frames, a fade of 100 and
  // a Span of 20, the search covers 120 to 979.
  std::size_t Last = FadeFrames == 0 ? Frames : Frames - std::min(Frames, Span);
  if (First >= Last) First = 0, Last = Frames;
  std::size_t Best = First;
  double Smallest = std::numeric_limits<double>::infinity();
  for (std::size_t F = First; F < Last; ++F) {
    double Largest = 0;
    for (std::size_t K = 0; K < C; ++K)
      Largest = std::max(Largest, double{std::fabs(Loop[F * C + K])});
    // A frame counts by its loudest channel, so all of them are near zero together. The strict
    // comparison keeps the earliest of equals, and First is returned if no frame passes the level
    // test.
    if (Largest < Smallest && Around(F) <= Median) {
      Smallest = Largest;
      Best = F;
    }
  }
  return Best;
}

// Frames before Frame move to the end in order: five frames rotated by 2 become 2, 3, 4, 0, 1. The
// old wrap from 4 to 0 is now inside, and the new wrap from 1 to 2 was already continuous, so no
// new seam appears. Frame must not exceed the loop's frame count.
void RotateLoop(std::vector<float>& Loop, int Channels, std::size_t Frame) {
  std::rotate(
      Loop.begin(),
      Loop.begin() + static_cast<std::ptrdiff_t>(Frame * static_cast<std::size_t>(Channels)),
      Loop.end());
}

}  // namespace gearwind
