// The one text reader: every spelling that a person or a spreadsheet gives
// a flight reads as the same rows, and every mistake names the file, the
// line and what is wrong there, in bytes that can be seen.
#include "host/text_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/snapshots.h"
#include "host/time_limit.h"
#include "tests/support/scratch.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads Text to its end and returns the rows in order. A mistake leaves as the reader's
// host::InputError, and the rows read before it are lost with it. Messages begin with the name
// given here, run.csv, which the tables below look for.
std::vector<host::Snapshot> Parse(const std::string& Text) {
  host::SnapshotReader Reader(std::string_view(Text), "run.csv");
  std::vector<host::Snapshot> Rows;
  // Next fills the same Row on each pass and returns false at the end, so each row has to be
  // copied out before the next call.
  for (host::Snapshot Row; Reader.Next(Row);) Rows.push_back(Row);
  return Rows;
}

// Turns the expected exception into its message. A text read without one gives "(accepted)", which
// starts with no file name, so a StartsWith check on it fails and shows why. An exception of
// another type is not caught here and fails the test itself.
std::string ParseError(const std::string& Text) {
  try {
    Parse(Text);
  } catch (const host::InputError& Error) {
    return Error.what();
  }
  return "(accepted)";
}

const std::string Header = "time,tick,airspeed,lever,position\n";

