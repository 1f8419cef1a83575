// The recorder's text, as the module writes it on each target: numbers that
// read back bit for bit, rows, and file names.
#include "gauge/recorder/snapshot_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using Limits = std::numeric_limits<double>;

std::string Text(double Value) {
  // The buffer has exactly the promised capacity, with no slack for a longer text.
  char Out[NumberTextCapacity];
  const int Length = WriteNumber(Value, Out);
  // A helper that returns a value cannot use ASSERT, so a bad length is recorded and the run goes
  // on.
  EXPECT_GT(Length, 0);
  EXPECT_LE(Length, NumberTextCapacity);
  return std::string(Out, static_cast<std::size_t>(Length));
}

// Reads Text back as the tools do for finite numbers: plain decimal, no
// locale.
bool ReadsBackExactly(const std::string& Written, double Value) {
  // NaN never compares equal, and its sign and payload are not written, so the word is all there
  // is to check.
  if (std::isnan(Value)) return Written == "nan";
  if (std::isinf(Value)) return Written == (Value > 0 ? "inf" : "-inf");
  double Read = 0.0;
  const auto [End, Error] = std::from_chars(Written.data(), Written.data() + Written.size(), Read);
  // The whole text must be consumed, and the bits are compared because 0.0 == -0.0 would let a
  // lost sign pass.
  return Error == std::errc() && End == Written.data() + Written.size() &&
         std::bit_cast<std::uint64_t>(Read) == std::bit_cast<std::uint64_t>(Value);
}

TEST(RecorderText, HostileNumbersAreWrittenInTheirShortestExactForm) {
  const struct {
    double Value;
    const char* Written;
  } Cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {16383.0, "16383"},
      {0.1, "0.1"},
      {-170.25, "-170.25"},
      {1.0 / 3.0, "0.3333333333333333"},
      {Limits::quiet_NaN(), "nan"},
      {-Limits::quiet_NaN(), "nan"},
      {Limits::signaling_NaN(), "nan"},
      {Limits::infinity(), "inf"},
      {-Limits::infinity(), "-inf"},
      {Limits::max(), "1.7976931348623157e+308"},
      {-Limits::max(), "-1.7976931348623157e+308"},
      {Limits::min(), "2.2250738585072014e-308"},
      {-Limits::min(), "-2.2250738585072014e-308"},  // the longest there is
      {Limits::denorm_min(), "5e-324"},
      {-Limits::denorm_min(), "-5e-324"},
      {Limits::min() - Limits::denorm_min(), "2.225073858507201e-308"},  // largest subnormal
      {4294967296.0, "4294967296"},
      {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 is not a double
      {1e22, "1e+22"},
  };
  for (const auto& Case : Cases) {
    const std::string Written = Text(Case.Value);
    SCOPED_TRACE(Written);
    // The exact text catches a form that reads back correctly but is longer than needed.
    EXPECT_EQ(Written, Case.Written);
    EXPECT_TRUE(ReadsBackExactly(Written, Case.Value));
  }
}

TEST(RecorderText, EveryDoubleReadsBackBitForBit) {
  // Bit patterns drawn from the whole range, subnormals, NaN payloads and
  // infinities included.
  std::mt19937_64 Random(20261223);
  // The fixed seed makes a failure repeat. Of 200000 patterns, about 98 (1 in 2048) have an
  // exponent of all ones, which is NaN or infinity, and about as many an exponent of zero, which
  // is a subnormal or zero.
  for (int I = 0; I < 200000; ++I) {
    const double Value = std::bit_cast<double>(Random());
    const std::string Written = Text(Value);
    ASSERT_TRUE(ReadsBackExactly(Written, Value)) << Written;
    // This is tighter than the check in Text: 24 characters is the longest shortest form, while
    // the capacity is 32.
    ASSERT_LE(Written.size(), 24u) << Written;
  }
}

