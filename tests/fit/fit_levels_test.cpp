// The level figures against independent meters (sox's stats, ffmpeg's
// ebur128 filter), and the gains fit sets with them: loudness targets per
// band, the true-peak ceiling, never a clipped sample.
#include "tests/fit/fit_fixture.h"
#include "tests/support/sound_measures.h"

namespace fit_test {
namespace {

using gearwind::FitOptions;

// Our figures for a file, read the way fit reads a recording.
gearwind::LevelFigures Ours(const fs::path& File) {
  const gearwind::SourceAudio A = gearwind::ReadSourceAudio(File);
  return gearwind::MeasureLevels(A.Samples, A.Channels, A.Rate);
}

// The true peak of full-band noise is where meters part: ffmpeg's reads
// such noise 0.15 to 0.35 dB low (checked against sox oversampling 16 times
// with its best filter), so there the reference is sox's; for sound that
// keeps below the top of the band it is ffmpeg's.
TEST_F(FitFolder, FiguresAgreeWithSoxAndFfmpeg) {
  const fs::path Noise = Make("noise.wav", NoiseWithTone);
  const fs::path Roar = Make("roar.wav",
                             "sox -R -n -r 48000 -c 2 -b 24 OUT synth 4 pinknoise synth 4 sine mix "
                             "180 gain -12 sinc -7000");
  const fs::path Whine =
      Make("whine.flac", "sox -R -n -r 44100 -c 1 -b 24 OUT synth 1.5 sine 300:2000 gain -3");
  ASSERT_EQ(Run(Options(Roar, {13})), 0) << Errors;
  ASSERT_EQ(Run(Options(Whine, {14})), 0) << Errors;

  const struct {
    fs::path File;
    bool FullBand;
  } Cases[] = {
      {Noise, true}, {Roar, false}, {Whine, false}, {SlotFile(13), false}, {SlotFile(14), false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File.filename().string());
    const gearwind::LevelFigures Mine = Ours(C.File);
    const FfmpegLevels Theirs = MeasureWithFfmpeg(C.File);
    EXPECT_NEAR(Mine.SamplePeakDbfs, SoxPeakDb(C.File), 0.01);
    ASSERT_EQ(Mine.State, gearwind::LoudnessState::Measured);
    EXPECT_NEAR(Mine.IntegratedLufs, Theirs.Lufs, 0.5);
    if (C.FullBand) {
      const fs::path Up = In() / "oversampled.wav";
      const int Rate = gearwind::ReadSourceAudio(C.File).Rate;
      ASSERT_EQ(Shell("sox " + Quote(C.File) + " -e floating-point -b 32 " + Quote(Up) +
                      " rate -v " + std::to_string(16 * Rate)),
                0);
      EXPECT_NEAR(Mine.TruePeakDbtp, SoxPeakDb(Up), 0.1);
    } else {
      EXPECT_NEAR(Mine.TruePeakDbtp, Theirs.TruePeak, 0.1);
    }
  }
}

// One recording into the five loops: the slowest band at the target, each
// faster one a band step louder, as ffmpeg hears them looped.
TEST_F(FitFolder, LoopsMeetTheirBandsLoudness) {
  FitOptions O = Options(Make("roar.wav", NoiseWithTone), {1, 4, 7, 10, 13});
  O.LoudnessLufs = -24;
  O.BandStepDb = 1.5;
  ASSERT_EQ(Run(O), 0) << Errors;
  for (int Band = 1; Band <= 5; ++Band) {
    SCOPED_TRACE("band " + std::to_string(Band));
    const FfmpegLevels L = MeasureWithFfmpeg(SlotFile(LoopSlot(Band)), 4);
    EXPECT_NEAR(L.Lufs, -24 + 1.5 * (5 - Band), 0.5);
  }
}

// A target that would lift the true peak past -1 dBTP gets less gain, and
// the report says so; with no target a recording that would clip is
// lowered until it does not.
TEST_F(FitFolder, GainStopsShortOfTheCeiling) {
  // Noise with a crest of 12 dB or so: -6 LUFS puts its peaks far over.
  const fs::path Hot =
      Make("hot.wav", "sox -R -n -r 48000 -c 1 -b 24 OUT synth 3 whitenoise gain -20");
  FitOptions O = Options(Hot, {1});
  O.LoudnessLufs = -6;
  ASSERT_EQ(Run(O), 0) << Errors;
  EXPECT_LE(MeasureWithFfmpeg(SlotFile(1), 3).TruePeak, -1.0 + 0.1);
  EXPECT_NE(Printed.find("above -1.0 dBTP: gain lowered by"), std::string::npos) << Printed;

  // A tone at 0.9 given 3 dB goes past full scale.
  const fs::path Loud =
      Make("loud.wav", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 2 sine 100 gain -0.9");
  O = Options(Loud, {2});
  O.GainDb = 3;
  ASSERT_EQ(Run(O), 0) << Errors;
  const WaveFile W = ReadWave(SlotFile(2));
  // The dither may touch the top code now and then; clipping flattens a
  // run of samples against it, or reaches the bottom code.
  std::size_t Flat = 0, Longest = 0, Bottom = 0;
  for (float V : W.Samples) {
    Flat = V >= 32767 / 32768.0f ? Flat + 1 : 0;
    Longest = std::max(Longest, Flat);
    Bottom += V <= -1.0f;
  }
  EXPECT_LT(Longest, 3u);
  EXPECT_EQ(Bottom, 0u);
  EXPECT_GT(SoxPeakDb(SlotFile(2)), -0.1) << "lowered only as far as needed";
  EXPECT_NE(Printed.find("it would clip"), std::string::npos) << Printed;
}

// A clunk fitted with its band's roar is lowered only as far as a normal
// cycle needs: there its tail meets the roar's start. Fitted alone, it is
// not lowered; and a whine, which a normal cycle plays as the roar stops,
// is not lowered either, however loud the two would be together.
TEST_F(FitFolder, ACueThatWouldClipOverItsLoopIsLowered) {
  const fs::path Roar =
      Make("roar.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 3 whitenoise gain -3");
  const fs::path Clunk =
      Make("clunk.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 0.7 sine 450 gain -3");
  fs::create_directories(In() / "set");
  fs::copy_file(Roar, In() / "set" / "QUAV_A320_gear_5.wav");
  fs::copy_file(Clunk, In() / "set" / "QUAV_A320_gear_5_dn.wav");
  fs::copy_file(Clunk, In() / "set" / "QUAV_A320_gear_5_up.wav");
  FitOptions O = Options(In() / "set", {});
  O.Json = true;
  ASSERT_EQ(Run(O), 0) << Errors;
  const auto Report = nlohmann::json::parse(Printed);
  const auto Whine = Report["slots"][1], Cue = Report["slots"][2];
  ASSERT_EQ(Whine["slot"], 14);
  ASSERT_EQ(Cue["slot"], 15);
  EXPECT_FALSE(Cue["over_loop"]["may_clip"].get<bool>()) << Cue;
  EXPECT_LT(Cue["gain_db"].get<double>(), -0.5) << Cue;
  EXPECT_NE(Cue["notes"].dump().find("in a normal cycle its tail sounds over"), std::string::npos)
      << Cue;
  // Measured here on the files: under full scale, and not lowered further
  // than that takes.
  const double Sum = sound_measures::NormalCycleSumDbfs(ReadWave(SlotFile(15)).Samples,
                                                        ReadWave(SlotFile(13)).Samples, 22050);
  EXPECT_LT(Sum, 0.0);
  EXPECT_GT(Sum, -0.2);
  EXPECT_EQ(Whine["gain_db"].get<double>(), 0.0) << Whine;
  EXPECT_TRUE(Whine["over_loop"]["may_clip_lever_reversed"].get<bool>()) << Whine;
  EXPECT_NE(Whine["notes"].dump().find("with the lever reversed mid-travel"), std::string::npos)
      << Whine;

  FitOptions Alone = Options(Clunk, {15});
  Alone.Force = true;
  Alone.Json = true;
  ASSERT_EQ(Run(Alone), 0) << Errors;
  EXPECT_EQ(nlohmann::json::parse(Printed)["slots"][0]["gain_db"].get<double>(), 0.0);
}

// A mono file plays on both speakers. Fitted to one target, a mono loop
// and a stereo one come out of the sound device equally loud, as ffmpeg
// hears the device's own output.
TEST_F(FitFolder, MonoAndStereoSoundAlikeAtOneTarget) {
  // Two channels that differ, as a real stereo roar's do.
  const fs::path Roar =
      Make("roar.wav",
           "sox -M \"|sox -R -n -r 48000 -c 1 -p synth 4 pinknoise gain -14\" "
           "\"|sox -R -n -r 48000 -c 1 -p synth 4 brownnoise gain -12\" -b 24 OUT");
  double Heard[2] = {0, 0};
  for (bool Stereo : {false, true}) {
    SCOPED_TRACE(Stereo ? "stereo" : "mono");
    FitOptions O = Options(Roar, {13});
    O.Stereo = Stereo;
    O.LoudnessLufs = -23;
    O.Force = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    ASSERT_TRUE(LoadThroughBank(13).Loaded);
    const auto Mix = PlayLooped(13, 4 * 57330);
    const fs::path Out = In() / (Stereo ? "heard_stereo.wav" : "heard_mono.wav");
    SF_INFO Info{};
    Info.samplerate = standin::OutputRate;
    Info.channels = standin::OutputChannels;
    Info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* File = sf_open(Out.c_str(), SFM_WRITE, &Info);
    ASSERT_NE(File, nullptr) << sf_strerror(nullptr);
    sf_write_short(File, Mix.data(), static_cast<sf_count_t>(Mix.size()));
    sf_close(File);
    Heard[Stereo] = MeasureWithFfmpeg(Out).Lufs;
  }
  EXPECT_NEAR(Heard[0], Heard[1], 0.5);
  EXPECT_NEAR(Heard[1], -23, 0.5);
}

// With --loudness a band's roar leaves its clunk the room a normal cycle
// needs over it, so the clunk keeps its level against the roar as in the
// recordings instead of being turned down under it.
TEST_F(FitFolder, LoudnessLeavesTheClunkItsRoomOverTheRoar) {
  const fs::path Roar =
      Make("roar.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 3 whitenoise gain -16");
  const fs::path Clunk =
      Make("clunk.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 0.7 sine 450 gain -12");
  fs::create_directories(In() / "set");
  fs::copy_file(Roar, In() / "set" / "QUAV_A320_gear_5.wav");
  fs::copy_file(Clunk, In() / "set" / "QUAV_A320_gear_5_dn.wav");
  FitOptions O = Options(In() / "set", {});
  O.LoudnessLufs = -8;  // loud enough that the two would clip together
  O.Json = true;
  ASSERT_EQ(Run(O), 0) << Errors;
  const auto Loop = nlohmann::json::parse(Printed)["slots"][0];
  EXPECT_NE(Loop["notes"].dump().find("to leave its clunk (slot 15) room over it"),
            std::string::npos)
      << Loop;
  const double Sum = sound_measures::NormalCycleSumDbfs(ReadWave(SlotFile(15)).Samples,
                                                        ReadWave(SlotFile(13)).Samples, 22050);
  EXPECT_LT(Sum, 0.0);
  EXPECT_GT(Sum, -0.5) << "the roar lowered further than the clunk needs";
  const double InTheRecordings = MeasureWithFfmpeg(Clunk).Lufs - MeasureWithFfmpeg(Roar).Lufs;
  EXPECT_NEAR(MeasureWithFfmpeg(SlotFile(15)).Lufs - MeasureWithFfmpeg(SlotFile(13), 3).Lufs,
              InTheRecordings, 0.5);
}

// The dither is seeded, so a fit is repeatable to the byte.
TEST_F(FitFolder, SameRecordingGivesTheSameBytes) {
  FitOptions O = Options(Make("roar.wav", NoiseWithTone), {1, 2});
  O.Force = true;
  ASSERT_EQ(Run(O), 0) << Errors;
  const auto Loop = ReadBytes(SlotFile(1)), Cue = ReadBytes(SlotFile(2));
  ASSERT_EQ(Run(O), 0) << Errors;
  EXPECT_EQ(ReadBytes(SlotFile(1)), Loop);
  EXPECT_EQ(ReadBytes(SlotFile(2)), Cue);
}

// A cue keeps its level against its band's loop as the recordings have it,
// or is set against it with --cue-gain.
TEST_F(FitFolder, CuesFollowTheirBandsLoop) {
  const fs::path Roar = Make("roar.wav", NoiseWithTone);
  // The whine is 6 dB below the roar in the recordings.
  const fs::path Whine =
      Make("whine.wav", "sox -R -n -r 48000 -c 1 -b 24 OUT synth 2 whitenoise gain -21.1");
  fs::create_directories(In() / "set");
  fs::copy_file(Roar, In() / "set" / "QUAV_A320_gear_5.wav");
  fs::copy_file(Whine, In() / "set" / "QUAV_A320_gear_5_up.wav");
  const struct {
    std::optional<double> CueGain;
    double Expected;  // the cue's loudness against the loop's, LU
  } Cases[] = {{std::nullopt, std::nan("")}, {-3.0, -3.0}};
  std::optional<double> FromRecordings;
  for (const auto& C : Cases) {
    FitOptions O = Options(In() / "set", {});
    O.LoudnessLufs = -20;
    O.CueGainDb = C.CueGain;
    O.Force = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    const double Loop = MeasureWithFfmpeg(SlotFile(13), 3).Lufs;
    const double Cue = MeasureWithFfmpeg(SlotFile(14)).Lufs;
    EXPECT_NEAR(Loop, -20, 0.5);
    if (!C.CueGain) {
      // As in the recordings, measured there by ffmpeg too.
      FromRecordings = MeasureWithFfmpeg(Whine).Lufs - MeasureWithFfmpeg(Roar).Lufs;
      EXPECT_NEAR(Cue - Loop, *FromRecordings, 0.5);
    } else {
      EXPECT_NEAR(Cue - Loop, C.Expected, 0.5);
    }
  }
}

// The cue-over-loop figure is the loudest sum over every start on the
// 10 ms grid, however it is found: here against trying every frame of
// every start, for mono and stereo of both, and its bound holds.
TEST(CueOverLoop, IsTheLoudestSumOverEveryStart) {
  std::uint32_t Noise = 99;
  auto Next = [&Noise] {
    Noise = Noise * 1664525u + 1013904223u;
    return static_cast<float>(Noise >> 8) / 8388608.0f - 1.0f;
  };
  const int Rate = 8000;
  for (const auto& [CueC, LoopC] : {std::pair{1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
    SCOPED_TRACE(std::to_string(CueC) + " over " + std::to_string(LoopC));
    std::vector<float> Cue(1200 * CueC), Loop(2600 * LoopC);
    for (float& V : Cue) V = 0.5f * Next() * Next();
    for (float& V : Loop) V = 0.6f * Next();
    double Worst = 0;
    for (std::size_t Start = 0; Start < 2600; Start += 80)
      for (std::size_t I = 0; I < 1200; ++I)
        for (int Side = 0; Side < 2; ++Side) {
          const double A = Cue[I * CueC + std::min(Side, CueC - 1)];
          const double B = Loop[((Start + I) % 2600) * LoopC + std::min(Side, LoopC - 1)];
          Worst = std::max(Worst, std::fabs(A + B));
        }
    const auto O = gearwind::PredictCueOverLoop(Cue, CueC, Loop, LoopC, Rate);
    EXPECT_NEAR(O.WorstPeakDbfs, gearwind::ToDb(Worst), 1e-9);
    EXPECT_LE(O.WorstPeakDbfs, O.BoundDbfs);
    // The gain that keeps every start under -1 dBFS does so.
    const auto Gain = gearwind::LargestCueGainDb(Cue, CueC, Loop, LoopC, -1.0);
    ASSERT_TRUE(Gain);
    for (float& V : Cue) V = static_cast<float>(V * std::pow(10, *Gain / 20));
    EXPECT_LE(gearwind::PredictCueOverLoop(Cue, CueC, Loop, LoopC, Rate).WorstPeakDbfs,
              -1.0 + 1e-6);
  }
}

}  // namespace
}  // namespace fit_test
