// Reading a source recording, in any format libsndfile decodes, whole into
// memory as floating-point frames, with the loudspeaker position of each
// channel so that a downmix can weigh them and leave out the LFE.
//
// The file's bytes are read in one go before decoding, so that whoever
// writes over the file afterwards (fit --force on its own input) can never
// change what was decoded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace gearwind {

enum class Speaker { Mono, Left, Right, Center, Lfe, LeftSurround, RightSurround, Other };

const char* SpeakerName(Speaker Position);

struct SourceAudio {
  std::filesystem::path Path;
  int Rate = 0;
  int Channels = 0;
  std::vector<float> Samples;   // interleaved, full scale 1.0
  std::vector<Speaker> Layout;  // one per channel
  bool LayoutGuessed = false;   // the file names no positions; the usual order was assumed
  std::string Format;           // "WAV, IMA ADPCM", "FLAC, 24-bit", "MP3", ...
  // An MP3 file without the encoder's delay and padding header: its first
  // and last frames hold encoder silence that cannot be told apart.
  bool Mp3WithoutGaplessInfo = false;

  std::size_t Frames() const { return Channels > 0 ? Samples.size() / Channels : 0; }
  double Seconds() const { return Rate > 0 ? static_cast<double>(Frames()) / Rate : 0.0; }
};

// Throws InputError naming the file when it cannot be read or decoded, is
// empty or holds no samples.
SourceAudio ReadSourceAudio(const std::filesystem::path& Path);

// The same from bytes already in memory; Name is used in messages only.
SourceAudio DecodeSourceAudio(const std::vector<unsigned char>& Bytes,
                              const std::filesystem::path& Name);

}  // namespace gearwind
