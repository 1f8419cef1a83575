// The web build has no encoder library: the studio writes its audio as WAV.
#include <stdexcept>

#include "tools/audio/audio_file.h"

namespace gearwind {

struct EncodedFile {};

void EncodedFileCloser::operator()(EncodedFile* Encoded) const {
  delete Encoded;
}

EncodedFilePtr OpenEncoded(const OutputTarget& Target, AudioFormat Format, int, int) {
  throw std::runtime_error("the studio cannot write " + Target.Shown + " as " +
                           AudioFormatName(Format) + ": it writes WAV only");
}

void WriteEncoded(EncodedFile&, const OutputTarget&, std::span<const std::int16_t>, std::uint64_t) {
}

void CloseEncoded(EncodedFilePtr, const OutputTarget&) {}

}  // namespace gearwind
