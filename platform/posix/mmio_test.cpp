// The stand-in's multimedia file I/O on its own: its buffer and how the
// position follows it, Windows names, the chunk search, the byte counter,
// injected failures, and files that change while they are open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/standin.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/live_objects.h"
#include "tests/support/riff_writer.h"

namespace {

namespace fs = std::filesystem;
using riff::Bytes;

const Bytes Mono8 = riff::PcmFormat(1, 22050, 8);

constexpr FOURCC WaveForm = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC FormatId = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC DataId = mmioFOURCC('d', 'a', 't', 'a');

// Each test runs in a fresh current folder of its own, so that relative
// names resolve as they do for the gauge; no file may be left open.
class FileLayerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    standin::ClearFailures();
    EXPECT_TRUE(test_support::NothingLeftAlive());
  }

  void Put(const std::string& Name, const Bytes& File) {
    riff::WriteFile(Scratch.Root / Name, File);
  }

  // Opens Name for buffered reading with a buffer of Size bytes (0: the
  // default size).
  static HMMIO OpenBuffered(const std::string& Name, LONG Size = 0) {
    std::string Writable = Name;
    MMIOINFO Sized{};
    Sized.cchBuffer = Size;
    return mmioOpenA(Writable.data(), &Sized, MMIO_ALLOCBUF);
  }

  static Bytes Read(HMMIO Handle, LONG Count) {
    Bytes Out(static_cast<std::size_t>(Count));
    const LONG Got = mmioRead(Handle, reinterpret_cast<HPSTR>(Out.data()), Count);
    Out.resize(static_cast<std::size_t>(std::max<LONG>(Got, 0)));
    return Out;
  }

  static LONG Tell(HMMIO Handle) { return mmioSeek(Handle, 0, SEEK_CUR); }

  gauge_folder::Folder Scratch;
};

Bytes Slice(const Bytes& From, std::size_t At, std::size_t Count) {
  return Bytes(From.begin() + static_cast<std::ptrdiff_t>(At),
               From.begin() + static_cast<std::ptrdiff_t>(At + Count));
}

// ---- Modes and what is refused ------------------------------------------------

// No buffer, a tiny buffer taken over byte by byte, the RIFF search, and what
// the file layer refuses.
TEST_F(FileLayerTest, OtherModes) {
  const Bytes File = riff::SimpleWave(Mono8, riff::Pattern(1000, 41));
  Put("Modes.wav", File);
  char Name[] = "Modes.wav";

  HMMIO Plain = mmioOpenA(Name, nullptr, 0);
  ASSERT_NE(Plain, nullptr);
  MMIOINFO Info{};
  EXPECT_EQ(mmioAdvance(Plain, &Info, MMIO_READ), MMIOERR_UNBUFFERED);
  MMCKINFO Riff{};
  Riff.fccType = WaveForm;
  ASSERT_EQ(mmioDescend(Plain, &Riff, nullptr, MMIO_FINDRIFF), 0u);
  MMCKINFO Data{};
  Data.ckid = DataId;
  ASSERT_EQ(mmioDescend(Plain, &Data, &Riff, MMIO_FINDCHUNK), 0u);
  EXPECT_EQ(Read(Plain, 1000), riff::Pattern(1000, 41));
  EXPECT_EQ(mmioClose(Plain, 0), 0u);

  HMMIO Small = OpenBuffered(Name, 7);
  ASSERT_NE(Small, nullptr);
  ASSERT_EQ(mmioGetInfo(Small, &Info, 0), 0u);
  EXPECT_EQ(Info.cchBuffer, 7);
  Bytes Taken;
  for (;;) {
    if (Info.pchNext == Info.pchEndRead) {
      ASSERT_EQ(mmioAdvance(Small, &Info, MMIO_READ), 0u);
      if (Info.pchNext == Info.pchEndRead) break;
    }
    Taken.push_back(static_cast<std::uint8_t>(*Info.pchNext++));
    if (Taken.size() == 500) {
      ASSERT_EQ(mmioSetInfo(Small, &Info, 0), 0u);
      EXPECT_EQ(Tell(Small), 500);
      ASSERT_EQ(mmioGetInfo(Small, &Info, 0), 0u);
    }
  }
  ASSERT_EQ(mmioSetInfo(Small, &Info, 0), 0u);
  EXPECT_EQ(Taken, File);
  EXPECT_EQ(Tell(Small), static_cast<LONG>(File.size()));
  // Reads longer than the buffer, from inside it.
  EXPECT_EQ(mmioSeek(Small, 3, SEEK_SET), 3);
  EXPECT_EQ(Read(Small, 20), Slice(File, 3, 20));
  EXPECT_EQ(mmioClose(Small, 0), 0u);

  constexpr DWORD Write = 0x00000001;
  EXPECT_EQ(mmioOpenA(Name, nullptr, Write), nullptr);
  char Own[16];
  MMIOINFO Supplied{};
  Supplied.pchBuffer = Own;
  Supplied.cchBuffer = sizeof Own;
  EXPECT_EQ(mmioOpenA(Name, &Supplied, 0), nullptr);
  char Folder[] = ".";
  EXPECT_EQ(mmioOpenA(Folder, nullptr, MMIO_ALLOCBUF), nullptr);
}

