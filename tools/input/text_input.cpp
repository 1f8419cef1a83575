/*
 * Cuts lines into words and reads the numbers given to command line options, turning anything
 * unfit into an InputError.
 */
#include "tools/input/text_input.h"

#include <cmath>
#include <limits>

#include "tools/input/input_error.h"

namespace gearwind {

std::vector<std::string_view> SplitWords(std::string_view Line) {
  std::vector<std::string_view> Words;
  std::size_t At = 0;
  while (At < Line.size()) {
    while (At < Line.size() && (Line[At] == ' ' || Line[At] == '\t')) ++At;
    const std::size_t Start = At;
    while (At < Line.size() && Line[At] != ' ' && Line[At] != '\t') ++At;
    // Blanks at the end of a line bring the loop round once more with no word to take. The words
    // are views into Line's text and must not outlive it.
    if (At > Start) Words.push_back(Line.substr(Start, At - Start));
  }
  return Words;
}

double OptionNumber(const std::string& Option, std::string_view Text) {
  const auto Value = ParseNumber(Text, false);
  if (!Value)
    throw InputError(Option + " " + Quoted(Text) +
                     ": not a number; give a decimal number such as 12 or -0.5");
  return *Value;
}

int OptionWholeNumber(const std::string& Option, std::string_view Text) {
  const auto Value = ParseNumber(Text, false);
  // 1.5 fails the floor test and 3000000000 the range test, which keeps the cast to int defined.
  if (!Value || *Value != std::floor(*Value) || std::fabs(*Value) > std::numeric_limits<int>::max())
    throw InputError(Option + " " + Quoted(Text) +
                     ": not a whole number; give one in decimal digits, such as 1 or 22050");
  return static_cast<int>(*Value);
}

}  // namespace gearwind
