// The writer searches the digit count upwards from one: the first count
// whose correctly rounded digits read back as Value gives the shortest
// text. Near a power of two the gap below a double is half the gap above
// it, so the rounded digits can miss while their upper neighbour reads
// back; that neighbour is tried before taking one more digit.
#include "host/number_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

// strtod and printf spell the fraction's mark as the C locale says; the
// texts here always use '.', whatever locale a program has chosen.
char LocaleMark() {
  const char* Mark = std::localeconv()->decimal_point;
  return Mark != nullptr && Mark[0] != '\0' ? Mark[0] : '.';
}

std::string InLocale(std::string_view Text) {
  std::string Out(Text);
  const char Mark = LocaleMark();
  for (char& C : Out)
    if (C == '.') C = Mark;
  return Out;
}

}  // namespace

std::optional<double> ReadPlainDecimalByC(std::string_view Text) {
  const std::string Copy = InLocale(Text);
  char* End = nullptr;
  const double Value = std::strtod(Copy.c_str(), &End);
  if (End != Copy.c_str() + Copy.size()) return std::nullopt;
  if (std::isinf(Value)) return std::nullopt;
  if (Value == 0.0) {
    // Zero digits are zero whatever the exponent; anything else that reads
    // as zero has fallen below the smallest double.
    for (char C : Text) {
      if (C == 'e' || C == 'E') break;
      if (C >= '1' && C <= '9') return std::nullopt;
    }
  }
  return Value;
}

namespace {

struct Digits {
  std::string Text;  // no leading or trailing zeros
  int Exponent = 0;  // of the first digit, as in scientific notation
};

// Value's digits rounded to Count, from printf's correctly rounded %e.
Digits RoundedDigits(double Value, int Count) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%.*e", Count - 1, Value);
  Digits Out;
  const char* P = Buffer;
  for (; *P != 'e'; ++P)
    if (*P >= '0' && *P <= '9') Out.Text += *P;
  Out.Exponent = std::atoi(P + 1);
  while (Out.Text.size() > 1 && Out.Text.back() == '0') Out.Text.pop_back();
  return Out;
}

// The same number of digits, one unit of the last digit higher.
Digits NextUp(Digits D, int Count) {
  D.Text.resize(static_cast<std::size_t>(Count), '0');
  int I = Count - 1;
  while (I >= 0 && D.Text[static_cast<std::size_t>(I)] == '9')
    D.Text[static_cast<std::size_t>(I--)] = '0';
  if (I < 0) {
    // All nines: one digit more, a one and the zeros.
    D.Text.assign(1, '1');
    ++D.Exponent;
  } else {
    ++D.Text[static_cast<std::size_t>(I)];
  }
  while (D.Text.size() > 1 && D.Text.back() == '0') D.Text.pop_back();
  return D;
}

bool ReadsBack(const Digits& D, double Value) {
  // Digits and an exponent only: no mark, so no locale.
  const std::string Text =
      D.Text + "e" + std::to_string(D.Exponent - static_cast<int>(D.Text.size()) + 1);
  return std::strtod(Text.c_str(), nullptr) == Value;
}

std::string Scientific(const Digits& D) {
  std::string Out(1, D.Text[0]);
  if (D.Text.size() > 1) {
    Out += '.';
    Out.append(D.Text, 1, std::string::npos);
  }
  const int Magnitude = std::abs(D.Exponent);
  Out += D.Exponent < 0 ? "e-" : "e+";
  if (Magnitude < 10) Out += '0';
  return Out + std::to_string(Magnitude);
}

std::string Fixed(const Digits& D, double Value) {
  const int Count = static_cast<int>(D.Text.size());
  if (D.Exponent >= Count - 1) {
    // A whole number is written with all of its own digits, as printf's %f
    // gives them, not with the shortest digits padded with zeros.
    char Buffer[400];
    std::snprintf(Buffer, sizeof Buffer, "%.0f", Value);
    return Buffer;
  }
  std::string Out;
  if (D.Exponent >= 0) {
    const std::size_t Whole = static_cast<std::size_t>(D.Exponent) + 1;
    Out.append(D.Text, 0, Whole);
    Out += '.';
    Out.append(D.Text, Whole, std::string::npos);
  } else {
    Out = "0.";
    Out.append(static_cast<std::size_t>(-D.Exponent - 1), '0');
    Out += D.Text;
  }
  return Out;
}

}  // namespace

std::string ShortestDecimalByC(double Value) {
  const bool Negative = std::signbit(Value);
  const double Magnitude = std::fabs(Value);
  if (Magnitude == 0.0) return Negative ? "-0" : "0";
  Digits Found;
  for (int Count = 1; Count <= 17; ++Count) {
    Found = RoundedDigits(Magnitude, Count);
    if (ReadsBack(Found, Magnitude)) break;
    const Digits Up = NextUp(Found, Count);
    if (ReadsBack(Up, Magnitude)) {
      Found = Up;
      break;
    }
  }
  const std::string Sci = Scientific(Found);
  const std::string Fix = Fixed(Found, Magnitude);
  return (Negative ? "-" : "") + (Fix.size() <= Sci.size() ? Fix : Sci);
}

#if defined(__cpp_lib_to_chars)

std::optional<double> ReadPlainDecimal(std::string_view Text) {
  double Value = 0.0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size()) return std::nullopt;
  return Value;
}

std::string ShortestDecimal(double Value) {
  char Text[32];
  const auto [End, Error] = std::to_chars(Text, Text + sizeof Text, Value);
  if (Error != std::errc()) return ShortestDecimalByC(Value);
  return std::string(Text, End);
}

#else

std::optional<double> ReadPlainDecimal(std::string_view Text) {
  return ReadPlainDecimalByC(Text);
}

std::string ShortestDecimal(double Value) {
  return ShortestDecimalByC(Value);
}

#endif

}  // namespace host
