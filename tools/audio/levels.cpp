// Loudness comes from libebur128. The true peak is the sample peak of the
// sound oversampled to 192 kHz or more with libsoxr: libebur128's own short
// interpolator reads noise with content near the top of the band up to
// half a dB low, where a proper resampler (as ffmpeg's meter uses) does not.
// The peaks, the seam and the overlap are plain sums over the samples.
#include "tools/audio/levels.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tools/audio/resample.h"

namespace gearwind {

namespace {

// Turns interleaved float samples into level figures. Single sounds, loops and sounds given in
// blocks each fill a libebur128 meter and go through Finish, which decides whether there is a
// loudness to report. The seam of a loop is judged from sample steps and from short-window levels
// taken off a running energy sum. The cue functions that take a start window share ForEachOverlap,
// which pairs the samples that sound together, while the gain for any start needs just the signed
// peaks of each sound. LoudnessMeter alone keeps state from call to call.
constexpr double SecondsLoopedForLoudness = 3.0;
constexpr double SeamRmsSeconds = 0.010;
constexpr double OverlapStepSeconds = 0.010;
constexpr double TruePeakRate = 192000;

struct StateDeleter {
  // ebur128_destroy takes the address of a pointer and clears that pointer; here it clears this
  // function's own copy, which is enough because the unique_ptr is giving the state up anyway.
  void operator()(ebur128_state* State) const { ebur128_destroy(&State); }
};
using Meter = std::unique_ptr<ebur128_state, StateDeleter>;

// A mono sound is heard on both speakers: its one channel counts twice.
Meter MakeMeter(int Channels, int Rate, int Mode = EBUR128_MODE_I) {
  ebur128_state* State =
      ebur128_init(static_cast<unsigned>(Channels), static_cast<unsigned long>(Rate), Mode);
  if (State == nullptr) throw std::runtime_error("no memory for the loudness meter");
  if (Channels == 1 && ebur128_set_channel(State, 0, EBUR128_DUAL_MONO) != EBUR128_SUCCESS) {
    // No Meter owns the state yet, so it has to be freed by hand before the throw.
    ebur128_destroy(&State);
    throw std::runtime_error("the loudness meter takes no dual-mono channel");
  }
  return Meter(State);
}

// Takes the channels together and returns 0 for an empty span, which ToDb turns into -inf.
double SamplePeak(std::span<const float> Samples) {
  float Peak = 0;
  for (float V : Samples) Peak = std::max(Peak, std::fabs(V));
  return Peak;
}

// The peak of Samples oversampled by a whole factor of at least 4 to 192 kHz
// or more. Looped, the sound is oversampled three times over and the middle
// pass read, so the wrap counts and the edges do not.
double TruePeak(std::span<const float> Samples, int Channels, int Rate, bool Looped) {
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t Frames = Samples.size() / C;
  if (Frames == 0) return 0;
  // At 44.1 kHz 192000 / 44100 is 4.35, so the factor is 5 and the rate 220.5 kHz; at 48 kHz it is
  // exactly 4; at 96 kHz the quotient of 2 is raised to 4.
  const int Factor = std::max(4, static_cast<int>(std::ceil(TruePeakRate / Rate)));
  std::vector<float> In(Samples.begin(), Samples.end());
  if (Looped) {
    In.reserve(3 * Samples.size());
    // Copies from Samples and not from In itself, since inserting a vector's own range into it is
    // not allowed.
    for (int Pass = 0; Pass < 2; ++Pass) In.insert(In.end(), Samples.begin(), Samples.end());
  }
  const std::size_t InFrames = In.size() / C;
  std::vector<float> Out(InFrames * static_cast<std::size_t>(Factor) * C);
  const std::size_t Done =
      ResampleFrames(In.data(), InFrames, Channels, Rate, static_cast<double>(Rate) * Factor,
                     ResampleQuality::High, Out.data(), InFrames * Factor);
  std::size_t From = 0, To = Done;
  if (Looped) {
    // The middle pass of a 1000-frame loop at factor 4 is output frames 4000 to 8000. Both ends
    // are held to Done, so that the span read below stays within what the resampler wrote.
    From = std::min(Done, Frames * static_cast<std::size_t>(Factor));
    To = std::min(Done, 2 * Frames * static_cast<std::size_t>(Factor));
  }
  return SamplePeak(std::span<const float>(Out).subspan(From * C, (To - From) * C));
}

LevelFigures Finish(const Meter& M, double Seconds, double Peak, double Oversampled) {
  LevelFigures F;
  // The peaks are filled in before the early returns, so a sound too short or too quiet for a
  // loudness still reports them.
  F.SamplePeakDbfs = ToDb(Peak);
  // The oversampled peak is never below the samples themselves.
  F.TruePeakDbtp = ToDb(std::max(Oversampled, Peak));
  if (Seconds < ShortestMeasurableSeconds) {
    F.State = LoudnessState::TooShort;
    return F;
  }
  double Lufs = 0;
  // libebur128 gives -inf when no block passes its gate, and that counts as silent. IntegratedLufs
  // then keeps its default of 0, which means nothing unless State is Measured.
  if (ebur128_loudness_global(M.get(), &Lufs) != EBUR128_SUCCESS || !std::isfinite(Lufs)) {
    F.State = LoudnessState::Silent;
    return F;
  }
  F.State = LoudnessState::Measured;
  F.IntegratedLufs = Lufs;
  return F;
}

std::size_t FramesOf(std::span<const float> Samples, int Channels) {
  // Whole frames: seven stereo samples make three, and the odd one is left out. The test keeps a
  // channel count of zero from dividing.
  return Channels > 0 ? Samples.size() / static_cast<std::size_t>(Channels) : 0;
}

}  // namespace

// With Peaks false, the loudness alone.
LevelFigures MeasureLevels(std::span<const float> Samples, int Channels, int Rate, bool Peaks);

double ToDb(double Linear) {
  // Full scale 1.0 gives 0 dB and 0.5 about -6.0. Zero and below take the other branch, so log10
  // never sees them.
  return Linear > 0 ? 20.0 * std::log10(Linear) : -std::numeric_limits<double>::infinity();
}

Loudness MeasureLoudness(std::span<const float> Samples, int Channels, int Rate) {
  const LevelFigures F = MeasureLevels(Samples, Channels, Rate, false);
  return {F.State, F.IntegratedLufs};
}

LevelFigures MeasureLevels(std::span<const float> Samples, int Channels, int Rate) {
  return MeasureLevels(Samples, Channels, Rate, true);
}

// Defined here, so levels.h can hold a pointer to it without including ebur128.h.
struct LoudnessMeter::State {
  Meter Counted;
};

LoudnessMeter::LoudnessMeter(int ChannelCount, int SampleRate)
    : Counter(std::make_unique<State>()), Channels(ChannelCount), Rate(SampleRate) {
  // The histogram flag only changes how the gating blocks are stored; ebur128_loudness_global
  // still needs the integrated mode beside it.
  Counter->Counted = MakeMeter(Channels, Rate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
}

// Has to stand after State is complete, because destroying the unique_ptr deletes a State.
LoudnessMeter::~LoudnessMeter() = default;

// Blocks must be cut between frames: samples left over from a partial frame are dropped, not
// carried into the next call. The meter keeps its filters and gating blocks from call to call, so
// where the cuts fall makes no difference otherwise.
void LoudnessMeter::Add(std::span<const float> Samples) {
  const std::size_t Count = FramesOf(Samples, Channels);
  if (Count == 0) return;
  ebur128_add_frames_float(Counter->Counted.get(), Samples.data(), Count);
  Frames += Count;
}

Loudness LoudnessMeter::Result() const {
  // The length comes from the frames added so far: at 48 kHz, 19200 of them reach the 0.4 s that
  // Finish asks for. The peaks are passed as 0 because they are not part of the result.
  const LevelFigures F = Finish(Counter->Counted, static_cast<double>(Frames) / Rate, 0, 0);
  return {F.State, F.IntegratedLufs};
}

LevelFigures MeasureLevels(std::span<const float> Samples, int Channels, int Rate, bool Peaks) {
  const Meter M = MakeMeter(Channels, Rate);
  const std::size_t Frames = FramesOf(Samples, Channels);
  // With no whole frame the meter stays empty, and the length of 0 makes Finish answer TooShort.
  if (Frames > 0) ebur128_add_frames_float(M.get(), Samples.data(), Frames);
  return Finish(M, static_cast<double>(Frames) / Rate, Peaks ? SamplePeak(Samples) : 0,
                Peaks ? TruePeak(Samples, Channels, Rate, false) : 0);
}

LevelFigures MeasureLoopLevels(std::span<const float> Loop, int Channels, int Rate) {
  const Meter M = MakeMeter(Channels, Rate);
  const std::size_t Frames = FramesOf(Loop, Channels);
  // An empty loop has to leave here, since its length divides below.
  if (Frames == 0) return Finish(M, 0, 0, 0);
  const double Seconds = static_cast<double>(Frames) / Rate;
  // A loop of 0.5 s is played 6 times, one of 10 s the minimum of 3.
  const int Passes = std::max(3, static_cast<int>(std::ceil(SecondsLoopedForLoudness / Seconds)));
  // One meter hears the passes back to back, so its filters run on across each wrap as they would
  // in playback.
  for (int Pass = 0; Pass < Passes; ++Pass) ebur128_add_frames_float(M.get(), Loop.data(), Frames);
  // A loop shorter than the gating block is still heard for as long as it
  // plays, so its looped loudness is measurable.
  return Finish(M, Seconds * Passes, SamplePeak(Loop), TruePeak(Loop, Channels, Rate, true));
}

SeamFigures MeasureSeam(std::span<const float> Loop, int Channels, int Rate) {
  SeamFigures S;
  const std::size_t Frames = FramesOf(Loop, Channels);
  // A single frame has no step inside it; the figures stay 0, which reads as no click and no
  // change of level.
  if (Frames < 2) return S;
  const auto C = static_cast<std::size_t>(Channels);
  std::vector<float> Steps;
  Steps.reserve((Frames - 1) * C);
  for (std::size_t I = 0; I + 1 < Frames; ++I)
    for (std::size_t K = 0; K < C; ++K)
      Steps.push_back(std::fabs(Loop[(I + 1) * C + K] - Loop[I * C + K]));
  // Zero-based rank: 1500 steps give ceil(1498.5) - 1 = 1498, the second largest, and 500 give
  // 499, the largest. With at least one step the rank cannot fall below 0.
  const auto Rank =
      static_cast<std::size_t>(std::ceil(0.999 * static_cast<double>(Steps.size()))) - 1;
  std::nth_element(Steps.begin(), Steps.begin() + static_cast<std::ptrdiff_t>(Rank), Steps.end());
  S.InsideStep999 = Steps[Rank];
  for (std::size_t K = 0; K < C; ++K)
    S.WrapStep = std::max<double>(S.WrapStep, std::fabs(Loop[K] - Loop[(Frames - 1) * C + K]));

  // 480 frames at 48 kHz. The limit of half the loop keeps the first and last windows from
  // overlapping, and with two frames or more it is at least 1, as std::clamp needs its bounds in
  // order.
  const std::size_t Span = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::lround(SeamRmsSeconds * Rate)), 1, Frames / 2);
  auto Rms = [&](std::size_t From) {
    double Sum = 0;
    for (std::size_t I = From * C; I < (From + Span) * C; ++I) Sum += double{Loop[I]} * Loop[I];
    return ToDb(std::sqrt(Sum / static_cast<double>(Span * C)));
  };
  S.RmsBeforeDb = Rms(Frames - Span);
  S.RmsAfterDb = Rms(0);

