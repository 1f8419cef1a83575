// Takes as they come from real sound sets, made here: a roar with room tone
// or silence around it, tones at awkward frequencies, engines, DC, channels
// that cancel or repeat, a clunk after hiss. Each fitted file is judged by a
// measure of its own written here (its level round the wrap, its first
// sample, its mean, its level against the take's), not by fit's report.
#include <numbers>

#include "tests/fit/fit_fixture.h"
#include "tests/support/sound_measures.h"

namespace fit_test {
namespace {

using gearwind::FitOptions;
using sound_measures::Rms;

double Db(double Linear) {
  return 20 * std::log10(Linear);
}

// The samples of a take as fit reads it.
std::vector<float> TakeSamples(const fs::path& File) {
  return gearwind::ReadSourceAudio(File).Samples;
}

class FitTake : public FitFolder {
 protected:
  // Makes In()/Name by a shell command in which IN stands for the folder
  // of takes and OUT for the file made.
  fs::path Join(const std::string& Name, std::string Command) {
    for (std::size_t At; (At = Command.find("IN/")) != std::string::npos;)
      Command.replace(At, 3, In().string() + "/");
    return Make(Name, Command);
  }
  // Runs fit with --json and --force; the one slot's report.
  nlohmann::json FitOne(FitOptions O) {
    O.Json = true;
    O.Force = true;
    EXPECT_EQ(Run(O), 0) << Errors;
    const auto Report = nlohmann::json::parse(Printed.empty() ? "{}" : Printed);
    return Report.contains("slots") && !Report["slots"].empty() ? Report["slots"][0]
                                                                : nlohmann::json();
  }
  static bool Says(const nlohmann::json& Slot, const char* Key, const std::string& Words) {
    return Slot[Key].dump().find(Words) != std::string::npos;
  }
};

// The loop comes from the roar, however much quiet lies around it; one cut
// from room tone that was asked for is far under the take's loudest and is
// said to be.
TEST_F(FitTake, TheSectionIsTheSoundNotTheRoomToneAroundIt) {
  const fs::path Core = Make("core.wav",
                             "sox -R -n -r 44100 -c 1 -b 16 OUT synth 3 pinknoise synth 3 sine mix "
                             "120 gain -8");
  Make("hiss.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 2 whitenoise gain -51");
  Make("silence.wav", "sox -n -r 44100 -c 1 -b 16 OUT trim 0 2");
  const fs::path Hissy = Join("hissy.wav", "sox IN/hiss.wav IN/core.wav IN/hiss.wav OUT");
  const fs::path Padded = Join("padded.wav", "sox IN/silence.wav IN/core.wav IN/silence.wav OUT");
  const double CoreDb = Db(Rms(TakeSamples(Core)));
  const struct {
    const char* Name;
    fs::path Take;
    std::optional<double> To;
    bool Warned;
  } Cases[] = {{"room tone around it", Hissy, std::nullopt, false},
               {"digital silence around it", Padded, std::nullopt, false},
               {"the room tone asked for", Hissy, 1.95, true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FitOptions O = Options(C.Take, {13});
    O.To = C.To;
    const auto Slot = FitOne(O);
    const double LoopDb = Db(Rms(ReadWave(SlotFile(13)).Samples));
    if (!C.Warned) {
      EXPECT_NEAR(LoopDb, CoreDb, 1.0);
    }
    EXPECT_EQ(Says(Slot, "warnings", "under the take's loudest 1.3 s"), C.Warned) << Slot;
  }
}

// The loudness a section is chosen by reads as R128's meter (libebur128)
// reads a steady sound, at any rate, mono (as heard on two speakers) or
// stereo.
TEST(SectionLoudness, ReadsAsTheMeterDoes) {
  const struct {
    int Rate, Channels;
    double Tone;  // Hz; 0 for noise
  } Cases[] = {{8000, 1, 0}, {22050, 1, 1000}, {44100, 2, 0}, {48000, 1, 6000}, {96000, 2, 80}};
  std::uint32_t Noise = 11;
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Rate) + " Hz, " + std::to_string(C.Channels) + " channels");
    std::vector<float> Samples(static_cast<std::size_t>(3 * C.Rate * C.Channels));
    for (std::size_t I = 0; I < Samples.size(); ++I) {
      Noise = Noise * 1664525u + 1013904223u;
      const double T = static_cast<double>(I / C.Channels) / C.Rate;
      Samples[I] = static_cast<float>(
          C.Tone > 0 ? 0.3 * std::sin(2 * std::numbers::pi * C.Tone * T)
                     : 0.2 * (static_cast<double>(Noise >> 8) / 8388608.0 - 1.0));
    }
    const double Ours = gearwind::LoudestStretchLufs(
        gearwind::LevelsOf(Samples, C.Channels, C.Rate), static_cast<std::size_t>(3 * C.Rate));
    const auto Meter = gearwind::MeasureLoudness(Samples, C.Channels, C.Rate);
    ASSERT_EQ(Meter.State, gearwind::LoudnessState::Measured);
    EXPECT_NEAR(Ours, Meter.Lufs, 0.1);
  }
}

