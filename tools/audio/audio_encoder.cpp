// FLAC and Ogg Vorbis through libsndfile, to files only.
#include <sndfile.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "tools/audio/audio_file.h"

namespace gearwind {

// Keeps the libsndfile handle behind a type the header only declares, so users of the header need
// no sndfile.h.
struct EncodedFile {
  SNDFILE* File = nullptr;
};

void EncodedFileCloser::operator()(EncodedFile* Encoded) const {
  // File is null after a failed open or once CloseEncoded has taken it; then only the struct is
  // freed. The result of sf_close is dropped here.
  if (Encoded->File) sf_close(Encoded->File);
  delete Encoded;
}

EncodedFilePtr OpenEncoded(const OutputTarget& Target, AudioFormat Format, int SampleRate,
                           int Channels) {
  SF_INFO Info{};
  Info.samplerate = SampleRate;
  Info.channels = Channels;
  // Anything but Flac becomes Ogg Vorbis, so callers must keep Wav and Rf64 away, as AudioWriter
  // does.
  Info.format = Format == AudioFormat::Flac ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_16)
                                            : (SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  EncodedFilePtr Encoded(new EncodedFile);
  Encoded->File = sf_open(Target.Temporary.c_str(), SFM_WRITE, &Info);
  // With no handle to ask, sf_strerror(nullptr) gives the reason for the failed open.
  if (Encoded->File == nullptr)
    throw std::runtime_error("cannot write " + Target.Kind->What + " to " + Target.Shown + " as " +
                             AudioFormatName(Format) + ": " + sf_strerror(nullptr) +
                             "; name a .wav file instead");
  return Encoded;
}

void WriteEncoded(EncodedFile& Encoded, const OutputTarget& Target,
                  std::span<const std::int16_t> Samples, std::uint64_t Frames) {
  const auto Count = static_cast<sf_count_t>(Frames);
  // sf_writef_short counts frames, not single samples, so a short count means a failed write.
  if (sf_writef_short(Encoded.File, Samples.data(), Count) != Count)
    throw std::runtime_error("cannot write " + Target.Kind->What + " to " + Target.Shown + ": " +
                             sf_strerror(Encoded.File) + "; check the disk");
}

void CloseEncoded(EncodedFilePtr Encoded, const OutputTarget& Target) {
  SNDFILE* Closing = Encoded->File;
  // Cleared before closing, so that EncodedFileCloser does not close the handle a second time,
  // even when the throw below unwinds.
  Encoded->File = nullptr;
  // libsndfile finishes the encoded stream on close; a full disk shows here.
  if (sf_close(Closing) != 0) throw std::runtime_error(WriteFailure(Target, errno ? errno : EIO));
}

}  // namespace gearwind
