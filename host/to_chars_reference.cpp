// Prints, for each 64-bit pattern read from stdin (hexadecimal, one per
// line), the double's shortest text by the standard library's own
// std::to_chars: the reference that builds without it are checked against.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

int main() {
  std::string Line;
  while (std::getline(std::cin, Line)) {
    const std::uint64_t Bits = std::stoull(Line, nullptr, 16);
    const double Value = std::bit_cast<double>(Bits);
    char Text[64];
    const auto [End, Error] = std::to_chars(Text, Text + sizeof Text, Value);
    if (Error != std::errc()) return 1;
    std::fwrite(Text, 1, static_cast<std::size_t>(End - Text), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
