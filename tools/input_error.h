// The one kind of failure that bad input to the tool produces: it names the
// file and the line so that the user can go straight to the mistake. The
// tool reports it and exits with status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace gearwind {

class InputError : public std::runtime_error {
 public:
  // Line 0 means the mistake belongs to the file as a whole.
  InputError(const std::string& File, int Line, const std::string& What)
      : std::runtime_error(Format(File, Line, What)) {}
  // A message that already reads "FILE:LINE: what is wrong".
  explicit InputError(const std::string& Message) : std::runtime_error(Message) {}

 private:
  static std::string Format(const std::string& File, int Line, const std::string& What) {
    if (Line <= 0) return File + ": " + What;
    return File + ":" + std::to_string(Line) + ": " + What;
  }
};

}  // namespace gearwind
