// Plays known tones through the system's own DirectSound, the way the gauge
// uses it: a device for a hidden window at the normal cooperative level,
// static buffers with frequency, pan and volume control, filled through one
// lock, played looped or once and stopped.
//
// A 1000 Hz loop plays for 1.0 s, then a 1500 Hz one-shot of 0.5 s (8-bit),
// then 0.5 s of nothing. The one-shot must still be playing after 0.25 s and
// have stopped by itself after 1.5 s, which holds only when the device plays
// in real time.
//
// Prints each step; exits 0 when every call did what DirectSound promises,
// else 1 with the call that failed.
#include <windows.h>
// clang-format off
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
// clang-format on

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace {

int Failures = 0;

void Check(bool Ok, const char* What) {
  std::printf("%s %s\n", Ok ? "ok  " : "FAIL", What);
  if (!Ok) ++Failures;
}

bool Succeeded(HRESULT Result, const char* What) {
  if (Result != DS_OK) {
    std::printf("FAIL %s: 0x%08lx\n", What, static_cast<unsigned long>(Result));
    ++Failures;
    return false;
  }
  std::printf("ok   %s\n", What);
  return true;
}

LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
  return DefWindowProcA(Window, Message, W, L);
}

HWND MakeHiddenWindow() {
  WNDCLASSA Class{};
  Class.lpfnWndProc = WindowProc;
  Class.hInstance = GetModuleHandleA(nullptr);
  Class.lpszClassName = "QuavTonePlayer";
  RegisterClassA(&Class);
  return CreateWindowA("QuavTonePlayer", "", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr,
                       Class.hInstance, nullptr);
}

// A buffer of Seconds of one sine tone, mono PCM; the flags are the gauge's.
IDirectSoundBuffer* MakeTone(IDirectSound* Device, double Hertz, double Seconds, DWORD Rate,
                             WORD Bits) {
  WAVEFORMATEX Format{};
  Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.nChannels = 1;
  Format.nSamplesPerSec = Rate;
  Format.wBitsPerSample = Bits;
  Format.nBlockAlign = static_cast<WORD>(Bits / 8);
  Format.nAvgBytesPerSec = Rate * Format.nBlockAlign;
  DSBUFFERDESC Description{};
  Description.dwSize = sizeof Description;
  Description.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
  Description.dwBufferBytes = static_cast<DWORD>(Format.nAvgBytesPerSec * Seconds);
  Description.lpwfxFormat = &Format;
  IDirectSoundBuffer* Buffer = nullptr;
  if (!Succeeded(Device->CreateSoundBuffer(&Description, &Buffer, nullptr), "CreateSoundBuffer"))
    return nullptr;
  void* Start1 = nullptr;
  void* Start2 = nullptr;
  DWORD Length1 = 0;
  DWORD Length2 = 0;
  if (!Succeeded(
          Buffer->Lock(0, Description.dwBufferBytes, &Start1, &Length1, &Start2, &Length2, 0),
          "Lock")) {
    Buffer->Release();
    return nullptr;
  }
  Check(Length1 == Description.dwBufferBytes && Length2 == 0, "the lock spans the whole buffer");
  const DWORD Frames = Length1 / Format.nBlockAlign;
  for (DWORD I = 0; I < Frames; ++I) {
    const double Value = 0.3 * std::sin(2 * std::numbers::pi * Hertz * I / Rate);
    if (Bits == 16)
      static_cast<std::int16_t*>(Start1)[I] = static_cast<std::int16_t>(std::lround(Value * 32767));
    else
      static_cast<std::uint8_t*>(Start1)[I] =
          static_cast<std::uint8_t>(128 + std::lround(Value * 127));
  }
  Buffer->Unlock(Start1, Length1, Start2, 0);
  return Buffer;
}

DWORD StatusOf(IDirectSoundBuffer* Buffer) {
  DWORD Status = 0xFFFFFFFF;
  if (Buffer->GetStatus(&Status) != DS_OK) return 0xFFFFFFFF;
  return Status;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  HWND Window = MakeHiddenWindow();
  Check(Window != nullptr, "hidden window");
  IDirectSound* Device = nullptr;
  if (!Succeeded(DirectSoundCreate(nullptr, &Device, nullptr), "DirectSoundCreate")) return 1;
  Succeeded(Device->SetCooperativeLevel(Window, DSSCL_NORMAL), "SetCooperativeLevel");

  IDirectSoundBuffer* Loop = MakeTone(Device, 1000, 1.3, 22050, 16);
  IDirectSoundBuffer* Once = MakeTone(Device, 1500, 0.5, 11025, 8);
  if (Loop == nullptr || Once == nullptr) return 1;

  Loop->SetCurrentPosition(0);
  Succeeded(Loop->Play(0, 0, DSBPLAY_LOOPING), "Play looping");
  Check(StatusOf(Loop) == (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), "the loop plays, looping");
  Sleep(1000);
  Check(StatusOf(Loop) == (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING),
        "the loop still plays after 1.0 s, past its end");
  Succeeded(Loop->Stop(), "Stop");
  Check(StatusOf(Loop) == 0, "the stopped loop is silent");

  Once->SetCurrentPosition(0);
  Succeeded(Once->Play(0, 0, 0), "Play once");
  Check((StatusOf(Once) & DSBSTATUS_LOOPING) == 0 && (StatusOf(Once) & DSBSTATUS_PLAYING) != 0,
        "the one-shot plays, not looping");
  Sleep(250);
  Check(StatusOf(Once) == DSBSTATUS_PLAYING, "the 0.5 s one-shot still plays after 0.25 s");
  Sleep(1250);
  Check(StatusOf(Once) == 0, "the one-shot stopped by itself within 1.5 s");
  Sleep(500);

  Once->Release();
  Loop->Release();
  Device->Release();
  DestroyWindow(Window);
  std::printf("%s\n", Failures == 0 ? "all calls behaved" : "some calls misbehaved");
  return Failures == 0 ? 0 : 1;
}
