#include "tools/audio_file.h"

#include <sndfile.h>

#include <stdexcept>
#include <string>

namespace gearwind {

WavWriter::WavWriter(const std::filesystem::path& Path, int SampleRate, int Channels) : Name(Path) {
  SF_INFO Info{};
  Info.samplerate = SampleRate;
  Info.channels = Channels;
  Info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  File = sf_open(Path.c_str(), SFM_WRITE, &Info);
  if (File == nullptr)
    throw std::runtime_error("cannot write " + Path.string() + ": " + sf_strerror(nullptr));
}

WavWriter::~WavWriter() {
  if (File != nullptr) sf_close(File);
}

void WavWriter::Write(std::span<const std::int16_t> Samples) {
  const auto Count = static_cast<sf_count_t>(Samples.size());
  if (sf_write_short(File, Samples.data(), Count) != Count)
    throw std::runtime_error("cannot write " + Name.string() + ": " + sf_strerror(File));
}

void WavWriter::Close() {
  if (File == nullptr) return;
  const int Result = sf_close(File);
  File = nullptr;
  if (Result != 0)
    throw std::runtime_error("cannot complete " + Name.string() + ": " + sf_error_number(Result));
}

void WriteWav(const std::filesystem::path& Path, int SampleRate, int Channels,
              std::span<const std::int16_t> Samples) {
  WavWriter Writer(Path, SampleRate, Channels);
  Writer.Write(Samples);
  Writer.Close();
}

}  // namespace gearwind
