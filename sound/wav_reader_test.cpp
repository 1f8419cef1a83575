#include "sound/wav_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gauge_folder.h"
#include "tests/support/riff_writer.h"

#if !defined(_WIN32)
#include "platform/posix/standin.h"
#include "tests/support/live_objects.h"
#endif

namespace {

using riff::Bytes;

// Codes that come from the platform rather than from the reader: on Windows
// their values are the multimedia system's, so only "not ours, not zero" is
// checked.
bool IsPlatformCode(int Code) {
  return Code != 0 && Code != WavErrNoMemory && Code != WavErrCannotOpen && Code != WavErrNotWave &&
         Code != WavErrCannotRead && Code != WavErrCorrupt;
}

// The case tables' convention: a wanted code of 0 stands for any code of the
// platform's.
void ExpectCode(int Code, int Wanted) {
  if (Wanted == 0) {
    EXPECT_TRUE(IsPlatformCode(Code)) << "code " << Code;
  } else {
    EXPECT_EQ(Code, Wanted);
  }
}

const Bytes Mono8 = riff::PcmFormat(1, 22050, 8);
const Bytes Stereo16 = riff::PcmFormat(2, 44100, 16);

// A format chunk's first 16 bytes with a tag other than PCM (IMA ADPCM).
const Bytes Adpcm = riff::FormatFields(0x11, 1, 22050, 11100, 512, 4);

// What WavOpen hands back, closed again when the test ends.
struct Opened {
  int Code = -1;
  HMMIO File = nullptr;
  WAVEFORMATEX* Format = nullptr;
  MMCKINFO Riff{};
  MMCKINFO Data{};

  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() { WavClose(File, Format); }

  Bytes Block() const {
    const auto* Start = reinterpret_cast<const std::uint8_t*>(Format);
    return Bytes(Start, Start + sizeof(WAVEFORMATEX) + Format->cbSize);
  }
};

// The block the reader should build from a format chunk's bytes: the 16
// fixed bytes, then cbSize and the extra bytes.
Bytes ExpectedBlock(const Bytes& Fixed, const Bytes& Extra = {}) {
  Bytes Out(Fixed.begin(), Fixed.begin() + 16);
  riff::PutU16(Out, static_cast<std::uint16_t>(Extra.size()));
  riff::Append(Out, Extra);
  return Out;
}

// Each test runs in a fresh folder of its own, made the current folder, so
// that relative names resolve as they do for the gauge.
class WavReaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
#if !defined(_WIN32)
    standin::ClearFailures();
    EXPECT_TRUE(test_support::NothingLeftAlive());
#endif
  }

  void Put(const std::string& Name, const Bytes& File) {
    riff::WriteFile(Scratch.Root / Name, File);
  }

  // Opens Name with both out-parameters holding something beforehand, so
  // that a failure which forgets to clear them shows.
  void Open(const std::string& Name, Opened& Into) {
    static int Sentinel;
    Into.File = reinterpret_cast<HMMIO>(&Sentinel);
    Into.Format = reinterpret_cast<WAVEFORMATEX*>(&Sentinel);
    Into.Code = WavOpen(Name.c_str(), Into.File, Into.Format, Into.Riff);
  }

  // Opens and seeks to the data; fails the test if either step fails.
  void OpenAtData(const std::string& Name, Opened& Into) {
    Open(Name, Into);
    ASSERT_EQ(Into.Code, 0);
    ASSERT_EQ(WavSeekData(Into.File, Into.Data, Into.Riff), 0);
  }

  Bytes ReadAll(Opened& F, std::uint32_t Length, int& Code) {
    Bytes Out(Length);
    std::uint32_t Got = 0xDEADBEEF;
    Code = WavRead(F.File, Length, Out.data(), F.Data, Got);
    Out.resize(std::min<std::uint32_t>(Got, Length));
    return Out;
  }

  gauge_folder::Folder Scratch;
};

// ---- Files that open --------------------------------------------------------

struct GoodCase {
  const char* Name;
  Bytes File;
  Bytes Block;    // the format block expected, cbSize and extra bytes included
  Bytes Samples;  // what one read of the whole data delivers
};

const Bytes Samples1001 = riff::Pattern(1001, 7);
const Bytes Extra32 = riff::Pattern(32, 9);

