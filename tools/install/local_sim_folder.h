// The simulator's folder on this machine's file system, as the install
// reaches it: listings and reads that never wait on a pipe or a device, and
// writes through the output set (temporary names beside their places, one
// commit, roll-back), so that an install appears whole or not at all.
// Native only; the studio page has its own over the browser's handles.
#pragma once

#include <filesystem>
#include <string>

#include "tools/install/install_plan.h"
#include "tools/output/output_file.h"

namespace gearwind {

class LocalSimFolder : public SimFolder {
 public:
  // Shown: the folder as the user named it, a path the tool can use as it
  // is; messages name every file inside it so.
  explicit LocalSimFolder(std::string Shown);

  // A file the install reads (a gauge, a sound), which no write may be.
  void Protect(const std::filesystem::path& Input, const std::string& Shown);

  bool List(const std::string& Folder, std::vector<FolderEntry>& Entries,
            std::string& Why) override;
  bool Read(const std::string& File, std::string& Bytes, std::string& Why) override;
  bool Stage(const std::string& File, std::string_view Bytes, bool Replaces,
             std::string& Why) override;
  bool Commit(std::string& Why) override;

 private:
  std::string PathOf(const std::string& Relative) const;

  std::string Shown;
  OutputSet Outputs;
};

// The whole of a regular file, at most InstallReadLimit bytes, opened
// without waiting; false with Why ("it is a named pipe, not a file").
bool ReadWholeFile(const std::filesystem::path& Path, std::string& Bytes, std::string& Why);

// Where the Windows build of the gauges lies when --gau names none: beside
// the tool once installed (PREFIX/lib/quav_gear_wind/win32, see
// cmake/QuavInstall.cmake), else the win32 build of the source tree.
std::filesystem::path DefaultWindowsBuildFolder();

}  // namespace gearwind
