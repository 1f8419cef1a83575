// The stand-in platform's control interface: what the host and the tests
// use to drive and observe the software platform. The module never
// includes this file.
//
// Everything here runs on the caller's thread; the stand-in has no threads
// of its own, so the mixer advances only when MixFrames is called.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/winapi.h"

namespace standin {

// ---- Windows -----------------------------------------------------------
// FindWindowA finds the windows registered here by class name.
QUAV_PLATFORM_API HWND RegisterWindow(const char* ClassName);
QUAV_PLATFORM_API void UnregisterWindow(HWND Window);

// ---- Live objects --------------------------------------------------------
struct LiveCounts {
  int Devices = 0;       // IDirectSound objects not yet released
  int Buffers = 0;       // IDirectSoundBuffer objects not yet released
  int OpenFiles = 0;     // HMMIO handles not yet closed
  int GlobalBlocks = 0;  // GlobalAlloc blocks not yet freed
};
QUAV_PLATFORM_API LiveCounts Live();

// Bytes the file layer has read from disk since the process started.
QUAV_PLATFORM_API std::uint64_t FileBytesRead();

// ---- Injected failures ---------------------------------------------------
// Every platform call whose result the module examines can be made to fail.
enum class Call {
  MmioOpen,             // returns null
  MmioDescend,          // returns MMIOERR_CANNOTREAD
  MmioRead,             // returns -1
  MmioAscend,           // returns MMIOERR_CANNOTSEEK
  MmioGetInfo,          // returns MMIOERR_UNBUFFERED
  MmioAdvance,          // returns MMIOERR_CANNOTREAD
  MmioSetInfo,          // returns MMIOERR_UNBUFFERED
  GlobalAlloc,          // returns null
  DirectSoundCreate,    // returns DSERR_NODRIVER and writes null
  SetCooperativeLevel,  // returns DSERR_INVALIDPARAM
  CreateSoundBuffer,    // returns DSERR_OUTOFMEMORY and writes null
  Lock,                 // returns DSERR_INVALIDCALL
  LockEmptyRegion,      // Lock succeeds with a first region of length 0
  Unlock,               // returns DSERR_INVALIDPARAM
  GetStatus,            // returns DSERR_INVALIDPARAM and writes nothing
  // Writing files:
  CreateDirectory,  // CreateDirectoryA fails with ERROR_ACCESS_DENIED and makes nothing
  CreateFile,       // CreateFileA fails with ERROR_ACCESS_DENIED and makes nothing
  WriteFile,        // fails with ERROR_DISK_FULL and writes nothing
  WriteFileShort,   // succeeds but writes only the first half (rounded down), as a full disk may
  // The clock:
  QueryPerformanceFrequency,  // returns FALSE and writes nothing
  QueryPerformanceCounter,    // returns FALSE and writes nothing
};

// The call works for its next Skip uses, then fails on the Count uses that
// follow (Count 0: on every use from then on), then works again.
QUAV_PLATFORM_API void InjectFailure(Call Which, unsigned Skip = 0, unsigned Count = 1);
QUAV_PLATFORM_API void ClearFailures();

// ---- Software sound device ----------------------------------------------
constexpr std::uint32_t OutputRate = 44100;
constexpr int OutputChannels = 2;

enum class DeviceOp {
  CreateDevice,
  SetCooperativeLevel,
  CreateSoundBuffer,
  GetStatus,
  SetCurrentPosition,
  Play,
  Stop,
  Lock,
  Unlock,
  ReleaseBuffer,
  ReleaseDevice,
};
QUAV_PLATFORM_API const char* DeviceOpName(DeviceOp Op);

struct DeviceCall {
  std::uint64_t Frame;   // device clock when the call was made
  std::uint32_t Buffer;  // buffer serial (1, 2, ... in creation order); 0 for device calls
  DeviceOp Op;
  std::uint32_t Value;  // GetStatus: status written; SetCurrentPosition: position;
                        // Play: flags; CreateSoundBuffer: new buffer serial; else 0
  HRESULT Result;
};

// The trace collects every device call while enabled (off at start).
QUAV_PLATFORM_API void EnableDeviceTrace(bool On);
QUAV_PLATFORM_API std::vector<DeviceCall> TakeDeviceTrace();  // returns and clears

struct BufferInfo {
  std::uint32_t Serial = 0;
  std::string Source;     // name passed to the last mmioOpenA before creation
  WAVEFORMATEX Format{};  // the format the buffer was created with
  std::uint32_t Bytes = 0;
  std::uint32_t PlayCursor = 0;  // byte offset of the next byte to play
  bool Playing = false;
  bool Looping = false;
  bool Locked = false;
  std::vector<std::uint8_t> Data;
};
// Every buffer not yet released, in creation order.
QUAV_PLATFORM_API std::vector<BufferInfo> LiveBuffers();
// The same with every Data left empty: cheap enough to ask between updates.
QUAV_PLATFORM_API std::vector<BufferInfo> LiveBufferStates();
// One buffer by its interface pointer; false if it is not a live buffer.
QUAV_PLATFORM_API bool DescribeBuffer(const IDirectSoundBuffer* Buffer, BufferInfo& Out);

// Why the device refuses a buffer description, in the order it looks: the
// description itself, the length, then the format block. CreateSoundBuffer
// refuses with Result exactly when Fault is not None.
enum class BufferFault {
  None,
  DescriptionSize,  // dwSize below the first release's 20 bytes
  PrimaryBuffer,    // the primary buffer is the mixer's own
  Length,           // outside DSBSIZE_MIN to DSBSIZE_MAX
  NoFormat,         // no format block
  UnknownTag,       // neither PCM nor IEEE float: not implemented
  Extensible,       // an extensible block too short, or naming neither PCM nor float
  ValidBits,        // an extensible block's valid bits above its sample width
  NoChannels,
  NoRate,
  PartialBytes,  // bits per sample 0 or not a whole number of bytes
  BlockAlign,    // not one frame: channels x bytes per sample
  NoByteRate,    // an average byte rate of 0
};
struct BufferVerdict {
  HRESULT Result = DS_OK;
  BufferFault Fault = BufferFault::None;
};
QUAV_PLATFORM_API BufferVerdict JudgeBuffer(const DSBUFFERDESC& Description);

// Advances the device clock by Frames output frames and mixes every playing
// buffer into Out (interleaved stereo, 16-bit, OutputRate; written over, so
// silence where nothing plays), or discards the mix when Out is null. The
// cursors end up the same either way, and however the frames are cut into
// calls.
QUAV_PLATFORM_API void MixFrames(std::int16_t* Out, std::uint64_t Frames);
QUAV_PLATFORM_API std::uint64_t DeviceClock();

// What the mixes kept since the last call held, as the sum stood before it
// was limited to 16 bits: the samples, the loudest one (32768 is full
// scale, more went past it) and how many went past the 16-bit range and
// were clipped there. A discarded mix is not counted.
struct MixLevels {
  std::uint64_t Samples = 0;
  std::uint64_t Clipped = 0;
  std::int32_t Peak = 0;
};
QUAV_PLATFORM_API MixLevels TakeMixLevels();

}  // namespace standin

// ---- Files written, clock and local time -----------------------------------
// CreateFileA makes new files only (CREATE_NEW, for writing), relative to the
// current folder with the file layer's name rules: '\' separates folders,
// and a folder or file is found by its exact name first, then ignoring ASCII
// letter case. A name that matches an existing entry ignoring case exists,
// as it does on Windows.
//
// QueryPerformanceCounter reads the software device's clock: its frequency
// is OutputRate, so the counter is DeviceClock() and moves only as frames
// are mixed.
namespace standin {

// Handles from CreateFileA not yet closed.
QUAV_PLATFORM_API int OpenFileHandles();

// GetLocalTime gives Fixed from now on; null gives back the machine's local
// time (the start state).
QUAV_PLATFORM_API void FixLocalTime(const SYSTEMTIME* Fixed);

}  // namespace standin