// ---- The buffer ---------------------------------------------------------------

// Buffers of the default size and of one that divides nothing read a file
// several buffers long, taken straight out of the buffer, which stays where
// it is from refill to refill; every byte is counted once. A record from
// before a refill names bytes the buffer no longer holds and is refused.
// Then mmioRead from either side of the buffers' edges, back to the head and
// on to the tail.
TEST_F(FileLayerTest, BufferStaysPutWhileItMovesOverTheFile) {
  const Bytes File = riff::Pattern((5u << 20) + 5, 43);
  Put("Long.raw", File);
  for (LONG Size : {LONG{0}, LONG{(1 << 20) + 7}}) {
    SCOPED_TRACE(Size);
    HMMIO Handle = OpenBuffered("Long.raw", Size);
    ASSERT_NE(Handle, nullptr);
    const std::uint64_t Before = standin::FileBytesRead();
    MMIOINFO Info{};
    ASSERT_EQ(mmioGetInfo(Handle, &Info, 0), 0u);
    const HPSTR Buffer = Info.pchBuffer;
    const auto Span = static_cast<std::size_t>(Info.cchBuffer);
    ASSERT_NE(Buffer, nullptr);
    ASSERT_GT(File.size(), 3 * Span) << "the file must outlast a few buffers";
    Bytes Taken;
    for (int Refills = 0;; ++Refills) {
      const MMIOINFO Stale = Info;
      ASSERT_EQ(mmioAdvance(Handle, &Info, MMIO_READ), 0u);
      EXPECT_EQ(Info.pchBuffer, Buffer);
      if (Info.pchNext == Info.pchEndRead) break;
      if (Refills == 1) {
        EXPECT_NE(mmioSetInfo(Handle, &Stale, 0), 0u);
      }
      Taken.insert(Taken.end(), Info.pchNext, Info.pchEndRead);
      Info.pchNext = Info.pchEndRead;
    }
    ASSERT_EQ(mmioSetInfo(Handle, &Info, 0), 0u);
    EXPECT_TRUE(Taken == File);
    EXPECT_EQ(standin::FileBytesRead() - Before, File.size());
    EXPECT_EQ(Tell(Handle), static_cast<LONG>(File.size()));

    for (std::size_t At :
         {Span - 3, 2 * Span - 1, std::size_t{100}, 2 * Span + 2, File.size() - 10}) {
      SCOPED_TRACE(At);
      ASSERT_EQ(mmioSeek(Handle, static_cast<LONG>(At), SEEK_SET), static_cast<LONG>(At));
      EXPECT_EQ(Read(Handle, 20), Slice(File, At, std::min<std::size_t>(20, File.size() - At)));
    }
    EXPECT_EQ(mmioClose(Handle, 0), 0u);
  }
}

// A file that is empty when opened has a buffer all the same, which stays
// put, and refills read whatever the file has grown to.
TEST_F(FileLayerTest, FileEmptyWhenOpenedIsReadAsItGrows) {
  Put("Grows.wav", {});
  char Name[] = "Grows.wav";
  HMMIO Handle = mmioOpenA(Name, nullptr, MMIO_ALLOCBUF);
  ASSERT_NE(Handle, nullptr);
  MMIOINFO Info{};
  ASSERT_EQ(mmioGetInfo(Handle, &Info, 0), 0u);
  const HPSTR Buffer = Info.pchBuffer;
  ASSERT_NE(Buffer, nullptr);
  ASSERT_EQ(mmioAdvance(Handle, &Info, MMIO_READ), 0u);
  EXPECT_EQ(Info.pchNext, Info.pchEndRead);

  const Bytes Later = riff::Pattern(5000, 47);
  Put("Grows.wav", Later);
  const std::uint64_t Before = standin::FileBytesRead();
  ASSERT_EQ(mmioAdvance(Handle, &Info, MMIO_READ), 0u);
  EXPECT_EQ(Info.pchBuffer, Buffer);
  EXPECT_EQ(Bytes(Info.pchNext, Info.pchEndRead), Later);
  EXPECT_EQ(standin::FileBytesRead() - Before, Later.size());
  Info.pchNext += 1000;
  ASSERT_EQ(mmioSetInfo(Handle, &Info, 0), 0u);
  EXPECT_EQ(Tell(Handle), 1000);
  EXPECT_EQ(mmioClose(Handle, 0), 0u);
}

