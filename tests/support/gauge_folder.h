// A fresh folder made the current directory for the life of the object, as
// the simulator's folder is for the gauge, with a "Sound" subfolder for the
// fifteen sound files the gauge opens, named as they lie on disk. The reader's
// suites use it as a plain scratch folder.
//
// It names the files itself rather than borrowing the module's slot table,
// so that the suites that drive the real module through the host stand-in
// link nothing of it but load it as the simulator does, and a renamed file
// in the module shows as a silent slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/riff_writer.h"
#include "tests/support/scratch.h"

namespace gauge_folder {

constexpr int SlotCount = 15;

// Slot k (1 to 15): band (k-1)/3+1; the loop, then the up cue, then the down cue.
inline std::string FileName(int Slot) {
  static const char* const Suffix[3] = {"", "_up", "_dn"};
  return "QUAV_A320_gear_" + std::to_string((Slot - 1) / 3 + 1) + Suffix[(Slot - 1) % 3] + ".wav";
}

// The name the module hands the file layer, which a buffer is labelled with.
inline std::string ModuleName(int Slot) {
  return "Sound\\" + FileName(Slot);
}

inline bool IsLoop(int Slot) {
  return (Slot - 1) % 3 == 0;
}

// Buffer length in tenths of a second: 13 for loops and up cues, 5 for down cues.
inline std::uint32_t LengthTenths(int Slot) {
  return (Slot - 1) % 3 == 2 ? 5 : 13;
}

// A realistic file for a slot: mono 16-bit at 22050 Hz, Seconds long, with
// sample bytes that differ from slot to slot (and from Seed to Seed).
inline riff::Bytes RealisticFile(int Slot, double Seconds = 1.0, std::uint32_t Seed = 0) {
  const auto Bytes = static_cast<std::size_t>(Seconds * 22050) * 2;
  return riff::SimpleWave(riff::PcmFormat(1, 22050, 16),
                          riff::Pattern(Bytes, static_cast<std::uint32_t>(Slot) + 100 * Seed));
}

class Folder {
 public:
  Folder() : Previous(std::filesystem::current_path()), Scratch("quav-gauge"), Root(Scratch.Root) {
    std::filesystem::create_directories(Root / "Sound");
    std::filesystem::current_path(Root);
  }
  ~Folder() {
    // Out of the folder before it goes.
    std::error_code Ignored;
    std::filesystem::current_path(Previous, Ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::filesystem::path PathOf(int Slot) const { return Root / "Sound" / FileName(Slot); }
  void Put(int Slot, const riff::Bytes& File) const { riff::WriteFile(PathOf(Slot), File); }
  void Remove(int Slot) const { std::filesystem::remove(PathOf(Slot)); }
  void PutAll(double Seconds = 1.0, std::uint32_t Seed = 0) const {
    for (int Slot = 1; Slot <= SlotCount; ++Slot) Put(Slot, RealisticFile(Slot, Seconds, Seed));
  }

 private:
  std::filesystem::path Previous;
  test_support::ScratchFolder Scratch;

 public:
  const std::filesystem::path Root;
};

}  // namespace gauge_folder
