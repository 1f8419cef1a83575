// The snapshot file's own rules: which columns it must have, and what a
// row's numbers may be. Lines, fields, quoting and numbers are the text
// reader's.
#include "host/snapshots.h"

#include <array>
#include <cctype>
#include <cmath>
#include <iterator>
#include <vector>

#include "host/time_limit.h"

namespace host {
namespace {

// The columns' names, as the header spells them, in the order of the
// record's fields.
constexpr std::array<std::string_view, 5> NamesIn(std::string_view Header) {
  std::array<std::string_view, 5> Names{};
  std::size_t Count = 0, Start = 0;
  for (std::size_t At = 0; At <= Header.size(); ++At) {
    // The loop runs one step past the end, and that step counts as a comma, so the last name is
    // taken too. For "time,tick,..." the comma at 4 yields "time" and moves Start to 5.
    if (At < Header.size() && Header[At] != ',') continue;
    Names.at(Count++) = Header.substr(Start, At - Start);
    Start = At + 1;
  }
  // The result initialises a constexpr variable, so a header with fewer names stops the build
  // here, and one with more stops it at Names.at.
  return Count == Names.size() ? Names : throw "the header names one column per field";
}
constexpr auto ColumnNames = NamesIn(SnapshotCsvHeader);
// An index into ColumnNames and Values, not the place of the time in the file; Column gives that.
constexpr std::size_t TimeColumn = 0;

std::string Expected() {
  return "expected the header line '" + std::string(SnapshotCsvHeader) +
         "' (the columns in any order, others beside them ignored)";
}

// Whether Text is the start of a number as ParseNumber reads it: what a
// field cut part way through holds ("", "-", "1e", "na").
bool StartsANumber(std::string_view Text, char Mark) {
  // A sign alone leaves an empty Body, which counts as the start of either word. For the rest a
  // "0" is appended and the result parsed: "1e" becomes "1e0", a number, while "1x" becomes "1x0",
  // which is none.
  std::string_view Body = Text;
  if (!Body.empty() && (Body.front() == '+' || Body.front() == '-')) Body.remove_prefix(1);
  for (const std::string_view Word : {"nan", "inf"}) {
    if (Body.size() >= Word.size()) continue;
    bool Prefix = true;
    for (std::size_t I = 0; I < Body.size(); ++I)
      Prefix = Prefix && std::tolower(static_cast<unsigned char>(Body[I])) == Word[I];
    if (Prefix) return true;
  }
  return ParseNumber(std::string(Text) + "0", false, Mark).has_value();
}

}  // namespace

// Members are built in the order the class declares them. Building Records runs ReadCsvHeaderLine,
// which fills Header and calls TakeComment, which changes LinesBefore and Installs; those three
// must therefore stay declared before Records. Source takes Name before File moves it away.
SnapshotReader::SnapshotReader(std::istream& In, std::string Name)
    : Source(In, Name),
      File(std::move(Name)),
      Records(Source, File,
              ReadCsvHeaderLine(Source, Header, [this](std::string_view L) { TakeComment(L); })) {
  ReadHeader();
}

SnapshotReader::SnapshotReader(std::string_view Text, std::string Name)
    : Source(Text, Name),
      File(std::move(Name)),
      Records(Source, File,
              ReadCsvHeaderLine(Source, Header, [this](std::string_view L) { TakeComment(L); })) {
  ReadHeader();
}

// "# recorder install 3 since its module was loaded": the count, when the
// line is the recorder's. Any other comment is a comment.
void SnapshotReader::TakeComment(std::string_view Line) {
  // Counted before the line is examined, since NoRows uses it to tell an empty file from one with
  // blank or comment lines.
  ++LinesBefore;
  Line = Trim(Line);
  if (!Line.starts_with(InstallCountOpening) || !Line.ends_with(InstallCountClosing)) return;
  Line.remove_prefix(InstallCountOpening.size());
  Line.remove_suffix(InstallCountClosing.size());
  // Eighteen digits stay below 2^64, so the sum below cannot overflow.
  if (Line.empty() || Line.size() > 18) return;
  std::uint64_t Count = 0;
  for (const char C : Line) {
    if (C < '0' || C > '9') return;
    Count = Count * 10 + static_cast<std::uint64_t>(C - '0');
  }
  // A count of 0 is ignored; of several matching lines the last one holds.
  if (Count > 0) Installs = Count;
}

void SnapshotReader::ReadHeader() {
  HeaderLine = Source.Line();
  // A file with no text holds no row; Next says so when it is asked for one.
  if (Header.empty()) {
    Over = true;
    return;
  }
  const char Separator = Records.Separator();
  if (Separator == 0) throw InputError(File, HeaderLine, Expected() + ", found " + Quoted(Header));
  const std::vector<std::string> Names = SplitCsvLine(Header, Separator, File, HeaderLine);
  // Ignored columns count too, as ReadRow expects each row to have as many fields as the header.
  Columns = Names.size();
  for (std::size_t Want = 0; Want < std::size(ColumnNames); ++Want) {
    // Columns is one past the last index and so means not found. For
    // "lever,time,tick,position,airspeed" the loop leaves Column as 1, 2, 4, 0, 3.
    std::size_t Found = Columns;
    for (std::size_t At = 0; At < Columns; ++At) {
      if (Names[At] != ColumnNames[Want]) continue;
      // The scan goes on after a match so that a second column of the same name is caught.
      if (Found != Columns)
        throw InputError(File, HeaderLine,
                         "the header names the column '" + std::string(ColumnNames[Want]) +
                             "' twice (fields " + std::to_string(Found + 1) + " and " +
                             std::to_string(At + 1) + ")");
      Found = At;
    }
    if (Found == Columns)
      throw InputError(File, HeaderLine,
                       "the header has no column '" + std::string(ColumnNames[Want]) + "'; " +
                           Expected() + ", found " + Quoted(Header));
    Column[Want] = Found;
  }
}

// The row read ahead is kept for Next, so asking loses nothing. Its line goes to AheadLine, which
// leaves Line() on the row Next delivered last. Rows keeps the answer true once the rows are used
// up.
bool SnapshotReader::HasRows() {
  if (!Ahead && !Over) {
    Snapshot Row;
    if (ReadRow(Row)) {
      Ahead = Row;
      AheadLine = Records.Line();
    }
  }
  return Ahead.has_value() || Rows > 0;
}

std::string SnapshotReader::NoRows() const {
  if (Header.empty())
    return std::string(LinesBefore == 0 ? "the file is empty"
                                        : "the file holds only blank or comment lines") +
           ": no header and no row (as a recording is left when the simulator stops before the "
           "recorder's first write)";
  return "the file has its header and no row (as a recording is left when a panel is loaded and "
         "closed before its first update)";
}

bool SnapshotReader::Next(Snapshot& Row) {
  if (Ahead) {
    Row = *Ahead;
    RowLine = AheadLine;
    Ahead.reset();
    return true;
  }
  if (!ReadRow(Row)) {
    // Rows counts accepted rows, so a file that had some ends with false, and one that had none
    // throws. A caller that accepts an empty recording asks HasRows first.
    if (Rows == 0) {
      if (Header.empty()) throw InputError(File, HeaderLine, Expected() + ", found no text");
      throw InputError(File, HeaderLine + 1,
                       "expected a row of numbers after the header, found the end of the file" +
                           (CutNote.empty() ? std::string() : " (its one row is cut short)"));
    }
    return false;
  }
  RowLine = Records.Line();
  return true;
}

bool SnapshotReader::ReadRow(Snapshot& Row) {
  if (Over) return false;
  if (!Records.Next()) {
    Over = true;
    return false;
  }
  const std::size_t At = Records.Line();
  // The last line of a file whose writer stopped part way through it.
  const auto Cut = [&](const std::string& What) {
    if (!Records.Unended()) return false;
    CutNote = File + ":" + std::to_string(At) + ": the last row is cut short (" + What +
              ", and no line end after it), as a recording ends that a full disk or a crash cut "
              "off; it is left out";
    Over = true;
    return true;
  };
  if (Records.Count() != Columns) {
    // Too many fields cannot come from a cut, so Cut is asked for a short row alone.
    if (Records.Count() < Columns && Cut(std::to_string(Records.Count()) + " of the header's " +
                                         std::to_string(Columns) + " fields"))
      return false;
    throw InputError(File, At,
                     "expected " + std::to_string(Columns) +
                         " fields, one for each column of the header, found " +
                         std::to_string(Records.Count()));
  }
  const char Mark = DecimalMarkFor(Records.Separator());
  double Values[5];
  for (std::size_t Want = 0; Want < std::size(ColumnNames); ++Want) {
    // Fields are fetched through Column, so an ignored column may hold any text.
    const std::string_view Text = Records.Field(Column[Want]);
    const auto Value = ParseNumber(Text, true, Mark);
    if (!Value) {
      // Only the row's last field can have been cut, and only to the start
      // of a number.
      if (Column[Want] + 1 == Records.Count() && StartsANumber(Text, Mark) &&
          Cut("field '" + std::string(ColumnNames[Want]) + "' reads " +
              (Text.empty() ? std::string("nothing") : Quoted(Text))))
        return false;
      throw InputError(File, At,
                       "field '" + std::string(ColumnNames[Want]) + "': expected a number" +
                           (Mark == '.' ? "" : " with ',' as its decimal mark") + ", found " +
                           (Text.empty() ? std::string("nothing") : Quoted(Text)));
    }
    Values[Want] = *Value;
  }
  const double Time = Values[TimeColumn];
  const std::string_view TimeText = Records.Field(Column[TimeColumn]);
  // NaN needs the isfinite test: it compares false with everything and would pass the range and
  // order checks below.
  if (!std::isfinite(Time) || Time < 0.0)
    throw InputError(
        File, At,
        "field 'time': expected a finite number of seconds, 0 or more, found " + Quoted(TimeText));
  if (Time > MaxTimeSeconds)
    throw InputError(File, At,
                     "field 'time': expected at most " + FormatNumber(MaxTimeSeconds) +
                         " seconds (the longest time a run may reach), found " + Quoted(TimeText));
  // Equal times pass: after 2.5 another 2.5 is taken and 2.4 throws. The first row has nothing to
  // be compared with.
  if (Rows > 0 && Time < LastTime)
    throw InputError(File, At,
                     "field 'time': expected " + FormatNumber(LastTime) +
                         " or later (the time of the row before), found " + Quoted(TimeText));
  // State and Row change after the last check, so a row that throws leaves them as they were.
  ++Rows;
  LastTime = Time;
  Row = Snapshot{Values[0], Values[1], Values[2], Values[3], Values[4]};
  return true;
}

}  // namespace host
