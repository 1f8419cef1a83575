#include "tools/sounds/sound_stage.h"

#include <stdlib.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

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

// A step of making the stage failed: what it could not do, why, and what
// to do about it, in place of the library's wording.
[[noreturn]] void StageFailed(const std::string& What, const std::error_code& Error,
                              const std::string& Hint) {
  throw std::runtime_error(What + " (" + Error.message() + "); " + Hint);
}

std::filesystem::path CurrentFolder() {
  std::error_code Error;
  std::filesystem::path Here = std::filesystem::current_path(Error);
  if (Error)
    StageFailed("the current folder cannot be found", Error,
                "run gearwind from a folder that exists");
  return Here;
}

}  // namespace

void RequireSoundFolder(const std::filesystem::path& Folder) {
  if (const auto Why = NotAFolder(Folder))
    throw InputError(Folder.string(), 0, *Why + "; expected a sound folder");
}

SoundStage::SoundStage(const std::optional<std::filesystem::path>& Folder)
    : Previous(CurrentFolder()) {
  if (Folder) RequireSoundFolder(*Folder);

  std::error_code Error;
  const std::filesystem::path Temporary = std::filesystem::temp_directory_path(Error);
  if (Error) {
    // The variables the library looks at, in its order; /tmp when none is set.
    std::string Where = "/tmp";
    for (const char* Name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
      if (const char* Value = std::getenv(Name)) {
        Where = std::string(Value) + ", from " + Name;
        break;
      }
    StageFailed("there is no folder for scratch files at " + Where, Error,
                "set TMPDIR to a folder that exists and that you may write in");
  }
  std::string Template = (Temporary / "gearwind-XXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr)
    StageFailed("cannot make a scratch folder in " + Temporary.string(),
                std::error_code(errno, std::generic_category()),
                "free some space there, or set TMPDIR to another folder");
  Scratch = Template;
  try {
    if (Folder) {
      Folder_ = *Folder;
      const std::filesystem::path Whole = std::filesystem::absolute(*Folder, Error);
      if (!Error) std::filesystem::create_directory_symlink(Whole, Scratch / "Sound", Error);
      if (Error)
        StageFailed(
            "cannot link " + Folder->string() + " into the scratch folder " + Scratch.string(),
            Error, "free some space there, or set TMPDIR to another folder");
    } else {
      Folder_ = Scratch / "Sound";
      WriteDemoSounds(Folder_);
    }
    std::filesystem::current_path(Scratch, Error);
    if (Error)
      StageFailed("cannot go into the scratch folder " + Scratch.string(), Error,
                  "set TMPDIR to a folder you may enter");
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