std::vector<GoodCase> GoodCases() {
  using riff::Writer;
  return {
      {"FormatThenData", riff::SimpleWave(Mono8, Samples1001), ExpectedBlock(Mono8), Samples1001},
      {"DataBeforeFormat", Writer().Chunk("data", Samples1001).Chunk("fmt ", Stereo16).Build(),
       ExpectedBlock(Stereo16), Samples1001},
      {"UnknownChunksAroundAndBetween",
       Writer()
           .Chunk("LIST", riff::Pattern(27, 2))
           .Chunk("fmt ", Mono8)
           .Chunk("junk", riff::Pattern(3, 3))
           .Chunk("data", Samples1001)
           .Chunk("cue ", riff::Pattern(24, 4))
           .Build(),
       ExpectedBlock(Mono8), Samples1001},
      // 17 bytes of format: the pad byte after them must be stepped over too.
      {"OddFormatChunkWithPad",
       Writer()
           .Chunk("fmt ", riff::Truncated(riff::WithExtra(Mono8, {}), 17))
           .Chunk("data", Samples1001)
           .Build(),
       ExpectedBlock(Mono8), Samples1001},
      {"PcmEighteenByteFormat",
       Writer().Chunk("fmt ", riff::WithExtra(Stereo16, {})).Chunk("data", Samples1001).Build(),
       ExpectedBlock(Stereo16), Samples1001},
      // PCM has no extra-size word: whatever follows the 16 bytes is ignored.
      {"PcmIgnoresAnExtraSizeWord",
       Writer()
           .Chunk("fmt ", riff::WithExtra(Stereo16, riff::Pattern(6, 5), std::uint16_t{6}))
           .Chunk("data", Samples1001)
           .Build(),
       ExpectedBlock(Stereo16), Samples1001},
      {"NonPcmWithoutExtraBytes",
       Writer().Chunk("fmt ", riff::WithExtra(Adpcm, {})).Chunk("data", Samples1001).Build(),
       ExpectedBlock(Adpcm), Samples1001},
      {"NonPcmWithThirtyTwoExtraBytes",
       Writer().Chunk("fmt ", riff::WithExtra(Adpcm, Extra32)).Chunk("data", Samples1001).Build(),
       ExpectedBlock(Adpcm, Extra32), Samples1001},
      // The extra-size word is read after the 16 fixed bytes whatever the
      // chunk's size: here it is the first two bytes of the next chunk's id.
      {"ExtraBytesReadPastASixteenByteChunk",
       Writer()
           .Chunk("fmt ", Adpcm)
           .Raw({0x02, 0x00, 'a', 'b', 0x00, 0x00, 0x00, 0x00})
           .Chunk("data", Samples1001)
           .Build(),
       ExpectedBlock(Adpcm, {'a', 'b'}), Samples1001},
      {"EmptyDataChunk", riff::SimpleWave(Mono8, {}), ExpectedBlock(Mono8), {}},
  };
}

TEST_F(WavReaderTest, OpensSeeksAndReadsEveryLayout) {
  for (const GoodCase& Case : GoodCases()) {
    SCOPED_TRACE(Case.Name);
    const std::string Name = std::string(Case.Name) + ".wav";
    Put(Name, Case.File);
    Opened F;
    Open(Name, F);
    ASSERT_EQ(F.Code, 0);
    ASSERT_NE(F.File, nullptr);
    ASSERT_NE(F.Format, nullptr);
    EXPECT_EQ(F.Block(), Case.Block);
    EXPECT_EQ(F.Riff.ckid, mmioFOURCC('R', 'I', 'F', 'F'));
    EXPECT_EQ(F.Riff.fccType, mmioFOURCC('W', 'A', 'V', 'E'));
    EXPECT_EQ(F.Riff.cksize, Case.File.size() - 8);
    EXPECT_EQ(F.Riff.dwDataOffset, 8u);

    ASSERT_EQ(WavSeekData(F.File, F.Data, F.Riff), 0);
    EXPECT_EQ(F.Data.ckid, mmioFOURCC('d', 'a', 't', 'a'));
    EXPECT_EQ(F.Data.cksize, Case.Samples.size());
    int Code = -1;
    EXPECT_EQ(ReadAll(F, static_cast<std::uint32_t>(Case.Samples.size()), Code), Case.Samples);
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(F.Data.cksize, 0u);
  }
}

// ---- Files that do not open ---------------------------------------------------

struct BadCase {
  const char* Name;
  std::optional<Bytes> File;  // none: no such file
  int Code;                   // 0: any code of the platform's
};

