// The check on folders as panel builders fill them: names a little off,
// several folders at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "tests/tool/tool_fixture.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/near_names.h"
#include "tools/sounds/sound_check.h"

namespace gearwind {
namespace {

// Each slot's file renamed as people do; every printed mv, run as printed,
// makes its slot load.
TEST(CheckNames, EachNearNameIsSuggestedWithTheMvThatFixesIt) {
  Scratch Folder;
  const fs::path Sound = Folder / "Sound";
  WriteDemoSounds(Sound);
  const struct {
    int Slot;
    const char* OnDisk;
  } Near[] = {
      {1, "QUAV_A320_gear1.wav"},          // a missing underscore
      {1, "QUAV_A320_gear_1 .wav"},        // and a stray space: a second near name
      {2, "QUAV_A320_gear_1_up.wave"},     // .wave
      {3, "QUAV_A320_gear_1_down.wav"},    // _down for _dn
      {4, "quav_a320_GEAR_2.WAVE"},        // other case and .wave
      {4, "QUAV_A320_gear_2.flac.wav"},    // an export's extension kept
      {6, "QUAV_A320_gear_2_dm.wav"},      // a neighbouring key
      {5, "QUAV_A320_gear_2_up .wav"},     // a stray space
      {6, "QUAV_A320_gear_2_dn.wav.wav"},  // a hidden extension doubled
      {7, "gear_3.wav"},                   // the prefix left off
      {7, "QUAV_A320_gaer_3.wav"},         // two letters swapped
      {8, "QUAV_A32O_gear_3_up.wav"},      // a letter O for the zero
      {8, "QUAV A320 gear 3 up.wav"},      // spaces for underscores
      {9, "QUAV-A320-gear-3-DOWN.wav"},    // hyphens, and _down in capitals
      {10, " QUAV_A320_gear_4.wav"},       // a leading space
      {11, "QUAV_A320__gear_4_up.wav"},    // a doubled underscore
      {12, "QUAV_A320_gear_4_dn"},         // no extension
  };
  std::map<int, std::vector<std::string>> Wanted;
  for (const auto& Case : Near) {
    const fs::path Own = Sound / SlotFileName(Case.Slot);
    fs::copy_file(Own, Sound / Case.OnDisk);
    Wanted[Case.Slot].push_back(Case.OnDisk);
  }
  for (auto& [Slot, Names] : Wanted) {
    fs::remove(Sound / SlotFileName(Slot));
    std::sort(Names.begin(), Names.end());
  }
  // Slot 13 in other letter case is opened, so it is no near name.
  fs::rename(Sound / SlotFileName(13), Sound / "quav_a320_gear_5.WAV");
  // Slot 14 is missing among names that are not its own: a kept original,
  // another word, a folder of a near name.
  fs::remove(Sound / SlotFileName(14));
  fs::copy_file(Sound / SlotFileName(15), Sound / "QUAV_A320_gear_5_up.wav.orig");
  fs::copy_file(Sound / SlotFileName(15), Sound / "QUAV_A320_gear_5_upper.wav");
  fs::create_directory(Sound / "QUAV_A320_gear_5_up.wave");
  // Slot 15 has its file: a near name beside it is left alone.
  fs::copy_file(Sound / SlotFileName(15), Sound / "QUAV_A320_gear_5_down.wav");

  const std::vector<FolderCheck> Checks = CheckSoundFolders({(Folder / "Sound").string()});
  ASSERT_EQ(Checks.size(), 1u);
  for (const SlotCheck& C : Checks[0].Slots) {
    SCOPED_TRACE("slot " + std::to_string(C.Slot));
    const auto It = Wanted.find(C.Slot);
    EXPECT_EQ(C.NearNames, It == Wanted.end() ? std::vector<std::string>{} : It->second);
    EXPECT_EQ(C.Loads, It == Wanted.end() && C.Slot != 14);
    if (It != Wanted.end()) {
      EXPECT_STREQ(C.ReasonCode, "missing");
      EXPECT_EQ(C.Rename, "mv '" + (Sound / It->second.front()).string() + "' '" +
                              (Sound / SlotFileName(C.Slot)).string() + "'");
    }
  }
  EXPECT_EQ(Checks[0].Slots[12].DiskName, "quav_a320_gear_5.WAV");
  EXPECT_TRUE(Checks[0].Slots[12].OnDisk);

  const ToolRun Before = RunGearwind("check Sound", Folder.Root);
  EXPECT_EQ(Before.Status, 1) << Before.Out;
  EXPECT_NE(Before.Out.find("did you mean QUAV_A320_gear_1_down.wav? The gauge will not open that "
                            "name; rename it: mv 'Sound/QUAV_A320_gear_1_down.wav' "
                            "'Sound/QUAV_A320_gear_1_dn.wav'"),
            std::string::npos)
      << Before.Out;
  EXPECT_NE(Before.Out.find("did you mean QUAV_A320_gear1.wav? The gauge will not open that name "
                            "(also near: QUAV_A320_gear_1 .wav)"),
            std::string::npos)
      << Before.Out;
  EXPECT_NE(Before.Out.find("found on disk as quav_a320_gear_5.WAV: the gauge opens it"),
            std::string::npos)
      << Before.Out;
  std::vector<std::string> Commands;
  for (std::size_t At = 0; (At = Before.Out.find("rename it: ", At)) != std::string::npos;) {
    At += std::strlen("rename it: ");
    Commands.push_back(Before.Out.substr(At, Before.Out.find('\n', At) - At));
  }
  ASSERT_EQ(Commands.size(), Wanted.size()) << Before.Out;
  for (const std::string& Command : Commands) {
    const std::string Run = "cd '" + Folder.Root.string() + "' && " + Command;
    EXPECT_EQ(std::system(Run.c_str()), 0) << Command;
  }
  const auto After = CheckSoundFolders({(Folder / "Sound").string()});
  for (const SlotCheck& C : After[0].Slots) {
    EXPECT_EQ(C.Loads, C.Slot != 14) << C.Slot;
    EXPECT_TRUE(C.NearNames.empty()) << C.Slot;
  }
}

// Where a name is one slip from two slots, or a digit names another band,
// no slot is guessed; a slot's own name in any case is no near name.
TEST(CheckNames, ANameIsNearOneSlotOrNone) {
  const struct {
    const char* Name;
    std::optional<int> Slot;
  } Cases[] = {
      {"QUAV_A320_gear_11_dn.wav", 3},              // a key held down
      {"QUAV_A320_gear_1_dn.WAV", std::nullopt},    // the slot's own file
      {"QUAV_A320_gear_6.wav", std::nullopt},       // no band 6: not a slip of 5
      {"QUAV_A320_gear_1_u.wav", std::nullopt},     // as near gear_1 as gear_1_up
      {"gear.wav", std::nullopt},                   // near all five loops
      {"QUAV_A320_gear_1.wav.orig", std::nullopt},  // a kept original
      {"QUAV_A320_gear_5_upper.wav", std::nullopt},
  };
  for (const auto& Case : Cases) EXPECT_EQ(NearSlot(Case.Name), Case.Slot) << Case.Name;
}

// A near name in another format is no rename: the check gives the fit that
// makes it into the slot's file, and that fit makes the slot load.
TEST(CheckNames, ARecordingInAnotherFormatIsFittedNotRenamed) {
  Scratch Folder;
  const fs::path Sound = Folder / "Sound";
  WriteDemoSounds(Sound);
  const fs::path Flac = Sound / "QUAV_A320_gear_1_dn.flac";
  ASSERT_EQ(
      std::system(
          ("sox '" + (Sound / SlotFileName(3)).string() + "' '" + Flac.string() + "'").c_str()),
      0);
  fs::remove(Sound / SlotFileName(3));
  const ToolRun Before = RunGearwind("check Sound", Folder.Root);
  const std::string Fix = "gearwind fit 'Sound/QUAV_A320_gear_1_dn.flac' --slot 3 -o 'Sound'";
  EXPECT_NE(Before.Out.find("did you mean QUAV_A320_gear_1_dn.flac? The gauge will not open that "
                            "name; convert it: " +
                            Fix + "\n"),
            std::string::npos)
      << Before.Out;
  const std::string Tools = fs::path(GEARWIND_PATH).parent_path().string();
  EXPECT_EQ(test_support::RunProgram("PATH='" + Tools + "':\"$PATH\" && " + Fix,
                                     test_support::Output::Apart, Folder.Root)
                .Status,
            0);
  EXPECT_EQ(RunGearwind("check Sound", Folder.Root).Status, 0);
}

// Good, empty-slotted and silent folders together: each is reported, then
// a line each; the exit status is the worst of them.
TEST(CheckFolders, SeveralFoldersAreSummedUpWithOneExitStatus) {
  Scratch Folder;
  WriteDemoSounds(Folder / "Good");
  WriteDemoSounds(Folder / "Other");
  WriteDemoSounds(Folder / "Gaps");
  fs::remove(Folder / "Gaps" / SlotFileName(2));
  fs::remove(Folder / "Gaps" / SlotFileName(9));
  WriteDemoSounds(Folder / "Cut");
  {
    const std::string Whole = ReadText(Folder / "Cut" / SlotFileName(4));
    WriteText(Folder / "Cut" / SlotFileName(4), Whole.substr(0, 30000));  // silence only
  }
  const struct {
    const char* Arguments;
    int Status;
    std::vector<const char*> Says;
  } Cases[] = {
      {"check Good Other",
       0,
       {"Sound folder Good,", "Sound folder Other,", "Summary: 2 of 2 folders load all fifteen",
        "  Good   passes  15 of 15 load\n", "  Other  passes  15 of 15 load\n"}},
      {"check Good Gaps Cut",
       1,
       {"Summary: 1 of 3 folders load all fifteen sounds\n", "  Good  passes  15 of 15 load\n",
        "  Gaps  FAILS   13 of 15 load; empty: 2, 9\n",
        "  Cut   FAILS   14 of 15 load; silence only: 4\n"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    const ToolRun Run = RunGearwind(Case.Arguments, Folder.Root);
    EXPECT_EQ(Run.Status, Case.Status) << Run.Err;
    for (const char* Words : Case.Says)
      EXPECT_NE(Run.Out.find(Words), std::string::npos) << Run.Out;
  }
  // One folder alone keeps its report as it was, with no summary.
  const ToolRun One = RunGearwind("check Gaps", Folder.Root);
  EXPECT_EQ(One.Status, 1);
  EXPECT_EQ(One.Out.find("Summary"), std::string::npos) << One.Out;

  // A folder that is not there is a usage mistake, and nothing is checked.
  const ToolRun Usage = RunGearwind("check Good nowhere Gaps", Folder.Root);
  EXPECT_EQ(Usage.Status, 2);
  EXPECT_EQ(Usage.Out, "");
  EXPECT_NE(Usage.Err.find("nowhere: no such folder"), std::string::npos) << Usage.Err;
}

TEST(CheckFolders, JsonIsAnArrayForOneFolderAndAnObjectForSeveral) {
  Scratch Folder;
  WriteDemoSounds(Folder / "Good");
  WriteDemoSounds(Folder / "Gaps");
  fs::rename(Folder / "Gaps" / SlotFileName(3), Folder / "Gaps" / "QUAV_A320_gear_1_down.wav");
  const ToolRun Several = RunGearwind("check Good Gaps --json", Folder.Root);
  EXPECT_EQ(Several.Status, 1) << Several.Err;
  WriteText(Folder / "several.json", Several.Out);
  const ToolRun One = RunGearwind("check Gaps --json", Folder.Root);
  EXPECT_EQ(One.Status, 1) << One.Err;
  WriteText(Folder / "one.json", One.Out);
  const std::string Validate =
      "python3 -c \"import json,sys; s=json.load(open(sys.argv[1])); "
      "o=json.load(open(sys.argv[2])); "
      "assert list(s)==['folders','passed','failed'] and s['passed']==1 and s['failed']==1; "
      "assert [f['folder'] for f in s['folders']]==['Good','Gaps']; "
      "assert [f['passes'] for f in s['folders']]==[True,False]; "
      "assert all(f['advice'] is None for f in s['folders']); "
      "assert isinstance(o,list) and len(o)==15 and s['folders'][1]['slots']==o; "
      "g=o[2]; assert g['reason_code']=='missing' and g['found'] is None; "
      "assert g['near_names']==['QUAV_A320_gear_1_down.wav']; "
      "assert g['rename']==\\\"mv 'Gaps/QUAV_A320_gear_1_down.wav' "
      "'Gaps/QUAV_A320_gear_1_dn.wav'\\\"; "
      "assert all(x['reason_code'] is None and x['rename'] is None for x in "
      "s['folders'][0]['slots'])\" '" +
      (Folder / "several.json").string() + "' '" + (Folder / "one.json").string() + "'";
  EXPECT_EQ(std::system(Validate.c_str()), 0) << Several.Out;
}

}  // namespace
}  // namespace gearwind