  // The 10 ms levels, the loop read round and round: those within reach of
  // the wrap every millisecond, those of the rest every 5 ms.
  std::vector<double> Energy(Frames + 1, 0.0);
  // Energy[B] - Energy[A] is the summed square of frames A to B - 1, so each window level below
  // costs two or three lookups, not a pass over its samples.
  for (std::size_t I = 0; I < Frames; ++I) {
    double Sum = 0;
    for (std::size_t K = 0; K < C; ++K) Sum += double{Loop[I * C + K]} * Loop[I * C + K];
    Energy[I + 1] = Energy[I] + Sum;
  }
  const auto Level = [&](std::ptrdiff_t Start) {
    const auto N = static_cast<std::ptrdiff_t>(Frames);
    // The remainder of a negative number is negative in C++, hence the second step: with 1000
    // frames, a Start of -3 becomes 997.
    const auto From = static_cast<std::size_t>(((Start % N) + N) % N);
    const std::size_t To = From + Span;
    // A window running past the end is the tail plus the head: From 800 and Span 480 in 1000
    // frames add frames 800 to 999 and 0 to 279. Span is at most half the loop, so it wraps at
    // most once.
    const double Sum = To <= Frames ? Energy[To] - Energy[From]
                                    : Energy[Frames] - Energy[From] + Energy[To - Frames];
    // The floor of 1e-12 puts silence at -120 dB, a finite level whose differences can be taken.
    return 10.0 * std::log10(std::max(Sum / static_cast<double>(Span * C), 1e-12));
  };
  // 7200 frames at 48 kHz, but no more than a quarter of the loop, which leaves at least half of
  // it to compare with.
  const auto Reach = static_cast<std::ptrdiff_t>(std::min<std::size_t>(
      static_cast<std::size_t>(std::lround(SeamReachSeconds * Rate)), Frames / 4));
  const auto Width = static_cast<std::ptrdiff_t>(Span);
  const std::ptrdiff_t Fine = std::max<std::ptrdiff_t>(1, Width / 10);
  std::vector<double> Across;
  // Windows stay whole within the reach: at 48 kHz they start from -7200 to 6720. The max lets one
  // window through even when the reach is narrower than a window, as in a loop of three frames.
  for (std::ptrdiff_t At = -Reach; At <= std::max(-Reach, Reach - Width); At += Fine)
    Across.push_back(Level(At));
  const std::ptrdiff_t Hop = std::max<std::ptrdiff_t>(1, Width / 2);
  std::vector<double> Rest;
  for (std::ptrdiff_t At = Reach; At + Width + Reach <= static_cast<std::ptrdiff_t>(Frames);
       At += Hop)
    Rest.push_back(Level(At));
  // At 48 kHz this happens below about 0.11 s. The start at 0 is taken whatever the length, so
  // Rest is not empty when its percentiles are read.
  if (Rest.size() < 10)  // too short a loop to leave the wrap out
    for (std::ptrdiff_t At = 0; At < static_cast<std::ptrdiff_t>(Frames); At += Hop)
      Rest.push_back(Level(At));
  const auto Percentile = [](std::vector<double>& Values, double P) {
    const auto Nth =
        static_cast<std::size_t>(std::lround(P * static_cast<double>(Values.size() - 1)));
    // Reorders the values, which is harmless as nothing after this depends on their order. For 291
    // levels a share of 0.10 picks index 29.
    std::nth_element(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(Nth),
                     Values.end());
    return Values[Nth];
  };
  S.AcrossLowDb = Percentile(Across, SeamLevelShare);
  S.AcrossHighDb = Percentile(Across, 1 - SeamLevelShare);
  S.SpreadLowDb = Percentile(Rest, 0.05);
  S.SpreadHighDb = Percentile(Rest, 0.95);
  return S;
}

