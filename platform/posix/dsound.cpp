// The software DirectSound device: a deterministic stand-in for the sound
// card. It keeps buffers in memory, plays them only when the mixer is
// driven (mixer.cpp), records every call in the device trace, and refuses
// what DirectSound refuses, with DirectSound's result codes.
//
// Where DirectSound leaves a choice, this device makes one and keeps to it:
// - A buffer lives until its own Release; releasing the device that made it
//   does not take it along, and it goes on playing.
// - A buffer holds one lock at a time: Lock while a lock is outstanding is
//   refused with DSERR_INVALIDCALL until the matching Unlock. Lock flags
//   (from the write cursor, whole buffer) are not supported and refused.
// - The play cursor moves in whole frames: SetCurrentPosition rounds a
//   position inside a frame down to that frame's first byte.
// - A one-shot buffer that reaches its end stops and waits at byte 0, so
//   Play without a rewind plays it again from its start.
// - A length that is not a whole number of frames plays its trailing
//   partial frame as one frame of silence: the sound lasts its whole
//   buffer length, and no half sample is ever heard.
// - SetCooperativeLevel needs a window; it is not needed to make or play
//   buffers.
// - An extensible format block is read for its sub-format and its valid
//   bits only; its channel mask is not looked at, as DirectSound does not.
// - IEEE float buffers of widths other than 32 and 64 bits are created, as
//   DirectSound creates them, and play as silence (see mixer.cpp).
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/posix/internal.h"
#include "platform/posix/sound_device.h"

