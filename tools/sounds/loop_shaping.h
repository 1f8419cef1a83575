// How fit makes a loop of a take: which stretch of it (the sound, not the
// room tone around it), where its tail meets its head and how the two are
// faded together so that the seam holds on noise, engines and pure tones
// alike, and where the loop starts (a quiet zero crossing, so that every
// StartLoop and band switch begins without a step).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace gearwind {

// ---- Choices a sound designer may want to change -------------------------
// A section may start every 10 ms; its steadiness is the standard deviation
// of its 50 ms RMS levels, in dB.
constexpr double SectionStepMs = 10;
constexpr double SteadinessWindowMs = 50;
// The section is the steadiest of the stretches whose loudness (K-weighted
// as R128, over the stretch) lies within this of the loudest stretch.
constexpr double SectionNearLoudestDb = 6;
// A loop more than this under the take's loudest 1.3 s is a warning.
constexpr double LoopFarBelowTakeDb = 20;
// The tail may meet the head up to this far either side of the loop's
// length; the loop then holds that many frames more or fewer, and is
// resampled as a cycle to its buffer (at most 0.77 %, 13 cents, for a
// 1.3 s loop). Enough to line up any period down to 50 Hz.
constexpr double SeamSearchMs = 10;
// The tail is moved only where it is this alike to the head (normalised
// cross-correlation over the crossfade); below it the take is noise-like,
// no offset lines it up (a rumbling noise reaches 0.3 to 0.45 by chance),
// and the loop keeps the take's own pitch.
constexpr double SeamAlikeCorrelation = 0.5;
// The fade law takes the correlation within these bounds: a pair that
// cancels more than this is not raised further.
constexpr double LeastFadeCorrelation = -0.5;

struct Section {
  std::size_t Start = 0;  // frame
  std::size_t Frames = 0;
  double VariationDb = 0;   // standard deviation of the 50 ms RMS inside it
  double LoudnessLufs = 0;  // K-weighted over the stretch, ungated
};

// A take's level every 10 ms of the loop's rate, from its first frame on:
// the plain mean square of each hop (over its channels), which steadiness
// is judged by, and the K-weighted one (summed over the channels, a mono
// one counted twice, as heard), which loudness is. A pass over a stream
// makes it, or LevelsOf a signal held whole.
struct TakeLevels {
  std::size_t Hop = 0;  // frames of a hop
  std::vector<double> Plain, Weighted;
};
std::size_t HopFrames(int Rate);
TakeLevels LevelsOf(std::span<const float> Samples, int Channels, int Rate);

// R128's K-weighting over a stream, block after block.
class KWeighting {
 public:
  KWeighting(int Channels, int Rate);
  // The weighted frames of Frames (Channels wide), into Out.
  void Run(std::span<const float> Frames, std::vector<float>& Out);

 private:
  struct Stage {
    double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  };
  struct Memory {
    double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
  };
  Stage Shelf, HighPass;
  std::vector<Memory> ShelfState, HighPassState;
};

struct SectionRanking {
  std::vector<Section> Best;  // best first, each at least half a section from the others
  double LoudestLufs = 0;     // the loudest stretch of that length in the range
};
// The stretches of Frames frames inside [First, Last), starting on a hop
// of Levels, whose loudness lies near the loudest's, steadiest first (the
// earliest of equals); up to Count of them. Last - First >= Frames.
SectionRanking RankSections(const TakeLevels& Levels, std::size_t Frames, std::size_t First,
                            std::size_t Last, std::size_t Count);

// The loudest stretch of Frames frames, K-weighted and ungated, in LUFS.
double LoudestStretchLufs(const TakeLevels& Levels, std::size_t Frames);

// Where the tail meets the head: the tail begins LoopFrames + OffsetFrames
// into the section, and Correlation is how alike it is to the head.
struct SeamJoin {
  std::ptrdiff_t OffsetFrames = 0;
  double Correlation = 0;
};
// The offset in [-Reach, Later] with the largest normalised cross-
// correlation between head and tail over FadeFrames (the smallest offset of
// those within 0.02 of it); 0 when even that is under SeamAlikeCorrelation.
// The section holds LoopFrames + FadeFrames + Later frames.
SeamJoin ChooseSeamJoin(std::span<const float> Section, int Channels, std::size_t LoopFrames,
                        std::size_t FadeFrames, std::size_t Reach, std::size_t Later);

// The loop: the section's first LoopFrames + OffsetFrames frames, with the
// tail that follows them faded out over the head. The fade keeps the
// blend's power for the two's correlation r (-0.5 to 1): gains a (1 - t)
// and a t with a = 1 / sqrt(t^2 + (1 - t)^2 + 2 r t (1 - t)), equal gain
// where the two are alike (r = 1), equal power where they are not (r = 0),
// a little more where they partly cancel. Then resampled as a cycle to
// exactly LoopFrames.
std::vector<float> MakeSeamlessLoop(std::span<const float> Section, int Channels,
                                    std::size_t LoopFrames, std::size_t FadeFrames,
                                    const SeamJoin& Join);

// A loop resampled as the cycle it is (the wrap is read through as any
// other point) to exactly ToFrames frames.
std::vector<float> ResampleCycle(std::span<const float> Loop, int Channels, std::size_t ToFrames);

// A loop may start where its 10 ms level is no more than this over its
// median 10 ms level.
constexpr double QuietStartAboveMedianDb = 1;
// Where a loop should start: the frame nearest zero on every channel among
// those whose 10 ms around is quiet (see above), outside its first
// FadeFrames (where its crossfade is) and 10 ms clear of them.
std::size_t QuietStart(std::span<const float> Loop, int Channels, int Rate, std::size_t FadeFrames);
// The loop from Frame on, then its frames before Frame.
void RotateLoop(std::vector<float>& Loop, int Channels, std::size_t Frame);

}  // namespace gearwind
