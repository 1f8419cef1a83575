// The fit engine. Every slot goes the same way: one pass over the recording
// finds its length, first sound, loudness and steadiest section; the stretch
// the slot keeps is read again, downmixed, resampled to the output rate and
// given the map's gain; a loop's section is crossfaded into a loop of
// exactly the bank's buffer, a cue starts at its first sound and is cut to
// its buffer; then the gains
// are settled for the whole set at once (loudness targets, true-peak
// ceiling, no clipping), the samples quantized with a seeded dither, the
// files measured as written and committed together.
#include "tools/sounds/fit.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <numbers>
#include <numeric>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "sound/sound_bank.h"
#include "sound/voices.h"
#include "tools/audio/resample.h"
#include "tools/input/input_error.h"
#include "tools/input/text_input.h"
#include "tools/output/output_file.h"
#include "tools/output/path_text.h"
#include "tools/output/stop.h"
#include "tools/sounds/cue_overlap.h"

namespace fs = std::filesystem;

namespace gearwind {

namespace {

constexpr int BytesPerSample = 2;
// Room for the dither's +-1 LSB on top of the loudest sample.
constexpr double HighestUndithered = 32766.0 / 32768.0;
// Candidates for the rates that a refusal suggests. UsualLoopRates keeps those whose loop buffer
// is made of whole frames for the channel count asked. They are stored as double, so that function
// casts them back to int.
constexpr double UsualRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Amplitude, not power: 20 dB is a factor of ten, 0 dB gives 1 and -6 dB gives about 0.501. A mean
// square has to be scaled by the square of this ratio.
double FromDb(double Db) {
  return std::pow(10.0, Db / 20.0);
}

std::string Fixed(double Value, int Decimals) {
  // snprintf cuts a text that does not fit the buffer instead of running past it, so a huge value
  // reads short but does no harm to memory.
  char Text[48];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

std::string Secs(double Value) {
  return Fixed(Value, 3) + " s";
}

// Milliseconds as given: "100 ms", "0.5 ms", "12.25 ms".
std::string Ms(double Value) {
  char Text[48];
  // %.6g drops trailing zeros, which Fixed would keep, but it also stops at six significant
  // digits.
  std::snprintf(Text, sizeof Text, "%.6g", Value);
  return std::string(Text) + " ms";
}

// Slots count from 1 and the table from 0. Nothing is checked here, so a slot number from outside
// has to be held to 1 to SoundSlotCount first, as PlanSlots and SlotByWord do.
const SoundSlotRow& RowOf(int Slot) {
  return SoundSlotTable[Slot - 1];
}

// The table's name has a folder before a backslash, and what follows the first backslash is kept.
// Without one, find gives npos, npos + 1 wraps to 0, and the whole name comes back.
std::string SlotFileName(int Slot) {
  const std::string Name = RowOf(Slot).FileName;
  return Name.substr(Name.find('\\') + 1);
}

std::string SlotStem(int Slot) {
  const std::string Name = SlotFileName(Slot);
  return Name.substr(0, Name.rfind('.'));
}

// The cast to unsigned char matters: tolower is undefined for a negative char, which a byte above
// 127 in a file name is where char is signed.
std::string Lower(std::string Text) {
  for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

// These words are more than report text. SettleGains, FitSounds and both report formats compare
// Fit.Role with "loop" to tell loops from cues, so a change of that word here has to be made there
// too.
const char* RoleWords(VoiceRole Role) {
  return Role == Loop ? "loop" : Role == UpCue ? "up cue" : "down cue";
}

std::size_t EditDistance(const std::string& A, const std::string& B) {
  std::vector<std::size_t> Row(B.size() + 1);
  for (std::size_t J = 0; J <= B.size(); ++J) Row[J] = J;
  for (std::size_t I = 1; I <= A.size(); ++I) {
    // The cell up and to the left, from the row before. It has to be held apart because the single
    // row is overwritten from left to right; Above saves the next one in the same way.
    std::size_t Diagonal = Row[0];
    Row[0] = I;
    for (std::size_t J = 1; J <= B.size(); ++J) {
      const std::size_t Above = Row[J];
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (A[I - 1] == B[J - 1] ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

// The slot whose file name is nearest to Stem, when it is near enough to be
// a slip of the keyboard.
std::optional<int> NearestSlot(const std::string& Stem) {
  std::optional<int> Best;
  // With the strict comparison below, this start value accepts distances up to 3 and leaves the
  // result empty beyond that. On a tie the lowest slot number stays.
  std::size_t BestDistance = 4;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    const std::size_t D = EditDistance(Lower(Stem), Lower(SlotStem(Slot)));
    if (D < BestDistance) {
      BestDistance = D;
      Best = Slot;
    }
  }
  return Best;
}

}  // namespace

// ---- Output format rules --------------------------------------------------

std::uint32_t FitBufferBytes(int Slot, int Rate, int Channels) {
  // The format is filled in as a header of the finished file would describe it and handed to
  // SlotBufferBytes, so the fitted length follows the bank's own rule and not a second copy of it.
  // The derived fields have to agree: mono at 22050 Hz has a block of 2 bytes and 44100 bytes a
  // second.
  WAVEFORMATEX Format{};
  Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.nChannels = static_cast<WORD>(Channels);
  Format.nSamplesPerSec = static_cast<DWORD>(Rate);
  Format.wBitsPerSample = 8 * BytesPerSample;
  Format.nBlockAlign = static_cast<WORD>(Channels * BytesPerSample);
  Format.nAvgBytesPerSec = static_cast<DWORD>(Rate) * Format.nBlockAlign;
  return SlotBufferBytes(Format, Slot);
}

namespace {

// Band 1's loop slot stands for the loops of the other bands here. A buffer that ended inside a
// frame would shift the sample grid at each wrap, so the remainder has to be zero.
bool LoopIsWholeFrames(int Rate, int Channels) {
  return FitBufferBytes(LoopSlot(1), Rate, Channels) %
             static_cast<std::uint32_t>(Channels * BytesPerSample) ==
         0;
}

}  // namespace

std::vector<int> UsualLoopRates(int Channels) {
  std::vector<int> Rates;
  for (double Rate : UsualRates)
    if (LoopIsWholeFrames(static_cast<int>(Rate), Channels))
      Rates.push_back(static_cast<int>(Rate));
  return Rates;
}

// Empty means the rate will do. The range test comes first, and CheckOptions depends on that: it
// applies the same bounds itself and then dereferences this result without looking, so the two
// range tests have to stay alike.
std::optional<std::string> LoopRateProblem(int Rate, int Channels) {
  if (Rate < LowestFitRate || Rate > HighestFitRate)
    return "--rate " + std::to_string(Rate) + ": outside " + std::to_string(LowestFitRate) +
           " to " + std::to_string(HighestFitRate) + " Hz";
  if (LoopIsWholeFrames(Rate, Channels)) return std::nullopt;
  const std::uint32_t Bytes = FitBufferBytes(LoopSlot(1), Rate, Channels);
  const auto Frame = static_cast<std::uint32_t>(Channels * BytesPerSample);
  std::string Rates;
  for (int Usual : UsualLoopRates(Channels))
    Rates += (Rates.empty() ? "" : ", ") + std::to_string(Usual);
  return "--rate " + std::to_string(Rate) + ": the loop buffer would be " + std::to_string(Bytes) +
         " bytes, which ends inside a " + std::to_string(Frame) +
         "-byte frame, so every pass of a loop would slip; use a rate such as " + Rates;
}

// ---- The pieces -----------------------------------------------------------

std::optional<std::string> SourceRateProblem(int Rate) {
  // The same range serves for a take's own rate and, through CheckResampleRates, for both ends of
  // a conversion. Empty means the rate is accepted.
  if (Rate >= LowestSourceRate && Rate <= HighestSourceRate) return std::nullopt;
  return "its sample rate is " + std::to_string(Rate) + " Hz; fit reads recordings at " +
         std::to_string(LowestSourceRate) + " to " + std::to_string(HighestSourceRate) +
         " Hz (export it again at a usual rate such as 44100 or 48000 Hz)";
}

// Builds a weight table and no audio. Folding to mono gives the counted channels one equal weight;
// folding to stereo sends left and right to their own side, surrounds to their side 3 dB down, and
// the rest to both sides 3 dB down. The notes say what was left out or assumed and also decide
// AsIs.
DownmixPlan PlanDownmix(const SourceInfo& Source, int Channels) {
  DownmixPlan Plan;
  Plan.From = Source.Channels;
  Plan.Channels = Channels;
  const auto In = static_cast<std::size_t>(Source.Channels);
  const auto OutC = static_cast<std::size_t>(Channels);
  Plan.Weights.assign(OutC * In, 0.0);
  auto& Weights = Plan.Weights;
  const double Half = std::numbers::sqrt2 / 2;
  // A file of nothing but LFE channels keeps them: they are all there is.
  const auto Lfes = static_cast<std::size_t>(
      std::count(Source.Layout.begin(), Source.Layout.end(), Speaker::Lfe));
  const bool DropLfe = Lfes < In;
  const std::size_t Counted = DropLfe ? In - Lfes : In;
  for (std::size_t I = 0; I < In; ++I) {
    const Speaker S = Source.Layout[I];
    if (S == Speaker::Lfe && DropLfe) {
      Plan.Notes.push_back("channel " + std::to_string(I + 1) + " (LFE) left out of the downmix");
      continue;
    }
    if (OutC == 1) {
      // Equal power: two channels get 0.7071 each. Unrelated channels of equal level keep that
      // level in the sum, while two identical ones come out 1.414 times as large. SurveyOpenTake
      // measures what the fold really did and may scale these weights afterwards.
      Weights[I] = 1.0 / std::sqrt(static_cast<double>(Counted));
    } else if (In == 1) {
      // With one input the rows are one entry long, so these are elements 0 and 1: the mono signal
      // goes to both sides at full level.
      Weights[I] = Weights[In + I] = 1.0;
    } else if (S == Speaker::Left || S == Speaker::LeftSurround) {
      Weights[I] = S == Speaker::Left ? 1.0 : Half;
    } else if (S == Speaker::Right || S == Speaker::RightSurround) {
      Weights[In + I] = S == Speaker::Right ? 1.0 : Half;
    } else {
      Weights[I] = Weights[In + I] = Half;
    }
  }
  if (Source.LayoutGuessed) {
    std::string Names;
    for (Speaker S : Source.Layout)
      Names += (Names.empty() ? "" : ", ") + std::string(SpeakerName(S));
    Plan.Notes.push_back(std::to_string(In) + " channels without named positions, taken as " +
                         Names + " (the format's usual order)");
  }
  if (In > 1 && OutC == 1)
    Plan.Notes.push_back(std::to_string(Counted) + " channels downmixed to mono at equal power");
  // DownmixFrames copies frames untouched when this is set. Equal channel counts are not enough: a
  // two-channel file with one LFE channel has dropped a channel and left a note, so it has to go
  // through the weights.
  Plan.AsIs = In == OutC && Plan.Notes.empty();
  return Plan;
}

// Makes a one-row plan that takes one signal from the left and right channels; further channels
// keep weight 0. It refuses a take with fewer than two channels or without both named positions,
// since there would be nothing definite to pick from.
DownmixPlan PlanPick(const SourceInfo& Source, ChannelPick Pick) {
  const std::string Name = ChannelPickName(Pick);
  if (Source.Channels < 2)
    throw InputError(
        Source.Path.string(), 0,
        "--channel " + Name + ": the take has one channel; --channel picks from a stereo take");
  const auto At = [&Source](Speaker Position) -> std::optional<std::size_t> {
    for (std::size_t I = 0; I < Source.Layout.size(); ++I)
      if (Source.Layout[I] == Position) return I;
    return std::nullopt;
  };
  const auto Left = At(Speaker::Left), Right = At(Speaker::Right);
  if (!Left || !Right)
    throw InputError(Source.Path.string(), 0,
                     "--channel " + Name + ": the take names no left and right channels");
  DownmixPlan Plan;
  Plan.From = Source.Channels;
  Plan.Channels = 1;
  Plan.Weights.assign(static_cast<std::size_t>(Source.Channels), 0.0);
  // With 0.8 in both channels, Mid gives 0.8 and the remaining choice, half the left less the
  // right, gives 0. The halves keep both of these within the larger of the two inputs, so a pick
  // cannot raise the peak.
  const double L = Pick == ChannelPick::Left ? 1.0 : Pick == ChannelPick::Right ? 0.0 : 0.5;
  const double R = Pick == ChannelPick::Right  ? 1.0
                   : Pick == ChannelPick::Left ? 0.0
                   : Pick == ChannelPick::Mid  ? 0.5
                                               : -0.5;
  Plan.Weights[*Left] = L;
  Plan.Weights[*Right] = R;
  // SurveyOpenTake recognises a pick by this being the sole note and starting with "--channel",
  // and then leaves its level alone. A second note or another opening word would send a pick
  // through the fold's level correction.
  Plan.Notes.push_back("--channel " + Name + ": " +
                       (Pick == ChannelPick::Left    ? "the left channel alone"
                        : Pick == ChannelPick::Right ? "the right channel alone"
                        : Pick == ChannelPick::Mid   ? "left and right averaged"
                                                     : "half the left less the right") +
                       " as the mono file");
  return Plan;
}

namespace {

// The weighted sums of a downmix, with the channel counts known to the
// compiler where they are the usual ones (From and To 0 when they are not).
template <std::size_t FixedFrom, std::size_t FixedTo>
void MixFrames(const DownmixPlan& Plan, const float* In, float* Out, std::size_t Frames) {
  const std::size_t From = FixedFrom ? FixedFrom : static_cast<std::size_t>(Plan.From);
  const std::size_t To = FixedTo ? FixedTo : static_cast<std::size_t>(Plan.Channels);
  const double* Weights = Plan.Weights.data();
  for (std::size_t F = 0; F < Frames; ++F) {
    const float* Frame = In + F * From;
    for (std::size_t O = 0; O < To; ++O) {
      // Summed in double and rounded to float once at the end, so the order of the channels hardly
      // matters to the result.
      double Sum = 0;
      for (std::size_t I = 0; I < From; ++I) Sum += Weights[O * From + I] * Frame[I];
      Out[F * To + O] = static_cast<float>(Sum);
    }
  }
}

}  // namespace

// Out is replaced, not appended to, and its memory is reused from block to block. A trailing part
// of a frame in In is dropped by the division. The sums are not clipped: two full-scale channels
// folded at 0.7071 give 1.414, which float carries until the gains are settled.
void DownmixFrames(const DownmixPlan& Plan, std::span<const float> In, std::vector<float>& Out) {
  const auto From = static_cast<std::size_t>(Plan.From);
  const auto OutC = static_cast<std::size_t>(Plan.Channels);
  const std::size_t Frames = In.size() / From;
  if (Plan.AsIs) {
    Out.assign(In.begin(), In.begin() + static_cast<std::ptrdiff_t>(Frames * From));
    return;
  }
  Out.resize(Frames * OutC);
  if (From == 2 && OutC == 1)
    MixFrames<2, 1>(Plan, In.data(), Out.data(), Frames);
  else if (From == 1 && OutC == 2)
    MixFrames<1, 2>(Plan, In.data(), Out.data(), Frames);
  else if (From == 2 && OutC == 2)
    MixFrames<2, 2>(Plan, In.data(), Out.data(), Frames);
  else
    MixFrames<0, 0>(Plan, In.data(), Out.data(), Frames);
}

Downmixed Downmix(const SourceAudio& Source, int Channels) {
  DownmixPlan Plan = PlanDownmix(Source, Channels);
  Downmixed Out;
  Out.Channels = Channels;
  DownmixFrames(Plan, Source.Samples, Out.Samples);
  Out.Notes = std::move(Plan.Notes);
  return Out;
}

// Rounds to the nearest frame, halves upwards: 3 frames from 44100 to 22050 Hz give (66150 +
// 22050) / 44100 = 2. Lengths and stretch ends elsewhere are worked out from this figure, so it
// has to stay the one rule for a take's length at the output rate.
std::uint64_t ResampledFrames(std::uint64_t Frames, int From, int To) {
  if (From == To) return Frames;
  // Frames x To fits: a file holds fewer than 2^44 frames, To is below 2^20.
  return (Frames * static_cast<std::uint64_t>(To) + static_cast<std::uint64_t>(From) / 2) /
         static_cast<std::uint64_t>(From);
}

namespace {

void CheckResampleRates(int From, int To) {
  for (int Rate : {From, To})
    if (const auto Problem = SourceRateProblem(Rate))
      throw InputError("cannot resample from " + std::to_string(From) + " to " +
                       std::to_string(To) + " Hz: " + *Problem);
}

// Input beyond either end of a stretch that the resampler's filter reaches:
// soxr's very high quality filter spans under 200 samples of the lower of
// the two rates on each side (measured from 1 kHz to 768 kHz both ways);
// 256 leave room.
std::uint64_t FilterMarginFrames(int From, int To) {
  // The filter's reach is counted in samples of the lower rate, so it is converted to input frames
  // and rounded up. From 48000 to 22050 Hz that is 256 x 48000 / 22050 = 557.3, so 558 frames;
  // going up from 22050 Hz it stays 256.
  const int Lower = std::min(From, To);
  return (256 * static_cast<std::uint64_t>(From) + static_cast<std::uint64_t>(Lower) - 1) /
         static_cast<std::uint64_t>(Lower);
}

}  // namespace

std::vector<float> Resample(std::span<const float> Samples, int Channels, int From, int To) {
  if (From == To) return {Samples.begin(), Samples.end()};
  CheckResampleRates(From, To);
  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t Frames = Samples.size() / C;
  const auto Wanted = static_cast<std::size_t>(ResampledFrames(Frames, From, To));
  std::vector<float> Out(Wanted * C);
  // The argument is evaluated first and fills Out through its pointer; the vector is then cut to
  // the frames the resampler says it made, which may be fewer than were asked.
  Out.resize(ResampleFrames(Samples.data(), Frames, Channels, From, To, ResampleQuality::VeryHigh,
                            Out.data(), Wanted) *
             C);
  return Out;
}

// First and Count are frames at the output rate, SourceFrames the take's length at its own. The
// stretch is read with a margin of input on both sides, resampled, and the margins cut away, so
// that it holds the same samples as a conversion of the whole take would. The result is shorter
// than Count at the take's end and empty beyond it.
std::vector<float> ReadResampled(SourceReader& Reader, const DownmixPlan& Plan, int Rate,
                                 std::uint64_t First, std::size_t Count,
                                 std::uint64_t SourceFrames) {
  const int From = Reader.Info().Rate;
  const auto C = static_cast<std::size_t>(Plan.Channels);
  const std::uint64_t Whole = ResampledFrames(SourceFrames, From, Rate);
  // This has to come before the next line, where Whole - First is unsigned and would wrap round to
  // a huge count.
  if (First >= Whole) return {};
  Count = static_cast<std::size_t>(std::min<std::uint64_t>(Count, Whole - First));

  // Downmixed a block at a time, so that a file of many channels costs no
  // more than the output's one or two.
  // With the high-pass, from its lead before Start (or the take's first
  // frame), so that the stretch holds what the whole take filtered does.
  auto ReadFrames = [&](std::uint64_t Start, std::uint64_t End) {
    const auto Wide = static_cast<std::size_t>(Plan.From);
    // The high-pass starts from rest and needs some signal to settle. The lead is read before
    // Start, filtered along with the stretch and erased afterwards. Close to the take's beginning
    // it shrinks to Start, so the seek below cannot go under frame 0.
    const std::uint64_t Lead =
        Plan.Highpass
            ? std::min<std::uint64_t>(
                  Start, static_cast<std::uint64_t>(std::ceil(HighpassLeadSeconds * From)))
            : 0;
    std::vector<float> Raw(SourceBlockFrames * Wide), Block, Mixed;
    Mixed.reserve(static_cast<std::size_t>(End - Start + Lead) * C);
    Reader.Seek(Start - Lead);
    std::uint64_t At = Start - Lead;
    while (At < End) {
      const std::size_t N = Reader.Read(
          Raw.data(),
          static_cast<std::size_t>(std::min<std::uint64_t>(End - At, SourceBlockFrames)));
      // A read of nothing before End means the file has fewer frames than the survey counted.
      // Carrying on would loop for ever or hand back a short stretch without a word.
      if (N == 0)
        throw InputError(Reader.Info().Path.string(), 0,
                         "the file ends at frame " + std::to_string(At) + ", before the " +
                             std::to_string(SourceFrames) +
                             " frames it held when it was first read; was it changed?");
      DownmixFrames(Plan, std::span<const float>(Raw.data(), N * Wide), Block);
      Mixed.insert(Mixed.end(), Block.begin(), Block.end());
      At += N;
    }
    if (Plan.Highpass) {
      // A new filter for each call, run once over the lead and the stretch in one go, so nothing
      // is carried over from an earlier stretch.
      HighPassFilter(Plan.Channels, From).Run(Mixed);
      Mixed.erase(Mixed.begin(), Mixed.begin() + static_cast<std::ptrdiff_t>(Lead * C));
    }
    return Mixed;
  };
  // Without a change of rate no filter reaches over the edges, so the frames are read exactly and
  // no margin is needed.
  if (From == Rate) return ReadFrames(First, First + Count);
  CheckResampleRates(From, Rate);

  // The input starts on a frame whose time is a whole output frame, so that
  // the stretch's output frames fall where the whole take's would.
  const std::uint64_t Common = static_cast<std::uint64_t>(std::gcd(From, Rate));
  // The smallest pair of frame counts that last equally long at both rates. From 48000 to 22050 Hz
  // the common divisor is 150, so 320 input frames last as long as 147 output frames.
  const std::uint64_t InStep = static_cast<std::uint64_t>(From) / Common;
  const std::uint64_t OutStep = static_cast<std::uint64_t>(Rate) / Common;
  const std::uint64_t Margin = FilterMarginFrames(From, Rate);
  const std::uint64_t Begin =
      First * static_cast<std::uint64_t>(From) / static_cast<std::uint64_t>(Rate);
  // The margin is taken off and the result rounded down to a multiple of InStep. From 48000 to
  // 22050 Hz, First = 22050 gives Begin 48000, less 558 is 47442, rounded down to 47360. That is
  // output frame 21756 exactly, so 294 frames are skipped later.
  const std::uint64_t Start = (Begin > Margin ? Begin - Margin : 0) / InStep * InStep;
  const std::uint64_t StartOut = Start / InStep * OutStep;
  const std::uint64_t Last = First + Count;
  // The end is rounded up to an input frame before the margin is added, and held to the take's
  // length, since there is nothing to read past it.
  const std::uint64_t End = std::min(
      SourceFrames, (Last * static_cast<std::uint64_t>(From) + static_cast<std::uint64_t>(Rate) -
                     1) / static_cast<std::uint64_t>(Rate) +
                        Margin);
  const std::vector<float> In = ReadFrames(Start, End);
  // At the take's end the stretch ends as the whole take's resampling does.
  const std::uint64_t Wanted =
      End == SourceFrames ? Whole - StartOut : ResampledFrames(End - Start, From, Rate);
  std::vector<float> Out(static_cast<std::size_t>(Wanted) * C);
  const std::size_t Done =
      ResampleFrames(In.data(), static_cast<std::size_t>(End - Start), Plan.Channels, From, Rate,
                     ResampleQuality::VeryHigh, Out.data(), static_cast<std::size_t>(Wanted));
  // The resampler gives what was asked; were it ever a frame short at the
  // very end, the frames it leaves out would be the filter's silent tail.
  std::fill(Out.begin() + static_cast<std::ptrdiff_t>(Done * C), Out.end(), 0.0f);
  // Output frames that belong to the margin before First. StartOut is not above First, because
  // Start was rounded down from First's own input frame, so the difference cannot wrap.
  const auto Skip = static_cast<std::size_t>(First - StartOut);
  return {Out.begin() + static_cast<std::ptrdiff_t>(Skip * C),
          Out.begin() + static_cast<std::ptrdiff_t>((Skip + Count) * C)};
}

namespace {

// Splits frames of a signal at one rate into the 10 ms hops of the loop's
// rate from the take's first frame: a hop holds the frames whose time falls
// inside it. Each hop's plain mean square and its K-weighted one go into
// the take's levels.
class HopFeeder {
 public:
  // Sets the hop length in the levels before NextHop uses it. The levels have to come in empty,
  // because NextHop takes the number of hops already stored as the number of the next one.
  HopFeeder(TakeLevels& Into, int RateOfSignal, int RateOfLoop, int ChannelCount)
      : Levels(Into), SignalRate(RateOfSignal), LoopRate(RateOfLoop), Channels(ChannelCount) {
    Levels.Hop = HopFrames(LoopRate);
    NextHop();
  }

  // Frames of the signal, plain and K-weighted, from frame At on.
  void Add(std::span<const float> Plain, std::span<const float> Weighted, std::uint64_t At) {
    // Blocks need not line up with hops: the sums, the frame count and the hop's bounds live in
    // the object, so a hop may begin in one call and end in the next. Blocks have to come in
    // order, with At the first frame's number in the take.
    const auto C = static_cast<std::size_t>(Channels);
    const std::size_t Count = Plain.size() / C;
    std::size_t I = 0;
    while (I < Count) {
      const std::uint64_t Frame = At + I;
      if (Frame < Begin) {
        I += static_cast<std::size_t>(std::min<std::uint64_t>(Begin - Frame, Count - I));
        continue;
      }
      const std::size_t Until =
          static_cast<std::size_t>(std::min<std::uint64_t>(End - Frame, Count - I));
      for (std::size_t K = I * C; K < (I + Until) * C; ++K) {
        Sum += double{Plain[K]} * Plain[K];
        Heard += double{Weighted[K]} * Weighted[K];
      }
      Held += Until;
      I += Until;
      // A hop is stored when its last frame has been added, so a part of a hop left at the take's
      // end is dropped. Where a hop holds no frame of the signal, Held is 0 and the divisor
      // becomes 1, which stores a level of zero instead of dividing by zero.
      if (At + I == End) {
        const double Frames = Held ? static_cast<double>(Held) : 1.0;
        Levels.Plain.push_back(Sum / (Frames * static_cast<double>(C)));
        // A mono file is heard on both speakers.
        Levels.Weighted.push_back((Channels == 1 ? 2.0 : 1.0) * Heard / Frames);
        NextHop();
      }
    }
  }

 private:
  // The first frame of the signal at or after Frame of the loop's rate.
  std::uint64_t SignalFrame(std::uint64_t Frame) const {
    // Rounded up, so a frame belongs to the hop in which its time falls. For a 44100 Hz signal and
    // a 22050 Hz loop, loop frame 100 is signal frame 200.
    return (Frame * static_cast<std::uint64_t>(SignalRate) + static_cast<std::uint64_t>(LoopRate) -
            1) /
           static_cast<std::uint64_t>(LoopRate);
  }
  void NextHop() {
    // Worked out anew from the hop's number rather than added up, so rounding between the two
    // rates does not build up over a long take. One hop's End is the next one's Begin, which
    // leaves neither a gap nor an overlap.
    const std::uint64_t Start = Levels.Plain.size() * Levels.Hop;
    Begin = SignalFrame(Start);
    End = SignalFrame(Start + Levels.Hop);
    Sum = Heard = 0;
    Held = 0;
  }

  // A reference to the survey's own levels, which therefore have to outlive the feeder.
  TakeLevels& Levels;
  int SignalRate, LoopRate, Channels;
  std::uint64_t Begin = 0, End = 0;
  double Sum = 0, Heard = 0;
  std::uint64_t Held = 0;
};

}  // namespace

// Reads the take once and feeds each block to the meters that Wants calls for: loudness on the
// channels as they came, then the fold, the high-pass, and the hop and millisecond levels on the
// folded signal. Later stages choose sections and onsets from these levels without going through
// the audio again.
TakeSurvey SurveyTake(SourceReader& Reader, const SurveyWants& Wants) {
  const SourceInfo& Info = Reader.Info();
  const auto C = static_cast<std::size_t>(Info.Channels);
  TakeSurvey Survey;
  Survey.Channels.emplace(Info.Channels);
  std::optional<LoudnessMeter> Meter;
  if (Wants.Loudness) Meter.emplace(Info.Channels, Info.Rate);
  const DownmixPlan* Plan = Wants.Downmix;
  std::optional<HighPassFilter> HighPass;
  std::optional<KWeighting> Weighting;
  std::optional<HopFeeder> Feed;
  std::optional<MilliLevels> Millis;
  if (Plan) {
    if (Plan->Highpass) HighPass.emplace(Plan->Channels, Info.Rate);
    // A rate of 0 means no loop uses this take. Weighting and Feed are made together here, and the
    // loop below runs Weighting whenever Feed exists, so they must stay a pair.
    if (Wants.Rate > 0) {
      Weighting.emplace(Plan->Channels, Info.Rate);
      Feed.emplace(Survey.Levels, Info.Rate, Wants.Rate, Plan->Channels);
    }
    if (Wants.CueLevels) Millis.emplace(Plan->Channels, Info.Rate);
  }
  const auto Threshold = static_cast<float>(std::pow(10.0, SilentDbfs / 20.0));

  Reader.Seek(0);
  std::vector<float> Block(SourceBlockFrames * C), Mixed, Weighted;
  double Folded = 0;
  bool Ended = false;
  for (;;) {
    // Left once nothing asked needs more of the take.
    if (Survey.Onset && Info.StatedFrames && !Meter && !Plan) break;
    // Taken before the read, which moves the position on: this is the number of the block's first
    // frame, and both the onset and the hop feeder count from it.
    const std::uint64_t At = Reader.Position();
    const std::size_t Got = Reader.Read(Block.data(), SourceBlockFrames);
    if (Got == 0) {
      Ended = true;
      break;
    }
    const std::span<const float> Samples(Block.data(), Got * C);
    // Once found, the onset is left alone, so it stays the first one. FirstSoundFrame counts
    // within the block, hence the offset of At.
    if (!Survey.Onset)
      if (const auto Sound = FirstSoundFrame(Samples, Info.Channels, Threshold))
        Survey.Onset = At + *Sound;
    for (float V : Samples) Survey.Peak = std::max(Survey.Peak, double{std::fabs(V)});
    Survey.Channels->Add(Samples);
    if (Meter) Meter->Add(Samples);
    if (Plan) {
      DownmixFrames(*Plan, Samples, Mixed);
      // The fold's power is summed before the high-pass, as the channels' own powers are, so that
      // JudgeFold compares like with like. The levels for sections and onsets come after the
      // filter, because the stretches read later are filtered too.
      for (float V : Mixed) Folded += double{V} * V;
      if (HighPass) HighPass->Run(Mixed);
      if (Feed) {
        Weighting->Run(Mixed, Weighted);
        Feed->Add(Mixed, Weighted, At);
      }
      if (Millis) Millis->Add(Mixed);
    }
  }
  // When the pass reached the end, the frames really read count, whatever the header states. When
  // it stopped early, the stated length is there, since that is a condition for stopping early.
  Survey.Frames = Ended ? Reader.Position() : Info.StatedFrames.value_or(Reader.Position());
  if (Meter) Survey.Whole = Meter->Result();
  if (Plan && Survey.Frames > 0)
    Survey.FoldedMeanSquare =
        Folded / static_cast<double>(Survey.Frames * static_cast<std::uint64_t>(Plan->Channels));
  if (Millis) {
    // Read before the next line moves the meter's contents out.
    Survey.FramesPerMilli = Millis->FramesPerMilli();
    Survey.Millis = std::move(*Millis).Result();
  }
  return Survey;
}

// Samples are interleaved, so dividing the index by the channel count gives the frame: sample 7 of
// a stereo block is in frame 3. A sample equal to the threshold does not count as sound.
std::optional<std::size_t> FirstSoundFrame(std::span<const float> Samples, int Channels,
                                           double Threshold) {
  for (std::size_t I = 0; I < Samples.size(); ++I)
    if (std::fabs(Samples[I]) > Threshold) return I / static_cast<std::size_t>(Channels);
  return std::nullopt;
}

// Scales to 16-bit steps, adds dither and rounds to the nearest step. The same seed gives the same
// bytes; FitSounds passes the slot number, so a repeated run writes identical files while
// different slots get different noise.
std::vector<std::int16_t> Quantize(std::span<const float> Samples, double Gain,
                                   std::uint32_t Seed) {
  std::vector<std::int16_t> Out(Samples.size());
  // xorshift32: the dither needs to be white and repeatable, not strong.
  std::uint32_t State = Seed * 2654435761u + 0x9E3779B9u;
  // Zero is the one state xorshift cannot leave: the dither would then be the same value for each
  // sample.
  if (State == 0) State = 1;
  auto Uniform = [&State] {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    // The top 24 bits, mapped to the range from -0.5 up to but not including 0.5.
    return static_cast<double>(State >> 8) * (1.0 / 16777216.0) - 0.5;
  };
  for (std::size_t I = 0; I < Samples.size(); ++I) {
    // Two uniform values added make triangular dither of less than one step either way, which
    // keeps the average rounding error independent of the signal. A sample settled at 32766 steps
    // reaches 32767 at most, so the clamp below does not touch output whose gain was held under
    // HighestUndithered.
    const double V = Samples[I] * Gain * 32768.0 + Uniform() + Uniform();
    Out[I] = static_cast<std::int16_t>(std::clamp(std::floor(V + 0.5), -32768.0, 32767.0));
  }
  return Out;
}

// Builds the whole file in memory: a 44-byte header and then the samples. For 28665 mono frames
// the data is 57330 bytes, the RIFF size field 57366 and the file 57374. The sizes are 32-bit
// fields, so the data has to stay below 4 GiB.
std::vector<unsigned char> PcmWaveBytes(std::span<const std::int16_t> Samples, int Channels,
                                        int Rate) {
  const auto Data = static_cast<std::uint32_t>(Samples.size() * BytesPerSample);
  const auto Block = static_cast<std::uint32_t>(Channels * BytesPerSample);
  std::vector<unsigned char> Out(44 + std::size_t{Data});
  std::size_t At = 0;
  auto Put = [&Out, &At](std::uint32_t V, int Bytes) {
    // Lowest byte first, as WAV wants it, whatever the byte order of the machine.
    for (int B = 0; B < Bytes; ++B) Out[At++] = static_cast<unsigned char>(V >> (8 * B));
  };
  auto PutId = [&Out, &At](const char* Id) {
    std::memcpy(&Out[At], Id, 4);
    At += 4;
  };
  PutId("RIFF");
  Put(36 + Data, 4);
  PutId("WAVE");
  PutId("fmt ");
  Put(16, 4);
  Put(WAVE_FORMAT_PCM, 2);
  Put(static_cast<std::uint32_t>(Channels), 2);
  Put(static_cast<std::uint32_t>(Rate), 4);
  Put(static_cast<std::uint32_t>(Rate) * Block, 4);
  Put(Block, 2);
  Put(8 * BytesPerSample, 2);
  PutId("data");
  Put(Data, 4);
  for (std::int16_t S : Samples) Put(static_cast<std::uint16_t>(S), 2);
  return Out;
}

// ---- Which recording goes into which slot ------------------------------------

namespace {

// One slot to fill, from a map line, a file name or the command line. GainDb is put on the
// recording before the slot's own gain is settled, so it also shifts the levels the loudness is
// worked out from.
struct SlotPlan {
  int Slot = 0;
  fs::path Source;
  double GainDb = 0;
};

// Words of a map line; a word in double quotes may hold spaces.
std::vector<std::string> MapWords(const std::string& Line, const std::string& File, int Number) {
  std::vector<std::string> Words;
  std::size_t I = 0;
  while (I < Line.size()) {
    if (std::isspace(static_cast<unsigned char>(Line[I]))) {
      ++I;
    } else if (Line[I] == '#') {
      // Outside quotes a # ends the line even in the middle of a name: 1 roar#2.wav gives the
      // words 1 and roar. A name that holds one has to be quoted.
      break;
    } else if (Line[I] == '"') {
      const std::size_t End = Line.find('"', I + 1);
      if (End == std::string::npos)
        throw InputError(File, Number, "a quoted name has no closing \"");
      // What is between the quotes is taken as it stands, without escapes, so a quoted name cannot
      // hold a double quote. Two quotes with nothing between them still count as a word, an empty
      // one.
      Words.push_back(Line.substr(I + 1, End - I - 1));
      I = End + 1;
    } else {
      // A quote inside a plain word means nothing special: the word runs on to the next space or
      // #.
      std::size_t End = I;
      while (End < Line.size() && !std::isspace(static_cast<unsigned char>(Line[End])) &&
             Line[End] != '#')
        ++End;
      Words.push_back(Line.substr(I, End - I));
      I = End;
    }
  }
  return Words;
}

std::optional<int> SlotByWord(const std::string& Word) {
  // A number is read as every reader of the tool reads one, so "0x1" is no slot.
  if (const auto Number = ParseNumber(Word, false)) {
    // A word that reads as a number is settled here and is not tried as a file name: 16 or 2.5
    // gives no slot at once.
    if (*Number >= 1 && *Number <= SoundSlotCount && *Number == std::floor(*Number))
      return static_cast<int>(*Number);
    return std::nullopt;
  }
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    if (strcasecmp(Word.c_str(), SlotStem(Slot).c_str()) == 0 ||
        strcasecmp(Word.c_str(), SlotFileName(Slot).c_str()) == 0)
      return Slot;
  return std::nullopt;
}

// Takes the gain with or without the unit, in either letter case: -2.5dB gives -2.5. The size test
// keeps a bare dB from being cut down to an empty word. Empty means the text is no gain or lies
// beyond 60 dB either way.
std::optional<double> GainByWord(std::string Word) {
  if (Word.size() > 2 && strcasecmp(Word.c_str() + Word.size() - 2, "dB") == 0)
    Word.resize(Word.size() - 2);
  const auto Value = ParseNumber(Word, false);
  if (!Value || std::fabs(*Value) > 60) return std::nullopt;
  return Value;
}

std::string NearNames(const fs::path& Folder, const std::string& Name) {
  std::vector<std::pair<std::size_t, std::string>> Near;
  std::error_code Error;
  // With the error code, a folder that cannot be opened simply has no entries. The hint then stays
  // empty, and the caller's message about the missing file is the one the user sees.
  for (const auto& Entry : fs::directory_iterator(Folder, Error)) {
    const std::string Other = Entry.path().filename().string();
    const std::size_t D = EditDistance(Lower(Other), Lower(Name));
    if (D <= 3) Near.emplace_back(D, Other);
  }
  // Sorted by distance and then by name, so the nearest three are offered in the same order
  // whatever order the folder lists them in.
  std::sort(Near.begin(), Near.end());
  if (Near.empty()) return "";
  std::string Text = "; did you mean ";
  for (std::size_t I = 0; I < std::min<std::size_t>(Near.size(), 3); ++I)
    Text += (I ? " or " : "") + Near[I].second;
  return Text + "?";
}

// A map line longer than this is no map line; what is read of it stays this
// small.
constexpr std::size_t LongestMapLine = 4096;

// Map lines: SLOTS SOURCE [GAIN], SLOTS a number 1 to 15 or a slot file's
// name, or several with commas between (one recording into several slots),
// SOURCE relative to the map's folder, GAIN in dB. Read by the tool's text
// reader: a byte order mark, CR LF line ends and blank lines are taken in
// their stride.
std::map<int, SlotPlan> ReadMap(const fs::path& Path) {
  // Checks each line as it is read, including that the recording exists, so a refusal can name the
  // line at fault. The result has one plan for each mapped slot, and a slot mapped twice is
  // refused rather than the later line winning.
  std::ifstream In;
  host::OpenInputFile(Path.string(), In);
  host::TextSource Text(In, Path.string());
  std::map<int, SlotPlan> Plans;
  std::string Line;
  while (Text.ReadLine(Line, LongestMapLine)) {
    const int Number = static_cast<int>(Text.Line());
    const auto Words = MapWords(Line, Path.string(), Number);
    if (Words.empty()) continue;
    if (Words.size() < 2 || Words.size() > 3)
      throw InputError(Path.string(), Number,
                       "expected: SLOTS SOURCE [GAIN_DB], for example: 1 roar_fast.flac -2, or "
                       "1,4,7,10,13 roar.flac");
    std::vector<int> Slots;
    // Walks the comma list. For 1,4 the commas are found at 1 and then at the end, 3, so From goes
    // 0, 2, 4 and the loop stops. The test is <= so that a trailing comma gives one more, empty
    // word, which is refused instead of being overlooked.
    for (std::size_t From = 0; From <= Words[0].size();) {
      const std::size_t Comma = std::min(Words[0].find(',', From), Words[0].size());
      const std::string Word = Words[0].substr(From, Comma - From);
      const auto Slot = SlotByWord(Word);
      if (!Slot)
        throw InputError(Path.string(), Number,
                         Quoted(Word) +
                             " is not a slot; give 1 to 15 or a slot file's name such as " +
                             SlotStem(2) + ", or several with commas: 1,4,7,10,13");
      // Plans holds the slots of earlier lines and Slots those of this one, so both have to be
      // searched.
      if (Plans.count(*Slot) || std::count(Slots.begin(), Slots.end(), *Slot))
        throw InputError(Path.string(), Number,
                         "slot " + std::to_string(*Slot) + " is mapped twice");
      Slots.push_back(*Slot);
      From = Comma + 1;
    }
    // An absolute path in the map replaces the folder instead of being joined to it; that is how
    // the path operator works.
    SlotPlan Plan{0, Path.parent_path() / Words[1], 0};
    if (Words.size() == 3) {
      const auto Gain = GainByWord(Words[2]);
      if (!Gain)
        throw InputError(Path.string(), Number,
                         "gain " + Quoted(Words[2]) +
                             " is not a decimal number of dB between -60 and 60, such as -6 or "
                             "-2.5dB");
      Plan.GainDb = *Gain;
    }
    if (!fs::is_regular_file(Plan.Source))
      throw InputError(Path.string(), Number,
                       "no file " + Plan.Source.string() +
                           NearNames(Plan.Source.parent_path(), Plan.Source.filename().string()));
    for (int Slot : Slots) {
      Plan.Slot = Slot;
      Plans[Slot] = Plan;
    }
  }
  return Plans;
}

// Gathers a folder's recordings from two places, the map and the file names. The map wins where
// both give a slot. Slots without a recording are noted and left out; a folder with none at all is
// refused.
std::vector<SlotPlan> PlanFolder(const FitOptions& O, std::vector<std::string>& Notes) {
  const fs::path MapPath = O.Map ? *O.Map : O.Input / DefaultMapName;
  std::error_code Error;
  const fs::file_status MapStatus = fs::status(MapPath, Error);
  std::map<int, SlotPlan> Plans;
  if (O.Map || fs::exists(MapStatus)) {
    // A named pipe would be waited on for ever, or read by the first of the
    // several looks a folder's map gets; a map is a file.
    if (fs::is_fifo(MapStatus))
      throw InputError(MapPath.string(), 0,
                       "is a named pipe (FIFO), not a map file; save the map as a file and give "
                       "that");
    if (fs::exists(MapStatus) && !fs::is_regular_file(MapStatus) && !fs::is_directory(MapStatus))
      throw InputError(MapPath.string(), 0, "is not a regular file; give a map file");
    if (O.Map && !fs::exists(MapStatus)) throw InputError(MapPath.string(), 0, "no such map file");
    // A directory that merely has the default map's name is passed over, as though there were no
    // map. One given with --map goes on to ReadMap.
    if (O.Map || fs::is_regular_file(MapStatus)) Plans = ReadMap(MapPath);
  }

  std::map<int, fs::path> ByName;
  std::vector<fs::path> Entries;
  for (const auto& Entry : fs::directory_iterator(O.Input)) Entries.push_back(Entry.path());
  // Folders list their entries in no fixed order. Sorting makes the notes and the choice of names
  // in a clash message the same from run to run.
  std::sort(Entries.begin(), Entries.end());
  for (const fs::path& Path : Entries) {
    const std::string Name = Path.filename().string();
    if (Name.empty() || Name[0] == '.' || !fs::is_regular_file(Path)) continue;
    // Compares the files themselves and not their paths, so a map inside the folder is left out
    // however --map spells it.
    if (fs::exists(MapPath) && fs::equivalent(Path, MapPath)) continue;
    const std::string Stem = Path.stem().string();
    std::optional<int> Exact;
    for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
      if (strcasecmp(Stem.c_str(), SlotStem(Slot).c_str()) == 0) Exact = Slot;
    if (Exact) {
      // Two files that differ in extension or letter case can claim the same slot. That is refused
      // unless the map gives the slot, in which case neither name counts.
      if (ByName.count(*Exact) && !Plans.count(*Exact))
        throw InputError(Path.string(), 0,
                         "both " + ByName[*Exact].filename().string() + " and " + Name +
                             " are named for slot " + std::to_string(*Exact) +
                             "; keep one, or name the one to use in " + MapPath.string());
      ByName[*Exact] = Path;
      continue;
    }
    if (const auto Near = NearestSlot(Stem))
      Notes.push_back(Name + " is not named like a slot file, so it is not used; did you mean " +
                      SlotStem(*Near) + Path.extension().string() + "? (rename it, or map it in " +
                      MapPath.filename().string() + ")");
  }
  for (const auto& [Slot, Path] : ByName) {
    if (Plans.count(Slot)) {
      Notes.push_back("slot " + std::to_string(Slot) + ": " + Path.filename().string() +
                      " is not used; the map gives " + Plans[Slot].Source.filename().string());
      continue;
    }
    Plans[Slot] = SlotPlan{Slot, Path, 0};
  }
  if (Plans.empty())
    throw InputError(O.Input.string(), 0,
                     "no recording for any slot: name files like the slot files (" + SlotStem(1) +
                         ".flac, " + SlotStem(2) + ".wav, ...) or list them in " +
                         MapPath.filename().string() + " (lines: SLOT SOURCE [GAIN_DB])");
  // Rebuilt in slot order, which is the order of the work and of the report.
  std::vector<SlotPlan> Out;
  std::string Missing;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    if (Plans.count(Slot))
      Out.push_back(Plans[Slot]);
    else
      Missing += (Missing.empty() ? "" : ", ") + std::to_string(Slot);
  }
  if (!Missing.empty())
    Notes.push_back("no recording for slots " + Missing + "; their files are left as they are");
  return Out;
}

// The file a slot's output goes to: one already in the folder under another
// letter case is the one replaced, since the gauge would open it.
fs::path OutputPathFor(const fs::path& Folder, int Slot) {
  const std::string Name = SlotFileName(Slot);
  // symlink_status looks at the link itself, so a link whose target is gone still counts as being
  // there. An exact name is taken before the folder is searched for one in another letter case.
  if (fs::exists(fs::symlink_status(Folder / Name))) return Folder / Name;
  for (const auto& Entry : fs::directory_iterator(Folder))
    if (strcasecmp(Entry.path().filename().c_str(), Name.c_str()) == 0) return Entry.path();
  return Folder / Name;
}

// Refuses impossible or contradictory options before an output is prepared. Later code builds on
// these bounds: PlanLoop relies on --to lying after --from and subtracts without a check of its
// own.
void CheckOptions(const FitOptions& O) {
  const int Channels = O.Stereo ? 2 : 1;
  if (O.Rate < LowestFitRate || O.Rate > HighestFitRate)
    throw InputError(*LoopRateProblem(O.Rate, Channels));
  // isfinite is asked first because comparisons with NaN are false: NaN would pass both range
  // tests.
  if (!std::isfinite(O.CrossfadeMs) || O.CrossfadeMs < 0 || O.CrossfadeMs > 650)
    throw InputError("--crossfade " + Ms(O.CrossfadeMs) +
                     ": give 0 to 650 ms (at most half the 1.3 s loop)");
  if (O.LoudnessLufs &&
      (!std::isfinite(*O.LoudnessLufs) || *O.LoudnessLufs < -70 || *O.LoudnessLufs > 0))
    throw InputError("--loudness: give a target between -70 and 0 LUFS, for example -20");
  if (!std::isfinite(O.BandStepDb) || std::fabs(O.BandStepDb) > 20)
    throw InputError("--band-step: give -20 to 20 dB");
  if (O.CueGainDb && (!std::isfinite(*O.CueGainDb) || std::fabs(*O.CueGainDb) > 40))
    throw InputError("--cue-gain: give -40 to 40 dB");
  if (!std::isfinite(O.GainDb) || std::fabs(O.GainDb) > 60)
    throw InputError("--gain: give -60 to 60 dB");
  if (O.CueGainDb && !O.LoudnessLufs)
    throw InputError(
        "--cue-gain sets a cue's loudness against its band's loop; it needs --loudness");
  if (O.BandStepGiven && !O.LoudnessLufs)
    throw InputError(
        "--band-step sets each faster band's loop louder than the next from the --loudness "
        "target; it needs --loudness");
  if (O.Candidates < 0 || O.Candidates > MostCandidates)
    throw InputError("--candidates: give 1 to " + std::to_string(MostCandidates));
  if (O.Channel && O.Stereo)
    throw InputError(
        "--channel picks the one signal of a mono file; leave out --stereo, or leave out "
        "--channel to keep both sides");
  if (O.From && (!std::isfinite(*O.From) || *O.From < 0))
    throw InputError("--from: give seconds, 0 or more");
  // Without --from the section starts at 0, so --to 0 is refused as well as --from 2 --to 2.
  if (O.To && (!std::isfinite(*O.To) || *O.To <= O.From.value_or(0)))
    throw InputError("--to: give seconds after --from (or after 0)");
  std::error_code Error;
  if (!fs::is_directory(O.OutputFolder, Error))
    throw InputError(O.OutputFolder.string(), 0,
                     fs::exists(O.OutputFolder, Error)
                         ? "not a folder; -o names the sound folder to write into"
                         : "the output folder does not exist; make it first (mkdir " +
                               O.OutputFolder.string() + ")");
}

// A folder takes its slots from its map and names, and the options that describe a single
// recording are refused there rather than ignored. For one recording, the slots keep the order in
// which they were given, and each gets the same source and gain.
std::vector<SlotPlan> PlanSlots(const FitOptions& O, std::vector<std::string>& Notes) {
  std::error_code Error;
  if (fs::is_directory(O.Input, Error)) {
    if (!O.Slots.empty())
      throw InputError(O.Input.string(), 0,
                       "a folder is fitted by its file names and map; --slot and --slots take one "
                       "recording");
    if (O.From || O.To)
      throw InputError(
          "--from and --to pick the section of one recording; they do not apply to a folder");
    if (O.GainDb != 0)
      throw InputError(
          "--gain applies to one recording; in a folder, give each its gain in the map "
          "(lines: SLOT SOURCE [GAIN_DB])");
    if (O.Channel)
      throw InputError(
          "--channel applies to one recording; fit the stereo take on its own with it");
    return PlanFolder(O, Notes);
  }
  if (O.Slots.empty())
    throw InputError(O.Input.string(), 0,
                     "say which slot it is for: --slot N, or --slots 1,4,7,10,13 for several");
  std::vector<SlotPlan> Plans;
  for (int Slot : O.Slots) {
    if (Slot < 1 || Slot > SoundSlotCount)
      throw InputError("slot " + std::to_string(Slot) + ": slots are 1 to 15");
    for (const SlotPlan& P : Plans)
      if (P.Slot == Slot) throw InputError("slot " + std::to_string(Slot) + " is named twice");
    Plans.push_back({Slot, O.Input, O.GainDb});
  }
  // One loop among the slots is enough. FitSounds drops the cues from a mixed list later and says
  // so in a note.
  if (O.Candidates > 0 && std::none_of(Plans.begin(), Plans.end(), [](const SlotPlan& P) {
        return RowOf(P.Slot).Role == Loop;
      }))
    throw InputError(
        "--candidates lists a loop's sections; none of the slots is a loop (1, 4, 7, 10, 13)");
  return Plans;
}

// One slot on its way through the fit. FitLoop or FitCue fills Body, SettleGains fills Before and
// Gain, and Quantize makes Written from them. Fit gathers the figures for the report and is moved
// out at the very end.
struct Worked {
  SlotFit Fit;
  std::vector<float> Body;  // at the output rate, before the gain
  std::size_t Turned = 0;   // a loop: the frames it was turned by to start at a quiet point
  LevelFigures Before;      // of Body; a loop's as looped
  Loudness SourceLoudness;  // of the recording as it came, with the map's gain
  double Gain = 1;          // linear
  std::vector<std::int16_t> Written;
};

// A recording open for the fit, what its one pass found, and the stretches
// read from it so far at the output rate, before any gain.
struct Take {
  std::unique_ptr<SourceReader> Reader;
  DownmixPlan Mix;
  TakeSurvey Survey;
  bool ForLoop = false, ForCue = false;
  FoldLevel Fold;
  // Keyed by first frame and count at the output rate. Neither the rate nor the downmix is part of
  // the key, so a take has to be used at one rate, and only after SurveyOpenTake has finished with
  // the weights.
  std::map<std::pair<std::uint64_t, std::size_t>, std::vector<float>> Stretches;

  const SourceInfo& Info() const { return Reader->Info(); }
  std::uint64_t FramesAt(int Rate) const {
    return ResampledFrames(Survey.Frames, Info().Rate, Rate);
  }
  std::vector<float> Stretch(int Rate, std::uint64_t First, std::size_t Count, double GainDb) {
    auto& Read = Stretches[{First, Count}];
    if (Read.empty()) Read = ReadResampled(*Reader, Mix, Rate, First, Count, Survey.Frames);
    // A copy, so that the gain below does not reach the stored stretch: slots that share a
    // recording may have different gains in the map.
    std::vector<float> Out(Read);
    if (GainDb != 0)
      for (float& V : Out) V = static_cast<float>(V * FromDb(GainDb));
    return Out;
  }
};

// A loop's frames, at the output rate: the buffer, the crossfade, the room
// to look for where the tail meets the head, and the stretch of the take
// the section may come from.
struct LoopPlan {
  // Frames at the output rate. Reach is how far the seam search would like to go, Room how much of
  // that the take still has after the loop and its crossfade.
  std::size_t LoopFrames = 0, FadeFrames = 0, Reach = 0, Room = 0;
  // The stretch allowed, from First up to but not including Last, also at the output rate.
  std::uint64_t First = 0, Last = 0;
  std::size_t Need() const { return LoopFrames + FadeFrames; }
  std::size_t SectionFrames() const { return Need() + Room; }
};

// Turns the buffer, the crossfade and --from/--to into frames and refuses a stretch that cannot
// hold them. For a mono buffer of 57330 bytes at 22050 Hz the loop is 28665 frames; a 100 ms
// crossfade adds 2205, so the need is 30870 frames, or 1.4 s.
LoopPlan PlanLoop(const SlotFit& F, const FitOptions& O, const Take& T, int Channels) {
  const std::uint64_t Total = T.FramesAt(O.Rate);
  LoopPlan P;
  P.LoopFrames = F.BufferBytes / (static_cast<std::size_t>(Channels) * BytesPerSample);
  P.FadeFrames = static_cast<std::size_t>(std::lround(O.CrossfadeMs * O.Rate / 1000.0));
  P.Reach =
      P.FadeFrames == 0 ? 0 : static_cast<std::size_t>(std::lround(SeamSearchMs * O.Rate / 1000.0));
  const std::string Why = Secs(static_cast<double>(P.Need()) / O.Rate) + " of it (the " +
                          Secs(static_cast<double>(P.LoopFrames) / O.Rate) +
                          " loop buffer and the " + Ms(O.CrossfadeMs) + " crossfade)";
  P.Last = Total;
  if (O.From) P.First = static_cast<std::uint64_t>(std::llround(*O.From * O.Rate));
  if (O.To) {
    P.Last = static_cast<std::uint64_t>(std::llround(*O.To * O.Rate));
    if (P.Last > Total)
      throw InputError(F.Source.string(), 0,
                       "--to " + Fixed(*O.To, 3) + " s is past the end of the recording (" +
                           Secs(F.SourceSeconds) + ")");
  }
  // Tested before the subtraction below. With First inside the take, and --to after --from by
  // CheckOptions, Last - First cannot wrap.
  if (P.First >= Total)
    throw InputError(F.Source.string(), 0,
                     "--from " + Fixed(*O.From, 3) + " s is past the end of the recording (" +
                         Secs(F.SourceSeconds) + ")");
  if (P.Last - P.First < P.Need()) {
    if (O.From || O.To)
      throw InputError(F.Source.string(), 0,
                       "--from/--to leave " + Secs(static_cast<double>(P.Last - P.First) / O.Rate) +
                           "; a loop needs " + Why);
    throw InputError(F.Source.string(), 0,
                     "too short for a loop: it lasts " + Secs(F.SourceSeconds) +
                         " and a loop needs " + Why +
                         "; give a longer recording or a shorter --crossfade");
  }
  // The test above has made sure the subtraction is not negative. When the stretch is only just
  // long enough the room is 0.
  P.Room = static_cast<std::size_t>(std::min<std::uint64_t>(P.Reach, P.Last - P.First - P.Need()));
  return P;
}

// Works from the hop levels of the survey alone, so ranking reads no audio. The sections are
// ranked at their full length, seam room included, so what BuildLoop reads later lies within the
// allowed stretch.
SectionRanking RankLoopSections(const Take& T, const LoopPlan& P, std::size_t Count) {
  return RankSections(T.Survey.Levels, P.SectionFrames(), static_cast<std::size_t>(P.First),
                      static_cast<std::size_t>(P.Last), Count);
}

struct BuiltLoop {
  std::vector<float> Samples;  // LoopFrames, turned to start at Turned
  SeamJoin Join;
  std::size_t Turned = 0;
};

// The loop from the section starting at Start (output frames). Without a
// crossfade the take is taken to be a loop already: it is cut at its own
// rate, high-passed round and resampled round, so its wrap stays as clean
// as it was; it is turned to a quiet start only when its wrap is seamless.
BuiltLoop BuildLoop(Take& T, const LoopPlan& P, std::size_t Start, int Rate, double GainDb,
                    int Channels) {
  const auto C = static_cast<std::size_t>(Channels);
  BuiltLoop B;
  if (P.FadeFrames == 0) {
    const int From = T.Info().Rate;
    // Input frames for one output frame: 2 from 44100 to 22050 Hz, so a loop of 28665 frames is
    // cut as 57330 frames of the take.
    const double Ratio = static_cast<double>(From) / Rate;
    const std::uint64_t Length = std::min<std::uint64_t>(
        T.Survey.Frames,
        static_cast<std::uint64_t>(std::llround(static_cast<double>(P.LoopFrames) * Ratio)));
    // Rounding, or a take just as long as the loop, could push the cut past the end. The start is
    // held back so that the full length fits.
    const std::uint64_t First = std::min<std::uint64_t>(
        T.Survey.Frames - Length,
        static_cast<std::uint64_t>(std::llround(static_cast<double>(Start) * Ratio)));
    // The filter is switched off for the read: it would run in from the sound before the cut and
    // leave the loop's end and start filtered from different pasts. RemoveDcRound does the work on
    // the cut loop instead.
    DownmixPlan AsItCame = T.Mix;
    AsItCame.Highpass = false;
    std::vector<float> Cycle = ReadResampled(*T.Reader, AsItCame, From, First,
                                             static_cast<std::size_t>(Length), T.Survey.Frames);
    if (T.Mix.Highpass) RemoveDcRound(Cycle, Channels, From);
    if (GainDb != 0)
      for (float& V : Cycle) V = static_cast<float>(V * FromDb(GainDb));
    // Whatever length the cut had at the take's rate, the result has exactly LoopFrames frames,
    // which takes up the rounding of Length as well.
    B.Samples = ResampleCycle(Cycle, Channels, P.LoopFrames);
    if (!MeasureSeam(B.Samples, Channels, Rate).Clicks())
      B.Turned = QuietStart(B.Samples, Channels, Rate, 0);
  } else {
    const std::vector<float> Section = T.Stretch(Rate, Start, P.SectionFrames(), GainDb);
    // The seam search and the crossfade index the section up to its full length, so a short read
    // has to stop here.
    if (Section.size() < P.SectionFrames() * C)
      throw std::runtime_error("the take ended inside the loop's section");
    // The join picks where, within Reach and the Room there is, the tail fits the head best.
    // MakeSeamlessLoop has to be given the same lengths and this join, since the offset counts
    // from them.
    B.Join = ChooseSeamJoin(Section, Channels, P.LoopFrames, P.FadeFrames, P.Reach, P.Room);
    B.Samples = MakeSeamlessLoop(Section, Channels, P.LoopFrames, P.FadeFrames, B.Join);
    B.Turned = QuietStart(B.Samples, Channels, Rate, P.FadeFrames);
  }
  RotateLoop(B.Samples, Channels, B.Turned);
  return B;
}

// The loop turned back to where its seam was made, for the seam's figures.
std::vector<float> Unturned(std::span<const float> Loop, int Channels, std::size_t Turned) {
  std::vector<float> Back(Loop.begin(), Loop.end());
  const std::size_t Frames = Back.size() / static_cast<std::size_t>(Channels);
  // Turning on by the rest completes the circle: a loop of 28665 frames turned by 1000 is turned
  // by another 27665. The outer remainder makes a turn of 0 stay 0, and the test above keeps an
  // empty loop from dividing by zero.
  if (Frames > 0) RotateLoop(Back, Channels, (Frames - Turned % Frames) % Frames);
  return Back;
}

// Plans the frames, takes the best-ranked section, builds the loop from it and records where it
// came from. The section's levels were measured before the map's gain, so GainDb is added to them
// here, while Body already has it.
void FitLoop(Worked& W, const FitOptions& O, Take& T, double GainDb, int Channels) {
  const LoopPlan P = PlanLoop(W.Fit, O, T, Channels);
  const Section S = RankLoopSections(T, P, 1).Best.front();
  BuiltLoop B = BuildLoop(T, P, S.Start, O.Rate, GainDb, Channels);
  W.Body = std::move(B.Samples);
  W.Turned = B.Turned;
  SlotFit& F = W.Fit;
  F.SectionFrom = static_cast<double>(S.Start) / O.Rate;
  // The offset may be negative, when the tail met the head sooner, so the sum is made in a signed
  // type.
  F.SectionTo =
      static_cast<double>(static_cast<std::ptrdiff_t>(S.Start + P.Need()) + B.Join.OffsetFrames) /
      O.Rate;
  F.SectionVariationDb = S.VariationDb;
  F.SectionLufs = S.LoudnessLufs + GainDb;
  F.SeamOffsetMs = static_cast<double>(B.Join.OffsetFrames) * 1000.0 / O.Rate;
  F.SeamCorrelation = B.Join.Correlation;
  F.StartSeconds = static_cast<double>(B.Turned) / O.Rate;
  F.TakeLoudestLufs = LoudestStretchLufs(T.Survey.Levels, P.LoopFrames) + GainDb;
  // A silent section has a loudness of minus infinity, which makes this plus infinity. The warning
  // is then still given, with "far" in place of a figure. A take without a finite loudest stretch
  // gives none.
  const double Under = F.TakeLoudestLufs - F.SectionLufs;
  if (std::isfinite(F.TakeLoudestLufs) && Under > LoopFarBelowTakeDb)
    F.Warnings.push_back("the loop is " +
                         (std::isfinite(Under) ? Fixed(Under, 1) + " dB" : std::string("far")) +
                         " under the take's loudest 1.3 s (" + DbText(F.TakeLoudestLufs, "LUFS") +
                         "): room tone rather than the sound? Choose its section with --from and "
                         "--to (--candidates 3 lists the best)");
}

// Works in three scales: --from and --to in frames of the take, the onset first in milliseconds of
// the survey, then the exact frame at the output rate. It keeps as much from the onset as the
// buffer holds, and fades the end when the recording goes on past it.
void FitCue(Worked& W, const FitOptions& O, Take& T, double GainDb, int Channels) {
  const auto C = static_cast<std::size_t>(Channels);
  SlotFit& F = W.Fit;
  const std::uint64_t Total = T.FramesAt(O.Rate);
  const int SourceRate = T.Info().Rate;
  const std::uint64_t SourceFrames = T.Survey.Frames;
  std::uint64_t First = 0, Last = SourceFrames;
  if (O.From) First = static_cast<std::uint64_t>(std::llround(*O.From * SourceRate));
  if (O.To) Last = static_cast<std::uint64_t>(std::llround(*O.To * SourceRate));
  if (Last > SourceFrames)
    throw InputError(F.Source.string(), 0,
                     "--to " + Fixed(*O.To, 3) + " s is past the end of the recording (" +
                         Secs(F.SourceSeconds) + ")");
  // Covers a --from at or past the end as well as a --from and --to that round to the same frame.
  if (First >= Last)
    throw InputError(F.Source.string(), 0,
                     "--from " + Fixed(O.From.value_or(0), 3) +
                         " s leaves nothing of the recording (" + Secs(F.SourceSeconds) + ")");
  const std::size_t Milli = T.Survey.FramesPerMilli;
  const CueOnset Onset = FindCueOnset(T.Survey.Millis, static_cast<std::size_t>(First / Milli),
                                      static_cast<std::size_t>((Last + Milli - 1) / Milli));
  const auto AtRate = [&](std::uint64_t Frame) {
    return std::min<std::uint64_t>(
        Total, Frame * static_cast<std::uint64_t>(O.Rate) / static_cast<std::uint64_t>(SourceRate));
  };
  // The take's end uses Total itself: AtRate rounds down while Total was rounded to the nearest,
  // so converting the last frame could lose one.
  const std::uint64_t End = Last == SourceFrames ? Total : AtRate(Last);
  const std::size_t Room = F.BufferBytes / (C * BytesPerSample);
  // The stretch from the onset's millisecond, a millisecond more to find
  // its first sample as loud as the threshold in.
  const std::uint64_t Near =
      std::min(AtRate(std::max(First, std::uint64_t{Onset.Milli} * Milli)), End);
  // Frames beyond the buffer in which the onset may still move: 45 at 22050 Hz, about 2 ms. Skip
  // stays below this number, so the buffer can still be filled whenever the take goes on long
  // enough.
  const auto Spare = static_cast<std::size_t>(O.Rate / 500 + 1);
  std::vector<float> Read = T.Stretch(
      O.Rate, Near,
      static_cast<std::size_t>(std::min<std::uint64_t>(End - Near, std::uint64_t{Room} + Spare)),
      GainDb);
  const std::size_t Have = Read.size() / C;
  // The threshold was found on the take before the map's gain, and Read has the gain in it, so the
  // threshold is raised or lowered by the same amount.
  const double Amplitude = std::pow(10.0, (Onset.ThresholdDbfs + GainDb) / 20);
  // Stays 0 when no sample in the search range reaches the threshold; the cue then starts at the
  // onset's millisecond.
  std::size_t Skip = 0;
  for (std::size_t I = 0; I < std::min(Have, Spare); ++I) {
    bool Loud = false;
    for (std::size_t K = 0; K < C; ++K) Loud |= std::fabs(Read[I * C + K]) >= Amplitude;
    if (Loud) {
      Skip = I;
      break;
    }
  }
  const std::uint64_t Start = Near + Skip;
  F.OnsetSeconds = static_cast<double>(Start) / O.Rate;
  const std::size_t Kept = std::min<std::size_t>(Room, Have - std::min(Have, Skip));
  // True when the take has sound left after what was kept, whether the buffer or --to ended it. A
  // recording that simply ends gets no fade.
  F.Cut = Total > Start + Kept;
  W.Body.assign(Read.begin() + static_cast<std::ptrdiff_t>(Skip * C),
                Read.begin() + static_cast<std::ptrdiff_t>((Skip + Kept) * C));
  if (F.Cut) {
    const auto TenMs = static_cast<std::size_t>(O.Rate / 100);
    // Measured before the fade below, as it is meant to tell how loud the sound still was where it
    // was cut.
    F.CutDbfs = RmsDbfs(W.Body, Channels, Kept - std::min(Kept, TenMs), TenMs);
    const double Under = LoudestRmsDbfs(W.Body, Channels, TenMs) - F.CutDbfs;
    const std::size_t Fade =
        std::min(Kept, static_cast<std::size_t>(std::lround(CueFadeOutMs * O.Rate / 1000.0)));
    for (std::size_t I = 0; I < Fade; ++I) {
      // Half a cosine from just under 1 down to exactly 0: at the last frame I + 1 equals Fade and
      // the cosine is -1. The file therefore ends on silence instead of a step.
      const double G =
          0.5 *
          (1 + std::cos(std::numbers::pi * static_cast<double>(I + 1) / static_cast<double>(Fade)));
      for (std::size_t K = 0; K < C; ++K) {
        float& V = W.Body[(Kept - Fade + I) * C + K];
        V = static_cast<float>(V * G);
      }
    }
    const std::string Where = Kept == Room ? "the recording goes on past the " +
                                                 Secs(static_cast<double>(Room) / O.Rate) +
                                                 " buffer: cut there"
                                           : "cut at --to " + Fixed(O.To.value_or(0), 3) + " s";
    F.Notes.push_back(
        Where + " with a " + Fixed(CueFadeOutMs, 0) + " ms fade-out, " +
        (std::isfinite(Under) && Under <= CueLoudAtCutDb ? "while still loud: " : "at ") +
        DbText(F.CutDbfs, "dBFS") + " over its last 10 ms" +
        (std::isfinite(Under) ? ", " + Fixed(Under, 1) + " dB under its loudest" : ""));
  }
  // Room was rounded down to whole frames, so a mono buffer of 11025 bytes takes 5512 frames and
  // one odd byte is left. This is accepted for cues, while a loop at such a rate is refused by
  // LoopRateProblem.
  if (F.BufferBytes % (C * BytesPerSample) != 0)
    F.Notes.push_back("at " + std::to_string(O.Rate) + " Hz this slot's buffer is " +
                      std::to_string(F.BufferBytes) +
                      " bytes, which ends inside a frame; the bank pads the odd byte");
}

// Lowers Gain (dB) so that Peak (dB) plus it stays at or below Ceiling, and
// says by how much.
double Limit(double GainDb, double PeakDb, double CeilingDb, const std::string& Why,
             std::vector<std::string>& Notes) {
  // With a gain of 6 dB, a peak of -3 and a ceiling of -1, the sum of 3 is too high: the gain
  // becomes 2 and the note says it was lowered by 4. A silent signal has a peak of minus infinity
  // and passes unchanged.
  if (PeakDb + GainDb <= CeilingDb) return GainDb;
  const double Lowered = CeilingDb - PeakDb;
  Notes.push_back(Why + ": gain lowered by " + Fixed(GainDb - Lowered, 1) + " dB to " +
                  Fixed(Lowered, 1) + " dB");
  return Lowered;
}

// What a cue and its loop may reach together: each carries up to one step
// of dither.
double OverlapCeilingDbfs() {
  // One step below HighestUndithered is 32765. One step of dither from each of the two files
  // brings that to 32767, the top code.
  return ToDb(HighestUndithered - 1.0 / 32768);
}

// Lowers a cue's gain (dB) so that, over its band's loop as a normal cycle
// plays them, the sum never passes the top code, and says by how much.
double KeepUnderLoop(Worked& Cue, const Worked& LoopWork, double LoopGainDb, double GainDb,
                     int Channels, int Rate) {
  // Without a window the cue does not sound over its loop in a normal cycle, so there is nothing
  // to make room for.
  const auto Window = NormalCycleLoopStart(Cue.Fit.Slot);
  if (!Window) return GainDb;
  // The loop is copied at the gain already settled for it, while the cue goes in without one. The
  // answer is thus the cue's whole gain and compares directly with GainDb.
  std::vector<float> Loop(LoopWork.Body);
  const double LoopGain = FromDb(LoopGainDb);
  for (float& V : Loop) V = static_cast<float>(V * LoopGain);
  const auto Largest =
      LargestCueGainDb(Cue.Body, Channels, Loop, Channels, Rate, *Window, OverlapCeilingDbfs());
  if (!Largest) {
    Cue.Fit.Notes.push_back(
        "its band's loop alone comes so near full scale that any sound over it may clip; lower "
        "the loops");
    return GainDb;
  }
  if (GainDb <= *Largest) return GainDb;
  Cue.Fit.Notes.push_back(
      "in a normal cycle its tail sounds over its band's loop as the loop starts, and would "
      "clip: gain lowered by " +
      Fixed(GainDb - *Largest, 1) + " dB to " + Fixed(*Largest, 1) + " dB");
  return *Largest;
}

// With --loudness, a cue's gain less its band's loop's, before the cue's own
// ceilings: it keeps the level of the recordings against the loop, or
// --cue-gain.
double CueOverLoopDb(const Worked& Cue, const Worked& Loop, const FitOptions& O) {
  // With a loop at -23 LUFS, a cue at -20 and --cue-gain 2, this is -23 + 2 + 20 = -1. Under a
  // loop gain of G the loop ends at -23 + G and the cue at -21 + G, the 2 dB asked.
  if (O.CueGainDb) return Loop.Before.IntegratedLufs + *O.CueGainDb - Cue.Before.IntegratedLufs;
  // Keeps the difference between the whole recordings. With the cue's at -18 and the loop's at
  // -22, and the fitted pieces at -20 and -23, the result is 1: the cue ends at -19 and the loop
  // at -23, still 4 dB apart. If one of these loudnesses was not measured, the cue falls back to
  // the loop's own gain.
  if (Cue.SourceLoudness.State == LoudnessState::Measured &&
      Loop.SourceLoudness.State == LoudnessState::Measured &&
      Cue.Before.State == LoudnessState::Measured)
    return Loop.Before.IntegratedLufs + Cue.SourceLoudness.Lufs - Loop.SourceLoudness.Lufs -
           Cue.Before.IntegratedLufs;
  return 0;
}

// SettleGains subtracts the cue's measured loudness when --cue-gain is given, so a cue without a
// measurement has to stop here first.
void RefuseUnmeasuredCue(const Worked& W, const FitOptions& O) {
  if (!O.CueGainDb || W.Before.State == LoudnessState::Measured) return;
  throw InputError(W.Fit.Source.string(), 0,
                   "slot " + std::to_string(W.Fit.Slot) + ": the cue lasts " +
                       Secs(static_cast<double>(W.Fit.Frames) / O.Rate) +
                       ", too short to measure its loudness for --cue-gain (it takes " +
                       Fixed(ShortestMeasurableSeconds, 1) +
                       " s); leave --cue-gain out to keep its level as in the recordings");
}

// Measures the bodies first, then settles the loops and after them the cues. A loop needs its
// clunk's levels to leave room for it, and a cue needs its loop's final gain. Each gain goes
// through the limits in turn, and each limit can only lower it.
void SettleGains(std::vector<Worked>& Work, const FitOptions& O) {
  const int Channels = O.Stereo ? 2 : 1;
  // These point into Work, which therefore must not grow or be reordered while they are in use.
  std::map<int, Worked*> LoopOfBand, DownCueOfBand;
  for (Worked& W : Work) {
    // Without a target only the sample peak matters, and it is cheap.
    if (O.LoudnessLufs) {
      W.Before = W.Fit.Role == "loop" ? MeasureLoopLevels(W.Body, Channels, O.Rate)
                                      : MeasureLevels(W.Body, Channels, O.Rate);
    } else {
      float Peak = 0;
      for (float V : W.Body) Peak = std::max(Peak, std::fabs(V));
      W.Before.SamplePeakDbfs = ToDb(Peak);
    }
    if (W.Fit.Role == "loop") LoopOfBand[W.Fit.Band] = &W;
    if (NormalCycleLoopStart(W.Fit.Slot)) DownCueOfBand[W.Fit.Band] = &W;
  }
  std::map<int, double> LoopGainDb;
  // Loops first: a cue's level follows its band's loop.
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (Worked& W : Work) {
      const bool IsLoop = W.Fit.Role == "loop";
      if (IsLoop != (Pass == 0)) continue;
      if (!IsLoop && O.LoudnessLufs) RefuseUnmeasuredCue(W, O);
      double GainDb = 0;
      if (O.LoudnessLufs) {
        // The slowest band gets the target itself and each faster one a step more. With five
        // bands, -20 LUFS and a 2 dB step, band 5 is set to -20 and band 1 to -12.
        const double BandTarget = *O.LoudnessLufs + (SpeedBandCount - W.Fit.Band) * O.BandStepDb;
        if (IsLoop) {
          if (W.Before.State != LoudnessState::Measured)
            throw InputError(W.Fit.Source.string(), 0,
                             "slot " + std::to_string(W.Fit.Slot) +
                                 ": too quiet to measure its loudness (below -70 LUFS), so "
                                 "--loudness cannot set it");
          // The target as asked. It stays so in the report even where the limits below lower the
          // gain, and the notes then explain the difference.
          W.Fit.TargetLufs = BandTarget;
          GainDb = BandTarget - W.Before.IntegratedLufs;
        } else if (LoopGainDb.count(W.Fit.Band)) {
          // LoopGainDb holds the loop's gain after its own limits, so a loop that had to be
          // lowered takes its cues down with it.
          GainDb = LoopGainDb[W.Fit.Band] + CueOverLoopDb(W, *LoopOfBand[W.Fit.Band], O);
          if (W.Before.State == LoudnessState::Measured)
            W.Fit.TargetLufs = W.Before.IntegratedLufs + GainDb;
          else
            W.Fit.Notes.push_back(
                "too short to measure its loudness against the loop's; given the "
                "loop's gain, so its samples keep their level against the loop's");
        } else if (O.CueGainDb) {
          // With no loop of this band in the run, the cue is set against the level the loop would
          // have been aimed at.
          W.Fit.TargetLufs = BandTarget + *O.CueGainDb;
          GainDb = *W.Fit.TargetLufs - W.Before.IntegratedLufs;
        } else {
          throw InputError(
              "slot " + std::to_string(W.Fit.Slot) +
              " is a cue: with --loudness it keeps its level against its band's loop "
              "(slot " +
              std::to_string(LoopSlot(W.Fit.Band)) +
              "), which is not fitted here; fit the loop with it, or give --cue-gain DB");
        }
        GainDb = Limit(GainDb, W.Before.TruePeakDbtp, TruePeakCeilingDbtp,
                       "the target would put the true peak at " +
                           DbText(W.Before.TruePeakDbtp + GainDb, "dBTP") + ", above " +
                           DbText(TruePeakCeilingDbtp, "dBTP"),
                       W.Fit.Notes);
      }
      // Counted for the wording of the note alone. The decision is taken from the peak, which is
      // held a little under full scale so that the dither has room.
      std::size_t Over = 0;
      const double Linear = FromDb(GainDb);
      for (float V : W.Body) Over += std::fabs(V * Linear) > 1.0;
      GainDb = Limit(GainDb, W.Before.SamplePeakDbfs, ToDb(HighestUndithered),
                     "it would clip: " + std::to_string(Over) + " samples above full scale (peak " +
                         DbText(W.Before.SamplePeakDbfs + GainDb, "dBFS") + ")",
                     W.Fit.Notes);
      // The loop leaves its clunk the room it needs over it, so that the
      // cue keeps its level against the loop rather than being lowered.
      if (IsLoop && O.LoudnessLufs && DownCueOfBand.count(W.Fit.Band)) {
        const Worked& Cue = *DownCueOfBand[W.Fit.Band];
        // An unmeasured cue has no usable loudness to work from here. With --cue-gain the second
        // pass refuses it anyway, so the loop need not make room for it.
        if (!O.CueGainDb || Cue.Before.State == LoudnessState::Measured) {
          const double Room =
              LargestPairGainDb(Cue.Body, Channels, CueOverLoopDb(Cue, W, O), W.Body, Channels,
                                O.Rate, *NormalCycleLoopStart(Cue.Fit.Slot), OverlapCeilingDbfs());
          if (GainDb > Room)
            W.Fit.Notes.push_back(
                "set " + Fixed(GainDb - Room, 1) +
                " dB under its target to leave its clunk (slot " + std::to_string(Cue.Fit.Slot) +
                ") room over it: in a normal cycle the clunk's tail sounds over the loop's start");
          GainDb = std::min(GainDb, Room);
        }
      }
      if (!IsLoop && LoopOfBand.count(W.Fit.Band) && LoopGainDb.count(W.Fit.Band))
        GainDb = KeepUnderLoop(W, *LoopOfBand[W.Fit.Band], LoopGainDb[W.Fit.Band], GainDb, Channels,
                               O.Rate);
      // The gain on top of the map's, which is already in the samples of Body. Quantize applies
      // the linear form, so the two have to be set together.
      W.Fit.GainDb = GainDb;
      W.Gain = FromDb(GainDb);
      // This is what the second pass reads. It has to be the final gain, after the limits and the
      // room left for the clunk.
      if (IsLoop) LoopGainDb[W.Fit.Band] = GainDb;
    }
  }
}

// --candidates: the best sections of a loop's take, with a preview of each
// (the loop three times round).
struct CandidateWork {
  // The two lists run side by side: Previews[I] is the sound of List.Sections[I], and FitSounds
  // writes the file and fills in its path.
  CandidateList List;
  std::vector<std::vector<float>> Previews;
};

// Goes through the same plan, ranking and loop building as FitLoop, so a preview is the loop a fit
// of that section would make, apart from the gain settled afterwards.
CandidateWork ListCandidates(const Worked& W, const FitOptions& O, Take& T, double GainDb,
                             int Channels) {
  const LoopPlan P = PlanLoop(W.Fit, O, T, Channels);
  const SectionRanking Ranking = RankLoopSections(T, P, static_cast<std::size_t>(O.Candidates));
  CandidateWork Out;
  Out.List.Source = W.Fit.Source;
  Out.List.LoudestLufs = Ranking.LoudestLufs + GainDb;
  for (const Section& S : Ranking.Best) {
    const BuiltLoop B = BuildLoop(T, P, S.Start, O.Rate, GainDb, Channels);
    SectionCandidate C;
    C.From = static_cast<double>(S.Start) / O.Rate;
    C.To =
        static_cast<double>(static_cast<std::ptrdiff_t>(S.Start + P.Need()) + B.Join.OffsetFrames) /
        O.Rate;
    C.LoudnessLufs = S.LoudnessLufs + GainDb;
    C.VariationDb = S.VariationDb;
    C.SeamChangeDb =
        MeasureSeam(Unturned(B.Samples, Channels, B.Turned), Channels, O.Rate).LevelChangeDb();
    // The whole milliseconds around the section: the hop that starts in
    // them is this one, and only it fits.
    C.FromOption = std::floor(static_cast<double>(S.Start) * 1000 / O.Rate) / 1000;
    // Rounding up to a millisecond could pass the end of the take, and PlanLoop would then refuse
    // the very option offered here, so it is held to the take's length.
    C.ToOption =
        std::min(std::ceil(static_cast<double>(S.Start + P.SectionFrames()) * 1000 / O.Rate) / 1000,
                 static_cast<double>(T.FramesAt(O.Rate)) / O.Rate);
    Out.List.Sections.push_back(C);
    std::vector<float> Preview;
    for (int Pass = 0; Pass < 3; ++Pass)
      Preview.insert(Preview.end(), B.Samples.begin(), B.Samples.end());
    Out.Previews.push_back(std::move(Preview));
  }
  return Out;
}

std::string PreviewName(int Slot, std::size_t Rank) {
  // Rank counts from 1, best first. FitSounds makes these names twice, once to check them and once
  // to write, and both have to come out alike.
  return SlotStem(Slot) + "_candidate" + std::to_string(Rank) + ".wav";
}

// Opens a take, checks its rate, and plans its downmix (or pick) with the
// high-pass as asked.
void OpenTake(Take& T, const fs::path& Path, const FitOptions& O, int Channels) {
  // Reads no audio yet, so a recording of the wrong kind is refused before work is spent on it.
  T.Reader = std::make_unique<SourceReader>(Path);
  if (const auto Problem = SourceRateProblem(T.Info().Rate))
    throw InputError(Path.string(), 0, *Problem);
  T.Mix = O.Channel ? PlanPick(T.Info(), *O.Channel) : PlanDownmix(T.Info(), Channels);
  // Set on the finished plan because the weights know nothing of it: DownmixFrames does not
  // filter, and the survey and ReadResampled look at this flag themselves.
  T.Mix.Highpass = O.Highpass;
}

// One pass over an open take for what the slots it fills need, and what
// the fold to mono does to its level.
void SurveyOpenTake(Take& T, const FitOptions& O) {
  SurveyWants Wants;
  // The whole recording's loudness is used for one thing, keeping a cue's level against its loop.
  // Without --loudness, or with --cue-gain, nobody asks for it and the meter is saved.
  Wants.Loudness = O.LoudnessLufs && !O.CueGainDb;
  Wants.Downmix = &T.Mix;
  Wants.Rate = T.ForLoop ? O.Rate : 0;
  Wants.CueLevels = T.ForCue;
  T.Survey = SurveyTake(*T.Reader, Wants);
  if (T.Survey.Frames == 0)
    throw InputError(T.Info().Path.string(), 0, "the file holds no samples");
  const SourceInfo& Info = T.Info();
  const bool Picked = T.Mix.Notes.size() == 1 && T.Mix.Notes[0].starts_with("--channel");
  // The rest corrects the level of a fold to mono. It does not concern stereo output, a mono take,
  // or a picked channel, whose level is the user's choice.
  if (T.Mix.Channels != 1 || Info.Channels < 2 || Picked) return;
  // The channels the fold counts: every one but the LFE, unless that is all.
  const auto Lfes =
      static_cast<std::size_t>(std::count(Info.Layout.begin(), Info.Layout.end(), Speaker::Lfe));
  std::vector<double> Powers;
  for (int K = 0; K < Info.Channels; ++K)
    if (Lfes == Info.Layout.size() || Info.Layout[static_cast<std::size_t>(K)] != Speaker::Lfe)
      Powers.push_back(T.Survey.Channels->MeanSquare(K));
  T.Fold = JudgeFold(Powers, T.Survey.FoldedMeanSquare);
  if (T.Fold.Scale == 1) return;
  // Stretches read from now on get the corrected level through the weights. What the survey
  // already measured has to be brought into line separately, below.
  for (double& W : T.Mix.Weights) W *= T.Fold.Scale;
  T.Mix.AsIs = false;
  // This says how the fold was made instead of the downmix's own words.
  if (!T.Fold.Notes.empty())
    std::erase_if(T.Mix.Notes, [](const std::string& N) {
      return N.ends_with("channels downmixed to mono at equal power");
    });
  // The stored levels are mean squares, so they change by the square of the scale: 0.5 turns into
  // 0.25, which is 6 dB down. This saves a second pass over the take.
  const double Square = T.Fold.Scale * T.Fold.Scale;
  for (double& L : T.Survey.Levels.Plain) L *= Square;
  for (double& L : T.Survey.Levels.Weighted) L *= Square;
  for (float& L : T.Survey.Millis) L = static_cast<float>(L * Square);
}

}  // namespace

// Fits one cue on its own, with the default options apart from rate and channels and without any
// gain. Slot has to be a valid cue slot, as it is not checked here. FitCue works out the rest from
// the few fields filled in below.
std::vector<float> FitCueSamples(const fs::path& File, int Slot, int Rate, int Channels) {
  FitOptions O;
  O.Rate = Rate;
  O.Stereo = Channels == 2;
  Take T;
  OpenTake(T, File, O, Channels);
  T.ForCue = true;
  SurveyOpenTake(T, O);
  Worked W;
  W.Fit.Slot = Slot;
  W.Fit.Source = File;
  W.Fit.SourceSeconds = static_cast<double>(T.Survey.Frames) / T.Info().Rate;
  W.Fit.BufferBytes = FitBufferBytes(Slot, Rate, Channels);
  FitCue(W, O, T, 0, Channels);
  // A member of a local is not moved by itself on return, so without the move the samples would be
  // copied.
  return std::move(W.Body);
}

// Runs in the order that lets refusals come early: options, plans, headers, output names, and then
// the audio. Files are written to their targets at the end and committed together, so a stop or an
// error before the commit leaves the existing files in place.
FitReport FitSounds(const FitOptions& O) {
  CheckOptions(O);
  const int Channels = O.Stereo ? 2 : 1;
  FitReport Report;
  Report.Rate = O.Rate;
  Report.Channels = Channels;
  Report.CrossfadeMs = O.CrossfadeMs;
  std::vector<SlotPlan> Plans = PlanSlots(O, Report.Notes);
  // Checked only when a loop is to be fitted. A run of cues may use a rate at which the loop
  // buffer would end inside a frame.
  for (const SlotPlan& P : Plans)
    if (RowOf(P.Slot).Role == Loop)
      if (const auto Problem = LoopRateProblem(O.Rate, Channels)) throw InputError(*Problem);
  if (O.Candidates > 0) {
    std::string Cues;
    std::erase_if(Plans, [&Cues](const SlotPlan& P) {
      if (RowOf(P.Slot).Role == Loop) return false;
      Cues += (Cues.empty() ? "" : ", ") + std::to_string(P.Slot);
      return true;
    });
    if (!Cues.empty())
      Report.Notes.push_back("--candidates lists loops' sections; cue slots " + Cues +
                             " are left as they are");
  }

  // Each recording's header is read, and its rate checked, before anything
  // else: a refusal leaves no trace.
  std::map<fs::path, Take> Takes;
  // One entry for each path, so several slots fed by the same recording share one reader, one
  // survey and the stretches read. The two flags gather what these slots need before the survey
  // runs.
  for (const SlotPlan& P : Plans) {
    Take& T = Takes[P.Source];
    if (!T.Reader) OpenTake(T, P.Source, O, Channels);
    (RowOf(P.Slot).Role == Loop ? T.ForLoop : T.ForCue) = true;
  }

  // Every output is checked, and its temporary file made, before any
  // recording is read past its header, so a refusal costs nothing. With
  // --force a fitted file may replace its own recording: the recording is
  // read through the file it holds open, and all of it that is needed
  // before any file is written; without --force no existing file is
  // replaced anyway.
  static const OutputKind SoundFileOutput{"the sound file", {".wav"}, false, true};
  static const OutputKind PreviewOutput{"the preview", {".wav"}, false, true};
  // Held in an optional so that the candidate branch can drop this set, with the targets it
  // checked, and start another with the previews there really are.
  std::optional<OutputSet> Files(std::in_place);
  const auto ProtectInputs = [&O](OutputSet& Set) {
    if (O.Map) Set.Protect(*O.Map, "the map " + O.Map->string());
    if (!O.Map && fs::is_directory(O.Input))
      Set.Protect(O.Input / DefaultMapName, "the map " + (O.Input / DefaultMapName).string());
  };
  ProtectInputs(*Files);
  // Loops of one take share their candidates: listed once, for its first slot.
  std::map<std::pair<fs::path, double>, std::size_t> FirstOfTake;
  std::vector<fs::path> Outputs;
  std::vector<OutputTarget> Targets;
  for (std::size_t I = 0; I < Plans.size(); ++I) {
    const SlotPlan& P = Plans[I];
    OutputRequest Request;
    Request.MayReplace = O.Force;
    Request.Hint = "give --force to replace it";
    if (O.Candidates > 0) {
      if (FirstOfTake.emplace(std::pair{P.Source, P.GainDb}, I).second)
        for (int Rank = 1; Rank <= O.Candidates; ++Rank) {
          Request.Kind = &PreviewOutput;
          Request.Given =
              (O.OutputFolder / PreviewName(P.Slot, static_cast<std::size_t>(Rank))).string();
          Files->Add(Request);
        }
      // An empty path keeps Outputs in step with Plans, since the work loop below indexes both
      // with the same number. Targets gets no entry here, and the candidate branch does not use
      // it.
      Outputs.emplace_back();
      continue;
    }
    Outputs.push_back(OutputPathFor(O.OutputFolder, P.Slot));
    Request.Kind = &SoundFileOutput;
    Request.Given = Outputs.back().string();
    Targets.push_back(Files->Add(Request));
  }

  // One pass over each recording finds what every slot it fills needs.
  for (auto& [Path, T] : Takes) {
    StopIfAsked();
    SurveyOpenTake(T, O);
  }

  // Sized once, and not changed again: SettleGains and the loops below keep pointers to its
  // elements.
  std::vector<Worked> Work(Plans.size());
  for (std::size_t I = 0; I < Plans.size(); ++I) {
    StopIfAsked();
    const SlotPlan& P = Plans[I];
    Take& T = Takes.at(P.Source);
    const SourceInfo& Source = T.Info();
    Worked& W = Work[I];
    SlotFit& F = W.Fit;
    F.Slot = P.Slot;
    F.Role = RoleWords(RowOf(P.Slot).Role);
    F.Band = RowOf(P.Slot).SpeedBand;
    F.Source = P.Source;
    F.Output = Outputs[I];
    F.SourceFormat = Source.Format;
    F.SourceRate = Source.Rate;
    F.SourceChannels = Source.Channels;
    F.SourceSeconds = static_cast<double>(T.Survey.Frames) / Source.Rate;
    F.SourceGainDb = P.GainDb;
    F.BufferBytes = FitBufferBytes(P.Slot, O.Rate, Channels);
    // Written as a negated comparison so that a peak of minus infinity, or NaN, counts as silent
    // too. The map's gain is included, so it can lift a faint recording over the threshold or push
    // one below it.
    if (!(ToDb(T.Survey.Peak) + P.GainDb > SilentDbfs))
      throw InputError(P.Source.string(), 0,
                       "silent: no sample above " + Fixed(SilentDbfs, 0) + " dBFS" +
                           (P.GainDb != 0 ? " with its gain" : "") +
                           ", so there is nothing to fit and no loudness to measure");
    if (Source.Mp3WithoutGaplessInfo)
      F.Notes.push_back(
          "the MP3 has no LAME header with the encoder's delay and padding, so "
          "about 25 ms of encoder silence may lead and trail its sound");
    if (T.FramesAt(O.Rate) == 0)
      throw InputError(P.Source.string(), 0, "too short to hold one frame at the output rate");
    const auto Take = ChannelNotes(*T.Survey.Channels, O.Highpass);
    F.Notes.insert(F.Notes.end(), Take.begin(), Take.end());
    F.Notes.insert(F.Notes.end(), T.Mix.Notes.begin(), T.Mix.Notes.end());
    F.Notes.insert(F.Notes.end(), T.Fold.Notes.begin(), T.Fold.Notes.end());
    F.Warnings.insert(F.Warnings.end(), T.Fold.Warnings.begin(), T.Fold.Warnings.end());
    // Listing sections needs the source, the buffer size and the length filled in above, and no
    // fitted sound.
    if (O.Candidates > 0) continue;
    // A cue's level against its loop is judged on the recordings as they are.
    if (O.LoudnessLufs && !O.CueGainDb) {
      // Measured on the recording as it came, so the map's gain has to be added for it to match
      // Body, which has that gain in it.
      W.SourceLoudness = T.Survey.Whole;
      W.SourceLoudness.Lufs += P.GainDb;
    }
    if (RowOf(P.Slot).Role == Loop)
      FitLoop(W, O, T, P.GainDb, Channels);
    else
      FitCue(W, O, T, P.GainDb, Channels);
    F.Frames = W.Body.size() / static_cast<std::size_t>(Channels);
    F.DataBytes = static_cast<std::uint32_t>(W.Body.size() * BytesPerSample);
  }

  if (O.Candidates > 0) {
    // The previews that there are: the names were checked for all of them.
    Files.reset();
    Files.emplace();
    ProtectInputs(*Files);
    std::vector<std::pair<OutputTarget, std::vector<unsigned char>>> Writes;
    for (const auto& [Key, I] : FirstOfTake) {
      StopIfAsked();
      CandidateWork Made = ListCandidates(Work[I], O, Takes.at(Key.first), Key.second, Channels);
      // Slots with the same recording and gain would get identical lists, so the list is made once
      // and names them all.
      for (const SlotPlan& P : Plans)
        if (P.Source == Key.first && P.GainDb == Key.second) Made.List.Slots.push_back(P.Slot);
      float Loudest = 0;
      for (const auto& Preview : Made.Previews)
        for (float V : Preview) Loudest = std::max(Loudest, std::fabs(V));
      // One gain for the whole list, so the previews can be compared by ear. It lowers them when
      // the loudest would clip and is otherwise 1.
      const double Gain = Loudest > HighestUndithered ? HighestUndithered / Loudest : 1.0;
      for (std::size_t Rank = 0; Rank < Made.Previews.size(); ++Rank) {
        OutputRequest Request;
        Request.Kind = &PreviewOutput;
        Request.Given = (O.OutputFolder / PreviewName(Plans[I].Slot, Rank + 1)).string();
        Request.MayReplace = O.Force;
        Request.Hint = "give --force to replace it";
        Made.List.Sections[Rank].Preview = Request.Given;
        Writes.emplace_back(Files->Add(Request),
                            PcmWaveBytes(Quantize(Made.Previews[Rank], Gain, 1), Channels, O.Rate));
      }
      Report.Candidates.push_back(std::move(Made.List));
    }
    // The previews are complete in memory by now, so the recordings can be closed before the files
    // are put in place.
    Takes.clear();
    for (const auto& [Target, Bytes] : Writes)
      WriteTextOutput(Target,
                      std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
    Files->Commit();
    return Report;
  }
  Takes.clear();  // the recordings are closed before their replacements go in

  // Works on the finished bodies alone. The recordings are closed, so nothing after this point can
  // read from them.
  SettleGains(Work, O);

  std::map<int, const Worked*> LoopOfBand;
  std::vector<std::vector<float>> Heard(Work.size());
  for (std::size_t I = 0; I < Work.size(); ++I) {
    StopIfAsked();
    Worked& W = Work[I];
    W.Written = Quantize(W.Body, W.Gain, static_cast<std::uint32_t>(W.Fit.Slot));
    Heard[I].resize(W.Written.size());
    // The levels in the report are taken from the quantized samples, dither included, so they
    // describe the file that is written and not the signal before rounding.
    for (std::size_t K = 0; K < W.Written.size(); ++K) Heard[I][K] = W.Written[K] / 32768.0f;
    if (W.Fit.Role == "loop") {
      W.Fit.Levels = MeasureLoopLevels(Heard[I], Channels, O.Rate);
      // Where the seam was made: the loop turned back to it.
      W.Fit.Seam = MeasureSeam(Unturned(Heard[I], Channels, W.Turned), Channels, O.Rate);
      LoopOfBand[W.Fit.Band] = &W;
      if (W.Fit.Levels.State != LoudnessState::Measured)
        W.Fit.Warnings.push_back(
            "too quiet to measure its loudness (below -70 LUFS): the roar will hardly be heard");
      if (W.Fit.Seam->LevelChanges())
        W.Fit.Warnings.push_back(
            "the level " + std::string(W.Fit.Seam->LevelChangeDb() < 0 ? "dips" : "swells") +
            " by " + Fixed(std::fabs(W.Fit.Seam->LevelChangeDb()), 1) +
            " dB beyond the loop's own spread across the seam; try another section (--candidates "
            "3) or --crossfade");
    } else {
      W.Fit.Levels = MeasureLevels(Heard[I], Channels, O.Rate);
      if (W.Fit.Levels.SamplePeakDbfs < QuietCueDbfs)
        W.Fit.Warnings.push_back("quiet: it peaks at " +
                                 DbText(W.Fit.Levels.SamplePeakDbfs, "dBFS") +
                                 "; raise it with --gain (or a map gain)");
    }
  }
  // A pass of its own, because a cue may come before its loop in Work and both have to be
  // quantized first.
  for (std::size_t I = 0; I < Work.size(); ++I) {
    Worked& W = Work[I];
    if (W.Fit.Role == "loop" || !LoopOfBand.count(W.Fit.Band)) continue;
    // The distance between the two pointers is the loop's index in Work, which Heard shares.
    const auto Loop = static_cast<std::size_t>(LoopOfBand[W.Fit.Band] - Work.data());
    W.Fit.OverLoop = PredictCueOverLoop(Heard[I], Channels, Heard[Loop], Channels, O.Rate,
                                        NormalCycleLoopStart(W.Fit.Slot));
    // Two degrees: a clash in a normal cycle is a warning, while one that takes a lever reversed
    // mid-travel is a note.
    if (W.Fit.OverLoop->MayClip())
      W.Fit.Warnings.push_back(
          "in a normal cycle, over its band's loop, it may clip: the sum "
          "reaches " +
          DbText(W.Fit.OverLoop->NormalPeakDbfs, "dBFS") +
          "; lower the cue (map gain, --cue-gain) or the loops");
    else if (W.Fit.OverLoop->MayClipAtAnyStart())
      W.Fit.Notes.push_back(LeverReversedNote(W.Fit.Slot, *W.Fit.OverLoop));
  }

  for (std::size_t I = 0; I < Work.size(); ++I) {
    StopIfAsked();
    const auto Bytes = PcmWaveBytes(Work[I].Written, Channels, O.Rate);
    // Goes to the target prepared earlier. Targets has one entry for each slot in the order of
    // Plans, and so has Work. The commit below puts them in place together.
    WriteTextOutput(Targets[I],
                    std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  }
  Files->Commit();
  // Empties Fit in Work, so nothing may use it after this line.
  for (Worked& W : Work) Report.Slots.push_back(std::move(W.Fit));
  return Report;
}

// ---- The report ------------------------------------------------------------

namespace {

std::string JoinText(const SlotFit& F, double CrossfadeMs) {
  // Without a crossfade no join was chosen, so the offset and correlation would say nothing and
  // are left out.
  if (CrossfadeMs == 0) return "no crossfade: the section is the loop as it is";
  // A correlation of 0.995 reads as equal gain, 0.005 as equal power and 0.5 as the law in
  // between. Alike signals add in amplitude and unrelated ones in power, so the right fade depends
  // on this figure.
  const std::string Law = F.SeamCorrelation >= 0.99 ? "equal gain"
                          : std::fabs(F.SeamCorrelation) < 0.01
                              ? "equal power"
                              : "the power their correlation keeps";
  std::string Text = "the tail met the head ";
  if (F.SeamOffsetMs == 0)
    Text += "at the loop's length";
  else
    Text += Fixed(std::fabs(F.SeamOffsetMs), 2) + " ms " +
            (F.SeamOffsetMs > 0 ? "later" : "sooner") +
            " (the loop resampled as a cycle to its buffer)";
  return Text + ", correlation " + Fixed(F.SeamCorrelation, 2) + ", faded at " + Law;
}

}  // namespace

// A report holds either candidates or slots, as FitSounds returns early with the former, so one of
// the two halves below prints nothing.
std::string FormatFitText(const FitReport& R) {
  std::ostringstream T;
  for (const CandidateList& L : R.Candidates) {
    std::string Slots;
    for (int Slot : L.Slots) Slots += (Slots.empty() ? "" : ", ") + std::to_string(Slot);
    T << "Sections of " << L.Source.string() << " for the loop of slot"
      << (L.Slots.size() == 1 ? " " : "s ") << Slots << ", best first (within "
      << Fixed(SectionNearLoudestDb, 0) << " dB of its loudest, " << DbText(L.LoudestLufs, "LUFS")
      << "; steadiest first):\n";
    for (std::size_t I = 0; I < L.Sections.size(); ++I) {
      const SectionCandidate& C = L.Sections[I];
      T << "  " << I + 1 << "  " << Fixed(C.From, 3) << " to " << Secs(C.To) << "  "
        << DbText(C.LoudnessLufs, "LUFS") << "  50 ms RMS varies by " << Fixed(C.VariationDb, 2)
        << " dB  seam "
        << (C.SeamChangeDb == 0 ? std::string("within the loop's spread")
                                : Fixed(C.SeamChangeDb, 1) + " dB beyond its spread")
        << "\n     --from " << Fixed(C.FromOption, 3) << " --to " << Fixed(C.ToOption, 3)
        << "   preview " << C.Preview.string() << "\n";
    }
  }
  if (!R.Candidates.empty())
    T << "Each preview plays its loop three times round. No slot file was written: fit the one "
         "you choose with its --from and --to, without --candidates.\n";
  if (!R.Slots.empty())
    T << "Fitted " << R.Slots.size() << (R.Slots.size() == 1 ? " slot" : " slots")
      << " as 16-bit PCM, " << R.Rate << " Hz, " << (R.Channels == 1 ? "mono" : "stereo") << ":\n";
  for (const SlotFit& F : R.Slots) {
    T << "slot " << F.Slot << "  " << F.Output.filename().string() << "  (" << F.Role << ", band "
      << F.Band << ")\n";
    T << "  from      " << F.Source.string() << ": " << F.SourceFormat << ", " << F.SourceRate
      << " Hz, " << F.SourceChannels << (F.SourceChannels == 1 ? " channel, " : " channels, ")
      << Secs(F.SourceSeconds);
    if (F.SourceGainDb != 0) T << ", map gain " << Fixed(F.SourceGainDb, 1) << " dB";
    T << "\n";
    if (F.Role == "loop") {
      T << "  section   " << Secs(F.SectionFrom) << " to " << Secs(F.SectionTo) << " ("
        << DbText(F.SectionLufs, "LUFS") << ", the take's loudest 1.3 s "
        << DbText(F.TakeLoudestLufs, "LUFS") << "; 50 ms RMS varies by "
        << Fixed(F.SectionVariationDb, 2) << " dB), crossfade " << Ms(R.CrossfadeMs) << "\n";
      T << "  joined    " << JoinText(F, R.CrossfadeMs) << "; starts " << Secs(F.StartSeconds)
        << " in, where it is quiet and near zero\n";
    } else {
      T << "  starts    at " << Secs(F.OnsetSeconds) << ", where its sound starts"
        << (F.Cut ? "; cut to the buffer" : "") << "\n";
    }
    // The padding is an unsigned difference. It cannot wrap, because FitCue keeps no more frames
    // than the buffer has room for and a loop is made to the buffer's length.
    T << "  written   " << F.Frames << " frames, " << F.DataBytes << " bytes; buffer "
      << F.BufferBytes << " bytes"
      << (F.DataBytes == F.BufferBytes ? " (exactly)"
                                       : " (" + std::to_string(F.BufferBytes - F.DataBytes) +
                                             " bytes of padding after the sound)")
      << "\n";
    T << "  gain      " << Fixed(F.GainDb, 1) << " dB";
    if (F.TargetLufs) T << " (target " << DbText(*F.TargetLufs, "LUFS") << ")";
    T << "\n  levels    " << LevelsText(F.Levels, F.Role == "loop") << "\n";
    if (F.Seam) T << "  seam      " << SeamText(*F.Seam) << "\n";
    if (F.OverLoop) T << "  over loop " << OverLoopText(*F.OverLoop) << "\n";
    for (const std::string& N : F.Notes) T << "  note      " << N << "\n";
    for (const std::string& N : F.Warnings) T << "  warning   " << N << "\n";
  }
  for (const std::string& N : R.Notes) T << "note: " << N << "\n";
  return T.str();
}

// Every text goes in by PutText, as file and folder names may be any bytes.
std::string FormatFitJson(const FitReport& R) {
  using nlohmann::ordered_json;
  ordered_json Slots = ordered_json::array();
  for (const SlotFit& F : R.Slots) {
    ordered_json Source = ordered_json::object();
    PutText(Source, "path", F.Source.string());
    PutText(Source, "format", F.SourceFormat);
    Source["rate"] = F.SourceRate;
    Source["channels"] = F.SourceChannels;
    Source["seconds"] = F.SourceSeconds;
    Source["gain_db"] = F.SourceGainDb;
    ordered_json J = {{"slot", F.Slot}, {"role", F.Role}, {"band", F.Band}};
    PutText(J, "file", F.Output.string());
    J["source"] = std::move(Source);
    J["frames"] = F.Frames;
    J["data_bytes"] = F.DataBytes;
    J["buffer_bytes"] = F.BufferBytes;
    J["gain_db"] = F.GainDb;
    // The key is there even without a target, as null. By contrast, seam and over_loop below are
    // left out when there is nothing to report.
    J["target_lufs"] = F.TargetLufs ? ordered_json(*F.TargetLufs) : ordered_json(nullptr);
    J["levels"] = LevelsJson(F.Levels);
    PutTexts(J, "notes", F.Notes);
    PutTexts(J, "warnings", F.Warnings);
    // JSON has no way to write infinity or NaN, and the loudness of a silent stretch is minus
    // infinity. Such figures become null, which readers have to expect.
    const auto Finite = [](double V) {
      return std::isfinite(V) ? ordered_json(V) : ordered_json(nullptr);
    };
    if (F.Role == "loop") {
      J["section"] = {{"from", F.SectionFrom},
                      {"to", F.SectionTo},
                      {"rms_variation_db", F.SectionVariationDb},
                      {"loudness_lufs", Finite(F.SectionLufs)},
                      {"take_loudest_lufs", Finite(F.TakeLoudestLufs)},
                      {"crossfade_ms", R.CrossfadeMs},
                      {"seam_offset_ms", F.SeamOffsetMs},
                      {"seam_correlation", F.SeamCorrelation},
                      {"start_seconds", F.StartSeconds}};
    } else {
      J["onset_seconds"] = F.OnsetSeconds;
      J["cut"] = F.Cut;
      // The level at the cut exists only for a cue that was cut; otherwise the field holds no
      // measurement, so null is given.
      J["cut_dbfs"] = F.Cut ? Finite(F.CutDbfs) : ordered_json(nullptr);
    }
    if (F.Seam) J["seam"] = SeamJson(*F.Seam);
    if (F.OverLoop) J["over_loop"] = OverLoopJson(*F.OverLoop);
    Slots.push_back(std::move(J));
  }
  ordered_json Out = {{"rate", R.Rate}, {"channels", R.Channels}, {"slots", std::move(Slots)}};
  PutTexts(Out, "notes", R.Notes);
  if (!R.Candidates.empty()) {
    ordered_json Lists = ordered_json::array();
    for (const CandidateList& L : R.Candidates) {
      ordered_json Sections = ordered_json::array();
      for (const SectionCandidate& C : L.Sections) {
        ordered_json S = {{"from", C.From},
                          {"to", C.To},
                          {"loudness_lufs", C.LoudnessLufs},
                          {"rms_variation_db", C.VariationDb},
                          {"seam_change_db", C.SeamChangeDb},
                          {"from_option", C.FromOption},
                          {"to_option", C.ToOption}};
        PutText(S, "preview", C.Preview.string());
        Sections.push_back(std::move(S));
      }
      ordered_json List = {{"slots", L.Slots}};
      PutText(List, "source", L.Source.string());
      List["loudest_lufs"] = L.LoudestLufs;
      List["sections"] = std::move(Sections);
      Lists.push_back(std::move(List));
    }
    Out["candidates"] = std::move(Lists);
  }
  return DumpJson(Out, 2) + "\n";
}

// Exit code 2 means the input, the options or an output was refused, 1 that the work or the report
// failed, and 0 that both succeeded. Fitting and reporting have separate try blocks, since an
// error in the second comes after the files are in place.
int RunFit(const FitOptions& Options, std::ostream& Out, std::ostream& Err) {
  FitReport Report;
  try {
    Report = FitSounds(Options);
  } catch (const InputError& Error) {
    Err << "gearwind fit: " << Error.what() << "\n";
    return 2;
  } catch (const OutputRefused& Error) {
    Err << "gearwind fit: " << Error.what() << "\n";
    return 2;
  } catch (const std::bad_alloc&) {
    Err << "gearwind fit: not enough memory to fit these slots; nothing was written\n";
    return 1;
  } catch (const std::exception& Error) {
    Err << "gearwind fit: " << Error.what() << "; nothing was written\n";
    return 1;
  }
  // The files are in place now: a report that fails must not say otherwise.
  const auto Written = [&Report] {
    std::string Names;
    for (const SlotFit& F : Report.Slots) Names += (Names.empty() ? "" : ", ") + F.Output.string();
    return Names;
  };
  try {
    Out << (Options.Json ? FormatFitJson(Report) : FormatFitText(Report));
    // The stream may hold the text back, so a full disk or a closed pipe can show itself here at
    // the earliest. The state is tested after the flush for that reason.
    Out.flush();
    if (!Out) throw std::runtime_error("the output refused it");
    return 0;
  } catch (const std::exception& Error) {
    Err << "gearwind fit: the fitted files are written (" << Written()
        << "), but the report could not be printed: " << Error.what() << "\n";
    return 1;
  }
}

}  // namespace gearwind