namespace {

// Calls Visit(cue sample, loop sample) for every pair that sound together
// on one side when the loop starts anywhere in Window, to the frame.
template <typename Visitor>
void ForEachOverlap(std::span<const float> Cue, int CueChannels, std::span<const float> Loop,
                    int LoopChannels, int Rate, const LoopStartWindow& Window, Visitor&& Visit) {
  const std::size_t CueFrames = FramesOf(Cue, CueChannels);
  const std::size_t LoopFrames = FramesOf(Loop, LoopChannels);
  if (CueFrames == 0 || LoopFrames == 0) return;
  // Rounded inward, so no start lies outside the window: 12.5 to 14.8 frames gives starts 13 and
  // 14.
  const auto First =
      static_cast<std::size_t>(std::max(0.0, std::ceil(Window.EarliestSeconds * Rate)));
  const auto Last =
      static_cast<std::size_t>(std::max(0.0, std::floor(Window.LatestSeconds * Rate)));
  const int Sides = std::max(CueChannels, LoopChannels);
  const auto CueC = static_cast<std::size_t>(CueChannels);
  const auto LoopC = static_cast<std::size_t>(LoopChannels);
  for (std::size_t Start = First; Start <= Last && Start < CueFrames; ++Start)
    for (std::size_t I = Start; I < CueFrames; ++I) {
      // The loop repeats under the rest of the cue: started at frame 100 with 40 frames, it is at
      // its frame 10 when the cue is at 190. Cue frames before Start are not visited.
      const std::size_t L = (I - Start) % LoopFrames;
      for (int Side = 0; Side < Sides; ++Side) {
        const auto S = static_cast<std::size_t>(Side);
        // The min gives a mono sound's one channel to both sides.
        Visit(Cue[I * CueC + std::min(S, CueC - 1)], Loop[L * LoopC + std::min(S, LoopC - 1)]);
      }
    }
}

}  // namespace

