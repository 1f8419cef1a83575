// The figures of each slot that loads, measured on the buffer the bank
// filled as the device hears it, the warnings that come of them, and the
// fit command that fixes a slot: the part of the check that needs the
// loudness meter, the resampler and the audio file reader.
#include "tools/sounds/slot_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "platform/posix/standin.h"
#include "sound/voices.h"
#include "tools/audio/audio_in.h"
#include "tools/audio/figure_text.h"
#include "tools/audio/levels.h"
#include "tools/input/input_error.h"
#include "tools/sounds/cue_overlap.h"
#include "tools/sounds/fit.h"
#include "tools/sounds/near_names.h"

namespace gearwind {

namespace {

// A fit command's crossfade is never made shorter than this: a shorter one
// leaves too little of the recording to blend the wrap.
constexpr double ShortestFixCrossfadeMs = 20;
// Headroom a cue's fit gain leaves under full scale for the sum with its
// loop, for the dither and for a downmix or resampling that moves a peak.
constexpr double OverlapMarginDb = 0.5;

// A buffer's sound as the device hears it, full scale 1.0: one channel or
// two, three or more folded to two as the mixer folds them (the odd
// channels averaged to the left, the even ones to the right).
struct Heard {
  std::vector<float> Samples;
  int Channels = 0;
  int Rate = 0;
  std::size_t Frames() const {
    return Channels > 0 ? Samples.size() / static_cast<std::size_t>(Channels) : 0;
  }
};

Heard HeardSound(const std::vector<std::uint8_t>& Bytes, std::size_t Size, const WAVEFORMATEX& F) {
  Heard H;
  H.Rate = static_cast<int>(F.nSamplesPerSec);
  const unsigned Width = F.wBitsPerSample / 8u;
  const unsigned In = F.nChannels;
  H.Channels = In == 1 ? 1 : 2;
  if (Width == 0 || In == 0 || F.nBlockAlign == 0) return H;
  const std::size_t Frames = std::min(Size, Bytes.size()) / F.nBlockAlign;
  const unsigned Take = std::min(Width, 4u);  // the top bytes carry all a float can hold
  const double Scale = std::ldexp(1.0, static_cast<int>(8 * Take - 1));
  auto Sample = [&](const std::uint8_t* P) {
    if (Width == 1) return (static_cast<int>(P[0]) - 128) / 128.0;
    std::uint32_t V = 0;
    for (unsigned I = 0; I < Take; ++I)
      V |= static_cast<std::uint32_t>(P[Width - Take + I]) << (8 * I);
    const std::uint32_t Sign = 1u << (8 * Take - 1);
    return static_cast<double>(static_cast<std::int64_t>(V ^ Sign) -
                               static_cast<std::int64_t>(Sign)) /
           Scale;
  };
  H.Samples.resize(Frames * static_cast<std::size_t>(H.Channels));
  for (std::size_t Frame = 0; Frame < Frames; ++Frame) {
    const std::uint8_t* At = Bytes.data() + Frame * F.nBlockAlign;
    if (In <= 2) {
      for (unsigned C = 0; C < In; ++C)
        H.Samples[Frame * In + C] = static_cast<float>(Sample(At + C * Width));
      continue;
    }
    for (unsigned Side = 0; Side < 2; ++Side) {
      double Sum = 0;
      unsigned Count = 0;
      for (unsigned C = Side; C < In; C += 2, ++Count) Sum += Sample(At + C * Width);
      H.Samples[Frame * 2 + Side] = static_cast<float>(Sum / Count);
    }
  }
  return H;
}

// The figures of a slot that loaded, from the buffer the bank filled.
void MeasureSlot(SlotCheck& C, const SlotLoadReport& R, Heard& Sound) {
  if (!C.Loads || C.OnlySilence) return;
  standin::BufferInfo Held;
  if (!standin::DescribeBuffer(VoiceOf(C.Slot), Held)) return;
  const bool IsLoop = SoundSlotTable[C.Slot - 1].Role == Loop;
  // A loop plays its whole buffer over and over, padding and all; a cue
  // plays its sound once, and the silence after it is no part of it.
  Sound = HeardSound(Held.Data, IsLoop ? Held.Bytes : std::min(R.GotBytes, Held.Bytes), R.Format);
  if (Sound.Frames() < 2) {
    C.LevelsNote = "too short to measure: less than two frames";
    Sound = {};
    return;
  }
  try {
    if (IsLoop) {
      C.Levels = MeasureLoopLevels(Sound.Samples, Sound.Channels, Sound.Rate);
      C.Seam = MeasureSeam(Sound.Samples, Sound.Channels, Sound.Rate);
    } else {
      C.Levels = MeasureLevels(Sound.Samples, Sound.Channels, Sound.Rate);
    }
  } catch (const std::exception& Error) {
    C.LevelsNote = std::string("not measured: ") + Error.what();
    C.Levels.reset();
    C.Seam.reset();
    Sound = {};
  }
}

std::string Fixed(double Value, int Decimals) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

// The cue brought to its loop's rate, as both are heard together.
std::vector<float> AtRate(const Heard& Cue, int Rate) {
  if (Cue.Rate == Rate) return Cue.Samples;
  return Resample(Cue.Samples, Cue.Channels, Cue.Rate, Rate);
}

void WarnOfOverlap(SlotCheck& Cue, const Heard& CueSound, const Heard& LoopSound,
                   int LoopSlotNumber) {
  if (CueSound.Frames() == 0 || LoopSound.Frames() == 0) return;
  std::vector<float> Samples;
  try {
    Samples = AtRate(CueSound, LoopSound.Rate);
  } catch (const InputError& Error) {
    // A rate the resampler refuses (a file that says 4 Hz): no figure, and
    // the slot's format warning says what is wrong with it.
    Cue.LevelsNote = std::string("not heard over its band's loop: ") + Error.what();
    return;
  }
  // As a normal cycle plays them, a warning when it clips; what only a
  // reversed lever can do is a note.
  Cue.OverLoop =
      PredictCueOverLoop(Samples, CueSound.Channels, LoopSound.Samples, LoopSound.Channels,
                         LoopSound.Rate, NormalCycleLoopStart(Cue.Slot));
  if (Cue.OverLoop->MayClip())
    Cue.Warnings.push_back("in a normal cycle its tail sounds over its band's loop (slot " +
                           std::to_string(LoopSlotNumber) +
                           ") as the loop starts, and may clip: the sum reaches " +
                           DbText(Cue.OverLoop->NormalPeakDbfs, "dBFS"));
  else if (Cue.OverLoop->MayClipAtAnyStart())
    Cue.LevelNotes.push_back(LeverReversedNote(Cue.Slot, *Cue.OverLoop));
}

// A loop too quiet to be heard, or far under the folder's loudest loop
// (room tone where the roar should be).
void WarnOfQuietLoops(std::vector<SlotCheck>& Report) {
  double Loudest = -std::numeric_limits<double>::infinity();
  for (const SlotCheck& C : Report)
    if (C.Seam && C.Levels && C.Levels->State == LoudnessState::Measured)
      Loudest = std::max(Loudest, C.Levels->IntegratedLufs);
  for (SlotCheck& C : Report) {
    if (!C.Seam || !C.Levels) continue;
    if (C.Levels->State != LoudnessState::Measured)
      C.Warnings.push_back(
          "too quiet to measure its loudness (below -70 LUFS): the roar will hardly be heard");
    else if (Loudest - C.Levels->IntegratedLufs > LoopFarBelowTakeDb)
      C.Warnings.push_back("the loop is " + Fixed(Loudest - C.Levels->IntegratedLufs, 1) +
                           " dB under the folder's loudest loop: room tone rather than the roar?");
  }
}

// What fit cannot read, in the words of a fix's advice.
std::string CannotRead(const InputError& Error) {
  std::string Why = Error.what();
  if (const auto Cut = Why.find(": "); Cut != std::string::npos) Why = Why.substr(Cut + 2);
  return "gearwind fit cannot read it either (" + Why +
         "); export the sound again as WAV, FLAC or Ogg and fit that";
}

// The fit command that makes the slot's file load with no warning, from
// what fit will make of the file as it is; Advice when fit cannot. The file
// is read as fit reads it, as a stream, and only as far as the plan needs:
// its first sound and its length, and for a cue that may clip over its loop
// the stretch fit would keep.
void PlanFix(SlotCheck& C, const std::string& Folder, const Heard* LoopSound) {
  const SoundSlotRow& Row = SoundSlotTable[C.Slot - 1];
  std::optional<SourceReader> Reader;
  TakeSurvey Survey;
  try {
    Reader.emplace("Sound/" + C.DiskName);
    if (const auto Problem = SourceRateProblem(Reader->Info().Rate)) {
      C.Advice = "gearwind fit cannot take it: " + *Problem + ", and fit that";
      return;
    }
    Survey = SurveyTake(*Reader, {});
  } catch (const InputError& Error) {
    C.Advice = CannotRead(Error);
    return;
  }
  const SourceInfo& Source = Reader->Info();
  if (!Survey.Onset) {
    C.Advice = "it holds only silence; record the sound and fit the recording";
    return;
  }
  if (Row.Role == Loop &&
      std::any_of(C.Warnings.begin(), C.Warnings.end(), [](const std::string& W) {
        return W.starts_with("too quiet") || W.starts_with("the loop is ");
      })) {
    C.Advice =
        "fit it again from the roar's recording, choosing the section by ear: gearwind fit "
        "RECORDING --slot " +
        std::to_string(C.Slot) + " -o " + ShellQuoted(Folder) + " --candidates 3";
    return;
  }
  const int Channels = Source.Channels >= 2 ? 2 : 1;
  int Rate = DefaultFitRate;
  constexpr int HighestKeptRate = 48000;
  if (Source.Rate >= LowestFitRate && Source.Rate <= HighestKeptRate &&
      !(Row.Role == Loop && LoopRateProblem(Source.Rate, Channels)))
    Rate = Source.Rate;
  else if (Source.Rate > HighestKeptRate)
    Rate = HighestKeptRate;
  // Each option goes into the command as its text and into FixWith as the
  // number that text reads back as, so that fit run either way is one run.
  std::string Options;
  FixOptions With;
  With.Stereo = Channels == 2;
  if (With.Stereo) Options += " --stereo";
  if (Rate != DefaultFitRate) {
    With.Rate = Rate;
    Options += " --rate " + std::to_string(Rate);
  }

  const std::string Shown = (std::filesystem::path(Folder) / C.DiskName).string();
  const double Seconds = static_cast<double>(Survey.Frames) / Source.Rate;
  try {
    if (Row.Role == Loop) {
      const std::uint32_t LoopFrames = FitBufferBytes(C.Slot, Rate, Channels) / (2u * Channels);
      const double Frames = static_cast<double>(Survey.Frames) * Rate / Source.Rate;
      // Two ms spare for the rounding of a resampled length.
      const double SpareMs = (Frames - LoopFrames) * 1000.0 / Rate - 2;
      // Exactly one buffer, read whole to hear its seam: it is no longer than a buffer.
      auto Seamless = [&] {
        std::vector<float> Loop(static_cast<std::size_t>(Survey.Frames) *
                                static_cast<std::size_t>(Source.Channels));
        Reader->Seek(0);
        Loop.resize(Reader->Read(Loop.data(), static_cast<std::size_t>(Survey.Frames)) *
                    static_cast<std::size_t>(Source.Channels));
        const SeamFigures Seam = MeasureSeam(Loop, Source.Channels, Source.Rate);
        return !Seam.Clicks() && !Seam.LevelChanges();
      };
      if (SpareMs >= ShortestFixCrossfadeMs) {
        const double Fade = std::min(DefaultCrossfadeMs, std::floor(SpareMs));
        if (Fade != DefaultCrossfadeMs) {
          Options += " --crossfade " + Fixed(Fade, 0);
          With.CrossfadeMs = std::stod(Fixed(Fade, 0));
        }
      } else if (Rate == Source.Rate && Survey.Frames == LoopFrames && Seamless()) {
        // Exactly one seamless buffer already: kept whole, only its format made right.
        Options += " --crossfade 0";
        With.CrossfadeMs = 0;
      } else {
        const double Need = 1.3 + (DefaultCrossfadeMs + ShortestFixCrossfadeMs) / 2000.0;
        C.Advice = "fit needs more of the roar than the " + gearwind::Seconds(Seconds) +
                   " this file holds to make a seamless loop; fit a recording of " +
                   Fixed(Need, 2) + " s or more: gearwind fit RECORDING --slot " +
                   std::to_string(C.Slot) + " -o " + ShellQuoted(Folder);
        return;
      }
    } else if (C.OverLoop && C.OverLoop->MayClip() && LoopSound) {
      // What fit will make of the file, heard at the loop's rate as the
      // check hears it, lowered only as far as a normal cycle's overlap needs.
      const int LoopRate = LoopSound->Rate;
      if (SourceRateProblem(LoopRate)) {
        C.Advice = "its band's loop plays at " + std::to_string(LoopRate) +
                   " Hz, which fit does not read; fit the loop first, then check again";
        return;
      }
      Reader.reset();
      const std::vector<float> Cue = Resample(
          FitCueSamples("Sound/" + C.DiskName, C.Slot, Rate, Channels), Channels, Rate, LoopRate);
      auto Gain = LargestCueGainDb(Cue, Channels, LoopSound->Samples, LoopSound->Channels, LoopRate,
                                   *NormalCycleLoopStart(C.Slot), -OverlapMarginDb);
      if (Gain) Gain = std::min(0.0, std::floor(*Gain * 10) / 10);
      if (!Gain || *Gain < -40) {
        C.Advice =
            "its band's loop alone comes too near full scale; lower the loop (refit it with "
            "--gain), then the cue";
        return;
      }
      Options += " --gain " + Fixed(*Gain, 1);
      With.GainDb = std::stod(Fixed(*Gain, 1));
    }
  } catch (const InputError& Error) {
    C.Advice = CannotRead(Error);
    return;
  }
  // Refitted in place, the file's original is kept beside it as FILE.orig.
  C.Fix = "gearwind fit " + ShellQuoted(Shown) + " --slot " + std::to_string(C.Slot) + " -o " +
          ShellQuoted(Folder) + " --in-place" + Options;
  C.FixWith = With;
}

}  // namespace

void AddLevelsAndFixes(std::vector<SlotCheck>& Report, const SlotLoadReport* Reports,
                       const std::string& Shown) {
  std::vector<Heard> Sounds(SoundSlotCount);
  for (SlotCheck& C : Report) {
    MeasureSlot(C, Reports[C.Slot - 1], Sounds[C.Slot - 1]);
    if (C.Seam && C.Seam->Clicks())
      C.Warnings.push_back("the seam would click: the jump at the wrap (" +
                           Fixed(C.Seam->WrapStep, 4) +
                           ") is larger than 99.9% of the steps "
                           "inside the loop (" +
                           Fixed(C.Seam->InsideStep999, 4) + ")");
    if (C.Seam && C.Seam->LevelChanges()) {
      const bool Dips = C.Seam->LevelChangeDb() < 0;
      C.Warnings.push_back("the level " + std::string(Dips ? "dips" : "swells") +
                           " at the seam on every pass: " + "its 10 ms level goes to " +
                           DbText(Dips ? C.Seam->AcrossLowDb : C.Seam->AcrossHighDb, "dBFS") +
                           ", " + Fixed(std::fabs(C.Seam->LevelChangeDb()), 1) + " dB " +
                           (Dips ? "under" : "over") + " the loop's own spread (" +
                           DbText(C.Seam->SpreadLowDb, "dBFS") + " to " +
                           DbText(C.Seam->SpreadHighDb, "dBFS") + ")");
    }
  }
  WarnOfQuietLoops(Report);
  for (SlotCheck& C : Report) {
    const SoundSlotRow& Row = SoundSlotTable[C.Slot - 1];
    if (Row.Role == Loop) continue;
    const int Loop = LoopSlot(Row.SpeedBand);
    WarnOfOverlap(C, Sounds[C.Slot - 1], Sounds[Loop - 1], Loop);
  }
  for (SlotCheck& C : Report) {
    const bool NotPcm = Reports[C.Slot - 1].Step == SlotNotPcm;
    if (!NotPcm && !(C.Loads && !C.OnlySilence && !C.Warnings.empty())) continue;
    const Heard& Loop = Sounds[LoopSlot(SoundSlotTable[C.Slot - 1].SpeedBand) - 1];
    PlanFix(C, Shown, Loop.Frames() > 0 ? &Loop : nullptr);
  }
}

}  // namespace gearwind
