#include "tools/input/text_input.h"

namespace gearwind {

std::vector<std::string_view> SplitWords(std::string_view Line) {
  std::vector<std::string_view> Words;
  std::size_t At = 0;
  while (At < Line.size()) {
    while (At < Line.size() && (Line[At] == ' ' || Line[At] == '\t')) ++At;
    const std::size_t Start = At;
    while (At < Line.size() && Line[At] != ' ' && Line[At] != '\t') ++At;
    if (At > Start) Words.push_back(Line.substr(Start, At - Start));
  }
  return Words;
}

}  // namespace gearwind
