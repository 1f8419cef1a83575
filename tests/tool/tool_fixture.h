// Shared by the gearwind tests: a scratch folder, running the built tool as
// a user would, and reading back what it wrote.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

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

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the object goes.
class Scratch {
 public:
  Scratch() {
    static std::atomic<int> Serial{0};
    const auto Stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    Root = fs::temp_directory_path() /
           ("gearwind-test-" + std::to_string(Stamp) + "-" + std::to_string(++Serial));
    fs::create_directories(Root);
  }
  ~Scratch() {
    std::error_code Ignored;
    fs::remove_all(Root, Ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path operator/(const std::string& Name) const { return Root / Name; }

  fs::path Root;
};

inline std::string ReadText(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

inline void WriteText(const fs::path& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
}

struct ToolRun {
  int Status = -1;
  std::string Out, Err;
};

// Runs the built gearwind with Arguments (already quoted where needed) in
// the folder Where, and collects its exit status and output. Launcher, when
// given, is a command that runs gearwind (such as a limit on resources).
inline ToolRun RunGearwind(const std::string& Arguments, const fs::path& Where,
                           const std::string& Launcher = "") {
  const fs::path OutFile = Where / ".stdout", ErrFile = Where / ".stderr";
  const std::string Command = "cd '" + Where.string() + "' && " + Launcher +
                              " '" GEARWIND_PATH "' " + Arguments + " >'" + OutFile.string() +
                              "' 2>'" + ErrFile.string() + "'";
  const int Raw = std::system(Command.c_str());
  ToolRun Run;
  Run.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  Run.Out = ReadText(OutFile);
  Run.Err = ReadText(ErrFile);
  fs::remove(OutFile);
  fs::remove(ErrFile);
  return Run;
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
