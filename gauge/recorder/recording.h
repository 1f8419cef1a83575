// The recording: the four host values of every update, with the time since
// install, written as a snapshot file in the Recordings folder beside Sound.
//
// One file per install, named by the local date and time and a sequence
// number, starting with a line that counts the installs since the module
// was loaded; a name already taken takes the next number, so nothing is ever
// overwritten. Rows collect in a static buffer on the simulator's update
// thread and go to the file a block at a time: whenever FlushBlockBytes or
// more are held, all of them in one write (at most FlushBlockBytes +
// SnapshotRowCapacity bytes, whole rows only), and the rest at kill. A file
// never grows past RecordingFileCap bytes: the row that would take it past
// starts the next file, with its own header and the time still counted from
// the install.
//
// A folder that cannot be made or written, a name that cannot be had, or a
// write that fails or comes up short stops the recording until the next
// install: the file is closed with what reached it, at worst a cut last
// row, and the simulator sees nothing of it. A clock that cannot be read
// stops it too, after the rows held are written.
#pragma once

#include "gauge/recorder/snapshot_text.h"
#include "platform/platform.h"

// 16 MiB: about three hours at 18 updates a second with rows of 80
// characters, as the tools and a spreadsheet take in at once.
constexpr DWORD RecordingFileCap = 16u << 20;

// 4 KiB, a disk block: one write every 50 or so updates, every few seconds
// of flight.
constexpr DWORD FlushBlockBytes = 4096;

struct RecordingRecord {
  HANDLE File = nullptr;    // the file being written; null when not recording
  LONGLONG StartCount = 0;  // the performance counter at install
  LONGLONG LastCount = 0;   // the counter at the last row
  LONGLONG Frequency = 0;   // its counts per second
  DWORD FileBytes = 0;      // written to the file so far
  DWORD Pending = 0;        // bytes held in Buffer, whole rows
  // Installs since the module was loaded, this one included: module memory
  // starts afresh at each load, and every file of an install says the count.
  unsigned long long Installs = 0;
  char Buffer[FlushBlockBytes + SnapshotRowCapacity] = {};
};

extern RecordingRecord Recording;

// At install: counts the install, takes the clock's start and opens the
// first file, with its install line and header held to be written. A
// recording still open is ended first.
void StartRecording();

// One update's values, with the time since install.
void RecordSnapshot(double Tick, double Airspeed, double Lever, double Position);

// At kill: writes what is held and closes the file.
void StopRecording();
