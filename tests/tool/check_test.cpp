// The sound folder check: on a good folder every slot loads; on a spoiled
// one each slot's report says what the gauge does with that file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>

#include "platform/posix/standin.h"
#include "sound/wav_reader.h"
#include "tests/support/riff_writer.h"
#include "tests/support/sound_measures.h"
#include "tests/tool/tool_fixture.h"
#include "tools/audio/audio_in.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/sound_check.h"
#include "tools/sounds/sound_stage.h"

namespace gearwind {
namespace {

std::vector<SlotCheck> CheckFolder(const fs::path& Folder) {
  SoundStage Stage{Folder};
  return CheckSoundFolder();
}

TEST(SoundCheck, TheDemoSetLoadsWholeIntoEveryBuffer) {
  Scratch Folder;
  WriteDemoSounds(Folder / "Good");
  const auto Report = CheckFolder(Folder / "Good");
  ASSERT_EQ(Report.size(), 15u);
  for (const SlotCheck& C : Report) {
    SCOPED_TRACE(C.File);
    EXPECT_TRUE(C.Loads);
    EXPECT_FALSE(C.Reason);
    ASSERT_TRUE(C.Format);
    EXPECT_EQ(C.Format->Tag, 1);
    EXPECT_EQ(C.Format->Channels, 1);
    EXPECT_EQ(C.Format->SamplesPerSec, 22050u);
    EXPECT_EQ(C.Format->BitsPerSample, 16);
    // The demo files are exactly as long as their buffers.
    EXPECT_EQ(C.DataBytes, C.BufferBytes);
    EXPECT_EQ(C.LoadedBytes, C.BufferBytes);
    EXPECT_EQ(*C.BufferBytes, C.Slot % 3 == 0 ? 22050u : 57330u);
    // Seamless loops, and cues that never clip over their band's roar.
    EXPECT_TRUE(C.Warnings.empty()) << (C.Warnings.empty() ? "" : C.Warnings[0]);
    ASSERT_TRUE(C.Levels);
    EXPECT_EQ(C.Levels->State, LoudnessState::Measured);
    EXPECT_EQ(C.Seam.has_value(), C.Slot % 3 == 1);
    EXPECT_EQ(C.OverLoop.has_value(), C.Slot % 3 != 1);
  }
  EXPECT_TRUE(AllLoad(Report));

  const ToolRun Run = RunGearwind("check Good", Folder.Root);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Out.find("15 of 15 slots load their sound."), std::string::npos) << Run.Out;
  EXPECT_EQ(Run.Out.find("warning"), std::string::npos) << Run.Out;
}

// One spoiled file per slot; the other slots keep their demo files.
class SpoiledFolder : public testing::Test {
 protected:
  void SetUp() override {
    WriteDemoSounds(Sound);
    const auto Path = [this](int Slot) { return Sound / SlotFileName(Slot); };
    const riff::Bytes Mono16 = riff::PcmFormat(1, 22050, 16);

    fs::remove(Path(2));  // missing
    // IMA ADPCM, as sox writes it.
    fs::remove(Path(3));
    const std::string Sox =
        "sox -q -n -r 22050 -c 1 -e ima-adpcm '" + Path(3).string() + "' synth 0.5 sine 300";
    ASSERT_EQ(test_support::RunProgram(Sox).Status, 0)
        << "sox is needed (scripts/setup.sh installs it)";
    // Cut short inside its sample data, before the buffer's length.
    const riff::Bytes Whole = ReadBytes(Path(4));
    riff::WriteFile(Path(4), riff::Truncated(Whole, 30000));
    // 0.6 s of data for a 1.3 s buffer.
    riff::WriteFile(Path(5), riff::SimpleWave(Mono16, riff::Pattern(26460)));
    // 1 s of data for a 0.5 s buffer.
    riff::WriteFile(Path(6), riff::SimpleWave(Mono16, riff::Pattern(44100)));
    // 24-bit PCM: it plays today; the DirectX of 1998 refused it.
    riff::WriteFile(Path(7), riff::SimpleWave(riff::PcmFormat(1, 22050, 24), riff::Pattern(85995)));
    const std::string Words = "these are words, not a sound";
    riff::WriteFile(Path(8), riff::Bytes(Words.begin(), Words.end()));  // not RIFF
    riff::WriteFile(Path(9), riff::Truncated(ReadBytes(Path(9)), 30));  // cut in "fmt "
    // 8-bit mono at 11025 Hz: 13 tenths of 11025 bytes a second is 14332.
    riff::WriteFile(Path(10), riff::SimpleWave(riff::PcmFormat(1, 11025, 8), riff::Pattern(20000)));
    riff::WriteFile(Path(11), riff::Writer().Chunk("fmt ", Mono16).Build());  // no "data"
    fs::rename(Path(12), Sound / "quav_a320_GEAR_4_DN.WAV");                  // letter case differs
    riff::WriteFile(Path(13), riff::Bytes{});                                 // empty
    riff::WriteFile(Path(14), riff::Bytes{'R', 'I', 'F', 'F', 0});            // 5 bytes
    // Six channels of 16-bit PCM, plain format tag 1: folded to stereo.
    riff::WriteFile(Path(15),
                    riff::SimpleWave(riff::PcmFormat(6, 22050, 16), riff::Pattern(132300)));
  }

  static riff::Bytes ReadBytes(const fs::path& Path) {
    const std::string Text = ReadText(Path);
    return riff::Bytes(Text.begin(), Text.end());
  }

