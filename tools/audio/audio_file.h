// Audio output, 16-bit, written in pieces as the audio is produced so that
// a long render never holds all of it in memory.
//
// WAV is the tool's own writer: the length is known before the first
// sample, so the header goes out first and is never rewritten, and the file
// can as well be a pipe (a file and a pipe get the same bytes). Audio past
// what a WAV's 32-bit sizes hold goes out as RF64, the same layout with
// 64-bit sizes in a ds64 chunk. FLAC and Ogg Vorbis, asked for by the
// output's name, are written by libsndfile, to files only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tools/output/output_file.h"

namespace gearwind {

// Sound files: WAV only, as the gauge loads them.
extern const OutputKind WavOutput;
// The audio of a render: WAV (RF64 when it must), FLAC or Ogg Vorbis.
extern const OutputKind AudioOutput;

enum class AudioFormat { Wav, Rf64, Flac, Ogg };

// The data bytes past which a WAV file cannot say its sizes: its RIFF size
// counts the 36 header bytes after it too, in 32 bits.
constexpr std::uint64_t MaxWavDataBytes = 0xFFFFFFFFull - 36;

// The format an output named Name gets for DataBytes of 16-bit PCM: by its
// extension, and for a WAV name (or standard output) WAV or RF64 by size.
AudioFormat AudioFormatFor(const std::string& Name, std::uint64_t DataBytes);

// The format AudioWriter gives Target for Frames frames of 16-bit audio.
AudioFormat AudioFormatOf(const OutputTarget& Target, int Channels, std::uint64_t Frames);

// "WAV", "RF64", "FLAC", "Ogg Vorbis".
const char* AudioFormatName(AudioFormat Format);

// The header of a 16-bit PCM file of Frames frames, as the writer puts it
// ahead of the samples: 44 bytes of RIFF, or 80 of RF64 when the data passes
// MaxWavDataBytes.
std::vector<std::uint8_t> WavHeader(int SampleRate, int Channels, std::uint64_t Frames);

// An encoded file (FLAC, Ogg Vorbis) under way, from the encoder's own
// source: libsndfile natively; the web build has none and writes WAV only.
struct EncodedFile;
struct EncodedFileCloser {
  void operator()(EncodedFile* File) const;
};
using EncodedFilePtr = std::unique_ptr<EncodedFile, EncodedFileCloser>;
// Throws std::runtime_error naming the user's path.
EncodedFilePtr OpenEncoded(const OutputTarget& Target, AudioFormat Format, int SampleRate,
                           int Channels);
void WriteEncoded(EncodedFile& File, const OutputTarget& Target,
                  std::span<const std::int16_t> Samples, std::uint64_t Frames);
// Finishes the stream; a full disk shows here.
void CloseEncoded(EncodedFilePtr File, const OutputTarget& Target);

class AudioWriter {
 public:
  // Starts a 16-bit file of exactly Frames frames at Target, in the format
  // its name asks for; throws std::runtime_error naming the user's path.
  AudioWriter(const OutputTarget& Target, int SampleRate, int Channels, std::uint64_t Frames);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  AudioFormat Format() const { return Kind; }

  // Interleaved samples, a whole number of frames; more frames than the
  // header promised are refused.
  void Write(std::span<const std::int16_t> Samples);
  // Throws unless exactly the promised frames were written and the file
  // could be closed.
  void Close();

 private:
  OutputTarget Target;
  AudioFormat Kind = AudioFormat::Wav;
  std::unique_ptr<OutputStream> Stream;  // WAV and RF64
  EncodedFilePtr Encoded;                // FLAC and Ogg
  int Channels = 0;
  std::uint64_t Promised = 0, Written = 0;
};

// The whole file at once.
void WriteWav(const OutputTarget& Target, int SampleRate, int Channels,
              std::span<const std::int16_t> Samples);

}  // namespace gearwind
