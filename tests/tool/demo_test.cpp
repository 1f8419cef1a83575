// The demo end to end, as scripts/demo.sh runs it: the demo sound set, the
// bundled scenario rendered through the module, and what is written.
#include <gtest/gtest.h>

#include "tests/tool/tool_fixture.h"

namespace {

// The bundled scenario at 18.2 updates a second, update k (0-based) at
// k / 18.2 s with tick k, gear travel 6 s:
// - lever down at 2 s shows from k = 37; the position passes 1000 after
//   0.366 s of travel, so k = 43 (2.363 s, 990) is the last stamp and
//   k = 44 is Extending;
// - DownCue 2 (slot 6) at the first update from tick 43 + 40 = 83, Loop 2
//   (slot 4) from 43 + 49 = 92, at 170 knots;
// - the ramp from 170 to 150 over 14 to 18 s is below 160 from k = 292
//   (16.04 s, 159.8 knots; k = 291 is 160.05): Loop 2 stops, Loop 3
//   (slot 7) starts;
// - lever up at 24 s shows from k = 437; the position is 12002 at k = 466
//   and 11852 at k = 467, so 466 is the last stamp; at 466 + 49 = 515
//   (28.30 s) Loop 3 stops and UpCue 3 (slot 8) plays.
// Update numbers in the trace are k + 1.
const char* const DemoTrace =
    "update,tick,buffer,call,value\n"
    "84,83,6,GetStatus,0\n"
    "84,83,6,SetCurrentPosition,0\n"
    "84,83,6,Play,0\n"
    "93,92,4,GetStatus,0\n"
    "93,92,4,SetCurrentPosition,0\n"
    "93,92,4,Play,1\n"
    "293,292,4,GetStatus,5\n"
    "293,292,4,Stop,\n"
    "293,292,4,SetCurrentPosition,0\n"
    "293,292,7,GetStatus,0\n"
    "293,292,7,SetCurrentPosition,0\n"
    "293,292,7,Play,1\n"
    "516,515,7,GetStatus,5\n"
    "516,515,7,Stop,\n"
    "516,515,7,SetCurrentPosition,0\n"
    "516,515,8,GetStatus,0\n"
    "516,515,8,SetCurrentPosition,0\n"
    "516,515,8,Play,0\n";

TEST(Demo, WritesTheSoundSetAndTheRenderOfOneGearCycle) {
  Scratch Folder;
  const ToolRun Run = RunGearwind("demo out", Folder.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const fs::path Out = Folder / "out";

  EXPECT_EQ(FolderListing(Out),
            (std::vector<std::string>{"Sound", "overview_cycle.png", "overview_cycle.scn",
                                      "overview_cycle.wav", "overview_cycle_trace.csv"}));
  EXPECT_EQ(FolderListing(Out / "Sound").size(), 15u);
  EXPECT_EQ(ReadText(Out / "overview_cycle.scn"),
            ReadText(fs::path(PROJECT_SOURCE_DIR) / "tools/scenarios/overview_cycle.scn"));
  EXPECT_EQ(ReadText(Out / "overview_cycle.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(ReadText(Out / "overview_cycle_trace.csv"), DemoTrace);

  // The summary says where things are and what played.
  EXPECT_NE(Run.Out.find("out/overview_cycle.wav"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("15 of 15 sound slots loaded"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("DownCue 2 plays once"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("UpCue 3   plays once"), std::string::npos) << Run.Out;
}

TEST(Demo, AudioHasTheLoopsWhereTheyPlayAndSilenceElsewhere) {
  Scratch Folder;
  ASSERT_EQ(RunGearwind("demo out", Folder.Root).Status, 0);
  const Audio Mix = ReadAudio(Folder / "out/overview_cycle.wav");
  EXPECT_EQ(Mix.Rate, 44100);
  EXPECT_EQ(Mix.Channels, 2);
  EXPECT_EQ(Mix.Format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(Mix.Frames(), 34u * 44100u);

  const double Loop2 = ReadAudio(Folder / "out/Sound/QUAV_A320_gear_2.wav").Rms(0, 1.3);
  const double Loop3 = ReadAudio(Folder / "out/Sound/QUAV_A320_gear_3.wav").Rms(0, 1.3);
  ASSERT_GT(Loop2, 0.01);
  ASSERT_GT(Loop3, 0.01);
  // Nothing plays before the extension cue at 4.56 s, nor after the
  // retraction cue has run its 1.3 s from 28.30 s.
  EXPECT_EQ(Mix.Rms(0.0, 4.5), 0.0);
  EXPECT_EQ(Mix.Rms(29.7, 34.0), 0.0);
  // Loop 2 alone from 5.6 s (after the cue's 0.5 s) to 16.04 s, Loop 3
  // alone from there to 28.30 s: whole loop passes carry the loop's level.
  EXPECT_NEAR(Mix.Rms(6.0, 6.0 + 3 * 1.3), Loop2, 0.1 * Loop2);
  EXPECT_NEAR(Mix.Rms(17.0, 17.0 + 8 * 1.3), Loop3, 0.1 * Loop3);
  EXPECT_GT(Mix.Rms(4.6, 5.0), 0.01);    // the clunk
  EXPECT_GT(Mix.Rms(28.4, 29.5), 0.01);  // the whine
}

}  // namespace
