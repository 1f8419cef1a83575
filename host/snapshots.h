// The snapshot file: the host values of one run, one row per update, as a
// recorded flight or a spreadsheet gives them. gaugehost reads it a row at
// a time, so a run of any length costs the same memory; the tool collects
// the rows of a render.
//
// It is CSV (see host/text_reader.h for the spellings taken): a header line
// that names the columns time, tick, airspeed, lever and position, in any
// order and among others that are ignored, then one row per update. The
// time is in seconds, never decreasing, at most MaxTimeSeconds; the other
// four are the host's values as it delivers them, "nan", "inf" and "-inf"
// in any case included.
//
// A recording is written up to wherever its writer stopped, so the reader
// takes what such a file holds: a last row cut short (the very last line of
// the file, with no line end after it, and too few fields or a field that
// is no number) is left out with a note; and a file with no row at all (no
// text, or a header alone) says so through HasRows before any row is
// asked for. A bad row anywhere else is an error, as ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "host/text_reader.h"

namespace host {

// The host values of one update.
struct Snapshot {
  double Time = 0.0;      // seconds from the start of the run
  double Tick = 0.0;      // variable 1, the host's tick counter
  double Airspeed = 0.0;  // variable 61
  double Lever = 0.0;     // variable 331, the gear lever
  double Position = 0.0;  // variable 332, the gear position
};

// The header as the host and the tool write it.
constexpr std::string_view SnapshotCsvHeader = "time,tick,airspeed,lever,position";

// The comment line before the header in which the recorder gauge says how
// many times it has been installed since its module was loaded, as in
// "# recorder install 3 since its module was loaded": the words before the
// count, and after it. 1 on a file means the module had just been loaded.
constexpr std::string_view InstallCountOpening = "# recorder install ";
constexpr std::string_view InstallCountClosing = " since its module was loaded";

class SnapshotReader {
 public:
  // Reads the header from In (or from Text, read in place); Name stands for
  // the file in messages. Throws InputError.
  SnapshotReader(std::istream& In, std::string Name);
  SnapshotReader(std::string_view Text, std::string Name);
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;

  // Whether the file holds a row: false for a file with no text at all (a
  // recording of which nothing was written) and for a header with no row
  // after it (a panel loaded and left before its first update). Reads
  // ahead to the first row, and so throws as Next does for a bad one.
  bool HasRows();
  // Why the file holds no row, when it does not: "the file is empty ...".
  std::string NoRows() const;

  // The next row into Row; false after the last. Throws InputError for a
  // row that is wrong, and for a file with no row at all.
  bool Next(Snapshot& Row);
  // The line the row read last starts on.
  std::size_t Line() const { return RowLine; }

  // What was left out, once the last row has been read: "FILE:LINE: the
  // last row is cut short ...". Empty when nothing was.
  const std::string& Note() const { return CutNote; }
  // The recorder's count of installs since its module was loaded, from its
  // line before the header; none in a file that has no such line.
  std::optional<std::uint64_t> InstallCount() const { return Installs; }

 private:
  void ReadHeader();
  void TakeComment(std::string_view Line);
  bool ReadRow(Snapshot& Row);

  TextSource Source;
  std::string File;
  std::string Header;  // the header line as it was written, empty when there is none
  std::optional<std::uint64_t> Installs;  // read with the lines before the header
  std::size_t LinesBefore = 0;            // blank and comment lines before the header
  CsvRecords Records;
  std::size_t HeaderLine = 0;
  std::size_t Columns = 0;     // fields in the header, and so in every row
  std::size_t Column[5] = {};  // where time, tick, airspeed, lever, position stand
  std::size_t Rows = 0;
  double LastTime = 0.0;
  std::size_t RowLine = 0;
  std::optional<Snapshot> Ahead;  // the row HasRows read ahead
  std::size_t AheadLine = 0;
  bool Over = false;  // the last row has been read
  std::string CutNote;
};

}  // namespace host