  Scratch Folder;
  fs::path Sound = Folder / "Sound";
};

struct Expected {
  int Slot;
  bool Loads;
  const char* Reason;  // a piece of the reason, or of the note when it loads
  std::optional<long long> Status;
  std::optional<std::uint32_t> Data, Buffer, Loaded;
  const char* Code = nullptr;  // the stable reason code, for a slot that fails
};

TEST_F(SpoiledFolder, EachSlotSaysWhatTheGaugeDoes) {
  const auto Report = CheckFolder(Sound);
  const std::optional<std::uint32_t> None;
  const Expected Slots[] = {
      {1, true, "fills the buffer exactly", {}, 57330, 57330, 57330},
      {2, false, "missing: no file named QUAV_A320_gear_1_up.wav", WavErrCannotOpen, None, None,
       None, "missing"},
      {3, false, "not PCM: IMA ADPCM (0x0011)", {}, None, None, None, "not-pcm"},
      {4,
       true,
       "loads silence only: the data chunk claims 57330 bytes but the file holds 29956",
       {},
       57330,
       57330,
       0,
       "silence-only"},
      {5, true, "padded: 30870 bytes (0.7 s) of silence", {}, 26460, 57330, 26460},
      {6, true, "cut: the last 22050 bytes (0.5 s)", {}, 44100, 22050, 22050},
      {7, true, "fills the buffer exactly", {}, 85995, 85995, 85995},
      {8, false, "not a RIFF file", WavErrNotWave, None, None, None, "not-wav"},
      {9, false, "the format chunk ends inside its first 16 bytes", WavErrCannotRead, None, None,
       None, "not-wav"},
      {10, true, "cut: the last 5668 bytes", {}, 20000, 14332, 14332},
      {11, false, "no \"data\" chunk", static_cast<long long>(MMIOERR_CHUNKNOTFOUND), None, None,
       None, "no-data"},
      {12, true, "fills the buffer exactly", {}, 22050, 22050, 22050},
      // Too short for a RIFF header: said by the size, the reader's status kept.
      {13, false, "the file is 0 bytes long, too short to hold a 12-byte RIFF header",
       static_cast<long long>(MMIOERR_CHUNKNOTFOUND), None, None, None, "not-wav"},
      {14, false, "the file is 5 bytes long", static_cast<long long>(MMIOERR_CHUNKNOTFOUND), None,
       None, None, "not-wav"},
      {15, true, "fills the buffer exactly", {}, 132300, 132300, 132300},
  };
  for (const Expected& E : Slots) {
    const SlotCheck& C = Report[E.Slot - 1];
    SCOPED_TRACE("slot " + std::to_string(E.Slot));
    EXPECT_EQ(C.Slot, E.Slot);
    EXPECT_EQ(C.Loads, E.Loads);
    const std::string Words = C.Reason ? *C.Reason : C.Note;
    EXPECT_NE(Words.find(E.Reason), std::string::npos) << Words;
    EXPECT_EQ(C.Reason.has_value(), !E.Loads);
    if (E.Status) {
      EXPECT_EQ(C.Status, E.Status);
    } else {
      EXPECT_FALSE(C.Status);
    }
    EXPECT_EQ(C.DataBytes, E.Data);
    EXPECT_EQ(C.BufferBytes, E.Buffer);
    EXPECT_EQ(C.LoadedBytes, E.Loaded);
    EXPECT_STREQ(C.ReasonCode, E.Code);
    // Every file but the missing one is found on disk; none has near names.
    EXPECT_EQ(C.OnDisk, E.Slot != 2);
    EXPECT_TRUE(C.NearNames.empty());
  }
  // The name in other letter case is the one the file layer opens.
  EXPECT_EQ(Report[11].DiskName, "quav_a320_GEAR_4_DN.WAV");
  // The IMA ADPCM file's own format block, extra bytes and all.
  ASSERT_TRUE(Report[2].Format);
  EXPECT_EQ(Report[2].Format->Tag, 0x11);
  EXPECT_EQ(Report[2].Format->BitsPerSample, 4);
  EXPECT_EQ(Report[2].Format->ExtraBytes, 2);
  EXPECT_TRUE(Report[3].OnlySilence);
  EXPECT_FALSE(AllLoad(Report));
  // Slots that load but will not sound as meant, each with its warning:
  // formats the first DirectSound refused, a loop longer than its buffer,
  // a clunk whose tail, with its band's loop (slot 10's loud pattern)
  // starting under it as in a normal cycle, clips.
  const std::pair<int, std::string> Warned[] = {
      {7, "plays on current Windows; the DirectX of 1998 refused it (24-bit samples, not 8 or 16)"},
      {10, "a loop must fill its buffer exactly; this one is cut, so 0.514 s of it is never heard"},
      {12,
       "in a normal cycle its tail sounds over its band's loop (slot 10) as the loop "
       "starts, and may clip: the sum reaches +"},
      {15, "plays on current Windows; the DirectX of 1998 refused it (6 channels, not 1 or 2)"}};
  for (const auto& [Slot, Words] : Warned) {
    ASSERT_EQ(Report[Slot - 1].Warnings.size(), 1u) << Slot;
    EXPECT_EQ(Report[Slot - 1].Warnings[0].rfind(Words, 0), 0u) << Report[Slot - 1].Warnings[0];
  }
  for (const SlotCheck& C : Report) {
    if (std::none_of(std::begin(Warned), std::end(Warned),
                     [&C](const auto& W) { return W.first == C.Slot; })) {
      EXPECT_TRUE(C.Warnings.empty()) << C.Slot;
    }
  }
}

TEST_F(SpoiledFolder, TheToolReportsAsJsonAndFails) {
  const ToolRun Run = RunGearwind("check Sound --json", Folder.Root);
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  WriteText(Folder / "report.json", Run.Out);
  // Well-formed, fifteen objects, the keys in every one.
  const std::string Validate =
      "python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); "
      "assert len(r)==15 and [o['slot'] for o in r]==list(range(1,16)); "
      "keys={'slot','file','loads','reason','status','format','data_bytes','buffer_bytes',"
      "'loaded_bytes','note','warnings','reason_code','found','near_names','rename'}; "
      "assert all(keys <= set(o) for o in r); "
      "assert [o['reason_code'] for o in r][:4]==[None,'missing','not-pcm','silence-only']; "
      "assert r[11]['found']=='quav_a320_GEAR_4_DN.WAV' and r[1]['found'] is None; "
      "assert r[6]['loads'] and len(r[6]['warnings'])==1 and r[0]['warnings']==[]; "
      "assert r[1]['loads'] is False and r[1]['format'] is None and r[1]['status']==57600; "
      "assert r[2]['format']['tag']==17 and r[2]['format']['extra_bytes']==2; "
      "assert r[0]['reason'] is None and r[0]['status'] is None\" '" +
      (Folder / "report.json").string() + "'";
  EXPECT_EQ(test_support::RunProgram(Validate).Status, 0) << Run.Out;
  EXPECT_NE(Run.Out.find("\"file\": \"Sound\\\\QUAV_A320_gear_1_up.wav\""), std::string::npos);

  const ToolRun Text = RunGearwind("check Sound", Folder.Root);
  EXPECT_EQ(Text.Status, 1);
  EXPECT_NE(Text.Out.find("empty (the gauge stays silent there): 2, 3, 8, 9, 11, 13, 14"),
            std::string::npos)
      << Text.Out;
  EXPECT_NE(Text.Out.find("silence only: 4; with warnings: 7, 10, 12, 15."), std::string::npos)
      << Text.Out;
}

// A refused lock makes the gauge give the buffer back: the slot is empty,
// not silent.
TEST_F(SpoiledFolder, ARefusedLockLeavesTheSlotEmpty) {
  standin::InjectFailure(standin::Call::Lock, 0, 1);
  const auto Report = CheckFolder(Sound);
  standin::ClearFailures();
  EXPECT_FALSE(Report[0].Loads);
  EXPECT_FALSE(Report[0].OnlySilence);
  ASSERT_TRUE(Report[0].Reason);
  EXPECT_NE(Report[0].Reason->find("refuses to lock the buffer (0x88780032)"), std::string::npos)
      << *Report[0].Reason;
  EXPECT_EQ(Report[0].Status, 0x88780032);
  EXPECT_STREQ(Report[0].ReasonCode, "lock-refused");
  EXPECT_EQ(standin::Live().Buffers, 0);
}

// The options of a printed fit command: its flags after --in-place.
FixOptions FixOptionsInCommand(const std::string& Command) {
  FixOptions Options;
  std::istringstream Words(Command.substr(Command.find(" --in-place") + 11));
  for (std::string Flag, Value; Words >> Flag;) {
    if (Flag == "--stereo") {
      Options.Stereo = true;
      continue;
    }
    Words >> Value;
    if (Flag == "--rate") Options.Rate = std::stoi(Value);
    if (Flag == "--crossfade") Options.CrossfadeMs = std::stod(Value);
    if (Flag == "--gain") Options.GainDb = std::stod(Value);
  }
  return Options;
}

// Every fit command the check prints, run as printed, makes its slot load
// with no warning left, and keeps the original; where no fit can help, the
// check says what would instead.
TEST(SoundCheck, EveryPrintedFitMakesItsSlotLoadWithoutWarning) {
  Scratch Folder;
  const fs::path Sound = Folder / "Sound";
  WriteDemoSounds(Sound);
  const auto Path = [&Sound](int Slot) { return (Sound / SlotFileName(Slot)).string(); };
  const std::string Sox[] = {
      // sox writes these two with an extensible format block; both loops
      // are exactly one seamless buffer (390 cycles of 300 Hz).
      "sox -q -n -r 48000 -c 2 -b 24 -e signed-integer '" + Path(1) +
          "' synth 1.3 sine 300 gain -6",
      "sox -q -n -r 22050 -c 6 -b 16 -e signed-integer '" + Path(4) +
          "' synth 1.3 sine 300 gain -16",
      "sox -q -n -r 22050 -c 1 -e ima-adpcm '" + Path(3) + "' synth 0.5 sine 300 gain -12",
      // A rate the DirectX of 1998 refused.
      "sox -q -R -n -r 250000 -c 1 -b 16 '" + Path(5) + "' synth 1 sine 300 gain -12",
      "sox -q -n -r 8000 -c 1 -e a-law '" + Path(6) + "' synth 0.5 sine 300 gain -12",
      // Loud enough to clip over the demo roar of its band: the whine only
      // with the lever reversed (a note), the clunk in every cycle.
      "sox -q -n -r 22050 -c 1 -b 16 '" + Path(8) + "' synth 1 sine 500 gain -0.5",
      "sox -q -n -r 22050 -c 1 -b 16 '" + Path(15) + "' synth 1 sine 500 gain -0.5",
      "sox -q -n -r 8000 -c 1 -e mu-law '" + Path(9) + "' synth 0.5 sine 300 gain -12",
      // A loop 60 ms too long: fitted with a shorter crossfade.
      "sox -q -R -n -r 44100 -c 1 -b 16 '" + Path(10) + "' synth 1.36 pinknoise gain -12",
      "sox -q -n -r 22050 -c 2 -e ms-adpcm '" + Path(11) + "' synth 1.3 sine 300 gain -12",
      "sox -q -n -r 22050 -c 1 -e floating-point -b 32 '" + Path(12) +
          "' synth 0.5 sine 300 gain -12",
      // A loop too short for any loop fit makes.
      "sox -q -R -n -r 22050 -c 1 -b 16 '" + Path(13) + "' synth 1 pinknoise gain -12",
      "sox -q -n -r 8000 -c 1 -e gsm-full-rate '" + Path(14) + "' synth 1.3 sine 300 gain -12",
  };
  for (const std::string& Command : Sox)
    ASSERT_EQ(test_support::RunProgram(Command).Status, 0) << Command;
  const std::vector<int> Fixed = {1, 3, 4, 5, 6, 9, 10, 11, 12, 14, 15};
  std::map<int, std::string> Originals;
  for (int Slot : Fixed) Originals[Slot] = ReadText(Path(Slot));

  // The options each fix carries for a caller that runs fit itself are
  // those of its printed command, and only a slot with a fix has them.
  for (const SlotCheck& C : CheckFolder(Sound)) {
    ASSERT_EQ(C.FixWith.has_value(), !C.Fix.empty()) << C.Slot;
    if (!C.FixWith) continue;
    const FixOptions Printed = FixOptionsInCommand(C.Fix);
    EXPECT_EQ(C.FixWith->Stereo, Printed.Stereo) << C.Fix;
    EXPECT_EQ(C.FixWith->Rate, Printed.Rate) << C.Fix;
    EXPECT_EQ(C.FixWith->CrossfadeMs, Printed.CrossfadeMs) << C.Fix;
    EXPECT_EQ(C.FixWith->GainDb, Printed.GainDb) << C.Fix;
  }

  const ToolRun Before = RunGearwind("check Sound", Folder.Root);
  EXPECT_EQ(Before.Status, 1) << Before.Out;
  EXPECT_EQ(Before.Out.find("sox"), std::string::npos) << Before.Out;
  std::vector<std::string> Commands;
  for (std::size_t At = 0; (At = Before.Out.find(", fit it: ", At)) != std::string::npos;) {
    At += std::strlen(", fit it: ");
    Commands.push_back(Before.Out.substr(At, Before.Out.find('\n', At) - At));
  }
  ASSERT_EQ(Commands.size(), Fixed.size()) << Before.Out;
  const std::string Tools = fs::path(GEARWIND_PATH).parent_path().string();
  for (const std::string& Command : Commands) {
    EXPECT_EQ(test_support::RunProgram("PATH='" + Tools + "':\"$PATH\" && " + Command,
                                       test_support::Output::Apart, Folder.Root)
                  .Status,
              0)
        << Command;
  }
  const auto After = CheckFolder(Sound);
  for (int Slot : Fixed) {
    const SlotCheck& C = After[Slot - 1];
    EXPECT_TRUE(C.Loads) << Slot << ": " << C.Reason.value_or("");
    EXPECT_TRUE(C.Warnings.empty()) << Slot << ": " << (C.Warnings.empty() ? "" : C.Warnings[0]);
    EXPECT_EQ(C.Fix, "") << Slot;
    EXPECT_EQ(ReadText(Path(Slot) + ".orig"), Originals[Slot]) << Slot;
  }
  EXPECT_TRUE(AllLoad(After));
  // The clunk is lowered only as far as the normal cycle's overlap needs.
  const SourceAudio Clunk = ReadSourceAudio(Path(15)), Roar = ReadSourceAudio(Path(13));
  ASSERT_EQ(Clunk.Rate, Roar.Rate);
  const double Sum = sound_measures::NormalCycleSumDbfs(Clunk.Samples, Roar.Samples, Roar.Rate);
  EXPECT_LT(Sum, 0.0);
  EXPECT_GT(Sum, -1.0);
  const SlotCheck& Whine = After[7];
  EXPECT_TRUE(Whine.Warnings.empty()) << Whine.Warnings[0];
  ASSERT_EQ(Whine.LevelNotes.size(), 1u);
  EXPECT_NE(Whine.LevelNotes[0].find("with the lever reversed mid-travel"), std::string::npos)
      << Whine.LevelNotes[0];
  const SlotCheck& Short = After[12];
  ASSERT_EQ(Short.Warnings.size(), 1u);
  EXPECT_NE(Short.Warnings[0].find("this one is padded"), std::string::npos);
  EXPECT_EQ(Short.Fix, "");
  EXPECT_NE(Short.Advice.find("fit a recording of 1.36 s or more"), std::string::npos)
      << Short.Advice;
}

// The figures come from the bytes the bank loaded, decoded as the device
// hears them: they agree with sox's sample peak and ffmpeg's loudness for
// every sample width the gauge loads.
TEST(SoundCheck, FiguresAgreeWithSoxAndFfmpegForEveryWidth) {
  Scratch Folder;
  const fs::path Sound = Folder / "Sound";
  WriteDemoSounds(Sound);
  const fs::path File = Sound / SlotFileName(2);
  const struct {
    const char* Name;
    int Format, Channels;
  } Cases[] = {{"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
               {"16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
               {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
               {"32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    SF_INFO Info{};
    Info.samplerate = 22050;
    Info.channels = C.Channels;
    Info.format = C.Format;
    SNDFILE* Out = sf_open(File.c_str(), SFM_WRITE, &Info);
    ASSERT_NE(Out, nullptr) << sf_strerror(nullptr);
    std::vector<double> Samples(22050 * C.Channels);
    std::uint32_t Noise = 7;
    for (std::size_t I = 0; I < Samples.size(); ++I) {
      Noise = Noise * 1664525u + 1013904223u;
      Samples[I] = 0.3 * std::sin(0.07 * static_cast<double>(I / C.Channels) + (I % 2)) +
                   0.1 * (static_cast<double>(Noise >> 8) / 8388608.0 - 1.0);
    }
    sf_write_double(Out, Samples.data(), static_cast<sf_count_t>(Samples.size()));
    sf_close(Out);
    const auto Report = CheckFolder(Sound);
    const SlotCheck& Slot = Report[1];
    ASSERT_TRUE(Slot.Loads) << Slot.Reason.value_or("");
    ASSERT_TRUE(Slot.Levels) << Slot.LevelsNote;

    const auto Said = [](const std::string& Command) {
      std::string Text;
      if (FILE* Pipe = ::popen((Command + " 2>&1").c_str(), "r")) {
        char Block[4096];
        std::size_t Got;
        while ((Got = std::fread(Block, 1, sizeof Block, Pipe)) > 0) Text.append(Block, Got);
        ::pclose(Pipe);
      }
      return Text;
    };
    const std::string Stats = Said("sox '" + File.string() + "' -n stats");
    const auto Peak = Stats.find("Pk lev dB");
    ASSERT_NE(Peak, std::string::npos) << Stats;
    EXPECT_NEAR(Slot.Levels->SamplePeakDbfs, std::strtod(Stats.c_str() + Peak + 9, nullptr), 0.05);
    const std::string Meter = Said("ffmpeg -nostats -hide_banner -i '" + File.string() +
                                   "' -filter_complex ebur128=dualmono=true -f null -");
    const auto I = Meter.find("I:", Meter.rfind("Summary:"));
    ASSERT_NE(I, std::string::npos) << Meter;
    ASSERT_EQ(Slot.Levels->State, LoudnessState::Measured);
    EXPECT_NEAR(Slot.Levels->IntegratedLufs, std::strtod(Meter.c_str() + I + 2, nullptr), 0.5);
  }
}

// A loop exactly one buffer long whose tone does not come round to where
// it began clicks at every wrap; one shorter than its buffer has a gap.
// Both are warned of, and no fit can mend them from these files.
TEST(SoundCheck, LoopsThatClickOrGapAreWarnedOf) {
  Scratch Folder;
  const fs::path Sound = Folder / "Sound";
  WriteDemoSounds(Sound);
  const struct {
    int Slot;
    const char* Synth;
    const char* Warning;
  } Cases[] = {{1, "synth 1.3 sine 317", "the seam would click: the jump at the wrap"},
               {4, "synth 1.0 sine 300", "this one is padded, so each pass ends in 0.3 s"}};
  for (const auto& C : Cases)
    ASSERT_EQ(std::system(("sox -q -n -r 22050 -c 1 -b 16 '" +
                           (Sound / SlotFileName(C.Slot)).string() + "' " + C.Synth + " gain -12")
                              .c_str()),
              0);
  const auto Report = CheckFolder(Sound);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Slot);
    const SlotCheck& S = Report[C.Slot - 1];
    ASSERT_EQ(S.Warnings.size(), 1u);
    EXPECT_NE(S.Warnings[0].find(C.Warning), std::string::npos) << S.Warnings[0];
    EXPECT_EQ(S.Fix, "");
    EXPECT_NE(S.Advice.find("gearwind fit RECORDING --slot " + std::to_string(C.Slot)),
              std::string::npos)
        << S.Advice;
  }
  ASSERT_TRUE(Report[0].Seam);
  EXPECT_TRUE(Report[0].Seam->Clicks());
  EXPECT_FALSE(Report[6].Seam->Clicks());
  const ToolRun Run = RunGearwind("check Sound --json", Folder.Root);
  EXPECT_EQ(Run.Status, 0) << "warnings do not fail the check";
  const std::string Validate =
      "python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); "
      "assert r[0]['seam']['clicks'] is True and r[6]['seam']['clicks'] is False; "
      "assert r[1]['seam'] is None and r[1]['over_loop']['may_clip'] is False; "
      "assert r[0]['levels']['loudness_lufs'] < 0 and r[0]['fix'] is None; "
      "assert len(r[0]['warnings'])==1 and r[0]['advice']\" '" +
      (Folder / "report.json").string() + "'";
  WriteText(Folder / "report.json", Run.Out);
  EXPECT_EQ(std::system(Validate.c_str()), 0) << Run.Out;
}

// A 16-bit mono file at 22 050 Hz of Samples (full scale 1.0).
void WriteMono(const fs::path& Path, const std::vector<double>& Samples) {
  riff::Bytes Data;
  for (double V : Samples) {
    const auto S =
        static_cast<std::int16_t>(std::lround(std::clamp(V, -1.0, 32767.0 / 32768) * 32768));
    Data.push_back(static_cast<std::uint8_t>(S & 0xFF));
    Data.push_back(static_cast<std::uint8_t>((S >> 8) & 0xFF));
  }
  riff::WriteFile(Path, riff::SimpleWave(riff::PcmFormat(1, 22050, 16), Data));
}

// A loop of a tone made as a plain crossfade makes it: 1.3 s of the tone,
// the 100 ms after it faded out over its head at equal power.
std::vector<double> CrossfadedTone(double Hz) {
  const std::size_t Loop = 28665, Fade = 2205;
  const auto Tone = [Hz](std::size_t I) {
    return 0.25 * std::sin(2 * std::numbers::pi * Hz * static_cast<double>(I) / 22050);
  };
  std::vector<double> Out(Loop);
  for (std::size_t I = 0; I < Loop; ++I) Out[I] = Tone(I);
  for (std::size_t I = 0; I < Fade; ++I) {
    const double T = (static_cast<double>(I) + 0.5) / Fade * std::numbers::pi / 2;
    Out[I] = std::sin(T) * Tone(I) + std::cos(T) * Tone(Loop + I);
  }
  return Out;
}

// A seam whose level dips or swells on every pass is a warning, as is a
// loop too quiet to hear or far under the folder's other loops; a tone of
// whole cycles in its loop is none. No fit mends them from these files.
TEST(SoundCheck, LoopsThatDipSwellOrHideAreWarnedOf) {
  Scratch Folder;
  const fs::path Sound = Folder / "Sound";
  WriteDemoSounds(Sound);
  std::uint32_t Noise = 5;
  const auto Hiss = [&Noise](double Level) {
    std::vector<double> Out(28665);
    for (double& V : Out) {
      Noise = Noise * 1664525u + 1013904223u;
      V = Level * (static_cast<double>(Noise >> 8) / 8388608.0 - 1.0);
    }
    return Out;
  };
  std::vector<double> Whole(28665);
  for (std::size_t I = 0; I < Whole.size(); ++I)
    Whole[I] = 0.25 * std::sin(2 * std::numbers::pi * 400 * static_cast<double>(I) / 22050);
  const struct {
    int Slot;
    std::vector<double> Samples;
    const char* Warning;  // nothing: none
    const char* Advice;
  } Cases[] = {
      // 1300.5 cycles: the head and the tail out of phase.
      {1, CrossfadedTone(1000.385), "the level dips at the seam on every pass",
       "RECORDING --slot 1"},
      // 520 cycles: in phase, so equal power swells.
      {4, CrossfadedTone(400), "the level swells at the seam on every pass", "RECORDING --slot 4"},
      {7, Whole, nullptr, ""},
      {10, Hiss(4.0 / 32768), "too quiet to measure its loudness", "--candidates 3"},
      {13, Hiss(0.003), "dB under the folder's loudest loop", "--candidates 3"},
  };
  for (const auto& C : Cases) WriteMono(Sound / SlotFileName(C.Slot), C.Samples);
  const auto Report = CheckFolder(Sound);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Slot);
    const SlotCheck& S = Report[C.Slot - 1];
    if (!C.Warning) {
      EXPECT_TRUE(S.Warnings.empty()) << S.Warnings[0];
      continue;
    }
    ASSERT_EQ(S.Warnings.size(), 1u);
    EXPECT_NE(S.Warnings[0].find(C.Warning), std::string::npos) << S.Warnings[0];
    EXPECT_EQ(S.Fix, "");
    EXPECT_NE(S.Advice.find(C.Advice), std::string::npos) << S.Advice;
  }
}

// PCM the device will not take: each says the device's own reason.
TEST(SoundCheck, DeviceRefusalsGiveTheDevicesReasonAndResult) {
  Scratch Folder;
  const fs::path Sound = Folder / "Sound";
  WriteDemoSounds(Sound);
  const struct {
    int Slot;
    riff::Bytes Format;
    const char* Words;
  } Cases[] = {
      {1, riff::FormatFields(1, 1, 22050, 33075, 2, 12),
       "(0x80070057): 12-bit samples; the device plays samples of whole bytes"},
      {4, riff::FormatFields(1, 2, 22050, 88200, 2, 16),
       "(0x80070057): block align 2 where 2 channels of 16-bit samples take 4"},
      {7, riff::FormatFields(1, 0, 22050, 44100, 2, 16), "(0x80070057): the format has 0 channels"},
      {10, riff::FormatFields(1, 1, 22050, 0, 2, 16),
       "(0x80070057): the buffer length 0 bytes is outside 4 to 268435455 bytes (the format's "
       "average byte rate is 0)"},
  };
  for (const auto& Case : Cases)
    riff::WriteFile(Sound / SlotFileName(Case.Slot),
                    riff::SimpleWave(Case.Format, riff::Pattern(1000)));
  const auto Report = CheckFolder(Sound);
  for (const auto& Case : Cases) {
    const SlotCheck& C = Report[Case.Slot - 1];
    EXPECT_FALSE(C.Loads) << Case.Slot;
    EXPECT_EQ(C.Status, 0x80070057) << Case.Slot;
    EXPECT_NE(C.Reason.value_or("").find(std::string("the sound device refuses the buffer ") +
                                         Case.Words),
              std::string::npos)
        << C.Reason.value_or("");
    EXPECT_EQ(C.Fix, "") << Case.Slot;
    EXPECT_STREQ(C.ReasonCode, "device-refused") << Case.Slot;
  }
}

// A format nothing here decodes gets no conversion to try.
TEST(SoundCheck, NoConversionIsOfferedForWhatSoxCannotRead) {
  Scratch Folder;
  WriteDemoSounds(Folder / "Sound");
  riff::WriteFile(Folder / "Sound" / SlotFileName(2),
                  riff::SimpleWave(riff::WithExtra(riff::FormatFields(0x55, 2, 44100, 16000, 1, 0),
                                                   riff::Pattern(12)),
                                   riff::Pattern(4000)));
  const ToolRun Run = RunGearwind("check Sound", Folder.Root);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Out.find("not PCM: MPEG layer 3 (0x0055)"), std::string::npos) << Run.Out;
  EXPECT_EQ(Run.Out.find("convert it"), std::string::npos) << Run.Out;
}

