#include "sound/sound_bank.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sound/voices.h"
#include "sound/wav_reader.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/riff_writer.h"
#include "tests/support/row_names.h"
#include "tests/support/run_program.h"

#if !defined(_WIN32)
#include "platform/posix/standin.h"
#include "tests/support/live_objects.h"
#endif

namespace {

using riff::Bytes;

// 16-bit mono at 22050 Hz: 44100 bytes a second, so a 1.3 s buffer holds
// 57330 bytes and a 0.5 s one 22050.
const Bytes Mono16 = riff::PcmFormat(1, 22050, 16);
constexpr std::uint32_t LongBuffer16 = 57330;
constexpr std::uint32_t ShortBuffer16 = 22050;

// What each slot's file holds in the standard folder: loops shorter than
// their buffer, up cues longer, down cues exactly as long.
Bytes StandardSamples(int Slot) {
  // Against the 16-bit buffers, a loop's 30000 bytes leave 27330 of padding, an up cue's 80000
  // lose their last 22670, and a down cue's 22050 fit with nothing cut or added.
  switch (SoundSlotTable[Slot - 1].Role) {
    case Loop:
      return riff::Pattern(30000, static_cast<std::uint32_t>(Slot));
    case UpCue:
      return riff::Pattern(80000, static_cast<std::uint32_t>(Slot));
    case DownCue:
      return riff::Pattern(ShortBuffer16, static_cast<std::uint32_t>(Slot));
  }
  // Reached only by a role outside the three cases; such a slot would be given an empty sound.
  return {};
}

// The buffer's bytes, read back through the device's own lock.
Bytes Contents(int Slot) {
  IDirectSoundBuffer* Buffer = VoiceOf(Slot);
  // The length the load worked out stays in the slot's record after the file is closed. Locking
  // that many bytes from offset 0 spans the whole buffer, so the sound comes back in the first
  // region alone.
  const DWORD Size = SlotRecordOf(Slot).BufferBytes;
  LPVOID Start1 = nullptr, Start2 = nullptr;
  DWORD Length1 = 0, Length2 = 0;
  // The null test comes first, so an empty slot is reported as a failure and never called through.
  if (Buffer == nullptr ||
      Buffer->Lock(0, Size, &Start1, &Length1, &Start2, &Length2, 0) != DS_OK) {
    ADD_FAILURE() << "slot " << Slot << " cannot be locked";
    return {};
  }
  const auto* First = static_cast<const std::uint8_t*>(Start1);
  // Copied out before the unlock, because the region's address may be used only while the lock is
  // held.
  Bytes Out(First, First + Length1);
  Buffer->Unlock(Start1, Length1, Start2, 0);
  return Out;
}

// Samples, cut to Size or padded to it with Silence.
Bytes Expected(Bytes Samples, std::uint32_t Size, std::uint8_t Silence) {
  // The fill byte matters only when the samples grow: 30000 bytes resized to 57330 gain 27330
  // silent ones, while 80000 bytes are just cut at 57330.
  Samples.resize(Size, Silence);
  return Samples;
}

class SoundBankLoad : public testing::Test {
 protected:
  void SetUp() override {
    // The bank is global, so whatever an earlier test left in it is given back before this one
    // starts.
    ReleaseSoundBank();
#if !defined(_WIN32)
    standin::ClearFailures();
#endif
  }
  void TearDown() override {
    ReleaseSoundBank();
#if !defined(_WIN32)
    // A failure that was arranged but never met must not reach the next test. The count of live
    // objects follows the release, so anything still alive then has leaked.
    standin::ClearFailures();
    EXPECT_TRUE(test_support::NothingLeftAlive());
#endif
  }
  void PutStandardSet() {
    for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
      Folder.Put(Slot, riff::SimpleWave(Mono16, StandardSamples(Slot)));
  }
  void ExpectStandard(int Slot) {
    const std::uint32_t Size =
        SoundSlotTable[Slot - 1].Role == DownCue ? ShortBuffer16 : LongBuffer16;
    // A fatal assertion leaves only this helper: the caller's loop goes on to the next slot, and
    // the lines below never lock an empty one.
    ASSERT_NE(VoiceOf(Slot), nullptr) << "slot " << Slot;
    EXPECT_EQ(SlotRecordOf(Slot).BufferBytes, Size);
    EXPECT_EQ(Contents(Slot), Expected(StandardSamples(Slot), Size, 0x00)) << "slot " << Slot;
  }

