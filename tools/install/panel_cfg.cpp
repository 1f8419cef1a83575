/*
 * Edits the bytes of a panel.cfg so that the gauges asked for are listed, or refuses and gives the
 * bytes back as they were. AddGaugeLines splits the bytes into lines, turns away control bytes,
 * then walks the sections once to note the gauges already there, the highest number and the place
 * for new lines. Only then does it number the missing gauges and splice their lines in at that one
 * place. The lines and views it works with point into the caller's bytes; what it returns is
 * copied into strings of its own.
 */
#include "tools/install/panel_cfg.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace gearwind {

namespace {

// Offsets into the file's bytes. A file of 'ab', CR LF and 'c' gives 0, 2, 4 and then 4, 5, 5;
// Next equal to End marks a last line without an ending.
struct Line {
  std::size_t Begin = 0;  // the text, without the line ending
  std::size_t End = 0;
  std::size_t Next = 0;  // past the line ending
};

// Folds ASCII letters only, whatever the locale; bytes from 0x80 up compare as they stand.
char Lower(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool SameLetters(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (Lower(A[I]) != Lower(B[I])) return false;
  return true;
}

bool StartsWithLetters(std::string_view Text, std::string_view Start) {
  return Text.size() >= Start.size() && SameLetters(Text.substr(0, Start.size()), Start);
}

std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return Text;
}

bool IsDigits(std::string_view Text) {
  if (Text.empty()) return false;
  for (char C : Text)
    if (C < '0' || C > '9') return false;
  return true;
}

// A window's section: "Window" and its number.
bool IsWindowSection(std::string_view Name) {
  return StartsWithLetters(Name, "window") && IsDigits(Name.substr(6));
}

// Text as a message quotes it: at most 60 bytes.
std::string Quoted(std::string_view Text) {
  constexpr std::size_t Longest = 60;
  if (Text.size() > Longest) return "'" + std::string(Text.substr(0, Longest)) + "...'";
  return "'" + std::string(Text) + "'";
}

struct GaugeLine {
  int Number = 0;
  std::string_view File;  // the gauge's file: the name before any '!'
};

// gaugeNN=NAME[!GAUGE][, X, Y ...] with NN any digits; none for a line
// that does not read so.
std::optional<GaugeLine> ReadGaugeLine(std::string_view Text) {
  const std::size_t Equals = Text.find('=');
  if (Equals == std::string_view::npos) return std::nullopt;
  const std::string_view Key = Trimmed(Text.substr(0, Equals));
  if (!StartsWithLetters(Key, "gauge") || !IsDigits(Key.substr(5))) return std::nullopt;
  std::string_view Value = Text.substr(Equals + 1);
  // Each cut shortens Value, so the earliest of the three marks wins, whatever their order here:
  // 'A320!Attitude, 10, 10' leaves 'A320!Attitude', and its File is 'A320'.
  for (const std::string_view Ends : {",", "//", ";"})
    if (const std::size_t At = Value.find(Ends); At != std::string_view::npos)
      Value = Value.substr(0, At);
  const std::string_view Name = Trimmed(Value);
  const std::string_view File = Trimmed(Name.substr(0, Name.find('!')));
  if (File.empty()) return std::nullopt;
  GaugeLine Out;
  // Past 10000 a number says no more than "above 99".
  const std::string_view Digits = Key.substr(5);
  Out.Number = 0;
  // Capping at each digit keeps the sum at 100009 or less, so a long run of digits cannot
  // overflow.
  for (char Digit : Digits) Out.Number = std::min(Out.Number * 10 + (Digit - '0'), 10000);
  Out.File = File;
  return Out;
}

// A line whose key is a gauge's, so that it must read as one.
bool LooksLikeGaugeLine(std::string_view Text) {
  // 'gaugeAB=B' passes here and fails in ReadGaugeLine; in [Window00] that pair of answers makes
  // AddGaugeLines refuse the file.
  return StartsWithLetters(Text, "gauge");
}

bool IsCommentOrBlank(std::string_view Text) {
  return Text.empty() || Text.starts_with("//") || Text.starts_with(";");
}

PanelEdit Refused(std::string_view Bytes, int Line, std::string Problem) {
  PanelEdit Out;
  Out.Bytes = std::string(Bytes);
  Out.ProblemLine = Line;
  Out.Problem = std::move(Problem);
  return Out;
}

}  // namespace