std::vector<BadCase> BadCases() {
  using riff::Writer;
  const Bytes Good = riff::SimpleWave(Mono8, riff::Pattern(100));
  const Bytes AdpcmFile =
      Writer().Chunk("fmt ", riff::WithExtra(Adpcm, Extra32)).Chunk("data", {}).Build();
  // Offset of the first byte of the format chunk's data in both files.
  constexpr std::size_t FormatData = 12 + 8;
  return {
      {"Missing", std::nullopt, WavErrCannotOpen},
      {"Empty", Bytes{}, 0},
      {"HeaderCutShort", riff::Truncated(Good, 6), 0},
      {"NotRiff", Writer().RiffId("RIFX").Chunk("fmt ", Mono8).Build(), WavErrNotWave},
      {"ListFirst", Writer().RiffId("LIST").Chunk("fmt ", Mono8).Build(), WavErrNotWave},
      {"OtherForm", Writer("AVI ").Chunk("fmt ", Mono8).Build(), WavErrNotWave},
      {"NoFormatChunk", Writer().Chunk("data", riff::Pattern(100)).Build(), 0},
      {"FormatTooShort", Writer().Chunk("fmt ", riff::Truncated(Mono8, 14)).Build(), WavErrNotWave},
      {"CutInsideFixedFields", riff::Truncated(Good, FormatData + 10), WavErrCannotRead},
      {"NonPcmCutBeforeExtraSize", riff::Truncated(AdpcmFile, FormatData + 16), WavErrCannotRead},
      {"NonPcmCutInsideExtraSize", riff::Truncated(AdpcmFile, FormatData + 17), WavErrCannotRead},
      {"NonPcmCutInsideExtraBytes", riff::Truncated(AdpcmFile, FormatData + 18 + 10),
       WavErrNotWave},
  };
}

TEST_F(WavReaderTest, FailedOpenLeavesNothingBehind) {
  for (const BadCase& Case : BadCases()) {
    SCOPED_TRACE(Case.Name);
    const std::string Name = std::string(Case.Name) + ".wav";
    if (Case.File) Put(Name, *Case.File);
    Opened F;
    Open(Name, F);
    ExpectCode(F.Code, Case.Code);
    EXPECT_EQ(F.File, nullptr);
    EXPECT_EQ(F.Format, nullptr);
  }
}

TEST_F(WavReaderTest, MissingDataChunkLeavesTheFileOpen) {
  Put("NoData.wav", riff::Writer().Chunk("fmt ", Mono8).Chunk("junk", riff::Pattern(9)).Build());
  Opened F;
  Open("NoData.wav", F);
  ASSERT_EQ(F.Code, 0);
  EXPECT_TRUE(IsPlatformCode(WavSeekData(F.File, F.Data, F.Riff)));
  EXPECT_NE(F.File, nullptr);
  EXPECT_NE(F.Format, nullptr);
  EXPECT_EQ(WavClose(F.File, F.Format), 0);
  EXPECT_EQ(F.File, nullptr);
  EXPECT_EQ(F.Format, nullptr);
}

// ---- Reading the samples ------------------------------------------------------

TEST_F(WavReaderTest, ReadsInPiecesAcrossBufferRefills) {
  // Larger than any I/O buffer, so that the reads cross many refills; the
  // pieces deliver exactly the bytes one read would, and the file position
  // follows exactly the bytes taken.
  const Bytes Samples = riff::Pattern(1000001, 11);
  Put("Long.wav", riff::SimpleWave(Stereo16, Samples));
  Opened F;
  OpenAtData("Long.wav", F);
  const LONG First = mmioSeek(F.File, 0, SEEK_CUR);
  EXPECT_EQ(static_cast<DWORD>(First), F.Data.dwDataOffset);

  Bytes Got;
  const std::uint32_t Pieces[] = {1, 7, 0, 4096, 8192, 65536, 70001, 3, 262144, 300000};
  for (std::uint32_t Piece : Pieces) {
    int Code = -1;
    const Bytes Part = ReadAll(F, Piece, Code);
    ASSERT_EQ(Code, 0);
    ASSERT_EQ(Part.size(), Piece);
    riff::Append(Got, Part);
    EXPECT_EQ(mmioSeek(F.File, 0, SEEK_CUR), First + static_cast<LONG>(Got.size()));
  }
  int Code = -1;
  riff::Append(Got, ReadAll(F, static_cast<std::uint32_t>(Samples.size()), Code));
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(Got, Samples);
  EXPECT_EQ(F.Data.cksize, 0u);
}

