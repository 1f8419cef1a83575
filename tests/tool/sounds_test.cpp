// The demo sound set: the lengths the buffers take, loops that wrap without
// a click, and bands that sound faster the faster they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/tool/tool_fixture.h"
#include "tools/sounds/demo_sounds.h"

namespace gearwind {
namespace {

double Rms(const std::vector<std::int16_t>& S) {
  double Sum = 0;
  for (auto V : S) Sum += (V / 32768.0) * (V / 32768.0);
  return std::sqrt(Sum / static_cast<double>(S.size()));
}

// Sign changes per second: higher for a brighter noise.
double Crossings(const std::vector<std::int16_t>& S) {
  int Count = 0;
  for (std::size_t I = 1; I < S.size(); ++I) Count += (S[I] >= 0) != (S[I - 1] >= 0);
  return Count / (static_cast<double>(S.size()) / DemoSampleRate);
}

TEST(DemoSounds, LoopsAreExactlyTheirBufferAndWrapWithoutAClick) {
  for (int Band = 1; Band <= 5; ++Band) {
    SCOPED_TRACE("band " + std::to_string(Band));
    const auto Loop = SynthesizeWindLoop(Band);
    ASSERT_EQ(Loop.size(), 28665u);  // 1.3 s at 22.05 kHz: 57330 bytes, the buffer
    // The step from the last sample to the first is one like any other:
    // no bigger than the steps inside the loop.
    int Largest = 0;
    for (std::size_t I = 1; I < Loop.size(); ++I)
      Largest = std::max(Largest, std::abs(Loop[I] - Loop[I - 1]));
    EXPECT_LE(std::abs(Loop.front() - Loop.back()), Largest);
    // Nor does the level jump there: the last and first 50 ms carry the
    // same energy as the loop as a whole.
    const std::vector<std::int16_t> Head(Loop.begin(), Loop.begin() + 1102);
    const std::vector<std::int16_t> Tail(Loop.end() - 1102, Loop.end());
    EXPECT_NEAR(Rms(Head), Rms(Loop), 0.35 * Rms(Loop));
    EXPECT_NEAR(Rms(Tail), Rms(Loop), 0.35 * Rms(Loop));
  }
}

TEST(DemoSounds, FasterBandsRoarBrighterAndLouder) {
  for (int Band = 1; Band < 5; ++Band) {
    SCOPED_TRACE("band " + std::to_string(Band));
    const auto Faster = SynthesizeWindLoop(Band), Slower = SynthesizeWindLoop(Band + 1);
    EXPECT_GT(Rms(Faster), Rms(Slower) * 1.05);
    EXPECT_GT(Crossings(Faster), Crossings(Slower) * 1.1);
  }
}

TEST(DemoSounds, CuesFitTheirBuffersAndStartAndEndSilent) {
  for (int Band = 1; Band <= 5; ++Band) {
    SCOPED_TRACE("band " + std::to_string(Band));
    const auto Clunk = SynthesizeExtensionClunk(Band);
    const auto Whine = SynthesizeRetractionWhine(Band);
    EXPECT_EQ(Clunk.size(), 11025u);  // 0.5 s
    EXPECT_EQ(Whine.size(), 28665u);  // 1.3 s
    for (const auto* Cue : {&Clunk, &Whine}) {
      EXPECT_EQ(Cue->front(), 0);
      EXPECT_EQ(Cue->back(), 0);
      EXPECT_GT(Rms(*Cue), 0.05);
    }
  }
}

TEST(DemoSounds, TheCommandWritesFifteenPcmFiles) {
  Scratch Folder;
  const ToolRun Run = RunGearwind("sounds Set", Folder.Root);
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  ASSERT_EQ(FolderListing(Folder / "Set").size(), 15u);
  for (int Slot = 1; Slot <= 15; ++Slot) {
    const Audio File = ReadAudio(Folder / "Set" / SlotFileName(Slot));
    EXPECT_EQ(File.Rate, 22050);
    EXPECT_EQ(File.Channels, 1);
    EXPECT_EQ(File.Format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(File.Samples, SynthesizeSlot(Slot)) << "slot " << Slot;
  }
}

}  // namespace
}  // namespace gearwind
