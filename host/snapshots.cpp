// The snapshot file: the host values of one run, one row per update. The
// reader refuses anything it would have to guess about and says where: the
// file, the line and what it expected there.
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/gauge_host.h"

namespace host {
namespace {

constexpr std::string_view HeaderLine = "time,tick,airspeed,lever,position";
constexpr const char* FieldNames[5] = {"time", "tick", "airspeed", "lever", "position"};

[[noreturn]] void Refuse(const std::string& Name, std::size_t Line, const std::string& What) {
  throw SnapshotError(Name + ":" + std::to_string(Line) + ": " + What);
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(A[I])) !=
        std::tolower(static_cast<unsigned char>(B[I])))
      return false;
  return true;
}

// A plain decimal number ("12", "-0.5", "1e3", ".5"), or nan, inf, -inf in
// any case, with an optional sign. Hex floats and "infinity" are not
// numbers the host delivers, so they are refused rather than accepted by
// accident of the parser.
bool ParseNumber(std::string_view Text, double& Out) {
  std::string_view Body = Text;
  bool Negative = false;
  if (!Body.empty() && (Body.front() == '+' || Body.front() == '-')) {
    Negative = Body.front() == '-';
    Body.remove_prefix(1);
  }
  if (EqualsNoCase(Body, "nan")) {
    Out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (EqualsNoCase(Body, "inf")) {
    Out = Negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return true;
  }
  // Digits, at most one point, at least one digit, then an optional
  // exponent with at least one digit.
  std::size_t I = 0, Digits = 0;
  while (I < Body.size() && std::isdigit(static_cast<unsigned char>(Body[I]))) ++I, ++Digits;
  if (I < Body.size() && Body[I] == '.') {
    ++I;
    while (I < Body.size() && std::isdigit(static_cast<unsigned char>(Body[I]))) ++I, ++Digits;
  }
  if (Digits == 0) return false;
  if (I < Body.size() && (Body[I] == 'e' || Body[I] == 'E')) {
    ++I;
    if (I < Body.size() && (Body[I] == '+' || Body[I] == '-')) ++I;
    std::size_t ExponentDigits = 0;
    while (I < Body.size() && std::isdigit(static_cast<unsigned char>(Body[I])))
      ++I, ++ExponentDigits;
    if (ExponentDigits == 0) return false;
  }
  if (I != Body.size()) return false;
  // Checked above to be plain decimal text, which from_chars reads exactly
  // and without regard to the locale.
  double Value = 0.0;
  const auto [End, Error] = std::from_chars(Body.data(), Body.data() + Body.size(), Value);
  if (Error != std::errc() || End != Body.data() + Body.size()) return false;
  Out = Negative ? -Value : Value;
  return true;
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return Text;
}

std::string Quoted(std::string_view Text) {
  constexpr std::size_t Shown = 40;
  std::string Out = "'";
  Out += Text.size() > Shown ? std::string(Text.substr(0, Shown)) + "..." : std::string(Text);
  Out += "'";
  return Out;
}

std::string Format(double Value) {
  std::ostringstream Out;
  Out.imbue(std::locale::classic());
  Out << Value;
  return Out.str();
}

}  // namespace

std::vector<Snapshot> ParseSnapshots(std::istream& In, const std::string& Name) {
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);) {
    // Files saved on Windows end their lines with CR LF.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Lines.push_back(std::move(Line));
  }
  // Blank lines at the end are what editors leave; anywhere else a blank
  // line would be a missing update.
  while (!Lines.empty() && Trim(Lines.back()).empty()) Lines.pop_back();

  if (Lines.empty())
    Refuse(Name, 1,
           "expected the header line '" + std::string(HeaderLine) + "', found an empty file");
  if (Lines[0] != HeaderLine)
    Refuse(Name, 1,
           "expected the header line '" + std::string(HeaderLine) + "', found " + Quoted(Lines[0]));
  if (Lines.size() == 1)
    Refuse(Name, 2, "expected a row of five numbers, found the end of the file");

  std::vector<Snapshot> Rows;
  Rows.reserve(Lines.size() - 1);
  for (std::size_t Index = 1; Index < Lines.size(); ++Index) {
    const std::size_t LineNumber = Index + 1;
    const std::string_view Line = Lines[Index];
    if (Trim(Line).empty())
      Refuse(Name, LineNumber, "expected a row of five numbers, found an empty line");

    std::vector<std::string_view> Fields;
    std::size_t Start = 0;
    for (;;) {
      const std::size_t Comma = Line.find(',', Start);
      Fields.push_back(
          Trim(Line.substr(Start, Comma == std::string_view::npos ? Comma : Comma - Start)));
      if (Comma == std::string_view::npos) break;
      Start = Comma + 1;
    }
    if (Fields.size() != 5)
      Refuse(Name, LineNumber,
             "expected 5 fields (" + std::string(HeaderLine) + "), found " +
                 std::to_string(Fields.size()));

    double Values[5];
    for (int F = 0; F < 5; ++F) {
      if (!ParseNumber(Fields[F], Values[F]))
        Refuse(Name, LineNumber,
               std::string("field '") + FieldNames[F] + "': expected a number, found " +
                   (Fields[F].empty() ? std::string("nothing") : Quoted(Fields[F])));
    }
    if (!std::isfinite(Values[0]) || Values[0] < 0.0)
      Refuse(Name, LineNumber,
             "field 'time': expected a finite number of seconds, 0 or more, found " +
                 Quoted(Fields[0]));
    if (!Rows.empty() && Values[0] < Rows.back().Time)
      Refuse(Name, LineNumber,
             "field 'time': expected " + Format(Rows.back().Time) +
                 " or later (the time of the row before), found " + Quoted(Fields[0]));
    Rows.push_back(Snapshot{Values[0], Values[1], Values[2], Values[3], Values[4]});
  }
  return Rows;
}

std::vector<Snapshot> ReadSnapshots(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    std::error_code Why;
    const bool Exists = std::filesystem::exists(Path, Why);
    throw SnapshotError(Path + ": cannot open the snapshot file" +
                        (Exists ? std::string() : std::string(": no such file")));
  }
  return ParseSnapshots(In, Path);
}

}  // namespace host
