// The recorder's records as the host reads them, and its update path.
#include "gauge/recorder/recorder_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gauge/recorder/recording.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/gauge_folder.h"

namespace {

// The records are compared as loading the module leaves them: no host runs here, so the service
// slot of the import table must still be null.
TEST(RecorderRecords, LinkageNamesOneGaugeCalledQuavGearRecorder) {
  EXPECT_EQ(Linkage.ModuleId, 0x13u);
  EXPECT_TRUE(Linkage.ModuleInit == &ModuleNoop);
  EXPECT_TRUE(Linkage.ModuleDeinit == &ModuleNoop);
  EXPECT_EQ(Linkage.Gauges[0], &RecorderGauge.Header);
  // The null after the one header is what keeps the gauge list to a single entry.
  EXPECT_EQ(Linkage.Gauges[1], nullptr);
  EXPECT_EQ(ImportTable[0].EntryId, 0x0Fu);
  EXPECT_EQ(ImportTable[0].Services, nullptr);
  EXPECT_EQ(ImportTable[1].EntryId, 0u);

  EXPECT_EQ(RecorderGauge.Header.HeaderVersion, 610u);
  EXPECT_EQ(sizeof RecorderGaugeName, 19u);
  // The name has 18 characters, so comparing 19 bytes checks the terminator too.
  EXPECT_EQ(std::memcmp(RecorderGauge.Header.Name, "QUAV_Gear_Recorder", 19), 0);
  // The header must point at the word that holds the first element, not at the element itself.
  EXPECT_EQ(RecorderGauge.Header.ElementList, &RecorderGauge.ElementListHead);
  EXPECT_TRUE(RecorderGauge.Header.Install == &RecorderInstall);
  EXPECT_TRUE(RecorderGauge.Header.Update == &RecorderUpdate);
  EXPECT_TRUE(RecorderGauge.Header.Kill == &RecorderKill);
  EXPECT_EQ(RecorderGauge.Header.Word12, 1u);
}

TEST(RecorderRecords, BackdropThenTriggerOnTheGearPositionWithTheModulesThreeVariables) {
  std::vector<const HostElementHeader*> Walked;
  // The walk takes entry 0 of each next list; an element without a list, or a null entry 0, ends
  // it.
  for (const HostElementHeader* Element = RecorderGauge.ElementListHead; Element != nullptr;) {
    Walked.push_back(Element);
    Element = Element->NextElements == nullptr ? nullptr : Element->NextElements[0];
  }
  ASSERT_EQ(Walked, (std::vector<const HostElementHeader*>{&RecorderGauge.Backdrop.Header,
                                                           &RecorderGauge.Trigger.Header}));
  EXPECT_EQ(RecorderGauge.Backdrop.Header.ElementType, 0u);
  EXPECT_EQ(RecorderGauge.Trigger.Header.ElementType, 4u);
  for (const HostElementHeader* Element : Walked) {
    EXPECT_EQ(Element->ResourceId, 4096u);
    EXPECT_EQ(Element->Gauge, &RecorderGauge.Header);
    EXPECT_EQ(Element->ImageFlags, 1u);
  }
  EXPECT_EQ(RecorderGauge.Backdrop.Image, nullptr);
  EXPECT_EQ(RecorderGauge.Trigger.Source.Id, 332);
  EXPECT_TRUE(RecorderGauge.Trigger.Update == &RecorderTriggerUpdate);
  EXPECT_EQ(RecorderGauge.Trigger.Word29, 1u);
  EXPECT_EQ(RecorderGauge.TickCount.Id, 1);
  EXPECT_EQ(RecorderGauge.Airspeed.Id, 61);
  EXPECT_EQ(RecorderGauge.GearLever.Id, 331);
  const std::uint32_t Kinds[3] = {1, 3, 0};
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(RecorderGauge.MouseRects[I].Kind, Kinds[I]);
    EXPECT_EQ(RecorderGauge.MouseRects[I].Cursor, -1);
  }
}