  gauge_folder::Folder Folder;
};

TEST_F(SoundBankLoad, EverySlotHoldsItsSoundCutOrPaddedToItsBuffer) {
  PutStandardSet();
  LoadSoundBank();
  ASSERT_NE(SoundBank.Device, nullptr);
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    ExpectStandard(Slot);
    // The file is closed and its format block given back once loaded.
    EXPECT_EQ(SlotRecordOf(Slot).File, nullptr);
    EXPECT_EQ(SlotRecordOf(Slot).Format, nullptr);
  }
}

// Four files fail at different points: slot 5 is missing, slot 3 is not PCM, slot 9 has no data
// chunk and slot 12 is a RIFF file of another form. The eleven others must load as if nothing had
// happened.
TEST_F(SoundBankLoad, BadFilesLeaveOnlyTheirOwnSlotEmpty) {
  PutStandardSet();
  Folder.Remove(5);
  // A compressed format with extra format bytes: read, then refused.
  Folder.Put(3, riff::SimpleWave(riff::WithExtra(riff::FormatFields(2, 1, 22050, 11100, 512, 4),
                                                 riff::Pattern(32)),
                                 riff::Pattern(4000)));
  Folder.Put(9, riff::Writer().Chunk("fmt ", Mono16).Chunk("LIST", riff::Pattern(10)).Build());
  Folder.Put(12,
             riff::Writer("AVI ").Chunk("fmt ", Mono16).Chunk("data", riff::Pattern(8)).Build());
  LoadSoundBank();
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    if (Slot == 3 || Slot == 5 || Slot == 9 || Slot == 12) {
      EXPECT_EQ(VoiceOf(Slot), nullptr) << "slot " << Slot;
      EXPECT_EQ(SlotRecordOf(Slot).File, nullptr) << "slot " << Slot;
      EXPECT_EQ(SlotRecordOf(Slot).Format, nullptr) << "slot " << Slot;
    } else {
      ExpectStandard(Slot);
    }
  }
}

// The buffer length is a truncated product of the byte rate, so it can end inside a 16-bit sample,
// and the padding byte depends on the sample width. Slot 1 checks 5000 bytes followed by 9332 of
// 0x80, slot 4 checks 10000 followed by 18665 zeros.
TEST_F(SoundBankLoad, SilenceMatchesTheSampleWidthAndOddLengthsStayOdd) {
  PutStandardSet();
  // One short sound, 8-bit and 16-bit, at 11025 Hz.
  Bytes Eight = riff::Pattern(5000, 99);
  Bytes Sixteen = riff::Pattern(10000, 99);
  Folder.Put(1, riff::SimpleWave(riff::PcmFormat(1, 11025, 8), Eight));
  Folder.Put(4, riff::SimpleWave(riff::PcmFormat(1, 11025, 16), Sixteen));
  LoadSoundBank();
  // 11025 * 13 / 10 = 14332 and 22050 * 13 / 10 = 28665: odd, not whole frames.
  EXPECT_EQ(SlotRecordOf(1).BufferBytes, 14332u);
  EXPECT_EQ(SlotRecordOf(4).BufferBytes, 28665u);
  EXPECT_EQ(Contents(1), Expected(Eight, 14332, 0x80));
  EXPECT_EQ(Contents(4), Expected(Sixteen, 28665, 0x00));
}

TEST_F(SoundBankLoad, DataChunkLongerThanTheFileGivesAWhollySilentBuffer) {
  PutStandardSet();
  Folder.Put(7, riff::Writer()
                    .Chunk("fmt ", Mono16)
                    .ChunkClaiming("data", 100000, riff::Pattern(3000))
                    .Build());
  LoadSoundBank();
  // Even the 3000 bytes the file does hold are not expected in the buffer. The slot still counts
  // as loaded, because the load records the read's status but does not act on it, and pads from
  // the count of bytes read.
  EXPECT_EQ(Contents(7), Bytes(LongBuffer16, 0x00));
}

