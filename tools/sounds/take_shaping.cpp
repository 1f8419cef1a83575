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

#include "tools/input/input_error.h"
#include "tools/sounds/fit.h"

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

double DbOf(double MeanSquare) {
  return MeanSquare > 0 ? 10.0 * std::log10(MeanSquare) : -std::numeric_limits<double>::infinity();
}

std::size_t FramesOf(std::span<const float> Samples, int Channels) {
  return Samples.size() / static_cast<std::size_t>(Channels);
}

// The index of the channel at Position, if the take names one.
std::optional<std::size_t> ChannelAt(const SourceAudio& Source, Speaker Position) {
  for (std::size_t I = 0; I < Source.Layout.size(); ++I)
    if (Source.Layout[I] == Position) return I;
  return std::nullopt;
}

Downmixed PickChannel(const SourceAudio& Source, ChannelPick Pick) {
  const std::string Name = ChannelPickName(Pick);
  if (Source.Channels < 2)
    throw InputError(
        Source.Path.string(), 0,
        "--channel " + Name + ": the take has one channel; --channel picks from a stereo take");
  const auto Left = ChannelAt(Source, Speaker::Left), Right = ChannelAt(Source, Speaker::Right);
  if (!Left || !Right)
    throw InputError(Source.Path.string(), 0,
                     "--channel " + Name + ": the take names no left and right channels");
  const auto C = static_cast<std::size_t>(Source.Channels);
  Downmixed Out;
  Out.Channels = 1;
  Out.Samples.resize(Source.Frames());
  for (std::size_t F = 0; F < Out.Samples.size(); ++F) {
    const double L = Source.Samples[F * C + *Left], R = Source.Samples[F * C + *Right];
    const double V = Pick == ChannelPick::Left    ? L
                     : Pick == ChannelPick::Right ? R
                     : Pick == ChannelPick::Mid   ? (L + R) / 2
                                                  : (L - R) / 2;
    Out.Samples[F] = static_cast<float>(V);
  }
  Out.Notes.push_back("--channel " + Name + ": " +
                      (Pick == ChannelPick::Left    ? "the left channel alone"
                       : Pick == ChannelPick::Right ? "the right channel alone"
                       : Pick == ChannelPick::Mid   ? "left and right averaged"
                                                    : "half the left less the right") +
                      " as the mono file");
  return Out;
}

// Brings a mono fold of channels that are alike back to their own level,
// and says when the fold cancels much of the take.
void KeepFoldLevel(const SourceAudio& Source, Downmixed& Mixed, PreparedTake& Take) {
  const auto C = static_cast<std::size_t>(Source.Channels);
  const auto Lfes = static_cast<std::size_t>(
      std::count(Source.Layout.begin(), Source.Layout.end(), Speaker::Lfe));
  double Channels = 0, Folded = 0;
  std::size_t Counted = 0;
  for (std::size_t K = 0; K < C; ++K) {
    if (Lfes < C && K < Source.Layout.size() && Source.Layout[K] == Speaker::Lfe) continue;
    ++Counted;
    for (std::size_t F = 0; F < Source.Frames(); ++F)
      Channels += double{Source.Samples[F * C + K]} * Source.Samples[F * C + K];
  }
  for (float V : Mixed.Samples) Folded += double{V} * V;
  if (Counted == 0 || Channels <= 0) return;
  const double Ratio = Folded * static_cast<double>(Counted) / Channels;
  if (Ratio > 1) {
    const auto Scale = static_cast<float>(1 / std::sqrt(Ratio));
    for (float& V : Mixed.Samples) V *= Scale;
    const double Louder = DbOf(Ratio);
    // This says how the fold was made instead of the downmix's own words.
    if (Louder >= 0.5)
      std::erase(Mixed.Notes,
                 std::to_string(Counted) + " channels downmixed to mono at equal power");
    if (Louder > 2.9)
      Take.Notes.push_back(
          "the channels are the same (dual mono): folded to mono at their own level");
    else if (Louder >= 0.5)
      Take.Notes.push_back(
          "the channels are alike: folded to mono at their own level (an equal-power sum "
          "would be " +
          Fixed(Louder, 1) + " dB louder)");
  } else if (-DbOf(Ratio) > FoldLossWarnedDb) {
    Take.Warnings.push_back(
        "folding the channels to mono " +
        (std::isfinite(DbOf(Ratio)) ? "loses " + Fixed(-DbOf(Ratio), 1) + " dB"
                                    : std::string("cancels them entirely")) +
        ": they cancel (one is the other upside down?); pick one with --channel left, right "
        "or side");
  }
}