OverlapFigures PredictCueOverLoop(std::span<const float> Cue, int CueChannels,
                                  std::span<const float> Loop, int LoopChannels, int Rate,
                                  const std::optional<LoopStartWindow>& Normal) {
  OverlapFigures O;
  O.BoundDbfs = ToDb(SamplePeak(Cue) + SamplePeak(Loop));
  O.NormalPeakDbfs = ToDb(SamplePeak(Cue));
  if (Normal) {
    // No absolute sum is negative, so -1 still standing means that nothing was visited, while two
    // silent sounds that overlap give 0 and count.
    double Loudest = -1;
    ForEachOverlap(Cue, CueChannels, Loop, LoopChannels, Rate, *Normal, [&](float A, float B) {
      Loudest = std::max(Loudest, std::fabs(double{A} + B));
    });
    O.Overlaps = Loudest >= 0;
    if (O.Overlaps) O.NormalPeakDbfs = ToDb(Loudest);
  }
  const std::size_t CueFrames = FramesOf(Cue, CueChannels);
  const std::size_t LoopFrames = FramesOf(Loop, LoopChannels);
  if (CueFrames == 0 || LoopFrames == 0) {
    O.WorstPeakDbfs = O.BoundDbfs;
    return O;
  }
  const int Sides = std::max(CueChannels, LoopChannels);
  const auto CueC = static_cast<std::size_t>(CueChannels);
  const auto LoopC = static_cast<std::size_t>(LoopChannels);
  const std::size_t Step =
      std::max<std::size_t>(1, static_cast<std::size_t>(OverlapStepSeconds * Rate));
  // The cue's frames loudest first: once a frame's peak plus the loop's
  // cannot pass the worst sum found, no later frame can either, so the
  // result is that of trying every frame at every start.
  std::vector<std::pair<float, std::size_t>> Order(CueFrames);
  for (std::size_t I = 0; I < CueFrames; ++I) {
    float Peak = 0;
    for (std::size_t K = 0; K < CueC; ++K) Peak = std::max(Peak, std::fabs(Cue[I * CueC + K]));
    Order[I] = {Peak, I};
  }
  std::sort(Order.begin(), Order.end(),
            [](const auto& A, const auto& B) { return A.first > B.first; });
  const double LoopPeak = SamplePeak(Loop);
  double Worst = 0;
  for (const auto& [Peak, I] : Order) {
    if (Peak + LoopPeak <= Worst) break;
    // Start is the loop frame heard with the cue's first, so one trip through the loop's length
    // covers its phases at this spacing.
    for (std::size_t Start = 0; Start < LoopFrames; Start += Step) {
      const std::size_t L = (Start + I) % LoopFrames;
      for (int Side = 0; Side < Sides; ++Side) {
        const float A =
            Cue[I * CueC + std::min<std::size_t>(static_cast<std::size_t>(Side), CueC - 1)];
        const float B =
            Loop[L * LoopC + std::min<std::size_t>(static_cast<std::size_t>(Side), LoopC - 1)];
        Worst = std::max(Worst, std::fabs(double{A} + B));
      }
    }
  }
  O.WorstPeakDbfs = ToDb(Worst);
  return O;
}