TEST_F(SoundBankLoad, ReleaseGivesEverythingBackAndTwiceIsHarmless) {
  PutStandardSet();
  LoadSoundBank();
  ReleaseSoundBank();
  EXPECT_EQ(SoundBank.Device, nullptr);
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) EXPECT_EQ(VoiceOf(Slot), nullptr);
  // The first release set every voice and the device to null, so this one finds nothing to give
  // back.
  ReleaseSoundBank();
  // A new install after a kill loads everything afresh.
  LoadSoundBank();
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) ExpectStandard(Slot);
}

#if !defined(_WIN32)

using standin::Call;

// The buffer's bytes as the device holds them, whether or not it is locked.
Bytes DeviceContents(int Slot) {
  standin::BufferInfo Info;
  if (VoiceOf(Slot) == nullptr || !standin::DescribeBuffer(VoiceOf(Slot), Info)) {
    ADD_FAILURE() << "slot " << Slot << " holds no live buffer";
    return {};
  }
  return Info.Data;
}

TEST_F(SoundBankLoad, ReleaseTwiceMakesNoDeviceCallTheSecondTime) {
  PutStandardSet();
  LoadSoundBank();
  ReleaseSoundBank();
  // Tracing starts after the first release, so the trace can hold only calls made on a bank that
  // is already empty.
  standin::EnableDeviceTrace(true);
  ReleaseSoundBank();
  // Play and loop requests that come after the kill meet null voices and must not reach the device
  // either.
  PlayOnce(2);
  StartLoop(1);
  StopLoop(13);
  EXPECT_TRUE(standin::TakeDeviceTrace().empty());
  standin::EnableDeviceTrace(false);
}

// One platform call to fail, and the slot it hits. Slots load in order from 1, so a call made once
// per slot fails in slot Skip + 1: passing over 6 locks makes slot 7 fail.
struct FailureCase {
  const char* Name;
  Call Which;
  unsigned Skip;  // uses of the call before the failing one
  int Slot;       // the slot that meets the failure
  // Empty means no buffer at all, Silent a buffer of nothing but padding, and Loaded the full
  // sound in spite of the failure.
  enum { Empty, Silent, Loaded } Outcome;
};

// Each open makes one mmioOpenA and one GlobalAlloc; each slot one buffer,
// one lock and one unlock, and one read that takes over the I/O buffer.
const FailureCase FailureCases[] = {
    {"OpenFails", Call::MmioOpen, 2, 3, FailureCase::Empty},
    {"FormatBlockCannotBeHad", Call::GlobalAlloc, 4, 5, FailureCase::Empty},
    {"BufferCannotBeMade", Call::CreateSoundBuffer, 0, 1, FailureCase::Empty},
    {"LockRefused", Call::Lock, 6, 7, FailureCase::Empty},
    {"LockGivesNothing", Call::LockEmptyRegion, 14, 15, FailureCase::Empty},
    {"UnlockRefused", Call::Unlock, 1, 2, FailureCase::Loaded},
    {"ReadCannotRefill", Call::MmioAdvance, 0, 1, FailureCase::Silent},
    {"ReadCannotTakeTheBuffer", Call::MmioGetInfo, 3, 4, FailureCase::Silent},
};

class SoundBankFailure : public SoundBankLoad, public testing::WithParamInterface<FailureCase> {};

TEST_P(SoundBankFailure, EndsOnlyThatSlotAndLeaksNothing) {
  const FailureCase& Case = GetParam();
  PutStandardSet();
  // Only a read that outgrows the file's I/O buffer refills it: give slot 1
  // 1.3 s of 192 kHz stereo sound, 998400 bytes, more than any I/O buffer.
  const bool Refills = Case.Which == Call::MmioAdvance;
  // 192000 frames of 4 bytes are 768000 bytes a second, and 13 tenths of that are 998400. The
  // file's 1200000 bytes exceed this, so the read asks for the whole buffer.
  constexpr std::uint32_t RefillBuffer = 998400;
  if (Refills)
    Folder.Put(1, riff::SimpleWave(riff::PcmFormat(2, 192000, 16), riff::Pattern(1200000)));
  // Arranged once the files are in place and for a single use, so the slots after the failing one
  // must load normally.
  standin::InjectFailure(Case.Which, Case.Skip, 1);
  LoadSoundBank();
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    if (Slot != Case.Slot) {
      ExpectStandard(Slot);
      continue;
    }
    switch (Case.Outcome) {
      case FailureCase::Empty:
        EXPECT_EQ(VoiceOf(Slot), nullptr);
        break;
      case FailureCase::Silent:
        // In the refill case silence is expected from the first byte, so nothing read before the
        // failure may remain in the buffer.
        EXPECT_EQ(DeviceContents(Slot), Bytes(Refills ? RefillBuffer : LongBuffer16, 0x00));
        break;
      case FailureCase::Loaded:
        // Read through the device's own record rather than Contents, since after a refused unlock
        // a new lock cannot be counted on.
        EXPECT_EQ(DeviceContents(Slot), Expected(StandardSamples(Slot), LongBuffer16, 0x00));
        break;
    }
  }
  // No file, format block or unfilled buffer stays behind.
  const standin::LiveCounts Live = standin::Live();
  EXPECT_EQ(Live.OpenFiles, 0);
  EXPECT_EQ(Live.GlobalBlocks, 0);
  // Counted while the bank is still loaded. An Empty slot has no buffer or has given it back,
  // which leaves 14; a Silent one keeps its buffer.
  EXPECT_EQ(Live.Buffers, Case.Outcome == FailureCase::Empty ? 14 : 15);
}