namespace standin {
namespace device {
namespace {

// Aggregation is a COM feature DirectSound never offered.
constexpr HRESULT NoAggregation = static_cast<HRESULT>(0x80040110u);
constexpr DWORD PrimaryBufferFlag = 0x00000001;
constexpr DWORD LowestLevel = DSSCL_NORMAL;
constexpr DWORD HighestLevel = 4;  // write-primary
constexpr WORD FloatTag = 3;
constexpr WORD ExtensibleTag = 0xFFFE;
constexpr HRESULT NotImplemented = static_cast<HRESULT>(0x80004001u);
constexpr DWORD DescriptionSize = 20;  // the first release's DSBUFFERDESC

// An extensible block: the fixed fields, then valid bits, channel mask and
// the sub-format's identifier, whose last 14 bytes are the same for every
// format that has a plain tag of its own, held in its first two.
constexpr WORD ExtensionBytes = 22;
constexpr std::size_t ValidBitsOffset = 18;
constexpr std::size_t SubFormatOffset = 24;
constexpr std::uint8_t SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The plain tag a format block stands for: its own, or for an extensible
// block the one its sub-format names (0 when it names none).
WORD EncodingOf(const WAVEFORMATEX& F) {
  if (F.wFormatTag != ExtensibleTag) return F.wFormatTag;
  const auto* Block = reinterpret_cast<const std::uint8_t*>(&F);
  if (std::memcmp(Block + SubFormatOffset + 2, SubFormatTail, sizeof SubFormatTail) != 0) return 0;
  WORD Tag;
  std::memcpy(&Tag, Block + SubFormatOffset, sizeof Tag);
  return Tag;
}

WORD ValidBitsOf(const WAVEFORMATEX& F) {
  WORD Bits;
  std::memcpy(&Bits, reinterpret_cast<const std::uint8_t*>(&F) + ValidBitsOffset, sizeof Bits);
  return Bits;
}

HRESULT Record(std::uint32_t Serial, DeviceOp Op, std::uint32_t Value, HRESULT Result) {
  DeviceState& S = State();
  if (S.Tracing) S.Trace.push_back(DeviceCall{S.Clock, Serial, Op, Value, Result});
  return Result;
}

}  // namespace

DeviceState& State() {
  static DeviceState S;
  return S;
}

// ---- Buffers ------------------------------------------------------------

SoftBuffer::SoftBuffer(std::uint32_t BufferSerial, std::string SourceName, std::uint8_t* Memory,
                       std::uint32_t Size, const WAVEFORMATEX& BufferFormat, WORD Encoding)
    : Serial(BufferSerial),
      Source(std::move(SourceName)),
      Data(Memory),
      Bytes(Size),
      Format(BufferFormat),
      SampleTag(Encoding),
      BlockAlign(BufferFormat.nBlockAlign),
      SampleBytes(BufferFormat.wBitsPerSample / 8u),
      WholeFrames(Size / BufferFormat.nBlockAlign),
      Frames((Size + BufferFormat.nBlockAlign - 1) / BufferFormat.nBlockAlign),
      StepWhole(BufferFormat.nSamplesPerSec / OutputRate),
      StepRemainder(BufferFormat.nSamplesPerSec % OutputRate) {}

SoftBuffer::~SoftBuffer() {
  std::free(Data);
}

ULONG SoftBuffer::Release() {
  const ULONG Left = --References;
  Record(Serial, DeviceOp::ReleaseBuffer, 0, DS_OK);
  if (Left > 0) return Left;
  std::vector<SoftBuffer*>& All = State().Buffers;
  std::erase(All, this);
  internal::CountBuffer(-1);
  delete this;
  return 0;
}

HRESULT SoftBuffer::GetStatus(LPDWORD pdwStatus) {
  // A failed query writes nothing: callers that read the word anyway see
  // whatever an earlier query left there.
  if (internal::ShouldFail(Call::GetStatus))
    return Record(Serial, DeviceOp::GetStatus, 0, DSERR_INVALIDPARAM);
  if (pdwStatus == nullptr) return Record(Serial, DeviceOp::GetStatus, 0, DSERR_INVALIDPARAM);
  const DWORD Status =
      (Playing ? DSBSTATUS_PLAYING : 0u) | (Playing && Looping ? DSBSTATUS_LOOPING : 0u);
  *pdwStatus = Status;
  return Record(Serial, DeviceOp::GetStatus, Status, DS_OK);
}

HRESULT SoftBuffer::Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1,
                         LPDWORD pdwAudioBytes1, LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2,
                         DWORD dwFlags) {
  const bool Refused = internal::ShouldFail(Call::Lock);
  const bool Empty = internal::ShouldFail(Call::LockEmptyRegion);
  if (Refused) return Record(Serial, DeviceOp::Lock, 0, DSERR_INVALIDCALL);
  if (ppvAudioPtr1 == nullptr || pdwAudioBytes1 == nullptr || dwFlags != 0 || dwBytes == 0 ||
      dwOffset >= Bytes || dwBytes > Bytes)
    return Record(Serial, DeviceOp::Lock, 0, DSERR_INVALIDPARAM);
  if (Locked) return Record(Serial, DeviceOp::Lock, 0, DSERR_INVALIDCALL);

  // The first region runs from the offset towards the end of the buffer; a
  // request that passes the end goes on in a second region from byte 0,
  // unless the caller asked for one region only.
  const bool WantsSecond = ppvAudioPtr2 != nullptr && pdwAudioBytes2 != nullptr;
  const DWORD ToEnd = Bytes - dwOffset;
  LockStart1 = Data + dwOffset;
  LockBytes1 = dwBytes < ToEnd ? dwBytes : ToEnd;
  LockStart2 = nullptr;
  LockBytes2 = 0;
  if (dwBytes > ToEnd && WantsSecond) {
    LockStart2 = Data;
    LockBytes2 = dwBytes - ToEnd;
  }
  if (Empty) {
    LockBytes1 = 0;
    LockStart2 = nullptr;
    LockBytes2 = 0;
  }
  Locked = true;
  *ppvAudioPtr1 = LockStart1;
  *pdwAudioBytes1 = LockBytes1;
  if (ppvAudioPtr2 != nullptr) *ppvAudioPtr2 = LockStart2;
  if (pdwAudioBytes2 != nullptr) *pdwAudioBytes2 = LockBytes2;
  return Record(Serial, DeviceOp::Lock, 0, DS_OK);
}

HRESULT SoftBuffer::Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                           DWORD dwAudioBytes2) {
  if (internal::ShouldFail(Call::Unlock))
    return Record(Serial, DeviceOp::Unlock, 0, DSERR_INVALIDPARAM);
  if (!Locked) return Record(Serial, DeviceOp::Unlock, 0, DSERR_INVALIDCALL);
  // The lengths say how much was written and may fall short of the regions;
  // the pointers must be the ones the lock handed out.
  const bool FirstMatches = pvAudioPtr1 == LockStart1 && dwAudioBytes1 <= LockBytes1;
  const bool SecondMatches = (pvAudioPtr2 == nullptr && dwAudioBytes2 == 0) ||
                             (pvAudioPtr2 == LockStart2 && dwAudioBytes2 <= LockBytes2);
  if (!FirstMatches || !SecondMatches)
    return Record(Serial, DeviceOp::Unlock, 0, DSERR_INVALIDPARAM);
  Locked = false;
  return Record(Serial, DeviceOp::Unlock, 0, DS_OK);
}

