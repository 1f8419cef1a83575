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

namespace fs = std::filesystem;

namespace gearwind {

namespace {

constexpr int BytesPerSample = 2;
// Room for the dither's +-1 LSB on top of the loudest sample.
constexpr double HighestUndithered = 32766.0 / 32768.0;
constexpr double UsualRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

double FromDb(double Db) {
  return std::pow(10.0, Db / 20.0);
}

std::string Fixed(double Value, int Decimals) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

std::string Secs(double Value) {
  return Fixed(Value, 3) + " s";
}

const SoundSlotRow& RowOf(int Slot) {
  return SoundSlotTable[Slot - 1];
}

std::string SlotFileName(int Slot) {
  const std::string Name = RowOf(Slot).FileName;
  return Name.substr(Name.find('\\') + 1);
}

std::string SlotStem(int Slot) {
  const std::string Name = SlotFileName(Slot);
  return Name.substr(0, Name.rfind('.'));
}

std::string Lower(std::string Text) {
  for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

const char* RoleWords(VoiceRole Role) {
  return Role == Loop ? "loop" : Role == UpCue ? "up cue" : "down cue";
}

std::size_t EditDistance(const std::string& A, const std::string& B) {
  std::vector<std::size_t> Row(B.size() + 1);
  for (std::size_t J = 0; J <= B.size(); ++J) Row[J] = J;
  for (std::size_t I = 1; I <= A.size(); ++I) {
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
  if (Rate >= LowestSourceRate && Rate <= HighestSourceRate) return std::nullopt;
  return "its sample rate is " + std::to_string(Rate) + " Hz; fit reads recordings at " +
         std::to_string(LowestSourceRate) + " to " + std::to_string(HighestSourceRate) +
         " Hz (export it again at a usual rate such as 44100 or 48000 Hz)";
}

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
      Weights[I] = 1.0 / std::sqrt(static_cast<double>(Counted));
    } else if (In == 1) {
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
  Plan.AsIs = In == OutC && Plan.Notes.empty();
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
      double Sum = 0;
      for (std::size_t I = 0; I < From; ++I) Sum += Weights[O * From + I] * Frame[I];
      Out[F * To + O] = static_cast<float>(Sum);
    }
  }
}

}  // namespace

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
  Out.resize(ResampleFrames(Samples.data(), Frames, Channels, From, To, ResampleQuality::VeryHigh,
                            Out.data(), Wanted) *
             C);
  return Out;
}

std::vector<float> ReadResampled(SourceReader& Reader, const DownmixPlan& Plan, int Rate,
                                 std::uint64_t First, std::size_t Count,
                                 std::uint64_t SourceFrames) {
  const int From = Reader.Info().Rate;
  const auto C = static_cast<std::size_t>(Plan.Channels);
  const std::uint64_t Whole = ResampledFrames(SourceFrames, From, Rate);
  if (First >= Whole) return {};
  Count = static_cast<std::size_t>(std::min<std::uint64_t>(Count, Whole - First));

  // Downmixed a block at a time, so that a file of many channels costs no
  // more than the output's one or two.
  auto ReadFrames = [&](std::uint64_t Start, std::uint64_t End) {
    const auto Wide = static_cast<std::size_t>(Plan.From);
    std::vector<float> Raw(SourceBlockFrames * Wide), Block, Mixed;
    Mixed.reserve(static_cast<std::size_t>(End - Start) * C);
    Reader.Seek(Start);
    std::uint64_t At = Start;
    while (At < End) {
      const std::size_t N = Reader.Read(
          Raw.data(),
          static_cast<std::size_t>(std::min<std::uint64_t>(End - At, SourceBlockFrames)));
      if (N == 0)
        throw InputError(Reader.Info().Path.string(), 0,
                         "the file ends at frame " + std::to_string(At) + ", before the " +
                             std::to_string(SourceFrames) +
                             " frames it held when it was first read; was it changed?");
      DownmixFrames(Plan, std::span<const float>(Raw.data(), N * Wide), Block);
      Mixed.insert(Mixed.end(), Block.begin(), Block.end());
      At += N;
    }
    return Mixed;
  };
  if (From == Rate) return ReadFrames(First, First + Count);
  CheckResampleRates(From, Rate);

  // The input starts on a frame whose time is a whole output frame, so that
  // the stretch's output frames fall where the whole take's would.
  const std::uint64_t Common = static_cast<std::uint64_t>(std::gcd(From, Rate));
  const std::uint64_t InStep = static_cast<std::uint64_t>(From) / Common;
  const std::uint64_t OutStep = static_cast<std::uint64_t>(Rate) / Common;
  const std::uint64_t Margin = FilterMarginFrames(From, Rate);
  const std::uint64_t Begin =
      First * static_cast<std::uint64_t>(From) / static_cast<std::uint64_t>(Rate);
  const std::uint64_t Start = (Begin > Margin ? Begin - Margin : 0) / InStep * InStep;
  const std::uint64_t StartOut = Start / InStep * OutStep;
  const std::uint64_t Last = First + Count;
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
  const auto Skip = static_cast<std::size_t>(First - StartOut);
  return {Out.begin() + static_cast<std::ptrdiff_t>(Skip * C),
          Out.begin() + static_cast<std::ptrdiff_t>((Skip + Count) * C)};
}

