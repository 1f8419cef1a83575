#include "gauge/recorder/recording.h"

#include <cstring>

constinit RecordingRecord Recording = {};

namespace {

// Closes the file with what has reached it; nothing is recorded until a
// file is opened again.
void CloseFile() {
  if (Recording.File != nullptr) CloseHandle(Recording.File);
  Recording.File = nullptr;
  Recording.Pending = 0;
}

// Writes all that is held; a failed or short write ends the recording.
bool Flush() {
  if (Recording.Pending == 0) return true;
  DWORD Written = 0;
  const BOOL Wrote =
      WriteFile(Recording.File, Recording.Buffer, Recording.Pending, &Written, nullptr);
  if (Wrote == 0 || Written != Recording.Pending) {
    CloseFile();
    return false;
  }
  Recording.FileBytes += Written;
  Recording.Pending = 0;
  return true;
}

void Hold(const char* Text, int Length) {
  std::memcpy(Recording.Buffer + Recording.Pending, Text, static_cast<std::size_t>(Length));
  Recording.Pending += static_cast<DWORD>(Length);
}

// Opens a new file under the first free name for the local time of now,
// with the install line and the header held for it. The folder is made if it is missing; if it
// cannot be, the file's creation says so.
bool OpenNextFile() {
  CreateDirectoryA(RecordingsFolder, nullptr);
  SYSTEMTIME Local;
  GetLocalTime(&Local);
  char Name[RecordingNameCapacity];
  for (int Sequence = FirstRecordingSequence; Sequence <= LastRecordingSequence; ++Sequence) {
    WriteRecordingName(Name, Local, Sequence);
    const HANDLE File = CreateFileA(Name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File != INVALID_HANDLE_VALUE) {
      Recording.File = File;
      Recording.FileBytes = 0;
      Recording.Pending = 0;
      char Line[InstallLineCapacity];
      Hold(Line, WriteInstallLine(Line, Recording.Installs));
      Hold(SnapshotHeader, SnapshotHeaderLength);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

}  // namespace

void StartRecording() {
  StopRecording();
  ++Recording.Installs;
  LARGE_INTEGER Frequency;
  LARGE_INTEGER Now;
  if (QueryPerformanceFrequency(&Frequency) == 0 || Frequency.QuadPart <= 0 ||
      QueryPerformanceCounter(&Now) == 0)
    return;
  Recording.Frequency = Frequency.QuadPart;
  Recording.StartCount = Now.QuadPart;
  Recording.LastCount = Now.QuadPart;
  OpenNextFile();
}

void RecordSnapshot(double Tick, double Airspeed, double Lever, double Position) {
  if (Recording.File == nullptr) return;
  LARGE_INTEGER Now;
  // Without a time there is no row; what is held is still good.
  if (QueryPerformanceCounter(&Now) == 0) {
    StopRecording();
    return;
  }
  // The readers take a file whose time never goes back; a counter read on
  // another processor may lag a little on old machines.
  if (Now.QuadPart > Recording.LastCount) Recording.LastCount = Now.QuadPart;
  // The count since install is exact; the one division rounds it once.
  const double Time = static_cast<double>(Recording.LastCount - Recording.StartCount) /
                      static_cast<double>(Recording.Frequency);
  char Row[SnapshotRowCapacity];
  const int Length = WriteSnapshotRow(Row, Time, Tick, Airspeed, Lever, Position);
  if (Recording.FileBytes + Recording.Pending + static_cast<DWORD>(Length) > RecordingFileCap) {
    if (!Flush()) return;
    CloseFile();
    if (!OpenNextFile()) return;
  }
  Hold(Row, Length);
  if (Recording.Pending >= FlushBlockBytes) Flush();
}

void StopRecording() {
  if (Recording.File == nullptr) return;
  Flush();
  CloseFile();
}
