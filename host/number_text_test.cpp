// The C library route of the number text routines, the one the web build
// takes, against the standard library's own std::to_chars and
// std::from_chars.
#include "host/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "tests/support/rounds.h"

namespace host {
namespace {

// Shared by the corpus test as the expected text. std::to_chars writes no terminating zero, so the
// string is built from Text up to End. The longest shortest texts, such as
// "-2.2250738585072014e-308", take 24 characters, well within the 64.
std::string Reference(double Value) {
  char Text[64];
  const auto [End, Error] = std::to_chars(Text, Text + sizeof Text, Value);
  EXPECT_EQ(Error, std::errc());
  return std::string(Text, End);
}

// The Windows C runtime's strtod does not round correctly, so the route is
// neither used nor checked there.
#if defined(_WIN32)
#define SKIP_WHERE_C_ROUNDS_BADLY() \
  GTEST_SKIP() << "the C runtime's strtod does not round correctly"
#else
// Expands to nothing, so the semicolon after it in each test is an empty statement and the body
// runs.
#define SKIP_WHERE_C_ROUNDS_BADLY()
#endif

TEST(ShortestDecimalByC, MatchesToCharsOnACorpus) {
  SKIP_WHERE_C_ROUNDS_BADLY();
  // The fixed seed makes each run draw the same values, so a mismatch can be reproduced.
  std::mt19937_64 Random(20261223);
  // 0.0 and -0.0 take the early return. 123456789012345680000.0 pits the two notations closely: 21
  // characters in full against 22 for "1.2345678901234568e+20", so fixed wins.
  std::vector<double> Corpus = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                100.0,
                                1e20,
                                1e21,
                                1e22,
                                1e15,
                                1e16,
                                1e-5,
                                1.5e-7,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                123456789012345680000.0,
                                0.3,
                                2.0 / 3.0};
  // Four kinds of value, drawn afresh in each round.
  for (int I = 0; I < test_support::Rounds(50000, 10000); ++I) {
    Corpus.push_back(std::bit_cast<double>(Random()));                            // every exponent
    Corpus.push_back(static_cast<double>(I) / 18.2);                              // update times
    // The remainder is 0 to 2097, so the exponent runs from -1074, the smallest subnormal, to
    // 1023, the largest power a double holds.
    Corpus.push_back(std::ldexp(1.0, static_cast<int>(Random() % 2098) - 1074));  // powers of two
    Corpus.push_back(static_cast<double>(Random() % 100000000) + 0.5 * (I % 3));  // ticks
  }
  int Wrong = 0;
  for (double Value : Corpus) {
    // Random bits also give infinities and NaNs, which ShortestDecimalByC does not take.
    if (!std::isfinite(Value)) continue;
    const std::string Want = Reference(Value);
    const std::string Got = ShortestDecimalByC(Value);
    // Wrong rises at each mismatch, but the first ten alone are printed.
    if (Got != Want && ++Wrong <= 10)
      ADD_FAILURE() << std::bit_cast<std::uint64_t>(Value) << ": " << Got << " instead of " << Want;
  }
  EXPECT_EQ(Wrong, 0);
}

TEST(ReadPlainDecimalByC, AgreesWithFromChars) {
  SKIP_WHERE_C_ROUNDS_BADLY();
  // Several cases sit on an edge: 1.7976931348623158e308 still rounds to the largest double while
  // ...159e308 overflows, and 2.4703282292062327e-324 rounds to zero while ...328e-324 reaches the
  // smallest subnormal.
  const char* const Cases[] = {"0",
                               "123",
                               "0.5",
                               "1e400",
                               "1e-400",
                               "4e-320",
                               "0e999",
                               "00.000",
                               "1.7976931348623158e308",
                               "1.7976931348623159e308",
                               "2.4703282292062327e-324",
                               "2.4703282292062328e-324",
                               "0.1000000000000000055511151231257827",
                               "16383",
                               "1e-05"};
  for (const char* Text : Cases) {
    double Want = 0.0;
    const auto [End, Error] = std::from_chars(Text, Text + std::strlen(Text), Want);
    const auto Got = ReadPlainDecimalByC(Text);
    if (Error == std::errc()) {
      ASSERT_TRUE(Got.has_value()) << Text;
      // Comparing bits tells 0 from -0, which == would not.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*Got), std::bit_cast<std::uint64_t>(Want)) << Text;
    } else {
      EXPECT_FALSE(Got.has_value()) << Text;
    }
  }
}

}  // namespace
}  // namespace host
