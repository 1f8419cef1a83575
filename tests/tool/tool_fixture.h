// Shared by the gearwind tests: a scratch folder, running the built tool as
// a user would, and reading back what it wrote.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/standin.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the object goes.
struct Scratch : test_support::ScratchFolder {
  Scratch() : ScratchFolder("gearwind-test") {}
};

using test_support::ReadText;
using test_support::WriteText;

using ToolRun = test_support::ProgramRun;

// Runs the built gearwind with Arguments (already quoted where needed) in
// the folder Where, and collects its exit status and output. Launcher, when
// given, is a command that runs gearwind (such as a limit on resources).
inline ToolRun RunGearwind(const std::string& Arguments, const fs::path& Where,
                           const std::string& Launcher = "") {
  return test_support::RunProgram(Launcher + " '" GEARWIND_PATH "' " + Arguments,
                                  test_support::Output::Apart, Where);
}

// A WAV file's samples as sndfile reads them, interleaved.
struct Audio {
  int Rate = 0;
  int Channels = 0;
  int Format = 0;
  std::vector<std::int16_t> Samples;

  std::size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }

  // RMS of channel 0 from From to To seconds, full scale 1.0.
  double Rms(double From, double To) const {
    const auto First = static_cast<std::size_t>(From * Rate);
    const auto Last = std::min(static_cast<std::size_t>(To * Rate), Frames());
    double Sum = 0;
    for (std::size_t I = First; I < Last; ++I) {
      const double V = Samples[I * Channels] / 32768.0;
      Sum += V * V;
    }
    return Last > First ? std::sqrt(Sum / static_cast<double>(Last - First)) : 0.0;
  }
};

inline Audio ReadAudio(const fs::path& Path) {
  SF_INFO Info{};
  SNDFILE* File = sf_open(Path.c_str(), SFM_READ, &Info);
  Audio Out;
  if (File == nullptr) {
    ADD_FAILURE() << "cannot read " << Path << ": " << sf_strerror(nullptr);
    return Out;
  }
  Out.Rate = Info.samplerate;
  Out.Channels = Info.channels;
  Out.Format = Info.format;
  Out.Samples.resize(static_cast<std::size_t>(Info.frames * Info.channels));
  sf_read_short(File, Out.Samples.data(), static_cast<sf_count_t>(Out.Samples.size()));
  sf_close(File);
  return Out;
}

// The files in Folder, hidden ones included, by name.
inline std::vector<std::string> FolderListing(const fs::path& Folder) {
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(Folder))
    Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Root may do what permissions forbid, so a test of them runs the tool as
// an unprivileged user when run as root: from copies of the tool, the
// platform library and the gauge module in Folder/bin, which that user can
// reach wherever the build lies. Prefix goes before the tool; Tool is the
// copy. Not root: the tool as built, no prefix.
struct AnotherUser {
  std::string Prefix;
  std::string Tool = GEARWIND_PATH;
};

inline AnotherUser RunAsAnotherUser(const fs::path& Folder, int User) {
  AnotherUser As;
  if (::geteuid() != 0) return As;
  Dl_info Library;
  if (::dladdr(reinterpret_cast<void*>(&standin::Live), &Library) == 0) {
    ADD_FAILURE() << "cannot find the platform library";
    return As;
  }
  const fs::path Bin = Folder / "bin";
  fs::create_directories(Bin);
  fs::copy_file(GEARWIND_PATH, Bin / "gearwind");
  fs::copy_file(Library.dli_fname, Bin / fs::path(Library.dli_fname).filename());
#if defined(MODULE_PATH)
  fs::copy_file(MODULE_PATH, Bin / fs::path(MODULE_PATH).filename());
#endif
  As.Tool = (Bin / "gearwind").string();
  As.Prefix = "LD_LIBRARY_PATH='" + Bin.string() + "' setpriv --reuid=" + std::to_string(User) +
              " --regid=" + std::to_string(User) + " --clear-groups ";
  return As;
}
