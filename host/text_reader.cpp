// The reader refuses what it would have to guess about: a number is all of
// its field, so "17O" or "1.5" in a file with decimal commas is an error,
// not 17 or 15.
#include "host/text_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "host/number_text.h"

namespace host {

namespace {

std::string Located(const std::string& File, std::size_t Line, const std::string& What) {
  if (Line == 0) return File + ": " + What;
  return File + ":" + std::to_string(Line) + ": " + What;
}

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (std::tolower(static_cast<unsigned char>(A[I])) !=
        std::tolower(static_cast<unsigned char>(B[I])))
      return false;
  return true;
}

bool IsTextByte(unsigned char C) {
  return C >= 0x20 || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r';
}

// Byte Offset (from 1) of File is Byte, which text never holds; First is
// the file's first byte, which tells UTF-16 by its byte order mark.
[[noreturn]] void RefuseAt(const std::string& File, std::size_t Offset, unsigned char Byte,
                           int First) {
  if (Byte == 0 && (First == 0xFF || First == 0xFE))
    throw InputError(File, 0,
                     "is UTF-16 text, which is not read here; save it as UTF-8 (or ASCII) text");
  char Shown[8];
  std::snprintf(Shown, sizeof Shown, "0x%02X", Byte);
  throw InputError(File, 0,
                   "is not a text file: byte " + std::to_string(Offset) + " is " + Shown +
                       (Byte == 0 ? " (NUL)" : " (a control character)") +
                       "; give the text file itself");
}

}  // namespace

InputError CannotOpenInput(const std::string& Path, int Error) {
  if (Error == ENOENT || Error == ENOTDIR)
    return InputError(Path, 0, "cannot open the file: no such file");
  if (Error == EISDIR)
    return InputError(Path, 0, "cannot open the file: it is a directory; give the file in it");
  if (Error == EACCES || Error == EPERM)
    return InputError(Path, 0, "cannot open the file (may it be read?)");
  return InputError(Path, 0, std::string("cannot open the file (") + std::strerror(Error) + ")");
}

void RefuseBinaryInput(std::string_view Head, const std::string& File) {
  const std::size_t Length = std::min(Head.size(), TextCheckBytes);
  for (std::size_t I = 0; I < Length; ++I) {
    const auto C = static_cast<unsigned char>(Head[I]);
    if (!IsTextByte(C)) RefuseAt(File, I + 1, C, static_cast<unsigned char>(Head[0]));
  }
}

InputError::InputError(const std::string& File, std::size_t Line, const std::string& What)
    : std::runtime_error(Located(File, Line, What)) {}

