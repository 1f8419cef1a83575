// What fit refuses, and how: a message that names the file and says what
// to do, exit status 2, and not one file written or changed. Then the
// choices of the command itself: the rates, overwriting, a folder of
// recordings with its map.
#include <sys/stat.h>

#include "tests/fit/fit_fixture.h"

namespace fit_test {
namespace {

using gearwind::FitOptions;

std::vector<std::pair<std::string, std::uintmax_t>> Listing(const fs::path& Folder) {
  std::vector<std::pair<std::string, std::uintmax_t>> Names;
  for (const auto& E : fs::directory_iterator(Folder))
    Names.emplace_back(E.path().filename().string(), E.is_regular_file() ? E.file_size() : 0);
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST(FitRates, LoopsOnlyAtRatesWhoseBufferIsWholeFrames) {
  const struct {
    int Rate;
    bool Stereo;
    bool Allowed;
  } Cases[] = {{22050, false, true}, {44100, false, true}, {11025, false, false},
               {11025, true, false}, {22050, true, true},  {48000, true, true},
               {8000, false, true},  {7999, false, false}, {192001, false, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Rate) + (C.Stereo ? " stereo" : " mono"));
    const int Channels = C.Stereo ? 2 : 1;
    EXPECT_EQ(!gearwind::LoopRateProblem(C.Rate, Channels).has_value(), C.Allowed);
    if (C.Allowed) {
      EXPECT_EQ(gearwind::FitBufferBytes(1, C.Rate, Channels) % (2 * Channels), 0u);
    }
  }
  const auto Usual = gearwind::UsualLoopRates(1);
  EXPECT_EQ(std::count(Usual.begin(), Usual.end(), 11025), 0);
  EXPECT_EQ(std::count(Usual.begin(), Usual.end(), 22050), 1);
}

TEST_F(FitFolder, BadInputIsRefusedAndNothingWritten) {
  fs::create_directories(Sound());
  riff::WriteFile(SlotFile(2), gauge_folder::RealisticFile(2));
  const fs::path Text = In() / "notes.wav";
  std::ofstream(Text) << "not a sound\n";
  const fs::path Empty = In() / "empty.wav";
  std::ofstream{Empty};
  const fs::path Silent = Make("silent.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT trim 0 2");
  const fs::path Short =
      Make("short.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 1.35 pinknoise");
  const fs::path Good = Make("good.wav", "sox -R -n -r 22050 -c 1 -b 16 OUT synth 3 pinknoise");

  const struct {
    const char* Name;
    fs::path Input;
    int Slot;
    std::function<void(FitOptions&)> Change;
    const char* Says;
  } Cases[] = {
      {"unreadable", Text, 1, {}, "not a sound file that can be read"},
      {"empty", Empty, 3, {}, "the file is empty"},
      {"silent", Silent, 3, {}, "no loudness to measure"},
      {"loop too short", Short, 1, {}, "too short for a loop: it lasts 1.350 s"},
      {"section too short", Good, 1,
       [](FitOptions& O) {
         O.From = 1;
         O.To = 2;
       },
       "a loop needs 1.400 s"},
      {"section past the end", Good, 1, [](FitOptions& O) { O.To = 4; },
       "past the end of the recording (3.000 s)"},
      {"no output folder", Good, 1,
       [this](FitOptions& O) { O.OutputFolder = Folder.Root / "Sounds"; },
       "the output folder does not exist"},
      {"rate splits a frame", Good, 1, [](FitOptions& O) { O.Rate = 11025; },
       "ends inside a 2-byte frame"},
      {"would overwrite", Good, 2, {}, "give --force"},
      {"cue level without its loop", Good, 2,
       [](FitOptions& O) {
         O.LoudnessLufs = -20;
         O.Force = true;
       },
       "fit the loop with it"},
      {"one bad among several", Short, 1,
       [](FitOptions& O) {
         O.Slots = {2, 1};
         O.Force = true;
       },
       "too short for a loop"},
      {"band step without a target", Good, 1,
       [](FitOptions& O) {
         O.BandStepDb = 3;
         O.BandStepGiven = true;
       },
       "--band-step sets each faster band's loop"},
      {"candidates of a cue", Good, 2,
       [](FitOptions& O) {
         O.Candidates = 3;
         O.Force = true;
       },
       "--candidates lists a loop's sections"},
      {"a channel of a mono take", Good, 2,
       [](FitOptions& O) {
         O.Channel = gearwind::ChannelPick::Left;
         O.Force = true;
       },
       "the take has one channel"},
      {"a channel into stereo", Good, 1,
       [](FitOptions& O) {
         O.Channel = gearwind::ChannelPick::Left;
         O.Stereo = true;
       },
       "--channel picks the one signal of a mono file"},
  };
  const auto Before = Listing(Sound());
  const auto Original = ReadBytes(SlotFile(2));
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FitOptions O = Options(C.Input, {C.Slot});
    if (C.Change) C.Change(O);
    EXPECT_EQ(Run(O), 2) << Printed;
    EXPECT_NE(Errors.find(C.Says), std::string::npos) << Errors;
    EXPECT_EQ(Errors.find('\n'), Errors.size() - 1) << "one line: " << Errors;
    EXPECT_EQ(Listing(Sound()), Before);
    EXPECT_EQ(ReadBytes(SlotFile(2)), Original);
  }
}

// With --force fit may replace its own input: it reads the recording whole
// before it writes, and the new file takes the old one's place in one step.
TEST_F(FitFolder, ForceRewritesItsOwnInput) {
  fs::create_directories(Sound());
  const fs::path Own = Sound() / "quav_a320_GEAR_1_UP.wav";  // the gauge opens it in any case
  ASSERT_EQ(Shell("sox -R -n -r 48000 -c 2 -b 24 " + Quote(Own) + " synth 2 pinknoise gain -10"),
            0);
  FitOptions O = Options(Own, {2});
  O.Force = true;
  ASSERT_EQ(Run(O), 0) << Errors;
  EXPECT_EQ(Listing(Sound()).size(), 1u) << "no second file beside it";
  const WaveFile W = ReadWave(Own);
  EXPECT_EQ(W.Rate, 22050u);
  EXPECT_EQ(W.DataBytes, gearwind::FitBufferBytes(2, 22050, 1));
}

// A folder of recordings: the files named for slots in any letter case, the
// map for the rest (with a gain), a near name pointed out, not guessed.
TEST_F(FitFolder, FolderMatchesNamesAndTheMap) {
  const fs::path Set = In() / "set";
  fs::create_directories(Set);
  ASSERT_EQ(Shell("sox -R -n -r 44100 -c 1 -b 16 " + Quote(Set / "quav_a320_GEAR_1.flac") +
                  " synth 3 pinknoise gain -10"),
            0);
  ASSERT_EQ(Shell("sox -R -n -r 44100 -c 1 -b 16 " + Quote(Set / "whine take 2.wav") +
                  " synth 2 sine 800 gain -10"),
            0);
  ASSERT_EQ(Shell("sox -R -n -r 44100 -c 1 -b 16 " + Quote(Set / "QUAV_A320_gear1_dn.wav") +
                  " synth 0.3 square 90 gain -10"),
            0);
  std::ofstream(Set / "fit.map") << "# slot  source  gain\n"
                                    "QUAV_A320_gear_1_up  \"whine take 2.wav\"  -6dB\n";
  FitOptions O = Options(Set, {});
  ASSERT_EQ(Run(O), 0) << Errors;
  EXPECT_TRUE(fs::exists(SlotFile(1)));
  EXPECT_TRUE(fs::exists(SlotFile(2)));
  EXPECT_FALSE(fs::exists(SlotFile(3)));
  EXPECT_NE(Printed.find("did you mean QUAV_A320_gear_1_dn.wav?"), std::string::npos) << Printed;
  EXPECT_NEAR(SoxPeakDb(SlotFile(2)), -16, 0.2) << "the map's gain";

  std::ofstream(Set / "fit.map") << "2 \"whine take 3.wav\"\n";
  O.Force = true;
  EXPECT_EQ(Run(O), 2);
  EXPECT_NE(Errors.find("fit.map:1: no file"), std::string::npos) << Errors;
  EXPECT_NE(Errors.find("did you mean whine take 2.wav?"), std::string::npos) << Errors;
}

// A map is read as every text input of the tool is: as Notepad saves it
// (a byte order mark, CR LF), its numbers decimal only, an invisible byte
// shown for what it is; and a map that is no file is named for what it is,
// a named pipe refused rather than waited on.
TEST_F(FitFolder, MapsAreReadAsTheOtherTextInputsAre) {
  const fs::path Set = In() / "set";
  fs::create_directories(Set);
  ASSERT_EQ(Shell("sox -R -n -r 22050 -c 1 -b 16 " + Quote(Set / "roar.wav") +
                  " synth 3 pinknoise gain -10"),
            0);
  ASSERT_EQ(::mkfifo((In() / "pipe.map").c_str(), 0644), 0);
  fs::create_directories(In() / "folder.map");
  const struct {
    const char* Name;
    std::string Text;  // written to set/fit.map
    std::optional<fs::path> Map;
    const char* Says;  // empty: fitted
  } Cases[] = {
      {"byte order mark and CR LF",
       "\xEF\xBB\xBF"
       "1 roar.wav\r\n4 roar.wav -3dB\r\n",
       {},
       ""},
      {"hex gain", "1 roar.wav 0x10\n", {}, "fit.map:1: gain '0x10' is not a decimal number"},
      {"hex slot", "\n0x1 roar.wav\n", {}, "fit.map:2: '0x1' is not a slot"},
      {"an invisible byte", "1\x01 roar.wav\n", {}, "fit.map: is not a text file: byte 2 is 0x01"},
      {"a named pipe", "", In() / "pipe.map", "pipe.map: is a named pipe (FIFO), not a map file"},
      {"a folder", "", In() / "folder.map", "folder.map: cannot open the file: it is a directory"},
      {"missing", "", In() / "none.map", "none.map: no such map file"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::ofstream(Set / "fit.map", std::ios::binary) << C.Text;
    FitOptions O = Options(Set, {});
    O.Map = C.Map;
    O.Force = true;
    const int Status = Run(O);
    if (*C.Says == '\0') {
      EXPECT_EQ(Status, 0) << Errors;
      EXPECT_NE(Printed.find("slot 4  QUAV_A320_gear_2.wav"), std::string::npos) << Printed;
      continue;
    }
    EXPECT_EQ(Status, 2) << Printed;
    EXPECT_NE(Errors.find(C.Says), std::string::npos) << Errors;
  }
}

}  // namespace
}  // namespace fit_test

