/*
 * Stages a command's outputs in hidden sibling files and renames them at the end. Add records each
 * pair of names and hands out the temporary one for the caller to write, and Commit renames the
 * pairs in the order added. Until Committed is set, the destructor removes the temporaries.
 */
#include "tools/output_file.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace gearwind {

OutputSet::~OutputSet() {
  if (Committed) return;
  for (const auto& Item : Entries) {
    std::error_code Ignored;
    std::filesystem::remove(Item.Temporary, Ignored);
  }
}

std::filesystem::path OutputSet::Add(const std::filesystem::path& Final) {
  // A bare name such as mix.wav has an empty parent path, which would fail the folder test below.
  const auto Absolute = std::filesystem::absolute(Final);
  const auto Folder = Absolute.parent_path();
  if (!std::filesystem::is_directory(Folder))
    throw std::runtime_error("cannot write " + Final.string() + ": the folder " + Folder.string() +
                             " does not exist");
  // The extension stays last so that writers that pick a format by it
  // still see the right one.
  auto Temporary = Folder / ("." + Absolute.stem().string() + ".partial-" +
                             std::to_string(getpid()) + Absolute.extension().string());
  // In process 41, mix.wav is staged as .mix.partial-41.wav.
  Entries.push_back({Temporary, Absolute});
  return Temporary;
}

void OutputSet::Commit() {
  for (const auto& Item : Entries) {
    std::error_code Error;
    std::filesystem::rename(Item.Temporary, Item.Final, Error);
    if (Error)
      throw std::runtime_error("cannot move " + Item.Temporary.string() + " to " +
                               Item.Final.string() + ": " + Error.message());
  }
  Committed = true;
}

void WriteTextFile(const std::filesystem::path& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
  // Closed before the test, since buffered data may fail to reach the disk only now.
  Out.close();
  if (!Out) throw std::runtime_error("cannot write " + Path.string());
}

}  // namespace gearwind