namespace {

// FindSteadiestSection's search, fed the mean square of one 10 ms hop after
// another: the 50 ms RMS in dB of each run of hops, and the spread of those
// across each candidate section, kept for as few hops as a section spans.
class SteadinessSearch {
 public:
  SteadinessSearch(int Rate, std::size_t SectionFrames, std::uint64_t From,
                   std::optional<std::uint64_t> Before)
      : Hop(std::max<std::size_t>(
            1, static_cast<std::size_t>(std::lround(SectionStepMs * Rate / 1000.0)))),
        PerWindow(static_cast<std::size_t>(std::lround(SteadinessWindowMs / SectionStepMs))),
        Inside(std::max<std::size_t>(
            1, SectionFrames / Hop >= PerWindow ? SectionFrames / Hop - PerWindow + 1 : 1)),
        Frames(SectionFrames),
        First(From),
        Last(Before),
        // A size_t holds any section's start: 64 bits natively, and in the
        // web build, where it is 32, the take's bytes lie in its memory.
        Best{static_cast<std::size_t>(From), SectionFrames, 0} {}

  std::size_t HopFrames() const { return Hop; }
  // Where the next hop starts, in frames.
  std::uint64_t NextHopStart() const { return First + Hops * Hop; }
  // Whether a hop ending there may still count.
  bool Wants(std::uint64_t HopEnd) const { return !Last || HopEnd <= *Last; }

  void AddHop(double MeanSquare) {
    ++Hops;
    Energies.push_back(MeanSquare);
    if (Energies.size() > PerWindow) Energies.pop_front();
    if (Energies.size() == PerWindow) {
      // Summed afresh: a running sum would carry its rounding to every hop.
      double Mean = 0;
      for (double E : Energies) Mean += E;
      AddWindow(10.0 * std::log10(std::max(Mean / static_cast<double>(PerWindow), 1e-12)));
    }
    Confirm(NextHopStart());
  }

  // The choice, once the signal is known to hold Total frames.
  Section Result(std::uint64_t Total) {
    Confirm(Last ? std::min(*Last, Total) : Total);
    return Best;
  }

 private:
  void AddWindow(double Db) {
    Window.push_back(Db);
    if (Window.size() > Inside) Window.pop_front();
    ++Windows;
    if (Window.size() < Inside) return;
    const std::uint64_t K = Windows - Inside;
    if (Last && First + K * Hop + Frames > *Last) return;
    // Summed afresh for each candidate, a few hundred figures: running sums
    // would carry their rounding along, and sections that are equal would
    // no longer compare equal.
    const double N = static_cast<double>(Inside);
    double Mean = 0;
    for (double V : Window) Mean += V;
    Mean /= N;
    double Variance = 0;
    for (double V : Window) Variance += (V - Mean) * (V - Mean);
    Pending.push_back({static_cast<std::size_t>(First + K * Hop), Frames, std::sqrt(Variance / N)});
  }

  // Candidates whose section lies wholly inside the Held frames count.
  void Confirm(std::uint64_t Held) {
    while (!Pending.empty() && Pending.front().Start + Frames <= Held) {
      const Section& S = Pending.front();
      if (!Found || S.VariationDb < Best.VariationDb) {
        Best = S;
        Found = true;
      }
      Pending.pop_front();
    }
  }

  std::size_t Hop, PerWindow, Inside, Frames;
  std::uint64_t First;
  std::optional<std::uint64_t> Last;
  std::deque<double> Energies, Window;
  std::uint64_t Hops = 0, Windows = 0;
  std::deque<Section> Pending;
  Section Best;
  bool Found = false;
};

// Splits frames of a signal at one rate into the hops of a search at
// another: a hop holds the frames whose time falls inside it.
class HopFeeder {
 public:
  HopFeeder(SteadinessSearch& Into, int RateOfSignal, int RateOfSearch, int ChannelCount)
      : Search(Into), SignalRate(RateOfSignal), SearchRate(RateOfSearch), Channels(ChannelCount) {
    NextHop();
  }

  // Frames of the signal from frame At on; false once no more are wanted.
  bool Add(std::span<const float> Samples, std::uint64_t At) {
    const auto C = static_cast<std::size_t>(Channels);
    const std::size_t Count = Samples.size() / C;
    std::size_t I = 0;
    while (I < Count && Open) {
      const std::uint64_t Frame = At + I;
      if (Frame < Begin) {
        I += static_cast<std::size_t>(std::min<std::uint64_t>(Begin - Frame, Count - I));
        continue;
      }
      const std::size_t Until =
          static_cast<std::size_t>(std::min<std::uint64_t>(End - Frame, Count - I));
      // Four sums side by side, so that the additions need not wait on each other.
      double Part[4] = {0, 0, 0, 0};
      const float* From = Samples.data() + I * C;
      const std::size_t Values = Until * C;
      std::size_t K = 0;
      for (; K + 4 <= Values; K += 4)
        for (std::size_t L = 0; L < 4; ++L) Part[L] += double{From[K + L]} * From[K + L];
      for (; K < Values; ++K) Part[0] += double{From[K]} * From[K];
      Sum += (Part[0] + Part[1]) + (Part[2] + Part[3]);
      Held += Until;
      I += Until;
      if (At + I == End) {
        Search.AddHop(Held ? Sum / static_cast<double>(Held * C) : 0.0);
        NextHop();
      }
    }
    return Open;
  }

