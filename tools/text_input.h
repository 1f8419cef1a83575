// Small pieces shared by the tool's readers of text input: lines, words,
// numbers, and quoting a piece of input in a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gearwind {

// The lines of Text without their line ends (LF or CR LF); a UTF-8 byte
// order mark at the start is dropped. A last line without a line end counts.
std::vector<std::string_view> SplitLines(std::string_view Text);

// Text without the blanks (spaces, tabs) at both ends.
std::string_view Trim(std::string_view Text);

// The words of Line separated by blanks.
std::vector<std::string_view> SplitWords(std::string_view Line);

// A decimal number in the whole of Word: an optional sign, digits with an
// optional fraction and exponent. With AllowNonFinite also "nan", "inf" and
// "infinity" in any case, signed or not. Nothing else, not even blanks.
std::optional<double> ParseNumber(std::string_view Word, bool AllowNonFinite);

// Word in quotes for a message, shortened when long, with bytes that do not
// print shown as \xNN.
std::string Quoted(std::string_view Word);

// The shortest text that reads back as exactly Value ("100", "0.5",
// "1e+20", "nan", "inf", "-inf").
std::string FormatNumber(double Value);

}  // namespace gearwind
