// The panel.cfg editor, as a table of files as panels hold them: the bytes
// it must give back, or the line it must refuse at and why.
#include "tools/install/panel_cfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gearwind {
namespace {

// One gauge asked for; WindAndRecorder asks for two, whose order is the order they are numbered
// in.
const std::vector<std::string> Wind = {"QUAV_Gear_Wind"};

// A literal with its zero bytes.
template <std::size_t N>
std::string Bytes(const char (&Text)[N]) {
  // N counts the literal's closing zero, which is dropped; the zeros inside stay. Built from a
  // plain pointer, the UTF-16 row would stop at its first zero, after 3 of its 6 bytes.
  return std::string(Text, N - 1);
}
const std::vector<std::string> WindAndRecorder = {"QUAV_Gear_Wind", "QUAV_Gear_Recorder"};

// One file and what the editor must make of it. A row that stops after Out leaves Refused empty
// and so expects an edit; a refusal gives an empty Out, a piece of the problem and its line.
struct EditCase {
  const char* Name;
  std::string In;
  std::vector<std::string> Gauges;
  std::string Out;           // the edited bytes; unused when Refused
  const char* Refused = "";  // a piece of the problem, when the file is left alone
  int Line = 0;              // the line the problem is at
};

// Rows that must succeed come first, then those refused. Where every wanted gauge is listed
// already, in any letter case or window, Out repeats In. NumberedFromTheHighestPlacedAfterTheLast
// tells number and place apart: gauge07 is the highest, so the new line is gauge08, yet it goes
// below gauge03, the last gauge line, and above visible=1. OneNumberLeftForTwoGauges has only 99
// left, so the first gauge would fit and the refusal names the second. Each Name becomes part of a
// test's name, so it must be unique and hold only letters, digits or underscores.
const EditCase Cases[] = {
    {"AfterTheLastGaugeLine",
     "[Window00]\nfile=panel.bmp\ngauge00=A320!Attitude, 10, 10\ngauge01=Airspeed, 50, 50\n"
     "\n[Window01]\ngauge00=Compass, 1, 1\n",
     Wind,
     "[Window00]\nfile=panel.bmp\ngauge00=A320!Attitude, 10, 10\ngauge01=Airspeed, 50, 50\n"
     "gauge02=QUAV_Gear_Wind, 0, 0\n\n[Window01]\ngauge00=Compass, 1, 1\n"},
    {"CrLfKept", "[Window00]\r\ngauge00=Airspeed, 50, 50\r\n\r\n[Window01]\r\n", Wind,
     "[Window00]\r\ngauge00=Airspeed, 50, 50\r\ngauge01=QUAV_Gear_Wind, 0, "
     "0\r\n\r\n[Window01]\r\n"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[Window00]\r\ngauge00=Airspeed, 50, 50\r\n", Wind,
     "\xEF\xBB\xBF[Window00]\r\ngauge00=Airspeed, 50, 50\r\ngauge01=QUAV_Gear_Wind, 0, 0\r\n"},
    {"CrAloneKept", "[Window00]\rgauge00=Airspeed, 50, 50\r", Wind,
     "[Window00]\rgauge00=Airspeed, 50, 50\rgauge01=QUAV_Gear_Wind, 0, 0\r"},
    {"LowerCaseSectionAndKeys", "[window00]\nGAUGE03=Airspeed, 50, 50\n  gauge04 = Clock , 1, 1\n",
     Wind,
     "[window00]\nGAUGE03=Airspeed, 50, 50\n  gauge04 = Clock , 1, 1\ngauge05=QUAV_Gear_Wind, 0, "
     "0\n"},
    {"NumberedFromTheHighestPlacedAfterTheLast",
     "[Window00]\ngauge00=A, 1, 1\ngauge07=B, 1, 1\ngauge03=C, 1, 1\nvisible=1\n", Wind,
     "[Window00]\ngauge00=A, 1, 1\ngauge07=B, 1, 1\ngauge03=C, 1, 1\ngauge08=QUAV_Gear_Wind, 0, "
     "0\nvisible=1\n"},
    {"NoGaugesYetAfterTheSectionsLastSetting",
     "[Window00]\nfile=panel.bmp\n\n// the overhead panel\n[Window01]\n", Wind,
     "[Window00]\nfile=panel.bmp\ngauge00=QUAV_Gear_Wind, 0, 0\n\n// the overhead panel\n"
     "[Window01]\n"},
    {"LastLineWithoutAnEnding", "[Window00]\ngauge00=A, 1, 1", Wind,
     "[Window00]\ngauge00=A, 1, 1\ngauge01=QUAV_Gear_Wind, 0, 0"},
    {"NoLineEndingAtAllTakesCrLf", "[Window00]", Wind,
     "[Window00]\r\ngauge00=QUAV_Gear_Wind, 0, 0"},
    {"BothGauges", "[Window00]\ngauge10=A, 1, 1\n", WindAndRecorder,
     "[Window00]\ngauge10=A, 1, 1\ngauge11=QUAV_Gear_Wind, 0, 0\ngauge12=QUAV_Gear_Recorder, 0, "
     "0\n"},
    {"OnlyTheRecorderWhenTheSoundGaugeIsThere",
     "[Window00]\ngauge00=A, 1, 1\ngauge01=QUAV_Gear_Wind, 0, 0\n", WindAndRecorder,
     "[Window00]\ngauge00=A, 1, 1\ngauge01=QUAV_Gear_Wind, 0, 0\ngauge02=QUAV_Gear_Recorder, 0, "
     "0\n"},
    {"AlreadyThereInAnyLetterCase", "[Window00]\ngauge00=A, 1, 1\ngauge04=quav_gear_wind, 0, 0\n",
     Wind, "[Window00]\ngauge00=A, 1, 1\ngauge04=quav_gear_wind, 0, 0\n"},
    {"AlreadyInAnotherWindow",
     "[Window00]\ngauge00=A, 1, 1\n[Window02]\ngauge00=QUAV_Gear_Wind!Gear, 5, 5\n", Wind,
     "[Window00]\ngauge00=A, 1, 1\n[Window02]\ngauge00=QUAV_Gear_Wind!Gear, 5, 5\n"},
    {"EightBitTextAndTabsAreText", "[Window00]\n// Airbus A320 \xA9 1998\n\tgauge00=A,\t1, 1\n",
     Wind,
     "[Window00]\n// Airbus A320 \xA9 1998\n\tgauge00=A,\t1, 1\ngauge01=QUAV_Gear_Wind, 0, 0\n"},
    {"OtherSectionsMayHoldAnything", "[Window00]\ngauge00=A, 1, 1\n[Window01]\ngauge05 broken\n",
     Wind,
     "[Window00]\ngauge00=A, 1, 1\ngauge01=QUAV_Gear_Wind, 0, 0\n[Window01]\ngauge05 broken\n"},

    {"Gauge99Taken", "[Window00]\ngauge00=A, 1, 1\ngauge99=B, 1, 1\n", Wind, "",
     "'gauge99=B, 1, 1' leaves no gauge number for QUAV_Gear_Wind in [Window00]", 3},
    {"OneNumberLeftForTwoGauges", "[Window00]\ngauge98=B, 1, 1\n", WindAndRecorder, "",
     "leaves no gauge number for QUAV_Gear_Recorder", 2},
    {"NoWindow00", "[Window01]\ngauge00=A, 1, 1\n", Wind, "", "there is no [Window00] section", 0},
    {"AnAliasSaysWhere", "[fltsim]\nalias=B737-400\\panel\n", Wind, "",
     "points to another aircraft's panel (alias=B737-400\\panel)", 0},
    {"GaugeLineWithoutEquals", "[Window00]\ngauge00=A, 1, 1\ngauge01 B, 1, 1\n", Wind, "",
     "'gauge01 B, 1, 1' is a gauge line that does not read as gaugeNN=NAME, X, Y", 3},
    {"GaugeLineWithoutNumber", "[Window00]\ngaugeAB=B, 1, 1\n", Wind, "", "does not read", 2},
    {"GaugeLineWithoutName", "[Window00]\n\ngauge02=, 1, 1\n", Wind, "", "does not read", 3},
    {"BinaryBytes", Bytes("[Window00]\ngauge00=A, 1, 1\nMZ\x90\x00\x03"), Wind, "",
     "holds the byte \\x00, which text does not", 3},
    {"Utf16", Bytes("\xFF\xFE[\0W\0"), Wind, "", "UTF-16", 1},
    {"SectionNameNotClosed", "[Window00]\ngauge00=A, 1, 1\n[Window01\n", Wind, "",
     "'[Window01' begins a section name but does not end it", 3},
    {"Window00Twice", "[Window00]\ngauge00=A, 1, 1\n[WINDOW00]\n", Wind, "",
     "a second [Window00] section; the first is at line 1", 3},
};

// googletest finds this by argument-dependent lookup, so it must stay in EditCase's namespace;
// without it a failure would print the row as raw bytes.
void PrintTo(const EditCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class PanelEditTable : public ::testing::TestWithParam<EditCase> {};

TEST_P(PanelEditTable, GivesTheBytesOrRefusesAtTheLine) {
  const EditCase& Case = GetParam();
  const PanelEdit Edit = AddGaugeLines(Case.In, Case.Gauges);
  // Refused is an empty string, not null, when a row leaves it out, so its first character can be
  // read.
  if (*Case.Refused != '\0') {
    EXPECT_FALSE(Edit.Done);
    EXPECT_NE(Edit.Problem.find(Case.Refused), std::string::npos) << Edit.Problem;
    EXPECT_EQ(Edit.ProblemLine, Case.Line) << Edit.Problem;
    // A refusal must hand the file back byte for byte and report no added line.
    EXPECT_EQ(Edit.Bytes, Case.In);
    EXPECT_TRUE(Edit.Added.empty());
    return;
  }
  // Bytes are compared whole, so a change to anything but the new lines fails the row as well.
  EXPECT_TRUE(Edit.Done) << Edit.Problem;
  EXPECT_EQ(Edit.Bytes, Case.Out);
}

// Names each test after its row rather than its index.
INSTANTIATE_TEST_SUITE_P(Files, PanelEditTable, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// What the edit reports is what the install shows: the lines added, where
// they landed, and the lines that name a gauge already.
TEST(PanelEdit, SaysWhichLinesItAddedAndWhichItFound) {
  const PanelEdit Edit = AddGaugeLines(
      "[Window00]\r\ngauge00=A, 1, 1\r\n[Window01]\r\ngauge03=QUAV_GEAR_WIND, 0, 0\r\n",
      WindAndRecorder);
  ASSERT_TRUE(Edit.Done) << Edit.Problem;
  // ASSERT stops the test here on a wrong count, since the lines below index into the list.
  ASSERT_EQ(Edit.Added.size(), 1u);
  EXPECT_EQ(Edit.Added[0].Line, 3);
  EXPECT_EQ(Edit.Added[0].Text, "gauge01=QUAV_Gear_Recorder, 0, 0");
  ASSERT_EQ(Edit.Found.size(), 1u);
  // The name comes back as asked for, not in the file's capitals.
  EXPECT_EQ(Edit.Found[0].Gauge, "QUAV_Gear_Wind");
  EXPECT_EQ(Edit.Found[0].Section, "Window01");
  EXPECT_EQ(Edit.Found[0].Line, 5);

  // Two new lines after a two-line file land on 3 and 4, in the order asked for.
  const PanelEdit Both = AddGaugeLines("[Window00]\ngauge00=A, 1, 1\n", WindAndRecorder);
  ASSERT_EQ(Both.Added.size(), 2u);
  EXPECT_EQ(Both.Added[0].Line, 3);
  EXPECT_EQ(Both.Added[1].Line, 4);
}

}  // namespace
}  // namespace gearwind