namespace {

// The loudest sample of each sign on each side.
struct SignedPeaks {
  // Both are magnitudes: a sample of -0.8 makes Down 0.8.
  double Up[2] = {0, 0}, Down[2] = {0, 0};
};

SignedPeaks PeaksOf(std::span<const float> Samples, int Channels) {
  SignedPeaks P;
  const auto C = static_cast<std::size_t>(Channels);
  for (std::size_t I = 0; I < Samples.size(); ++I) {
    const double V = Samples[I];
    for (std::size_t Side = 0; Side < 2; ++Side) {
      // Mono samples count for both sides; with more channels, those past the second are passed
      // over.
      if (C >= 2 && I % C != Side) continue;
      P.Up[Side] = std::max(P.Up[Side], V);
      P.Down[Side] = std::max(P.Down[Side], -V);
    }
  }
  return P;
}

}  // namespace

std::optional<double> LargestCueGainDb(std::span<const float> Cue, int CueChannels,
                                       std::span<const float> Loop, int LoopChannels,
                                       double CeilingDbfs) {
  const SignedPeaks C = PeaksOf(Cue, CueChannels), L = PeaksOf(Loop, LoopChannels);
  const double Room = std::pow(10.0, CeilingDbfs / 20);
  double Gain = std::numeric_limits<double>::infinity();
  for (int Side = 0; Side < 2; ++Side) {
    // Samples of opposite sign pull against each other, so just the pairs of one sign can set the
    // limit.
    const double Pairs[2][2] = {{C.Up[Side], L.Up[Side]}, {C.Down[Side], L.Down[Side]}};
    for (const auto& Pair : Pairs) {
      if (Pair[1] >= Room) return std::nullopt;
      // With a ceiling of 0 dBFS, a loop peak of 0.6 and a cue peak of 0.8, the gain is 0.4 / 0.8
      // = 0.5, about -6 dB. A silent cue sets no limit and leaves it infinite.
      if (Pair[0] > 0) Gain = std::min(Gain, (Room - Pair[1]) / Pair[0]);
    }
  }
  return ToDb(Gain);
}

