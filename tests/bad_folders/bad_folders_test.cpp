// The native gauge, through the host, on sound folders that a panel
// builder's disk can really hold: no folder at all, files it may not read,
// folders, links that lead nowhere and empty files where sounds should be,
// a data chunk that claims a gigabyte, and files swapped for others between
// two installs.
//
// Each time the gauge must load what it can and play it, touch nothing for
// a slot it could not load, read no more of a file than its buffer takes,
// and give back every platform object at kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/gauge_host.h"
#include "platform/posix/standin.h"
#include "tests/support/buffer_slots.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/live_objects.h"

namespace {

namespace fs = std::filesystem;
using gauge_folder::SlotCount;
using SlotSet = std::set<int>;

SlotSet AllSlotsBut(const SlotSet& Missing) {
  SlotSet Out;
  for (int Slot = 1; Slot <= SlotCount; ++Slot)
    if (!Missing.count(Slot)) Out.insert(Slot);
  return Out;
}

std::string Show(const SlotSet& Slots) {
  std::string Out = "{";
  for (int Slot : Slots) Out += (Out.size() > 1 ? ", " : "") + std::to_string(Slot);
  return Out + "}";
}

using test_support::SlotOfSource;

// The buffer holds the file's first sample bytes, then silence to its end.
void ExpectBufferHolds(const standin::BufferInfo& Buffer, const riff::Bytes& Samples,
                       std::uint8_t Silence) {
  ASSERT_EQ(Buffer.Data.size(), Buffer.Bytes) << Buffer.Source;
  const std::size_t Sound = std::min<std::size_t>(Samples.size(), Buffer.Bytes);
  EXPECT_TRUE(std::equal(Samples.begin(), Samples.begin() + static_cast<std::ptrdiff_t>(Sound),
                         Buffer.Data.begin()))
      << Buffer.Source << ": the buffer does not begin with the file's sample bytes";
  EXPECT_TRUE(std::all_of(Buffer.Data.begin() + static_cast<std::ptrdiff_t>(Sound),
                          Buffer.Data.end(), [&](std::uint8_t B) { return B == Silence; }))
      << Buffer.Source << ": the buffer's tail is not silence";
}

class BadFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_support::NothingLeftAlive()) << "a previous test left platform objects behind";
    ASSERT_EQ(Host.Load(QUAV_GAU_PATH), "");
    standin::TakeDeviceTrace();
    standin::EnableDeviceTrace(true);
  }
  void TearDown() override {
    standin::EnableDeviceTrace(false);
    standin::TakeDeviceTrace();
    standin::ClearFailures();
  }

  // Installs the gauge and returns the slots that hold a buffer, checking
  // that loading left no file open and no format block behind.
  SlotSet Install() {
    Host.Install();
    Host.Init();
    EXPECT_TRUE(Host.Faults().empty());
    const standin::LiveCounts L = standin::Live();
    EXPECT_EQ(L.Devices, 1);
    EXPECT_EQ(L.OpenFiles, 0) << "a file stayed open after the install";
    EXPECT_EQ(L.GlobalBlocks, 0) << "a format block stayed allocated after the install";
    Serials = {};
    SlotSet Loaded;
    for (const standin::BufferInfo& B : standin::LiveBuffers()) {
      const int Slot = Serials.Learn(B.Serial);
      EXPECT_NE(Slot, 0) << "a buffer from an unknown file: " << B.Source;
      EXPECT_FALSE(B.Locked) << B.Source << " stayed locked";
      EXPECT_TRUE(Loaded.insert(Slot).second) << "two buffers for " << B.Source;
    }
    EXPECT_EQ(static_cast<std::size_t>(L.Buffers), Loaded.size());
    return Loaded;
  }

  // A full gear cycle in each of the five bands, which plays every sound the
  // bank holds: a down cue, its band's loop, an up cue. Returns the slots
  // that were started, and checks that no device call went anywhere but to
  // a buffer of the bank.
  SlotSet FlyAllBands() {
    standin::TakeDeviceTrace();
    for (double Airspeed : {190.0, 170.0, 150.0, 130.0, 110.0}) {
      const auto Run = [&](double Lever, double From, double To, int Updates) {
        for (int I = 0; I < Updates; ++I) {
          host::Snapshot S;
          Time += 0.005;
          Tick += 1;
          S.Time = Time;
          S.Tick = Tick;
          S.Airspeed = Airspeed;
          S.Lever = Lever;
          S.Position = I + 1 == Updates ? To : From + (To - From) * I / Updates;
          EXPECT_EQ(Host.Update(S), -1.0);
        }
      };
      Run(16383, 0, 0, 3);
      Run(16383, 0, 16383, 80);
      Run(16383, 16383, 16383, 5);
      Run(0, 16383, 16383, 3);
      Run(0, 16383, 0, 80);
      Run(0, 0, 0, 3);
    }
    EXPECT_TRUE(Host.Faults().empty());
    SlotSet Started;
    for (const standin::DeviceCall& C : standin::TakeDeviceTrace()) {
      if (C.Buffer == 0) continue;
      const int Known = Serials.Of(C.Buffer);
      EXPECT_NE(Known, 0) << standin::DeviceOpName(C.Op) << " on buffer " << C.Buffer
                          << ", not one of the bank";
      if (Known != 0 && C.Op == standin::DeviceOp::Play) Started.insert(Known);
    }
    return Started;
  }

  void KillAndExpectNothingLeft() {
    Host.Kill();
    EXPECT_TRUE(Host.Faults().empty());
    EXPECT_TRUE(test_support::NothingLeftAlive()) << "after the kill";
  }

  gauge_folder::Folder Sounds;  // made before the host, so its folder is current at install
  host::GaugeHost Host;
  test_support::BufferSlots Serials;  // of the bank installed last
  double Time = 0.0;
  double Tick = 0.0;
};