 private:
  // The first frame of the signal at or after Frame of the search.
  std::uint64_t SignalFrame(std::uint64_t Frame) const {
    return (Frame * static_cast<std::uint64_t>(SignalRate) +
            static_cast<std::uint64_t>(SearchRate) - 1) /
           static_cast<std::uint64_t>(SearchRate);
  }
  void NextHop() {
    const std::uint64_t Start = Search.NextHopStart();
    const std::uint64_t Stop = Start + Search.HopFrames();
    Open = Search.Wants(Stop);
    Begin = SignalFrame(Start);
    End = SignalFrame(Stop);
    Sum = 0;
    Held = 0;
  }

  SteadinessSearch& Search;
  int SignalRate, SearchRate, Channels;
  std::uint64_t Begin = 0, End = 0;
  double Sum = 0;
  std::uint64_t Held = 0;
  bool Open = true;
};

}  // namespace

Section FindSteadiestSection(std::span<const float> Samples, int Channels, int Rate,
                             std::size_t Frames, std::size_t First, std::size_t Last) {
  SteadinessSearch Search(Rate, Frames, First, Last);
  if (Last <= First || Last - First < Frames) return Search.Result(0);
  HopFeeder Feed(Search, Rate, Rate, Channels);
  Feed.Add(Samples, 0);
  return Search.Result(Samples.size() / static_cast<std::size_t>(Channels));
}

TakeSurvey SurveyTake(SourceReader& Reader, const SurveyWants& Wants) {
  const SourceInfo& Info = Reader.Info();
  const auto C = static_cast<std::size_t>(Info.Channels);
  TakeSurvey Survey;
  std::optional<LoudnessMeter> Meter;
  if (Wants.Loudness) Meter.emplace(Info.Channels, Info.Rate);
  std::optional<SteadinessSearch> Search;
  std::optional<HopFeeder> Feed;
  if (const auto& S = Wants.Section) {
    Search.emplace(S->Rate, S->Frames, S->First, S->Last);
    if (!S->Last || (*S->Last > S->First && *S->Last - S->First >= S->Frames))
      Feed.emplace(*Search, Info.Rate, S->Rate, S->Downmix->Channels);
  }
  const float Threshold = static_cast<float>(std::pow(10.0, CueOnsetDbfs / 20.0));

  Reader.Seek(0);
  std::vector<float> Block(SourceBlockFrames * C), Mixed;
  bool Searching = Feed.has_value();
  bool Ended = false;
  for (;;) {
    // Left once nothing asked needs more of the take.
    if (Survey.Onset && Info.StatedFrames && !Meter && !Searching) break;
    const std::uint64_t At = Reader.Position();
    const std::size_t Got = Reader.Read(Block.data(), SourceBlockFrames);
    if (Got == 0) {
      Ended = true;
      break;
    }
    const std::span<const float> Samples(Block.data(), Got * C);
    if (!Survey.Onset)
      if (const auto Sound = FirstSoundFrame(Samples, Info.Channels, Threshold))
        Survey.Onset = At + *Sound;
    if (Meter) Meter->Add(Samples);
    if (Searching) {
      DownmixFrames(*Wants.Section->Downmix, Samples, Mixed);
      Searching = Feed->Add(Mixed, At);
    }
  }
  Survey.Frames = Ended ? Reader.Position() : Info.StatedFrames.value_or(Reader.Position());
  if (Meter) Survey.Whole = Meter->Result();
  if (Search)
    Survey.Steadiest =
        Search->Result(ResampledFrames(Survey.Frames, Info.Rate, Wants.Section->Rate));
  return Survey;
}

std::vector<float> MakeSeamlessLoop(std::span<const float> Section, int Channels,
                                    std::size_t LoopFrames, std::size_t FadeFrames) {
  const auto C = static_cast<std::size_t>(Channels);
  std::vector<float> Loop(Section.begin(),
                          Section.begin() + static_cast<std::ptrdiff_t>(LoopFrames * C));
  for (std::size_t I = 0; I < FadeFrames; ++I) {
    const double T = (static_cast<double>(I) + 0.5) / static_cast<double>(FadeFrames);
    const double In = std::sin(std::numbers::pi / 2 * T);
    const double Out = std::cos(std::numbers::pi / 2 * T);
    for (std::size_t K = 0; K < C; ++K)
      Loop[I * C + K] =
          static_cast<float>(In * Section[I * C + K] + Out * Section[(LoopFrames + I) * C + K]);
  }
  return Loop;
}

