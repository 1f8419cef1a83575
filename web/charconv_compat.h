// Included ahead of every source of the web build: the floating-point
// std::from_chars and std::to_chars that emscripten's standard library
// lacks, made from the tool's own decimal routines with the same results.
#pragma once

#include <charconv>
#include <cstring>
#include <system_error>

#include "tools/number_text.h"

namespace std {

inline from_chars_result from_chars(const char* First, const char* Last, double& Value,
                                    chars_format = chars_format::general) {
  const auto Read =
      gearwind::ReadPlainDecimal(string_view(First, static_cast<size_t>(Last - First)));
  if (!Read) return {First, errc::result_out_of_range};
  Value = *Read;
  return {Last, errc()};
}

inline to_chars_result to_chars(char* First, char* Last, double Value) {
  const string Text = gearwind::ShortestDecimal(Value);
  if (static_cast<size_t>(Last - First) < Text.size()) return {Last, errc::value_too_large};
  memcpy(First, Text.data(), Text.size());
  return {First + Text.size(), errc()};
}

}  // namespace std
