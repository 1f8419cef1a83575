// Fifteen recording buffers installed in the SoundBank, a fresh
// GearSoundState, and a way to run one update and see the device calls it
// made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gear/gear_phase.h"
#include "gear/sequencer.h"
#include "sound/voices.h"
#include "tests/support/recording_buffer.h"

inline void PrintTo(const BufferCall& Call, std::ostream* Out) {
  *Out << Describe(Call);
}

class RecordingBank {
 public:
  RecordingBank() {
    GearSoundState = InitialGearSoundState;
    VoiceStatus = 0;
    SoundBank = SoundBankRecord{};
    for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
      Buffers.push_back(std::make_unique<RecordingBuffer>(Slot, &Log));
      VoiceOf(Slot) = Buffers.back().get();
    }
  }
  ~RecordingBank() { SoundBank = SoundBankRecord{}; }

  RecordingBuffer& Buffer(int Slot) { return *Buffers[static_cast<std::size_t>(Slot - 1)]; }
  void Empty(int Slot) { VoiceOf(Slot) = nullptr; }

  // Runs one update and returns the calls it made.
  std::vector<BufferCall> Update(double Position, double Lever, double Tick, double Airspeed) {
    const std::size_t Before = Log.size();
    EXPECT_EQ(GearSoundCallback(Position, Lever, Tick, Airspeed), -1.0);
    return {Log.begin() + static_cast<std::ptrdiff_t>(Before), Log.end()};
  }

  std::vector<BufferCall> Log;

 private:
  std::vector<std::unique_ptr<RecordingBuffer>> Buffers;
};

// The calls of the three voice operations on a buffer in a given state.
inline std::vector<BufferCall> StartedLoop(int Slot) {
  return {{Slot, "GetStatus", 0}, {Slot, "SetCurrentPosition", 0}, {Slot, "Play", 1}};
}
inline std::vector<BufferCall> PlayedOnce(int Slot) {
  return {{Slot, "GetStatus", 0}, {Slot, "SetCurrentPosition", 0}, {Slot, "Play", 0}};
}
inline std::vector<BufferCall> StoppedLoop(int Slot) {
  return {{Slot, "GetStatus", 5}, {Slot, "Stop", 0}, {Slot, "SetCurrentPosition", 0}};
}

inline std::vector<BufferCall> Then(std::vector<BufferCall> First,
                                    const std::vector<BufferCall>& Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}
