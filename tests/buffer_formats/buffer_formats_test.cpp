// Which buffer formats the sound device creates, and with what result it
// refuses the rest. The same table runs on the stand-in device and on the
// real DirectSound, so a disagreement between the two fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sound/sound_bank.h"

#if !defined(_WIN32)
#include "platform/posix/standin.h"
#include "tests/support/live_objects.h"
#endif

namespace {

struct FormatCase {
  WORD Tag;
  WORD Channels;
  DWORD Rate;
  WORD Bits;
  int AlignChange;  // added to one frame's bytes
  HRESULT Expected;
};

constexpr WORD Pcm = WAVE_FORMAT_PCM;

WAVEFORMATEX FormatOf(const FormatCase& C) {
  WAVEFORMATEX F{};
  F.wFormatTag = C.Tag;
  F.nChannels = C.Channels;
  F.nSamplesPerSec = C.Rate;
  F.wBitsPerSample = C.Bits;
  F.nBlockAlign = static_cast<WORD>(C.Channels * C.Bits / 8 + C.AlignChange);
  F.nAvgBytesPerSec = C.Rate * F.nBlockAlign;
  F.cbSize = 0;
  return F;
}

std::string Name(const FormatCase& C) {
  char Text[96];
  std::snprintf(Text, sizeof Text, "tag %u, %u ch, %lu Hz, %u bits, align %+d", C.Tag, C.Channels,
                static_cast<unsigned long>(C.Rate), C.Bits, C.AlignChange);
  return Text;
}

std::string Hex(HRESULT Result) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%08lX", static_cast<unsigned long>(Result));
  return Text;
}

class BufferFormats : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DirectSoundCreate(nullptr, &Device, nullptr), DS_OK);
#if defined(_WIN32)
    ASSERT_EQ(Device->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL), DS_OK);
#endif
  }
  void TearDown() override {
    if (Device != nullptr) Device->Release();
#if !defined(_WIN32)
    EXPECT_TRUE(test_support::NothingLeftAlive());
#endif
  }

  // Creates a buffer of Bytes (a hundred frames when 0) with the gauge's own
  // description, releases it, and gives the result.
  HRESULT Create(const WAVEFORMATEX& Format, DWORD Bytes = 0) {
    WAVEFORMATEX Copy = Format;
    if (Bytes == 0) Bytes = Format.nBlockAlign > 0 ? 100u * Format.nBlockAlign : 400u;
    DSBUFFERDESC Description;
    DescribeSlotBuffer(Description, &Copy, Bytes);
    IDirectSoundBuffer* Buffer = nullptr;
    const HRESULT Result = Device->CreateSoundBuffer(&Description, &Buffer, nullptr);
    if (Buffer != nullptr) Buffer->Release();
    if (Result != DS_OK && Buffer != nullptr) ADD_FAILURE() << "a refused buffer was handed out";
    return Result;
  }

  void Run(const std::vector<FormatCase>& Cases) {
    for (const FormatCase& C : Cases)
      EXPECT_EQ(Hex(Create(FormatOf(C))), Hex(C.Expected)) << Name(C);
  }

  IDirectSound* Device = nullptr;
};

constexpr WORD Float = 3;
constexpr HRESULT NotImplemented = static_cast<HRESULT>(0x80004001u);

// PCM of whole-byte samples, of any width and any number of channels.
TEST_F(BufferFormats, PcmOfWholeByteSamplesInAnyNumberOfChannels) {
  std::vector<FormatCase> Cases;
  for (WORD Bits : {8, 16, 24, 32, 64})
    for (WORD Channels = 1; Channels <= 8; ++Channels)
      Cases.push_back({Pcm, Channels, 44100, Bits, 0, DS_OK});
  for (WORD Bits : {40, 48, 128, 1024}) Cases.push_back({Pcm, 1, 44100, Bits, 0, DS_OK});
  for (WORD Channels : {9, 16, 255, 1000}) Cases.push_back({Pcm, Channels, 22050, 16, 0, DS_OK});
  Run(Cases);
}