HRESULT SoftBuffer::Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) {
  if (dwReserved1 != 0 || (dwFlags & ~DSBPLAY_LOOPING) != 0)
    return Record(Serial, DeviceOp::Play, dwFlags, DSERR_INVALIDPARAM);
  // A priority means something only to buffers whose voice is placed at
  // play time, which this device never does.
  if (dwPriority != 0) return Record(Serial, DeviceOp::Play, dwFlags, DSERR_INVALIDCALL);
  // A buffer that plays already goes on from where it is, in the new mode.
  Playing = true;
  Looping = (dwFlags & DSBPLAY_LOOPING) != 0;
  return Record(Serial, DeviceOp::Play, dwFlags, DS_OK);
}

HRESULT SoftBuffer::SetCurrentPosition(DWORD dwNewPosition) {
  if (dwNewPosition >= Bytes)
    return Record(Serial, DeviceOp::SetCurrentPosition, dwNewPosition, DSERR_INVALIDPARAM);
  Frame = dwNewPosition / BlockAlign;
  Phase = 0;
  return Record(Serial, DeviceOp::SetCurrentPosition, dwNewPosition, DS_OK);
}

HRESULT SoftBuffer::Stop() {
  // The cursor stays where it is; a later Play goes on from there.
  Playing = false;
  Looping = false;
  return Record(Serial, DeviceOp::Stop, 0, DS_OK);
}

// ---- The device -----------------------------------------------------------

ULONG SoftDevice::Release() {
  const ULONG Left = --References;
  Record(0, DeviceOp::ReleaseDevice, 0, DS_OK);
  if (Left > 0) return Left;
  internal::CountDevice(-1);
  delete this;
  return 0;
}

HRESULT SoftDevice::SetCooperativeLevel(HWND hwnd, DWORD dwLevel) {
  if (internal::ShouldFail(Call::SetCooperativeLevel))
    return Record(0, DeviceOp::SetCooperativeLevel, 0, DSERR_INVALIDPARAM);
  if (hwnd == nullptr || dwLevel < LowestLevel || dwLevel > HighestLevel)
    return Record(0, DeviceOp::SetCooperativeLevel, 0, DSERR_INVALIDPARAM);
  return Record(0, DeviceOp::SetCooperativeLevel, 0, DS_OK);
}