namespace fit_test {
namespace {

// A loop's section is the steadiest stretch: here the gusty first three
// seconds lose to the steady last three, unless --from/--to keep it there.
TEST_F(FitFolder, LoopSectionIsTheSteadiestStretchOrTheOneAskedFor) {
  const fs::path Gusty = Make("gusty.wav",
                              "sox -R -n -r 22050 -c 1 -b 16 OUT synth 6 pinknoise gain -10 "
                              "tremolo 3 90 trim 0 3 : synth 3 pinknoise gain -16");
  const struct {
    std::optional<double> From, To;
    double Low, High;  // where the section must lie
  } Cases[] = {{std::nullopt, std::nullopt, 3.0, 6.0}, {0.5, 2.5, 0.5, 2.5}};
  for (const auto& C : Cases) {
    FitOptions O = Options(Gusty, {1});
    O.From = C.From;
    O.To = C.To;
    O.Json = true;
    O.Force = true;
    ASSERT_EQ(Run(O), 0) << Errors;
    const auto Section = nlohmann::json::parse(Printed)["slots"][0]["section"];
    EXPECT_GE(Section["from"].get<double>(), C.Low - 0.001) << Section;
    EXPECT_LE(Section["to"].get<double>(), C.High + 0.001) << Section;
  }
}

}  // namespace
}  // namespace fit_test