// Folded or picked, at the level heard, with the gain; what the fold did
// goes to Take's notes and warnings when Take is given.
Downmixed Fold(const SourceAudio& Source, const TakeOptions& O, PreparedTake* Take) {
  Downmixed Mixed = O.Pick ? PickChannel(Source, *O.Pick) : Downmix(Source, O.Channels);
  PreparedTake Unused;
  if (!O.Pick && O.Channels == 1 && Source.Channels > 1)
    KeepFoldLevel(Source, Mixed, Take ? *Take : Unused);
  if (O.GainDb != 0) {
    const double Gain = std::pow(10.0, O.GainDb / 20);
    for (float& V : Mixed.Samples) V = static_cast<float>(V * Gain);
  }
  return Mixed;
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

std::vector<float> FoldedTake(const SourceAudio& Source, const TakeOptions& O) {
  return Fold(Source, O, nullptr).Samples;
}

PreparedTake PrepareTake(const SourceAudio& Source, const TakeOptions& O) {
  PreparedTake Take;
  Take.Source = &Source;
  Take.Options = O;
  Take.Channels = O.Channels;
  Take.SourceRate = Source.Rate;
  Take.Rate = O.Rate;
  if (const std::size_t Clipped = ClippedSamples(Source.Samples, Source.Channels);
      Clipped >= ClippedSamplesNoted)
    Take.Notes.push_back("the take looks clipped: " + std::to_string(Clipped) +
                         " samples sit at full scale in runs of three or more; what was cut off "
                         "there cannot be brought back, so record it again lower if you can");
  const double Offset = LargestDcOffset(Source.Samples, Source.Channels);
  if (std::fabs(Offset) >= DcOffsetNoted)
    Take.Notes.push_back("the take has a DC offset of " + Fixed(Offset, 3) + " (" +
                         Db(20 * std::log10(std::fabs(Offset))) + " dBFS); " +
                         (O.Highpass ? "the high-pass takes it out"
                                     : "kept, as --no-highpass asks: each start and stop of the "
                                       "sound will thump"));

  Downmixed Mixed = Fold(Source, O, &Take);
  if (O.Highpass) RemoveDc(Mixed.Samples, O.Channels, Source.Rate);
  Take.Notes.insert(Take.Notes.end(), Mixed.Notes.begin(), Mixed.Notes.end());
  Take.AtSource = std::move(Mixed.Samples);
  Take.AtRate = Resample(Take.AtSource, O.Channels, Source.Rate, O.Rate);
  return Take;
}

namespace {

// The high-pass over Samples, Passes times round, the last pass kept.
void HighPass(std::vector<float>& Samples, int Channels, int Rate, int Passes) {
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t Frames = Samples.size() / C;
  if (Frames == 0) return;
  // A Butterworth high-pass biquad (Q = 1/sqrt 2) by the bilinear transform.
  const double W = 2 * std::numbers::pi * HighpassHz / Rate;
  const double Alpha = std::sin(W) / std::numbers::sqrt2;
  const double A0 = 1 + Alpha;
  const double B0 = (1 + std::cos(W)) / 2 / A0, B1 = -2 * B0, B2 = B0;
  const double A1 = -2 * std::cos(W) / A0, A2 = (1 - Alpha) / A0;
  for (std::size_t K = 0; K < C; ++K) {
    // As if the first sample had always been there: the output starts at 0.
    double X1 = Samples[K], X2 = Samples[K], Y1 = 0, Y2 = 0;
    for (int Pass = 0; Pass < Passes; ++Pass) {
      const bool Kept = Pass == Passes - 1;
      for (std::size_t F = 0; F < Frames; ++F) {
        float& V = Samples[F * C + K];
        const double X = V;
        const double Y = B0 * X + B1 * X1 + B2 * X2 - A1 * Y1 - A2 * Y2;
        X2 = X1;
        X1 = X;
        Y2 = Y1;
        Y1 = Y;
        if (Kept) V = static_cast<float>(Y);
      }
    }
  }
}

}  // namespace

void RemoveDc(std::vector<float>& Samples, int Channels, int Rate) {
  HighPass(Samples, Channels, Rate, 1);
}

void RemoveDcRound(std::vector<float>& Loop, int Channels, int Rate) {
  // One pass round settles the filter far below the 16-bit floor: its
  // slowest part dies away in tens of milliseconds.
  HighPass(Loop, Channels, Rate, 2);
}

double LargestDcOffset(std::span<const float> Samples, int Channels) {
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t Frames = FramesOf(Samples, Channels);
  double Largest = 0;
  if (Frames == 0) return 0;
  for (std::size_t K = 0; K < C; ++K) {
    double Sum = 0;
    for (std::size_t F = 0; F < Frames; ++F) Sum += Samples[F * C + K];
    const double Mean = Sum / static_cast<double>(Frames);
    if (std::fabs(Mean) > std::fabs(Largest)) Largest = Mean;
  }
  return Largest;
}

std::size_t ClippedSamples(std::span<const float> Samples, int Channels) {
  if (Samples.empty()) return 0;
  const auto [Low, High] = std::minmax_element(Samples.begin(), Samples.end());
  // Full scale within a tenth of a dB, so that 8-bit's top code counts.
  constexpr float Near = 0.988f;
  const auto C = static_cast<std::size_t>(Channels);
  std::size_t Count = 0;
  for (const float Extreme : {*Low, *High}) {
    if (std::fabs(Extreme) < Near) continue;
    for (std::size_t K = 0; K < C; ++K) {
      std::size_t Run = 0;
      for (std::size_t I = K; I < Samples.size() + C; I += C) {
        if (I < Samples.size() && Samples[I] == Extreme) {
          ++Run;
          continue;
        }
        if (Run >= 3) Count += Run;
        Run = 0;
      }
    }
  }
  return Count;
}

double RmsDbfs(std::span<const float> Samples, int Channels, std::size_t From, std::size_t Frames) {
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t End = std::min(FramesOf(Samples, Channels), From + Frames);
  if (End <= From) return -std::numeric_limits<double>::infinity();
  double Sum = 0;
  for (std::size_t I = From * C; I < End * C; ++I) Sum += double{Samples[I]} * Samples[I];
  return DbOf(Sum / static_cast<double>((End - From) * C));
}

double LoudestRmsDbfs(std::span<const float> Samples, int Channels, std::size_t WindowFrames) {
  const std::size_t Frames = FramesOf(Samples, Channels);
  WindowFrames = std::max<std::size_t>(1, std::min(WindowFrames, Frames));
  double Loudest = -std::numeric_limits<double>::infinity();
  for (std::size_t At = 0; At + WindowFrames <= Frames;
       At += std::max<std::size_t>(1, WindowFrames / 2))
    Loudest = std::max(Loudest, RmsDbfs(Samples, Channels, At, WindowFrames));
  return Loudest;
}

CueOnset FindCueOnset(std::span<const float> Samples, int Channels, int Rate, std::size_t First,
                      std::size_t Last) {
  const auto C = static_cast<std::size_t>(Channels);
  Last = std::min(Last, FramesOf(Samples, Channels));
  CueOnset Onset;
  Onset.Frame = First;
  Onset.LeadDbfs = -std::numeric_limits<double>::infinity();
  if (Last <= First) return Onset;
  const std::size_t Count = Last - First;
  // Energy summed over the channels, from First.
  std::vector<double> Energy(Count + 1, 0.0);
  for (std::size_t F = 0; F < Count; ++F) {
    double Sum = 0;
    for (std::size_t K = 0; K < C; ++K) {
      const double V = Samples[(First + F) * C + K];
      Sum += V * V;
    }
    Energy[F + 1] = Energy[F] + Sum;
  }
  const auto LevelOf = [&](std::size_t From, std::size_t Frames) {
    return DbOf((Energy[From + Frames] - Energy[From]) / static_cast<double>(Frames * C));
  };
  const std::size_t Milli = std::max<std::size_t>(1, static_cast<std::size_t>(Rate / 1000));
  const std::size_t Window = std::min(Count, 5 * Milli);
  std::vector<double> Levels;
  for (std::size_t At = 0; At + Window <= Count; At += Milli) Levels.push_back(LevelOf(At, Window));
  Onset.LoudestDbfs = *std::max_element(Levels.begin(), Levels.end());
  if (!std::isfinite(Onset.LoudestDbfs)) return Onset;
  // What leads up to the first window that is surely the sound (20 dB
  // under its loudest), ending a window before it.
  const auto Sure =
      static_cast<std::size_t>(std::find_if(Levels.begin(), Levels.end(),
                                            [&](double L) { return L >= Onset.LoudestDbfs - 20; }) -
                               Levels.begin());
  const std::size_t LeadWindows = Sure * Milli >= Window ? (Sure * Milli - Window) / Milli : 0;
  if (LeadWindows >= 10) {
    std::vector<double> Lead(Levels.begin(),
                             Levels.begin() + static_cast<std::ptrdiff_t>(LeadWindows));
    std::nth_element(Lead.begin(), Lead.begin() + static_cast<std::ptrdiff_t>(Lead.size() / 2),
                     Lead.end());
    Onset.LeadDbfs = Lead[Lead.size() / 2];
  }
  Onset.ThresholdDbfs =
      std::max(Onset.LoudestDbfs - CueOnsetBelowLoudestDb, Onset.LeadDbfs + CueOnsetAboveLeadDb);
  const auto Reached =
      static_cast<std::size_t>(std::find_if(Levels.begin(), Levels.end(),
                                            [&](double L) { return L >= Onset.ThresholdDbfs; }) -
                               Levels.begin());
  // Within that window: the first millisecond to reach the threshold, then
  // its first sample as loud as it.
  std::size_t At = Reached * Milli;
  const std::size_t Short = std::min(Milli, Count - At);
  while (At + Short < Count && At < Reached * Milli + Window &&
         LevelOf(At, Short) < Onset.ThresholdDbfs)
    ++At;
  const double Amplitude = std::pow(10.0, Onset.ThresholdDbfs / 20);
  for (std::size_t F = At; F < std::min(Count, At + Short); ++F) {
    bool Loud = false;
    for (std::size_t K = 0; K < C; ++K)
      Loud |= std::fabs(Samples[(First + F) * C + K]) >= Amplitude;
    if (Loud) {
      At = F;
      break;
    }
  }
  Onset.Frame = First + At;
  return Onset;
}

}  // namespace gearwind