std::optional<std::size_t> FirstSoundFrame(std::span<const float> Samples, int Channels,
                                           double Threshold) {
  for (std::size_t I = 0; I < Samples.size(); ++I)
    if (std::fabs(Samples[I]) > Threshold) return I / static_cast<std::size_t>(Channels);
  return std::nullopt;
}

std::vector<std::int16_t> Quantize(std::span<const float> Samples, double Gain,
                                   std::uint32_t Seed) {
  std::vector<std::int16_t> Out(Samples.size());
  // xorshift32: the dither needs to be white and repeatable, not strong.
  std::uint32_t State = Seed * 2654435761u + 0x9E3779B9u;
  if (State == 0) State = 1;
  auto Uniform = [&State] {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return static_cast<double>(State >> 8) * (1.0 / 16777216.0) - 0.5;
  };
  for (std::size_t I = 0; I < Samples.size(); ++I) {
    const double V = Samples[I] * Gain * 32768.0 + Uniform() + Uniform();
    Out[I] = static_cast<std::int16_t>(std::clamp(std::floor(V + 0.5), -32768.0, 32767.0));
  }
  return Out;
}

std::vector<unsigned char> PcmWaveBytes(std::span<const std::int16_t> Samples, int Channels,
                                        int Rate) {
  const auto Data = static_cast<std::uint32_t>(Samples.size() * BytesPerSample);
  const auto Block = static_cast<std::uint32_t>(Channels * BytesPerSample);
  std::vector<unsigned char> Out(44 + std::size_t{Data});
  std::size_t At = 0;
  auto Put = [&Out, &At](std::uint32_t V, int Bytes) {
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
      break;
    } else if (Line[I] == '"') {
      const std::size_t End = Line.find('"', I + 1);
      if (End == std::string::npos)
        throw InputError(File, Number, "a quoted name has no closing \"");
      Words.push_back(Line.substr(I + 1, End - I - 1));
      I = End + 1;
    } else {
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
  for (const auto& Entry : fs::directory_iterator(Folder, Error)) {
    const std::string Other = Entry.path().filename().string();
    const std::size_t D = EditDistance(Lower(Other), Lower(Name));
    if (D <= 3) Near.emplace_back(D, Other);
  }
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
    for (std::size_t From = 0; From <= Words[0].size();) {
      const std::size_t Comma = std::min(Words[0].find(',', From), Words[0].size());
      const std::string Word = Words[0].substr(From, Comma - From);
      const auto Slot = SlotByWord(Word);
      if (!Slot)
        throw InputError(Path.string(), Number,
                         Quoted(Word) +
                             " is not a slot; give 1 to 15 or a slot file's name such as " +
                             SlotStem(2) + ", or several with commas: 1,4,7,10,13");
      if (Plans.count(*Slot) || std::count(Slots.begin(), Slots.end(), *Slot))
        throw InputError(Path.string(), Number,
                         "slot " + std::to_string(*Slot) + " is mapped twice");
      Slots.push_back(*Slot);
      From = Comma + 1;
    }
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
    if (O.Map || fs::is_regular_file(MapStatus)) Plans = ReadMap(MapPath);
  }

  std::map<int, fs::path> ByName;
  std::vector<fs::path> Entries;
  for (const auto& Entry : fs::directory_iterator(O.Input)) Entries.push_back(Entry.path());
  std::sort(Entries.begin(), Entries.end());
  for (const fs::path& Path : Entries) {
    const std::string Name = Path.filename().string();
    if (Name.empty() || Name[0] == '.' || !fs::is_regular_file(Path)) continue;
    if (fs::exists(MapPath) && fs::equivalent(Path, MapPath)) continue;
    const std::string Stem = Path.stem().string();
    std::optional<int> Exact;
    for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
      if (strcasecmp(Stem.c_str(), SlotStem(Slot).c_str()) == 0) Exact = Slot;
    if (Exact) {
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
  if (fs::exists(fs::symlink_status(Folder / Name))) return Folder / Name;
  for (const auto& Entry : fs::directory_iterator(Folder))
    if (strcasecmp(Entry.path().filename().c_str(), Name.c_str()) == 0) return Entry.path();
  return Folder / Name;
}

void CheckOptions(const FitOptions& O) {
  const int Channels = O.Stereo ? 2 : 1;
  if (O.Rate < LowestFitRate || O.Rate > HighestFitRate)
    throw InputError(*LoopRateProblem(O.Rate, Channels));
  if (!std::isfinite(O.CrossfadeMs) || O.CrossfadeMs < 0 || O.CrossfadeMs > 650)
    throw InputError("--crossfade " + Fixed(O.CrossfadeMs, 0) +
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
  if (O.From && (!std::isfinite(*O.From) || *O.From < 0))
    throw InputError("--from: give seconds, 0 or more");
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
  if ((O.From || O.To) && std::none_of(Plans.begin(), Plans.end(), [](const SlotPlan& P) {
        return RowOf(P.Slot).Role == Loop;
      }))
    throw InputError(
        "--from and --to pick a loop's section; none of the slots is a loop (1, 4, 7, 10, 13)");
  return Plans;
}

struct Worked {
  SlotFit Fit;
  std::vector<float> Body;  // at the output rate, before the gain
  LevelFigures Before;      // of Body; a loop's as looped
  Loudness SourceLoudness;  // of the recording as it came, with the map's gain
  double Gain = 1;          // linear
  std::vector<std::int16_t> Written;
};

// A loop's frames at the output rate: the buffer, the crossfade, and the
// part of the recording a section may come from.
struct LoopSpan {
  std::size_t LoopFrames = 0, FadeFrames = 0, Need = 0;
  std::uint64_t First = 0;
  std::optional<std::uint64_t> Last;
};

LoopSpan LoopSpanOf(const FitOptions& O, int Channels) {
  LoopSpan L;
  L.LoopFrames = FitBufferBytes(LoopSlot(1), O.Rate, Channels) /
                 (static_cast<std::size_t>(Channels) * BytesPerSample);
  L.FadeFrames = static_cast<std::size_t>(std::lround(O.CrossfadeMs * O.Rate / 1000.0));
  L.Need = L.LoopFrames + L.FadeFrames;
  if (O.From) L.First = static_cast<std::uint64_t>(std::llround(*O.From * O.Rate));
  if (O.To) L.Last = static_cast<std::uint64_t>(std::llround(*O.To * O.Rate));
  return L;
}

// A recording open for the fit, what its one pass found, and the stretches
// read from it so far at the output rate, before any gain.
struct Take {
  std::unique_ptr<SourceReader> Reader;
  DownmixPlan Mix;
  TakeSurvey Survey;
  bool ForLoop = false;
  std::map<std::pair<std::uint64_t, std::size_t>, std::vector<float>> Stretches;

  const SourceInfo& Info() const { return Reader->Info(); }
  std::uint64_t FramesAt(int Rate) const {
    return ResampledFrames(Survey.Frames, Info().Rate, Rate);
  }
  std::vector<float> Stretch(int Rate, std::uint64_t First, std::size_t Count, double GainDb) {
    auto& Read = Stretches[{First, Count}];
    if (Read.empty()) Read = ReadResampled(*Reader, Mix, Rate, First, Count, Survey.Frames);
    std::vector<float> Out(Read);
    if (GainDb != 0)
      for (float& V : Out) V = static_cast<float>(V * FromDb(GainDb));
    return Out;
  }
};

void FitLoop(Worked& W, const FitOptions& O, Take& T, double GainDb, int Channels) {
  const LoopSpan L = LoopSpanOf(O, Channels);
  const std::uint64_t Total = T.FramesAt(O.Rate);
  const std::string Why = Secs(static_cast<double>(L.Need) / O.Rate) + " of it (the " +
                          Secs(static_cast<double>(L.LoopFrames) / O.Rate) +
                          " loop buffer and the " + Fixed(O.CrossfadeMs, 0) + " ms crossfade)";
  const std::uint64_t First = L.First;
  std::uint64_t Last = Total;
  if (L.Last) {
    Last = *L.Last;
    if (Last > Total)
      throw InputError(W.Fit.Source.string(), 0,
                       "--to " + Fixed(*O.To, 3) + " s is past the end of the recording (" +
                           Secs(W.Fit.SourceSeconds) + ")");
  }
  if (First >= Total)
    throw InputError(W.Fit.Source.string(), 0,
                     "--from " + Fixed(*O.From, 3) + " s is past the end of the recording (" +
                         Secs(W.Fit.SourceSeconds) + ")");
  if (Last - First < L.Need) {
    if (O.From || O.To)
      throw InputError(W.Fit.Source.string(), 0,
                       "--from/--to leave " + Secs(static_cast<double>(Last - First) / O.Rate) +
                           "; a loop needs " + Why);
    throw InputError(W.Fit.Source.string(), 0,
                     "too short for a loop: it lasts " + Secs(W.Fit.SourceSeconds) +
                         " and a loop needs " + Why +
                         "; give a longer recording or a shorter --crossfade");
  }
  const Section S = *T.Survey.Steadiest;
  W.Body = MakeSeamlessLoop(T.Stretch(O.Rate, S.Start, L.Need, GainDb), Channels, L.LoopFrames,
                            L.FadeFrames);
  W.Fit.SectionFrom = static_cast<double>(S.Start) / O.Rate;
  W.Fit.SectionTo = static_cast<double>(S.Start + L.Need) / O.Rate;
  W.Fit.SectionVariationDb = S.VariationDb;
}

void FitCue(Worked& W, const FitOptions& O, Take& T, double GainDb, int Channels) {
  const auto C = static_cast<std::size_t>(Channels);
  const std::uint64_t Total = T.FramesAt(O.Rate);
  // A silent recording was refused before it got here.
  const std::uint64_t Onset = T.Survey.Onset.value_or(0);
  const int SourceRate = T.Info().Rate;
  W.Fit.OnsetSeconds = static_cast<double>(Onset) / SourceRate;
  const std::uint64_t Start = std::min(
      Total, Onset * static_cast<std::uint64_t>(O.Rate) / static_cast<std::uint64_t>(SourceRate));
  const std::size_t Room = W.Fit.BufferBytes / (C * BytesPerSample);
  const auto Kept = static_cast<std::size_t>(std::min<std::uint64_t>(Room, Total - Start));
  W.Fit.Cut = Total - Start > Room;
  W.Body = T.Stretch(O.Rate, Start, Kept, GainDb);
  if (W.Fit.Cut) {
    const std::size_t Fade =
        std::min(Kept, static_cast<std::size_t>(std::lround(CueFadeOutMs * O.Rate / 1000.0)));
    for (std::size_t I = 0; I < Fade; ++I) {
      const double G =
          0.5 *
          (1 + std::cos(std::numbers::pi * static_cast<double>(I + 1) / static_cast<double>(Fade)));
      for (std::size_t K = 0; K < C; ++K) {
        float& V = W.Body[(Kept - Fade + I) * C + K];
        V = static_cast<float>(V * G);
      }
    }
    W.Fit.Notes.push_back("the recording goes on past the " +
                          Secs(static_cast<double>(Room) / O.Rate) + " buffer: cut there with a " +
                          Fixed(CueFadeOutMs, 0) + " ms fade-out");
  }
  if (W.Fit.BufferBytes % (C * BytesPerSample) != 0)
    W.Fit.Notes.push_back("at " + std::to_string(O.Rate) + " Hz this slot's buffer is " +
                          std::to_string(W.Fit.BufferBytes) +
                          " bytes, which ends inside a frame; the bank pads the odd byte");
}

// Lowers Gain (dB) so that Peak (dB) plus it stays at or below Ceiling, and
// says by how much.
double Limit(double GainDb, double PeakDb, double CeilingDb, const std::string& Why,
             std::vector<std::string>& Notes) {
  if (PeakDb + GainDb <= CeilingDb) return GainDb;
  const double Lowered = CeilingDb - PeakDb;
  Notes.push_back(Why + ": gain lowered by " + Fixed(GainDb - Lowered, 1) + " dB to " +
                  Fixed(Lowered, 1) + " dB");
  return Lowered;
}

// Lowers a cue's gain (dB) so that, played over its band's loop from any
// point, the sum never passes the top code, and says by how much.
double KeepUnderLoop(Worked& Cue, const Worked& LoopWork, double LoopGainDb, double GainDb,
                     int Channels) {
  std::vector<float> Loop(LoopWork.Body);
  const double LoopGain = FromDb(LoopGainDb);
  for (float& V : Loop) V = static_cast<float>(V * LoopGain);
  // Each of the two carries up to one step of dither.
  const double Ceiling = ToDb(HighestUndithered - 1.0 / 32768);
  const auto Largest = LargestCueGainDb(Cue.Body, Channels, Loop, Channels, Ceiling);
  if (!Largest) {
    Cue.Fit.Notes.push_back(
        "its band's loop alone comes so near full scale that any sound over it may clip; lower "
        "the loops");
    return GainDb;
  }
  if (GainDb <= *Largest) return GainDb;
  Cue.Fit.Notes.push_back("played over its band's loop it would clip: gain lowered by " +
                          Fixed(GainDb - *Largest, 1) + " dB to " + Fixed(*Largest, 1) + " dB");
  return *Largest;
}

void SettleGains(std::vector<Worked>& Work, const FitOptions& O) {
  std::map<int, const Worked*> LoopOfBand;
  for (Worked& W : Work) {
    // Without a target only the sample peak matters, and it is cheap.
    if (O.LoudnessLufs) {
      W.Before = W.Fit.Role == "loop" ? MeasureLoopLevels(W.Body, O.Stereo ? 2 : 1, O.Rate)
                                      : MeasureLevels(W.Body, O.Stereo ? 2 : 1, O.Rate);
    } else {
      float Peak = 0;
      for (float V : W.Body) Peak = std::max(Peak, std::fabs(V));
      W.Before.SamplePeakDbfs = ToDb(Peak);
    }
    if (W.Fit.Role == "loop") LoopOfBand[W.Fit.Band] = &W;
  }
  std::map<int, double> LoopGainDb, LoopLufs;
  // Loops first: a cue's level follows its band's loop.
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (Worked& W : Work) {
      const bool IsLoop = W.Fit.Role == "loop";
      if (IsLoop != (Pass == 0)) continue;
      double GainDb = 0;
      if (O.LoudnessLufs) {
        const double BandTarget = *O.LoudnessLufs + (SpeedBandCount - W.Fit.Band) * O.BandStepDb;
        if (IsLoop) {
          if (W.Before.State != LoudnessState::Measured)
            throw InputError(W.Fit.Source.string(), 0,
                             "slot " + std::to_string(W.Fit.Slot) +
                                 ": too quiet to measure its loudness (below -70 LUFS), so "
                                 "--loudness cannot set it");
          W.Fit.TargetLufs = BandTarget;
          GainDb = BandTarget - W.Before.IntegratedLufs;
        } else if (O.CueGainDb) {
          if (W.Before.State != LoudnessState::Measured)
            throw InputError(
                W.Fit.Source.string(), 0,
                "slot " + std::to_string(W.Fit.Slot) + ": the cue lasts " +
                    Secs(static_cast<double>(W.Fit.Frames) / O.Rate) +
                    ", too short to measure its loudness for --cue-gain (it takes " +
                    Fixed(ShortestMeasurableSeconds, 1) +
                    " s); leave --cue-gain out to keep its level as in the recordings");
          const double LoopLevel = LoopLufs.count(W.Fit.Band) ? LoopLufs[W.Fit.Band] : BandTarget;
          W.Fit.TargetLufs = LoopLevel + *O.CueGainDb;
          GainDb = *W.Fit.TargetLufs - W.Before.IntegratedLufs;
        } else if (LoopGainDb.count(W.Fit.Band)) {
          const Worked& L = *LoopOfBand[W.Fit.Band];
          if (W.SourceLoudness.State == LoudnessState::Measured &&
              L.SourceLoudness.State == LoudnessState::Measured &&
              W.Before.State == LoudnessState::Measured) {
            W.Fit.TargetLufs = LoopLufs[W.Fit.Band] + W.SourceLoudness.Lufs - L.SourceLoudness.Lufs;
            GainDb = *W.Fit.TargetLufs - W.Before.IntegratedLufs;
          } else {
            GainDb = LoopGainDb[W.Fit.Band];
            W.Fit.Notes.push_back(
                "too short to measure its loudness against the loop's; given the "
                "loop's gain, so its samples keep their level against the loop's");
          }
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
      std::size_t Over = 0;
      const double Linear = FromDb(GainDb);
      for (float V : W.Body) Over += std::fabs(V * Linear) > 1.0;
      GainDb = Limit(GainDb, W.Before.SamplePeakDbfs, ToDb(HighestUndithered),
                     "it would clip: " + std::to_string(Over) + " samples above full scale (peak " +
                         DbText(W.Before.SamplePeakDbfs + GainDb, "dBFS") + ")",
                     W.Fit.Notes);
      if (!IsLoop && LoopOfBand.count(W.Fit.Band) && LoopGainDb.count(W.Fit.Band))
        GainDb = KeepUnderLoop(W, *LoopOfBand[W.Fit.Band], LoopGainDb[W.Fit.Band], GainDb,
                               O.Stereo ? 2 : 1);
      W.Fit.GainDb = GainDb;
      W.Gain = FromDb(GainDb);
      if (IsLoop) {
        LoopGainDb[W.Fit.Band] = GainDb;
        LoopLufs[W.Fit.Band] = W.Before.IntegratedLufs + GainDb;
      }
    }
  }
}

}  // namespace

FitReport FitSounds(const FitOptions& O) {
  CheckOptions(O);
  const int Channels = O.Stereo ? 2 : 1;
  FitReport Report;
  Report.Rate = O.Rate;
  Report.Channels = Channels;
  Report.CrossfadeMs = O.CrossfadeMs;
  const std::vector<SlotPlan> Plans = PlanSlots(O, Report.Notes);
  for (const SlotPlan& P : Plans)
    if (RowOf(P.Slot).Role == Loop)
      if (const auto Problem = LoopRateProblem(O.Rate, Channels)) throw InputError(*Problem);

  // Each recording's header is read, and its rate checked, before anything
  // else: a refusal leaves no trace.
  std::map<fs::path, Take> Takes;
  for (const SlotPlan& P : Plans) {
    Take& T = Takes[P.Source];
    if (!T.Reader) {
      T.Reader = std::make_unique<SourceReader>(P.Source);
      if (const auto Problem = SourceRateProblem(T.Info().Rate))
        throw InputError(P.Source.string(), 0, *Problem);
      T.Mix = PlanDownmix(T.Info(), Channels);
    }
    T.ForLoop = T.ForLoop || RowOf(P.Slot).Role == Loop;
  }

  // Every output is checked, and its temporary file made, before any
  // recording is read past its header, so a refusal costs nothing. With
  // --force a fitted file may replace its own recording: the recording is
  // read through the file it holds open, and all of it that is needed
  // before any file is written; without --force no existing file is
  // replaced anyway.
  static const OutputKind SoundFileOutput{"the sound file", {".wav"}, false, true};
  OutputSet Files;
  if (O.Map) Files.Protect(*O.Map, "the map " + O.Map->string());
  if (!O.Map && fs::is_directory(O.Input))
    Files.Protect(O.Input / DefaultMapName, "the map " + (O.Input / DefaultMapName).string());
  std::vector<fs::path> Outputs;
  std::vector<OutputTarget> Targets;
  for (const SlotPlan& P : Plans) {
    Outputs.push_back(OutputPathFor(O.OutputFolder, P.Slot));
    OutputRequest Request;
    Request.Kind = &SoundFileOutput;
    Request.Given = Outputs.back().string();
    Request.MayReplace = O.Force;
    Request.Hint = "give --force to replace it";
    Targets.push_back(Files.Add(Request));
  }

  // One pass over each recording finds what every slot it fills needs.
  const LoopSpan Span = LoopSpanOf(O, Channels);
  for (auto& [Path, T] : Takes) {
    StopIfAsked();
    SurveyWants Wants;
    Wants.Loudness = O.LoudnessLufs && !O.CueGainDb;
    if (T.ForLoop) Wants.Section = {&T.Mix, O.Rate, Span.Need, Span.First, Span.Last};
    T.Survey = SurveyTake(*T.Reader, Wants);
    if (T.Survey.Frames == 0) throw InputError(Path.string(), 0, "the file holds no samples");
  }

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
    if (!T.Survey.Onset)
      throw InputError(P.Source.string(), 0,
                       "silent: no sample above " + Fixed(CueOnsetDbfs, 0) +
                           " dBFS, so there is nothing to fit and no loudness to measure");
    if (Source.Mp3WithoutGaplessInfo)
      F.Notes.push_back(
          "the MP3 has no LAME header with the encoder's delay and padding, so "
          "about 25 ms of encoder silence may lead and trail its sound");
    if (T.FramesAt(O.Rate) == 0)
      throw InputError(P.Source.string(), 0, "too short to hold one frame at the output rate");
    F.Notes.insert(F.Notes.end(), T.Mix.Notes.begin(), T.Mix.Notes.end());
    // A cue's level against its loop is judged on the recordings as they are.
    if (O.LoudnessLufs && !O.CueGainDb) {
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
  Takes.clear();  // the recordings are closed before their replacements go in

  SettleGains(Work, O);

  std::map<int, const Worked*> LoopOfBand;
  std::vector<std::vector<float>> Heard(Work.size());
  for (std::size_t I = 0; I < Work.size(); ++I) {
    StopIfAsked();
    Worked& W = Work[I];
    W.Written = Quantize(W.Body, W.Gain, static_cast<std::uint32_t>(W.Fit.Slot));
    Heard[I].resize(W.Written.size());
    for (std::size_t K = 0; K < W.Written.size(); ++K) Heard[I][K] = W.Written[K] / 32768.0f;
    if (W.Fit.Role == "loop") {
      W.Fit.Levels = MeasureLoopLevels(Heard[I], Channels, O.Rate);
      W.Fit.Seam = MeasureSeam(Heard[I], Channels, O.Rate);
      LoopOfBand[W.Fit.Band] = &W;
    } else {
      W.Fit.Levels = MeasureLevels(Heard[I], Channels, O.Rate);
    }
  }
  for (std::size_t I = 0; I < Work.size(); ++I) {
    Worked& W = Work[I];
    if (W.Fit.Role == "loop" || !LoopOfBand.count(W.Fit.Band)) continue;
    const auto Loop = static_cast<std::size_t>(LoopOfBand[W.Fit.Band] - Work.data());
    W.Fit.OverLoop = PredictCueOverLoop(Heard[I], Channels, Heard[Loop], Channels, O.Rate);
    if (W.Fit.OverLoop->MayClip())
      W.Fit.Notes.push_back("played over its band's loop it may clip: the sum reaches " +
                            DbText(W.Fit.OverLoop->WorstPeakDbfs, "dBFS") +
                            "; lower the cue (map gain, --cue-gain) or the loops");
  }

  for (std::size_t I = 0; I < Work.size(); ++I) {
    StopIfAsked();
    const auto Bytes = PcmWaveBytes(Work[I].Written, Channels, O.Rate);
    WriteTextOutput(Targets[I],
                    std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
  }
  Files.Commit();
  for (Worked& W : Work) Report.Slots.push_back(std::move(W.Fit));
  return Report;
}

// ---- The report ------------------------------------------------------------

namespace {}  // namespace

std::string FormatFitText(const FitReport& R) {
  std::ostringstream T;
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
      T << "  section   " << Secs(F.SectionFrom) << " to " << Secs(F.SectionTo)
        << " (50 ms RMS varies by " << Fixed(F.SectionVariationDb, 2) << " dB), crossfade "
        << Fixed(R.CrossfadeMs, 0) << " ms\n";
    } else {
      T << "  starts    at " << Secs(F.OnsetSeconds) << ", the first sound above "
        << Fixed(CueOnsetDbfs, 0) << " dBFS" << (F.Cut ? "; cut to the buffer" : "") << "\n";
    }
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
    J["target_lufs"] = F.TargetLufs ? ordered_json(*F.TargetLufs) : ordered_json(nullptr);
    J["levels"] = LevelsJson(F.Levels);
    PutTexts(J, "notes", F.Notes);
    if (F.Role == "loop") {
      J["section"] = {{"from", F.SectionFrom},
                      {"to", F.SectionTo},
                      {"rms_variation_db", F.SectionVariationDb},
                      {"crossfade_ms", R.CrossfadeMs}};
    } else {
      J["onset_seconds"] = F.OnsetSeconds;
      J["cut"] = F.Cut;
    }
    if (F.Seam) J["seam"] = SeamJson(*F.Seam);
    if (F.OverLoop) J["over_loop"] = OverLoopJson(*F.OverLoop);
    Slots.push_back(std::move(J));
  }
  ordered_json Out = {{"rate", R.Rate}, {"channels", R.Channels}, {"slots", std::move(Slots)}};
  PutTexts(Out, "notes", R.Notes);
  return DumpJson(Out, 2) + "\n";
}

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
