// The sound folder check: on a good folder every slot loads; on a spoiled
// one each slot's report says what the gauge does with that file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/standin.h"
#include "sound/wav_reader.h"
#include "tests/support/riff_writer.h"
#include "tests/tool/tool_fixture.h"
#include "tools/demo_sounds.h"
#include "tools/sound_check.h"
#include "tools/sound_stage.h"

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
  }
  EXPECT_TRUE(AllLoad(Report));

  const ToolRun Run = RunGearwind("check Good", Folder.Root);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_NE(Run.Out.find("15 of 15 slots load their sound."), std::string::npos) << Run.Out;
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
  // Formats the first DirectSound refused load, with a warning each.
  const std::pair<int, const char*> Warned[] = {{7, "(24-bit samples, not 8 or 16)"},
                                                {15, "(6 channels, not 1 or 2)"}};
  for (const auto& [Slot, Words] : Warned) {
    ASSERT_EQ(Report[Slot - 1].Warnings.size(), 1u) << Slot;
    EXPECT_EQ(Report[Slot - 1].Warnings[0],
              std::string("plays on current Windows; the DirectX of 1998 refused it ") + Words);
  }
  for (const SlotCheck& C : Report) {
    if (C.Slot != 7 && C.Slot != 15) {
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
  EXPECT_NE(Text.Out.find("silence only: 4; refused by the DirectX of 1998: 7, 15."),
            std::string::npos)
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

// Every conversion the check prints, run as printed, makes its slot load
// with no warning left, and keeps the original.
TEST(SoundCheck, EveryPrintedConversionMakesItsSlotLoad) {
  Scratch Folder;
  const fs::path Sound = Folder / "Sound";
  WriteDemoSounds(Sound);
  const auto Path = [&Sound](int Slot) { return (Sound / SlotFileName(Slot)).string(); };
  const std::string Sox[] = {
      // sox writes these with an extensible format block.
      "sox -q -n -r 48000 -c 2 -b 24 -e signed-integer '" + Path(1) + "' synth 1.3 sine 300",
      "sox -q -n -r 22050 -c 6 -b 16 -e signed-integer '" + Path(4) + "' synth 1.3 sine 300",
      "sox -q -n -r 22050 -c 1 -e ima-adpcm '" + Path(3) + "' synth 0.5 sine 300",
      "sox -q -n -r 8000 -c 1 -e a-law '" + Path(6) + "' synth 0.5 sine 300",
      "sox -q -n -r 8000 -c 1 -e mu-law '" + Path(9) + "' synth 0.5 sine 300",
      "sox -q -n -r 22050 -c 2 -e ms-adpcm '" + Path(11) + "' synth 1.3 sine 300",
      "sox -q -n -r 22050 -c 1 -e floating-point -b 32 '" + Path(12) + "' synth 0.5 sine 300",
      "sox -q -n -r 8000 -c 1 -e gsm-full-rate '" + Path(14) + "' synth 1.3 sine 300",
  };
  for (const std::string& Command : Sox)
    ASSERT_EQ(test_support::RunProgram(Command).Status, 0) << Command;
  // Plain tag-1 files that load with a warning.
  riff::WriteFile(Path(7), riff::SimpleWave(riff::PcmFormat(2, 48000, 24), riff::Pattern(374400)));
  riff::WriteFile(Path(10), riff::SimpleWave(riff::PcmFormat(4, 22050, 8), riff::Pattern(114660)));
  riff::WriteFile(Path(13), riff::SimpleWave(riff::PcmFormat(1, 250000, 16), riff::Pattern(1000)));

  const ToolRun Before = RunGearwind("check Sound", Folder.Root);
  EXPECT_EQ(Before.Status, 1) << Before.Out;
  std::vector<std::string> Commands;
  for (std::size_t At = 0; (At = Before.Out.find("convert it: ", At)) != std::string::npos;) {
    At += std::strlen("convert it: ");
    Commands.push_back(Before.Out.substr(At, Before.Out.find('\n', At) - At));
  }
  ASSERT_EQ(Commands.size(), 11u) << Before.Out;
  for (const std::string& Command : Commands) {
    EXPECT_EQ(test_support::RunProgram(Command, test_support::Output::Apart, Folder.Root).Status, 0)
        << Command;
  }
  const auto After = CheckFolder(Sound);
  for (int Slot : {1, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14}) {
    const SlotCheck& C = After[Slot - 1];
    EXPECT_TRUE(C.Loads) << Slot << ": " << C.Reason.value_or("");
    EXPECT_TRUE(C.Warnings.empty()) << Slot;
    EXPECT_TRUE(fs::exists(Path(Slot) + ".orig")) << Slot;
  }
  EXPECT_TRUE(AllLoad(After));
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
    EXPECT_EQ(ConvertCommand(C, "Sound"), "") << Case.Slot;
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
// lock with nothing in it, a slot's name held by a folder.
TEST(SoundCheck, EachKindOfFailureHasItsCode) {
  const struct {
    const char* Name;
    std::optional<standin::Call> Inject;
    int Slot;
    const char* Code;
  } Cases[] = {
      {"no device", standin::Call::DirectSoundCreate, 5, "no-device"},
      {"an empty lock", standin::Call::LockEmptyRegion, 1, "lock-empty"},
      {"a folder at the slot's name", std::nullopt, 9, "unreadable-file"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Scratch Folder;
    WriteDemoSounds(Folder / "Sound");
    if (!Case.Inject) {
      fs::remove(Folder / "Sound" / SlotFileName(Case.Slot));
      fs::create_directory(Folder / "Sound" / SlotFileName(Case.Slot));
    }
    if (Case.Inject) standin::InjectFailure(*Case.Inject, 0, 1);
    const auto Report = CheckFolder(Folder / "Sound");
    standin::ClearFailures();
    const SlotCheck& C = Report[Case.Slot - 1];
    EXPECT_FALSE(C.Loads);
    EXPECT_STREQ(C.ReasonCode, Case.Code) << C.Reason.value_or("");
    // Only the spoiled slot fails, unless there is no device for any.
    const bool Every = Case.Inject == standin::Call::DirectSoundCreate;
    for (const SlotCheck& Other : Report) {
      EXPECT_STREQ(Other.ReasonCode, Every || Other.Slot == Case.Slot ? Case.Code : nullptr)
          << Other.Slot;
    }
  }
}

TEST(SoundCheck, AFolderThatIsNotThereIsAUsageError) {
  Scratch Folder;
  const ToolRun Run = RunGearwind("check nowhere", Folder.Root);
  EXPECT_EQ(Run.Status, 2);
  EXPECT_NE(Run.Err.find("nowhere: no such folder"), std::string::npos) << Run.Err;
}

}  // namespace
}  // namespace gearwind
