// Figures in words, as the check and its fix commands print them.
#pragma once

#include <cstdio>
#include <string>

namespace gearwind {

// "0.25 s", to three figures.
inline std::string Seconds(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.3g s", Value);
  return Text;
}

}  // namespace gearwind