TEST(SnapshotReader, ReadsEverySpellingOfTheSameRows) {
  const std::vector<host::Snapshot> Expected = {
      {0.0, 1000, 170.5, 0, 0},
      {0.055, 1001, 170.5, 16383, 250},
      {0.11, 1002, 165, 16383, 500},
  };
  // The plain spelling of Expected. The case with no end to its last line drops the final newline
  // by substr.
  const std::string Rows =
      "0,1000,170.5,0,0\n0.055,1001,170.5,16383,250\n0.11,1002,165,16383,500\n";
  // Each text must give Expected. A quoted field may hold separators, line ends and doubled
  // quotes. Columns outside the five are passed over, even the unnamed one that the header's
  // trailing comma makes, which holds an x in the last row. With semicolons between fields the
  // comma is the decimal mark, quoted or not, so "0,055" is 0.055, and rows of nothing but ;;;;
  // count as blank.
  const struct {
    const char* Name;
    std::string Text;
  } Cases[] = {
      {"plain", Header + Rows},
      {"byte order mark", "\xEF\xBB\xBF" + Header + Rows},
      {"CR LF line ends",
       "time,tick,airspeed,lever,position\r\n0,1000,170.5,0,0\r\n0.055,1001,170.5,16383,250\r\n"
       "0.11,1002,165,16383,500\r\n"},
      {"CR line ends",
       "time,tick,airspeed,lever,position\r0,1000,170.5,0,0\r0.055,1001,170.5,16383,250\r"
       "0.11,1002,165,16383,500"},
      {"no end to the last line", Header + Rows.substr(0, Rows.size() - 1)},
      {"blank lines anywhere", "\n\n" + Header +
                                   "\n0,1000,170.5,0,0\n\n  \t\n0.055,1001,170.5,16383,250\n"
                                   "0.11,1002,165,16383,500\n\n\n"},
      {"comments before the header", "# recorded on the 23rd\n\n" + Header + Rows},
      {"blanks around fields",
       "  time , tick,airspeed\t, lever ,position  \n 0 ,1000 , 170.5,0 , 0\n"
       "0.055,\t1001,170.5,16383,250 \n0.11 ,1002,165,16383,500\n"},
      {"quoted fields",
       "\"time\",\"tick\",\"airspeed\",\"lever\",\"position\"\n\"0\",\"1000\", \"170.5\" ,0,0\n"
       "0.055,1001,170.5,\"16383\",250\n0.11,1002,165,16383,\"500\"\n"},
      {"columns in another order",
       "position,lever,airspeed,tick,time\n0,0,170.5,1000,0\n250,16383,170.5,1001,0.055\n"
       "500,16383,165,1002,0.11\n"},
      {"extra columns, quotes and separators inside them",
       "time,note,tick,airspeed,lever,position,\n"
       "0,\"gear \"\"up\"\", lever up\",1000,170.5,0,0,\n"
       "0.055,\"a note over\ntwo lines\",1001,170.5,16383,250,\n"
       "0.11,,1002,165,16383,500,x\n"},
      {"semicolons and decimal commas",
       "time;tick;airspeed;lever;position\n0;1000;170,5;0;0\n0,055;1001;170,5;16383;250\n"
       "0,11;1002;165;16383;500\n"},
      {"a spreadsheet's own",
       "\xEF\xBB\xBF\"time\";\"tick\";\"airspeed\";\"lever\";\"position\"\r\n0;1000;170,5;0;0\r\n"
       "\"0,055\";1001;170,5;16383;250\r\n0,11;1002;165;16383;500\r\n;;;;\r\n;;;;\r\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<host::Snapshot> Read;
    // Catching here charges the mistake to its own case and lets the later spellings run.
    try {
      Read = Parse(Case.Text);
    } catch (const host::InputError& Error) {
      ADD_FAILURE() << Error.what();
      continue;
    }
    // Ends the whole test on a wrong count, since the loop below indexes Read by Expected's size.
    ASSERT_EQ(Read.size(), Expected.size());
    for (std::size_t K = 0; K < Expected.size(); ++K) {
      SCOPED_TRACE(K);
      // The comparison is exact: 0.055, 0,055 and the literal in Expected have to come out as the
      // same double.
      EXPECT_EQ(Read[K].Time, Expected[K].Time);
      EXPECT_EQ(Read[K].Tick, Expected[K].Tick);
      EXPECT_EQ(Read[K].Airspeed, Expected[K].Airspeed);
      EXPECT_EQ(Read[K].Lever, Expected[K].Lever);
      EXPECT_EQ(Read[K].Position, Expected[K].Position);
    }
  }
}

TEST(SnapshotReader, ReadsValuesAsTheHostDeliversThem) {
  // The first row has blanks around its fields and mixed capitals in nan and inf. The second
  // repeats the time 0.05, so equal times are in order, and has an exponent, a point with no digit
  // before it and a negative zero.
  const auto Rows = Parse(Header +
                          " 0.05 , 101 ,NaN, -INF ,+inf\n"
                          "0.05,1e3,.5,-0,nan\n");
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Time, 0.05);
  // NaN is equal to nothing, itself included, so EXPECT_EQ could not pass here.
  EXPECT_TRUE(std::isnan(Rows[0].Airspeed));
  EXPECT_EQ(Rows[0].Lever, -INFINITY);
  EXPECT_EQ(Rows[0].Position, INFINITY);
  EXPECT_EQ(Rows[1].Tick, 1000.0);
  EXPECT_EQ(Rows[1].Airspeed, 0.5);
  // -0.0 compares equal to 0.0; only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(Rows[1].Lever));
  EXPECT_TRUE(std::isnan(Rows[1].Position));
}

