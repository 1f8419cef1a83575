// Decimal text to double and back, exactly as floating-point
// std::from_chars and std::to_chars give them: the reader the correctly
// rounded value, the writer the shortest text that reads back as the same
// double. Where the standard library has those, they do the work; where it
// does not (emscripten's), the C library's strtod and printf do, which
// there round correctly.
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

// The same two through the C library, whatever the standard library has,
// so that this route can be checked against std::to_chars where both exist.
// Only as good as the C library's rounding.
std::optional<double> ReadPlainDecimalByC(std::string_view Text);
std::string ShortestDecimalByC(double Value);

}  // namespace host
