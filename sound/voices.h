// The fifteen sound slots, the bank that holds their buffers, and the three
// voice operations that start, restart and stop them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int SoundSlotCount = 15;
constexpr int SpeedBandCount = 5;

enum VoiceRole : std::int32_t { Loop = 0, UpCue = 1, DownCue = 2 };

// "Loop", "UpCue" or "DownCue".
constexpr const char* VoiceRoleName(VoiceRole Role) {
  return Role == Loop ? "Loop" : Role == UpCue ? "UpCue" : "DownCue";
}

struct SoundSlotRow {
  char FileName[32];  // relative to the host's current directory, zero-padded
  std::int32_t SpeedBand;
  VoiceRole Role;
  std::uint32_t LengthTenths;  // buffer length in tenths of a second
};

// Slot k (1 to 15) is row k-1; band N owns slots 3(N-1)+1 to 3(N-1)+3.
extern const SoundSlotRow SoundSlotTable[SoundSlotCount];

constexpr int LoopSlot(std::int32_t Band) {
  return 3 * (Band - 1) + 1;
}
constexpr int UpCueSlot(std::int32_t Band) {
  return 3 * (Band - 1) + 2;
}
constexpr int DownCueSlot(std::int32_t Band) {
  return 3 * (Band - 1) + 3;
}

// Loading state of one slot; nothing reads it once the slot is loaded.
struct SoundSlot {
  WAVEFORMATEX* Format;
  HMMIO File;
  MMCKINFO DataChunk;
  MMCKINFO RiffChunk;
  std::uint32_t BufferBytes;
};

struct SoundBankRecord {
  IDirectSound* Device;
  IDirectSoundBuffer* Voices[SoundSlotCount];  // Voices[k-1] is slot k; null: empty
  SoundSlot Slots[SoundSlotCount];
};

extern SoundBankRecord SoundBank;

// The status word every voice operation queries into. It is deliberately
// shared: a query that writes nothing leaves the previous status there.
extern DWORD VoiceStatus;

inline IDirectSoundBuffer*& VoiceOf(int Slot) {
  return SoundBank.Voices[Slot - 1];
}
inline SoundSlot& SlotRecordOf(int Slot) {
  return SoundBank.Slots[Slot - 1];
}

// Each takes a slot number 1 to 15 and does nothing for an empty slot.
void PlayOnce(int Slot);   // play once from the start unless it is playing
void StartLoop(int Slot);  // loop from the start unless it is playing
void StopLoop(int Slot);   // stop and rewind if it plays looped