std::string GaugeLineText(int Number, std::string_view Gauge) {
  char Key[16];
  std::snprintf(Key, sizeof Key, "gauge%02d=", Number);
  return Key + std::string(Gauge) + ", 0, 0";
}

PanelEdit AddGaugeLines(std::string_view Bytes, const std::vector<std::string>& Gauges) {
  if (Bytes.starts_with("\xFF\xFE") || Bytes.starts_with("\xFE\xFF"))
    return Refused(Bytes, 1,
                   "the file is UTF-16 text, and the simulator reads a panel.cfg as 8-bit text; "
                   "save it as ANSI or UTF-8 text");
  // Parsing starts past the mark, or the first line would not begin with '['; offsets still count
  // it, so the splice copies it through.
  const std::size_t Start = Bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;

  std::vector<Line> Lines;
  std::string_view Ending;  // the file's own, from its first line ending
  for (std::size_t At = Start; At < Bytes.size();) {
    Line Next{At, At, At};
    while (Next.End < Bytes.size() && Bytes[Next.End] != '\n' && Bytes[Next.End] != '\r')
      ++Next.End;
    Next.Next = Next.End;
    if (Next.Next < Bytes.size()) {
      const bool Pair =
          Bytes[Next.Next] == '\r' && Next.Next + 1 < Bytes.size() && Bytes[Next.Next + 1] == '\n';
      // CR LF must count as one ending, or each such line would bring a blank one and shift the
      // line numbers.
      const std::size_t Length = Pair ? 2 : 1;
      if (Ending.empty()) Ending = Bytes.substr(Next.Next, Length);
      Next.Next += Length;
    }
    Lines.push_back(Next);
    At = Next.Next;
  }
  if (Ending.empty()) Ending = "\r\n";

  // Runs before any section is read. Line endings lie outside Begin to End, so a CR or LF never
  // shows up here; tabs and bytes from 0x80 up pass.
  for (std::size_t I = 0; I < Lines.size(); ++I)
    for (std::size_t At = Lines[I].Begin; At < Lines[I].End; ++At) {
      const auto Byte = static_cast<unsigned char>(Bytes[At]);
      if ((Byte < 0x20 && Byte != '\t') || Byte == 0x7F) {
        char Shown[8];
        std::snprintf(Shown, sizeof Shown, "\\x%02X", Byte);
        return Refused(Bytes, static_cast<int>(I + 1),
                       std::string("holds the byte ") + Shown +
                           ", which text does not: the file does not read as a panel.cfg");
      }
    }

  PanelEdit Out;
  // Indexes into Lines, from 0. LastGauge and Highest can differ: after gauge00, gauge07, gauge03
  // the new line is gauge08, placed below gauge03.
  std::optional<std::size_t> Window00, Anchor, LastGauge, Highest;
  int HighestNumber = -1;
  std::string_view Section, Window00Name;
  bool InWindow00 = false;
  const auto TextOf = [&](std::size_t I) {
    return Trimmed(Bytes.substr(Lines[I].Begin, Lines[I].End - Lines[I].Begin));
  };
  for (std::size_t I = 0; I < Lines.size(); ++I) {
    const int Number = static_cast<int>(I + 1);
    const std::string_view Text = TextOf(I);
    if (Text.starts_with("[")) {
      const std::size_t Close = Text.find(']');
      if (Close == std::string_view::npos)
        return Refused(Bytes, Number,
                       Quoted(Text) + " begins a section name but does not end it with ']'");
      Section = Trimmed(Text.substr(1, Close - 1));
      InWindow00 = SameLetters(Section, "Window00");
      if (InWindow00) {
        if (Window00)
          return Refused(Bytes, Number,
                         "a second [Window00] section; the first is at line " +
                             std::to_string(*Window00 + 1) +
                             ", and which of the two the simulator reads is not clear");
        Window00 = I;
        Window00Name = Section;
        Anchor = I;
      }
      continue;
    }
    // Text before the first section has an empty Section and is skipped with the sections that are
    // not windows.
    if (IsCommentOrBlank(Text) || !IsWindowSection(Section)) continue;
    // Blank lines and comments do not move the anchor, so a comment heading the next section stays
    // with it.
    if (InWindow00) Anchor = I;
    const std::optional<GaugeLine> Gauge = ReadGaugeLine(Text);
    if (InWindow00 && LooksLikeGaugeLine(Text)) {
      if (!Gauge)
        return Refused(Bytes, Number,
                       Quoted(Text) + " is a gauge line that does not read as gaugeNN=NAME, X, Y");
      LastGauge = I;
      if (Gauge->Number > HighestNumber) {
        HighestNumber = Gauge->Number;
        Highest = I;
      }
    }
    // Outside [Window00] a gauge line that does not read is passed over, since no number is taken
    // from there.
    if (!Gauge) continue;
    for (const std::string& Wanted : Gauges)
      if (SameLetters(Gauge->File, Wanted))
        Out.Found.push_back({Wanted, std::string(Section), Number, std::string(Text)});
  }
  if (!Window00) {
    std::string Problem =
        "there is no [Window00] section, where the simulator lists the main panel's gauges";
    for (std::size_t I = 0; I < Lines.size(); ++I) {
      const std::string_view Text = TextOf(I);
      if (StartsWithLetters(Text, "alias") && Text.find('=') != std::string_view::npos) {
        Problem += "; this panel.cfg points to another aircraft's panel (" + std::string(Text) +
                   "): install into that aircraft instead";
        break;
      }
    }
    return Refused(Bytes, 0, Problem);
  }

  std::vector<std::string> Missing;
  for (const std::string& Wanted : Gauges) {
    bool Listed = false;
    // Found.Gauge holds the name as asked for, so an exact comparison is enough; one listing in
    // any window counts.
    for (const PanelGaugeFound& Found : Out.Found) Listed = Listed || Found.Gauge == Wanted;
    if (!Listed) Missing.push_back(Wanted);
  }
  if (Missing.empty()) {
    Out.Done = true;
    Out.Bytes = std::string(Bytes);
    return Out;
  }

  // HighestNumber starts at -1, so a section without gauges begins at gauge00.
  int Number = HighestNumber + 1;
  // Tests the last number needed. With gauge98 taken and two gauges missing, Number is 99 and 99 +
  // 2 - 1 is 100, over 99; the message then names Missing[1], the first left without a number. The
  // max keeps the index at 0 when Number is already past 100.
  if (Number + static_cast<int>(Missing.size()) - 1 > HighestGaugeNumber)
    return Refused(
        Bytes, static_cast<int>(*Highest + 1),
        Quoted(TextOf(*Highest)) + " leaves no gauge number for " +
            Missing[static_cast<std::size_t>(std::max(0, HighestGaugeNumber + 1 - Number))] +
            " in [" + std::string(Window00Name) + "]: the simulator reads gauge numbers up to " +
            std::to_string(HighestGaugeNumber));

  const std::size_t AfterIndex = LastGauge ? *LastGauge : *Anchor;
  const Line& After = Lines[AfterIndex];
  // When the file ends without a line ending, the ending goes before each new line instead of
  // after it, so the edited file ends without one too.
  const bool Ended = After.Next > After.End;
  std::string Insert;
  int LineNumber = static_cast<int>(AfterIndex + 1);
  for (std::size_t I = 0; I < Missing.size(); ++I) {
    const std::string Text = GaugeLineText(Number++, Missing[I]);
    Out.Added.push_back({++LineNumber, Text});
    if (Ended)
      Insert += Text + std::string(Ending);
    else
      Insert += std::string(Ending) + Text;
  }
  // Every line number the edit gives is one of the edited file.
  for (PanelGaugeFound& Found : Out.Found)
    if (Found.Line > static_cast<int>(AfterIndex + 1))
      Found.Line += static_cast<int>(Out.Added.size());
  Out.Bytes.reserve(Bytes.size() + Insert.size());
  Out.Bytes.append(Bytes.substr(0, After.Next));
  Out.Bytes.append(Insert);
  Out.Bytes.append(Bytes.substr(After.Next));
  Out.Done = true;
  return Out;
}

}  // namespace gearwind
