// The software sound device's own state, shared by its calls (dsound.cpp)
// and its mixer (mixer.cpp). Not part of the stand-in's interface.
//
// Time is counted in output frames at OutputRate. A buffer's play position
// is a whole source frame plus a remainder in 1/OutputRate of a source
// frame, so the cursor advances by exactly nSamplesPerSec / OutputRate
// source frames per output frame and no run, however long, drifts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/standin.h"

namespace standin::device {

// COM objects are destroyed through Release, never through the interface,
// so the interfaces need no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class SoftBuffer final : public IDirectSoundBuffer {
 public:
  SoftBuffer(std::uint32_t BufferSerial, std::string SourceName, std::uint8_t* Memory,
             std::uint32_t Size, const WAVEFORMATEX& BufferFormat, WORD Encoding);
  SoftBuffer(const SoftBuffer&) = delete;
  SoftBuffer& operator=(const SoftBuffer&) = delete;

  ULONG Release() override;
  HRESULT GetStatus(LPDWORD pdwStatus) override;
  HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1,
               LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2, DWORD dwFlags) override;
  HRESULT Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) override;
  HRESULT SetCurrentPosition(DWORD dwNewPosition) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                 DWORD dwAudioBytes2) override;

  // Ends a one-shot pass: silent, and waiting at the first byte.
  void Finish() {
    Playing = false;
    Looping = false;
    Frame = 0;
    Phase = 0;
  }
  std::uint32_t CursorBytes() const { return Frame * BlockAlign; }

  const std::uint32_t Serial;
  const std::string Source;  // the file last opened when the buffer was made
  std::uint8_t* const Data;
  const std::uint32_t Bytes;
  const WAVEFORMATEX Format;
  // How the samples are stored: WAVE_FORMAT_PCM or IEEE float, also for an
  // extensible block, which names it in its sub-format.
  const WORD SampleTag;
  const std::uint32_t BlockAlign;
  const std::uint32_t SampleBytes;  // of one channel
  // Frames the mixer can decode; a trailing partial frame is not one of them.
  const std::uint32_t WholeFrames;
  // Frames a pass lasts: the whole frames and a trailing partial one, which
  // takes one frame's time and sounds as silence, so that a sound plays for
  // its whole buffer length.
  const std::uint32_t Frames;
  // Source frames per output frame, as a whole part and a remainder in
  // 1/OutputRate of a frame.
  const std::uint32_t StepWhole;
  const std::uint32_t StepRemainder;

  std::uint32_t Frame = 0;  // the frame the cursor is in, below Frames
  std::uint32_t Phase = 0;  // how far into it, in 1/OutputRate of a frame
  bool Playing = false;
  bool Looping = false;

  // The one outstanding lock, if any.
  bool Locked = false;
  void* LockStart1 = nullptr;
  DWORD LockBytes1 = 0;
  void* LockStart2 = nullptr;
  DWORD LockBytes2 = 0;

 private:
  ~SoftBuffer();
  ULONG References = 1;
};

class SoftDevice final : public IDirectSound {
 public:
  SoftDevice() = default;
  SoftDevice(const SoftDevice&) = delete;
  SoftDevice& operator=(const SoftDevice&) = delete;

  ULONG Release() override;
  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC pcDSBufferDesc, LPDIRECTSOUNDBUFFER* ppDSBuffer,
                            LPUNKNOWN pUnkOuter) override;
  HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) override;

 private:
  ~SoftDevice() = default;
  ULONG References = 1;
};

#pragma GCC diagnostic pop

struct DeviceState {
  std::uint64_t Clock = 0;
  std::vector<SoftBuffer*> Buffers;  // live, in creation order
  std::uint32_t NextSerial = 1;
  bool Tracing = false;
  std::vector<DeviceCall> Trace;
};

DeviceState& State();

}  // namespace standin::device