// Round its wrap, every 10 ms of the loop stays within its own spread of
// levels (5th to 95th percentile) and 1.5 dB, on tones whose cycles do not
// fit the loop, engines and noise alike; and the loop starts near zero.
TEST_F(FitTake, SeamsHoldOnTonesEnginesAndNoise) {
  const struct {
    const char* Name;
    const char* Command;
    bool Stereo;
  } Cases[] = {
      {"tone at 1000.385 Hz", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 4 sine 1000.385 gain -6",
       false},
      {"tone at 400 Hz", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 4 sine 400 gain -6", false},
      {"engine",
       "sox -m \"|sox -R -n -r 44100 -c 1 -p synth 4 sawtooth 83.7 gain -8\" "
       "\"|sox -R -n -r 44100 -c 1 -p synth 4 pinknoise gain -22\" OUT",
       false},
      {"propeller", "sox -R -n -r 48000 -c 1 -b 24 OUT synth 4 sawtooth 27.1 gain -8", false},
      {"white noise", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 4 whitenoise gain -10", false},
      {"noise and tone", NoiseWithTone, false},
      {"noise and tone, stereo", NoiseWithTone, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FitOptions O = Options(Make("take.wav", C.Command), {13});
    O.Stereo = C.Stereo;
    FitOne(O);
    const WaveFile W = ReadWave(SlotFile(13));
    EXPECT_LE(sound_measures::LeavesItsSpreadDb(W.Samples, W.Channels, 22050), 1.5);
    const double Rms = sound_measures::Rms(W.Samples);
    for (int K = 0; K < W.Channels; ++K) {
      EXPECT_LE(std::fabs(W.Samples[K]), 0.25 * Rms);
    }
  }
}

// A take that is one exact cycle, fitted at another rate with no crossfade,
// stays as periodic as it was, wrap and all.
TEST_F(FitTake, WithoutACrossfadeAPeriodicTakeStaysACycle) {
  // 1.3 s at 44.1 kHz holds 130 cycles of 100 Hz and 390 of 300 Hz.
  const fs::path Take =
      Make("cycle.wav",
           "sox -m \"|sox -R -n -r 44100 -c 1 -p synth 1.3 sine 100 gain -8\" "
           "\"|sox -R -n -r 44100 -c 1 -p synth 1.3 sine 300 gain -12\" -b 16 OUT");
  FitOptions O = Options(Take, {13});
  O.CrossfadeMs = 0;
  FitOne(O);
  const WaveFile W = ReadWave(SlotFile(13));
  ASSERT_EQ(W.Frames(), 28665u);
  // At 22 050 Hz the sum repeats every 441 frames (20 ms); read round.
  double Worst = 0;
  for (std::size_t I = 0; I < W.Frames(); ++I)
    Worst = std::max(Worst, double{std::fabs(W.Samples[I] - W.Samples[(I + 441) % W.Frames()])});
  EXPECT_LT(Db(Worst), -70) << "a glitch somewhere, the wrap most likely";
}

// DC goes, by default, and the report says how much there was, so a loop
// and a cue start and stop without a thump. --no-highpass keeps the take
// as it is.
TEST_F(FitTake, DcIsTakenOutAndSaid) {
  const fs::path Roar = Make(
      "roar.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 4 whitenoise gain -14 dcshift 0.25");
  const fs::path Clunk = Make("clunk.wav",
                              "sox -R -n -r 44100 -c 1 -b 16 OUT synth 0.4 whitenoise gain -8 "
                              "fade 0 0.4 0.3 pad 0.2 0 dcshift 0.25");
  const struct {
    fs::path Take;
    int Slot;
    bool Highpass;
  } Cases[] = {{Roar, 13, true}, {Clunk, 3, true}, {Roar, 13, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Take.filename().string() + (C.Highpass ? "" : ", --no-highpass"));
    FitOptions O = Options(C.Take, {C.Slot});
    O.Highpass = C.Highpass;
    const auto Slot = FitOne(O);
    const WaveFile W = ReadWave(SlotFile(C.Slot));
    double Sum = 0;
    for (float V : W.Samples) Sum += V;
    const double Mean = Sum / static_cast<double>(W.Samples.size());
    EXPECT_TRUE(Says(Slot, "notes", "DC offset of 0.2")) << Slot;
    if (!C.Highpass) {
      EXPECT_NEAR(Mean, 0.25, 0.01);
      continue;
    }
    EXPECT_LT(std::fabs(Mean), 0.005);
    // A loop starts near zero; a cue starts with its sound's own attack.
    if (C.Slot == 13) {
      EXPECT_LE(std::fabs(W.Samples[0]), 0.25 * Rms(W.Samples));
    }
  }
}

// Folded to mono, channels that are alike keep the level of one of them,
// channels that differ their mean power; channels that cancel are said to,
// and --channel takes one signal instead.
TEST_F(FitTake, ChannelsFoldAtTheLevelTheyAreHeardAt) {
  // At the slot's rate, so that nothing of the noise is filtered away.
  const fs::path Left =
      Make("left.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 1.2 whitenoise gain -12");
  Make("tone.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 1.2 sine 440 gain -9");
  const fs::path Dual = Join("dual.wav", "sox IN/left.wav OUT remix 1 1");
  const fs::path Anti = Join("anti.wav", "sox IN/left.wav OUT remix 1 1i");
  const fs::path Apart = Join("apart.wav", "sox -M IN/left.wav IN/tone.wav OUT");
  const double LeftDb = Db(Rms(TakeSamples(Left)));
  const double ApartDb = Db(Rms(TakeSamples(Apart)));  // both channels' mean power
  const struct {
    const char* Name;
    fs::path Take;
    std::optional<gearwind::ChannelPick> Pick;
    double ExpectedDb;  // NAN: the channels cancel, which is warned of
  } Cases[] = {{"dual mono", Dual, std::nullopt, LeftDb},
               {"channels apart", Apart, std::nullopt, ApartDb},
               {"anti-phase", Anti, std::nullopt, NAN},
               {"anti-phase, --channel left", Anti, gearwind::ChannelPick::Left, LeftDb},
               {"anti-phase, --channel side", Anti, gearwind::ChannelPick::Side, LeftDb}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FitOptions O = Options(C.Take, {2});
    O.Channel = C.Pick;
    const auto Slot = FitOne(O);
    const WaveFile W = ReadWave(SlotFile(2));
    EXPECT_EQ(W.Channels, 1);
    EXPECT_EQ(Says(Slot, "warnings", "--channel left, right or side"), std::isnan(C.ExpectedDb))
        << Slot;
    if (!std::isnan(C.ExpectedDb)) {
      EXPECT_NEAR(Db(Rms(W.Samples)), C.ExpectedDb, 0.3);
    }
  }
}

// A cue starts with its sound, wherever in the take it lies (after room
// tone, or after --from); one quiet in itself is made, and said to be quiet
// unless a gain raises it; one cut while loud says its level at the cut.
TEST_F(FitTake, CuesStartWithTheirSoundAndSayWhereTheyAreCut) {
  const fs::path Clunk = Make("clunk.wav",
                              "sox -R -n -r 44100 -c 1 -b 16 OUT synth 0.4 brownnoise fade 0 0.4 "
                              "0.3 gain -3");
  Make("hiss.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 0.3 whitenoise gain -51");
  Make("room.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 0.3 whitenoise gain -40");
  Make("other.wav",
       "sox -R -n -r 44100 -c 1 -b 16 OUT synth 0.4 square 300 fade 0 0.4 0.3 gain -9 pad 0.5 0");
  const fs::path Hissy = Join("hissy.wav", "sox IN/hiss.wav IN/clunk.wav IN/hiss.wav OUT");
  const fs::path Roomy = Join("roomy.wav", "sox IN/room.wav IN/clunk.wav IN/room.wav OUT");
  const fs::path Two = Join("two.wav", "sox IN/clunk.wav IN/other.wav OUT");
  const fs::path Quiet =
      Make("quiet.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 0.4 sine 300 gain -62");
  const fs::path Whine =
      Make("whine.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 2 sine 500 gain -6");
  // The first 5 ms of the clunk as recorded, for the first 5 ms of the cue.
  const auto ClunkTake = TakeSamples(Clunk);
  const double ClunkStartDb =
      Db(Rms(std::vector<float>(ClunkTake.begin(), ClunkTake.begin() + 220)));
  const struct {
    const char* Name;
    fs::path Take;
    std::optional<double> From;
    double GainDb;
    double Onset;        // seconds; NAN: not looked at
    bool StartsAsClunk;  // the first 5 ms are the clunk's
    const char* Warned;  // a piece of a warning, or nothing
  } Cases[] = {
      {"after hiss", Hissy, std::nullopt, 0, 0.3, true, nullptr},
      {"after loud room tone", Roomy, std::nullopt, 0, 0.3, true, nullptr},
      {"the second of two", Two, 0.6, 0, 0.9, false, nullptr},
      {"quiet", Quiet, std::nullopt, 0, NAN, false, "quiet: it peaks at"},
      {"quiet, raised", Quiet, std::nullopt, 30, NAN, false, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FitOptions O = Options(C.Take, {3});
    O.From = C.From;
    O.GainDb = C.GainDb;
    const auto Slot = FitOne(O);
    if (!std::isnan(C.Onset)) {
      EXPECT_NEAR(Slot["onset_seconds"].get<double>(), C.Onset, 0.001);
    }
    const WaveFile W = ReadWave(SlotFile(3));
    if (C.StartsAsClunk) {
      const std::vector<float> First(W.Samples.begin(), W.Samples.begin() + 110);
      EXPECT_NEAR(Db(Rms(First)), ClunkStartDb, 3.0);
    }
    if (C.Warned) {
      EXPECT_TRUE(Says(Slot, "warnings", C.Warned)) << Slot;
    } else {
      EXPECT_TRUE(Slot["warnings"].empty()) << Slot;
    }
  }
  // A steady whine cut to the clunk's 0.5 s: its level at the cut is its
  // level, 3 dB under its peak.
  const auto Cut = FitOne(Options(Whine, {3}));
  EXPECT_TRUE(Cut["cut"].get<bool>());
  EXPECT_NEAR(Cut["cut_dbfs"].get<double>(), -9.03, 0.3);
  EXPECT_TRUE(Says(Cut, "notes", "while still loud")) << Cut;
}

// --candidates lists a loop's best sections with a preview of each and
// writes no slot file; the --from and --to listed with one make that very
// loop.
TEST_F(FitTake, CandidatesAreThePreviewsOfTheLoopsTheirOptionsMake) {
  const fs::path Gusty = Make(
      "gusty.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 8 whitenoise gain -10 tremolo 0.4 60");
  FitOptions O = Options(Gusty, {13, 10});
  O.Candidates = 3;
  O.Json = true;
  ASSERT_EQ(Run(O), 0) << Errors;
  const auto Report = nlohmann::json::parse(Printed);
  EXPECT_TRUE(Report["slots"].empty());
  EXPECT_FALSE(fs::exists(SlotFile(13)));
  EXPECT_FALSE(fs::exists(SlotFile(10)));
  ASSERT_EQ(Report["candidates"].size(), 1u) << Report;
  const auto Sections = Report["candidates"][0]["sections"];
  ASSERT_EQ(Sections.size(), 3u);
  for (const auto& S : Sections) {
    const WaveFile Preview = ReadWave(S["preview"].get<std::string>());
    EXPECT_EQ(Preview.Frames(), 3 * 28665u);
  }
  const auto& Second = Sections[1];
  FitOptions Again = Options(Gusty, {13});
  Again.From = Second["from_option"].get<double>();
  Again.To = Second["to_option"].get<double>();
  FitOne(Again);
  const WaveFile Loop = ReadWave(SlotFile(13));
  const WaveFile Preview = ReadWave(Second["preview"].get<std::string>());
  std::vector<float> Difference(Loop.Samples.size());
  for (std::size_t I = 0; I < Difference.size(); ++I)
    Difference[I] = Loop.Samples[I] - Preview.Samples[I];
  EXPECT_LT(Db(Rms(Difference)) - Db(Rms(Loop.Samples)), -50) << "not the loop previewed";
}

// A take clipped on the way in is noted as such; a loud clean one is not.
TEST_F(FitTake, AClippedTakeIsNoted) {
  const struct {
    const char* Command;
    bool Clipped;
  } Cases[] = {{"sox -R -n -r 44100 -c 1 -b 16 OUT synth 2 sine 300 gain -0.1", false},
               {"sox -R -n -r 44100 -c 1 -b 16 OUT synth 2 sine 300 gain 6", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Command);
    const auto Slot = FitOne(Options(Make("take.wav", C.Command), {2}));
    EXPECT_EQ(Says(Slot, "notes", "the take looks clipped"), C.Clipped) << Slot;
  }
}

}  // namespace
}  // namespace fit_test
