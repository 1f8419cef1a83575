// The reader against files that real writers made: sox and libsndfile write
// them at test time in many formats, and libsndfile reads them back as the
// independent judge of rate, channels, encoding and sample bytes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sound/wav_reader.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/riff_writer.h"
#include "tests/support/run_program.h"

namespace {

using riff::Bytes;

bool SoxInstalled() {
  return test_support::HasCommand("sox");
}

// The top-level chunks of a RIFF file, walked here independently of the
// reader and of the platform's file I/O.
struct Chunks {
  std::vector<std::string> Ids;
  std::optional<Bytes> Format;
  std::optional<Bytes> Data;
};

Chunks Walk(const Bytes& File) {
  Chunks Out;
  const std::size_t End = std::min<std::size_t>(File.size(), 8 + riff::GetU32(File, 4));
  std::size_t At = 12;
  while (At + 8 <= End) {
    const std::string Id(File.begin() + At, File.begin() + At + 4);
    const std::uint32_t Size = riff::GetU32(File, At + 4);
    const auto First = File.begin() + At + 8;
    const Bytes Body(First, First + std::min<std::size_t>(Size, File.size() - At - 8));
    Out.Ids.push_back(Id);
    if (Id == "fmt " && !Out.Format) Out.Format = Body;
    if (Id == "data" && !Out.Data) Out.Data = Body;
    At += 8 + Size + (Size & 1);
  }
  return Out;
}

Bytes Slurp(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// A few seconds of a sweep at most: long enough to cross many I/O buffers.
void WriteWithLibsndfile(const std::filesystem::path& Path, int Format, int Rate, int Channels,
                         int Frames) {
  SF_INFO Info{};
  Info.samplerate = Rate;
  Info.channels = Channels;
  Info.format = SF_FORMAT_WAV | Format;
  SNDFILE* Out = sf_open(Path.c_str(), SFM_WRITE, &Info);
  ASSERT_NE(Out, nullptr) << sf_strerror(nullptr);
  // Strings make libsndfile add a LIST chunk.
  sf_set_string(Out, SF_STR_TITLE, "Gear down");
  sf_set_string(Out, SF_STR_COMMENT, "Wind roar, band 2");
  std::vector<double> Samples(static_cast<std::size_t>(Frames * Channels));
  for (std::size_t I = 0; I < Samples.size(); ++I) Samples[I] = 0.5 * std::sin(0.01 * I * I / 1e3);
  ASSERT_EQ(sf_writef_double(Out, Samples.data(), Frames), Frames);
  sf_close(Out);
}

struct RealCase {
  const char* Name;
  // sox's output format options, or empty for a libsndfile-written file.
  const char* SoxFormat;
  const char* Duration;
  int SndfileFormat;  // for libsndfile-written files
  WORD Tag;
  WORD Bits;
  const char* MustHaveChunk;  // a chunk beyond "fmt " and "data" the file must hold, or null
};

const RealCase RealCases[] = {
    {"U8Mono8k", "-r 8000 -c 1 -b 8 -e unsigned-integer", "0.3", 0, 1, 8, nullptr},
    {"U8MonoOddLength", "-r 11025 -c 1 -b 8 -e unsigned-integer", "1001s", 0, 1, 8, nullptr},
    {"S16Mono22k", "-r 22050 -c 1 -b 16 -e signed-integer", "0.5", 0, 1, 16, nullptr},
    {"S16Stereo44k", "-r 44100 -c 2 -b 16 -e signed-integer", "2", 0, 1, 16, nullptr},
    // Wider than 16 bits: sox writes the extensible format, with 22 extra
    // bytes and a "fact" chunk.
    {"S24Mono96k", "-r 96000 -c 1 -b 24 -e signed-integer", "0.5", 0, 0xFFFE, 24, "fact"},
    {"S24Stereo48k", "-r 48000 -c 2 -b 24 -e signed-integer", "3", 0, 0xFFFE, 24, "fact"},
    {"F32Stereo44k", "-r 44100 -c 2 -b 32 -e floating-point", "0.5", 0, 3, 32, "fact"},
    {"ImaAdpcmMono22k", "-r 22050 -c 1 -e ima-adpcm", "0.7", 0, 0x11, 4, "fact"},
    {"ImaAdpcmStereo11k", "-r 11025 -c 2 -e ima-adpcm", "0.7", 0, 0x11, 4, "fact"},
    // 32 extra bytes: the samples per block and seven coefficient pairs.
    {"MsAdpcmMono8k", "-r 8000 -c 1 -e ms-adpcm", "0.7", 0, 2, 4, "fact"},
    {"SndfileS16WithList", "", "", SF_FORMAT_PCM_16, 1, 16, "LIST"},
    {"SndfileU8WithList", "", "", SF_FORMAT_PCM_U8, 1, 8, "LIST"},
};

bool IsAdpcm(WORD Tag) {
  return Tag == 0x11 || Tag == 2;
}

class RealFileTest : public ::testing::Test {
 protected:
  gauge_folder::Folder Scratch;
};

TEST_F(RealFileTest, ReaderAgreesWithLibsndfile) {
  if (!SoxInstalled()) GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";

  for (const RealCase& Case : RealCases) {
    SCOPED_TRACE(Case.Name);
    const std::filesystem::path Path = Scratch.Root / (std::string(Case.Name) + ".wav");
    if (*Case.SoxFormat != '\0') {
      const std::string Command = std::string("sox -R -n ") + Case.SoxFormat + " '" +
                                  Path.string() + "' synth " + Case.Duration +
                                  " sine 200-2000 2>&1";
      const test_support::ProgramRun Sox = test_support::RunProgram(Command);
      ASSERT_EQ(Sox.Status, 0) << Command << "\n" << Sox.Err;
    } else {
      WriteWithLibsndfile(Path, Case.SndfileFormat, 22050, 1, 40001);
    }
    const Bytes File = Slurp(Path);
    const Chunks Walked = Walk(File);
    ASSERT_TRUE(Walked.Format && Walked.Data) << "the writer made no fmt or data chunk";
    if (Case.MustHaveChunk != nullptr) {
      ASSERT_NE(std::find(Walked.Ids.begin(), Walked.Ids.end(), Case.MustHaveChunk),
                Walked.Ids.end())
          << "the writer did not add the " << Case.MustHaveChunk << " chunk this case is about";
    }

    HMMIO Handle = nullptr;
    WAVEFORMATEX* Format = nullptr;
    MMCKINFO Riff{};
    MMCKINFO Data{};
    ASSERT_EQ(WavOpen(Path.c_str(), Handle, Format, Riff), 0);

    SF_INFO Info{};
    SNDFILE* Judge = sf_open(Path.c_str(), SFM_READ, &Info);
    ASSERT_NE(Judge, nullptr) << sf_strerror(nullptr);

    EXPECT_EQ(Format->wFormatTag, Case.Tag);
    EXPECT_EQ(Format->wBitsPerSample, Case.Bits);
    EXPECT_EQ(Format->nChannels, Info.channels);
    EXPECT_EQ(Format->nSamplesPerSec, static_cast<DWORD>(Info.samplerate));

    // The block is the file's format bytes: the 16 fixed ones, then for any
    // tag but PCM the extra-size word and as many extra bytes.
    const Bytes& Fmt = *Walked.Format;
    Bytes Expected(Fmt.begin(), Fmt.begin() + 16);
    if (Case.Tag == 1) {
      riff::PutU16(Expected, 0);
    } else {
      const std::uint16_t Extra = riff::GetU16(Fmt, 16);
      ASSERT_GE(Fmt.size(), 18u + Extra);
      Expected.insert(Expected.end(), Fmt.begin() + 16, Fmt.begin() + 18 + Extra);
    }
    const auto* Block = reinterpret_cast<const std::uint8_t*>(Format);
    EXPECT_EQ(Bytes(Block, Block + sizeof(WAVEFORMATEX) + Format->cbSize), Expected);

    ASSERT_EQ(WavSeekData(Handle, Data, Riff), 0);
    const std::uint32_t Size = Data.cksize;
    Bytes Samples(Size);
    std::uint32_t Got = 0;
    EXPECT_EQ(WavRead(Handle, Size, Samples.data(), Data, Got), 0);
    EXPECT_EQ(Got, Size);
    EXPECT_EQ(Samples, *Walked.Data);

    if (IsAdpcm(Case.Tag)) {
      // Compressed: libsndfile's frame count must fill exactly the blocks the
      // reader delivered, at the samples per block the extra bytes name.
      ASSERT_GE(Format->cbSize, 2);
      const std::uint16_t PerBlock = riff::GetU16(Expected, 18);
      ASSERT_GT(PerBlock, 0);
      EXPECT_EQ(Size % Format->nBlockAlign, 0u);
      EXPECT_EQ((Info.frames + PerBlock - 1) / PerBlock, Size / Format->nBlockAlign);
    } else {
      EXPECT_EQ(static_cast<sf_count_t>(Size), Info.frames * Format->nBlockAlign);
      Bytes Raw(Size);
      EXPECT_EQ(sf_read_raw(Judge, Raw.data(), Size), static_cast<sf_count_t>(Size));
      EXPECT_EQ(Samples, Raw);
    }
    sf_close(Judge);
    EXPECT_EQ(WavClose(Handle, Format), 0);
  }
}

// libsndfile writes 32-bit float with a 16-byte format chunk. The reader
// takes the two bytes after the fixed fields as the extra-size word whatever
// the chunk's size, here the start of the next chunk's id, and finds the file
// too short for that many extra bytes: such a file does not open.
TEST_F(RealFileTest, ShortFloatFormatChunkDoesNotOpen) {
  const std::filesystem::path Path = Scratch.Root / "float.wav";
  WriteWithLibsndfile(Path, SF_FORMAT_FLOAT, 11025, 1, 101);
  const Bytes File = Slurp(Path);
  const Chunks Walked = Walk(File);
  ASSERT_TRUE(Walked.Format);
  ASSERT_EQ(Walked.Format->size(), 16u) << "libsndfile now writes a longer format chunk";
  ASSERT_EQ(riff::GetU16(*Walked.Format, 0), 3);
  ASSERT_GT(Walked.Ids.size(), 1u);
  ASSERT_EQ(Walked.Ids[0], "fmt ");
  const std::uint16_t Claimed =
      static_cast<std::uint16_t>(static_cast<std::uint8_t>(Walked.Ids[1][0]) |
                                 static_cast<std::uint8_t>(Walked.Ids[1][1]) << 8);
  ASSERT_GT(12u + 8 + 16 + 2 + Claimed, File.size());

  HMMIO Handle = nullptr;
  WAVEFORMATEX* Format = nullptr;
  MMCKINFO Riff{};
  EXPECT_EQ(WavOpen(Path.c_str(), Handle, Format, Riff), WavErrNotWave);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Format, nullptr);
}

}  // namespace
