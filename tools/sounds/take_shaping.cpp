// The take as fit cuts from it. The fold to mono keeps the level the
// channels are heard at: an equal-power sum is right for channels that
// differ, but two alike sum 3 dB louder than either, so a take whose
// channels are alike (dual mono at the extreme) is brought back to the
// level of its channels. Channels that cancel are never raised: the loss is
// said, with the --channel that avoids it.
#include "tools/sounds/take_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace gearwind {

namespace {

std::string Fixed(double Value, int Decimals) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

std::string Db(double Value) {
  if (!std::isfinite(Value)) return Value < 0 ? "-inf" : "+inf";
  char Text[48];
  std::snprintf(Text, sizeof Text, "%+.1f", Value);
  return Text;
}

// Takes a power, so the factor is 10, not 20: a mean square of 0.25, an RMS of 0.5, gives about -6
// dB. Silence gives -inf, which callers catch with isfinite.
double DbOf(double MeanSquare) {
  return MeanSquare > 0 ? 10.0 * std::log10(MeanSquare) : -std::numeric_limits<double>::infinity();
}

std::size_t FramesOf(std::span<const float> Samples, int Channels) {
  return Samples.size() / static_cast<std::size_t>(Channels);
}

}  // namespace

std::optional<ChannelPick> ChannelPickByName(std::string_view Name) {
  for (ChannelPick Pick :
       {ChannelPick::Left, ChannelPick::Right, ChannelPick::Mid, ChannelPick::Side})
    if (Name == ChannelPickName(Pick)) return Pick;
  return std::nullopt;
}

const char* ChannelPickName(ChannelPick Pick) {
  switch (Pick) {
    case ChannelPick::Left:
      return "left";
    case ChannelPick::Right:
      return "right";
    case ChannelPick::Mid:
      return "mid";
    case ChannelPick::Side:
      break;
  }
  return "side";
}

HighPassFilter::HighPassFilter(int Channels, int Rate) : State(static_cast<std::size_t>(Channels)) {
  // A Butterworth high-pass biquad (Q = 1/sqrt 2) by the bilinear transform.
  const double W = 2 * std::numbers::pi * HighpassHz / Rate;
  const double Alpha = std::sin(W) / std::numbers::sqrt2;
  const double A0 = 1 + Alpha;
  B0 = (1 + std::cos(W)) / 2 / A0;
  // The three B factors add up to zero, so a constant input gives nothing: a DC of 0.5 comes out
  // as 0.5 * (B0 - 2 * B0 + B0) = 0.
  B1 = -2 * B0;
  B2 = B0;
  A1 = -2 * std::cos(W) / A0;
  A2 = (1 - Alpha) / A0;
}

void HighPassFilter::Run(std::span<float> Frames) {
  const std::size_t C = State.size();
  // A block without one whole frame returns before Started is set, so the next block still
  // supplies the first frame.
  if (Frames.size() < C) return;
  if (!Started) {
    // As if the first frame had always been there: the output starts at 0.
    for (std::size_t K = 0; K < C; ++K) State[K].X1 = State[K].X2 = Frames[K];
    Started = true;
  }
  // Samples are interleaved and channel K is read from index K of each block, so a block must hold
  // whole frames or the channels would change places in the next one.
  for (std::size_t K = 0; K < C; ++K) {
    Channel S = State[K];
    for (std::size_t I = K; I < Frames.size(); I += C) {
      const double X = Frames[I];
      const double Y = B0 * X + B1 * S.X1 + B2 * S.X2 - A1 * S.Y1 - A2 * S.Y2;
      S.X2 = S.X1;
      S.X1 = X;
      S.Y2 = S.Y1;
      S.Y1 = Y;
      Frames[I] = static_cast<float>(Y);
    }
    State[K] = S;
  }
}

void RemoveDc(std::vector<float>& Samples, int Channels, int Rate) {
  HighPassFilter(Channels, Rate).Run(Samples);
}

void RemoveDcRound(std::vector<float>& Loop, int Channels, int Rate) {
  // Once round settles the filter far below the 16-bit floor; the second
  // time round is the one kept.
  HighPassFilter Filter(Channels, Rate);
  // The pass that settles the filter runs on a copy, since the second pass needs the loop
  // unfiltered. By then Started is set, so that pass goes on from the loop's end instead of
  // starting afresh on its first frame.
  std::vector<float> First(Loop);
  Filter.Run(First);
  Filter.Run(Loop);
}

ChannelWatch::ChannelWatch(int Channels) : Each(static_cast<std::size_t>(Channels)) {}

