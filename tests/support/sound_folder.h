// A fresh folder holding a "Sound" subfolder, made the current directory for
// the life of the object, as the host's folder is for the gauge. The files
// the gauge opens are written with Put, named as on disk.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "sound/voices.h"
#include "tests/support/riff_writer.h"

class SoundFolder {
 public:
  SoundFolder() : Previous(std::filesystem::current_path()) {
    static std::atomic<int> Serial{0};
    const auto Stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    Root = std::filesystem::temp_directory_path() /
           ("quav-sounds-" + std::to_string(Stamp) + "-" + std::to_string(++Serial));
    std::filesystem::create_directories(Root / "Sound");
    std::filesystem::current_path(Root);
  }
  ~SoundFolder() {
    std::error_code Ignored;
    std::filesystem::current_path(Previous, Ignored);
    std::filesystem::remove_all(Root, Ignored);
  }
  SoundFolder(const SoundFolder&) = delete;
  SoundFolder& operator=(const SoundFolder&) = delete;

  // The on-disk path of a slot's file ("Sound/QUAV_A320_gear_1.wav").
  std::filesystem::path PathOf(int Slot) const {
    std::string Name = SoundSlotTable[Slot - 1].FileName;
    return Root / "Sound" / Name.substr(Name.find('\\') + 1);
  }
  void Put(int Slot, const riff::Bytes& File) const { riff::WriteFile(PathOf(Slot), File); }
  void Remove(int Slot) const { std::filesystem::remove(PathOf(Slot)); }

  std::filesystem::path Root;

 private:
  std::filesystem::path Previous;
};