TEST_F(WavReaderTest, RequestPastTheEndDeliversWhatIsLeftThenNothing) {
  const Bytes Samples = riff::Pattern(500, 3);
  Put("Short.wav", riff::SimpleWave(Mono8, Samples));
  Opened F;
  OpenAtData("Short.wav", F);
  int Code = -1;
  EXPECT_EQ(ReadAll(F, 400, Code), Bytes(Samples.begin(), Samples.begin() + 400));
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(ReadAll(F, 1000, Code), Bytes(Samples.begin() + 400, Samples.end()));
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(F.Data.cksize, 0u);

  Bytes Nothing(16, 0xAA);
  std::uint32_t Got = 0xDEADBEEF;
  EXPECT_EQ(WavRead(F.File, 16, Nothing.data(), F.Data, Got), 0);
  EXPECT_EQ(Got, 0u);
  EXPECT_EQ(Nothing, Bytes(16, 0xAA));
  EXPECT_EQ(F.Data.cksize, 0u);
}

TEST_F(WavReaderTest, ReadEndingAtTheLastByteOfTheFileSucceeds) {
  // A file whose size is a multiple of every likely I/O buffer size, so the
  // last byte wanted is the last byte of a full buffer: no refill may be
  // attempted after it.
  const std::size_t FileSize = 512 * 1024;
  const Bytes Samples = riff::Pattern(FileSize - 12 - 24 - 8, 13);
  const Bytes File = riff::SimpleWave(Mono8, Samples);
  ASSERT_EQ(File.size(), FileSize);
  Put("Exact.wav", File);
  Opened F;
  OpenAtData("Exact.wav", F);
  int Code = -1;
  EXPECT_EQ(ReadAll(F, static_cast<std::uint32_t>(Samples.size()), Code), Samples);
  EXPECT_EQ(Code, 0);
}

TEST_F(WavReaderTest, DataClaimingMoreThanTheFileHoldsIsCorrupt) {
  const Bytes Present = riff::Pattern(600, 17);
  Put("Claims.wav",
      riff::Writer().Chunk("fmt ", Mono8).ChunkClaiming("data", 1000, Present).Build());

  // Reading only what is there succeeds.
  {
    Opened F;
    OpenAtData("Claims.wav", F);
    EXPECT_EQ(F.Data.cksize, 1000u);
    int Code = -1;
    EXPECT_EQ(ReadAll(F, 600, Code), Present);
    EXPECT_EQ(Code, 0);
    EXPECT_EQ(F.Data.cksize, 400u);
  }
  // Reaching past the end delivers nothing and still uses up the request.
  struct Row {
    std::uint32_t Request;
    std::uint32_t CksizeAfter;
  };
  for (const Row R : {Row{800, 200}, Row{1000, 0}, Row{5000, 0}}) {
    SCOPED_TRACE(R.Request);
    Opened F;
    OpenAtData("Claims.wav", F);
    Bytes Into(R.Request);
    std::uint32_t Got = 0xDEADBEEF;
    EXPECT_EQ(WavRead(F.File, R.Request, Into.data(), F.Data, Got), WavErrCorrupt);
    EXPECT_EQ(Got, 0u);
    EXPECT_EQ(F.Data.cksize, R.CksizeAfter);
  }
}

TEST_F(WavReaderTest, SeekingAgainStartsOverAtTheFirstSample) {
  const Bytes Samples = riff::Pattern(2000, 19);
  Put("Again.wav", riff::Writer().Chunk("data", Samples).Chunk("fmt ", Mono8).Build());
  Opened F;
  OpenAtData("Again.wav", F);
  int Code = -1;
  ReadAll(F, 1500, Code);
  ASSERT_EQ(Code, 0);
  ASSERT_EQ(WavSeekData(F.File, F.Data, F.Riff), 0);
  EXPECT_EQ(F.Data.cksize, Samples.size());
  EXPECT_EQ(ReadAll(F, 2000, Code), Samples);
}

// ---- Closing and names ----------------------------------------------------------