void ChannelWatch::Add(std::span<const float> Samples) {
  const std::size_t C = Each.size();
  // Full scale within a tenth of a dB, so that 8-bit's top code counts.
  constexpr float Near = 0.988f;
  for (std::size_t K = 0; K < C; ++K) {
    Channel& E = Each[K];
    for (std::size_t I = K; I < Samples.size(); I += C) {
      const float V = Samples[I];
      E.Sum += V;
      E.Squares += double{V} * V;
      // A run needs the very same value, sign included. Four samples of 1.0 in a row count nothing
      // at the first two, add 3 at the third to catch up, and 1 at the fourth. Last and Run
      // outlive the call, so a run may cross blocks.
      if (std::fabs(V) >= Near && V == E.Last) {
        if (++E.Run == 3)
          E.Clipped += 3;
        else if (E.Run > 3)
          ++E.Clipped;
      } else {
        E.Run = std::fabs(V) >= Near ? 1 : 0;
      }
      E.Last = V;
    }
  }
  Frames += Samples.size() / std::max<std::size_t>(1, C);
}

double ChannelWatch::LargestDcOffset() const {
  double Largest = 0;
  if (Frames == 0) return 0;
  for (const Channel& E : Each) {
    const double Mean = E.Sum / static_cast<double>(Frames);
    // Compared by size but kept with its sign: means of 0.01 and -0.03 give -0.03.
    if (std::fabs(Mean) > std::fabs(Largest)) Largest = Mean;
  }
  return Largest;
}

double ChannelWatch::MeanSquare(int Index) const {
  return Frames ? Each[static_cast<std::size_t>(Index)].Squares / static_cast<double>(Frames) : 0.0;
}

std::size_t ChannelWatch::ClippedSamples() const {
  std::size_t Count = 0;
  for (const Channel& E : Each) Count += E.Clipped;
  return Count;
}

std::vector<std::string> ChannelNotes(const ChannelWatch& Watch, bool Highpass) {
  std::vector<std::string> Notes;
  if (const std::size_t Clipped = Watch.ClippedSamples(); Clipped >= ClippedSamplesNoted)
    Notes.push_back("the take looks clipped: " + std::to_string(Clipped) +
                    " samples sit at full scale in runs of three or more; what was cut off "
                    "there cannot be brought back, so record it again lower if you can");
  const double Offset = Watch.LargestDcOffset();
  if (std::fabs(Offset) >= DcOffsetNoted)
    Notes.push_back("the take has a DC offset of " + Fixed(Offset, 3) + " (" +
                    Db(20 * std::log10(std::fabs(Offset))) + " dBFS); " +
                    (Highpass ? "the high-pass takes it out"
                              : "kept, as --no-highpass asks: each start and stop of the sound "
                                "will thump"));
  return Notes;
}

FoldLevel JudgeFold(std::span<const double> ChannelMeanSquares, double FoldedMeanSquare) {
  FoldLevel Fold;
  double Mean = 0;
  for (double P : ChannelMeanSquares) Mean += P;
  if (ChannelMeanSquares.empty() || Mean <= 0) return Fold;
  Mean /= static_cast<double>(ChannelMeanSquares.size());
  const double Ratio = FoldedMeanSquare / Mean;
  if (Ratio > 1) {
    // The ratio is one of power and the scale is for samples, hence the root. Two identical
    // channels summed at equal power double the mean square: ratio 2, 3.01 dB, scale 0.707. Below
    // 0.5 dB the scale still applies, without a note.
    Fold.Scale = 1 / std::sqrt(Ratio);
    const double Louder = DbOf(Ratio);
    if (Louder > 2.9)
      Fold.Notes.push_back(
          "the channels are the same (dual mono): folded to mono at their own level");
    else if (Louder >= 0.5)
      Fold.Notes.push_back(
          "the channels are alike: folded to mono at their own level (an equal-power sum "
          "would be " +
          Fixed(Louder, 1) + " dB louder)");
  } else if (-DbOf(Ratio) > FoldLossWarnedDb) {
    // A ratio under 0.1 gets here; 0.05 reads as a loss of 13.0 dB. A ratio of 0 is an infinite
    // loss, which passes the test above and gets words instead of a figure. Scale stays 1.
    Fold.Warnings.push_back(
        "folding the channels to mono " +
        (std::isfinite(DbOf(Ratio)) ? "loses " + Fixed(-DbOf(Ratio), 1) + " dB"
                                    : std::string("cancels them entirely")) +
        ": they cancel (one is the other upside down?); pick one with --channel left, right "
        "or side");
  }
  return Fold;
}

// The division rounds down: 44100 Hz gives 44 frames, a little under a millisecond, so an index in
// the levels turns back into frames through FramesPerMilli, not through the rate.
MilliLevels::MilliLevels(int Channels, int Rate)
    : C(static_cast<std::size_t>(Channels)),
      Milli(std::max<std::size_t>(1, static_cast<std::size_t>(Rate / 1000))) {}

// Sum and Held carry a part-filled millisecond over to the next call, so the size of the blocks
// does not change the levels.
void MilliLevels::Add(std::span<const float> Frames) {
  for (std::size_t I = 0; I + C <= Frames.size(); I += C) {
    for (std::size_t K = 0; K < C; ++K) Sum += double{Frames[I + K]} * Frames[I + K];
    if (++Held == Milli) {
      Levels.push_back(static_cast<float>(Sum / static_cast<double>(Milli * C)));
      Sum = 0;
      Held = 0;
    }
  }
}

