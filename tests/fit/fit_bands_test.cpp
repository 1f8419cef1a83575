// One roar made into five bands, judged by measures of the test's own: the
// pitch by counting zero crossings, the brightness by the power at two
// frequencies, the loudness by ffmpeg's meter; the cues from their own
// takes keeping their place against each band's loop; and the preview laid
// out as the gauge plays a normal cycle.
#include <numbers>

#include "gear/sequencer.h"
#include "tests/fit/fit_fixture.h"

namespace fit_test {
namespace {

using gearwind::FitOptions;

// Sign changes of a mono sound.
std::size_t ZeroCrossings(const std::vector<float>& Samples) {
  std::size_t Count = 0;
  for (std::size_t I = 1; I < Samples.size(); ++I)
    Count += (Samples[I - 1] < 0) != (Samples[I] < 0);
  return Count;
}

// The mean power at Frequency over Hann-windowed blocks (Goertzel), in dB.
double PowerAtDb(const std::vector<float>& Samples, double Rate, double Frequency) {
  constexpr std::size_t Block = 1024;
  const double W = 2 * std::numbers::pi * Frequency / Rate;
  double Sum = 0;
  std::size_t Blocks = 0;
  for (std::size_t At = 0; At + Block <= Samples.size(); At += Block / 2, ++Blocks) {
    double S1 = 0, S2 = 0;
    for (std::size_t I = 0; I < Block; ++I) {
      const double Hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * I / (Block - 1));
      const double S = Samples[At + I] * Hann + 2 * std::cos(W) * S1 - S2;
      S2 = S1;
      S1 = S;
    }
    Sum += S1 * S1 + S2 * S2 - 2 * std::cos(W) * S1 * S2;
  }
  return 10 * std::log10(Sum / static_cast<double>(Blocks));
}

TEST_F(FitFolder, BandsRiseInPitchByTheStepAskedFor) {
  fs::create_directories(Sound());
  const fs::path Tone =
      Make("tone.wav", "sox -R -n -r 48000 -c 1 -b 24 OUT synth 4 sine 1000 gain -12");
  const struct {
    double Step;
    int TakeBand;
  } Cases[] = {{gearwind::DefaultPitchStep, 3}, {1.12, 5}, {1.0, 3}};
  for (const auto& C : Cases) {
    SCOPED_TRACE("step " + std::to_string(C.Step) + ", take for band " +
                 std::to_string(C.TakeBand));
    FitOptions O = Options(Tone, {});
    O.Bands = true;
    O.PitchStep = C.Step;
    O.TakeBand = C.TakeBand;
    O.Force = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    for (int Band = 1; Band <= 5; ++Band) {
      const WaveFile W = ReadWave(SlotFile(LoopSlot(Band)));
      ASSERT_EQ(W.DataBytes, gearwind::FitBufferBytes(LoopSlot(Band), 22050, 1));
      const double Heard = ZeroCrossings(W.Samples) / 2.0 / 1.3;
      EXPECT_NEAR(Heard, 1000 * std::pow(C.Step, C.TakeBand - Band), 2.5) << "band " << Band;
    }
  }
}

// White noise keeps its level below the shelf's corner and gains a step
// far above it for each band up; the loudness steps by --band-step between
// neighbours, as ffmpeg measures the loops looped.
TEST_F(FitFolder, BandsStepInBrightnessAndLoudness) {
  fs::create_directories(Sound());
  const fs::path Noise =
      Make("noise.wav", "sox -R -n -r 48000 -c 2 -b 24 OUT synth 5 whitenoise gain -20");
  const struct {
    double Brightness, Level;
  } Cases[] = {{gearwind::DefaultBrightnessStepDb, gearwind::DefaultBandStepDb}, {3, 4}, {0, 1}};
  for (const auto& C : Cases) {
    SCOPED_TRACE("brightness " + std::to_string(C.Brightness) + ", level " +
                 std::to_string(C.Level));
    FitOptions O = Options(Noise, {});
    O.Bands = true;
    O.PitchStep = 1;
    O.BrightnessStepDb = C.Brightness;
    O.BandStepDb = C.Level;
    O.Force = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    const WaveFile Fast = ReadWave(SlotFile(LoopSlot(1))), Slow = ReadWave(SlotFile(LoopSlot(5)));
    const double Tilt =
        (PowerAtDb(Fast.Samples, 22050, 9000) - PowerAtDb(Slow.Samples, 22050, 9000)) -
        (PowerAtDb(Fast.Samples, 22050, 150) - PowerAtDb(Slow.Samples, 22050, 150));
    EXPECT_NEAR(Tilt, 4 * C.Brightness, 1.0);
    double Before = NAN;
    for (int Band = 5; Band >= 1; --Band) {
      const double Lufs = MeasureWithFfmpeg(SlotFile(LoopSlot(Band)), 8).Lufs;
      if (Band < 5) {
        EXPECT_NEAR(Lufs - Before, C.Level, 0.3) << "band " << Band;
      }
      Before = Lufs;
    }
  }
}

// Without --loudness the take keeps its level in its own band; the cues'
// own takes go into all five bands and keep their place against each loop.
TEST_F(FitFolder, BandsKeepTheTakesLevelAndTheCuesPlace) {
  fs::create_directories(Sound());
  const fs::path Roar =
      Make("roar.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 4 pinknoise lowpass 3000 gain -9");
  const fs::path Whine =
      Make("whine.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 1.3 sine 500-800 gain -20");
  const fs::path Clunk = Make(
      "clunk.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 0.5 brownnoise fade 0 0.5 0.4 gain -8");
  FitOptions O = Options(Roar, {});
  O.Bands = true;
  O.TakeBand = 2;
  O.UpCueTake = Whine;
  O.DownCueTake = Clunk;
  ASSERT_EQ(Run(O), 0) << Errors;
  for (int Slot = 1; Slot <= 15; ++Slot) EXPECT_TRUE(fs::exists(SlotFile(Slot))) << Slot;

  // The take's band: its loudness is the recording's, as ffmpeg measures
  // the two (the high-pass takes out what lies under 10 Hz, which loudness
  // does not count).
  EXPECT_NEAR(MeasureWithFfmpeg(SlotFile(LoopSlot(2)), 8).Lufs, MeasureWithFfmpeg(Roar).Lufs, 0.3);

  double Place = NAN;
  for (int Band = 1; Band <= 5; ++Band) {
    SCOPED_TRACE("band " + std::to_string(Band));
    const double Cue = MeasureWithFfmpeg(SlotFile(UpCueSlot(Band))).Lufs;
    const double Loop = MeasureWithFfmpeg(SlotFile(LoopSlot(Band)), 8).Lufs;
    if (Band > 1) {
      EXPECT_NEAR(Cue - Loop, Place, 0.4);
    }
    Place = Cue - Loop;
  }
}

// The preview plays bands 5 to 1, each as a normal cycle: the clunk, the
// roar from 9 ticks later three times round, the whine as the roar stops.
TEST_F(FitFolder, ThePreviewPlaysEachBandsNormalCycle) {
  fs::create_directories(Sound());
  const fs::path Roar =
      Make("roar.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 4 pinknoise gain -12");
  const fs::path Whine =
      Make("whine.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 1.3 sine 600 gain -20");
  // The clunks are the folder's own, there already.
  for (int Band = 1; Band <= 5; ++Band)
    ASSERT_EQ(Shell("sox -R -n -r 22050 -c 1 -b 16 " + Quote(SlotFile(DownCueSlot(Band))) +
                    " synth 0.5 square 80 gain -10"),
              0);
  FitOptions O = Options(Roar, {});
  O.Bands = true;
  O.UpCueTake = Whine;
  O.Preview = Folder.Root / "preview.wav";
  ASSERT_EQ(Run(O), 0) << Errors;

  const WaveFile Preview = ReadWave(*O.Preview);
  const std::size_t Delay = std::lround((LoopDelayTicks - DownCueDelayTicks) / 18.2 * 22050);
  std::size_t At = 0;
  for (int Band = 5; Band >= 1; --Band) {
    SCOPED_TRACE("band " + std::to_string(Band));
    const WaveFile Loop = ReadWave(SlotFile(LoopSlot(Band)));
    const WaveFile Clunk = ReadWave(SlotFile(DownCueSlot(Band)));
    const WaveFile Up = ReadWave(SlotFile(UpCueSlot(Band)));
    const std::size_t N = Loop.Frames(), Roar0 = At + Delay;
    ASSERT_GE(Preview.Frames(), Roar0 + 3 * N + Up.Frames());
    // The clunk alone until the roar, the roar alone after the clunk,
    // the whine alone after the roar.
    for (std::size_t I = 0; I < Delay; ++I)
      ASSERT_EQ(Preview.Samples[At + I], Clunk.Samples[I]) << I;
    for (std::size_t I = Clunk.Frames() - Delay; I < 3 * N; ++I)
      ASSERT_EQ(Preview.Samples[Roar0 + I], Loop.Samples[I % N]) << I;
    for (std::size_t I = 0; I < Up.Frames(); ++I)
      ASSERT_EQ(Preview.Samples[Roar0 + 3 * N + I], Up.Samples[I]) << I;
    At = Roar0 + 3 * N + Up.Frames() + 22050;
  }
  EXPECT_EQ(Preview.Frames(), At);
}

TEST_F(FitFolder, BandOptionsAreRefusedWhereTheyDoNotApply) {
  fs::create_directories(Sound());
  const fs::path Roar = Make("roar.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 3 pinknoise");
  const struct {
    const char* Name;
    std::function<void(FitOptions&)> Change;
    const char* Says;
  } Cases[] = {
      {"band without bands", [](FitOptions& O) { O.TakeBand = 2; }, "go with --bands"},
      {"cue take without bands", [&Roar](FitOptions& O) { O.UpCueTake = Roar; }, "go with --bands"},
      {"bands with slots",
       [](FitOptions& O) {
         O.Bands = true;
         O.Slots = {1};
       },
       "leave out --slot"},
      {"no band 6",
       [](FitOptions& O) {
         O.Bands = true;
         O.TakeBand = 6;
       },
       "--band 6: the bands are 1"},
      {"pitch step down",
       [](FitOptions& O) {
         O.Bands = true;
         O.PitchStep = 0.9;
       },
       "--pitch-step"},
      {"candidates of five voicings",
       [](FitOptions& O) {
         O.Bands = true;
         O.Candidates = 3;
       },
       "--candidates lists the sections of one loop's take"},
      {"a cycle cannot change its pitch",
       [](FitOptions& O) {
         O.Bands = true;
         O.CrossfadeMs = 0;
       },
       "--crossfade 0 keeps each loop one cycle of the take"},
      {"missing cue take",
       [this](FitOptions& O) {
         O.Bands = true;
         O.DownCueTake = In() / "clunk.wav";
       },
       "--down-cue"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FitOptions O = Options(Roar, {});
    C.Change(O);
    EXPECT_EQ(Run(O), 2);
    EXPECT_NE(Errors.find(C.Says), std::string::npos) << Errors;
    EXPECT_TRUE(fs::is_empty(Sound()));
  }
}

}  // namespace
}  // namespace fit_test