TEST_F(WavReaderTest, CloseTwiceDoesNothingTheSecondTime) {
  Put("Close.wav", riff::SimpleWave(Mono8, riff::Pattern(10)));
  Opened F;
  Open("Close.wav", F);
  ASSERT_EQ(F.Code, 0);
  EXPECT_EQ(WavClose(F.File, F.Format), 0);
  EXPECT_EQ(F.File, nullptr);
  EXPECT_EQ(F.Format, nullptr);
  EXPECT_EQ(WavClose(F.File, F.Format), 0);
  EXPECT_EQ(F.File, nullptr);
  EXPECT_EQ(F.Format, nullptr);
}

TEST_F(WavReaderTest, NamesAreWindowsNames) {
  const Bytes Samples = riff::Pattern(64, 23);
  Put("Sound/Gear_Up.wav", riff::SimpleWave(Mono8, Samples));
  for (const char* Name : {"Sound\\Gear_Up.wav", "sound\\GEAR_UP.WAV", "SOUND/gear_up.wav",
                           ".\\Sound\\\\Gear_Up.wav"}) {
    SCOPED_TRACE(Name);
    Opened F;
    Open(Name, F);
    ASSERT_EQ(F.Code, 0);
    ASSERT_EQ(WavSeekData(F.File, F.Data, F.Riff), 0);
    int Code = -1;
    EXPECT_EQ(ReadAll(F, 64, Code), Samples);
  }
  for (const char* Name : {"Sound\\Gear_Dn.wav", "Sounds\\Gear_Up.wav", "Sound\\Gear_Up.wav\\x"}) {
    SCOPED_TRACE(Name);
    Opened F;
    Open(Name, F);
    EXPECT_EQ(F.Code, WavErrCannotOpen);
  }
}

#if !defined(_WIN32)
// ---- Rules only the stand-in platform can show -----------------------------------
// Injected failures of the platform's calls, and a file that another process
// cuts short while it loads (Windows does not let one cut a file another
// holds open).

TEST_F(WavReaderTest, UnsignedFormatSizeCheck) {
  // A size with the top bit set is not below 16: the format is read, and
  // leaving the chunk is what fails (its end lies beyond any file offset).
  Put("Huge.wav", riff::Writer().ChunkClaiming("fmt ", 0x80000000u, Mono8).Build());
  Opened F;
  Open("Huge.wav", F);
  EXPECT_TRUE(IsPlatformCode(F.Code)) << "code " << F.Code;
  EXPECT_EQ(F.File, nullptr);
  EXPECT_EQ(F.Format, nullptr);
}

// The data was found, then the file was cut short before the samples were
// read: whatever the buffer still holds, the read comes to the cut and ends
// there, as data that claims more than the file holds.
TEST_F(WavReaderTest, DataCutShortWhileLoadingIsCorrupt) {
  // More sample bytes than one I/O buffer holds, so that a cut can fall
  // before, inside or after the bytes the buffer took when the data was found.
  const Bytes File = riff::SimpleWave(Mono8, riff::Pattern(1000000, 61));
  for (const std::size_t CutTo : {std::size_t{0}, std::size_t{20}, std::size_t{100000},
                                  std::size_t{600000}, File.size() - 1}) {
    SCOPED_TRACE(CutTo);
    Put("Cut.wav", File);
    Opened F;
    OpenAtData("Cut.wav", F);
    std::filesystem::resize_file(Scratch.Root / "Cut.wav", CutTo);
    Bytes Into(F.Data.cksize);
    std::uint32_t Got = 0xDEADBEEF;
    EXPECT_EQ(WavRead(F.File, F.Data.cksize, Into.data(), F.Data, Got), WavErrCorrupt);
    EXPECT_EQ(Got, 0u);
    EXPECT_EQ(F.Data.cksize, 0u);
  }
}

struct InjectedOpenCase {
  const char* Name;
  standin::Call Which;
  unsigned Skip;
  bool NonPcm;
  int Code;  // 0: any code of the platform's
};

const InjectedOpenCase InjectedOpenCases[] = {
    {"OpenFails", standin::Call::MmioOpen, 0, false, WavErrCannotOpen},
    {"FirstDescentFails", standin::Call::MmioDescend, 0, false, 0},
    {"FormatSearchFails", standin::Call::MmioDescend, 1, false, 0},
    {"FixedFieldsReadFails", standin::Call::MmioRead, 0, false, WavErrCannotRead},
    {"ExtraSizeReadFails", standin::Call::MmioRead, 1, true, WavErrCannotRead},
    {"ExtraBytesReadFails", standin::Call::MmioRead, 2, true, WavErrNotWave},
    {"BlockAllocationFails", standin::Call::GlobalAlloc, 0, false, WavErrNoMemory},
    {"LeavingFormatFails", standin::Call::MmioAscend, 0, false, 0},
    {"LeavingNonPcmFormatFails", standin::Call::MmioAscend, 0, true, 0},
};