TEST_F(BufferFormats, AnyRateButZero) {
  std::vector<FormatCase> Cases;
  for (DWORD Rate :
       {1u, 99u, 100u, 8000u, 200000u, 200001u, 384000u, 1000000u, 4000000u, 0xFFFFFFFFu})
    Cases.push_back({Pcm, 1, Rate, 8, 0, DS_OK});
  Cases.push_back({Pcm, 2, 0, 16, 0, DSERR_INVALIDPARAM});
  Run(Cases);
}

TEST_F(BufferFormats, FramesThatAreNotWholeBytesOrNotOneFrameAreInvalid) {
  Run({
      {Pcm, 0, 44100, 16, 0, DSERR_INVALIDPARAM},
      {Pcm, 1, 44100, 0, 0, DSERR_INVALIDPARAM},
      {Pcm, 1, 44100, 4, 0, DSERR_INVALIDPARAM},
      {Pcm, 2, 44100, 4, 0, DSERR_INVALIDPARAM},
      {Pcm, 1, 44100, 7, 0, DSERR_INVALIDPARAM},
      {Pcm, 1, 44100, 12, 0, DSERR_INVALIDPARAM},
      {Pcm, 2, 44100, 12, 0, DSERR_INVALIDPARAM},  // three bytes a frame, still half samples
      {Pcm, 1, 48000, 20, 0, DSERR_INVALIDPARAM},
      {Pcm, 2, 44100, 16, 1, DSERR_INVALIDPARAM},
      {Pcm, 2, 44100, 16, -1, DSERR_INVALIDPARAM},
      {Pcm, 2, 44100, 16, -2, DSERR_INVALIDPARAM},  // 8-bit stereo's frame on 16-bit stereo
      {Pcm, 1, 44100, 16, 2, DSERR_INVALIDPARAM},
      {Float, 1, 44100, 12, 0, DSERR_INVALIDPARAM},
      {Float, 2, 44100, 32, 1, DSERR_INVALIDPARAM},
  });
}

// Floating point is created in any whole-byte width; every other tag is not
// implemented, and an extensible block that names no known format is invalid.
TEST_F(BufferFormats, FloatIsCreatedOtherTagsAreNot) {
  Run({
      {Float, 1, 44100, 32, 0, DS_OK},
      {Float, 2, 48000, 64, 0, DS_OK},
      {Float, 1, 44100, 8, 0, DS_OK},
      {Float, 1, 44100, 16, 0, DS_OK},
      {Float, 6, 44100, 24, 0, DS_OK},
      {0, 1, 44100, 16, 0, NotImplemented},
      {2, 1, 22050, 4, 0, NotImplemented},  // Microsoft ADPCM
      {6, 1, 8000, 8, 0, NotImplemented},   // A-law
      {0x11, 1, 22050, 4, 0, NotImplemented},
      {0x55, 2, 44100, 0, 0, NotImplemented},
      {0xFFFE, 2, 44100, 16, 0, DSERR_INVALIDPARAM},
  });
}

// An extensible block is taken for the PCM or float it names, with valid
// bits up to the sample width; its channel mask is not checked.
struct ExtensibleCase {
  const char* Name;
  WORD Channels, Bits, ValidBits;
  DWORD ChannelMask;
  std::uint8_t SubFormat;  // the tag the sub-format names; 0: an all-zero identifier
  WORD ExtraBytes;
  HRESULT Expected;
};

