// The snapshot file's own rules: which columns it must have, and what a
// row's numbers may be. Lines, fields, quoting and numbers are the text
// reader's.
#include "host/snapshots.h"

#include <array>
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
    if (At < Header.size() && Header[At] != ',') continue;
    Names.at(Count++) = Header.substr(Start, At - Start);
    Start = At + 1;
  }
  return Count == Names.size() ? Names : throw "the header names one column per field";
}
constexpr auto ColumnNames = NamesIn(SnapshotCsvHeader);
constexpr std::size_t TimeColumn = 0;

std::string Expected() {
  return "expected the header line '" + std::string(SnapshotCsvHeader) +
         "' (the columns in any order, others beside them ignored)";
}

}  // namespace

SnapshotReader::SnapshotReader(std::istream& In, std::string Name)
    : Source(In, Name),
      File(std::move(Name)),
      Records(Source, File, ReadCsvHeaderLine(Source, Header)) {
  ReadHeader();
}

SnapshotReader::SnapshotReader(std::string_view Text, std::string Name)
    : Source(Text, Name),
      File(std::move(Name)),
      Records(Source, File, ReadCsvHeaderLine(Source, Header)) {
  ReadHeader();
}

void SnapshotReader::ReadHeader() {
  HeaderLine = Source.Line();
  if (Header.empty()) throw InputError(File, HeaderLine, Expected() + ", found no text");
  const char Separator = Records.Separator();
  if (Separator == 0) throw InputError(File, HeaderLine, Expected() + ", found " + Quoted(Header));
  const std::vector<std::string> Names = SplitCsvLine(Header, Separator, File, HeaderLine);
  Columns = Names.size();
  for (std::size_t Want = 0; Want < std::size(ColumnNames); ++Want) {
    std::size_t Found = Columns;
    for (std::size_t At = 0; At < Columns; ++At) {
      if (Names[At] != ColumnNames[Want]) continue;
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

bool SnapshotReader::Next(Snapshot& Row) {
  if (!Records.Next()) {
    if (Rows == 0)
      throw InputError(File, HeaderLine + 1,
                       "expected a row of numbers after the header, found the end of the file");
    return false;
  }
  const std::size_t At = Records.Line();
  if (Records.Count() != Columns)
    throw InputError(File, At,
                     "expected " + std::to_string(Columns) +
                         " fields, one for each column of the header, found " +
                         std::to_string(Records.Count()));
  const char Mark = DecimalMarkFor(Records.Separator());
  double Values[5];
  for (std::size_t Want = 0; Want < std::size(ColumnNames); ++Want) {
    const std::string_view Text = Records.Field(Column[Want]);
    const auto Value = ParseNumber(Text, true, Mark);
    if (!Value)
      throw InputError(File, At,
                       "field '" + std::string(ColumnNames[Want]) + "': expected a number" +
                           (Mark == '.' ? "" : " with ',' as its decimal mark") + ", found " +
                           (Text.empty() ? std::string("nothing") : Quoted(Text)));
    Values[Want] = *Value;
  }
  const double Time = Values[TimeColumn];
  const std::string_view TimeText = Records.Field(Column[TimeColumn]);
  if (!std::isfinite(Time) || Time < 0.0)
    throw InputError(
        File, At,
        "field 'time': expected a finite number of seconds, 0 or more, found " + Quoted(TimeText));
  if (Time > MaxTimeSeconds)
    throw InputError(File, At,
                     "field 'time': expected at most " + FormatNumber(MaxTimeSeconds) +
                         " seconds (the longest time a run may reach), found " + Quoted(TimeText));
  if (Rows > 0 && Time < LastTime)
    throw InputError(File, At,
                     "field 'time': expected " + FormatNumber(LastTime) +
                         " or later (the time of the row before), found " + Quoted(TimeText));
  ++Rows;
  LastTime = Time;
  Row = Snapshot{Values[0], Values[1], Values[2], Values[3], Values[4]};
  return true;
}

}  // namespace host
