#include "tools/sounds/sound_stage.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "tools/input/input_error.h"
#include "tools/sounds/demo_sounds.h"

namespace gearwind {

void RequireSoundFolder(const std::filesystem::path& Folder) {
  if (!std::filesystem::is_directory(Folder))
    throw InputError(Folder.string(), 0,
                     std::filesystem::exists(Folder) ? "is not a folder; expected a sound folder"
                                                     : "no such folder; expected a sound folder");
}

SoundStage::SoundStage(const std::optional<std::filesystem::path>& Folder)
    : Previous(std::filesystem::current_path()) {
  if (Folder) RequireSoundFolder(*Folder);

  std::string Template = (std::filesystem::temp_directory_path() / "gearwind-XXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch folder in " +
                             std::filesystem::temp_directory_path().string());
  Scratch = Template;
  try {
    if (Folder) {
      Folder_ = *Folder;
      std::filesystem::create_directory_symlink(std::filesystem::absolute(*Folder),
                                                Scratch / "Sound");
    } else {
      Folder_ = Scratch / "Sound";
      WriteDemoSounds(Folder_);
    }
    std::filesystem::current_path(Scratch);
  } catch (...) {
    std::error_code Ignored;
    std::filesystem::remove_all(Scratch, Ignored);
    throw;
  }
}

SoundStage::~SoundStage() {
  std::error_code Ignored;
  std::filesystem::current_path(Previous, Ignored);
  // remove_all does not follow the link, so the user's folder is untouched.
  std::filesystem::remove_all(Scratch, Ignored);
}

}  // namespace gearwind