TEST(RecorderUpdatePath, RecordingAndFlushingAllocateNothing) {
  gauge_folder::Folder Folder;
  // The file is opened before counting starts, so whatever opening it allocates stays out of the
  // count.
  StartRecording();
  ASSERT_NE(Recording.File, nullptr);
  // Enough rows for a few dozen flushes, all inside one file.
  allocation_counter::Start();
  for (int K = 0; K < 5000; ++K) {
    RecorderGauge.TickCount.Value = K;
    RecorderGauge.Airspeed.Value = 170.25 + K * 1e-9;
    RecorderGauge.GearLever.Value = 16383;
    RecorderGauge.Trigger.Source.Value = K * 3.3;
    // The assertion runs inside the counted stretch, so it too must allocate nothing while it
    // passes.
    ASSERT_EQ(RecorderTriggerUpdate(&RecorderGauge.Trigger.Source), -1.0);
  }
  // The count is taken before StopRecording and the expectations that follow, so only updates and
  // their flushes are in it.
  const long Allocations = allocation_counter::Stop();
  // FileBytes grows only in Flush, so this shows that the counted stretch did write. A flush
  // writes at most 4095 + 166 = 4261 bytes, so passing 163840 bytes takes at least 39 of them.
  EXPECT_GT(Recording.FileBytes, 40 * FlushBlockBytes);
  StopRecording();
  EXPECT_EQ(Allocations, 0);
  EXPECT_EQ(Recording.File, nullptr);
}

// The host kills a gauge before it installs it again; if it did not, the
// file of the first install would still be closed with all of its rows.
TEST(RecorderUpdatePath, ASecondStartEndsTheFileBeforeIt) {
  gauge_folder::Folder Folder;
  StartRecording();
  RecordSnapshot(1, 170, 0, 0);
  // This start flushes row 1 and closes its file before it opens another. Should both starts fall
  // in the same second, the name ending in _01 is taken and the second file gets _02.
  StartRecording();
  RecordSnapshot(2, 170, 0, 0);
  StopRecording();
  std::vector<std::string> Texts;
  // The path is relative, as it is in OpenNextFile, so both depend on the same current directory.
  for (const auto& Entry : std::filesystem::directory_iterator("Recordings")) {
    std::ifstream In(Entry.path(), std::ios::binary);
    Texts.emplace_back(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // Each file opens with its install's count, one more for the second.
  const auto CountOf = [](const std::string& Text) {
    // The opening is 19 characters long, and stoull stops at the space after the digits: "7 since
    // its module..." gives 7.
    return std::stoull(Text.substr(std::strlen(InstallLineOpening)));
  };
  ASSERT_EQ(Texts.size(), 2u);
  // A directory iterator gives no set order, so the files are put in install order by their
  // counts.
  std::sort(Texts.begin(), Texts.end(), [&CountOf](const std::string& A, const std::string& B) {
    return CountOf(A) < CountOf(B);
  });
  // Installs is not reset by StopRecording, so earlier tests in the same process raise it; only
  // the difference between the two files is fixed.
  EXPECT_EQ(CountOf(Texts[1]), CountOf(Texts[0]) + 1);
  for (int I = 0; I < 2; ++I) {
    SCOPED_TRACE(Texts[I]);
    const std::string Opening = "# recorder install " + std::to_string(CountOf(Texts[I])) +
                                " since its module was loaded\r\n" +
                                "time,tick,airspeed,lever,position\r\n";
    EXPECT_TRUE(Texts[I].starts_with(Opening));
    // The time in front of the first comma varies from run to run, so the match begins at that
    // comma: ",1,170,0,0" for the first file.
    std::string Row = ",";
    Row += std::to_string(I + 1);
    Row += ",170,0,0\r\n";
    EXPECT_TRUE(Texts[I].ends_with(Row));
    // Three line ends are the install line, the header and one row, so neither file holds the
    // other's row.
    EXPECT_EQ(std::count(Texts[I].begin(), Texts[I].end(), '\n'), 3);
  }
}

}  // namespace
