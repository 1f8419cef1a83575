// Decimal text to double and back, without floating-point std::from_chars
// and std::to_chars, which not every standard library the host and the
// tool are built with provides (emscripten's lacks them). Both give exactly
// what those give: the reader the correctly rounded value, the writer the
// shortest text that reads back as the same double.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Text that is already known to be a plain unsigned decimal (digits, an
// optional fraction, an optional exponent) as the nearest double; nothing
// when it overflows, or when nonzero digits round to zero.
std::optional<double> ReadPlainDecimal(std::string_view Text);

// The shortest decimal text that reads back as exactly Value, in fixed or
// scientific notation, whichever is shorter (fixed on a tie): "100",
// "0.5", "1e+20", "123456789012345683968". Value must be finite.
std::string ShortestDecimal(double Value);

}  // namespace host