// Is the file still readable by this process? Root reads through mode 000.
bool Readable(const fs::path& Path) {
  const int Descriptor = ::open(Path.c_str(), O_RDONLY);
  if (Descriptor < 0) return false;
  ::close(Descriptor);
  return true;
}

struct FolderCase {
  const char* Name;
  std::function<void(const gauge_folder::Folder&)> Spoil;  // runs on a folder of fifteen good files
  SlotSet Unloadable;
};

const std::vector<FolderCase>& FolderCases() {
  static const std::vector<FolderCase> Cases = {
      {"NoSoundFolder", [](const gauge_folder::Folder& F) { fs::remove_all(F.Root / "Sound"); },
       AllSlotsBut({}) /* every slot */},
      {"UnreadableFiles",
       [](const gauge_folder::Folder& F) {
         for (int Slot : {4, 5, 6}) fs::permissions(F.PathOf(Slot), fs::perms::none);
         if (Readable(F.PathOf(4))) {
           // Running as root, where mode 000 stops no read: the file layer
           // refuses to open the same three files instead.
           std::cout << "mode 000 does not stop this process reading (root?): the three opens "
                        "fail by injection instead\n";
           standin::InjectFailure(standin::Call::MmioOpen, 3, 3);
         }
       },
       {4, 5, 6}},
      {"DirectoriesWhereFilesShouldBe",
       [](const gauge_folder::Folder& F) {
         for (int Slot : {1, 8}) {
           fs::remove(F.PathOf(Slot));
           fs::create_directory(F.PathOf(Slot));
         }
         riff::WriteFile(F.PathOf(8) / "inside.wav", gauge_folder::RealisticFile(8));
       },
       {1, 8}},
      {"NamedPipeWhereAFileShouldBe",
       [](const gauge_folder::Folder& F) {
         // Nothing ever writes into it: an open that waited for a writer
         // would hold the install for ever.
         fs::remove(F.PathOf(10));
         ASSERT_EQ(::mkfifo(F.PathOf(10).c_str(), 0644), 0);
       },
       {10}},
      {"LinksThatLeadToNoFile",
       [](const gauge_folder::Folder& F) {
         // One that loops back on itself and one to a file that is not there:
         // the open must fail at once, not follow the loop or wait.
         fs::remove(F.PathOf(5));
         fs::create_symlink(F.PathOf(5).filename(), F.PathOf(5));
         fs::remove(F.PathOf(12));
         fs::create_symlink("gone.wav", F.PathOf(12));
       },
       {5, 12}},
      {"EmptyFiles",
       [](const gauge_folder::Folder& F) {
         for (int Slot : {2, 9, 13}) riff::WriteFile(F.PathOf(Slot), {});
       },
       {2, 9, 13}},
      {"FilesThatAreNotSounds",
       [](const gauge_folder::Folder& F) {
         const std::string Text = "this is not a sound\n";
         riff::WriteFile(F.PathOf(3), riff::Bytes(Text.begin(), Text.end()));
         riff::WriteFile(F.PathOf(14), riff::Truncated(gauge_folder::RealisticFile(14), 30));
       },
       {3, 14}},
  };
  return Cases;
}

TEST_F(BadFolders, EachSpoiledFolderLoadsAndPlaysWhatItCanAndLeaksNothing) {
  for (const FolderCase& Case : FolderCases()) {
    SCOPED_TRACE(Case.Name);
    {
      gauge_folder::Folder Fresh;  // current directory while it lives
      Fresh.PutAll();
      Case.Spoil(Fresh);
      const SlotSet Expected = AllSlotsBut(Case.Unloadable);
      const SlotSet Loaded = Install();
      EXPECT_EQ(Loaded, Expected) << "loaded " << Show(Loaded) << ", expected " << Show(Expected);
      EXPECT_EQ(FlyAllBands(), Expected) << "every sound that loaded is played";
      KillAndExpectNothingLeft();
      standin::ClearFailures();
    }
  }
}