TEST(SoundCheck, TheSimulatorsFolderIsPointedToItsSoundFolder) {
  Scratch Folder;
  WriteDemoSounds(Folder / "FS98" / "Sound");
  for (const char* Form : {"check FS98", "check FS98 --json"}) {
    const ToolRun Run = RunGearwind(Form, Folder.Root);
    EXPECT_EQ(Run.Status, 1);
    EXPECT_NE((Run.Out + Run.Err)
                  .find("this folder holds a Sound folder; check that one: gearwind check "
                        "'FS98/Sound'"),
              std::string::npos)
        << Run.Out << Run.Err;
  }
  // A folder that merely lacks some files gets no such advice.
  const ToolRun Good = RunGearwind("check FS98/Sound", Folder.Root);
  EXPECT_EQ(Good.Status, 0);
  EXPECT_EQ(Good.Out.find("holds a Sound folder"), std::string::npos);
}

// Root reads any folder, so the check runs as the unprivileged user
// "nobody" when run as root: from copies of the tool and the platform
// library in the scratch folder, which that user can reach wherever the
// build lies.
TEST(SoundCheck, AnUnreadableFolderIsNotReportedAsMissingFiles) {
  Scratch Folder;
  WriteDemoSounds(Folder / "Sound");
  std::string Tool = GEARWIND_PATH, Prefix;
  if (::geteuid() == 0) {
    if (!test_support::HasCommand("setpriv"))
      GTEST_SKIP() << "setpriv is needed to run as another user";
    Dl_info Library;
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&standin::Live), &Library), 0);
    const fs::path Bin = Folder / "bin";
    fs::create_directories(Bin);
    fs::copy_file(GEARWIND_PATH, Bin / "gearwind");
    fs::copy_file(Library.dli_fname, Bin / fs::path(Library.dli_fname).filename());
    Tool = (Bin / "gearwind").string();
    Prefix = "LD_LIBRARY_PATH='" + Bin.string() +
             "' setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  fs::permissions(Folder.Root, fs::perms::all);
  fs::permissions(Folder / "Sound", fs::perms::none);
  const auto Check = [&](const std::string& Options) {
    return test_support::RunProgram(Prefix + "'" + Tool + "' check Sound" + Options,
                                    test_support::Output::Together, Folder.Root);
  };
  const test_support::ProgramRun Run = Check(""), JsonRun = Check(" --json");
  fs::permissions(Folder / "Sound", fs::perms::owner_all);
  const std::string &Out = Run.Out, &Json = JsonRun.Out;
  ASSERT_EQ(Run.Signal, 0) << Out;
  EXPECT_EQ(Run.Status, 1) << Out;
  EXPECT_EQ(Out.find("missing"), std::string::npos) << Out;
  EXPECT_NE(Out.find("cannot be read: the sound folder cannot be searched (Permission denied)"),
            std::string::npos)
      << Out;
  EXPECT_EQ(JsonRun.Status, 1) << Json;
  EXPECT_EQ(Json.find("\"missing\""), std::string::npos) << Json;
  EXPECT_NE(Json.find("\"reason_code\": \"unreadable-folder\""), std::string::npos) << Json;
}

