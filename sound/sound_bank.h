// Loading the fifteen sounds into device buffers at install, and giving the
// bank back at kill.
#pragma once

void OpenSoundDevice();
void LoadSoundSlot(int Slot);
void LoadSoundBank();
void ReleaseSoundBank();
