// Brings the SoundBank to life at install and gives all of it back at kill.
//
// Each sound is read straight from the file's I/O buffer into one static
// device buffer that holds it whole, padded with silence to 1.3 or 0.5
// seconds. A failure ends that slot's load only, silently; whatever the slot
// had already taken (file, format block, buffer) is given back there, so no
// install leaves anything behind and no unfilled buffer is ever played.
#include "sound/sound_bank.h"

#include <cstring>

#include "sound/voices.h"
#include "sound/wav_reader.h"

namespace {

constexpr char HostWindowClass[] = "FS98MAIN";

// The size of the description as the first DirectSound release defined it;
// every later release accepts it.
constexpr DWORD BufferDescriptionSize = 20;
constexpr DWORD BufferCaps = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;

// Unsigned 8-bit samples are silent at their midpoint; signed ones at zero.
BYTE SilenceByte(const WAVEFORMATEX& Format) {
  return Format.wBitsPerSample == 8 ? 0x80 : 0x00;
}

void ReleaseVoice(IDirectSoundBuffer*& Voice) {
  if (Voice != nullptr) Voice->Release();
  Voice = nullptr;
}

// Makes the slot's buffer and fills it from a file already at its first
// sample byte. On any failure the slot is left without a buffer; the file is
// the caller's to close either way.
void FillSlotBuffer(int Slot, SoundSlot& S, IDirectSoundBuffer*& Voice, SlotLoadReport& Report) {
  S.BufferBytes = SlotBufferBytes(*S.Format, Slot);
  Report.BufferBytes = S.BufferBytes;
  DSBUFFERDESC Description;
  DescribeSlotBuffer(Description, S.Format, S.BufferBytes);

  Report.Step = SlotCreateBuffer;
  Report.Status = SoundBank.Device->CreateSoundBuffer(&Description, &Voice, nullptr);
  if (Report.Status != DS_OK) {
    Voice = nullptr;
    return;
  }

  LPVOID Start1 = nullptr;
  LPVOID Start2 = nullptr;
  DWORD Length1 = 0;
  DWORD Length2 = 0;
  Report.Step = SlotLock;
  Report.Status = Voice->Lock(0, S.BufferBytes, &Start1, &Length1, &Start2, &Length2, 0);
  if (Report.Status != DS_OK) {
    ReleaseVoice(Voice);
    return;
  }
  Report.LockedBytes = Length1;
  if (Length1 == 0) {
    Report.Step = SlotLockEmpty;
    Voice->Unlock(Start1, 0, Start2, 0);
    ReleaseVoice(Voice);
    return;
  }

  // The lock spans exactly the buffer from offset 0, so it never wraps: only
  // the first region is read into and padded.
  std::uint8_t* Region = static_cast<std::uint8_t*>(Start1);
  std::uint32_t Got = 0;
  Report.ReadStatus = WavRead(S.File, Length1, Region, S.DataChunk, Got);
  Report.GotBytes = Got;
  std::memset(Region + Got, SilenceByte(*S.Format), Length1 - Got);

  Report.UnlockResult = Voice->Unlock(Start1, Length1, Start2, 0);
  Report.Step = SlotLoaded;
}

}  // namespace

// The product wraps and the division truncates, as the arithmetic of the
// gauge has always done; the length need not be whole sample frames.
std::uint32_t SlotBufferBytes(const WAVEFORMATEX& Format, int Slot) {
  return static_cast<std::uint32_t>(Format.nAvgBytesPerSec *
                                    SoundSlotTable[Slot - 1].LengthTenths) /
         10u;
}

void DescribeSlotBuffer(DSBUFFERDESC& Description, WAVEFORMATEX* Format, std::uint32_t Bytes) {
  std::memset(&Description, 0, sizeof Description);
  Description.dwSize = BufferDescriptionSize;
  Description.dwFlags = BufferCaps;
  Description.dwBufferBytes = Bytes;
  Description.dwReserved = 0;
  Description.lpwfxFormat = Format;
}

void OpenSoundDevice() {
  HWND HostWindow = FindWindowA(HostWindowClass, nullptr);
  // A device that could not be made is left null, and nothing calls it.
  if (DirectSoundCreate(nullptr, &SoundBank.Device, nullptr) != DS_OK) SoundBank.Device = nullptr;
  if (SoundBank.Device != nullptr) SoundBank.Device->SetCooperativeLevel(HostWindow, DSSCL_NORMAL);
}

void LoadSoundSlot(int Slot, SlotLoadReport& Report) {
  const SoundSlotRow& Row = SoundSlotTable[Slot - 1];
  SoundSlot& S = SlotRecordOf(Slot);
  IDirectSoundBuffer*& Voice = VoiceOf(Slot);

  std::memset(&Report, 0, sizeof Report);
  Report.Step = SlotNoDevice;
  Voice = nullptr;
  if (SoundBank.Device == nullptr) return;

  Report.Step = SlotOpen;
  Report.Status = WavOpen(Row.FileName, S.File, S.Format, S.RiffChunk);
  if (Report.Status != 0) return;  // reader cleaned up
  std::memcpy(&Report.Format, S.Format, sizeof Report.Format);

  if (S.Format->wFormatTag != WAVE_FORMAT_PCM) {
    Report.Step = SlotNotPcm;
  } else {
    Report.Step = SlotSeekData;
    Report.Status = WavSeekData(S.File, S.DataChunk, S.RiffChunk);
    if (Report.Status == 0) {
      Report.DataBytes = S.DataChunk.cksize;
      Report.DataOffset = S.DataChunk.dwDataOffset;
      FillSlotBuffer(Slot, S, Voice, Report);
    }
  }
  WavClose(S.File, S.Format);
}

void LoadSoundSlot(int Slot) {
  SlotLoadReport Unread;
  LoadSoundSlot(Slot, Unread);
}

void LoadSoundBank(SlotLoadReport (&Reports)[SoundSlotCount]) {
  // An install that follows another without a kill starts from nothing too.
  ReleaseSoundBank();
  OpenSoundDevice();
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) LoadSoundSlot(Slot, Reports[Slot - 1]);
}

void LoadSoundBank() {
  // The reports live on the stack: the module holds no memory of its own
  // for what nobody reads.
  SlotLoadReport Unread[SoundSlotCount];
  LoadSoundBank(Unread);
}

// Every buffer, then the device: each holder is cleared as it is given back,
// so releasing twice does nothing.
void ReleaseSoundBank() {
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) ReleaseVoice(VoiceOf(Slot));
  if (SoundBank.Device != nullptr) SoundBank.Device->Release();
  SoundBank.Device = nullptr;
}
