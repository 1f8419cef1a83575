// The readers accept exactly what their formats describe: a number is all of
// its word, so "17O" or "1,5" is an error, not 17 or 1.
#include "tools/text_input.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace gearwind {

// The lines are views into Text, so its buffer must outlive them. "a\n\nb\n" gives three lines,
// the middle one empty: blank lines are kept, so an index plus one is the line's number, and a
// final newline adds no line.
std::vector<std::string_view> SplitLines(std::string_view Text) {
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
  std::vector<std::string_view> Lines;
  while (!Text.empty()) {
    const std::size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    Lines.push_back(Line);
    // Without this break End + 1 would wrap to 0 and the last line would be taken again without
    // end.
    if (End == std::string_view::npos) break;
    Text.remove_prefix(End + 1);
  }
  return Lines;
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return Text;
}

std::vector<std::string_view> SplitWords(std::string_view Line) {
  std::vector<std::string_view> Words;
  std::size_t At = 0;
  while (At < Line.size()) {
    while (At < Line.size() && (Line[At] == ' ' || Line[At] == '\t')) ++At;
    const std::size_t Start = At;
    while (At < Line.size() && Line[At] != ' ' && Line[At] != '\t') ++At;
    // Blanks at the line's end leave an empty word here, which is dropped.
    if (At > Start) Words.push_back(Line.substr(Start, At - Start));
  }
  return Words;
}

namespace {

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    // tolower is not defined for negative values other than EOF, and a plain char may be negative.
    if (std::tolower(static_cast<unsigned char>(A[I])) !=
        std::tolower(static_cast<unsigned char>(B[I])))
      return false;
  }
  return true;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view Word, bool AllowNonFinite) {
  bool Negative = false;
  std::string_view Body = Word;
  // from_chars takes no leading '+', so the sign is taken off here and put back at the end.
  if (!Body.empty() && (Body.front() == '+' || Body.front() == '-')) {
    Negative = Body.front() == '-';
    Body.remove_prefix(1);
  }
  if (Body.empty()) return std::nullopt;
  if (EqualsNoCase(Body, "nan") || EqualsNoCase(Body, "inf") || EqualsNoCase(Body, "infinity")) {
    if (!AllowNonFinite) return std::nullopt;
    const double Value = EqualsNoCase(Body, "nan") ? std::numeric_limits<double>::quiet_NaN()
                                                   : std::numeric_limits<double>::infinity();
    return Negative ? -Value : Value;
  }
  // from_chars would also take "nan(...)" and hex forms; only plain
  // decimals get this far.
  for (char C : Body) {
    if (!std::isdigit(static_cast<unsigned char>(C)) && C != '.' && C != 'e' && C != 'E' &&
        C != '+' && C != '-')
      return std::nullopt;
  }
  // Only one sign is allowed: from_chars would accept the second minus of "--5". A word such as
  // "e5" stops here too.
  if (!std::isdigit(static_cast<unsigned char>(Body.front())) && Body.front() != '.')
    return std::nullopt;
  double Value = 0.0;
  const auto [End, Error] = std::from_chars(Body.data(), Body.data() + Body.size(), Value);
  if (Error == std::errc::result_out_of_range) return std::nullopt;
  // from_chars stops at what it cannot use: "1.5.2" parses as 1.5 with ".2" left over, so the end
  // is checked too.
  if (Error != std::errc() || End != Body.data() + Body.size()) return std::nullopt;
  return Negative ? -Value : Value;
}

std::string Quoted(std::string_view Word) {
  // Counts bytes of the word, not of the output, where an unprintable byte takes four characters:
  // a tab becomes \x09.
  constexpr std::size_t Longest = 40;
  std::string Out = "'";
  for (std::size_t I = 0; I < Word.size() && I < Longest; ++I) {
    const auto C = static_cast<unsigned char>(Word[I]);
    if (C >= 0x20 && C < 0x7F) {
      Out += static_cast<char>(C);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      Out += Hex;
    }
  }
  if (Word.size() > Longest) Out += "...";
  return Out + "'";
}

std::string FormatNumber(double Value) {
  if (std::isnan(Value)) return "nan";
  if (std::isinf(Value)) return Value > 0 ? "inf" : "-inf";
  char Text[32];
  // Gives the shortest text that reads back as the same double, whatever the locale. It writes no
  // terminator, so the string is built from the two ends.
  const auto [End, Error] = std::to_chars(Text, Text + sizeof Text, Value);
  if (Error != std::errc()) return "?";
  return std::string(Text, End);
}

}  // namespace gearwind
