// WAV output: 16-bit PCM, written in pieces as the audio is produced so that
// a long render never holds all of it in memory. The length is known before
// the first sample, so the header goes out first and is never rewritten: the
// file can as well be a pipe, and a file and a pipe get the same bytes.
#pragma once

#include <cstdint>
#include <span>

#include "tools/output_file.h"

namespace gearwind {

// The tool's WAV outputs.
extern const OutputKind WavOutput;

class WavWriter {
 public:
  // Starts a 16-bit PCM WAV file of exactly Frames frames at Target; throws
  // std::runtime_error naming the user's path.
  WavWriter(const OutputTarget& Target, int SampleRate, int Channels, std::uint64_t Frames);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Interleaved samples, a whole number of frames; more frames than the
  // header promised are refused.
  void Write(std::span<const std::int16_t> Samples);
  // Throws unless exactly the promised frames were written and the file
  // could be closed.
  void Close();

 private:
  OutputTarget Target;
  int Fd = -1;
  int Channels = 0;
  std::uint64_t Promised = 0, Written = 0;
};

// The whole file at once.
void WriteWav(const OutputTarget& Target, int SampleRate, int Channels,
              std::span<const std::int16_t> Samples);

}  // namespace gearwind
