#include "tools/sounds/sound_stage.h"

#include <string>

#include "tools/input/input_error.h"
#include "tools/sounds/demo_sounds.h"

namespace gearwind {

SoundStage::SoundStage(const std::optional<std::filesystem::path>& Folder)
    : Previous(std::filesystem::current_path()) {
  if (Folder && !std::filesystem::is_directory(*Folder))
    throw InputError(Folder->string(), 0,
                     std::filesystem::exists(*Folder) ? "is not a folder; expected a sound folder"
                                                      : "no such folder; expected a sound folder");

  Scratch.emplace();
  const std::filesystem::path& Root = Scratch->Path();
  if (Folder) {
    Folder_ = *Folder;
    std::filesystem::create_directory_symlink(std::filesystem::absolute(*Folder), Root / "Sound");
  } else {
    Folder_ = Root / "Sound";
    WriteDemoSounds(Folder_);
  }
  std::filesystem::current_path(Root);
}

SoundStage::~SoundStage() {
  std::error_code Ignored;
  std::filesystem::current_path(Previous, Ignored);
  // The scratch goes with Scratch, which follows no link: the user's
  // folder is untouched.
}

}  // namespace gearwind