HRESULT SoftDevice::CreateSoundBuffer(LPCDSBUFFERDESC pcDSBufferDesc,
                                      LPDIRECTSOUNDBUFFER* ppDSBuffer, LPUNKNOWN pUnkOuter) {
  auto Refuse = [ppDSBuffer](HRESULT Result) {
    if (ppDSBuffer != nullptr) *ppDSBuffer = nullptr;
    return Record(0, DeviceOp::CreateSoundBuffer, 0, Result);
  };
  if (internal::ShouldFail(Call::CreateSoundBuffer)) return Refuse(DSERR_OUTOFMEMORY);
  if (pcDSBufferDesc == nullptr || ppDSBuffer == nullptr) return Refuse(DSERR_INVALIDPARAM);
  if (pUnkOuter != nullptr) return Refuse(NoAggregation);
  const DSBUFFERDESC& D = *pcDSBufferDesc;
  const BufferVerdict Verdict = JudgeBuffer(D);
  if (Verdict.Fault != BufferFault::None) return Refuse(Verdict.Result);
  // Copied: the caller's format block may be freed as soon as this returns.
  WAVEFORMATEX Format;
  std::memcpy(&Format, D.lpwfxFormat, sizeof Format);

  // calloc: a buffer starts silent-as-zero, and pages of a large one are
  // not touched until they are written.
  auto* Memory = static_cast<std::uint8_t*>(std::calloc(D.dwBufferBytes, 1));
  if (Memory == nullptr) return Refuse(DSERR_OUTOFMEMORY);
  DeviceState& S = State();
  SoftBuffer* Buffer = nullptr;
  try {
    S.Buffers.reserve(S.Buffers.size() + 1);
    Buffer = new SoftBuffer(S.NextSerial, internal::LastOpenedFile(), Memory, D.dwBufferBytes,
                            Format, EncodingOf(*D.lpwfxFormat));
  } catch (const std::bad_alloc&) {
    std::free(Memory);
    return Refuse(DSERR_OUTOFMEMORY);
  }
  ++S.NextSerial;
  S.Buffers.push_back(Buffer);
  internal::CountBuffer(1);
  *ppDSBuffer = Buffer;
  return Record(0, DeviceOp::CreateSoundBuffer, Buffer->Serial, DS_OK);
}

}  // namespace device

// ---- Control interface --------------------------------------------------

// The formats DirectSound creates buffers for today, as measured against
// Wine's: PCM and IEEE float of whole-byte samples, any number of channels,
// any rate but 0, and a byte rate that is not 0.
BufferVerdict JudgeBuffer(const DSBUFFERDESC& D) {
  const auto Refused = [](HRESULT Result, BufferFault Fault) {
    return BufferVerdict{Result, Fault};
  };
  // This device hands out sound buffers only; the primary buffer, which
  // stands for the card's own output, is the mixer's.
  if (D.dwSize < device::DescriptionSize)
    return Refused(DSERR_INVALIDPARAM, BufferFault::DescriptionSize);
  if ((D.dwFlags & device::PrimaryBufferFlag) != 0)
    return Refused(DSERR_INVALIDPARAM, BufferFault::PrimaryBuffer);
  if (D.dwBufferBytes < DSBSIZE_MIN || D.dwBufferBytes > DSBSIZE_MAX)
    return Refused(DSERR_INVALIDPARAM, BufferFault::Length);
  if (D.lpwfxFormat == nullptr) return Refused(DSERR_INVALIDPARAM, BufferFault::NoFormat);
  const WAVEFORMATEX& F = *D.lpwfxFormat;
  if (F.wFormatTag == device::ExtensibleTag) {
    // Only a block long enough to hold its extension is read past its
    // fixed fields.
    if (F.cbSize < device::ExtensionBytes)
      return Refused(DSERR_INVALIDPARAM, BufferFault::Extensible);
    const WORD Encoding = device::EncodingOf(F);
    if (Encoding != WAVE_FORMAT_PCM && Encoding != device::FloatTag)
      return Refused(DSERR_INVALIDPARAM, BufferFault::Extensible);
    if (device::ValidBitsOf(F) > F.wBitsPerSample)
      return Refused(DSERR_INVALIDPARAM, BufferFault::ValidBits);
  } else if (F.wFormatTag != WAVE_FORMAT_PCM && F.wFormatTag != device::FloatTag) {
    return Refused(device::NotImplemented, BufferFault::UnknownTag);
  }
  if (F.nChannels == 0) return Refused(DSERR_INVALIDPARAM, BufferFault::NoChannels);
  if (F.nSamplesPerSec == 0) return Refused(DSERR_INVALIDPARAM, BufferFault::NoRate);
  if (F.wBitsPerSample == 0 || F.wBitsPerSample % 8 != 0)
    return Refused(DSERR_INVALIDPARAM, BufferFault::PartialBytes);
  if (F.nBlockAlign != std::uint32_t{F.nChannels} * (F.wBitsPerSample / 8u))
    return Refused(DSERR_INVALIDPARAM, BufferFault::BlockAlign);
  if (F.nAvgBytesPerSec == 0) return Refused(DSERR_INVALIDPARAM, BufferFault::NoByteRate);
  return {};
}

