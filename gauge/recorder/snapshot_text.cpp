/*
 * Turns numbers, install counts, rows and dates into text in the caller's memory, keeping nothing
 * between calls. Each routine moves a cursor past what it has just written; WriteWord and
 * WriteNumber return a length to add to it, WriteText and WriteDecimal the moved cursor itself.
 * The room is not checked against the caller's buffer, so that must have the matching capacity
 * from the header. File names end in a zero; the other texts are known by their returned length.
 */
#include "gauge/recorder/snapshot_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

int WriteWord(const char* Word, char* Out) {
  const int Length = static_cast<int>(std::strlen(Word));
  std::memcpy(Out, Word, static_cast<std::size_t>(Length));
  return Length;
}

// Value in decimal with at least Digits digits, zero-padded.
char* WriteDecimal(char* Out, unsigned Value, int Digits) {
  // Ten digits hold the largest 32-bit value, 4294967295, and Digits must not exceed ten either.
  // Digits are gathered from the last to the first: 9 with two digits is held as "90" and copied
  // out as "09".
  char Reversed[10];
  int Count = 0;
  do {
    Reversed[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count < Digits) Reversed[Count++] = '0';
  while (Count > 0) *Out++ = Reversed[--Count];
  return Out;
}

char* WriteText(char* Out, const char* Text) {
  return Out + WriteWord(Text, Out);
}

}  // namespace

int WriteNumber(double Value, char* Out) {
  // The non-finite values are spelled here: the Windows C runtime would
  // print "1.#QNAN" and "1.#INF", which no reader takes for numbers.
  if (std::isnan(Value)) return WriteWord("nan", Out);
  if (std::isinf(Value)) return WriteWord(Value > 0 ? "inf" : "-inf", Out);
  // The shortest round-trip form, independent of the locale; it cannot run
  // out of room in NumberTextCapacity.
  const std::to_chars_result Written = std::to_chars(Out, Out + NumberTextCapacity, Value);
  return static_cast<int>(Written.ptr - Out);
}

int WriteInstallLine(char* Out, unsigned long long Count) {
  char* At = WriteText(Out, InstallLineOpening);
  // The largest 64-bit count, 18446744073709551615, has exactly 20 digits.
  char Reversed[20];
  int Digits = 0;
  do {
    Reversed[Digits++] = static_cast<char>('0' + Count % 10);
    Count /= 10;
  } while (Count != 0);
  while (Digits > 0) *At++ = Reversed[--Digits];
  At = WriteText(At, InstallLineClosing);
  return static_cast<int>(At - Out);
}

int WriteSnapshotRow(char* Out, double Time, double Tick, double Airspeed, double Lever,
                     double Position) {
  const double Fields[5] = {Time, Tick, Airspeed, Lever, Position};
  char* At = Out;
  for (int I = 0; I < 5; ++I) {
    if (I > 0) *At++ = ',';
    At += WriteNumber(Fields[I], At);
  }
  *At++ = '\r';
  *At++ = '\n';
  return static_cast<int>(At - Out);
}

void WriteRecordingName(char* Out, const SYSTEMTIME& Local, int Sequence) {
  char* At = WriteText(Out, RecordingsFolder);
  At = WriteText(At, "\\gear_");
  At = WriteDecimal(At, Local.wYear, 4);
  *At++ = '-';
  At = WriteDecimal(At, Local.wMonth, 2);
  *At++ = '-';
  At = WriteDecimal(At, Local.wDay, 2);
  *At++ = '_';
  At = WriteDecimal(At, Local.wHour, 2);
  *At++ = '-';
  At = WriteDecimal(At, Local.wMinute, 2);
  *At++ = '-';
  At = WriteDecimal(At, Local.wSecond, 2);
  *At++ = '_';
  // Two is only the least width; a larger number is written in full.
  At = WriteDecimal(At, static_cast<unsigned>(Sequence), 2);
  At = WriteText(At, ".csv");
  *At = '\0';
}
