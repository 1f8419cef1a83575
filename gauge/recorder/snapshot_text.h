// The text the recorder writes: numbers that read back to the same double,
// the rows of the snapshot file, and the file names. Plain routines that
// write into the caller's memory and allocate nothing.
#pragma once

#include "platform/platform.h"

// Room for any number WriteNumber writes: the shortest form of a double is
// at most 24 characters ("-2.2250738585072014e-308").
constexpr int NumberTextCapacity = 32;

// The header line of a snapshot file, as the tools read it. Lines end in
// CR LF, as text files do where the simulator runs.
constexpr char SnapshotHeader[] = "time,tick,airspeed,lever,position\r\n";
constexpr int SnapshotHeaderLength = sizeof SnapshotHeader - 1;

// The line before the header that says how many times the recorder has
// been installed since its module was loaded, "# recorder install 3 since
// its module was loaded": 1 on a file means the module had just been loaded
// (the simulator started, or the panel's modules loaded again), so the sound
// gauge beside it started afresh too; more means the gauge was killed and
// installed again in a module that stayed loaded, which keeps its state. The
// readers skip it as a comment; the tools read the count from it.
constexpr char InstallLineOpening[] = "# recorder install ";
constexpr char InstallLineClosing[] = " since its module was loaded\r\n";
// Room for the line with any count: the words, 20 digits, the line end.
constexpr int InstallLineCapacity =
    static_cast<int>(sizeof InstallLineOpening + sizeof InstallLineClosing) + 20;

// Writes that line for Count and returns its length; no terminator.
int WriteInstallLine(char* Out, unsigned long long Count);

// Room for any row WriteSnapshotRow writes: five numbers, four commas and
// the line end.
constexpr int SnapshotRowCapacity = 5 * NumberTextCapacity + 4 + 2;

// Writes Value in the shortest form that reads back to exactly the same
// double (-0 as "-0"), NaN as "nan" and the infinities as "inf" and
// "-inf", whatever the C runtime would print for them. Returns the number of
// characters written, at most NumberTextCapacity; no terminator.
int WriteNumber(double Value, char* Out);

// Writes one snapshot row, "time,tick,airspeed,lever,position" and the line
// end, and returns its length.
int WriteSnapshotRow(char* Out, double Time, double Tick, double Airspeed, double Lever,
                     double Position);

// The folder the recordings go in, relative to the simulator's folder.
constexpr char RecordingsFolder[] = "Recordings";

// A recording's file name: "Recordings\gear_YYYY-MM-DD_HH-MM-SS_NN.csv"
// from the local date and time and a sequence number 1 to 99, written
// zero-terminated. The room it needs, with the terminator, for any values
// the date and time fields and the sequence number can hold.
constexpr int RecordingNameCapacity = 72;
constexpr int FirstRecordingSequence = 1;
constexpr int LastRecordingSequence = 99;
void WriteRecordingName(char* Out, const SYSTEMTIME& Local, int Sequence);
