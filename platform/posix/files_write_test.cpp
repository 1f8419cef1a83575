// The stand-in's file writing, clock and calendar: new files only, found by
// the Windows name rules, nothing that exists ever opened, the Windows error
// codes, and the injected failures the recorder is tested with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/posix/standin.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// The names this suite reads and writes whole files by.
constexpr auto& Contents = test_support::ReadText;
constexpr auto& Put = test_support::WriteText;

// Passes the one access and disposition CreateFileA accepts, so a refusal through this helper
// comes from the name or an injected failure. Tests of other options call CreateFileA directly.
HANDLE CreateNew(const char* Name) {
  return CreateFileA(Name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The handle count is checked at both ends, so a test that leaks a file fails itself. Failures are
// cleared on both sides because they outlive a test's body.
class StandinFiles : public testing::Test {
 protected:
  void SetUp() override {
    standin::ClearFailures();
    ASSERT_EQ(standin::OpenFileHandles(), 0);
  }
  void TearDown() override {
    standin::ClearFailures();
    EXPECT_EQ(standin::OpenFileHandles(), 0);
  }
  gauge_folder::Folder Folder;  // the current folder for the test
};

TEST_F(StandinFiles, NewFileIsWrittenWhereTheWindowsNameLeads) {
  fs::create_directories("Recordings/Day");
  // Both folders differ in letter case from those on disk and one separator is doubled; the file
  // must still land in Recordings/Day, not in new folders beside it.
  const HANDLE File = CreateNew("recordings\\DAY\\\\flight.csv");
  ASSERT_NE(File, INVALID_HANDLE_VALUE);
  EXPECT_EQ(standin::OpenFileHandles(), 1);
  // Starts at a value no write here gives, so the count must come from WriteFile.
  DWORD Written = 99;
  EXPECT_EQ(WriteFile(File, "a,b\r\n", 5, &Written, nullptr), TRUE);
  EXPECT_EQ(Written, 5u);
  EXPECT_EQ(WriteFile(File, "c", 1, &Written, nullptr), TRUE);
  EXPECT_EQ(CloseHandle(File), TRUE);
  // The second write continues where the first stopped, and the line ending goes through byte for
  // byte.
  EXPECT_EQ(Contents("Recordings/Day/flight.csv"), "a,b\r\nc");
}

TEST_F(StandinFiles, NothingThatExistsIsOpenedOrChanged) {
  const struct {
    const char* Name;
    std::function<void()> Make;
    std::function<bool()> Unchanged;
  } Cases[] = {
      {"a file", [] { Put("taken.csv", "keep"); }, [] { return Contents("taken.csv") == "keep"; }},
      {"a file named in other letter case", [] { Put("TAKEN.CSV", "keep"); },
       [] { return Contents("TAKEN.CSV") == "keep" && !fs::exists("taken.csv"); }},
      {"a folder", [] { fs::create_directory("taken.csv"); },
       [] { return fs::is_directory("taken.csv") && fs::is_empty("taken.csv"); }},
      // Opened for writing, a pipe would wait for a reader for ever.
      {"a named pipe", [] { ASSERT_EQ(::mkfifo("taken.csv", 0600), 0); },
       [] { return fs::is_fifo("taken.csv"); }},
      {"a link to nowhere", [] { fs::create_symlink("elsewhere.csv", "taken.csv"); },
       [] {
         // symlink_status looks at elsewhere.csv itself. A create that followed the link would
         // have made that file.
         return fs::is_symlink("taken.csv") && !fs::exists(fs::symlink_status("elsewhere.csv")) &&
                !fs::exists("elsewhere.csv");
       }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case gets an empty folder, since they all make an entry that taken.csv matches.
    gauge_folder::Folder Scratch;
    Case.Make();
    EXPECT_EQ(CreateNew("taken.csv"), INVALID_HANDLE_VALUE);
    // The code is the same whether the name lookup finds the entry or open fails with EEXIST.
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(Case.Unchanged());
  }
}

TEST_F(StandinFiles, RefusalsCarryTheWindowsErrorCodes) {
  Put("plain", "x");
  // Options are checked before the name is looked up: plain exists, yet opening it with another
  // disposition gives ERROR_INVALID_PARAMETER, not ERROR_FILE_EXISTS. The name made only of
  // separators has no last component, so it fails as a path.
  const struct {
    const char* Name;
    std::function<HANDLE()> Create;
    DWORD Error;
  } Cases[] = {
      {"missing folder", [] { return CreateNew("Nowhere\\a.csv"); }, ERROR_PATH_NOT_FOUND},
      {"a file for a folder", [] { return CreateNew("plain\\a.csv"); }, ERROR_PATH_NOT_FOUND},
      {"no name", [] { return CreateNew("\\\\"); }, ERROR_PATH_NOT_FOUND},
      {"open what exists",
       [] { return CreateFileA("plain", GENERIC_WRITE, 0, nullptr, 3, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"read access",
       [] { return CreateFileA("r.csv", 0x80000000u, 0, nullptr, CREATE_NEW, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Case.Create(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), Case.Error);
  }
  EXPECT_EQ(Contents("plain"), "x");
  EXPECT_FALSE(fs::exists("r.csv"));

  int NotAHandle = 0;
  // WriteFile zeroes the count before it checks the handle, so even this refusal turns 7 into 0.
  DWORD Written = 7;
  EXPECT_EQ(WriteFile(&NotAHandle, "x", 1, &Written, nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Written, 0u);
  const HANDLE File = CreateNew("once.csv");
  ASSERT_NE(File, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CloseHandle(File), TRUE);
  // The first close took the address out of the live set. Creating another file between the two
  // closes could reuse that address and make the old handle match again.
  EXPECT_EQ(CloseHandle(File), FALSE);  // given back already
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(StandinFiles, FoldersAreMadeOnceByEitherLetterCase) {
  EXPECT_EQ(CreateDirectoryA("Recordings", nullptr), TRUE);
  EXPECT_TRUE(fs::is_directory("Recordings"));
  for (const char* Again : {"Recordings", "RECORDINGS\\"}) {
    SCOPED_TRACE(Again);
    EXPECT_EQ(CreateDirectoryA(Again, nullptr), FALSE);
    // Folders report ERROR_ALREADY_EXISTS where CreateFileA reports ERROR_FILE_EXISTS for a taken
    // name.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  EXPECT_EQ(CreateDirectoryA("Missing\\Inner", nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The parent is found ignoring case, and Inner goes into the folder as it is spelled on disk.
  EXPECT_EQ(CreateDirectoryA("recordings\\Inner", nullptr), TRUE);
  EXPECT_TRUE(fs::is_directory("Recordings/Inner"));
}

TEST_F(StandinFiles, InjectedFailuresStandForALockedFolderAndAFullDisk) {
  standin::InjectFailure(standin::Call::CreateDirectory);
  EXPECT_EQ(CreateDirectoryA("Locked", nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists("Locked"));

  standin::InjectFailure(standin::Call::CreateFile);
  EXPECT_EQ(CreateNew("locked.csv"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists("locked.csv"));

  // Succeeds because the injected CreateFile failure was used up by locked.csv.
  const HANDLE File = CreateNew("full.csv");
  ASSERT_NE(File, INVALID_HANDLE_VALUE);
  DWORD Written = 0;
  // The second write fails outright, the fourth goes half way (the third
  // use of the short write: a write that failed outright never came to it).
  standin::InjectFailure(standin::Call::WriteFile, 1);
  standin::InjectFailure(standin::Call::WriteFileShort, 2);
  // The fourth block has 6 bytes, so half of it is 3 and cannot be mistaken for a full write of 4.
  // The file keeps 0123, 89ab, cde and ijkl.
  const char* Blocks[] = {"0123", "4567", "89ab", "cdefgh", "ijkl"};
  const DWORD Expected[] = {4, 0, 4, 3, 4};
  // The short write still returns TRUE; only its count shows that bytes are missing.
  const BOOL Results[] = {TRUE, FALSE, TRUE, TRUE, TRUE};
  for (int I = 0; I < 5; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(
        WriteFile(File, Blocks[I], static_cast<DWORD>(std::strlen(Blocks[I])), &Written, nullptr),
        Results[I]);
    EXPECT_EQ(Written, Expected[I]);
    // A successful write leaves the last error alone, so the code is read only after a failure.
    if (Results[I] == FALSE) {
      EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    }
  }
  EXPECT_EQ(CloseHandle(File), TRUE);
  EXPECT_EQ(Contents("full.csv"), "012389abcdeijkl");
}

TEST(StandinClock, CounterIsTheDeviceClockAtTheOutputRate) {
  LARGE_INTEGER Frequency{};
  ASSERT_EQ(QueryPerformanceFrequency(&Frequency), TRUE);
  EXPECT_EQ(Frequency.QuadPart, static_cast<LONGLONG>(standin::OutputRate));
  LARGE_INTEGER Before{}, After{};
  ASSERT_EQ(QueryPerformanceCounter(&Before), TRUE);
  EXPECT_EQ(Before.QuadPart, static_cast<LONGLONG>(standin::DeviceClock()));
  // With no output buffer the clock still moves by the full frame count. The test compares the
  // difference because the clock need not start at zero.
  standin::MixFrames(nullptr, 12345);
  ASSERT_EQ(QueryPerformanceCounter(&After), TRUE);
  EXPECT_EQ(After.QuadPart - Before.QuadPart, 12345);

  standin::InjectFailure(standin::Call::QueryPerformanceFrequency);
  standin::InjectFailure(standin::Call::QueryPerformanceCounter);
  // A failed call must leave its argument as it was, which the odd starting value shows.
  LARGE_INTEGER Untouched{.QuadPart = -7};
  EXPECT_EQ(QueryPerformanceFrequency(&Untouched), FALSE);
  EXPECT_EQ(QueryPerformanceCounter(&Untouched), FALSE);
  EXPECT_EQ(Untouched.QuadPart, -7);
  // These tests have no fixture to clear failures for them.
  standin::ClearFailures();
}

TEST(StandinClock, LocalTimeIsTheMachinesUnlessFixed) {
  // The weekday comes before the day of the month in SYSTEMTIME: 3 is Wednesday, 23 the day.
  const SYSTEMTIME Fixed = {2026, 12, 3, 23, 16, 5, 9, 250};
  standin::FixLocalTime(&Fixed);
  SYSTEMTIME Got{};
  GetLocalTime(&Got);
  EXPECT_EQ(std::memcmp(&Got, &Fixed, sizeof Got), 0);

  // Null goes back to the machine's clock, for the checks below and for later tests.
  standin::FixLocalTime(nullptr);
  const std::time_t Now = std::time(nullptr);
  GetLocalTime(&Got);
  std::tm Local{};
  localtime_r(&Now, &Local);
  // std::tm counts years from 1900 and months from 0, so 126 and 11 stand for 2026 and December.
  EXPECT_EQ(Got.wYear, Local.tm_year + 1900);
  EXPECT_EQ(Got.wMonth, Local.tm_mon + 1);
  EXPECT_EQ(Got.wDayOfWeek, Local.tm_wday);
  // Within the same hour unless the test runs across one.
  const int Minutes = Got.wHour * 60 + Got.wMinute;
  // The two clocks are read one after the other, so a minute may pass between them: 16:59 and
  // 17:00 are 1019 and 1020.
  EXPECT_LE(std::abs(Minutes - (Local.tm_hour * 60 + Local.tm_min)), 1);
  EXPECT_LT(Got.wMilliseconds, 1000);
}

}  // namespace
