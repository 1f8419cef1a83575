/*
 * Pins PlayOnce, StartLoop and StopLoop to the exact device calls they make, and SoundSlotTable to
 * its naming pattern. A table of cases drives one test body, which prepares slot 2's buffer and
 * the shared VoiceStatus word, runs a single operation and compares the bank's log with the
 * expected calls. Further tests cover empty slots, calls that stray to another slot, and the
 * contents of the table's rows.
 */
#include "sound/voices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/recording_bank.h"
#include "tests/support/row_names.h"

namespace {

enum class Op { PlayOnce, StartLoop, StopLoop };

struct VoiceCase {
  const char* Name;
  Op Operation;
  DWORD Status;          // what the buffer reports
  bool WritesStatus;     // false: the query fails and writes nothing
  DWORD LeftoverStatus;  // what the shared word holds from the query before
  std::vector<BufferCall> Expected;
};

constexpr DWORD Playing = DSBSTATUS_PLAYING;
// Both bits are set because a looping buffer also reports that it is playing: StartLoop tests the
// playing bit, StopLoop the looping one.
constexpr DWORD Looping = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
// What the log must show for a GetStatus that wrote no status.
constexpr DWORD Failed = 0xFFFFFFFFu;

// In the failed-query rows the reported and leftover statuses call for opposite behaviour. With 0
// reported and Looping left over, StopLoop must still stop and rewind, which shows that it acted
// on the shared word.
const VoiceCase VoiceCases[] = {
    {"PlayOnceStartsASilentCueFromTheTop", Op::PlayOnce, 0, true, 0, PlayedOnce(2)},
    {"PlayOnceLeavesASoundingCueAlone",
     Op::PlayOnce,
     Playing,
     true,
     0,
     {{2, "GetStatus", Playing}}},
    {"StartLoopStartsASilentLoopFromTheTop", Op::StartLoop, 0, true, 0, StartedLoop(2)},
    {"StartLoopLeavesARunningLoopAlone",
     Op::StartLoop,
     Looping,
     true,
     0,
     {{2, "GetStatus", Looping}}},
    {"StopLoopStopsThenRewinds", Op::StopLoop, Looping, true, 0, StoppedLoop(2)},
    {"StopLoopLeavesASilentBufferAlone", Op::StopLoop, 0, true, 0, {{2, "GetStatus", 0}}},
    {"StopLoopLeavesAOneShotPlaying", Op::StopLoop, Playing, true, 0, {{2, "GetStatus", Playing}}},
    // A query that writes nothing leaves the word of the query before.
    {"FailedQueryUsesTheLeftoverPlayingBit",
     Op::PlayOnce,
     0,
     false,
     Playing,
     {{2, "GetStatus", Failed}}},
    {"FailedQueryUsesTheLeftoverSilence",
     Op::StartLoop,
     Looping,
     false,
     0,
     {{2, "GetStatus", Failed}, {2, "SetCurrentPosition", 0}, {2, "Play", 1}}},
    {"FailedQueryUsesTheLeftoverLoopingBit",
     Op::StopLoop,
     0,
     false,
     Looping,
     {{2, "GetStatus", Failed}, {2, "Stop", 0}, {2, "SetCurrentPosition", 0}}},
};

class VoiceOperations : public testing::TestWithParam<VoiceCase> {};

TEST_P(VoiceOperations, MakeExactlyTheseCalls) {
  const VoiceCase& Case = GetParam();
  RecordingBank Bank;
  Bank.Buffer(2).Status = Case.Status;
  Bank.Buffer(2).WritesStatus = Case.WritesStatus;
  // VoiceStatus is global and keeps the last query's result, so each case sets it before the call.
  VoiceStatus = Case.LeftoverStatus;
  switch (Case.Operation) {
    case Op::PlayOnce:
      PlayOnce(2);
      break;
    case Op::StartLoop:
      StartLoop(2);
      break;
    case Op::StopLoop:
      StopLoop(2);
      break;
  }
  // Comparing whole logs also catches an extra call or a wrong order, such as a rewind before the
  // stop.
  EXPECT_EQ(Bank.Log, Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, VoiceOperations, testing::ValuesIn(VoiceCases),
                         test_support::RowName());

TEST(VoiceOperations, EmptySlotMakesNoCallAtAll) {
  RecordingBank Bank;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) Bank.Empty(Slot);
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    PlayOnce(Slot);
    StartLoop(Slot);
    StopLoop(Slot);
  }
  // Even GetStatus must be absent, since the null check comes before the query.
  EXPECT_TRUE(Bank.Log.empty());
}

TEST(VoiceOperations, EachActsOnlyOnItsOwnSlot) {
  RecordingBank Bank;
  StartLoop(13);
  PlayOnce(15);
  for (const BufferCall& Call : Bank.Log) EXPECT_TRUE(Call.Slot == 13 || Call.Slot == 15);
  // Three calls for each silent voice: query, rewind, play. The count also keeps the loop above
  // from passing on an empty log.
  EXPECT_EQ(Bank.Log.size(), 6u);
}

TEST(SoundSlotTable, NamesRolesAndLengthsFollowTheBandPattern) {
  for (int Band = 1; Band <= SpeedBandCount; ++Band) {
    const std::string Digit = std::to_string(Band);
    struct Expect {
      int Slot;
      std::string Name;
      VoiceRole Role;
      std::uint32_t Tenths;
    };
    // Band 2, for example, covers slots 4, 5 and 6, which are rows 3 to 5.
    const Expect Rows[] = {
        {LoopSlot(Band), "Sound\\QUAV_A320_gear_" + Digit + ".wav", Loop, 13},
        {UpCueSlot(Band), "Sound\\QUAV_A320_gear_" + Digit + "_up.wav", UpCue, 13},
        {DownCueSlot(Band), "Sound\\QUAV_A320_gear_" + Digit + "_dn.wav", DownCue, 5}};
    for (const Expect& E : Rows) {
      const SoundSlotRow& Row = SoundSlotTable[E.Slot - 1];
      EXPECT_EQ(std::string(Row.FileName), E.Name);
      EXPECT_EQ(Row.SpeedBand, Band);
      EXPECT_EQ(Row.Role, E.Role);
      EXPECT_EQ(Row.LengthTenths, E.Tenths);
      // The name field is zero-padded to its full 32 bytes.
      for (std::size_t I = E.Name.size(); I < sizeof Row.FileName; ++I)
        EXPECT_EQ(Row.FileName[I], '\0');
    }
  }
  // The longest names take 29 characters, leaving three zero bytes.
  EXPECT_EQ(sizeof(SoundSlotRow::FileName), 32u);
}

}  // namespace