std::optional<double> LargestCueGainDb(std::span<const float> Cue, int CueChannels,
                                       std::span<const float> Loop, int LoopChannels, int Rate,
                                       const LoopStartWindow& Window, double CeilingDbfs) {
  // |g c + l| <= Room holds for every g up to (Room - l sign(c)) / |c|.
  const double Room = std::pow(10.0, CeilingDbfs / 20);
  double Gain = std::numeric_limits<double>::infinity();
  // The bound limits the sum on the side the cue pushes toward. The other side holds because the
  // loop by itself is within Room, which is checked here over the whole loop.
  bool LoopAlonePasses = SamplePeak(Loop) > Room;
  ForEachOverlap(Cue, CueChannels, Loop, LoopChannels, Rate, Window, [&](float C, float L) {
    if (C == 0) return;
    // With Room 1, a cue sample of -0.5 and a loop sample of 0.3, Toward is -0.3 and the gain 1.3
    // / 0.5 = 2.6, which brings the sum to exactly -1.
    const double Toward = C > 0 ? double{L} : -double{L};
    if (Toward >= Room) LoopAlonePasses = true;
    Gain = std::min(Gain, (Room - Toward) / std::fabs(double{C}));
  });
  if (LoopAlonePasses) return std::nullopt;
  return ToDb(Gain);
}

double LargestPairGainDb(std::span<const float> Cue, int CueChannels, double RelativeDb,
                         std::span<const float> Loop, int LoopChannels, int Rate,
                         const LoopStartWindow& Window, double CeilingDbfs) {
  const double K = std::pow(10.0, RelativeDb / 20);
  double Loudest = 0;
  ForEachOverlap(Cue, CueChannels, Loop, LoopChannels, Rate, Window,
                 [&](float C, float L) { Loudest = std::max(Loudest, std::fabs(K * C + L)); });
  // Covers a window with no overlap as well as an overlap in silence.
  if (Loudest == 0) return std::numeric_limits<double>::infinity();
  // One gain on both sounds moves their sum by the same number of dB: a loudest sum of 0.5 under a
  // ceiling of -1 dBFS leaves about 5 dB.
  return CeilingDbfs - ToDb(Loudest);
}

}  // namespace gearwind