INSTANTIATE_TEST_SUITE_P(Table, SoundBankFailure, testing::ValuesIn(FailureCases),
                         test_support::RowName());

// The reports name the step each slot stopped at, and asking for them
// changes no call the load makes.
TEST_F(SoundBankLoad, ReportsSayWhereEachSlotStoppedAndChangeNoCall) {
  PutStandardSet();
  Folder.Remove(5);
  Folder.Put(3, riff::SimpleWave(riff::WithExtra(riff::FormatFields(2, 1, 22050, 11100, 512, 4),
                                                 riff::Pattern(32)),
                                 riff::Pattern(4000)));
  Folder.Put(9, riff::Writer().Chunk("fmt ", Mono16).Build());
  // No channels: the device refuses the buffer.
  Folder.Put(10,
             riff::SimpleWave(riff::FormatFields(1, 0, 22050, 44100, 2, 16), riff::Pattern(100)));
  std::vector<standin::DeviceCall> Traces[2];
  SlotLoadReport Reports[SoundSlotCount];
  for (int Run = 0; Run < 2; ++Run) {
    // Must come before the trace is turned on: LoadSoundBank releases the old bank itself, and in
    // the second run those releases would otherwise be traced and make the two traces differ. The
    // lock failure is arranged anew for each run, as the first uses it up.
    ReleaseSoundBank();
    // Slots 1, 2, 4 and 6 lock before slot 7 does.
    standin::InjectFailure(Call::Lock, 4, 1);
    standin::EnableDeviceTrace(true);
    if (Run == 0)
      LoadSoundBank();
    else
      LoadSoundBank(Reports);
    Traces[Run] = standin::TakeDeviceTrace();
    standin::EnableDeviceTrace(false);
  }
  // Fatal, because the loop below indexes both traces by the length of the first.
  ASSERT_EQ(Traces[0].size(), Traces[1].size());
  for (std::size_t I = 0; I < Traces[0].size(); ++I) {
    EXPECT_EQ(Traces[0][I].Op, Traces[1][I].Op) << I;
    EXPECT_EQ(Traces[0][I].Result, Traces[1][I].Result) << I;
  }
  // A field stays 0 when the load stopped before setting it. Slot 10 still shows 57330 buffer
  // bytes, since the length is worked out before the device is asked, and slot 7 shows no bytes
  // read, since the lock precedes the read.
  struct {
    int Slot;
    SlotLoadStep Step;
    std::int32_t Status;
    std::uint32_t Data, Buffer, Got;
  } const Expected[] = {
      {1, SlotLoaded, 0, 30000, LongBuffer16, 30000},
      {2, SlotLoaded, 0, 80000, LongBuffer16, LongBuffer16},
      {3, SlotNotPcm, 0, 0, 0, 0},
      {5, SlotOpen, WavErrCannotOpen, 0, 0, 0},
      {7, SlotLock, DSERR_INVALIDCALL, 30000, LongBuffer16, 0},
      {9, SlotSeekData, static_cast<std::int32_t>(MMIOERR_CHUNKNOTFOUND), 0, 0, 0},
      {10, SlotCreateBuffer, DSERR_INVALIDPARAM, 100, LongBuffer16, 0},
  };
  for (const auto& E : Expected) {
    const SlotLoadReport& R = Reports[E.Slot - 1];
    EXPECT_EQ(R.Step, E.Step) << "slot " << E.Slot;
    EXPECT_EQ(R.Status, E.Status) << "slot " << E.Slot;
    EXPECT_EQ(R.DataBytes, E.Data) << "slot " << E.Slot;
    EXPECT_EQ(R.BufferBytes, E.Buffer) << "slot " << E.Slot;
    EXPECT_EQ(R.GotBytes, E.Got) << "slot " << E.Slot;
    EXPECT_EQ(VoiceOf(E.Slot) != nullptr, E.Step == SlotLoaded) << "slot " << E.Slot;
  }
  // The format is copied into the report right after the open, before the PCM test, so it outlives
  // the block that closing the file gives back. Reports[2] belongs to slot 3 and Reports[9] to
  // slot 10.
  EXPECT_EQ(Reports[2].Format.wFormatTag, 2);
  EXPECT_EQ(Reports[2].Format.cbSize, 32);
  EXPECT_EQ(Reports[9].Format.nChannels, 0);
}

