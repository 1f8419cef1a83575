#include "tools/sounds/sound_stage.h"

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

SoundStage::SoundStage(const std::optional<std::filesystem::path>& Folder)
    : Previous(CurrentFolder()) {
  if (Folder)
    if (const auto Why = NotAFolder(*Folder))
      throw InputError(Folder->string(), 0, *Why + "; expected a sound folder");

  // If a step below fails, the scratch folder goes with Scratch.
  Scratch.emplace();
  const std::filesystem::path& Root = Scratch->Path();
  std::error_code Error;
  if (Folder) {
    Folder_ = *Folder;
    const std::filesystem::path Whole = std::filesystem::absolute(*Folder, Error);
    if (!Error) std::filesystem::create_directory_symlink(Whole, Root / "Sound", Error);
    if (Error)
      StageFailed("cannot link " + Folder->string() + " into the scratch folder " + Root.string(),
                  Error, "free some space there, or set TMPDIR to another folder");
  } else {
    Folder_ = Root / "Sound";
    try {
      WriteDemoSounds(Folder_);
    } catch (const std::runtime_error&) {
      // The scratch folder's name means nothing to the user; where it lies
      // does.
      throw std::runtime_error(
          "cannot make the demo sound set in a scratch folder in " + Root.parent_path().string() +
          " (is that disk full, or a limit on file sizes set?); free some space there, or give "
          "render a sound folder with --sounds");
    }
  }
  std::filesystem::current_path(Root, Error);
  if (Error)
    StageFailed("cannot go into the scratch folder " + Root.string(), Error,
                "set TMPDIR to a folder you may enter");
}

SoundStage::~SoundStage() {
  std::error_code Ignored;
  std::filesystem::current_path(Previous, Ignored);
  // The scratch goes with Scratch, which follows no link: the user's
  // folder is untouched.
}

}  // namespace gearwind