// Another process cuts the file while it is open. The bytes the buffer
// already holds are the caller's to take whatever happened to the file since
// (touched through a map of the file, those past the cut would raise
// SIGBUS); the refills after the cut bring in only what is left of it, then
// nothing, and a read from the start finds the file as short as it now is.
TEST_F(FileLayerTest, FileShortenedBetweenRefillsReadsAsCutShort) {
  constexpr LONG Size = 64 * 1024;
  const Bytes File = riff::Pattern(4 * Size, 53);
  struct Row {
    const char* Name;
    std::size_t CutTo;
  };
  for (const Row R :
       {Row{"ToNothing", 0}, Row{"BelowTheBytesHeld", 4096}, Row{"AtTheEndOfTheBytesHeld", Size},
        Row{"InsideTheNextBuffer", Size + 1000}, Row{"InsideALaterBuffer", 2 * Size + 1}}) {
    SCOPED_TRACE(R.Name);
    Put("Cut.raw", File);
    HMMIO Handle = OpenBuffered("Cut.raw", Size);
    ASSERT_NE(Handle, nullptr);
    MMIOINFO Info{};
    ASSERT_EQ(mmioGetInfo(Handle, &Info, 0), 0u);
    ASSERT_EQ(mmioAdvance(Handle, &Info, MMIO_READ), 0u);
    ASSERT_EQ(Info.pchEndRead - Info.pchNext, Size);

    ASSERT_EQ(::truncate((Scratch.Root / "Cut.raw").c_str(), static_cast<off_t>(R.CutTo)), 0);
    Bytes Taken(Info.pchNext, Info.pchEndRead);
    for (int Refills = 0;; ++Refills) {
      ASSERT_LT(Refills, 8) << "the refills do not come to an end";
      ASSERT_EQ(mmioAdvance(Handle, &Info, MMIO_READ), 0u);
      if (Info.pchNext == Info.pchEndRead) break;
      Taken.insert(Taken.end(), Info.pchNext, Info.pchEndRead);
    }
    const std::size_t Expected = std::max<std::size_t>(R.CutTo, Size);
    EXPECT_TRUE(Taken == Slice(File, 0, Expected)) << Taken.size() << " bytes taken";

    ASSERT_EQ(mmioSeek(Handle, 0, SEEK_SET), 0);
    EXPECT_TRUE(Read(Handle, 4 * Size) == Slice(File, 0, R.CutTo));
    EXPECT_EQ(mmioClose(Handle, 0), 0u);
  }
}

// Offsets are LONGs: on a (sparse) file longer than the largest one, a refill
// near it brings in only the bytes up to it, then nothing, and mmioRead stops
// there too.
TEST_F(FileLayerTest, NoBufferReachesPastTheLargestPosition) {
  constexpr LONG Largest = 0x7FFFFFFF;
  const fs::path Path = Scratch.Root / "Huge.raw";
  Put("Huge.raw", {});
  fs::resize_file(Path, std::uintmax_t{Largest} + 4096);
  HMMIO Handle = OpenBuffered("Huge.raw");
  ASSERT_NE(Handle, nullptr);
  ASSERT_EQ(mmioSeek(Handle, Largest - 10, SEEK_SET), Largest - 10);
  MMIOINFO Info{};
  ASSERT_EQ(mmioGetInfo(Handle, &Info, 0), 0u);
  ASSERT_EQ(mmioAdvance(Handle, &Info, MMIO_READ), 0u);
  EXPECT_EQ(Info.lBufOffset, Largest - 10);
  EXPECT_EQ(Info.pchEndRead - Info.pchNext, 10);
  EXPECT_EQ(Info.lDiskOffset, Largest);
  ASSERT_EQ(mmioAdvance(Handle, &Info, MMIO_READ), 0u);
  EXPECT_EQ(Info.pchNext, Info.pchEndRead);
  ASSERT_EQ(mmioSeek(Handle, Largest - 10, SEEK_SET), Largest - 10);
  EXPECT_EQ(Read(Handle, 100), Bytes(10, 0));
  EXPECT_EQ(mmioSeek(Handle, 1, SEEK_CUR), -1);
  EXPECT_EQ(mmioClose(Handle, 0), 0u);
}

