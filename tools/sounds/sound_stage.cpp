#include "tools/sounds/sound_stage.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "tools/input/input_error.h"
#include "tools/output/path_text.h"
#include "tools/sounds/demo_sounds.h"

namespace gearwind {

namespace {

// Why Folder is no folder to load sounds from, in words that follow its
// name; nothing when it is one.
std::optional<std::string> NotAFolder(const std::filesystem::path& Folder) {
  std::error_code Error;
  const auto Status = std::filesystem::status(Folder, Error);
  if (Status.type() == std::filesystem::file_type::directory) return std::nullopt;
  if (const auto Broken = BrokenLinkWords(Folder.string())) return *Broken;
  if (Status.type() == std::filesystem::file_type::not_found) return "no such folder";
  if (Error) return "cannot be reached (" + Error.message() + ")";
  return "is not a folder";
}

}  // namespace

SoundStage::SoundStage(const std::optional<std::filesystem::path>& Folder)
    : Previous(std::filesystem::current_path()) {
  if (Folder)
    if (const auto Why = NotAFolder(*Folder))
      throw InputError(Folder->string(), 0, *Why + "; expected a sound folder");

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
