// The tool's readers of text input read through the host's text reader
// (lines, numbers, quoting in messages); what the scenario form adds is
// its words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/text_reader.h"

namespace gearwind {

using host::FormatNumber;
using host::ParseNumber;
using host::Quoted;
using host::Significant;
using host::Trim;

// The words of Line separated by blanks.
std::vector<std::string_view> SplitWords(std::string_view Line);

// A number given on the command line to Option ("--from"), read by the rule
// numbers in files are read by (ParseNumber: decimal, finite, nothing around
// it, no hex). Throws InputError naming the option and the text when Text
// is not such a number, an empty one included.
double OptionNumber(const std::string& Option, std::string_view Text);
// The same for a whole number within int's range.
int OptionWholeNumber(const std::string& Option, std::string_view Text);

}  // namespace gearwind