TEST_F(WavReaderTest, InjectedOpenFailuresLeaveNothingBehind) {
  Put("Pcm.wav", riff::SimpleWave(Mono8, riff::Pattern(10)));
  Put("Adpcm.wav", riff::SimpleWave(riff::WithExtra(Adpcm, Extra32), riff::Pattern(10)));
  for (const InjectedOpenCase& Case : InjectedOpenCases) {
    SCOPED_TRACE(Case.Name);
    standin::InjectFailure(Case.Which, Case.Skip);
    Opened F;
    Open(Case.NonPcm ? "Adpcm.wav" : "Pcm.wav", F);
    standin::ClearFailures();
    ExpectCode(F.Code, Case.Code);
    EXPECT_EQ(F.File, nullptr);
    EXPECT_EQ(F.Format, nullptr);
    EXPECT_TRUE(test_support::NothingLeftAlive());
  }
}

TEST_F(WavReaderTest, InjectedSeekFailureIsPassedOn) {
  Put("Pcm.wav", riff::SimpleWave(Mono8, riff::Pattern(10)));
  Opened F;
  Open("Pcm.wav", F);
  ASSERT_EQ(F.Code, 0);
  standin::InjectFailure(standin::Call::MmioDescend);
  EXPECT_EQ(WavSeekData(F.File, F.Data, F.Riff), static_cast<int>(MMIOERR_CANNOTREAD));
  EXPECT_EQ(standin::Live().OpenFiles, 1);
  EXPECT_EQ(standin::Live().GlobalBlocks, 1);
}

struct InjectedReadCase {
  const char* Name;
  standin::Call Which;
  std::uint32_t Request;
  int Code;
  std::uint32_t CksizeAfter;
};

// A million sample bytes, more than the I/O buffer holds: the first refill
// is due only once the bytes already in the buffer have been taken.
const InjectedReadCase InjectedReadCases[] = {
    {"BufferStateUnavailable", standin::Call::MmioGetInfo, 1000, 1, 1000000},
    {"RefillFails", standin::Call::MmioAdvance, 1000000, static_cast<int>(MMIOERR_CANNOTREAD), 0},
    {"RefillFailsMidWay", standin::Call::MmioAdvance, 600000, static_cast<int>(MMIOERR_CANNOTREAD),
     400000},
    {"HandBackFails", standin::Call::MmioSetInfo, 1000, static_cast<int>(MMIOERR_UNBUFFERED),
     999000},
};

TEST_F(WavReaderTest, InjectedReadFailures) {
  const Bytes Samples = riff::Pattern(1000000, 31);
  Put("Long.wav", riff::SimpleWave(Mono8, Samples));
  for (const InjectedReadCase& Case : InjectedReadCases) {
    SCOPED_TRACE(Case.Name);
    Opened F;
    OpenAtData("Long.wav", F);
    standin::InjectFailure(Case.Which);
    Bytes Into(Case.Request);
    std::uint32_t Got = 0xDEADBEEF;
    EXPECT_EQ(WavRead(F.File, Case.Request, Into.data(), F.Data, Got), Case.Code);
    standin::ClearFailures();
    EXPECT_EQ(Got, 0u);
    EXPECT_EQ(F.Data.cksize, Case.CksizeAfter);
    if (Case.Which == standin::Call::MmioSetInfo) {
      // Every byte was copied before the hand-back failed.
      EXPECT_EQ(Into, Bytes(Samples.begin(), Samples.begin() + Case.Request));
    }
  }
}

TEST_F(WavReaderTest, NoRefillWhileTheBufferHoldsWhatIsWanted) {
  const Bytes Samples = riff::Pattern(1000, 37);
  Put("Small.wav", riff::SimpleWave(Mono8, Samples));
  Opened F;
  OpenAtData("Small.wav", F);
  standin::InjectFailure(standin::Call::MmioAdvance, 0, 0);
  int Code = -1;
  EXPECT_EQ(ReadAll(F, 1000, Code), Samples);
  EXPECT_EQ(Code, 0);
}
#endif

}  // namespace