TEST_F(BufferFormats, ExtensibleBlocksNameTheirEncoding) {
  const ExtensibleCase Cases[] = {
      {"16-bit stereo PCM", 2, 16, 16, 0x3, 1, 22, DS_OK},
      {"24-bit stereo PCM", 2, 24, 24, 0x3, 1, 22, DS_OK},
      {"24 valid bits in 32", 2, 32, 24, 0x3, 1, 22, DS_OK},
      {"no valid bits given", 1, 16, 0, 0x4, 1, 22, DS_OK},
      {"more valid bits than the width", 1, 16, 24, 0x4, 1, 22, DSERR_INVALIDPARAM},
      {"no channel mask", 2, 16, 16, 0, 1, 22, DS_OK},
      {"mask of six for two channels", 2, 16, 16, 0x3F, 1, 22, DS_OK},
      {"eight channels", 8, 16, 16, 0xFF, 1, 22, DS_OK},
      {"extension cut short", 2, 16, 16, 0x3, 1, 21, DSERR_INVALIDPARAM},
      {"more extra bytes", 2, 16, 16, 0x3, 1, 40, DS_OK},
      {"32-bit float", 2, 32, 32, 0x3, 3, 22, DS_OK},
      {"16-bit float", 1, 16, 16, 0x4, 3, 22, DS_OK},
      {"Microsoft ADPCM inside", 1, 16, 16, 0x4, 2, 22, DSERR_INVALIDPARAM},
      {"A-law inside", 1, 8, 8, 0x4, 6, 22, DSERR_INVALIDPARAM},
      {"nothing named", 2, 16, 16, 0x3, 0, 22, DSERR_INVALIDPARAM},
      {"12-bit PCM", 1, 12, 12, 0x4, 1, 22, DSERR_INVALIDPARAM},
      {"no channels", 0, 16, 16, 0, 1, 22, DSERR_INVALIDPARAM},
  };
  static const std::uint8_t Tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  for (const ExtensibleCase& C : Cases) {
    // The fixed fields, valid bits, channel mask, sub-format, and room for
    // extra bytes beyond the extension.
    alignas(WAVEFORMATEX) std::uint8_t Block[18 + 40] = {};
    WAVEFORMATEX F = FormatOf({0xFFFE, C.Channels, 44100, C.Bits, 0, DS_OK});
    F.cbSize = C.ExtraBytes;
    std::memcpy(Block, &F, sizeof F);
    std::memcpy(Block + 18, &C.ValidBits, 2);
    std::memcpy(Block + 20, &C.ChannelMask, 4);
    if (C.SubFormat != 0) {
      Block[24] = C.SubFormat;
      std::memcpy(Block + 26, Tail, sizeof Tail);
    }
    WAVEFORMATEX Head;
    std::memcpy(&Head, Block, sizeof Head);
    DSBUFFERDESC Description;
    DescribeSlotBuffer(Description, reinterpret_cast<WAVEFORMATEX*>(Block),
                       Head.nBlockAlign > 0 ? 100u * Head.nBlockAlign : 400u);
    IDirectSoundBuffer* Buffer = nullptr;
    const HRESULT Result = Device->CreateSoundBuffer(&Description, &Buffer, nullptr);
    if (Buffer != nullptr) Buffer->Release();
    EXPECT_EQ(Hex(Result), Hex(C.Expected)) << C.Name;
  }
}

// Lengths need not be whole frames; the byte rate is not checked against
// the frames, but must not be 0; extra bytes of a PCM block are ignored.
TEST_F(BufferFormats, LengthsAndTheRestOfTheBlock) {
  const WAVEFORMATEX Mono16 = FormatOf({Pcm, 1, 22050, 16, 0, DS_OK});
  const WAVEFORMATEX Stereo16 = FormatOf({Pcm, 2, 44100, 16, 0, DS_OK});
  WAVEFORMATEX OddAverage = Stereo16, NoAverage = Stereo16, Extra = Stereo16;
  OddAverage.nAvgBytesPerSec = 12345;
  NoAverage.nAvgBytesPerSec = 0;
  Extra.cbSize = 22;
  struct {
    const char* Name;
    const WAVEFORMATEX& Format;
    DWORD Bytes;
    HRESULT Expected;
  } const Cases[] = {
      {"28665 bytes of 16-bit mono", Mono16, 28665, DS_OK},
      {"3 bytes", Mono16, 3, DSERR_INVALIDPARAM},
      {"4 bytes", Mono16, 4, DS_OK},
      {"5 bytes of 4-byte frames", Stereo16, 5, DS_OK},
      {"0x0FFFFFFF bytes", Mono16, 0x0FFFFFFF, DS_OK},
      {"0x10000000 bytes", Mono16, 0x10000000, DSERR_INVALIDPARAM},
      {"byte rate 12345", OddAverage, 400, DS_OK},
      {"byte rate 0", NoAverage, 400, DSERR_INVALIDPARAM},
      {"22 extra bytes", Extra, 400, DS_OK},
  };
  for (const auto& C : Cases) EXPECT_EQ(Hex(Create(C.Format, C.Bytes)), Hex(C.Expected)) << C.Name;
}

}  // namespace
