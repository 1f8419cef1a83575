// Reading a source recording, in any format libsndfile decodes, as
// floating-point frames, with the loudspeaker position of each channel so
// that a downmix can weigh them and leave out the LFE.
//
// A recording is read as a stream, a block at a time, so that a take of
// hours costs no more memory than one of seconds: a reader keeps one open
// file and hands out frames from where it stands, and moves to a frame by
// seeking where the format finds frames exactly (PCM of every kind, FLAC),
// by decoding its way there where it does not. Whoever replaces the file
// while it is open (fit --force on its own input, which renames its output
// over it) cannot change what is read: the reader holds the file itself,
// not its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gearwind {

enum class Speaker { Mono, Left, Right, Center, Lfe, LeftSurround, RightSurround, Other };

const char* SpeakerName(Speaker Position);

// What a recording says of itself before any sample is decoded.
struct SourceInfo {
  std::filesystem::path Path;
  int Rate = 0;
  int Channels = 0;
  std::vector<Speaker> Layout;  // one per channel
  bool LayoutGuessed = false;   // the file names no positions; the usual order was assumed
  std::string Format;           // "WAV, IMA ADPCM", "FLAC, 24-bit", "MP3", ...
  // An MP3 file without the encoder's delay and padding header: its first
  // and last frames hold encoder silence that cannot be told apart.
  bool Mp3WithoutGaplessInfo = false;
  // The frames the file holds, where its header states them exactly (PCM
  // of every kind, FLAC that records its length); else only reading to the
  // end tells.
  std::optional<std::uint64_t> StatedFrames;
};

// A recording held whole in memory: for short sounds and for tests.
struct SourceAudio : SourceInfo {
  std::vector<float> Samples;  // interleaved, full scale 1.0

  std::size_t Frames() const { return Channels > 0 ? Samples.size() / Channels : 0; }
  double Seconds() const { return Rate > 0 ? static_cast<double>(Frames()) / Rate : 0.0; }
};

// Frames are read in blocks of this many, whatever the caller asks for.
constexpr std::size_t SourceBlockFrames = 8192;

// A recording open for reading. Opening reads the header only.
class SourceReader {
 public:
  // Throws InputError naming the file when it is missing, is no regular
  // file, is empty, or is no sound file that can be read.
  explicit SourceReader(const std::filesystem::path& Path);
  ~SourceReader();
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;

  const SourceInfo& Info() const { return Described; }

  // Up to Frames frames from where the reader stands into Out (Frames x
  // Channels floats); the count read, 0 at the end. Throws InputError when
  // the file cannot be decoded further.
  std::size_t Read(float* Out, std::size_t Frames);
  // The frame the next Read starts with.
  std::uint64_t Position() const { return At; }
  // Moves to Frame; past the end, the next Read gives nothing.
  void Seek(std::uint64_t Frame);

 private:
  struct Open;
  void Reopen();

  std::unique_ptr<Open> File;
  SourceInfo Described;
  bool ExactSeek = false;
  std::uint64_t At = 0;
  std::vector<float> Skipped;  // where frames are decoded only to pass them
};

// The whole recording in memory. Throws InputError as SourceReader does,
// and when the file holds no samples.
SourceAudio ReadSourceAudio(const std::filesystem::path& Path);

}  // namespace gearwind
