// The one reader of text input, for the host and the tool alike: files as a
// person or a spreadsheet saves them, read a byte at a time so that a file
// of any length costs the same memory, and every mistake told with the
// file, the line and the text found there.
//
// What it takes in its stride: a UTF-8 byte order mark at the start; LF,
// CR LF or a lone CR at the end of each line; blank lines; blanks around a
// field; CSV quoting (a field in double quotes, a doubled quote standing
// for one); ';' as the separator with ',' as the decimal mark, as a
// spreadsheet set to such a locale writes it.
#pragma once

#include <cstddef>
#include <fstream>
#include <functional>
#include <istream>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Input that cannot be used. what() reads "FILE:LINE: what is wrong", or
// "FILE: what is wrong" when the mistake belongs to the file as a whole.
class InputError : public std::runtime_error {
 public:
  // Line 0 stands for the file as a whole.
  InputError(const std::string& File, std::size_t Line, const std::string& What);
  // A message that already names the file.
  explicit InputError(const std::string& Message) : std::runtime_error(Message) {}
};

// Opens Path for reading into In; throws InputError saying why it cannot:
// no such file, a directory, or a file that may not be read.
void OpenInputFile(const std::string& Path, std::ifstream& In);

// What OpenInputFile says when Path will not open: Error is the errno of
// the failed open (EISDIR for a directory).
InputError CannotOpenInput(const std::string& Path, int Error);

// The one rule that tells a binary file from text, by its first
// TextCheckBytes bytes: text holds no NUL and no control byte other than a
// tab, the line ends, VT and FF. Invalid UTF-8 alone is not taken for
// binary, since a text saved in a legacy code page reads as such. A
// binary file is refused at its first such byte, after a block of reading,
// not after a whole parse; an empty input is text.
constexpr std::size_t TextCheckBytes = 4096;
// Throws InputError naming File when Head, an input's first bytes, breaks
// that rule.
void RefuseBinaryInput(std::string_view Head, const std::string& File);

// Text without the blanks (spaces, tabs) at both ends.
std::string_view Trim(std::string_view Text);

// What a line says once a comment ('#' to the end) and the blanks around
// it are gone; empty for a blank line or a comment line.
std::string_view Significant(std::string_view Line);

// Text in quotes for a message, shortened when long, with bytes that do not
// print shown as \xNN so that an invisible mark is seen.
std::string Quoted(std::string_view Text);

// The shortest text that reads back as exactly Value ("100", "0.5",
// "1e+20", "nan", "inf", "-inf").
std::string FormatNumber(double Value);

// A decimal number in the whole of Text: an optional sign, digits with an
// optional fraction (after DecimalMark) and exponent. With AllowNonFinite
// also "nan" and "inf" in any case, signed or not. Nothing else: no blanks,
// no hex, no "infinity", no number out of the double's range.
std::optional<double> ParseNumber(std::string_view Text, bool AllowNonFinite,
                                  char DecimalMark = '.');

// The bytes of a text input with its line ends made one: LF, CR LF and a
// lone CR each read as a single '\n', and a byte order mark at the very
// start is dropped. A whole input is held to the binary rule above as its
// first bytes go by (an InputError naming the input); a piece of one is
// not.
class TextSource {
 public:
  // A whole input, named Called in messages.
  TextSource(std::istream& In, std::string Called);
  // A whole input held in memory, read in place.
  TextSource(std::string_view Text, std::string Called);
  // A piece of an input read in place; FirstLine is the number its first
  // line goes by.
  TextSource(std::string_view Piece, std::size_t FirstLine);
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  static constexpr int End = -1;
  // The next byte (0 to 255), '\n' for a line end, or End.
  int Get();
  // The line of the byte Get returned last, from 1.
  std::size_t Line() const { return Current; }
  // The next line without its end into Out, at most Longest bytes of it
  // (the rest is read past); false when the input is over.
  bool ReadLine(std::string& Out, std::size_t Longest = std::string::npos);
  // A line that is not blank and not a comment into Out, skipping those
  // that are (each shown to Skipped, if given, as it was read); false when
  // the input is over first.
  using LineHook = std::function<void(std::string_view Line)>;
  bool ReadSignificantLine(std::string& Out, std::size_t Longest = std::string::npos,
                           const LineHook& Skipped = nullptr);

 private:
  // Reads straight out of the caller's text.
  struct ViewBuffer : std::streambuf {
    explicit ViewBuffer(std::string_view Text);
  };

  // Holds the input to the binary rule while its first bytes go by.
  void CheckByte(int Byte);

  ViewBuffer View{std::string_view()};
  std::streambuf* Buffer;
  std::string Name;
  std::size_t Checked = TextCheckBytes;  // bytes of the input held to the rule so far
  int FirstByte = -1;
  std::size_t Current = 1;
  bool Started = false;
  bool AtLineEnd = false;
};

// A CSV record or header longer than this is taken for input that is no
// CSV at all, and what is read of it stays this small.
constexpr std::size_t MaxCsvRecordBytes = 1 << 16;

// The one rule that tells CSV input from a scenario and splits its fields:
// the first line that is not blank and not a comment is the header line,
// and the first ',' or ';' on it is the separator. Reads up to and with
// that line, into HeaderLine (left empty when the input ends first), and
// returns the separator, or 0 when the line holds neither. The blank and
// comment lines before it go to Skipped, if given.
char ReadCsvHeaderLine(TextSource& Source, std::string& HeaderLine,
                       const TextSource::LineHook& Skipped = nullptr);

// True when Text reads as CSV by that rule.
bool LooksLikeCsv(std::string_view Text);

// The decimal mark that goes with a separator: ',' in a file separated by
// ';', else '.'.
char DecimalMarkFor(char Separator);

// The records of a CSV input, one at a time. A blank line, or a record
// whose fields are all empty (as a spreadsheet writes a blank row), is
// skipped. Fields come out unquoted and without the blanks around them.
class CsvRecords {
 public:
  CsvRecords(TextSource& Source, std::string Name, char Separator);

  // Reads the next record; false when the input is over. Throws InputError
  // for a quote left open or text after a closing quote.
  bool Next();
  std::size_t Count() const { return Used; }
  std::string_view Field(std::size_t Index) const { return Fields[Index]; }
  // The line the record read last starts on.
  std::size_t Line() const { return StartLine; }
  // Whether that record ran to the end of the input with no line end after
  // it: the last line of a file written up to where its writer stopped.
  bool Unended() const { return RanToEnd; }
  char Separator() const { return Sep; }

 private:
  bool ReadRecord();
  [[noreturn]] void Fail(std::size_t Line, const std::string& What) const;

  TextSource& In;
  std::string File;
  char Sep;
  std::vector<std::string> Fields;  // kept from record to record, so as not to allocate
  std::size_t Used = 0;
  std::size_t StartLine = 0;
  bool RanToEnd = false;
};

// The fields of one line of CSV text, as CsvRecords reads them; errors name
// the line as LineNumber.
std::vector<std::string> SplitCsvLine(std::string_view Line, char Separator,
                                      const std::string& Name, std::size_t LineNumber);

}  // namespace host
