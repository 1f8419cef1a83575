// A sound buffer that records every call made on it, for tests of the voice
// operations and of everything that orders them. Its status follows Play
// and Stop like a buffer that never reaches its end; a test sets Status to
// model a cue that has finished, and clears WritesStatus to model a status
// query that writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct BufferCall {
  int Slot;
  std::string_view Op;  // "GetStatus", "SetCurrentPosition", "Play", "Stop", ...
  DWORD Value;          // status written, position, play flags; 0 otherwise

  bool operator==(const BufferCall&) const = default;
};

inline std::string Describe(const BufferCall& Call) {
  return std::to_string(Call.Slot) + ":" + std::string(Call.Op) + "(" + std::to_string(Call.Value) +
         ")";
}

#if defined(_WIN32)
#define RB_METHOD(type) type STDMETHODCALLTYPE
#else
#define RB_METHOD(type) type
#endif

// COM interfaces have no virtual destructor by design; this object is owned
// and destroyed as a RecordingBuffer, never through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct RecordingBuffer final : IDirectSoundBuffer {
  RecordingBuffer(int SlotNumber, std::vector<BufferCall>* SharedLog)
      : Slot(SlotNumber), Log(SharedLog) {}
  RecordingBuffer(const RecordingBuffer&) = delete;
  RecordingBuffer& operator=(const RecordingBuffer&) = delete;
  virtual ~RecordingBuffer() = default;

  int Slot;
  std::vector<BufferCall>* Log;
  DWORD Status = 0;
  bool WritesStatus = true;
  DWORD Position = 0;
  int Releases = 0;

  void Record(const char* Op, DWORD Value) { Log->push_back({Slot, Op, Value}); }

  RB_METHOD(HRESULT) GetStatus(LPDWORD Out) override {
    if (!WritesStatus) {
      Record("GetStatus", 0xFFFFFFFFu);
      return static_cast<HRESULT>(0x80070057u);
    }
    *Out = Status;
    Record("GetStatus", Status);
    return 0;
  }
  RB_METHOD(HRESULT) SetCurrentPosition(DWORD NewPosition) override {
    Position = NewPosition;
    Record("SetCurrentPosition", NewPosition);
    return 0;
  }
  RB_METHOD(HRESULT) Play(DWORD, DWORD, DWORD Flags) override {
    Status = DSBSTATUS_PLAYING | ((Flags & DSBPLAY_LOOPING) ? DSBSTATUS_LOOPING : 0);
    Record("Play", Flags);
    return 0;
  }
  RB_METHOD(HRESULT) Stop() override {
    Status = 0;
    Record("Stop", 0);
    return 0;
  }
  RB_METHOD(HRESULT) Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override {
    Record("Lock", 0);
    return static_cast<HRESULT>(0x80004005u);
  }
  RB_METHOD(HRESULT) Unlock(LPVOID, DWORD, LPVOID, DWORD) override {
    Record("Unlock", 0);
    return 0;
  }
  RB_METHOD(ULONG) Release() override {
    ++Releases;
    Record("Release", 0);
    return 0;
  }

#if defined(_WIN32)
  // The rest of the real interface; the module never calls these.
  RB_METHOD(HRESULT) QueryInterface(REFIID, void**) override {
    return E_NOINTERFACE;
  }
  RB_METHOD(ULONG) AddRef() override {
    return 1;
  }
  RB_METHOD(HRESULT) GetCaps(LPDSBCAPS) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) GetCurrentPosition(LPDWORD, LPDWORD) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) GetFormat(LPWAVEFORMATEX, DWORD, LPDWORD) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) GetVolume(LPLONG) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) GetPan(LPLONG) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) GetFrequency(LPDWORD) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) SetFormat(LPCWAVEFORMATEX) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) SetVolume(LONG) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) SetPan(LONG) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) SetFrequency(DWORD) override {
    return E_NOTIMPL;
  }
  RB_METHOD(HRESULT) Restore() override {
    return E_NOTIMPL;
  }
#endif
};
#pragma GCC diagnostic pop
