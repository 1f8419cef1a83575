// A fresh folder for one test's files, removed with everything in it when
// the object goes, and whole-file text reading and writing for what the
// tests put there. Builds for Windows as well.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  // The folder is named Prefix-STAMP-SERIAL in the system's temporary folder.
  // Test programs run side by side, so a name another process took is
  // passed over rather than shared.
  explicit ScratchFolder(const std::string& Prefix = "quav-test") {
    static std::atomic<int> Serial{0};
    const fs::path Temporary = fs::temp_directory_path();
    for (;;) {
      const auto Stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      Root = Temporary / (Prefix + "-" + std::to_string(Stamp) + "-" + std::to_string(++Serial));
      if (fs::create_directory(Root)) break;
    }
  }
  ~ScratchFolder() {
    // Files a test made unreadable still go: removal needs only the folder's
    // rights. Under Wine a program that has exited may hold its output open
    // for a moment; what cannot go yet is left to the system's cleaning.
    std::error_code Ignored;
    fs::remove_all(Root, Ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  fs::path operator/(const std::string& Name) const { return Root / Name; }

  fs::path Root;
};

// The whole file, or nothing when it cannot be read.
inline std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Replaces the file with Text, byte for byte.
inline void WriteText(const fs::path& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
}

}  // namespace test_support
