// The tool's readers of text input read through the host's text reader
// (lines, numbers, quoting in messages); what the scenario form adds is
// its words.
#pragma once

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

}  // namespace gearwind