// ---- Names and the chunk search -----------------------------------------------

TEST_F(FileLayerTest, ExactNameWinsOverACaseInsensitiveMatch) {
  Put("a.wav", riff::Pattern(8, 1));
  Put("A.wav", riff::Pattern(8, 2));
  for (std::uint32_t Seed : {1u, 2u}) {
    HMMIO Handle = OpenBuffered(Seed == 1 ? "a.wav" : "A.wav");
    ASSERT_NE(Handle, nullptr);
    EXPECT_EQ(Read(Handle, 100), riff::Pattern(8, Seed));
    EXPECT_EQ(mmioClose(Handle, 0), 0u);
  }
}

// Reading finds a file by the same rule that writing names one: '\' or '/'
// between folders, each component by its exact name, else ignoring case.
TEST_F(FileLayerTest, FindsAFileByItsWindowsName) {
  fs::create_directories(Scratch.Root / "Sound" / "gear");
  Put("Sound/gear/Roar.wav", riff::Pattern(8, 3));
  const struct {
    const char* Name;
    bool Opens;
  } Cases[] = {
      {"Sound\\gear\\Roar.wav", true},
      {"SOUND\\GEAR\\roar.WAV", true},
      {"sound/Gear/ROAR.wav", true},
      {".\\Sound\\\\gear\\Roar.wav", true},
      {"Sound\\gear\\Whine.wav", false},
      {"Sounds\\gear\\Roar.wav", false},
      {"Sound\\gear", false},
      {"\\", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    HMMIO Handle = OpenBuffered(Case.Name);
    EXPECT_EQ(Handle != nullptr, Case.Opens);
    if (Handle == nullptr) continue;
    EXPECT_EQ(Read(Handle, 100), riff::Pattern(8, 3));
    EXPECT_EQ(mmioClose(Handle, 0), 0u);
  }
}

TEST_F(FileLayerTest, SearchesStayInsideTheParentChunk) {
  // The RIFF size ends the chunk right after the format chunk; the data
  // chunk that follows in the file is not part of it. Wine's multimedia I/O
  // checks the parent's bounds only where a search starts, so this holds on
  // the stand-in alone.
  const Bytes Inside = riff::Writer().Chunk("fmt ", Mono8).Build();
  Put("Outside.wav", riff::Writer()
                         .RiffSize(static_cast<std::uint32_t>(Inside.size() - 8))
                         .Chunk("fmt ", Mono8)
                         .Chunk("data", riff::Pattern(100))
                         .Build());
  HMMIO Handle = OpenBuffered("Outside.wav");
  ASSERT_NE(Handle, nullptr);
  MMCKINFO Riff{};
  ASSERT_EQ(mmioDescend(Handle, &Riff, nullptr, 0), 0u);
  ASSERT_EQ(Riff.fccType, WaveForm);
  MMCKINFO Data{};
  Data.ckid = DataId;
  EXPECT_EQ(mmioDescend(Handle, &Data, &Riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  EXPECT_EQ(Tell(Handle), 12) << "a failed search moves the file";
  MMCKINFO Format{};
  Format.ckid = FormatId;
  EXPECT_EQ(mmioDescend(Handle, &Format, &Riff, MMIO_FINDCHUNK), 0u);
  EXPECT_EQ(Format.cksize, Mono8.size());
  EXPECT_EQ(mmioClose(Handle, 0), 0u);
}

// ---- What is read from disk ---------------------------------------------------

// A load's steps, as the gauge's reader takes them: the header search, the
// format's fields, a seek back to the first chunk, the data search, then the
// samples straight out of the buffer. The seek back lands inside the buffer,
// so nothing is read twice.
TEST_F(FileLayerTest, LoadReadsEveryFileByteOnce) {
  const Bytes File = riff::SimpleWave(riff::PcmFormat(2, 44100, 16), riff::Pattern(1 << 20, 29));
  Put("Once.wav", File);
  const std::uint64_t Before = standin::FileBytesRead();
  HMMIO Handle = OpenBuffered("Once.wav");
  ASSERT_NE(Handle, nullptr);
  MMCKINFO Riff{};
  ASSERT_EQ(mmioDescend(Handle, &Riff, nullptr, 0), 0u);
  MMCKINFO Format{};
  Format.ckid = FormatId;
  ASSERT_EQ(mmioDescend(Handle, &Format, &Riff, MMIO_FINDCHUNK), 0u);
  ASSERT_EQ(Read(Handle, 16).size(), 16u);
  ASSERT_EQ(mmioAscend(Handle, &Format, 0), 0u);
  ASSERT_EQ(mmioSeek(Handle, static_cast<LONG>(Riff.dwDataOffset + 4), SEEK_SET), 12);
  MMCKINFO Data{};
  Data.ckid = DataId;
  ASSERT_EQ(mmioDescend(Handle, &Data, &Riff, MMIO_FINDCHUNK), 0u);

  MMIOINFO Info{};
  ASSERT_EQ(mmioGetInfo(Handle, &Info, 0), 0u);
  std::size_t Taken = static_cast<std::size_t>(Info.pchEndRead - Info.pchNext);
  while (Taken < Data.cksize) {
    ASSERT_EQ(mmioAdvance(Handle, &Info, MMIO_READ), 0u);
    ASSERT_NE(Info.pchNext, Info.pchEndRead);
    Taken += static_cast<std::size_t>(Info.pchEndRead - Info.pchNext);
  }
  EXPECT_EQ(Taken, Data.cksize);
  EXPECT_EQ(standin::FileBytesRead() - Before, File.size());
  EXPECT_EQ(mmioClose(Handle, 0), 0u);
}

// ---- Injected failures --------------------------------------------------------

// Each call the module examines fails with its own result when a failure is
// injected, leaves the file where it was, and works again on the next use.
TEST_F(FileLayerTest, EveryExaminedCallHonoursAnInjectedFailure) {
  const Bytes File = riff::SimpleWave(Mono8, riff::Pattern(1000, 59));
  Put("Fails.wav", File);
  HMMIO Handle = OpenBuffered("Fails.wav");
  ASSERT_NE(Handle, nullptr);
  MMCKINFO Riff{};
  ASSERT_EQ(mmioDescend(Handle, &Riff, nullptr, 0), 0u);
  MMCKINFO Format{};
  Format.ckid = FormatId;
  ASSERT_EQ(mmioDescend(Handle, &Format, &Riff, MMIO_FINDCHUNK), 0u);
  const LONG At = Tell(Handle);

  // Each call, as it is made on the open file at At, and its result.
  MMIOINFO Info{};
  char Into[4];
  struct Row {
    const char* Name;
    standin::Call Which;
    long Failed, Succeeded;
    std::function<long()> Make;
  };
  const Row Rows[] = {
      {"Descend", standin::Call::MmioDescend, MMIOERR_CANNOTREAD, 0,
       [&] {
         MMCKINFO Any{};
         return static_cast<long>(mmioDescend(Handle, &Any, &Riff, 0));
       }},
      {"Read", standin::Call::MmioRead, -1, 4, [&] { return long{mmioRead(Handle, Into, 4)}; }},
      {"Ascend", standin::Call::MmioAscend, MMIOERR_CANNOTSEEK, 0,
       [&] { return static_cast<long>(mmioAscend(Handle, &Format, 0)); }},
      {"GetInfo", standin::Call::MmioGetInfo, MMIOERR_UNBUFFERED, 0,
       [&] { return static_cast<long>(mmioGetInfo(Handle, &Info, 0)); }},
      {"Advance", standin::Call::MmioAdvance, MMIOERR_CANNOTREAD, 0,
       [&] {
         mmioGetInfo(Handle, &Info, 0);
         return static_cast<long>(mmioAdvance(Handle, &Info, MMIO_READ));
       }},
      {"SetInfo", standin::Call::MmioSetInfo, MMIOERR_UNBUFFERED, 0,
       [&] {
         mmioGetInfo(Handle, &Info, 0);
         Info.pchNext = Info.pchEndRead;
         return static_cast<long>(mmioSetInfo(Handle, &Info, 0));
       }},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    standin::InjectFailure(R.Which);
    EXPECT_EQ(R.Make(), R.Failed);
    EXPECT_EQ(Tell(Handle), At) << "the failed call moved the file";
    EXPECT_EQ(R.Make(), R.Succeeded);
    ASSERT_EQ(mmioSeek(Handle, At, SEEK_SET), At);
  }
  EXPECT_EQ(mmioClose(Handle, 0), 0u);

  standin::InjectFailure(standin::Call::MmioOpen);
  EXPECT_EQ(OpenBuffered("Fails.wav"), nullptr);
  HMMIO Again = OpenBuffered("Fails.wav");
  EXPECT_NE(Again, nullptr);
  if (Again != nullptr) mmioClose(Again, 0);
}

}  // namespace
