// Takes read as a stream: the stretch a slot keeps, read and resampled on
// its own, is what the whole take resampled holds there; one pass over a
// take finds what the whole of it in memory shows; a take of an hour and
// more is fitted and checked in the memory of a short one; and a recording
// whose rate the resampler cannot take is refused before anything is made.
#include <algorithm>
#include <chrono>

#include "tests/fit/fit_fixture.h"
#include "tests/support/riff_writer.h"
#include "tools/sounds/sound_check.h"

namespace fit_test {
namespace {

using gearwind::FitOptions;

double LargestDifference(const std::vector<float>& A, const std::vector<float>& B) {
  if (A.size() != B.size()) return INFINITY;
  double Largest = 0;
  for (std::size_t I = 0; I < A.size(); ++I)
    Largest = std::max(Largest, std::fabs(double{A[I]} - B[I]));
  return Largest;
}

// Each format's way to a frame (a seek for PCM and FLAC, decoding on for
// Ogg and MP3), rates up and down and none, the start, the middle and the
// end of the take, read in that order so that the reader goes back too.
TEST_F(FitFolder, AStretchIsTheWholeTakeResampledThere) {
  const struct {
    const char* File;
    const char* Command;
    int Rate, Channels;
  } Cases[] = {
      {"roar.wav", "sox -R -n -r 44100 -c 2 -b 16 OUT synth 4 pinknoise gain -10", 22050, 1},
      {"roar2.wav", "sox -R -n -r 44100 -c 2 -b 16 OUT synth 4 pinknoise gain -10", 48000, 2},
      {"roar.flac", "sox -R -n -r 48000 -c 1 -b 24 OUT synth 4 brownnoise gain -6", 22050, 1},
      {"roar.ogg", "sox -R -n -r 44100 -c 2 OUT synth 4 pinknoise gain -8", 22050, 1},
      {"roar.mp3",
       "sox -R -n -r 44100 -c 1 -p synth 4 pinknoise gain -10 | ffmpeg -v error -y -f sox -i - "
       "-c:a libmp3lame -b:a 128k OUT",
       32000, 1},
      {"low.wav", "sox -R -n -r 1000 -c 1 -b 16 OUT synth 4 sine 100:300 gain -6", 22050, 1},
      {"same.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 4 pinknoise gain -10", 22050, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    const fs::path Path = Make(C.File, C.Command);
    const gearwind::SourceAudio Whole = gearwind::ReadSourceAudio(Path);
    const auto Mixed = gearwind::Downmix(Whole, C.Channels);
    const std::vector<float> All =
        gearwind::Resample(Mixed.Samples, C.Channels, Whole.Rate, C.Rate);
    const std::size_t AllFrames = All.size() / C.Channels;

    gearwind::SourceReader Reader(Path);
    const gearwind::TakeSurvey Survey = gearwind::SurveyTake(Reader, {});
    EXPECT_EQ(Survey.Frames, Whole.Frames());
    EXPECT_EQ(gearwind::ResampledFrames(Survey.Frames, Whole.Rate, C.Rate), AllFrames);
    auto Plan = gearwind::PlanDownmix(Reader.Info(), C.Channels);
    // High-passed too, as fit reads it: the filter's lead before the
    // stretch makes it what the whole take filtered holds there.
    std::vector<float> Filtered = Mixed.Samples;
    gearwind::RemoveDc(Filtered, C.Channels, Whole.Rate);
    const std::vector<float> AllFiltered =
        gearwind::Resample(Filtered, C.Channels, Whole.Rate, C.Rate);
    const std::size_t Count = C.Rate * 7 / 5;
    for (const bool Highpass : {false, true}) {
      Plan.Highpass = Highpass;
      const std::vector<float>& Made = Highpass ? AllFiltered : All;
      for (const std::size_t First : {AllFrames / 2, std::size_t{0}, AllFrames - Count}) {
        SCOPED_TRACE("from frame " + std::to_string(First) + (Highpass ? ", high-passed" : ""));
        const std::vector<float> Stretch =
            gearwind::ReadResampled(Reader, Plan, C.Rate, First, Count, Survey.Frames);
        const std::vector<float> There(Made.begin() + First * C.Channels,
                                       Made.begin() + (First + Count) * C.Channels);
        EXPECT_LT(LargestDifference(Stretch, There), 1e-6);
      }
    }
  }
}

// 4 s of noise at 22.05 kHz whose gusts die away to nothing at the very
// end, so that the steadiest section is the last one that fits.
fs::path CalmingTake(const fs::path& Path) {
  riff::Bytes Samples;
  std::uint32_t Noise = 3;
  const int Frames = 4 * 22050;
  for (int F = 0; F < Frames; ++F) {
    Noise = Noise * 1664525u + 1013904223u;
    const double Depth = 0.9 * (Frames - 1 - F) / Frames;
    const double Gust = 1 + Depth * std::sin(2 * 3.141592653589793 * 3 * F / 22050.0);
    const double Value = 0.2 * Gust * (static_cast<double>(Noise >> 8) / 8388608.0 - 1.0);
    riff::PutU16(Samples, static_cast<std::uint16_t>(static_cast<std::int16_t>(Value * 32767)));
  }
  riff::WriteFile(Path, riff::SimpleWave(riff::PcmFormat(1, 22050, 16), Samples));
  return Path;
}

// One pass over the take, a block at a time, against the take whole in
// memory: its length, its first sound, its loudness, its levels every 10 ms
// and every millisecond after the downmix and the high-pass, and the
// sections those choose over the whole take and inside a stretch of it, up
// to the take's very end but never past it.
TEST_F(FitFolder, OnePassFindsWhatTheWholeTakeShows) {
  // Half a second of silence, gusts, then a steady roar a little quieter.
  const fs::path Gusty = Make("gusty.wav",
                              "sox -R -n -r 22050 -c 1 -b 16 OUT synth 6 pinknoise gain -10 "
                              "tremolo 3 90 trim 0 3 : synth 3 pinknoise gain -16 pad 0.5 0");
  const fs::path Calming = CalmingTake(In() / "calming.wav");
  const std::size_t Need = 22050 * 7 / 5;
  const struct {
    fs::path Take;
    std::size_t First;
    std::optional<std::size_t> Last;
  } Cases[] = {{Gusty, 0, std::nullopt},
               {Gusty, 11025, 3 * 22050},
               {Gusty, 2 * 22050 + 37, std::nullopt},
               {Calming, 0, std::nullopt}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Take.filename().string() + " from " + std::to_string(C.First));
    const gearwind::SourceAudio Whole = gearwind::ReadSourceAudio(C.Take);
    gearwind::SourceReader Reader(C.Take);
    auto Plan = gearwind::PlanDownmix(Reader.Info(), 1);
    Plan.Highpass = true;
    gearwind::SurveyWants Wants;
    Wants.Loudness = true;
    Wants.Downmix = &Plan;
    Wants.Rate = 22050;
    Wants.CueLevels = true;
    const gearwind::TakeSurvey Survey = gearwind::SurveyTake(Reader, Wants);

    EXPECT_EQ(Survey.Frames, Whole.Frames());
    EXPECT_EQ(Survey.Onset,
              gearwind::FirstSoundFrame(Whole.Samples, 1, std::pow(10, gearwind::SilentDbfs / 20)));
    const auto Loudness = gearwind::MeasureLoudness(Whole.Samples, 1, 22050);
    ASSERT_EQ(Survey.Whole.State, gearwind::LoudnessState::Measured);
    EXPECT_NEAR(Survey.Whole.Lufs, Loudness.Lufs, 0.1);

    std::vector<float> Filtered = Whole.Samples;
    gearwind::RemoveDc(Filtered, 1, 22050);
    const gearwind::TakeLevels Levels = gearwind::LevelsOf(Filtered, 1, 22050);
    ASSERT_EQ(Survey.Levels.Plain.size(), Levels.Plain.size());
    for (std::size_t H = 0; H < Levels.Plain.size(); ++H) {
      ASSERT_NEAR(Survey.Levels.Plain[H], Levels.Plain[H], 1e-9 + 1e-6 * Levels.Plain[H]) << H;
      ASSERT_NEAR(Survey.Levels.Weighted[H], Levels.Weighted[H], 1e-9 + 1e-6 * Levels.Weighted[H])
          << H;
    }
    gearwind::MilliLevels Millis(1, 22050);
    Millis.Add(Filtered);
    EXPECT_EQ(Survey.Millis, std::move(Millis).Result());

    const std::size_t Last = C.Last.value_or(Whole.Frames());
    const auto Streamed = gearwind::RankSections(Survey.Levels, Need, C.First, Last, 3);
    const auto Held = gearwind::RankSections(Levels, Need, C.First, Last, 3);
    ASSERT_EQ(Streamed.Best.size(), Held.Best.size());
    for (std::size_t I = 0; I < Held.Best.size(); ++I) {
      EXPECT_EQ(Streamed.Best[I].Start, Held.Best[I].Start);
      EXPECT_GE(Streamed.Best[I].Start, C.First);
      EXPECT_LE(Streamed.Best[I].Start + Need, Last);
    }
  }
}

// A WAV of 44.1 kHz stereo 16-bit whose data chunk holds Bytes: a few
// seconds of sound at its start, and silence the file system does not store.
void WriteSparseTake(const fs::path& Path, std::uint32_t Bytes) {
  riff::Bytes Sound;
  std::uint32_t Noise = 7;
  for (int I = 0; I < 44100 * 2 * 3; ++I) {
    Noise = Noise * 1664525u + 1013904223u;
    riff::PutU16(Sound, static_cast<std::uint16_t>(static_cast<std::int16_t>(Noise >> 16) / 8));
  }
  riff::WriteFile(Path, riff::Writer()
                            .Chunk("fmt ", riff::PcmFormat(2, 44100, 16))
                            .ChunkClaiming("data", Bytes, Sound)
                            .RiffSize(Bytes + 36)
                            .Build());
  fs::resize_file(Path, 44 + std::uintmax_t{Bytes});
}

// A take of an hour and more costs what a short one does: fitted into a
// loop (a pass over all of it), into a cue, into a loop from a stretch of
// it, and checked in a folder, alone and among fifteen, and rendered with
// the quiet stretches explained (both plan fit commands for it).
TEST_F(FitFolder, ALongTakeIsFittedAndCheckedInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own memory is the most of it there, and their speed a
  // quarter of the take shows as much.
  const std::uint32_t Bytes = 1u << 28;
  const long CeilingKiB = 700 * 1024;
#else
  const std::uint32_t Bytes = 1u << 30;  // 1 GiB: 1 h 41 min
  const long CeilingKiB = 300 * 1024;
#endif
  fs::create_directories(Sound());
  const fs::path Take = In() / "take.wav";
  WriteSparseTake(Take, Bytes);
  fs::create_directories(Folder.Root / "Big");
  fs::create_directories(Folder.Root / "Many");
  fs::create_hard_link(Take, Folder.Root / "Big" / SlotFile(1).filename());
  for (int Slot = 1; Slot <= 15; ++Slot)
    fs::create_hard_link(Take, Folder.Root / "Many" / SlotFile(Slot).filename());
  std::ofstream(Folder.Root / "cycle.scn") << "rate 18.2\ntravel 6\ntick 0\nat 0 airspeed 170\n"
                                              "at 0 lever up\nat 2 lever down\nend 12\n";

  const struct {
    std::string Arguments;
    int Status;
  } Cases[] = {
      {"fit in/take.wav --slot 1 -o Sound --force", 0},
      {"fit in/take.wav --slots 2,3 -o Sound --force --stereo", 0},
      {"fit in/take.wav --slot 4 -o Sound --force --from 600 --to 620", 0},
      {"check Big", 1},
      {"check Many", 0},
      {"render cycle.scn --sounds Big --explain -o cycle.wav", 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    const auto Began = std::chrono::steady_clock::now();
    const auto Run = test_support::RunProgram("'" GEARWIND_PATH "' " + C.Arguments,
                                              test_support::Output::Apart, Folder.Root);
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    std::printf("%s: %ld KiB, %.2f s\n", C.Arguments.c_str(), Run.MaxResidentKiB, Seconds);
    EXPECT_EQ(Run.Status, C.Status) << Run.Err;
    ASSERT_GT(Run.MaxResidentKiB, 0);
    EXPECT_LT(Run.MaxResidentKiB, CeilingKiB);
  }
  EXPECT_NE(test_support::RunProgram("'" GEARWIND_PATH "' check Big").Out.find("gearwind fit"),
            std::string::npos)
      << "the check plans a fit command for the long take";
}

// Where the memory runs out in the middle of a check (files whose buffers
// the gauge makes huge, under a limit on the address space), the check
// says so in words, not with the name of an exception.
TEST_F(FitFolder, ACheckThatRunsOutOfMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#else
  if (!test_support::HasCommand("prlimit")) GTEST_SKIP() << "no prlimit";
  const fs::path Folder15 = Folder.Root / "Wide";
  for (int Slot = 1; Slot <= 15; ++Slot) {
    // 64 channels of 32 bits at 384 kHz: 1.3 s is 128 MB of buffer.
    const fs::path Path = Folder15 / SlotFile(Slot).filename();
    riff::WriteFile(Path, riff::Writer()
                              .Chunk("fmt ", riff::PcmFormat(64, 384000, 32))
                              .ChunkClaiming("data", 1u << 28, riff::Pattern(1 << 16, Slot))
                              .RiffSize((1u << 28) + 36)
                              .Build());
    fs::resize_file(Path, 44 + (std::uintmax_t{1} << 28));
  }
  const auto Run =
      test_support::RunProgram("prlimit --as=1000000000 '" GEARWIND_PATH "' check Wide",
                               test_support::Output::Apart, Folder.Root);
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  EXPECT_NE(Run.Err.find("Wide: not enough memory to check the folder"), std::string::npos)
      << Run.Err;
  EXPECT_EQ(Run.Err.find("bad_alloc"), std::string::npos) << Run.Err;
#endif
}

// A file whose header gives a rate outside what fit reads is refused with
// its name, its rate and the range, before a file is made in the sound
// folder; at the ends of the range it is fitted. The check then advises
// rather than print a fit command that fit would refuse.
TEST_F(FitFolder, SourceRatesOutsideTheRangeAreRefused) {
  const struct {
    std::uint32_t Rate;
    bool Taken;
  } Cases[] = {{1, false}, {999, false}, {1000, true}, {768000, true}, {768001, false}};
  fs::create_directories(Sound());
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Rate) + " Hz");
    for (const auto& E : fs::directory_iterator(Sound())) fs::remove(E.path());
    const fs::path Take = In() / "take.wav";
    riff::WriteFile(Take,
                    riff::SimpleWave(riff::PcmFormat(1, C.Rate, 16),
                                     riff::Pattern(2 * std::max<std::uint32_t>(3 * C.Rate, 1000))));
    FitOptions O = Options(Take, {1});
    const int Status = Run(O);
    if (C.Taken) {
      EXPECT_EQ(Status, 0) << Errors;
      EXPECT_EQ(ReadWave(SlotFile(1)).DataBytes, gearwind::FitBufferBytes(1, 22050, 1));
      continue;
    }
    EXPECT_EQ(Status, 2) << Printed;
    EXPECT_NE(Errors.find(Take.string() + ": its sample rate is " + std::to_string(C.Rate) +
                          " Hz; fit reads recordings at 1000 to 768000 Hz"),
              std::string::npos)
        << Errors;
    EXPECT_TRUE(fs::is_empty(Sound())) << "not even a hidden file";

    // At 1 Hz the buffer is too small for the device, and nothing is to be
    // fitted; where the slot loads, the check says why fit will not take it.
    fs::copy_file(Take, SlotFile(1));
    const auto Report = gearwind::CheckSoundFolder();
    EXPECT_EQ(Report[0].Fix, "");
    EXPECT_EQ(Report[0].Advice.find("gearwind fit cannot take it: its sample rate is " +
                                    std::to_string(C.Rate) + " Hz") != std::string::npos,
              Report[0].Loads)
        << Report[0].Advice;
  }
}

}  // namespace
}  // namespace fit_test
