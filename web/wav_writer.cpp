// The tool's WAV writer for the web build, where libsndfile does not exist:
// the same 16-bit PCM file, a 44-byte header and the samples, written in
// pieces and completed at Close.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tools/audio_file.h"

// The writer's handle, opaque to its header.
struct sf_private_tag {
  std::FILE* File = nullptr;
  int SampleRate = 0;
  int Channels = 0;
  std::uint64_t DataBytes = 0;
};

namespace gearwind {

namespace {

void Put(std::string& Out, std::uint32_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) Out += static_cast<char>(Value >> (8 * I) & 0xFF);
}

std::string Header(const sf_private_tag& W) {
  const std::uint32_t Data = static_cast<std::uint32_t>(W.DataBytes);
  const std::uint32_t Align = static_cast<std::uint32_t>(W.Channels) * 2;
  std::string Out = "RIFF";
  Put(Out, 36 + Data, 4);
  Out += "WAVEfmt ";
  Put(Out, 16, 4);
  Put(Out, 1, 2);  // PCM
  Put(Out, static_cast<std::uint32_t>(W.Channels), 2);
  Put(Out, static_cast<std::uint32_t>(W.SampleRate), 4);
  Put(Out, static_cast<std::uint32_t>(W.SampleRate) * Align, 4);
  Put(Out, Align, 2);
  Put(Out, 16, 2);
  Out += "data";
  Put(Out, Data, 4);
  return Out;
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& Path, int SampleRate, int Channels) : Name(Path) {
  File = new sf_private_tag;
  File->SampleRate = SampleRate;
  File->Channels = Channels;
  File->File = std::fopen(Path.c_str(), "wb");
  const std::string Blank = Header(*File);
  if (File->File == nullptr ||
      std::fwrite(Blank.data(), 1, Blank.size(), File->File) != Blank.size()) {
    if (File->File != nullptr) std::fclose(File->File);
    delete File;
    File = nullptr;
    throw std::runtime_error("cannot write " + Path.string());
  }
}

WavWriter::~WavWriter() {
  if (File == nullptr) return;
  std::fclose(File->File);
  delete File;
}

void WavWriter::Write(std::span<const std::int16_t> Samples) {
  // Samples go out little-endian, which is how WebAssembly holds them.
  if (std::fwrite(Samples.data(), sizeof(std::int16_t), Samples.size(), File->File) !=
      Samples.size())
    throw std::runtime_error("cannot write " + Name.string());
  File->DataBytes += Samples.size() * sizeof(std::int16_t);
}

void WavWriter::Close() {
  if (File == nullptr) return;
  const std::string Done = Header(*File);
  const bool Written = std::fseek(File->File, 0, SEEK_SET) == 0 &&
                       std::fwrite(Done.data(), 1, Done.size(), File->File) == Done.size();
  const bool Closed = std::fclose(File->File) == 0;
  delete File;
  File = nullptr;
  if (!Written || !Closed) throw std::runtime_error("cannot complete " + Name.string());
}

void WriteWav(const std::filesystem::path& Path, int SampleRate, int Channels,
              std::span<const std::int16_t> Samples) {
  WavWriter Writer(Path, SampleRate, Channels);
  Writer.Write(Samples);
  Writer.Close();
}

}  // namespace gearwind
