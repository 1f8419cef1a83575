// The gauge opens "Sound\QUAV_A320_gear_N.wav" relative to the current
// directory, as it does inside the simulator. A stage is a scratch folder
// whose "Sound" entry is the sound folder to use, made the current directory
// for as long as the stage lives; the stand-in file layer resolves the
// gauge's names inside it. The scratch folder is the command's
// (ScratchFolder): it goes however the command ends.
#pragma once

#include <filesystem>
#include <optional>

#include "tools/output/leftovers.h"

namespace gearwind {

class SoundStage {
 public:
  // With a folder, "Sound" is a link to it; throws InputError when it is not
  // a folder. Without one, "Sound" is a fresh folder holding the demo set.
  explicit SoundStage(const std::optional<std::filesystem::path>& Folder);
  ~SoundStage();  // goes back to the directory it came from, removes the scratch
  SoundStage(const SoundStage&) = delete;
  SoundStage& operator=(const SoundStage&) = delete;

  // The folder the gauge will load from, as the user named it.
  const std::filesystem::path& SoundFolder() const { return Folder_; }

 private:
  std::filesystem::path Previous;
  std::optional<ScratchFolder> Scratch;
  std::filesystem::path Folder_;
};

}  // namespace gearwind
