/*
 * Drives the software sound device through its DirectSound calls and checks the results, buffer
 * contents, cursors and mixed samples. Device time moves with the frames a test mixes, kept or
 * discarded, so a test sets the clock exactly instead of waiting. The fixture gives each test a
 * device and a window, records the buffers it makes and releases them at the end; a test that
 * releases a buffer itself must first or then take it off that record. Tables of sounds release
 * one row's buffers before the next row, because whatever still plays is added to the mix.
 * Failures, traces and mix levels are state outside the fixture, so they are cleared or drained
 * before they matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "platform/posix/internal.h"
#include "platform/posix/standin.h"
#include "tests/support/instant_bound.h"
#include "tests/support/live_objects.h"
#include "tests/support/row_names.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Derives the two dependent fields, so a row needs to state just channels, rate and width. 16-bit
// stereo at 44100 Hz gives a block of 2 * 16 / 8 = 4 bytes and 176400 bytes per second. A test
// that wants an inconsistent block changes a field afterwards.
WAVEFORMATEX Pcm(WORD Channels, DWORD Rate, WORD Bits) {
  const WORD Align = static_cast<WORD>(Channels * Bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, Channels, Rate, Rate * Align, Align, Bits, 0};
}

// Only the format tag differs from PCM; block size and byte rate follow from channels and width in
// the same way. The width is not checked, which lets a row ask for 16-bit float.
WAVEFORMATEX IeeeFloat(WORD Channels, DWORD Rate, WORD Bits) {
  WAVEFORMATEX F = Pcm(Channels, Rate, Bits);
  F.wFormatTag = 3;
  return F;
}

// Little-endian samples of Width bytes each, from their values.
Bytes Samples(int Width, const std::vector<long long>& Values) {
  // The value is made unsigned before the shift, so a negative one is cut from its two's
  // complement form. With Width 3, -256000 is 0xFC1800 and is stored as 0x00, 0x18, 0xFC. Bits
  // above Width bytes are dropped.
  Bytes Out;
  for (long long V : Values)
    for (int I = 0; I < Width; ++I)
      Out.push_back(static_cast<std::uint8_t>(static_cast<unsigned long long>(V) >> (8 * I)));
  return Out;
}

// Copies the values bit for bit as the host stores them, so a NaN reaches the buffer as a NaN and
// no rounding takes place.
template <typename T>
Bytes FloatSamples(const std::vector<T>& Values) {
  Bytes Out(Values.size() * sizeof(T));
  std::memcpy(Out.data(), Values.data(), Out.size());
  return Out;
}

// Shared formats for tests where the encoding is not the point. At 44100 Hz one source frame lasts
// exactly one output frame, so cursors and samples can be read off without interpolation.
const WAVEFORMATEX Mono8 = Pcm(1, 44100, 8);
const WAVEFORMATEX Mono16 = Pcm(1, 44100, 16);
const WAVEFORMATEX Stereo16 = Pcm(2, 44100, 16);

// The description points at the caller's block and does not copy it, so the block must live until
// CreateSoundBuffer returns. The cast is needed because the field is a pointer to non-const. 20 is
// the size the device accepts; the refusal table tries 19.
DSBUFFERDESC Description(const WAVEFORMATEX* Format, DWORD Size) {
  return DSBUFFERDESC{20, DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME, Size, 0,
                      const_cast<LPWAVEFORMATEX>(Format)};
}

// 16-bit samples as little-endian bytes.
Bytes Samples16(const std::vector<int>& Values) {
  // Going through int16_t first wraps a negative value to its 16-bit pattern: -2000 becomes 0xF830
  // and is stored as 0x30, 0xF8.
  Bytes Out;
  for (int V : Values) {
    const auto U = static_cast<std::uint16_t>(static_cast<std::int16_t>(V));
    Out.push_back(static_cast<std::uint8_t>(U & 0xFF));
    Out.push_back(static_cast<std::uint8_t>(U >> 8));
  }
  return Out;
}

// Advances the device clock by Frames and returns two interleaved samples per frame, left first.
// The vector starts filled with 0x5A5A, so a frame the mixer failed to write shows up as a wrong
// sample and cannot pass for silence.
std::vector<std::int16_t> Mix(std::uint64_t Frames) {
  std::vector<std::int16_t> Out(2 * Frames, 0x5A5A);
  standin::MixFrames(Out.data(), Frames);
  return Out;
}

// A device with a window to cooperate with, and the buffers a test made;
// everything is given back at the end and nothing may be left alive.
class SoftDevice : public testing::Test {
 protected:
  // Injected failures and trace records outlive a test, so both are cleared before the first
  // device call; a leftover failure would otherwise hit the creation below. The trace is taken
  // just to empty it. The check for live objects comes before anything is made, so that a leak is
  // not blamed on this test.
  void SetUp() override {
    standin::ClearFailures();
    standin::EnableDeviceTrace(false);
    standin::TakeDeviceTrace();
    ASSERT_TRUE(test_support::NothingLeftAlive());
    Window = standin::RegisterWindow("FS98MAIN");
    ASSERT_EQ(DirectSoundCreate(nullptr, &Device, nullptr), DS_OK);
    ASSERT_EQ(Device->SetCooperativeLevel(Window, DSSCL_NORMAL), DS_OK);
  }
  // Runs even when SetUp stopped early, hence the null check on Device. Buffers go first, then the
  // device and the window, and only then can the last check expect nothing alive.
  void TearDown() override {
    standin::ClearFailures();
    standin::EnableDeviceTrace(false);
    for (IDirectSoundBuffer* B : Made) B->Release();
    if (Device != nullptr) Device->Release();
    standin::UnregisterWindow(Window);
    EXPECT_TRUE(test_support::NothingLeftAlive());
  }

  // Returns null, with a failed expectation, when creation is refused; otherwise the buffer joins
  // Made and TearDown will release it. The format is taken by reference because its address goes
  // on to the device: a longer block behind it stays reachable, which the extensible test needs.
  IDirectSoundBuffer* Make(const WAVEFORMATEX& Format, DWORD Size) {
    const DSBUFFERDESC D = Description(&Format, Size);
    IDirectSoundBuffer* B = nullptr;
    EXPECT_EQ(Device->CreateSoundBuffer(&D, &B, nullptr), DS_OK);
    if (B != nullptr) Made.push_back(B);
    return B;
  }
  // A buffer holding exactly Content, written through its lock.
  IDirectSoundBuffer* Make(const WAVEFORMATEX& Format, const Bytes& Content) {
    // Content must not be empty, since neither a zero-sized buffer nor a zero-sized lock is
    // accepted. A lock of the full size from offset 0 does not wrap, so the first region holds
    // everything and the second is handed back with length 0.
    IDirectSoundBuffer* B = Make(Format, static_cast<DWORD>(Content.size()));
    if (B == nullptr) return nullptr;
    LPVOID P1 = nullptr, P2 = nullptr;
    DWORD N1 = 0, N2 = 0;
    EXPECT_EQ(B->Lock(0, static_cast<DWORD>(Content.size()), &P1, &N1, &P2, &N2, 0), DS_OK);
    std::memcpy(P1, Content.data(), N1);
    EXPECT_EQ(B->Unlock(P1, N1, P2, 0), DS_OK);
    return B;
  }
  // Needed for each buffer a test releases itself, or TearDown would release it a second time. It
  // compares pointer values and does not touch the object, so it works before or after the
  // release.
  void Forget(IDirectSoundBuffer* B) { std::erase(Made, B); }

  // Reads the buffer's state without going through its DirectSound methods, so a look at the
  // cursor or the lock adds no record to the trace.
  static standin::BufferInfo Info(const IDirectSoundBuffer* B) {
    standin::BufferInfo I;
    EXPECT_TRUE(standin::DescribeBuffer(B, I));
    return I;
  }
  // The odd starting value makes a query that reports success without writing its result visible:
  // it equals neither 0 nor a playing status.
  static DWORD Status(IDirectSoundBuffer* B) {
    DWORD S = 0xDEADBEEF;
    EXPECT_EQ(B->GetStatus(&S), DS_OK);
    return S;
  }

  HWND Window = nullptr;
  IDirectSound* Device = nullptr;
  std::vector<IDirectSoundBuffer*> Made;
};

// A looping buffer reports both bits, so a comparison with Looping also proves that it plays. The
// two results below are the standard COM codes for refused aggregation and for something not
// implemented.
constexpr DWORD Playing = DSBSTATUS_PLAYING;
constexpr DWORD Looping = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
constexpr HRESULT NoAggregation = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT NotImplemented = static_cast<HRESULT>(0x80004001u);

// ---- Creation ---------------------------------------------------------------

struct RefusalCase {
  const char* Name;
  // Receives a valid description and the format it points at, and breaks one thing in them. The
  // description holds the format's address, so a change to the format reaches the call without any
  // further step.
  std::function<void(DSBUFFERDESC&, WAVEFORMATEX&)> Spoil;
  HRESULT Expected;
};

// Each row starts from a valid request for 1000 bytes of 16-bit mono, so the refusal can come only
// from what the row changed. Unsupported encodings and malformed blocks give different results,
// which the table keeps apart.
TEST_F(SoftDevice, CreateSoundBufferRefusesWhatDirectSoundRefuses) {
  const RefusalCase Cases[] = {
      {"description size 19", [](DSBUFFERDESC& D, WAVEFORMATEX&) { D.dwSize = 19; },
       DSERR_INVALIDPARAM},
      {"3 bytes", [](DSBUFFERDESC& D, WAVEFORMATEX&) { D.dwBufferBytes = 3; }, DSERR_INVALIDPARAM},
      {"0 bytes", [](DSBUFFERDESC& D, WAVEFORMATEX&) { D.dwBufferBytes = 0; }, DSERR_INVALIDPARAM},
      {"0x10000000 bytes", [](DSBUFFERDESC& D, WAVEFORMATEX&) { D.dwBufferBytes = 0x10000000; },
       DSERR_INVALIDPARAM},
      {"no format", [](DSBUFFERDESC& D, WAVEFORMATEX&) { D.lpwfxFormat = nullptr; },
       DSERR_INVALIDPARAM},
      {"primary buffer", [](DSBUFFERDESC& D, WAVEFORMATEX&) { D.dwFlags |= 1; },
       DSERR_INVALIDPARAM},
      {"ADPCM", [](DSBUFFERDESC&, WAVEFORMATEX& F) { F.wFormatTag = 2; }, NotImplemented},
      {"extensible", [](DSBUFFERDESC&, WAVEFORMATEX& F) { F.wFormatTag = 0xFFFE; },
       DSERR_INVALIDPARAM},
      {"12 bits", [](DSBUFFERDESC&, WAVEFORMATEX& F) { F.wBitsPerSample = 12; },
       DSERR_INVALIDPARAM},
      {"no channels", [](DSBUFFERDESC&, WAVEFORMATEX& F) { F = Pcm(0, 44100, 16); },
       DSERR_INVALIDPARAM},
      {"0 Hz", [](DSBUFFERDESC&, WAVEFORMATEX& F) { F = Pcm(1, 0, 16); }, DSERR_INVALIDPARAM},
      {"block align of 8-bit stereo on 16-bit stereo",
       [](DSBUFFERDESC&, WAVEFORMATEX& F) {
         // Pcm gives 16-bit stereo a block of 4 bytes; forcing it to 2 leaves a block that
         // contradicts its own channels and width.
         F = Pcm(2, 22050, 16);
         F.nBlockAlign = 2;
       },
       DSERR_INVALIDPARAM},
  };
  for (const RefusalCase& Case : Cases) {
    WAVEFORMATEX Format = Pcm(1, 22050, 16);
    DSBUFFERDESC D = Description(&Format, 1000);
    Case.Spoil(D, Format);
    // An address that is never followed. Starting from it and not from null proves that a refused
    // call clears the caller's pointer.
    auto* Garbage = reinterpret_cast<IDirectSoundBuffer*>(std::uintptr_t{0x1234});
    IDirectSoundBuffer* B = Garbage;
    EXPECT_EQ(Device->CreateSoundBuffer(&D, &B, nullptr), Case.Expected) << Case.Name;
    EXPECT_EQ(B, nullptr) << Case.Name;
  }
  // The request itself is valid here, so the three calls below are refused for their other
  // arguments: no description, nowhere to put the result, and an outer object.
  WAVEFORMATEX Format = Mono16;
  const DSBUFFERDESC D = Description(&Format, 1000);
  IDirectSoundBuffer* B = nullptr;
  EXPECT_EQ(Device->CreateSoundBuffer(nullptr, &B, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(Device->CreateSoundBuffer(&D, nullptr, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(Device->CreateSoundBuffer(&D, &B, reinterpret_cast<LPUNKNOWN>(Device)), NoAggregation);
  EXPECT_EQ(B, nullptr);
  // A refusal must not leave a half-made buffer behind in the device's count.
  EXPECT_EQ(standin::Live().Buffers, 0);
}

struct AcceptCase {
  const char* Name;
  WAVEFORMATEX Format;
  DWORD Size;
};

// Rows sit at or beyond the limits a strict device might set, from 4 bytes to 0x0FFFFFFF, one
// below the size the refusal table rejects. Rates of 99 Hz and 1 MHz and a length that is no whole
// number of frames are accepted too.
TEST_F(SoftDevice, CreateSoundBufferAcceptsEveryPlayableFormatAtTheEdges) {
  // The true average for this format is 11025 * 2 = 22050 bytes per second, so 12345 is plainly
  // wrong and must still be accepted and kept.
  WAVEFORMATEX OddAverage = Pcm(2, 11025, 8);
  OddAverage.nAvgBytesPerSec = 12345;  // not used for playback
  OddAverage.cbSize = 22;              // extra bytes of a PCM block are ignored
  const AcceptCase Cases[] = {
      {"smallest buffer", Pcm(2, 44100, 16), 4},
      {"largest buffer", Pcm(1, 8000, 8), 0x0FFFFFFF},
      {"100 Hz", Pcm(1, 100, 8), 100},
      {"200 kHz", Pcm(2, 200000, 16), 800},
      {"99 Hz", Pcm(1, 99, 16), 100},
      {"1 MHz", Pcm(2, 1000000, 16), 800},
      {"24 bits", Pcm(1, 44100, 24), 300},
      {"3 channels", Pcm(3, 44100, 16), 600},
      {"odd 16-bit length", Pcm(1, 22050, 16), 28665},
      {"any average rate", OddAverage, 50},
  };
  for (const AcceptCase& Case : Cases) {
    IDirectSoundBuffer* B = Make(Case.Format, Case.Size);
    ASSERT_NE(B, nullptr) << Case.Name;
    // The first and last bytes, through the lock: the buffer starts zero.
    LPVOID P1 = nullptr, P2 = nullptr;
    DWORD N1 = 0, N2 = 0;
    // Two bytes from Size - 2 end exactly at the buffer's end, so there is one region and no wrap.
    // The smallest row, of 4 bytes, still has room for it.
    ASSERT_EQ(B->Lock(Case.Size - 2, 2, &P1, &N1, &P2, &N2, 0), DS_OK) << Case.Name;
    ASSERT_EQ(N1, 2u);
    EXPECT_EQ(static_cast<std::uint8_t*>(P1)[0] | static_cast<std::uint8_t*>(P1)[1], 0);
    EXPECT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK);
    EXPECT_EQ(Status(B), 0u) << Case.Name;
    // Info and the expected vector each hold the full contents, which for the largest row would be
    // two more copies of about 268 million bytes; the lock above has already looked at its end.
    if (Case.Size < 1000000) {
      const standin::BufferInfo I = Info(B);
      EXPECT_EQ(I.Bytes, Case.Size);
      EXPECT_EQ(I.Data, Bytes(Case.Size, 0)) << Case.Name;
      // The block must come back byte for byte, including the average rate and the extra-size
      // field that playback does not use.
      EXPECT_EQ(std::memcmp(&I.Format, &Case.Format, sizeof I.Format), 0) << Case.Name;
    }
    // Released inside the loop so that the largest buffer is not held while later rows run.
    B->Release();
    Forget(B);
  }
}

TEST_F(SoftDevice, BufferKeepsItsOwnCopyOfTheFormatAndItsSourceName) {
  // Allocated on the heap so that it can be overwritten and freed while the buffer lives on. A
  // device that kept the pointer would then report 0xEE bytes or freed memory.
  auto* Block = new WAVEFORMATEX(Pcm(2, 22050, 8));
  const DSBUFFERDESC D = Description(Block, 400);
  // The name is picked up when a buffer is created. Setting it to null further down must leave the
  // first buffer's name alone and give the next buffer an empty one.
  standin::internal::SetLastOpenedFile("Sound\\QUAV_A320_gear_2_up.wav");
  IDirectSoundBuffer* B = nullptr;
  ASSERT_EQ(Device->CreateSoundBuffer(&D, &B, nullptr), DS_OK);
  Made.push_back(B);
  std::memset(Block, 0xEE, sizeof *Block);
  delete Block;
  standin::internal::SetLastOpenedFile(nullptr);
  IDirectSoundBuffer* Unnamed = Make(Mono8, 100);

  const standin::BufferInfo I = Info(B);
  EXPECT_EQ(I.Source, "Sound\\QUAV_A320_gear_2_up.wav");
  EXPECT_EQ(I.Format.nChannels, 2);
  EXPECT_EQ(I.Format.nSamplesPerSec, 22050u);
  EXPECT_EQ(I.Format.wBitsPerSample, 8);
  EXPECT_EQ(Info(Unnamed).Source, "");
}

// Levels 0 and 5 are refused while 2 is accepted, so the level is checked against a range and not
// just for being nonzero.
TEST_F(SoftDevice, DeviceAndCooperativeLevelRefuseBadArguments) {
  EXPECT_EQ(Device->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DSERR_INVALIDPARAM);
  EXPECT_EQ(Device->SetCooperativeLevel(Window, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(Device->SetCooperativeLevel(Window, 5), DSERR_INVALIDPARAM);
  EXPECT_EQ(Device->SetCooperativeLevel(Window, 2), DS_OK);

  // Starts as a non-null address that is never followed, to show that asking for an unknown device
  // clears the pointer.
  IDirectSound* Other = reinterpret_cast<IDirectSound*>(std::uintptr_t{0x1234});
  const GUID Some{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(DirectSoundCreate(&Some, &Other, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(Other, nullptr);
  EXPECT_EQ(DirectSoundCreate(nullptr, &Other, reinterpret_cast<LPUNKNOWN>(Device)), NoAggregation);
  // Still just the fixture's device: none of the refused creations was counted.
  EXPECT_EQ(standin::Live().Devices, 1);
}

// ---- Lock and Unlock ------------------------------------------------------

struct LockCase {
  // Offset and Size are what the test asks for; the rest is what it must get. In a buffer of 100
  // bytes, 80 bytes from offset 40 give 60 bytes at 40 and the remaining 20 from byte 0. The two
  // lengths add up to the size asked for.
  const char* Name;
  DWORD Offset, Size;
  DWORD Start1, Length1;  // expected first region, as an offset into the buffer
  DWORD Length2;          // expected second region, from byte 0; 0: none (null)
};

TEST_F(SoftDevice, LockGivesARegionToTheEndAndASecondFromTheStartWhenItWraps) {
  const LockCase Cases[] = {
      {"whole buffer", 0, 100, 0, 100, 0},
      {"inside", 40, 30, 40, 30, 0},
      {"up to the end exactly", 40, 60, 40, 60, 0},
      {"wraps", 40, 80, 40, 60, 20},
      {"last byte, wrapping to all but it", 99, 100, 99, 1, 99},
      {"first byte", 0, 1, 0, 1, 0},
  };
  IDirectSoundBuffer* B = Make(Mono8, 100);
  // The buffer's start is not known from outside, so a one-byte lock at offset 0 reveals it. The
  // rows then compare pointers with it, which also requires that the memory stays put between
  // locks.
  auto* Base = static_cast<std::uint8_t*>(nullptr);
  {
    LPVOID P1 = nullptr;
    DWORD N1 = 0;
    ASSERT_EQ(B->Lock(0, 1, &P1, &N1, nullptr, nullptr, 0), DS_OK);
    Base = static_cast<std::uint8_t*>(P1);
    ASSERT_EQ(B->Unlock(P1, N1, nullptr, 0), DS_OK);
  }
  for (const LockCase& Case : Cases) {
    // The outputs start with values no row expects. A lock without a second region must therefore
    // write null and 0 itself, not leave the caller's old values.
    LPVOID P1 = nullptr, P2 = reinterpret_cast<LPVOID>(std::uintptr_t{1});
    DWORD N1 = 12345, N2 = 12345;
    ASSERT_EQ(B->Lock(Case.Offset, Case.Size, &P1, &N1, &P2, &N2, 0), DS_OK) << Case.Name;
    EXPECT_EQ(P1, Base + Case.Start1) << Case.Name;
    EXPECT_EQ(N1, Case.Length1) << Case.Name;
    EXPECT_EQ(P2, Case.Length2 ? Base : nullptr) << Case.Name;
    EXPECT_EQ(N2, Case.Length2) << Case.Name;
    EXPECT_TRUE(Info(B).Locked);
    EXPECT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK) << Case.Name;
    EXPECT_FALSE(Info(B).Locked);
  }
  // Without room for a second region, a wrapping lock stops at the end.
  LPVOID P1 = nullptr;
  DWORD N1 = 0;
  ASSERT_EQ(B->Lock(40, 80, &P1, &N1, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(N1, 60u);
  EXPECT_EQ(B->Unlock(P1, N1, nullptr, 0), DS_OK);
}

TEST_F(SoftDevice, WritesThroughBothRegionsLandInTheBuffer) {
  IDirectSoundBuffer* B = Make(Mono8, 10);
  LPVOID P1 = nullptr, P2 = nullptr;
  DWORD N1 = 0, N2 = 0;
  // Five bytes from offset 7 of 10 split into bytes 7 to 9 and bytes 0 to 1. The two fill values
  // show which region reached which end, and bytes 2 to 6 must stay zero.
  ASSERT_EQ(B->Lock(7, 5, &P1, &N1, &P2, &N2, 0), DS_OK);
  std::memset(P1, 0xAA, N1);
  std::memset(P2, 0xBB, N2);
  ASSERT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK);
  EXPECT_EQ(Info(B).Data, (Bytes{0xBB, 0xBB, 0, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA}));
}

TEST_F(SoftDevice, LockAndUnlockRefuseWhatDoesNotFit) {
  IDirectSoundBuffer* B = Make(Mono8, 100);
  LPVOID P1 = nullptr, P2 = nullptr;
  DWORD N1 = 0, N2 = 0;
  // An offset equal to the size is already outside, even for one byte. The next line asks for one
  // byte more than the buffer holds, which wrapping would otherwise let overlap itself.
  EXPECT_EQ(B->Lock(100, 1, &P1, &N1, &P2, &N2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Lock(0, 101, &P1, &N1, &P2, &N2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Lock(0, 0, &P1, &N1, &P2, &N2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Lock(0, 10, &P1, &N1, &P2, &N2, 2), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Lock(0, 10, nullptr, &N1, &P2, &N2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Lock(0, 10, &P1, nullptr, &P2, &N2, 0), DSERR_INVALIDPARAM);
  // None of the refused locks may count as taken; the unlock below is refused for the same reason,
  // with the result for a wrong call and not for a wrong argument.
  EXPECT_FALSE(Info(B).Locked);
  EXPECT_EQ(B->Unlock(P1, 0, nullptr, 0), DSERR_INVALIDCALL);

  // One lock at a time: a second waits for the unlock.
  ASSERT_EQ(B->Lock(90, 20, &P1, &N1, &P2, &N2, 0), DS_OK);
  // The held lock covers bytes 90 to 99 and 0 to 9. The second request uses its own variables, so
  // P1, P2 and their lengths stay valid for the unlock tests.
  LPVOID Q1 = nullptr, Q2 = nullptr;
  DWORD M1 = 0, M2 = 0;
  EXPECT_EQ(B->Lock(0, 10, &Q1, &M1, &Q2, &M2, 0), DSERR_INVALIDCALL);
  // Unlock must hand back the regions it was given, no longer than they are.
  EXPECT_EQ(B->Unlock(static_cast<std::uint8_t*>(P1) + 1, 1, P2, N2), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Unlock(P1, N1 + 1, P2, N2), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Unlock(P1, N1, P2, N2 + 1), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Unlock(P1, N1, P1, 1), DSERR_INVALIDPARAM);
  // A refused unlock leaves the lock in place. The caller can correct its arguments and try again,
  // and has to before another lock can succeed.
  EXPECT_TRUE(Info(B).Locked);
  // Less than was locked is fine: the lengths say what was written.
  EXPECT_EQ(B->Unlock(P1, 3, nullptr, 0), DS_OK);
  // The first unlock ended the lock although it returned fewer bytes and no second region, so the
  // same call is now out of turn and a new lock is accepted.
  EXPECT_EQ(B->Unlock(P1, 3, nullptr, 0), DSERR_INVALIDCALL);
  EXPECT_EQ(B->Lock(0, 10, &Q1, &M1, &Q2, &M2, 0), DS_OK);
  EXPECT_EQ(B->Unlock(Q1, M1, Q2, M2), DS_OK);
}

// ---- Playing over time ----------------------------------------------------

struct Checkpoint {
  // Counted from Play and not from the previous checkpoint, so the clocks in a row must not
  // decrease: the test subtracts them as unsigned numbers.
  std::uint64_t Clock;  // output frames since Play
  // In bytes, at the start of the frame being played; the part of a frame already passed is not
  // visible in it.
  DWORD Cursor;
  DWORD Status;
};

// Points lists moments just before and after a change, such as the last playing frame and the
// first one after the end, so an error of one output frame is caught.
struct TimingCase {
  const char* Name;
  WAVEFORMATEX Format;
  DWORD Size;
  DWORD Flags;
  std::vector<Checkpoint> Points;
};

// The source frame is Clock * rate / 44100 rounded down, and the cursor is that times the block
// size. At 48000 Hz clock 918 gives frame 999 and byte 3996; clock 919 reaches frame 1000 of 1000,
// so a one-shot stops at cursor 0. A trailing part of a frame counts as a frame: 7 bytes of 16-bit
// mono are 4 frames. Loops take the frame modulo that count, so 20 output frames at 11025 Hz are
// frame 5, then 1, at byte 2.
const TimingCase TimingCases[] = {
    // 50 frames at the output rate: one frame per output frame.
    {"one shot, 16-bit mono 44100 Hz",
     Pcm(1, 44100, 16),
     100,
     0,
     {{0, 0, Playing}, {1, 2, Playing}, {49, 98, Playing}, {50, 0, 0}, {80, 0, 0}}},
    // Half a frame per output frame: the cursor moves every other frame.
    {"one shot, 16-bit mono 22050 Hz",
     Pcm(1, 22050, 16),
     100,
     0,
     {{1, 0, Playing}, {2, 2, Playing}, {99, 98, Playing}, {100, 0, 0}}},
    // 1000 frames at 48 kHz last 1000 * 44100 / 48000 = 918.75 output frames.
    {"one shot, 16-bit stereo 48000 Hz",
     Pcm(2, 48000, 16),
     4000,
     0,
     {{1, 4, Playing}, {918, 3996, Playing}, {919, 0, 0}}},
    // 50 whole frames and a lone byte, which plays as one more frame.
    {"one shot, odd 16-bit mono length",
     Pcm(1, 44100, 16),
     101,
     0,
     {{50, 100, Playing}, {51, 0, 0}}},
    // Ten whole frames and three bytes: eleven frames of four output frames.
    {"one shot, ragged 16-bit stereo 11025 Hz",
     Pcm(2, 11025, 16),
     43,
     0,
     {{3, 0, Playing}, {4, 4, Playing}, {43, 40, Playing}, {44, 0, 0}}},
    {"one shot, 8-bit stereo 200 kHz",
     Pcm(2, 200000, 8),
     2000,
     0,
     {{1, 8, Playing}, {220, 1994, Playing}, {221, 0, 0}}},
    {"loop, 8-bit mono 22050 Hz",
     Pcm(1, 22050, 8),
     50,
     DSBPLAY_LOOPING,
     {{99, 49, Looping},
      {100, 0, Looping},
      {130, 15, Looping},
      {1001, 0, Looping},
      {1003, 1, Looping}}},
    // 441000 output frames are 480000 source frames: 480 passes exactly.
    {"loop, 16-bit stereo 48000 Hz",
     Pcm(2, 48000, 16),
     4000,
     DSBPLAY_LOOPING,
     {{919, 0, Looping}, {441000, 0, Looping}, {441001, 4, Looping}}},
    {"loop, odd 16-bit mono 11025 Hz",
     Pcm(1, 11025, 16),
     7,
     DSBPLAY_LOOPING,
     {{15, 6, Looping}, {16, 0, Looping}, {17, 0, Looping}, {20, 2, Looping}}},
    // A tiny buffer at a high rate passes its end many times per frame.
    {"loop, 16-bit stereo 200 kHz, one frame",
     Pcm(2, 200000, 16),
     4,
     DSBPLAY_LOOPING,
     {{1, 0, Looping}, {1000, 0, Looping}}},
};

// The parameter selects whether the mix is written out or thrown away, so each timing row runs
// along both paths.
class Timing : public SoftDevice, public testing::WithParamInterface<bool> {};

// The same checkpoints whether the mix is kept or discarded.
TEST_P(Timing, CursorAndStatusFollowTheClockExactly) {
  const bool KeepMix = GetParam();
  for (const TimingCase& Case : TimingCases) {
    IDirectSoundBuffer* B = Make(Case.Format, Case.Size);
    ASSERT_NE(B, nullptr) << Case.Name;
    ASSERT_EQ(B->Play(0, 0, Case.Flags), DS_OK);
    std::uint64_t Clock = 0;
    // Steps from one checkpoint to the next on the same playing buffer. A first checkpoint at 0
    // mixes no frames and so checks the state Play itself leaves.
    for (const Checkpoint& P : Case.Points) {
      if (KeepMix)
        Mix(P.Clock - Clock);
      else
        standin::MixFrames(nullptr, P.Clock - Clock);
      Clock = P.Clock;
      EXPECT_EQ(Info(B).PlayCursor, P.Cursor) << Case.Name << " at " << P.Clock;
      EXPECT_EQ(Status(B), P.Status) << Case.Name << " at " << P.Clock;
    }
    B->Release();
    Forget(B);
  }
}

INSTANTIATE_TEST_SUITE_P(KeptAndDiscarded, Timing, testing::Bool(),
                         test_support::BoolRowNames("Kept", "Discarded"));

TEST_F(SoftDevice, TenMinutesOfLoopingInRaggedStepsDoNotDrift) {
  // 997 frames (a prime) at 48 kHz: the cursor after N output frames is
  // floor(N * 48000 / 44100) mod 997, whatever the steps.
  IDirectSoundBuffer* Kept = Make(Pcm(1, 48000, 16), 2 * 997);
  // Both buffers hold 997 frames of 2 bytes, one as 16-bit mono and one as 8-bit stereo, and both
  // go through kept and discarded steps. One moves faster than the output and one slower.
  IDirectSoundBuffer* Discarded = Make(Pcm(2, 22050, 8), 2 * 997);
  ASSERT_EQ(Kept->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(Discarded->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Seven lengths against an alternation of two: the cycle is odd, so each length is mixed in one
  // round and discarded in the next.
  const std::uint64_t Steps[] = {1, 7, 2048, 2049, 3001, 44100, 100003};
  // Sized for the longest step, two samples per frame; a longer entry in Steps needs a larger
  // buffer.
  std::vector<std::int16_t> Scratch(2 * 100003);
  const std::uint64_t Start = standin::DeviceClock();
  std::uint64_t Clock = 0;
  for (std::size_t I = 0; Clock < 600u * 44100; ++I) {
    const std::uint64_t N = Steps[I % std::size(Steps)];
    standin::MixFrames(I % 2 ? Scratch.data() : nullptr, N);
    Clock += N;
  }
  EXPECT_EQ(standin::DeviceClock() - Start, Clock);
  // The expected cursor comes from the total clock in one calculation, so a rounding error
  // repeated at each step would show. Clock stays near 26.5 million, and its product with 48000
  // fits 64 bits easily.
  EXPECT_EQ(Info(Kept).PlayCursor, 2 * ((Clock * 48000 / 44100) % 997));
  EXPECT_EQ(Info(Discarded).PlayCursor, 2 * ((Clock * 22050 / 44100) % 997));
}

// A gap whose mix is thrown away leaves every buffer exactly where mixing
// it would have: one-shots that end inside it ended, loops wrapped, and the
// position inside a frame kept, which the sound after the gap shows.
TEST_F(SoftDevice, DiscardingAGapLeavesTheSameStateAsMixingIt) {
  struct Voice {
    WAVEFORMATEX Format;
    DWORD Bytes;
    DWORD Flags;
  };
  const Voice Voices[] = {
      {Pcm(1, 22050, 16), 28665, DSBPLAY_LOOPING},  // odd length, half rate
      {Pcm(2, 48000, 16), 4 * 997 + 3, DSBPLAY_LOOPING},
      {Pcm(1, 11025, 8), 14332, 0},                  // ends inside the gap
      {Pcm(2, 32001, 24), 6 * 50000, 0},             // outlasts the gap
      {Pcm(6, 7, 16), 12 * 5 + 1, DSBPLAY_LOOPING},  // 7 Hz
      {Pcm(1, 3000001, 8), 1001, DSBPLAY_LOOPING},   // many passes per frame
  };
  // The longest gap is 132317 frames. The 11025 Hz one-shot lasts 14332 * 4 = 57328 output frames
  // and the 32001 Hz one about 68904, so both end inside that gap and play on through the shorter
  // ones.
  const std::uint64_t Gaps[] = {1, 2047, 30011, 3 * 44100 + 17};
  for (const std::uint64_t Gap : Gaps) {
    std::vector<std::int16_t> After[2];
    std::vector<standin::BufferInfo> States[2];
    for (const bool Keep : {true, false}) {
      std::vector<IDirectSoundBuffer*> Started;
      for (const Voice& V : Voices) {
        Bytes Content(V.Bytes);
        // The seed depends on the voice alone, so both runs fill their buffers with the same noise
        // and their mixes can be compared sample by sample.
        std::uint32_t Seed = V.Bytes;
        for (std::uint8_t& Byte : Content)
          Byte = static_cast<std::uint8_t>((Seed = Seed * 1103515245u + 12345u) >> 23);
        IDirectSoundBuffer* B = Make(V.Format, Content);
        ASSERT_NE(B, nullptr);
        ASSERT_EQ(B->Play(0, 0, V.Flags), DS_OK);
        Started.push_back(B);
      }
      Mix(5);  // every cursor starts inside a frame
      if (Keep) {
        const std::uint64_t Pieces[] = {1, 3, 2048, 4097, 7};
        for (std::uint64_t Done = 0, I = 0; Done < Gap; ++I) {
          // The last piece is cut to what remains, so the mixed run advances by exactly Gap
          // frames, the same as the single discarding call.
          const std::uint64_t N = std::min(Pieces[I % std::size(Pieces)], Gap - Done);
          Mix(N);
          Done += N;
        }
      } else {
        standin::MixFrames(nullptr, Gap);
      }
      // The state is taken before the next mix moves it. Keep serves as the index: 0 is the
      // discarded run and 1 the mixed one.
      States[Keep] = standin::LiveBufferStates();
      // The cursor shows whole frames only. Two runs that differ by a fraction of a frame would
      // agree on it but interpolate differently, and these 3001 frames reveal that.
      After[Keep] = Mix(3001);
      // The second run must start with none of the first run's voices alive, or they would be
      // heard in its mix and listed among its states.
      for (IDirectSoundBuffer* B : Started) {
        B->Release();
        Forget(B);
      }
    }
    ASSERT_EQ(States[0].size(), States[1].size());
    for (std::size_t I = 0; I < States[0].size(); ++I) {
      EXPECT_EQ(States[0][I].PlayCursor, States[1][I].PlayCursor) << "gap " << Gap << ", " << I;
      EXPECT_EQ(States[0][I].Playing, States[1][I].Playing) << "gap " << Gap << ", " << I;
    }
    EXPECT_EQ(After[0], After[1]) << "gap " << Gap;
  }
}

// However long the gap, skipping it costs the same: the cursors are worked
// out, not walked.
TEST_F(SoftDevice, DiscardingAnyGapReturnsAtOnce) {
  // Three cases for the calculation: an ordinary loop, one whose rate is near the top of 32 bits,
  // and a one-shot of 1000 frames at 22050 Hz, which is over after 2000 output frames and so
  // within the first gap.
  IDirectSoundBuffer* Loop = Make(Pcm(2, 48000, 16), 4 * 997);
  IDirectSoundBuffer* Fast = Make(Pcm(1, 4000000000u, 8), 1009);
  IDirectSoundBuffer* Once = Make(Pcm(1, 22050, 16), 2000);
  ASSERT_EQ(Loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(Fast->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(Once->Play(0, 0, 0), DS_OK);
  using Wide = unsigned __int128;
  const auto Started = std::chrono::steady_clock::now();
  // The loops start at 0 and keep playing, so their cursors depend on the sum of the gaps. The sum
  // is about 1.4e19 and still fits 64 bits; its product with a rate does not, which is why the
  // expected values are worked out in 128 bits.
  std::uint64_t Total = 0;
  for (const std::uint64_t Gap :
       {std::uint64_t{1000000000000}, std::uint64_t{1} << 62, ~std::uint64_t{0} >> 1}) {
    const std::uint64_t Clock = standin::DeviceClock();
    standin::MixFrames(nullptr, Gap);
    Total += Gap;
    EXPECT_EQ(standin::DeviceClock(), Clock + Gap);
    EXPECT_EQ(Info(Loop).PlayCursor,
              4 * static_cast<std::uint32_t>(Wide{Total} * 48000 / 44100 % 997));
    EXPECT_EQ(Info(Fast).PlayCursor,
              static_cast<std::uint32_t>(Wide{Total} * 4000000000u / 44100 % 1009));
    // The one-shot must be found ended after each gap and must not start again when a later one
    // passes.
    EXPECT_EQ(Status(Once), 0u);
  }
  // Walked frame by frame, even the shortest of these gaps would take many
  // minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - Started, test_support::InstantBound);
}

TEST_F(SoftDevice, PlayStopAndRewindKeepOrMoveTheCursorAsAsked) {
  IDirectSoundBuffer* B = Make(Pcm(1, 44100, 16), 200);  // 100 frames
  ASSERT_EQ(B->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Mix(30);
  // Stop keeps the cursor; Play goes on from it.
  ASSERT_EQ(B->Stop(), DS_OK);
  EXPECT_EQ(Status(B), 0u);
  Mix(10);
  // The ten frames mixed while stopped move the device clock but not the buffer, so the cursor is
  // still at 30 frames * 2 bytes.
  EXPECT_EQ(Info(B).PlayCursor, 60u);
  ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
  Mix(10);
  EXPECT_EQ(Info(B).PlayCursor, 80u);
  // Play on a playing buffer changes its mode and keeps its place.
  ASSERT_EQ(B->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Status(B), Looping);
  Mix(60);
  // From byte 80, or frame 40, sixty more frames reach frame 100, which is the end. The buffer is
  // looping by now, so it wraps to 0 and plays on.
  EXPECT_EQ(Info(B).PlayCursor, 0u);
  EXPECT_EQ(Status(B), Looping);
  // The change back to a one-shot comes at frame 0 of a playing buffer. It therefore has the full
  // 100 frames left and ends with the hundredth, not the ninety-ninth.
  ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Status(B), Playing);
  Mix(99);
  EXPECT_EQ(Status(B), Playing);
  Mix(1);
  EXPECT_EQ(Status(B), 0u);
  // An ended one-shot waits at its start: Play without a rewind plays it all.
  ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
  Mix(99);
  EXPECT_EQ(Info(B).PlayCursor, 198u);
  // Rewinding moves a playing buffer; a position inside a frame means that frame.
  ASSERT_EQ(B->SetCurrentPosition(51), DS_OK);
  // Frames are 2 bytes here, so byte 51 lies inside the frame at 50 and the cursor is rounded down
  // to its start.
  EXPECT_EQ(Info(B).PlayCursor, 50u);
  EXPECT_EQ(Status(B), Playing);
  ASSERT_EQ(B->SetCurrentPosition(199), DS_OK);
  EXPECT_EQ(Info(B).PlayCursor, 198u);
  // A position equal to the size is refused and leaves the cursor where it was, at the last frame.
  // One more output frame then ends the buffer.
  EXPECT_EQ(B->SetCurrentPosition(200), DSERR_INVALIDPARAM);
  EXPECT_EQ(Info(B).PlayCursor, 198u);
  Mix(1);
  EXPECT_EQ(Status(B), 0u);
}

TEST_F(SoftDevice, PlayRefusesReservedValuesPrioritiesAndUnknownFlags) {
  IDirectSoundBuffer* B = Make(Mono8, 100);
  EXPECT_EQ(B->Play(1, 0, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->Play(0, 0, 2), DSERR_INVALIDPARAM);
  // A priority is refused as a wrong call, the reserved value and the unknown flag as wrong
  // arguments. None of them may start the buffer, which the status below confirms.
  EXPECT_EQ(B->Play(0, 1, 0), DSERR_INVALIDCALL);
  EXPECT_EQ(Status(B), 0u);
  EXPECT_EQ(B->GetStatus(nullptr), DSERR_INVALIDPARAM);
}

// ---- What the mix sounds like ---------------------------------------------

struct ConversionCase {
  const char* Name;
  WAVEFORMATEX Format;
  Bytes Content;
  DWORD Flags;
  std::vector<std::int16_t> Expected;  // interleaved, from the first output frame
};

// An 8-bit value is centred on 0x80 and scaled by 256: 0xC0 is 64 * 256 = 16384 and 0xFF is 32512.
// Floats are scaled by 32768 and then limited, so 2.0 gives 32767. Folding averages each side:
// 1000, -1000, 0 becomes (1000 + 0) / 2 = 500 on the left and -1000 on the right. At 22050 Hz each
// second output frame is the mean of two neighbours, and a one-shot ending on 300 gives 150 before
// silence.
const ConversionCase ConversionCases[] = {
    {"8-bit mono levels",
     Pcm(1, 44100, 8),
     {0x80, 0xC0, 0x00, 0xFF, 0x40},
     0,
     {0, 0, 16384, 16384, -32768, -32768, 32512, 32512, -16384, -16384, 0, 0}},
    {"8-bit stereo keeps its sides",
     Pcm(2, 44100, 8),
     {0x40, 0xC0, 0x81, 0x7F},
     0,
     {-16384, 16384, 256, -256, 0, 0}},
    {"16-bit mono",
     Pcm(1, 44100, 16),
     Samples16({1000, -2000, 32767, -32768}),
     0,
     {1000, 1000, -2000, -2000, 32767, 32767, -32768, -32768, 0, 0}},
    {"16-bit stereo",
     Pcm(2, 44100, 16),
     Samples16({1000, -2000, 3, 4}),
     0,
     {1000, -2000, 3, 4, 0, 0}},
    // Between source frames the output is interpolated; after the last one
    // it leans towards silence.
    {"16-bit mono ramp at 22050 Hz",
     Pcm(1, 22050, 16),
     Samples16({0, 100, 200, 300}),
     0,
     {0, 0, 50, 50, 100, 100, 150, 150, 200, 200, 250, 250, 300, 300, 150, 150, 0, 0}},
    {"16-bit mono ramp at 11025 Hz",
     Pcm(1, 11025, 16),
     Samples16({0, 400, 800}),
     0,
     {0,   0,   100, 100, 200, 200, 300, 300, 400, 400, 500, 500, 600,
      600, 700, 700, 800, 800, 600, 600, 400, 400, 200, 200, 0,   0}},
    {"16-bit stereo ramps at 22050 Hz",
     Pcm(2, 22050, 16),
     Samples16({0, 1000, 100, 900, 200, 800}),
     0,
     {0, 1000, 50, 950, 100, 900, 150, 850, 200, 800, 100, 400, 0, 0}},
    {"8-bit mono ramp at 22050 Hz",
     Pcm(1, 22050, 8),
     {0x80, 0x81, 0x82, 0x83},
     0,
     {0, 0, 128, 128, 256, 256, 384, 384, 512, 512, 640, 640, 768, 768, 384, 384, 0, 0}},
    // A loop leans from its last frame towards its first.
    {"16-bit mono loop at 22050 Hz",
     Pcm(1, 22050, 16),
     Samples16({0, 100, 200, 300}),
     DSBPLAY_LOOPING,
     {0, 0, 50, 50, 100, 100, 150, 150, 200, 200, 250, 250, 300, 300, 150, 150, 0, 0, 50, 50}},
    // Wider samples are heard through their top 16 bits.
    {"24-bit mono",
     Pcm(1, 44100, 24),
     Samples(3, {1000 * 256 + 255, -1000 * 256, 0x7FFFFF}),
     0,
     {1000, 1000, -1000, -1000, 32767, 32767, 0, 0}},
    {"32-bit stereo",
     Pcm(2, 44100, 32),
     Samples(4, {1000 * 65536, -2000 * 65536 + 65535, -2147483647 - 1, 5 * 65536}),
     0,
     {1000, -2000, -32768, 5, 0, 0}},
    {"64-bit mono",
     Pcm(1, 44100, 64),
     Samples(8, {1000LL << 48, -(3LL << 48) + 1}),
     0,
     {1000, 1000, -3, -3, 0, 0}},
    {"32-bit float mono, clipped, NaN silent",
     IeeeFloat(1, 44100, 32),
     FloatSamples<float>({0.5f, -1.0f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}),
     0,
     {16384, 16384, -32768, -32768, 32767, 32767, -32768, -32768, 0, 0, 0, 0}},
    {"64-bit float stereo",
     IeeeFloat(2, 44100, 64),
     FloatSamples<double>({0.25, -0.25}),
     0,
     {8192, -8192, 0, 0}},
    {"16-bit float is silent",
     IeeeFloat(1, 44100, 16),
     Samples16({1000, 1000}),
     0,
     {0, 0, 0, 0, 0, 0}},
    // Odd channels to the left, even ones to the right, each side averaged.
    {"16-bit three channels fold to stereo",
     Pcm(3, 44100, 16),
     Samples16({100, 200, 300, 1000, -1000, 0}),
     0,
     {200, 200, 500, -1000, 0, 0}},
    {"24-bit six channels fold to stereo",
     Pcm(6, 44100, 24),
     Samples(3, {300 << 8, 600 << 8, 0, 0, 900 << 8, -600 << 8}),
     0,
     {400, 0, 0, 0}},
    {"8-bit four channels at 22050 Hz fold and interpolate",
     Pcm(4, 22050, 8),
     {0xC0, 0x40, 0xC0, 0x40, 0x80, 0x80, 0x80, 0x80},
     0,
     {16384, -16384, 8192, -8192, 0, 0, 0, 0, 0, 0}},
    // The lone trailing byte is one frame of silence, then the loop starts over.
    {"odd 16-bit loop",
     Pcm(1, 44100, 16),
     Bytes{0xE8, 0x03, 0x18, 0xFC, 0xFF},
     DSBPLAY_LOOPING,
     {1000, 1000, -1000, -1000, 0, 0, 1000, 1000, -1000, -1000, 0, 0}},
};

TEST_F(SoftDevice, MixConvertsEveryFormatToStereo16AtTheOutputRate) {
  for (const ConversionCase& Case : ConversionCases) {
    IDirectSoundBuffer* B = Make(Case.Format, Case.Content);
    ASSERT_NE(B, nullptr) << Case.Name;
    ASSERT_EQ(B->Play(0, 0, Case.Flags), DS_OK);
    // Two samples make one output frame. The buffer starts playing immediately before, so the
    // first sample mixed is the first of its content with no position to allow for.
    EXPECT_EQ(Mix(Case.Expected.size() / 2), Case.Expected) << Case.Name;
    // A looping row would otherwise go on sounding in the rows after it.
    B->Release();
    Forget(B);
  }
}

// An extensible block plays as the encoding its sub-format names, and the
// buffer keeps the block's own tag.
TEST_F(SoftDevice, ExtensibleBlocksPlayAsTheEncodingTheyName) {
  // The rest of the sub-format identifier after its leading encoding number, the same for both
  // rows.
  static const std::uint8_t Tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  const struct {
    std::uint8_t Encoding;
    WAVEFORMATEX Fixed;
    Bytes Content;
    std::vector<std::int16_t> Expected;
  } Cases[] = {
      {1, Pcm(2, 44100, 24), Samples(3, {1000 << 8, -2000 << 8}), {1000, -2000, 0, 0}},
      {3, IeeeFloat(2, 44100, 32), FloatSamples<float>({0.5f, -0.25f}), {16384, -8192, 0, 0}},
  };
  for (const auto& Case : Cases) {
    // The block is 40 bytes: the plain 18-byte format, the valid bits at 18, a channel mask left
    // zero at 20 and the 16-byte sub-format from 24. A cbSize of 22 declares the part after the
    // first 18 bytes. The alignment is needed because the bytes are read as a WAVEFORMATEX below.
    alignas(WAVEFORMATEX) std::uint8_t Block[40] = {};
    WAVEFORMATEX F = Case.Fixed;
    F.wFormatTag = 0xFFFE;
    F.cbSize = 22;
    std::memcpy(Block, &F, sizeof F);
    // The valid bits equal the container width, so each bit of a sample counts.
    std::memcpy(Block + 18, &F.wBitsPerSample, 2);
    Block[24] = Case.Encoding;
    std::memcpy(Block + 26, Tail, sizeof Tail);
    // Passes the block itself and not a WAVEFORMATEX copied from it; a copy would end after 18
    // bytes and cut off the sub-format the device has to read.
    IDirectSoundBuffer* B = Make(*reinterpret_cast<const WAVEFORMATEX*>(Block), Case.Content);
    ASSERT_NE(B, nullptr);
    ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(Mix(2), Case.Expected) << int{Case.Encoding};
    EXPECT_EQ(Info(B).Format.wFormatTag, 0xFFFE);
    B->Release();
    Forget(B);
  }
}

TEST_F(SoftDevice, RampAt48kHzIsSampledBetweenItsFrames) {
  std::vector<int> Ramp;
  for (int I = 0; I < 300; ++I) Ramp.push_back(100 * I);
  // 300 frames at 48 kHz last about 275 output frames. The 250 mixed here reach source frame 271,
  // so the fade after the last frame stays out of the comparison.
  IDirectSoundBuffer* B = Make(Pcm(1, 48000, 16), Samples16(Ramp));
  ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
  const std::vector<std::int16_t> Out = Mix(250);
  for (int J = 0; J < 250; ++J) {
    // Output frame J falls on source frame J * 48000 / 44100, and the ramp rises by 100 per frame:
    // J = 10 expects about 1088.4. A mixer that took the nearest frame would be off by far more
    // than the 1.0 allowed.
    const double Exact = 100.0 * J * 48000 / 44100;
    EXPECT_NEAR(Out[2 * J], Exact, 1.0) << "frame " << J;
    EXPECT_EQ(Out[2 * J + 1], Out[2 * J]);
  }
}

struct SineCase {
  const char* Name;
  WORD Channels, Bits;
  DWORD Rate;
};

// One second of a 1 kHz tone at rate R, mixed for one second: 2000 sign
// changes in each channel, and its level kept.
TEST_F(SoftDevice, ToneKeepsItsPitchAtEveryRate) {
  // Rates below, at and above the output rate, so the tone is stretched, copied and thinned out.
  const SineCase Cases[] = {
      {"16-bit mono 11025 Hz", 1, 16, 11025}, {"16-bit mono 22050 Hz", 1, 16, 22050},
      {"16-bit mono 44100 Hz", 1, 16, 44100}, {"16-bit mono 48000 Hz", 1, 16, 48000},
      {"8-bit stereo 11025 Hz", 2, 8, 11025}, {"8-bit stereo 22050 Hz", 2, 8, 22050},
      {"8-bit stereo 44100 Hz", 2, 8, 44100}, {"8-bit stereo 48000 Hz", 2, 8, 48000},
  };
  for (const SineCase& Case : Cases) {
    const WAVEFORMATEX Format = Pcm(Case.Channels, Case.Rate, Case.Bits);
    Bytes Content;
    for (DWORD I = 0; I < Case.Rate; ++I) {
      // A part-sample offset keeps most samples off zero.
      const double V = std::sin(2 * std::numbers::pi * 1000.0 * (I + 0.3) / Case.Rate);
      for (WORD C = 0; C < Case.Channels; ++C) {
        // The right channel is the left one inverted, so a mixer that swapped or merged the sides
        // would be noticed.
        const double Side = C == 0 ? V : -V;
        if (Case.Bits == 8) {
          // 100 steps around 128 become 100 * 256 = 25600 after conversion, the same level as the
          // 16-bit content, so one expected peak serves both widths.
          Content.push_back(static_cast<std::uint8_t>(128 + std::lround(100 * Side)));
        } else {
          const Bytes S = Samples16({static_cast<int>(std::lround(25600 * Side))});
          Content.insert(Content.end(), S.begin(), S.end());
        }
      }
    }
    IDirectSoundBuffer* B = Make(Format, Content);
    ASSERT_EQ(B->Play(0, 0, 0), DS_OK);
    const std::vector<std::int16_t> Out = Mix(44100);
    for (int Side = 0; Side < 2; ++Side) {
      int Changes = 0, Peak = 0;
      for (std::size_t J = 1; J < 44100; ++J) {
        const int A = Out[2 * (J - 1) + Side], C = Out[2 * J + Side];
        // Zero counts as positive, so a sample that lands exactly on zero does not add a change of
        // its own. A tone of 1000 cycles crosses twice per cycle, hence 2000.
        if ((A < 0) != (C < 0)) ++Changes;
        Peak = std::max(Peak, std::abs(C));
      }
      EXPECT_NEAR(Changes, 2000, 2) << Case.Name << " side " << Side;
      // The allowance covers the rounding of the samples and crests that interpolation flattens
      // slightly at low rates.
      EXPECT_NEAR(Peak, 25600, 800) << Case.Name << " side " << Side;
    }
    // Opposite sides in stereo, the same in both for mono.
    EXPECT_EQ(Out[100] == Out[101], Case.Channels == 1) << Case.Name;
    B->Release();
    Forget(B);
  }
}

// The mix of a stretch must not depend on how it is cut into calls: every
// cut lands somewhere inside a source frame, at a buffer's end, or at a
// block's.
TEST_F(SoftDevice, MixIsTheSameHoweverTheClockIsCut) {
  const WAVEFORMATEX Formats[] = {
      Pcm(1, 11025, 8),  Pcm(2, 11025, 16),       Pcm(1, 22050, 16),       Pcm(2, 22050, 8),
      Pcm(1, 44100, 16), Pcm(2, 44100, 8),        Pcm(2, 48000, 16),       Pcm(1, 32000, 8),
      Pcm(1, 96000, 16), Pcm(1, 48000, 24),       Pcm(2, 22050, 32),       Pcm(6, 44100, 16),
      Pcm(3, 8000, 64),  IeeeFloat(2, 32000, 32), IeeeFloat(1, 22050, 32), IeeeFloat(2, 44100, 64),
      Pcm(4, 11025, 8)};
  for (const WAVEFORMATEX& Format : Formats) {
    // About a seventh of a second, with a byte added so that formats with wider blocks end in a
    // part of a frame.
    Bytes Content(Format.nAvgBytesPerSec / 7 + 1);  // an odd length, a ragged end
    std::uint32_t Seed = Format.nSamplesPerSec;
    for (std::uint8_t& Byte : Content)
      Byte = static_cast<std::uint8_t>((Seed = Seed * 1103515245u + 12345u) >> 23);
    IDirectSoundBuffer* B = Make(Format, Content);
    ASSERT_NE(B, nullptr);
    // 18900 output frames, three sevenths of a second, take the loop past its end more than once,
    // so cuts and wraps meet.
    constexpr std::uint64_t Length = 3 * 44100 / 7;
    B->Play(0, 0, DSBPLAY_LOOPING);
    const std::vector<std::int16_t> Whole = Mix(Length);
    // The buffer is still playing, so a rewind is enough to start over. It has to drop the
    // position inside the frame as well, or the pieces would be interpolated differently from the
    // whole.
    B->SetCurrentPosition(0);
    std::vector<std::int16_t> Pieces;
    const std::uint64_t Cuts[] = {1, 2, 3, 5, 2048, 4099, 7};
    for (std::size_t I = 0; Pieces.size() < 2 * Length; ++I) {
      // The last piece is cut to what is left, so both results have the same length and can be
      // compared as vectors.
      const std::uint64_t N = std::min(Cuts[I % std::size(Cuts)], Length - Pieces.size() / 2);
      const std::vector<std::int16_t> Piece = Mix(N);
      Pieces.insert(Pieces.end(), Piece.begin(), Piece.end());
    }
    EXPECT_EQ(Pieces, Whole) << Format.nChannels << " channels, " << Format.nSamplesPerSec
                             << " Hz, " << Format.wBitsPerSample << " bits";
    B->Release();
    Forget(B);
  }
}

// The sums saturate, and the mixer keeps count of what it clipped and of
// the loudest sum before the limit; a discarded mix counts nothing. 19
// frames: the WebAssembly build limits eight frames at a time, and the rest
// one by one.
TEST_F(SoftDevice, SumsSaturateInsteadOfWrapping) {
  struct Pair {
    const char* Name;
    WAVEFORMATEX Format;
    // Two sounds of the same format that loop together. Each holds one level throughout, or one
    // per side, so the sum is the same in each output frame.
    Bytes A, B;
    std::int16_t Expected;
    // The largest sum by absolute value before limiting: two buffers at -30000 and -20000 give
    // 50000, not -50000.
    std::int32_t Peak;
    std::uint64_t Clipped;  // of the 38 samples of 19 stereo frames
  };
  // The peak and the clip count are independent. -16384 twice makes -32768, which still fits, so
  // the peak is 32768 with nothing clipped. In the stereo row only the left side exceeds the
  // range, once in each of 19 frames, and the right side stays at 10 + 10 = 20.
  const Pair Cases[] = {
      {"16-bit loud", Mono16, Samples16({30000, 30000}), Samples16({30000, 30000}), 32767, 60000,
       38},
      {"16-bit loud negative", Mono16, Samples16({-30000, -30000}), Samples16({-20000, -20000}),
       -32768, 50000, 38},
      {"16-bit stereo, one side loud", Stereo16, Samples16({30000, 10, 30000, 10}),
       Samples16({30000, 10, 30000, 10}), 32767, 60000, 19},
      {"8-bit top", Mono8, Bytes(4, 0xFF), Bytes(4, 0xFF), 32767, 65024, 38},
      {"8-bit bottom", Mono8, Bytes(4, 0x00), Bytes(4, 0x00), -32768, 65536, 38},
      {"full scale exactly is no clip", Mono16, Samples16({-16384, -16384}),
       Samples16({-16384, -16384}), -32768, 32768, 0},
      {"within range adds exactly", Mono16, Samples16({1000, 1000}), Samples16({-300, -300}), 700,
       700, 0},
  };
  // Drops what earlier mixes counted, so the first row starts from zero. Each later row is covered
  // by the previous row's own call.
  standin::TakeMixLevels();
  for (const Pair& Case : Cases) {
    IDirectSoundBuffer* A = Make(Case.Format, Case.A);
    IDirectSoundBuffer* B = Make(Case.Format, Case.B);
    ASSERT_TRUE(A != nullptr && B != nullptr) << Case.Name;
    A->Play(0, 0, DSBPLAY_LOOPING);
    B->Play(0, 0, DSBPLAY_LOOPING);
    const std::vector<std::int16_t> Out = Mix(19);
    for (std::size_t I = 0; I < Out.size(); ++I)
      EXPECT_EQ(Out[I], Case.Format.nChannels == 2 && I % 2 == 1 ? 20 : Case.Expected) << Case.Name;
    // Discarded between the mix and the reading of its levels: if these five frames counted,
    // Samples would be 48 and not 38.
    standin::MixFrames(nullptr, 5);
    const standin::MixLevels Levels = standin::TakeMixLevels();
    EXPECT_EQ(Levels.Samples, 38u) << Case.Name;
    EXPECT_EQ(Levels.Peak, Case.Peak) << Case.Name;
    EXPECT_EQ(Levels.Clipped, Case.Clipped) << Case.Name;
    A->Release();
    B->Release();
    Forget(A);
    Forget(B);
  }
}

TEST_F(SoftDevice, SilentDeviceWritesSilenceAndStoppedBuffersAreNotHeard) {
  IDirectSoundBuffer* B = Make(Mono16, Samples16({5000, 5000, 5000, 5000}));
  // The buffer exists but has not been played. The mixer must still write its output, since the
  // vector arrives filled with something other than zero.
  EXPECT_EQ(Mix(3), std::vector<std::int16_t>(6, 0));
  B->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_EQ(Mix(1), (std::vector<std::int16_t>{5000, 5000}));
  B->Stop();
  // After a stop even a long stretch is pure silence, with no interpolated tail from the last
  // frame heard.
  EXPECT_EQ(Mix(4000), std::vector<std::int16_t>(8000, 0));
}

// ---- Lifetime, counters, trace --------------------------------------------

TEST_F(SoftDevice, ReleaseGivesBackAndCountersFollow) {
  IDirectSoundBuffer* First = Make(Mono8, 100);
  IDirectSoundBuffer* Second = Make(Mono16, 100);
  EXPECT_EQ(standin::Live().Buffers, 2);
  EXPECT_EQ(standin::Live().Devices, 1);
  std::vector<standin::BufferInfo> Live = standin::LiveBuffers();
  ASSERT_EQ(Live.size(), 2u);
  // Serials grow by one per buffer, and the list is in order of creation, so the 8-bit buffer
  // comes first.
  EXPECT_EQ(Live[1].Serial, Live[0].Serial + 1);
  EXPECT_EQ(Live[0].Format.wBitsPerSample, 8);

  EXPECT_EQ(First->Release(), 0u);
  Forget(First);
  standin::BufferInfo Gone;
  // First is released by now, so its address serves purely as a key to look up. The lookup has to
  // fail by itself, without reading the object.
  EXPECT_FALSE(standin::DescribeBuffer(First, Gone));
  Live = standin::LiveBuffers();
  ASSERT_EQ(Live.size(), 1u);
  EXPECT_EQ(Live[0].Format.wBitsPerSample, 16);
  EXPECT_EQ(standin::Live().Buffers, 1);

  // A buffer outlives the device that made it, and still plays.
  Second->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_EQ(Device->Release(), 0u);
  // Tells TearDown that the device is already gone; it would release it again otherwise.
  Device = nullptr;
  EXPECT_EQ(standin::Live().Devices, 0);
  Mix(10);
  // Ten frames of 16-bit mono after the device was released: 20 bytes, so the mixer does not need
  // a living device to move a buffer.
  EXPECT_EQ(Info(Second).PlayCursor, 20u);
}

TEST_F(SoftDevice, TraceRecordsEveryCallWithClockSerialValueAndResult) {
  using Op = standin::DeviceOp;
  standin::EnableDeviceTrace(true);
  // The fixture's device was made before tracing began, so a second one is needed to get a
  // device's creation and release into the trace.
  IDirectSound* Other = nullptr;
  DirectSoundCreate(nullptr, &Other, nullptr);
  Other->SetCooperativeLevel(nullptr, DSSCL_NORMAL);
  IDirectSoundBuffer* B = Make(Mono16, 100);
  // The serial is asked for at run time because it depends on how many buffers were made before.
  const std::uint32_t S = Info(B).Serial;
  LPVOID P1 = nullptr, P2 = nullptr;
  DWORD N1 = 0, N2 = 0;
  B->Lock(0, 100, &P1, &N1, &P2, &N2, 0);
  B->Unlock(P1, N1, P2, 0);
  // Nothing has been mixed since tracing began, so the calls already made carry this same clock
  // value. The seven frames mixed below separate the two groups of records.
  const std::uint64_t T0 = standin::DeviceClock();
  B->SetCurrentPosition(4);
  B->Play(0, 0, DSBPLAY_LOOPING);
  Mix(7);
  DWORD Word = 0;
  B->GetStatus(&Word);
  B->Stop();
  B->GetStatus(&Word);
  B->SetCurrentPosition(100);
  // Switching the trace off pauses recording and keeps the records made so far; switching it on
  // again continues the same list.
  standin::EnableDeviceTrace(false);
  B->Play(0, 0, 0);  // not recorded
  standin::EnableDeviceTrace(true);
  Forget(B);
  B->Release();
  Other->Release();
  standin::EnableDeviceTrace(false);

  // The value depends on the call: the new buffer's serial for CreateSoundBuffer, the position or
  // flags passed in, or the status word GetStatus gave back. Calls on a device carry buffer 0.
  // Refused calls are recorded too, with the value that was asked for, as the position of 100
  // shows.
  const std::vector<standin::DeviceCall> Want = {
      {T0, 0, Op::CreateDevice, 0, DS_OK},
      {T0, 0, Op::SetCooperativeLevel, 0, DSERR_INVALIDPARAM},
      {T0, 0, Op::CreateSoundBuffer, S, DS_OK},
      {T0, S, Op::Lock, 0, DS_OK},
      {T0, S, Op::Unlock, 0, DS_OK},
      {T0, S, Op::SetCurrentPosition, 4, DS_OK},
      {T0, S, Op::Play, DSBPLAY_LOOPING, DS_OK},
      {T0 + 7, S, Op::GetStatus, Looping, DS_OK},
      {T0 + 7, S, Op::Stop, 0, DS_OK},
      {T0 + 7, S, Op::GetStatus, 0, DS_OK},
      {T0 + 7, S, Op::SetCurrentPosition, 100, DSERR_INVALIDPARAM},
      {T0 + 7, S, Op::ReleaseBuffer, 0, DS_OK},
      {T0 + 7, 0, Op::ReleaseDevice, 0, DS_OK},
  };
  const std::vector<standin::DeviceCall> Got = standin::TakeDeviceTrace();
  // Stops here on a different count, because the loop below indexes both lists with the same
  // number.
  ASSERT_EQ(Got.size(), Want.size());
  for (std::size_t I = 0; I < Want.size(); ++I) {
    EXPECT_EQ(Got[I].Frame, Want[I].Frame) << I;
    EXPECT_EQ(Got[I].Buffer, Want[I].Buffer) << I;
    // Compared by name so that a mismatch prints readable operations.
    EXPECT_EQ(standin::DeviceOpName(Got[I].Op), std::string(standin::DeviceOpName(Want[I].Op)))
        << I;
    EXPECT_EQ(Got[I].Value, Want[I].Value) << I;
    EXPECT_EQ(Got[I].Result, Want[I].Result) << I;
  }
  // Taking the trace also empties it.
  EXPECT_TRUE(standin::TakeDeviceTrace().empty());
  EXPECT_STREQ(standin::DeviceOpName(Op::SetCurrentPosition), "SetCurrentPosition");
  EXPECT_STREQ(standin::DeviceOpName(Op::ReleaseBuffer), "ReleaseBuffer");
}

// ---- Injected failures ------------------------------------------------------

TEST_F(SoftDevice, InjectedFailuresFailAsAnnounced) {
  using standin::Call;
  // Made before the first failure is armed, so that it is not the creation that fails.
  IDirectSoundBuffer* B = Make(Mono16, 100);

  standin::InjectFailure(Call::DirectSoundCreate);
  IDirectSound* Other = reinterpret_cast<IDirectSound*>(std::uintptr_t{0x1234});
  EXPECT_EQ(DirectSoundCreate(nullptr, &Other, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(Other, nullptr);
  EXPECT_EQ(standin::Live().Devices, 1);

  standin::InjectFailure(Call::SetCooperativeLevel);
  EXPECT_EQ(Device->SetCooperativeLevel(Window, DSSCL_NORMAL), DSERR_INVALIDPARAM);
  // An injected failure is used up by the call it hits; the same call with the same arguments then
  // succeeds.
  EXPECT_EQ(Device->SetCooperativeLevel(Window, DSSCL_NORMAL), DS_OK);

  standin::InjectFailure(Call::CreateSoundBuffer);
  const DSBUFFERDESC D = Description(&Mono16, 100);
  // Starts as a real buffer, so the check below shows that a failed creation clears the pointer.
  // The count after it shows that B is the one buffer alive.
  IDirectSoundBuffer* None = B;
  EXPECT_EQ(Device->CreateSoundBuffer(&D, &None, nullptr), DSERR_OUTOFMEMORY);
  EXPECT_EQ(None, nullptr);
  EXPECT_EQ(standin::Live().Buffers, 1);

  LPVOID P1 = nullptr, P2 = nullptr;
  DWORD N1 = 0, N2 = 0;
  standin::InjectFailure(Call::Lock);
  EXPECT_EQ(B->Lock(0, 100, &P1, &N1, &P2, &N2, 0), DSERR_INVALIDCALL);
  // The failed lock was not taken, so the next lock needs no unlock first.
  EXPECT_FALSE(Info(B).Locked);

  standin::InjectFailure(Call::LockEmptyRegion);
  N1 = N2 = 77;
  // Normally 50 bytes from offset 50 and 50 from the start. The injected result is a success with
  // both regions empty, which a caller notices only by looking at the lengths; the buffer is
  // locked all the same and needs its unlock.
  ASSERT_EQ(B->Lock(50, 100, &P1, &N1, &P2, &N2, 0), DS_OK);
  EXPECT_EQ(N1, 0u);
  EXPECT_EQ(P2, nullptr);
  EXPECT_EQ(N2, 0u);
  EXPECT_TRUE(Info(B).Locked);

  standin::InjectFailure(Call::Unlock);
  EXPECT_EQ(B->Unlock(P1, N1, P2, N2), DSERR_INVALIDPARAM);
  // The failed unlock keeps the lock, so repeating the call with the same regions is valid and
  // ends it.
  EXPECT_TRUE(Info(B).Locked);
  EXPECT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK);

  // A failed status query leaves the caller's word exactly as it was.
  B->Play(0, 0, DSBPLAY_LOOPING);
  standin::InjectFailure(Call::GetStatus);
  // A pattern that is no status value, so any write to the word by the failing query would be
  // seen.
  DWORD Word = 0xA5A5A5A5;
  EXPECT_EQ(B->GetStatus(&Word), DSERR_INVALIDPARAM);
  EXPECT_EQ(Word, 0xA5A5A5A5u);
  EXPECT_EQ(B->GetStatus(&Word), DS_OK);
  EXPECT_EQ(Word, Looping);
}

TEST_F(SoftDevice, EveryUseOfACallCountsTowardsItsInjectedFailure) {
  using standin::Call;
  IDirectSoundBuffer* B = Make(Mono16, 100);
  // The third query fails, whatever the buffer is doing.
  standin::InjectFailure(Call::GetStatus, 2);
  // The number given with the failure is how many uses pass first: 2 lets two queries through and
  // fails the third. The null query is refused on its own account but still counts as the second.
  DWORD Word = 0;
  EXPECT_EQ(B->GetStatus(&Word), DS_OK);
  EXPECT_EQ(B->GetStatus(nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->GetStatus(&Word), DSERR_INVALIDPARAM);
  EXPECT_EQ(B->GetStatus(&Word), DS_OK);

  // Each Lock is a use of both lock failures, refused or not.
  standin::InjectFailure(Call::LockEmptyRegion, 1);
  LPVOID P1 = nullptr, P2 = nullptr;
  DWORD N1 = 0, N2 = 0;
  // Refused for its size of zero, this lock is the one use allowed to pass, so the next lock gets
  // the empty region although it is the first to succeed.
  EXPECT_EQ(B->Lock(0, 0, &P1, &N1, &P2, &N2, 0), DSERR_INVALIDPARAM);
  ASSERT_EQ(B->Lock(0, 10, &P1, &N1, &P2, &N2, 0), DS_OK);
  EXPECT_EQ(N1, 0u);
  // An empty region is handed back like any other, with length 0. The lock after it gets its full
  // 10 bytes, as the failure is spent.
  ASSERT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK);
  ASSERT_EQ(B->Lock(0, 10, &P1, &N1, &P2, &N2, 0), DS_OK);
  EXPECT_EQ(N1, 10u);
  ASSERT_EQ(B->Unlock(P1, N1, P2, N2), DS_OK);
}

}  // namespace
