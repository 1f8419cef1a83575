// Outputs are written under a temporary name beside their final one and
// renamed into place only when every output of the command is complete, so a
// failed or interrupted run leaves no half-written file behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gearwind {

class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  // Removes every temporary file that was not committed.
  ~OutputSet();

  // Registers Final and returns the temporary path to write it under. The
  // folder Final goes into must exist.
  std::filesystem::path Add(const std::filesystem::path& Final);

  // Renames every temporary file to its final name.
  void Commit();

 private:
  struct Entry {
    std::filesystem::path Temporary;
    std::filesystem::path Final;
  };
  std::vector<Entry> Entries;
  bool Committed = false;
};

// Writes Text to Path in one piece; throws std::runtime_error on failure.
void WriteTextFile(const std::filesystem::path& Path, const std::string& Text);

}  // namespace gearwind