void OpenInputFile(const std::string& Path, std::ifstream& In) {
  std::error_code Why;
  const auto Status = std::filesystem::status(Path, Why);
  if (!std::filesystem::exists(Status)) throw CannotOpenInput(Path, ENOENT);
  // A directory opens as a stream on some systems and then reads as nothing.
  if (std::filesystem::is_directory(Status)) throw CannotOpenInput(Path, EISDIR);
  In.open(Path, std::ios::binary);
  if (!In) throw CannotOpenInput(Path, EACCES);
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

std::string_view Significant(std::string_view Line) {
  return Trim(Line.substr(0, Line.find('#')));
}

std::string Quoted(std::string_view Text) {
  constexpr std::size_t Longest = 40;
  std::string Out = "'";
  for (std::size_t I = 0; I < Text.size() && I < Longest; ++I) {
    const auto C = static_cast<unsigned char>(Text[I]);
    if (C >= 0x20 && C < 0x7F) {
      Out += static_cast<char>(C);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      Out += Hex;
    }
  }
  if (Text.size() > Longest) Out += "...";
  return Out + "'";
}

std::string FormatNumber(double Value) {
  if (std::isnan(Value)) return "nan";
  if (std::isinf(Value)) return Value > 0 ? "inf" : "-inf";
  return ShortestDecimal(Value);
}

std::optional<double> ParseNumber(std::string_view Text, bool AllowNonFinite, char DecimalMark) {
  std::string_view Body = Text;
  bool Negative = false;
  if (!Body.empty() && (Body.front() == '+' || Body.front() == '-')) {
    Negative = Body.front() == '-';
    Body.remove_prefix(1);
  }
  if (EqualsNoCase(Body, "nan") || EqualsNoCase(Body, "inf")) {
    if (!AllowNonFinite) return std::nullopt;
    const double Value = EqualsNoCase(Body, "nan") ? std::numeric_limits<double>::quiet_NaN()
                                                   : std::numeric_limits<double>::infinity();
    return Negative ? -Value : Value;
  }
  // Digits, at most one mark, at least one digit, then an optional
  // exponent with at least one digit: checked here, since strtod would also
  // take "nan(...)", hex forms and leading blanks.
  std::size_t I = 0, Digits = 0, Mark = std::string_view::npos;
  while (I < Body.size() && IsDigit(Body[I])) ++I, ++Digits;
  if (I < Body.size() && Body[I] == DecimalMark) {
    Mark = I++;
    while (I < Body.size() && IsDigit(Body[I])) ++I, ++Digits;
  }
  if (Digits == 0) return std::nullopt;
  if (I < Body.size() && (Body[I] == 'e' || Body[I] == 'E')) {
    ++I;
    if (I < Body.size() && (Body[I] == '+' || Body[I] == '-')) ++I;
    std::size_t ExponentDigits = 0;
    while (I < Body.size() && IsDigit(Body[I])) ++I, ++ExponentDigits;
    if (ExponentDigits == 0) return std::nullopt;
  }
  if (I != Body.size()) return std::nullopt;

  // The plain decimal text is read exactly and without regard to the
  // locale, with '.' for the mark.
  std::string Spelled;
  std::string_view Plain = Body;
  if (Mark != std::string_view::npos && DecimalMark != '.') {
    Spelled.assign(Body);
    Spelled[Mark] = '.';
    Plain = Spelled;
  }
  const std::optional<double> Value = ReadPlainDecimal(Plain);
  if (!Value) return std::nullopt;
  return Negative ? -*Value : *Value;
}

// ---- Bytes and lines --------------------------------------------------------------------

TextSource::ViewBuffer::ViewBuffer(std::string_view Text) {
  // The get area is only ever read from.
  char* Begin = const_cast<char*>(Text.data());
  setg(Begin, Begin, Begin + Text.size());
}

TextSource::TextSource(std::istream& In, std::string Called)
    : Buffer(In.rdbuf()), Name(std::move(Called)), Checked(0) {}

TextSource::TextSource(std::string_view Text, std::string Called)
    : View(Text), Buffer(&View), Name(std::move(Called)), Checked(0) {}

TextSource::TextSource(std::string_view Piece, std::size_t FirstLine)
    : View(Piece), Buffer(&View), Current(FirstLine) {}

void TextSource::CheckByte(int Byte) {
  if (Byte == std::char_traits<char>::eof()) {
    Checked = TextCheckBytes;
    return;
  }
  const auto C = static_cast<unsigned char>(Byte);
  if (Checked == 0) FirstByte = C;
  ++Checked;
  if (!IsTextByte(C)) RefuseAt(Name, Checked, C, FirstByte);
}

int TextSource::Get() {
  if (Buffer == nullptr) return End;
  // Every byte taken from the buffer, while the first ones are checked.
  const auto Pull = [this] {
    const int Byte = Buffer->sbumpc();
    if (Checked < TextCheckBytes) CheckByte(Byte);
    return Byte;
  };
  int C = Pull();
  if (!Started) {
    Started = true;
    if (C == 0xEF && Buffer->sgetc() == 0xBB) {
      Pull();
      if (Buffer->sgetc() == 0xBF) {
        Pull();
        C = Pull();
      } else {
        // Not a mark after all; the two bytes are text, shown as they are.
        Buffer->sungetc();
        if (Checked < TextCheckBytes) --Checked;
      }
    }
  }
  if (C == std::char_traits<char>::eof()) return End;
  // A line's end belongs to its line; the next byte starts the next one.
  if (AtLineEnd) {
    ++Current;
    AtLineEnd = false;
  }
  if (C == '\r') {
    if (Buffer->sgetc() == '\n') Pull();
    C = '\n';
  }
  if (C == '\n') AtLineEnd = true;
  return C;
}

bool TextSource::ReadLine(std::string& Out, std::size_t Longest) {
  Out.clear();
  int C = Get();
  if (C == End) return false;
  for (; C != End && C != '\n'; C = Get())
    if (Out.size() < Longest) Out += static_cast<char>(C);
  return true;
}

bool TextSource::ReadSignificantLine(std::string& Out, std::size_t Longest,
                                     const LineHook& Skipped) {
  while (ReadLine(Out, Longest)) {
    if (!Significant(Out).empty()) return true;
    if (Skipped) Skipped(Out);
  }
  return false;
}

// ---- CSV --------------------------------------------------------------------------------

char ReadCsvHeaderLine(TextSource& Source, std::string& HeaderLine,
                       const TextSource::LineHook& Skipped) {
  if (!Source.ReadSignificantLine(HeaderLine, MaxCsvRecordBytes + 1, Skipped)) {
    HeaderLine.clear();
    return 0;
  }
  if (HeaderLine.size() > MaxCsvRecordBytes) return 0;
  const std::string_view Said = Significant(HeaderLine);
  const std::size_t At = Said.find_first_of(",;");
  return At == std::string_view::npos ? 0 : Said[At];
}

bool LooksLikeCsv(std::string_view Text) {
  TextSource Source(Text, std::size_t{1});
  std::string Line;
  return ReadCsvHeaderLine(Source, Line) != 0;
}

char DecimalMarkFor(char Separator) {
  return Separator == ';' ? ',' : '.';
}

CsvRecords::CsvRecords(TextSource& Source, std::string Name, char Separator)
    : In(Source), File(std::move(Name)), Sep(Separator) {}

void CsvRecords::Fail(std::size_t Line, const std::string& What) const {
  throw InputError(File, Line, What);
}

bool CsvRecords::Next() {
  for (;;) {
    if (!ReadRecord()) return false;
    for (std::size_t F = 0; F < Used; ++F)
      if (!Fields[F].empty()) return true;
  }
}

// One field at a time: blanks before it are skipped; a field that opens
// with a quote runs to the quote that is not doubled, line ends and
// separators included; any other field runs to the separator or the line's
// end, and loses the blanks at its end.
bool CsvRecords::ReadRecord() {
  int C = In.Get();
  if (C == TextSource::End) return false;
  StartLine = In.Line();
  Used = 0;
  std::size_t Bytes = 0;
  const auto Take = [&](std::string& Field, int Byte) {
    if (++Bytes > MaxCsvRecordBytes)
      Fail(StartLine, "the record holds more than " + std::to_string(MaxCsvRecordBytes) +
                          " bytes; this does not look like CSV text");
    Field += static_cast<char>(Byte);
  };
  for (;;) {
    if (Used == Fields.size()) Fields.emplace_back();
    std::string& Field = Fields[Used++];
    Field.clear();
    while (C == ' ' || C == '\t') C = In.Get();
    if (C == '"') {
      const std::size_t Opened = In.Line();
      for (;;) {
        C = In.Get();
        if (C == TextSource::End)
          Fail(Opened, "field " + std::to_string(Used) +
                           " opens a quote that is never closed; a quote inside a quoted field "
                           "is written twice (\"\")");
        if (C == '"') {
          C = In.Get();
          if (C != '"') break;
        }
        Take(Field, C);
      }
      while (C == ' ' || C == '\t') C = In.Get();
      if (C != Sep && C != '\n' && C != TextSource::End) {
        std::string After(1, static_cast<char>(C));
        Fail(In.Line(), "field " + std::to_string(Used) + ": unexpected " + Quoted(After) +
                            " after the closing quote; expected the separator '" +
                            std::string(1, Sep) + "' or the end of the line");
      }
    } else {
      for (; C != Sep && C != '\n' && C != TextSource::End; C = In.Get()) Take(Field, C);
      while (!Field.empty() && IsBlank(Field.back())) Field.pop_back();
    }
    if (C != Sep) {
      RanToEnd = C == TextSource::End;
      return true;
    }
    C = In.Get();
  }
}

std::vector<std::string> SplitCsvLine(std::string_view Line, char Separator,
                                      const std::string& Name, std::size_t LineNumber) {
  TextSource Source(Line, LineNumber);
  CsvRecords Records(Source, Name, Separator);
  std::vector<std::string> Out;
  if (Records.Next())
    for (std::size_t F = 0; F < Records.Count(); ++F) Out.emplace_back(Records.Field(F));
  return Out;
}

}  // namespace host
