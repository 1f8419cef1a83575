// WAV output through libsndfile: 16-bit PCM, written in pieces as the audio
// is produced so that a long render never holds all of it in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

struct sf_private_tag;

namespace gearwind {

class WavWriter {
 public:
  // Opens Path for a 16-bit PCM WAV file; throws std::runtime_error.
  WavWriter(const std::filesystem::path& Path, int SampleRate, int Channels);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Interleaved samples, a whole number of frames.
  void Write(std::span<const std::int16_t> Samples);
  // Completes the header; throws when the file could not be written whole.
  void Close();

 private:
  sf_private_tag* File = nullptr;
  std::filesystem::path Name;
};

// The whole file at once.
void WriteWav(const std::filesystem::path& Path, int SampleRate, int Channels,
              std::span<const std::int16_t> Samples);

}  // namespace gearwind