TEST_F(SoundBankLoad, NoDeviceMeansNoDeviceCallAndFifteenEmptySlots) {
  PutStandardSet();
  standin::InjectFailure(Call::DirectSoundCreate);
  standin::EnableDeviceTrace(true);
  LoadSoundBank();
  const std::vector<standin::DeviceCall> Trace = standin::TakeDeviceTrace();
  standin::EnableDeviceTrace(false);
  // The one call is the failed creation itself. Each slot's load then returns before it opens its
  // file.
  ASSERT_EQ(Trace.size(), 1u);
  EXPECT_EQ(Trace[0].Op, standin::DeviceOp::CreateDevice);
  EXPECT_EQ(SoundBank.Device, nullptr);
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) EXPECT_EQ(VoiceOf(Slot), nullptr);
  EXPECT_EQ(standin::Live().OpenFiles, 0);
}

TEST_F(SoundBankLoad, ReadsNoMoreOfALongFileThanItsBufferTakes) {
  PutStandardSet();
  const Bytes Long = riff::Pattern(8u << 20, 2);
  Folder.Put(2, riff::SimpleWave(Mono16, Long));
  // Only the difference counts, as the folder and earlier tests may already have moved the
  // counter.
  const std::uint64_t Before = standin::FileBytesRead();
  LoadSoundBank();
  const std::uint64_t Read = standin::FileBytesRead() - Before;
  // Fifteen buffers' worth, give or take one I/O buffer per file.
  EXPECT_LT(Read, 11 * LongBuffer16 + 5 * ShortBuffer16 + 15 * 64 * 1024);
  EXPECT_EQ(Contents(2), Expected(Long, LongBuffer16, 0x00));
}

TEST_F(SoundBankLoad, InstallAgainWithoutKillLeavesOneBankAlive) {
  PutStandardSet();
  LoadSoundBank();
  LoadSoundBank();
  // The second load gives the first bank back before it makes its own, so there are 15 buffers and
  // not 30.
  EXPECT_EQ(standin::Live().Buffers, 15);
  EXPECT_EQ(standin::Live().Devices, 1);
}

TEST_F(SoundBankLoad, ThousandInstallAndKillCyclesLeaveNothingAlive) {
  PutStandardSet();
  // With one file missing, every cycle also goes through the path of a failed open.
  Folder.Remove(6);
  for (int Cycle = 0; Cycle < 1000; ++Cycle) {
    LoadSoundBank();
    ReleaseSoundBank();
  }
  EXPECT_TRUE(test_support::NothingLeftAlive());
}

TEST_F(SoundBankLoad, CompressedFileMadeBySoxIsRefused) {
  PutStandardSet();
  const std::string Command = "sox -n -r 22050 -c 1 -e ima-adpcm '" + Folder.PathOf(8).string() +
                              "' synth 0.5 sine 440 2>/dev/null";
  if (!test_support::HasCommand("sox")) GTEST_SKIP() << "sox is not installed";
  // Fatal, because a failed run could leave the standard file in slot 8, which loads and would
  // make the check below misleading.
  ASSERT_EQ(test_support::RunProgram(Command).Status, 0);
  LoadSoundBank();
  EXPECT_EQ(VoiceOf(8), nullptr);
  ExpectStandard(7);
  ExpectStandard(9);
}

#endif

}  // namespace