const char* DeviceOpName(DeviceOp Op) {
  switch (Op) {
    case DeviceOp::CreateDevice:
      return "CreateDevice";
    case DeviceOp::SetCooperativeLevel:
      return "SetCooperativeLevel";
    case DeviceOp::CreateSoundBuffer:
      return "CreateSoundBuffer";
    case DeviceOp::GetStatus:
      return "GetStatus";
    case DeviceOp::SetCurrentPosition:
      return "SetCurrentPosition";
    case DeviceOp::Play:
      return "Play";
    case DeviceOp::Stop:
      return "Stop";
    case DeviceOp::Lock:
      return "Lock";
    case DeviceOp::Unlock:
      return "Unlock";
    case DeviceOp::ReleaseBuffer:
      return "ReleaseBuffer";
    case DeviceOp::ReleaseDevice:
      return "ReleaseDevice";
  }
  return "Unknown";
}

void EnableDeviceTrace(bool On) {
  device::State().Tracing = On;
}

std::vector<DeviceCall> TakeDeviceTrace() {
  std::vector<DeviceCall> Taken;
  Taken.swap(device::State().Trace);
  return Taken;
}

namespace {

BufferInfo Describe(const device::SoftBuffer& B, bool WithData = true) {
  BufferInfo Info;
  Info.Serial = B.Serial;
  Info.Source = B.Source;
  Info.Format = B.Format;
  Info.Bytes = B.Bytes;
  Info.PlayCursor = B.CursorBytes();
  Info.Playing = B.Playing;
  Info.Looping = B.Playing && B.Looping;
  Info.Locked = B.Locked;
  if (WithData) Info.Data.assign(B.Data, B.Data + B.Bytes);
  return Info;
}

}  // namespace

std::vector<BufferInfo> LiveBuffers() {
  std::vector<BufferInfo> All;
  for (const device::SoftBuffer* B : device::State().Buffers) All.push_back(Describe(*B));
  return All;
}

std::vector<BufferInfo> LiveBufferStates() {
  std::vector<BufferInfo> All;
  for (const device::SoftBuffer* B : device::State().Buffers) All.push_back(Describe(*B, false));
  return All;
}

bool DescribeBuffer(const IDirectSoundBuffer* Buffer, BufferInfo& Out) {
  for (const device::SoftBuffer* B : device::State().Buffers) {
    if (B != Buffer) continue;
    Out = Describe(*B);
    return true;
  }
  return false;
}

std::uint64_t DeviceClock() {
  return device::State().Clock;
}

}  // namespace standin

// ---- DirectSoundCreate ----------------------------------------------------

HRESULT DirectSoundCreate(LPCGUID pcGuidDevice, LPDIRECTSOUND* ppDS, LPUNKNOWN pUnkOuter) {
  using standin::DeviceOp;
  using standin::device::Record;
  auto Refuse = [ppDS](HRESULT Result) {
    if (ppDS != nullptr) *ppDS = nullptr;
    return Record(0, DeviceOp::CreateDevice, 0, Result);
  };
  if (standin::internal::ShouldFail(standin::Call::DirectSoundCreate))
    return Refuse(DSERR_NODRIVER);
  if (ppDS == nullptr) return Refuse(DSERR_INVALIDPARAM);
  if (pUnkOuter != nullptr) return Refuse(standin::device::NoAggregation);
  // There is one device here, the default playback one; any other
  // identifier names a device that is not present.
  if (pcGuidDevice != nullptr) return Refuse(DSERR_NODRIVER);
  standin::device::SoftDevice* Device = nullptr;
  try {
    Device = new standin::device::SoftDevice();
  } catch (const std::bad_alloc&) {
    return Refuse(DSERR_OUTOFMEMORY);
  }
  standin::internal::CountDevice(1);
  *ppDS = Device;
  return Record(0, DeviceOp::CreateDevice, 0, DS_OK);
}