// A data chunk that claims 1 GiB, in a sparse file that really is that long:
// the load reads the buffer's length of it and no more. The file is alone in
// the folder, so that every byte the file layer reads is one of its.
TEST_F(BadFolders, HugeDataChunkIsReadOnlyAsFarAsTheBufferReaches) {
  constexpr int Slot = 10;  // a loop: 1.3 s
  constexpr std::uint32_t Claimed = 1u << 30;
  const riff::Bytes Samples = riff::Pattern(44100 * 4 * 2, 77);  // 2 s of 16-bit stereo
  const riff::Bytes Head = riff::Writer()
                               .Chunk("fmt ", riff::PcmFormat(2, 44100, 16))
                               .ChunkClaiming("data", Claimed, Samples)
                               .RiffSize(4 + 24 + 8 + Claimed)
                               .Build();
  Sounds.Put(Slot, Head);
  const std::uintmax_t HeaderBytes = Head.size() - Samples.size();
  fs::resize_file(Sounds.PathOf(Slot), HeaderBytes + Claimed);
  ASSERT_EQ(fs::file_size(Sounds.PathOf(Slot)), HeaderBytes + Claimed);

  const std::uint64_t Before = standin::FileBytesRead();
  EXPECT_EQ(Install(), SlotSet{Slot});
  const std::uint64_t Read = standin::FileBytesRead() - Before;

  const std::uint32_t BufferBytes = 44100 * 4 * 13 / 10;
  // The header and the buffer's length, and what the last refill of the
  // file layer's I/O buffer fetches beyond the bytes taken: less than one
  // I/O buffer, whose size is the file layer's own (a few hundred KiB at
  // most), so 1 MiB of slack still tells reading the buffer from reading on.
  EXPECT_GE(Read, HeaderBytes + BufferBytes);
  EXPECT_LE(Read, HeaderBytes + BufferBytes + (1u << 20));

  const std::vector<standin::BufferInfo> Buffers = standin::LiveBuffers();
  ASSERT_EQ(Buffers.size(), 1u);
  EXPECT_EQ(Buffers[0].Bytes, BufferBytes);
  ExpectBufferHolds(Buffers[0], Samples, 0x00);
  EXPECT_EQ(FlyAllBands(), SlotSet{Slot});
  KillAndExpectNothingLeft();
}

// The folder changes while the gauge is killed: the next install plays the
// new files, not what the old buffers held, and finds the file that appeared.
TEST_F(BadFolders, FilesReplacedBetweenInstallsAreTheOnesPlayedNext) {
  const auto FirstSet = [](int Slot) {
    return riff::SimpleWave(riff::PcmFormat(1, 11025, 8),
                            riff::Pattern(11025 / 2, static_cast<std::uint32_t>(Slot)));
  };
  const auto SecondSamples = [](int Slot) {
    return riff::Pattern(44100 * 4 / 3, 1000 + static_cast<std::uint32_t>(Slot));
  };
  for (int Slot = 1; Slot <= SlotCount; ++Slot)
    if (Slot != 3) Sounds.Put(Slot, FirstSet(Slot));

  EXPECT_EQ(Install(), AllSlotsBut({3}));
  for (const standin::BufferInfo& B : standin::LiveBuffers())
    ExpectBufferHolds(
        B, riff::Pattern(11025 / 2, static_cast<std::uint32_t>(SlotOfSource(B.Source))), 0x80);
  EXPECT_EQ(FlyAllBands(), AllSlotsBut({3}));
  KillAndExpectNothingLeft();

  for (int Slot = 1; Slot <= SlotCount; ++Slot)
    Sounds.Put(Slot, riff::SimpleWave(riff::PcmFormat(2, 44100, 16), SecondSamples(Slot)));
  fs::remove(Sounds.PathOf(5));

  EXPECT_EQ(Install(), AllSlotsBut({5}));
  for (const standin::BufferInfo& B : standin::LiveBuffers()) {
    const int Slot = SlotOfSource(B.Source);
    EXPECT_EQ(B.Format.nChannels, 2) << B.Source;
    EXPECT_EQ(B.Format.nSamplesPerSec, 44100u) << B.Source;
    EXPECT_EQ(B.Format.wBitsPerSample, 16) << B.Source;
    EXPECT_EQ(B.Bytes, 44100u * 4 * gauge_folder::LengthTenths(Slot) / 10) << B.Source;
    ExpectBufferHolds(B, SecondSamples(Slot), 0x00);
  }
  EXPECT_EQ(FlyAllBands(), AllSlotsBut({5}));
  KillAndExpectNothingLeft();
}

}  // namespace
