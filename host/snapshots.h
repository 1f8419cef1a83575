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
#pragma once

#include <cstddef>
#include <istream>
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

class SnapshotReader {
 public:
  // Reads the header from In (or from Text, read in place); Name stands for
  // the file in messages. Throws InputError.
  SnapshotReader(std::istream& In, std::string Name);
  SnapshotReader(std::string_view Text, std::string Name);
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;

  // The next row into Row; false after the last. Throws InputError for a
  // row that is wrong, and for a file with no row at all.
  bool Next(Snapshot& Row);
  // The line the row read last starts on.
  std::size_t Line() const { return Records.Line(); }

 private:
  void ReadHeader();

  TextSource Source;
  std::string File;
  std::string Header;  // the header line as it was written, empty when there is none
  CsvRecords Records;
  std::size_t HeaderLine = 0;
  std::size_t Columns = 0;     // fields in the header, and so in every row
  std::size_t Column[5] = {};  // where time, tick, airspeed, lever, position stand
  std::size_t Rows = 0;
  double LastTime = 0.0;
};

}  // namespace host
