// Voice operations read the buffer's status at the moment of the call and
// keep no record of what they started: the playing state lives in the
// device. At most three device calls each; no result is examined.
#include "sound/voices.h"

const SoundSlotRow SoundSlotTable[SoundSlotCount] = {
    {"Sound\\QUAV_A320_gear_1.wav", 1, Loop, 13},
    {"Sound\\QUAV_A320_gear_1_up.wav", 1, UpCue, 13},
    {"Sound\\QUAV_A320_gear_1_dn.wav", 1, DownCue, 5},
    {"Sound\\QUAV_A320_gear_2.wav", 2, Loop, 13},
    {"Sound\\QUAV_A320_gear_2_up.wav", 2, UpCue, 13},
    {"Sound\\QUAV_A320_gear_2_dn.wav", 2, DownCue, 5},
    {"Sound\\QUAV_A320_gear_3.wav", 3, Loop, 13},
    {"Sound\\QUAV_A320_gear_3_up.wav", 3, UpCue, 13},
    {"Sound\\QUAV_A320_gear_3_dn.wav", 3, DownCue, 5},
    {"Sound\\QUAV_A320_gear_4.wav", 4, Loop, 13},
    {"Sound\\QUAV_A320_gear_4_up.wav", 4, UpCue, 13},
    {"Sound\\QUAV_A320_gear_4_dn.wav", 4, DownCue, 5},
    {"Sound\\QUAV_A320_gear_5.wav", 5, Loop, 13},
    {"Sound\\QUAV_A320_gear_5_up.wav", 5, UpCue, 13},
    {"Sound\\QUAV_A320_gear_5_dn.wav", 5, DownCue, 5},
};

SoundBankRecord SoundBank = {};
DWORD VoiceStatus = 0;

namespace {

// Starts a silent voice from its first byte; a voice that still sounds is
// neither restarted nor cut.
void StartFromTop(int Slot, DWORD PlayFlags) {
  IDirectSoundBuffer* Buffer = VoiceOf(Slot);
  if (Buffer == nullptr) return;
  Buffer->GetStatus(&VoiceStatus);
  if ((VoiceStatus & DSBSTATUS_PLAYING) != 0) return;
  Buffer->SetCurrentPosition(0);
  Buffer->Play(0, 0, PlayFlags);
}

}  // namespace

void PlayOnce(int Slot) {
  StartFromTop(Slot, 0);
}

void StartLoop(int Slot) {
  StartFromTop(Slot, DSBPLAY_LOOPING);
}

// The rewind comes after the stop, so a stopped loop always waits at its
// first byte. A buffer that plays once is left alone.
void StopLoop(int Slot) {
  IDirectSoundBuffer* Buffer = VoiceOf(Slot);
  if (Buffer == nullptr) return;
  Buffer->GetStatus(&VoiceStatus);
  if ((VoiceStatus & DSBSTATUS_LOOPING) == 0) return;
  Buffer->Stop();
  Buffer->SetCurrentPosition(0);
}
