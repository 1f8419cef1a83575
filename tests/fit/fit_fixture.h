// Shared by the fit suites: a gauge folder to fit into, recordings made on
// the spot with sox, libsndfile and ffmpeg, the fitted files read back, and
// the module's own bank loading them on the stand-in platform.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/standin.h"
#include "sound/sound_bank.h"
#include "sound/voices.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/run_program.h"
#include "tools/audio/audio_in.h"
#include "tools/audio/levels.h"
#include "tools/sounds/fit.h"

namespace fit_test {

namespace fs = std::filesystem;

// Runs a shell command quietly; its exit status.
inline int Shell(const std::string& Command) {
  return test_support::RunProgram(Command).Status;
}

// What a command printed on stdout and stderr together.
inline std::string ShellOutput(const std::string& Command) {
  return test_support::RunProgram(Command, test_support::Output::Together).Out;
}

inline std::string Quote(const fs::path& Path) {
  return "'" + Path.string() + "'";
}

inline std::vector<unsigned char> ReadBytes(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A fitted file as the gauge sees it: the header fields and the samples.
struct WaveFile {
  std::uint16_t Tag = 0, Channels = 0, Bits = 0;
  std::uint32_t Rate = 0, DataBytes = 0;
  std::vector<float> Samples;  // interleaved, full scale 1.0
  std::size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

inline std::uint32_t Le(const std::vector<unsigned char>& B, std::size_t At, int Bytes) {
  std::uint32_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I) V = (V << 8) | B[At + static_cast<std::size_t>(I)];
  return V;
}

inline WaveFile ReadWave(const fs::path& Path) {
  const auto B = ReadBytes(Path);
  WaveFile W;
  if (B.size() < 44) {
    ADD_FAILURE() << Path << " is too short for a WAV header";
    return W;
  }
  EXPECT_EQ(std::string(B.begin(), B.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(B.begin() + 8, B.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(std::string(B.begin() + 36, B.begin() + 40), "data");
  W.Tag = static_cast<std::uint16_t>(Le(B, 20, 2));
  W.Channels = static_cast<std::uint16_t>(Le(B, 22, 2));
  W.Rate = Le(B, 24, 4);
  W.Bits = static_cast<std::uint16_t>(Le(B, 34, 2));
  W.DataBytes = Le(B, 40, 4);
  EXPECT_EQ(B.size(), 44u + W.DataBytes) << Path << ": nothing may follow the data";
  for (std::size_t I = 44; I + 1 < B.size(); I += 2)
    W.Samples.push_back(static_cast<std::int16_t>(Le(B, I, 2)) / 32768.0f);
  return W;
}

// A slot loaded by the module's own bank from the folder's Sound entry:
// whether it got a buffer, and the buffer's bytes.
struct LoadedSlot {
  bool Loaded = false;
  std::uint32_t BufferBytes = 0;
  std::vector<unsigned char> Buffer;
};

inline LoadedSlot LoadThroughBank(int Slot) {
  LoadedSlot Out;
  ReleaseSoundBank();
  OpenSoundDevice();
  LoadSoundSlot(Slot);
  IDirectSoundBuffer* Voice = VoiceOf(Slot);
  if (Voice == nullptr) return Out;
  Out.Loaded = true;
  Out.BufferBytes = SlotRecordOf(Slot).BufferBytes;
  LPVOID Start1 = nullptr, Start2 = nullptr;
  DWORD Length1 = 0, Length2 = 0;
  if (Voice->Lock(0, Out.BufferBytes, &Start1, &Length1, &Start2, &Length2, 0) == DS_OK) {
    const auto* First = static_cast<const unsigned char*>(Start1);
    Out.Buffer.assign(First, First + Length1);
    Voice->Unlock(Start1, Length1, Start2, 0);
  }
  return Out;
}

// The stand-in device's mix of Slot played looped for Frames output frames
// (44.1 kHz stereo), from a bank that has loaded it.
inline std::vector<std::int16_t> PlayLooped(int Slot, std::uint64_t Frames) {
  std::vector<std::int16_t> Out(Frames * standin::OutputChannels);
  VoiceOf(Slot)->Play(0, 0, DSBPLAY_LOOPING);
  standin::MixFrames(Out.data(), Frames);
  VoiceOf(Slot)->Stop();
  return Out;
}

// Integrated loudness and true peak as ffmpeg's ebur128 filter measures
// them, the file played Passes times in a row; a mono file as heard on two
// speakers (the filter's dual mono).
struct FfmpegLevels {
  double Lufs = NAN, TruePeak = NAN;
};

inline FfmpegLevels MeasureWithFfmpeg(const fs::path& File, int Passes = 1) {
  const std::string Text = ShellOutput(
      "ffmpeg -nostats -hide_banner -stream_loop " + std::to_string(Passes - 1) + " -i " +
      Quote(File) + " -filter_complex ebur128=peak=true:dualmono=true -f null -");
  FfmpegLevels L;
  const auto Summary = Text.rfind("Summary:");
  if (Summary == std::string::npos) {
    ADD_FAILURE() << "ffmpeg gave no summary for " << File << ":\n" << Text;
    return L;
  }
  const auto I = Text.find("I:", Summary);
  const auto Peak = Text.find("Peak:", Summary);
  if (I != std::string::npos) L.Lufs = std::strtod(Text.c_str() + I + 2, nullptr);
  if (Peak != std::string::npos) L.TruePeak = std::strtod(Text.c_str() + Peak + 5, nullptr);
  return L;
}

// sox's "Pk lev dB", the loudest channel's sample peak.
inline double SoxPeakDb(const fs::path& File) {
  const std::string Text = ShellOutput("sox " + Quote(File) + " -n stats");
  const auto At = Text.find("Pk lev dB");
  if (At == std::string::npos) {
    ADD_FAILURE() << "sox stats said:\n" << Text;
    return NAN;
  }
  return std::strtod(Text.c_str() + At + 9, nullptr);
}

// A gauge folder (the current directory while it lives) with a folder
// "in" beside "Sound" for the recordings.
class FitFolder : public testing::Test {
 protected:
  void SetUp() override {
    standin::ClearFailures();
    fs::create_directories(In());
  }
  void TearDown() override { ReleaseSoundBank(); }

  fs::path In() const { return Folder.Root / "in"; }
  fs::path Sound() const { return Folder.Root / "Sound"; }
  fs::path SlotFile(int Slot) const { return Folder.PathOf(Slot); }

  // Makes In()/Name with a sox command whose output is given as OUT.
  fs::path Make(const std::string& Name, const std::string& SoxCommand) {
    const fs::path Path = In() / Name;
    std::string Command = SoxCommand;
    Command.replace(Command.find("OUT"), 3, Quote(Path));
    EXPECT_EQ(Shell(Command), 0) << Command;
    return Path;
  }

  gearwind::FitOptions Options(const fs::path& Input, std::vector<int> Slots) const {
    gearwind::FitOptions O;
    O.Input = Input;
    O.Slots = std::move(Slots);
    O.OutputFolder = Sound();
    return O;
  }

  // Runs the command; its exit status, with what it printed kept.
  int Run(const gearwind::FitOptions& O) {
    std::ostringstream Out, Err;
    const int Status = gearwind::RunFit(O, Out, Err);
    Printed = Out.str();
    Errors = Err.str();
    return Status;
  }

  gauge_folder::Folder Folder;
  std::string Printed, Errors;
};

// 10 s of white noise with a 440 Hz tone, 48 kHz stereo float.
inline const char* NoiseWithTone =
    "sox -m \"|sox -R -n -r 48000 -c 2 -p synth 10 whitenoise gain -18\" "
    "\"|sox -R -n -r 48000 -c 2 -p synth 10 sine 440 gain -14\" -e floating-point -b 32 OUT";

}  // namespace fit_test
