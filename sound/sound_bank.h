// Loading the fifteen sounds into device buffers at install, and giving the
// bank back at kill.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A slot's buffer length for a file of this format: its tenths of a second
// of the file's average byte rate.
std::uint32_t SlotBufferBytes(const WAVEFORMATEX& Format, int Slot);

// The description the bank creates a slot's buffer with.
void DescribeSlotBuffer(DSBUFFERDESC& Description, WAVEFORMATEX* Format, std::uint32_t Bytes);

void OpenSoundDevice();
void LoadSoundSlot(int Slot);
void LoadSoundBank();
void ReleaseSoundBank();