// The codes the spoiled folder cannot show: a device that will not open, a
// lock with nothing in it, a slot's name held by what is no file or by a
// link that cannot be followed. Each is that slot's reason alone, said
// for what it is; the rest of the folder is checked as usual.
TEST(SoundCheck, EachKindOfFailureHasItsCode) {
  using Spoil = void (*)(const fs::path& File);
  const struct {
    const char* Name;
    std::optional<standin::Call> Inject;
    Spoil Make;
    int Slot;
    const char* Code;
    const char* Words;  // a piece of the reason; null where the code says it all
  } Cases[] = {
      {"no device", standin::Call::DirectSoundCreate, nullptr, 5, "no-device", nullptr},
      {"an empty lock", standin::Call::LockEmptyRegion, nullptr, 1, "lock-empty", nullptr},
      {"a folder at the slot's name", std::nullopt,
       [](const fs::path& File) { fs::create_directory(File); }, 9, "unreadable-file",
       "cannot be opened: QUAV_A320_gear_3_dn.wav is a folder, not a file"},
      {"a link to itself", std::nullopt,
       [](const fs::path& File) { fs::create_symlink(File.filename(), File); }, 4,
       "unreadable-file", "QUAV_A320_gear_2.wav is a symbolic link that loops"},
      {"a link to nothing", std::nullopt,
       [](const fs::path& File) { fs::create_symlink("nowhere.wav", File); }, 11, "unreadable-file",
       "is a symbolic link to nowhere.wav, which does not exist"},
      {"a link to a folder", std::nullopt,
       [](const fs::path& File) {
         fs::create_directory(File.parent_path() / "Elsewhere");
         fs::create_symlink("Elsewhere", File);
       },
       2, "unreadable-file", "is a symbolic link to Elsewhere, which is a folder, not a file"},
      {"a named pipe", std::nullopt,
       [](const fs::path& File) { ASSERT_EQ(::mkfifo(File.c_str(), 0644), 0); }, 15,
       "unreadable-file", "is a named pipe (FIFO), not a file"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Scratch Folder;
    WriteDemoSounds(Folder / "Sound");
    if (Case.Make) {
      fs::remove(Folder / "Sound" / SlotFileName(Case.Slot));
      Case.Make(Folder / "Sound" / SlotFileName(Case.Slot));
    }
    if (Case.Inject) standin::InjectFailure(*Case.Inject, 0, 1);
    const auto Report = CheckFolder(Folder / "Sound");
    standin::ClearFailures();
    const SlotCheck& C = Report[Case.Slot - 1];
    EXPECT_FALSE(C.Loads);
    EXPECT_STREQ(C.ReasonCode, Case.Code) << C.Reason.value_or("");
    if (Case.Words) {
      EXPECT_NE(C.Reason.value_or("").find(Case.Words), std::string::npos) << C.Reason.value_or("");
    }
    // Only the spoiled slot fails, unless there is no device for any.
    const bool Every = Case.Inject == standin::Call::DirectSoundCreate;
    for (const SlotCheck& Other : Report) {
      EXPECT_STREQ(Other.ReasonCode, Every || Other.Slot == Case.Slot ? Case.Code : nullptr)
          << Other.Slot;
    }
  }
}

// A folder that is not one is a usage mistake, said for what it is, and
// then no folder is checked, not even a good one named first.
TEST(SoundCheck, AFolderThatIsNotOneIsAUsageError) {
  Scratch Folder;
  WriteDemoSounds(Folder / "Good");
  WriteText(Folder / "notes.txt", "not a folder");
  fs::create_symlink("SELFLOOP", Folder / "SELFLOOP");
  fs::create_symlink("gone", Folder / "DANGLING");
  const struct {
    const char* Folder;
    const char* Words;
  } Cases[] = {
      {"nowhere", "nowhere: no such folder; expected a sound folder"},
      {"notes.txt", "notes.txt: is not a folder; expected a sound folder"},
      {"SELFLOOP", "SELFLOOP: is a symbolic link that loops; expected a sound folder"},
      {"DANGLING",
       "DANGLING: is a symbolic link to gone, which does not exist; expected a sound folder"},
  };
  for (const auto& Case : Cases) {
    for (const char* Json : {"", " --json"}) {
      SCOPED_TRACE(std::string(Case.Folder) + Json);
      const ToolRun Run = RunGearwind(std::string("check Good ") + Case.Folder + Json, Folder.Root);
      EXPECT_EQ(Run.Status, 2);
      EXPECT_NE(Run.Err.find(Case.Words), std::string::npos) << Run.Err;
      EXPECT_EQ(Run.Err.find("filesystem"), std::string::npos) << Run.Err;
      EXPECT_EQ(Run.Out, "");
    }
  }
}

// Where the check cannot even begin, the message says what is wrong and
// where, in words of its own, never the file system library's.
TEST(SoundCheck, WhatStopsACheckIsSaidPlainly) {
  Scratch Folder;
  WriteDemoSounds(Folder / "Good");
  const std::string Good = "'" + (Folder / "Good").string() + "'";
  const struct {
    const char* Name;
    std::string Command;
    std::string Words;
  } Cases[] = {
      {"no folder for scratch files",
       "TMPDIR='" + (Folder / "none").string() + "' '" GEARWIND_PATH "' check Good",
       "there is no folder for scratch files at " + (Folder / "none").string() + ", from TMPDIR"},
      {"the current folder removed",
       "mkdir gone && cd gone && rmdir ../gone && '" GEARWIND_PATH "' check " + Good,
       "the current folder cannot be found"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const ToolRun Run =
        test_support::RunProgram(Case.Command, test_support::Output::Apart, Folder.Root);
    EXPECT_EQ(Run.Status, 1);
    EXPECT_NE(Run.Err.find(Case.Words), std::string::npos) << Run.Err;
    EXPECT_EQ(Run.Err.find("filesystem"), std::string::npos) << Run.Err;
  }
}

// The bytes of Object[Key], by the JSON scheme for text that is not UTF-8.
std::optional<std::string> TextBytes(const nlohmann::json& Object, const std::string& Key) {
  if (Object.at(Key).is_null()) return std::nullopt;
  if (!Object.contains(Key + "_hex")) return Object[Key].get<std::string>();
  const std::string Hex = Object[Key + "_hex"];
  std::string Bytes;
  for (std::size_t At = 0; At + 1 < Hex.size(); At += 2)
    Bytes += static_cast<char>(std::stoi(Hex.substr(At, 2), nullptr, 16));
  return Bytes;
}

std::vector<std::string> TextsBytes(const nlohmann::json& Object, const std::string& Key) {
  const bool Hexed = Object.contains(Key + "_hex");
  std::vector<std::string> Out;
  for (std::size_t At = 0; At < Object[Key].size(); ++At) {
    nlohmann::json One = {{"t", Object[Key][At]}};
    if (Hexed) One["t_hex"] = Object[Key + "_hex"][At];
    Out.push_back(*TextBytes(One, "t"));
  }
  return Out;
}

nlohmann::json ParsedJson(const std::string& Text) {
  const auto Parsed = nlohmann::json::parse(Text, nullptr, false);
  EXPECT_FALSE(Parsed.is_discarded()) << Text;
  return Parsed;
}

// Linux names are bytes: a folder, a recording and a link target whose
// names hold a stray byte 0xFF and a UTF-8 sequence cut short. Every JSON
// report that names them parses, and its texts give back the exact bytes.
TEST(SoundCheck, NamesThatAreNotUtf8ComeBackExactFromEveryJsonReport) {
  Scratch Folder;
  const std::string Odd = "snd\xFF\xE2\x82";
  const fs::path Sound = Folder / Odd;
  WriteDemoSounds(Sound);
  WriteDemoSounds(Folder / "Good");
  const std::string Target = "gone\xFF\xE2\x82.wav";
  fs::remove(Sound / SlotFileName(2));
  fs::create_symlink(Target, Sound / SlotFileName(2));
  // 24-bit in an extensible header: not PCM to the gauge, and fit mends it,
  // so the check prints a command naming the folder.
  ASSERT_EQ(
      test_support::RunProgram("sox -q -n -r 22050 -c 1 -b 24 '" +
                               (Sound / SlotFileName(3)).string() + "' synth 0.5 sine 300 gain -12")
          .Status,
      0);
  const std::string Named = Sound.string();  // absolute, so the report here says the same

  const std::vector<FolderCheck> Here = CheckSoundFolders({Named});
  const ToolRun One = RunGearwind("check '" + Named + "' --json", Folder.Root);
  EXPECT_EQ(One.Status, 1) << One.Err;
  const nlohmann::json Slots = ParsedJson(One.Out);
  ASSERT_EQ(Slots.size(), 15u);
  for (const SlotCheck& C : Here[0].Slots) {
    SCOPED_TRACE(C.Slot);
    const nlohmann::json& J = Slots[C.Slot - 1];
    EXPECT_EQ(TextBytes(J, "reason"), C.Reason);
    EXPECT_EQ(TextBytes(J, "fix").value_or(""), C.Fix);
    EXPECT_EQ(TextBytes(J, "note").value_or(""), C.Note);
    EXPECT_EQ(TextBytes(J, "advice").value_or(""), C.Advice);
    EXPECT_EQ(TextsBytes(J, "warnings"), C.Warnings);
  }
  const std::optional<std::string> Reason = TextBytes(Slots[1], "reason");
  ASSERT_TRUE(Reason);
  EXPECT_NE(Reason->find("is a symbolic link to " + Target + ", which does not exist"),
            std::string::npos);
  EXPECT_NE(Slots[1]["reason"].get<std::string>().find("gone\\xFF\\xE2\\x82.wav"),
            std::string::npos);
  EXPECT_NE(TextBytes(Slots[2], "fix").value_or("").find("-o '" + Named + "' --in-place"),
            std::string::npos);
  // UTF-8 passes as it is, with no second key.
  for (const auto& [Key, Value] : Slots[0].items())
    EXPECT_EQ(Key.find("_hex"), std::string::npos) << Key;

  const ToolRun Two = RunGearwind("check '" + Named + "' Good --json", Folder.Root);
  EXPECT_EQ(Two.Status, 1) << Two.Err;
  const nlohmann::json Folders = ParsedJson(Two.Out)["folders"];
  ASSERT_EQ(Folders.size(), 2u);
  EXPECT_EQ(TextBytes(Folders[0], "folder"), Named);
  EXPECT_EQ(Folders[1]["folder"], "Good");
  EXPECT_FALSE(Folders[1].contains("folder_hex"));

  // fit's report, after it has written the file.
  const std::string Recording = "take\xFF\xE2\x82.wav";
  ASSERT_EQ(test_support::RunProgram("sox -q -n -r 22050 -c 1 -b 16 '" +
                                     (Folder / Recording).string() + "' synth 1 sine 300 gain -12")
                .Status,
            0);
  const ToolRun Fit = RunGearwind(
      "fit '" + Recording + "' --slot 5 -o '" + Named + "' --force --json", Folder.Root);
  EXPECT_EQ(Fit.Status, 0) << Fit.Err;
  EXPECT_EQ(Fit.Err.find("nothing was written"), std::string::npos) << Fit.Err;
  const nlohmann::json Fitted = ParsedJson(Fit.Out);
  ASSERT_EQ(Fitted["slots"].size(), 1u);
  EXPECT_EQ(TextBytes(Fitted["slots"][0], "file"), (Sound / SlotFileName(5)).string());
  EXPECT_EQ(TextBytes(Fitted["slots"][0]["source"], "path"), Recording);
  // A report that cannot be printed once the file is in place says so.
  fs::remove(Sound / SlotFileName(5));
  const ToolRun Closed = RunGearwind(
      "fit '" + Recording + "' --slot 5 -o '" + Named + "' --force --json >&-", Folder.Root);
  EXPECT_EQ(Closed.Status, 1);
  EXPECT_NE(Closed.Err.find("the fitted files are written"), std::string::npos) << Closed.Err;
  EXPECT_EQ(Closed.Err.find("nothing was written"), std::string::npos) << Closed.Err;
  EXPECT_TRUE(fs::is_regular_file(Sound / SlotFileName(5)));

  // render --events, where the slot's reason reaches the explanation.
  const fs::path Links = Folder / "links\xFF";
  fs::create_directory(Links);
  for (int Slot = 1; Slot <= 15; ++Slot) fs::create_symlink(Target, Links / SlotFileName(Slot));
  const ToolRun Render =
      RunGearwind("render '" PROJECT_SOURCE_DIR "/tools/scenarios/overview_cycle.scn' --sounds '" +
                      Links.string() + "' -o flight.wav --events events.json",
                  Folder.Root);
  ASSERT_EQ(Render.Status, 0) << Render.Err;
  int Empty = 0;
  for (const nlohmann::json& Entry : ParsedJson(ReadText(Folder / "events.json"))) {
    if (Entry["reason"] != "slot-empty") continue;
    ++Empty;
    EXPECT_NE(TextBytes(Entry, "slot_reason").value_or("").find(Target), std::string::npos);
    EXPECT_NE(TextBytes(Entry, "text").value_or("").find(Target), std::string::npos);
  }
  EXPECT_GT(Empty, 0) << ReadText(Folder / "events.json");
}

}  // namespace
}  // namespace gearwind
