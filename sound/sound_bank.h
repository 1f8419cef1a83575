// Loading the fifteen sounds into device buffers at install, and giving the
// bank back at kill.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sound/voices.h"

// A slot's buffer length for a file of this format: its tenths of a second
// of the file's average byte rate.
std::uint32_t SlotBufferBytes(const WAVEFORMATEX& Format, int Slot);

// The description the bank creates a slot's buffer with.
void DescribeSlotBuffer(DSBUFFERDESC& Description, WAVEFORMATEX* Format, std::uint32_t Bytes);

// Where a slot's load stopped and what it had learnt by then, for a caller
// that must say why a slot is empty; the gauge itself never looks.
enum SlotLoadStep : std::int32_t {
  SlotNoDevice,      // no sound device, so nothing was tried
  SlotOpen,          // the file did not open as a WAV file: Status is WavOpen's code
  SlotNotPcm,        // the format tag is not PCM
  SlotSeekData,      // no data chunk: Status is WavSeekData's code
  SlotCreateBuffer,  // the device refused the buffer: Status is its result
  SlotLock,          // the device refused the lock: Status is its result
  SlotLockEmpty,     // the lock gave a first region of 0 bytes
  SlotLoaded,        // the buffer holds GotBytes of sound and silence after them
};

struct SlotLoadReport {
  SlotLoadStep Step;
  std::int32_t Status;        // the failing call's code; 0 once loaded
  WAVEFORMATEX Format;        // the file's format, from the open on
  std::uint32_t DataBytes;    // the data chunk's size, from the seek on
  std::uint32_t DataOffset;   // where in the file its samples start
  std::uint32_t BufferBytes;  // from the seek on
  std::uint32_t LockedBytes;  // the first region of the lock
  std::uint32_t GotBytes;     // sample bytes read into the buffer
  std::int32_t ReadStatus;    // WavRead's code
  HRESULT UnlockResult;       // not acted on: the buffer is filled either way
};

void OpenSoundDevice();
void LoadSoundSlot(int Slot);
void LoadSoundSlot(int Slot, SlotLoadReport& Report);
void LoadSoundBank();
// The same load, each slot's report in Reports[Slot - 1].
void LoadSoundBank(SlotLoadReport (&Reports)[SoundSlotCount]);
void ReleaseSoundBank();