std::vector<float> MilliLevels::Result() && {
  // The last, shorter millisecond is averaged over the frames it holds, not over Milli, so it does
  // not read too quiet.
  if (Held > 0) Levels.push_back(static_cast<float>(Sum / static_cast<double>(Held * C)));
  Held = 0;
  return std::move(Levels);
}

CueOnset FindCueOnset(std::span<const float> Levels, std::size_t First, std::size_t Last) {
  CueOnset Onset;
  Onset.Milli = First;
  Onset.LeadDbfs = -std::numeric_limits<double>::infinity();
  Last = std::min(Last, Levels.size());
  if (Last <= First) return Onset;
  const std::size_t Count = Last - First;
  // Windows start a millisecond apart, so 100 ms hold 96 of them; a range shorter than 5 ms is a
  // single window of its own length.
  const std::size_t Window = std::min<std::size_t>(Count, 5);
  const std::size_t Windows = Count - Window + 1;
  // The 5 ms level from millisecond At of the range, summed afresh.
  const auto WindowDb = [&](std::size_t At) {
    double Sum = 0;
    for (std::size_t M = First + At; M < First + At + Window; ++M) Sum += Levels[M];
    return DbOf(Sum / static_cast<double>(Window));
  };
  Onset.LoudestDbfs = -std::numeric_limits<double>::infinity();
  for (std::size_t At = 0; At < Windows; ++At)
    Onset.LoudestDbfs = std::max(Onset.LoudestDbfs, WindowDb(At));
  if (!std::isfinite(Onset.LoudestDbfs)) return Onset;
  // What leads up to the first window that is surely the sound (20 dB
  // under its loudest), ending a window before it.
  std::size_t Sure = 0;
  while (Sure < Windows && WindowDb(Sure) < Onset.LoudestDbfs - 20) ++Sure;
  // With Sure at 30 the lead is windows 0 to 24, the last covering milliseconds 24 to 28, so none
  // reaches into the sound's window.
  const std::size_t LeadWindows = Sure >= Window ? Sure - Window : 0;
  if (LeadWindows >= 10) {
    std::vector<float> Lead(LeadWindows);
    for (std::size_t At = 0; At < LeadWindows; ++At)
      Lead[At] = static_cast<float>(std::max(WindowDb(At), -1000.0));
    // The median, found without a full sort, so a short click in the lead hardly moves its level.
    std::nth_element(Lead.begin(), Lead.begin() + static_cast<std::ptrdiff_t>(Lead.size() / 2),
                     Lead.end());
    Onset.LeadDbfs = Lead[Lead.size() / 2];
  }
  // The higher bound wins: with the loudest at -10 dB, a lead at -80 gives max(-50, -70) = -50,
  // and a noisier one at -35 gives max(-50, -25) = -25. The lead lies more than 20 dB under the
  // loudest and only 10 are added, so the threshold stays below the loudest and the search that
  // follows finds a window.
  Onset.ThresholdDbfs =
      std::max(Onset.LoudestDbfs - CueOnsetBelowLoudestDb, Onset.LeadDbfs + CueOnsetAboveLeadDb);
  std::size_t Reached = 0;
  while (Reached < Windows && WindowDb(Reached) < Onset.ThresholdDbfs) ++Reached;
  // Within that window, the first millisecond to reach the threshold; one
  // does, as the window's mean does.
  std::size_t At = Reached;
  // The bound stops the search on the window's last millisecond, so At stays inside the range even
  // if rounding leaves no single level at the threshold.
  while (At + 1 < std::min(Count, Reached + Window) &&
         DbOf(Levels[First + At]) < Onset.ThresholdDbfs)
    ++At;
  Onset.Milli = First + At;
  return Onset;
}

double RmsDbfs(std::span<const float> Samples, int Channels, std::size_t From, std::size_t Frames) {
  const auto C = static_cast<std::size_t>(Channels);
  // A stretch that runs past the end is cut there and averaged over what is left; one that starts
  // past it is -inf.
  const std::size_t End = std::min(FramesOf(Samples, Channels), From + Frames);
  if (End <= From) return -std::numeric_limits<double>::infinity();
  double Sum = 0;
  for (std::size_t I = From * C; I < End * C; ++I) Sum += double{Samples[I]} * Samples[I];
  return DbOf(Sum / static_cast<double>((End - From) * C));
}

double LoudestRmsDbfs(std::span<const float> Samples, int Channels, std::size_t WindowFrames) {
  const std::size_t Frames = FramesOf(Samples, Channels);
  // A signal shorter than the window is measured as one window; the floor of 1 lets an empty
  // signal skip the loop and return -inf.
  WindowFrames = std::max<std::size_t>(1, std::min(WindowFrames, Frames));
  double Loudest = -std::numeric_limits<double>::infinity();
  for (std::size_t At = 0; At + WindowFrames <= Frames;
       At += std::max<std::size_t>(1, WindowFrames / 2))
    Loudest = std::max(Loudest, RmsDbfs(Samples, Channels, At, WindowFrames));
  return Loudest;
}

}  // namespace gearwind
