// An aircraft's panel.cfg as the install reads and edits it: the gauge lines
// of its [Window00] section, and new ones added there without touching any
// other byte.
//
// The simulator reads panel.cfg as 8-bit text, in sections ([Window00],
// [Window01], ...) of key=value lines, // and ; starting comments. A
// window's gauges are its lines gaugeNN=NAME, X, Y (NAME being a gauge
// file's name without .gau, or FILE!GAUGE for one of several in a file),
// NN from 00 to 99. The edit keeps a byte order mark, the file's own line
// ending (CR LF, LF or CR) and a last line without one; letter case counts
// neither in section names nor in keys nor in gauge names, as on Windows.
//
// Plain C++ over bytes, with no file system and no exceptions, so that the
// studio page edits a panel.cfg with the same code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gearwind {

// The highest gauge number a window's section may use.
constexpr int HighestGaugeNumber = 99;

struct PanelLine {
  int Line = 0;      // from 1, in the edited file
  std::string Text;  // without its line ending
};

// A line that names one of the gauges asked for already.
struct PanelGaugeFound {
  std::string Gauge;    // as asked for
  std::string Section;  // as the file spells it: "Window00"
  int Line = 0;         // in the edited file
  std::string Text;
};

struct PanelEdit {
  // False when the file is left alone: it cannot be understood, or it has
  // no gauge number left. Problem then says why, at ProblemLine (0 when the
  // problem is the whole file's).
  bool Done = false;
  int ProblemLine = 0;
  std::string Problem;
  std::string Bytes;                   // the edited file; the file as it was when nothing is added
  std::vector<PanelLine> Added;        // in order
  std::vector<PanelGaugeFound> Found;  // gauges asked for that a window lists already
};

// The line a gauge gets: "gauge12=QUAV_Gear_Wind, 0, 0". The gauges of
// this project draw nothing, so the position does not matter.
std::string GaugeLineText(int Number, std::string_view Gauge);

// Adds a line to [Window00] for each of Gauges that no window of the panel
// lists yet, numbered on from the section's highest gauge number, after
// the section's last gauge line (after its last line that is not blank or
// a comment, when it has none).
PanelEdit AddGaugeLines(std::string_view Bytes, const std::vector<std::string>& Gauges);

}  // namespace gearwind