TEST(SnapshotReader, NamesFileLineAndWhatWasExpected) {
  // The next double above 1e7, about 1.9e-9 s up; 1e300 only gives the direction. FormatNumber has
  // to print enough digits for the text to read back as more than the limit.
  const std::string JustBeyond = host::FormatNumber(std::nextafter(host::MaxTimeSeconds, 1e300));
  // The message up to the value found. The cases append that value as the file spells it, 1e8 and
  // not 1e+08.
  const std::string Late =
      "field 'time': expected at most 1e+07 seconds (the longest time a run may reach)";
  const struct {
    const char* Name;
    // Texts with zero bytes are built with an explicit length, as the string would otherwise end
    // at the first one: 14 is a 10-byte row and four NULs, and the first NUL is byte 34 + 11 = 45.
    std::string Text;
    std::string Where;
    std::string What;
  } Cases[] = {
      {"empty file", "", "run.csv:1: ", "found no text"},
      {"only comments", "\n# nothing yet\n", "run.csv:2: ", "found no text"},
      {"no separator in the header", "time tick airspeed\n0 1 2\n",
       "run.csv:1: ", "found 'time tick airspeed'"},
      {"a column missing", "time,tick,speed,lever,position\n0,0,0,0,0\n", "run.csv:1: ",
       "the header has no column 'airspeed'; expected the header line "
       "'time,tick,airspeed,lever,position' (the columns in any order"},
      {"header in capitals", "TIME,TICK,AIRSPEED,LEVER,POSITION\n0,0,0,0,0\n",
       "run.csv:1: ", "no column 'time'"},
      {"a column twice", "time,tick,airspeed,lever,position,time\n0,0,0,0,0,0\n",
       "run.csv:1: ", "names the column 'time' twice (fields 1 and 6)"},
      // The first block of a binary file tells it from text, whatever the
      // reader would have found there.
      {"binary junk in the header", "\x01\xFFtime,tick\n0,0\n",
       "run.csv: ", "is not a text file: byte 1 is 0x01 (a control character)"},
      {"a NUL in the first block", Header + std::string("0,1,2,3,4\n\0\0\0\0", 14), "run.csv: ",
       "is not a text file: byte " + std::to_string(Header.size() + 11) + " is 0x00 (NUL)"},
      {"UTF-16 text", std::string("\xFF\xFEt\0i\0m\0e\0", 10),
       "run.csv: ", "is UTF-16 text, which is not read here; save it as UTF-8"},
      {"a control byte past the first block is a row's mistake",
       Header +
           [] {
             std::string Rows;  // 10 bytes a row, past the first block
             while (Rows.size() < host::TextCheckBytes) Rows += "0,1,2,3,4\n";
             return Rows;
           }() +
           "0,1,\x02,3,4\n",
       "run.csv:" + std::to_string(2 + host::TextCheckBytes / 10 + 1) + ": ",
       "field 'airspeed': expected a number, found '\\x02'"},
      {"binary junk in a row", Header + "0,1,\x7F\x80,3,4\n",
       "run.csv:2: ", "field 'airspeed': expected a number, found '\\x7F\\x80'"},
      {"header only", Header, "run.csv:2: ", "found the end of the file"},
      {"four fields", Header + "0,1,2,3,4\n1,2,3,4\n", "run.csv:3: ", "expected 5 fields"},
      {"six fields", Header + "0,1,2,3,4,5\n", "run.csv:2: ", "found 6"},
      {"word for a number", Header + "0,1,fast,3,4\n",
       "run.csv:2: ", "field 'airspeed': expected a number, found 'fast'"},
      {"empty field", Header + "0,1,2,,4\n",
       "run.csv:2: ", "field 'lever': expected a number, found nothing"},
      {"hex number", Header + "0,0x10,2,3,4\n", "run.csv:2: ", "field 'tick'"},
      {"infinity spelt out", Header + "0,1,2,3,infinity\n", "run.csv:2: ", "field 'position'"},
      {"two points", Header + "0,1.2.3,2,3,4\n", "run.csv:2: ", "field 'tick'"},
      {"bare exponent", Header + "0,1e,2,3,4\n", "run.csv:2: ", "field 'tick'"},
      {"decimal point where commas are the mark",
       "time;tick;airspeed;lever;position\n0;1.5;2;3;4\n",
       "run.csv:2: ", "field 'tick': expected a number with ',' as its decimal mark, found '1.5'"},
      {"quote never closed", Header + "0,1,\"2,3,4\n1,2,3,4,5\n",
       "run.csv:2: ", "field 3 opens a quote that is never closed"},
      {"text after a closing quote", Header + "0,\"1\"x,2,3,4\n",
       "run.csv:2: ", "field 2: unexpected 'x' after the closing quote"},
      {"a record of no CSV", Header + std::string(70000, '7') + "\n",
       "run.csv:2: ", "more than 65536 bytes"},
      {"a header of no CSV", std::string(70000, '7') + ",time\n",
       "run.csv:1: ", "found '7777777777777777777777777777777777777777...'"},
      {"lines counted through CR ends and quoted line ends",
       "time,note,tick,airspeed,lever,position\r0,\"a\rb\",1,2,3,4\r\r1,x,fast,2,3,4\r",
       "run.csv:5: ", "field 'tick'"},
      {"time going back", Header + "0,1,2,3,4\n0.5,1,2,3,4\n0.25,1,2,3,4\n", "run.csv:4: ",
       "field 'time': expected 0.5 or later (the time of the row before), found '0.25'"},
      {"time not a number", Header + "nan,1,2,3,4\n",
       "run.csv:2: ", "field 'time': expected a finite"},
      {"time infinite", Header + "inf,1,2,3,4\n", "run.csv:2: ", "field 'time'"},
      {"time negative", Header + "-1,1,2,3,4\n", "run.csv:2: ", "0 or more"},
      {"time 1e8", Header + "0,1,2,3,4\n1e8,1,2,3,4\n", "run.csv:3: ", Late + ", found '1e8'"},
      {"time 2.2e14", Header + "0,1,2,3,4\n2.2e14,1,2,3,4\n",
       "run.csv:3: ", Late + ", found '2.2e14'"},
      {"time 1e300", Header + "0,1,2,3,4\n1e300,1,2,3,4\n",
       "run.csv:3: ", Late + ", found '1e300'"},
      {"time just beyond the limit", Header + "0,1,2,3,4\n" + JustBeyond + ",1,2,3,4\n",
       "run.csv:3: ", Late + ", found '" + JustBeyond + "'"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Message = ParseError(Case.Text);
    // Both checks are EXPECTs, so a case with the wrong line still shows whether its wording is
    // right, and the rest of the table runs.
    EXPECT_THAT(Message, StartsWith(Case.Where));
    EXPECT_THAT(Message, HasSubstr(Case.What));
  }
  // The limit itself is a time a run may reach.
  EXPECT_EQ(Parse(Header + "0,1,2,3,4\n1e7,1,2,3,4\n").back().Time, host::MaxTimeSeconds);
}

// A recording ends wherever its writer stopped: only the very last line,
// with no line end after it, may be a row cut short, and it is left out
// with a note; a bad row anywhere else is still an error.
TEST(SnapshotReader, LeavesOutALastRowCutShortAndSaysSo) {
  const std::string Row = "0,1,2,3,4\n";
  // A last row counts as cut when it has too few fields, or when its last field is empty or stops
  // where a number could still go on, as 1e and -in do. "0.5,1,2,3,4" is taken as whole and gets
  // no note, since nothing in it shows that the 4 might have gone on.
  const struct {
    const char* Name;
    std::string Text;
    std::size_t Rows;  // read
    std::string Note;  // empty: none; or what it says; or the error
  } Cases[] = {
      {"two of five fields", Header + Row + "0.5,1", 1,
       "run.csv:3: the last row is cut short (2 of the header's 5 fields, and no line end"},
      {"cut after a separator", Header + Row + "0.5,1,2,3,", 1,
       "run.csv:3: the last row is cut short (field 'position' reads nothing"},
      {"a cut exponent", Header + Row + "0.5,1,2,3,1e", 1, "field 'position' reads '1e'"},
      {"a cut infinity", Header + Row + "0.5,1,2,3,-in", 1, "field 'position' reads '-in'"},
      {"decimal commas, CR LF", "time;tick;airspeed;lever;position\r\n0;1;2;3;4\r\n0,5;1;2", 1,
       "3 of the header's 5 fields"},
      {"a whole last row with no line end is a row", Header + Row + "0.5,1,2,3,4", 2, ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Parse would drop the reader, and Note has to be asked of the same one after its rows are
    // read.
    host::SnapshotReader Reader(std::string_view(Case.Text), "run.csv");
    std::size_t Read = 0;
    // At a cut row Next returns false, as at an ordinary end; nothing is thrown.
    for (host::Snapshot Shot; Reader.Next(Shot);) ++Read;
    EXPECT_EQ(Read, Case.Rows);
    // Every string contains the empty one, so HasSubstr would pass whatever the note said; having
    // no note needs an exact match.
    if (Case.Note.empty())
      EXPECT_EQ(Reader.Note(), "");
    else
      EXPECT_THAT(Reader.Note(), HasSubstr(Case.Note));
  }

  // Each case misses a condition for a cut row: it has its line end, another row follows it, fast
  // is not the start of a number, the bad field is not the last one, or the row is whole and its
  // time is earlier than the one before.
  const struct {
    const char* Name;
    std::string Text;
    const char* Where;
    const char* What;
  } Errors[] = {
      {"a short row with its line end", Header + Row + "0.5,1\n",
       "run.csv:3: ", "expected 5 fields"},
      {"a short row before the last", Header + "0.5,1\n" + Row, "run.csv:2: ", "expected 5 fields"},
      {"a word where the last number goes", Header + Row + "0.5,1,2,3,fast",
       "run.csv:3: ", "field 'position': expected a number, found 'fast'"},
      {"a bad field before the last", Header + Row + "0.5,1,x,3,4",
       "run.csv:3: ", "field 'airspeed'"},
      {"time going back on the last line", Header + "1,1,2,3,4\n0.5,1,2,3,4",
       "run.csv:3: ", "field 'time'"},
  };
  for (const auto& Case : Errors) {
    SCOPED_TRACE(Case.Name);
    const std::string Message = ParseError(Case.Text);
    EXPECT_THAT(Message, StartsWith(Case.Where));
    EXPECT_THAT(Message, HasSubstr(Case.What));
  }
}

// A file with no row is told by HasRows before any row is asked for, and
// what the recorder says of its install is read from its comment line.
TEST(SnapshotReader, SaysWhenAFileHoldsNoRowAndReadsTheInstallCount) {
  const std::string Installed = "# recorder install 3 since its module was loaded\r\n";
  const struct {
    const char* Name;
    std::string Text;
    bool Rows;
    const char* Why;  // when it holds none
    // Empty when no comment has the recorder's wording: "# install 3 of 4" holds a number but
    // gives no count. A file without rows still gives its count.
    std::optional<std::uint64_t> Installs;
  } Cases[] = {
      {"no text at all", "", false, "the file is empty", {}},
      {"a header alone", Installed + Header, false, "has its header and no row", 3},
      {"a header and a cut row", Header + "0,1,2", false, "has its header and no row", {}},
      {"a row", Installed + Header + "0,1,2,3,4\r\n", true, "", 3},
      {"another comment", "# install 3 of 4\n" + Header + "0,1,2,3,4\n", true, "", {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    host::SnapshotReader Reader(std::string_view(Case.Text), "run.csv");
    EXPECT_EQ(Reader.HasRows(), Case.Rows);
    EXPECT_EQ(Reader.InstallCount(), Case.Installs);
    if (!Case.Rows) {
      EXPECT_THAT(Reader.NoRows(), HasSubstr(Case.Why));
      host::Snapshot Shot;
      // A file with no whole row is a mistake to Next, not a quiet end: "0,1,2" straight after the
      // header throws here, while a cut row after a whole one just ends the rows.
      EXPECT_THROW(Reader.Next(Shot), host::InputError);
      continue;
    }
    // The row read ahead is the first row, on its own line.
    host::Snapshot Shot;
    ASSERT_TRUE(Reader.Next(Shot));
    EXPECT_EQ(Shot.Position, 4.0);
    EXPECT_EQ(Reader.Line(), 3u);
    // The row that HasRows read ahead is handed out once, not twice.
    EXPECT_FALSE(Reader.Next(Shot));
  }
}

TEST(SnapshotReader, ReadsAFileAndSaysWhyOneCannotBeRead) {
  const test_support::ScratchFolder Folder("quav-text-reader-test");
  const std::string Path = (Folder / "run.csv").string();
  {
    // Binary mode keeps the CR LF and the LF as written, also where text mode would change line
    // ends. The enclosing block closes the file, and so flushes it, before it is opened for
    // reading.
    std::ofstream Out(Path, std::ios::binary);
    Out << Header << "0,1,2,3,4\r\n0.5,x,2,3,4\n";
  }
  std::ifstream In;
  host::OpenInputFile(Path, In);
  // A stream cannot be copied, so the reader works on In itself, which has to stay open while rows
  // are read.
  host::SnapshotReader Reader(In, Path);
  host::Snapshot Row;
  ASSERT_TRUE(Reader.Next(Row));
  EXPECT_EQ(Row.Position, 4.0);
  try {
    Reader.Next(Row);
    ADD_FAILURE() << "accepted a bad row";
  } catch (const host::InputError& Error) {
    EXPECT_THAT(Error.what(), StartsWith(Path + ":3: field 'tick'"));
  }

  const struct {
    std::string Path;
    const char* What;
  } Unreadable[] = {
      {(Folder / "none.csv").string(), ": cannot open the file: no such file"},
      {Folder.Root.string(), ": cannot open the file: it is a directory"},
  };
  for (const auto& Case : Unreadable) {
    SCOPED_TRACE(Case.Path);
    std::ifstream Other;
    try {
      host::OpenInputFile(Case.Path, Other);
      ADD_FAILURE() << "opened";
    } catch (const host::InputError& Error) {
      // Nothing was read, so the message has the path and the reason but no line number.
      EXPECT_THAT(Error.what(), StartsWith(Case.Path + Case.What));
    }
  }
  In.close();
}

TEST(TextReader, TellsCsvFromAScenarioByItsFirstLine) {
  // The first line that is neither blank nor a comment decides, after any byte order mark.
  // Separators inside a comment do not count, whether it fills the line or follows a value, and a
  // header below a scenario line comes too late. Two columns are enough here; SnapshotReader is
  // the one that refuses a header with a column missing.
  const struct {
    const char* Text;
    bool Csv;
  } Cases[] = {
      {"time,tick,airspeed,lever,position\n", true},
      {"\xEF\xBB\xBF\r\n# recorded\r\ntick;time;airspeed;lever;position\r\n", true},
      {"position , time\n", true},
      {"# a, b; c\n\nrate 18.2   # updates, per second\nend 10\n", false},
      {"rate 18.2\ntime,tick\n", false},
      {"", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(host::LooksLikeCsv(Case.Text), Case.Csv);
  }
}

TEST(TextReader, ReadsANumberWithTheFileDecimalMark) {
  // An empty Value means the text is refused. The mark must be the one given, so 1.5 under a comma
  // is neither 1.5 nor 15. 1e400 is beyond a double and is refused, not turned into infinity.
  // Blanks are not skipped, so a caller has to strip them first.
  const struct {
    const char* Text;
    char Mark;
    std::optional<double> Value;
  } Cases[] = {
      {"1.5", '.', 1.5},  {"1,5", ',', 1.5},  {"-0,25e1", ',', -2.5},
      {",5", ',', 0.5},   {"1.5", ',', {}},   {"1,5", '.', {}},
      {"1e400", '.', {}}, {"1,2,3", ',', {}}, {" 1", '.', {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Text) + " with " + Case.Mark);
    // Two empty optionals are equal and an empty one differs from any number, so one comparison
    // checks refusals and values alike.
    EXPECT_EQ(host::ParseNumber(Case.Text, false, Case.Mark), Case.Value);
  }
}

}  // namespace