TEST(RecorderText, RowHasTheFiveFieldsInHeaderOrderAndEndsInCrLf) {
  char Row[SnapshotRowCapacity];
  // The five values all differ, so two fields written in the wrong order would show.
  const int Length =
      WriteSnapshotRow(Row, 0.5, 1000, -0.0, Limits::quiet_NaN(), -Limits::infinity());
  EXPECT_EQ(std::string(Row, static_cast<std::size_t>(Length)), "0.5,1000,-0,nan,-inf\r\n");
  EXPECT_EQ(std::string(SnapshotHeader), "time,tick,airspeed,lever,position\r\n");
  // The length constant must leave out the terminator, or a zero byte would go into every file
  // after the header.
  EXPECT_EQ(SnapshotHeaderLength, static_cast<int>(std::strlen(SnapshotHeader)));

  // The longest row fits the room given for one.
  const int Longest = WriteSnapshotRow(Row, -Limits::min(), -Limits::min(), -Limits::min(),
                                       -Limits::min(), -Limits::min());
  // Five numbers of 24 characters, four commas and the line end make 126, within the 166 of the
  // row capacity.
  EXPECT_EQ(Longest, 5 * 24 + 4 + 2);
  EXPECT_LE(Longest, SnapshotRowCapacity);
}

TEST(RecorderText, TheInstallLineSaysTheCountAndFitsItsRoom) {
  char Line[InstallLineCapacity];
  const struct {
    unsigned long long Count;
    const char* Written;
  } Cases[] = {
      {1, "# recorder install 1 since its module was loaded\r\n"},
      {10, "# recorder install 10 since its module was loaded\r\n"},
      {18446744073709551615ull,
       "# recorder install 18446744073709551615 since its module was loaded\r\n"},
  };
  for (const auto& Case : Cases) {
    const int Length = WriteInstallLine(Line, Case.Count);
    // With the largest count the line takes 19 + 20 + 30 = 69 characters; the capacity is 71,
    // because it counts the terminators of both text constants.
    EXPECT_LE(Length, InstallLineCapacity);
    EXPECT_EQ(std::string(Line, static_cast<std::size_t>(Length)), Case.Written);
  }
}

TEST(RecorderText, FileNamesCarryTheLocalDateTimeAndTwoDigitSequence) {
  const struct {
    // SYSTEMTIME lists year, month, day of the week, day, hour, minute, second and milliseconds.
    // The third and last numbers of each case must therefore not appear in its name.
    SYSTEMTIME Local;
    int Sequence;
    const char* Name;
  } Cases[] = {
      {{2026, 12, 3, 23, 16, 5, 9, 250}, 1, "Recordings\\gear_2026-12-23_16-05-09_01.csv"},
      {{2027, 1, 5, 1, 0, 0, 0, 0}, 2, "Recordings\\gear_2027-01-01_00-00-00_02.csv"},
      {{999, 9, 0, 9, 9, 9, 9, 0}, 10, "Recordings\\gear_0999-09-09_09-09-09_10.csv"},
      {{2026, 12, 3, 31, 23, 59, 59, 999}, 99, "Recordings\\gear_2026-12-31_23-59-59_99.csv"},
  };
  for (const auto& Case : Cases) {
    char Name[RecordingNameCapacity];
    WriteRecordingName(Name, Case.Local, Case.Sequence);
    // The comparison reads up to the terminator, so it also depends on the name being
    // zero-terminated.
    EXPECT_STREQ(Name, Case.Name);
  }
  // Whatever the fields hold, the name fits its room.
  char Name[RecordingNameCapacity];
  // Six fields of five digits and a sequence of ten give 66 characters, 67 with the terminator,
  // against a capacity of 72.
  WriteRecordingName(Name, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}, 2147483647);
  // Strictly less, because strlen leaves out the terminator that must fit as well.
  EXPECT_LT(std::strlen(Name), static_cast<std::size_t>(RecordingNameCapacity));
}

}  // namespace
