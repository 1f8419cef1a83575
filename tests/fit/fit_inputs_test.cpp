// Recordings of every kind a panel builder brings, fitted into slots and
// loaded by the module's own bank: each loads with nothing cut, loops fill
// their buffer exactly and wrap without a click, cues start with their sound.
#include <algorithm>
#include <numbers>

#include "tests/fit/fit_fixture.h"

namespace fit_test {
namespace {

using gearwind::FitOptions;

struct RecordingCase {
  const char* Name;
  const char* File;
  const char* Command;  // sox or ffmpeg, writing OUT
  int Slot;
  int Rate = 22050;
  bool Stereo = false;
};

const RecordingCase Recordings[] = {
    {"StereoFloatNoiseAndTone", "roar.wav", NoiseWithTone, 1},
    {"StereoFloatIntoStereo44k", "roar.wav", NoiseWithTone, 4, 44100, true},
    {"Wav24BitAt44k", "roar24.wav", "sox -R -n -r 44100 -c 1 -b 24 OUT synth 3 brownnoise gain -6",
     7},
    {"ImaAdpcm", "whine.wav",
     "sox -R -n -r 22050 -c 1 -e ima-adpcm OUT synth 2 sine 600:900 gain -6", 2},
    {"Flac", "clunk.flac", "sox -R -n -r 48000 -c 2 -b 16 OUT synth 0.8 pinknoise fade 0 0.8 0.6",
     3},
    {"OggVorbis", "roar.ogg", "sox -R -n -r 44100 -c 2 OUT synth 3 pinknoise gain -8", 10},
    {"OggOpus", "whine.opus",
     "sox -R -n -r 48000 -c 1 -p synth 2 sine 500 gain -6 | ffmpeg -v error -y -f sox -i - -c:a "
     "libopus OUT",
     11},
    {"Mp3", "clunk.mp3",
     "sox -R -n -r 44100 -c 1 -p synth 0.4 whitenoise gain -10 pad 0.2 0 | ffmpeg -v error -y -f "
     "sox "
     "-i - -c:a libmp3lame -b:a 160k OUT",
     6},
    {"TenthOfASecond", "tick.wav",
     "sox -R -n -r 22050 -c 1 -b 16 OUT synth 0.1 square 300 gain -12", 9},
    // The down cue's buffer is an odd 11025 bytes here: the bank pads it.
    {"CueAtAnOddBufferRate", "clunk.wav", "sox -R -n -r 44100 -c 1 OUT synth 0.8 brownnoise", 3,
     11025},
    {"CueIntoStereo44k", "whine.wav", "sox -R -n -r 32000 -c 1 OUT synth 2 sine 700 gain -6", 14,
     44100, true},
};

class FitRecording : public FitFolder, public testing::WithParamInterface<RecordingCase> {};

TEST_P(FitRecording, LoadsInItsSlotWithNothingCut) {
  const RecordingCase& C = GetParam();
  const fs::path Source = Make(C.File, C.Command);
  FitOptions O = Options(Source, {C.Slot});
  O.Rate = C.Rate;
  O.Stereo = C.Stereo;
  ASSERT_EQ(Run(O), 0) << Errors;

  const WaveFile W = ReadWave(SlotFile(C.Slot));
  EXPECT_EQ(W.Tag, 1);
  EXPECT_EQ(W.Bits, 16);
  EXPECT_EQ(W.Channels, C.Stereo ? 2 : 1);
  EXPECT_EQ(W.Rate, static_cast<std::uint32_t>(C.Rate));

  const LoadedSlot L = LoadThroughBank(C.Slot);
  ASSERT_TRUE(L.Loaded) << Printed;
  ASSERT_LE(W.DataBytes, L.BufferBytes) << "the bank would cut the sound";
  if (gauge_folder::IsLoop(C.Slot)) {
    EXPECT_EQ(W.DataBytes, L.BufferBytes) << "a loop fills its buffer";
  }
  const auto Bytes = ReadBytes(SlotFile(C.Slot));
  ASSERT_EQ(L.Buffer.size(), L.BufferBytes);
  EXPECT_TRUE(std::equal(Bytes.begin() + 44, Bytes.end(), L.Buffer.begin()));
  EXPECT_TRUE(std::all_of(L.Buffer.begin() + W.DataBytes, L.Buffer.end(),
                          [](unsigned char B) { return B == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Inputs, FitRecording, testing::ValuesIn(Recordings),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The mix the pilot hears, with the loop wrapping three times: the jump at
// each wrap is no larger than the large jumps inside the loop, and the level
// on each side of it is the same.
TEST_F(FitFolder, LoopsWrapWithoutAClick) {
  const struct {
    const char* Name;
    const char* Command;
    bool Stereo;
  } Cases[] = {
      {"noise and tone", NoiseWithTone, false},
      {"noise and tone, stereo", NoiseWithTone, true},
      // A tone alone shows a seam at once: any phase slip is a click.
      {"tone sweeping", "sox -R -n -r 44100 -c 1 -b 16 OUT synth 4 sine 200:260 gain -6", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FitOptions O = Options(Make("loop.wav", C.Command), {13});
    O.Stereo = C.Stereo;
    O.Force = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    ASSERT_TRUE(LoadThroughBank(13).Loaded);

    const std::uint64_t Pass = 57330;  // 1.3 s at the device's 44.1 kHz
    const auto Mix = PlayLooped(13, 3 * Pass + 1000);
    auto At = [&](std::uint64_t Frame, int Side) { return Mix[Frame * 2 + Side] / 32768.0; };
    std::vector<double> Steps;
    for (std::uint64_t F = 1; F < Pass; ++F)
      for (int Side = 0; Side < 2; ++Side)
        Steps.push_back(std::fabs(At(F, Side) - At(F - 1, Side)));
    std::sort(Steps.begin(), Steps.end());
    const double Large = Steps[static_cast<std::size_t>(0.999 * Steps.size())];
    for (std::uint64_t Wrap = Pass; Wrap <= 3 * Pass; Wrap += Pass) {
      double Jump = 0;
      for (int Side = 0; Side < 2; ++Side)
        for (std::uint64_t F = Wrap - 1; F <= Wrap + 1; ++F)
          Jump = std::max(Jump, std::fabs(At(F, Side) - At(F - 1, Side)));
      EXPECT_LE(Jump, Large) << "wrap at frame " << Wrap;
      auto Rms = [&](std::uint64_t From) {
        double Sum = 0;
        for (std::uint64_t F = From; F < From + 441; ++F) Sum += At(F, 0) * At(F, 0);
        return 10 * std::log10(Sum / 441);
      };
      EXPECT_NEAR(Rms(Wrap - 441), Rms(Wrap), 1.0) << "wrap at frame " << Wrap;
    }
  }
}

// The first sound of the recording is the first thing the cue plays, and
// the cue runs on in step with the recording. An MP3's encoder delay (25 ms
// here) is gone; its onset may come a few ms early, as the codec smears a
// sharp attack ahead of itself.
TEST_F(FitFolder, CuesStartWithTheirFirstSound) {
  const struct {
    const char* File;
    const char* Command;
    double Onset;  // seconds of silence before the sound
    double Within;
    int Slot;
  } Cases[] = {
      {"late.wav", "sox -R -n -r 48000 -c 2 -b 16 OUT synth 0.5 whitenoise gain -12 pad 0.3 0", 0.3,
       0.001, 3},
      {"late24.wav", "sox -R -n -r 44100 -c 1 -b 24 OUT synth 1 sine 300 gain -20 pad 0.137 0",
       0.137, 0.001, 2},
      {"late.mp3",
       "sox -R -n -r 44100 -c 1 -p synth 0.5 whitenoise gain -12 pad 0.25 0 | ffmpeg -v error -y "
       "-f "
       "sox -i - -c:a libmp3lame -b:a 192k OUT",
       0.25, 0.006, 6},
      {"at_once.flac", "sox -R -n -r 22050 -c 1 OUT synth 0.4 square 200 gain -6", 0.0, 0.001, 9},
  };
  const double Clear = std::pow(10, -30 / 20.0);  // surely the sound, not its edge
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    const fs::path Source = Make(C.File, C.Command);
    FitOptions O = Options(Source, {C.Slot});
    O.Json = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    const double Onset = nlohmann::json::parse(Printed)["slots"][0]["onset_seconds"].get<double>();
    EXPECT_NEAR(Onset, C.Onset, C.Within);

    const gearwind::SourceAudio In = gearwind::ReadSourceAudio(Source);
    const WaveFile W = ReadWave(SlotFile(C.Slot));
    const auto InClear = gearwind::FirstSoundFrame(In.Samples, In.Channels, Clear);
    const auto OutClear = gearwind::FirstSoundFrame(W.Samples, W.Channels, Clear);
    ASSERT_TRUE(InClear && OutClear);
    EXPECT_NEAR(static_cast<double>(*OutClear) / W.Rate,
                static_cast<double>(*InClear) / In.Rate - Onset, 0.001)
        << "the cue is out of step with the recording";
  }
}

// An MP3 without the header that records the encoder's delay cannot be
// trimmed of it, and the report says so; one with it says nothing.
TEST_F(FitFolder, Mp3WithoutItsDelayHeaderIsSaidSo) {
  const std::string Encode =
      "sox -R -n -r 44100 -c 1 -p synth 1 pinknoise gain -10 | ffmpeg -v error -y -f sox -i - "
      "-c:a libmp3lame -b:a 128k ";
  for (bool Header : {true, false}) {
    SCOPED_TRACE(Header ? "with the header" : "without it");
    FitOptions O =
        Options(Make("take.mp3", Encode + (Header ? "" : "-write_xing 0 ") + "OUT"), {3});
    O.Force = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    EXPECT_EQ(Printed.find("no LAME header") != std::string::npos, !Header) << Printed;
  }
}

// A 5.1 recording's LFE carries a loud rumble that must not reach the mix,
// whether the file names its channels or keeps the usual order unnamed.
TEST_F(FitFolder, SixChannelsLeaveTheLfeOut) {
  const struct {
    const char* Name;
    int Format;
    bool Map;
  } Cases[] = {{"extensible with a channel map", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, true},
               {"plain, usual order", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Path = In() / "surround.wav";
    SF_INFO Info{};
    Info.samplerate = 48000;
    Info.channels = 6;
    Info.format = C.Format;
    SNDFILE* File = sf_open(Path.c_str(), SFM_WRITE, &Info);
    ASSERT_NE(File, nullptr) << sf_strerror(nullptr);
    if (C.Map) {
      int Map[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
      ASSERT_EQ(sf_command(File, SFC_SET_CHANNEL_MAP_INFO, Map, sizeof Map), SF_TRUE);
    }
    std::vector<float> Frames(3 * 48000 * 6);
    std::uint32_t Noise = 12345;
    for (std::size_t F = 0; F < Frames.size() / 6; ++F)
      for (int Ch = 0; Ch < 6; ++Ch) {
        Noise = Noise * 1664525u + 1013904223u;
        Frames[F * 6 + Ch] =
            Ch == 3 ? 0.9f * static_cast<float>(std::sin(2 * std::numbers::pi * 40 * F / 48000.0))
                    : 0.05f * (static_cast<float>(Noise >> 8) / 8388608.0f - 1.0f);
      }
    sf_writef_float(File, Frames.data(), 3 * 48000);
    sf_close(File);

    FitOptions O = Options(Path, {1});
    O.Force = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    const WaveFile W = ReadWave(SlotFile(1));
    float Peak = 0;
    for (float V : W.Samples) Peak = std::max(Peak, std::fabs(V));
    // Five channels of noise peaking at 0.05 stay well under 0.15; the
    // rumble alone would reach 0.9 / sqrt(6), about 0.37.
    EXPECT_LT(Peak, 0.15f);
    EXPECT_NE(Printed.find("(LFE) left out"), std::string::npos) << Printed;
  }
}

}  // namespace
}  // namespace fit_test
