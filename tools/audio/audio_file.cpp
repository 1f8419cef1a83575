/*
 * Picks an output format from the name and the data size, builds WAV and RF64 headers, and streams
 * 16-bit samples behind them or into the encoder. The frame count is fixed when an AudioWriter is
 * constructed, because the header carrying it goes out before any sample. Write then counts frames
 * against that promise, and Close finishes the output and checks that the count was met. An
 * AudioWriter holds either a Stream or an Encoded file, and that choice steers its later calls.
 */
#include "tools/audio/audio_file.h"

#include <bit>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace gearwind {

const OutputKind WavOutput{"the audio", {".wav"}, true, true};
const OutputKind AudioOutput{"the audio", {".wav", ".flac", ".ogg"}, true, true};

namespace {

constexpr int BytesPerSample = 2;

// Little-endian fields into a header of known size.
struct HeaderBytes {
  // Exactly the RF64 header's 80 bytes. The Put methods do not check bounds, so a longer header
  // needs a larger array.
  std::uint8_t Bytes[80] = {};
  std::size_t Size = 0;

  void Put16(std::uint16_t Value) {
    Bytes[Size++] = static_cast<std::uint8_t>(Value);
    Bytes[Size++] = static_cast<std::uint8_t>(Value >> 8);
  }
  void Put32(std::uint32_t Value) {
    Put16(static_cast<std::uint16_t>(Value));
    Put16(static_cast<std::uint16_t>(Value >> 16));
  }
  void Put64(std::uint64_t Value) {
    Put32(static_cast<std::uint32_t>(Value));
    Put32(static_cast<std::uint32_t>(Value >> 32));
  }
  // The array of 5 admits only four-letter literals; their closing NUL is not written.
  void Tag(const char (&Name)[5]) {
    for (int I = 0; I < 4; ++I) Bytes[Size++] = static_cast<std::uint8_t>(Name[I]);
  }
};

std::string LowerExtension(const std::string& Name) {
  std::string Extension = std::filesystem::path(Name).extension().string();
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold in a non-ASCII name.
  for (char& C : Extension) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Extension;
}

}  // namespace

AudioFormat AudioFormatFor(const std::string& Name, std::uint64_t DataBytes) {
  const std::string Extension = Name == StandardOutputName ? ".wav" : LowerExtension(Name);
  if (Extension == ".flac") return AudioFormat::Flac;
  if (Extension == ".ogg") return AudioFormat::Ogg;
  // Every other extension, or none, lands here. In 16-bit stereo, 1073741814 frames (4294967256
  // bytes) still fit a WAV, and one frame more makes it RF64.
  return DataBytes > MaxWavDataBytes ? AudioFormat::Rf64 : AudioFormat::Wav;
}

AudioFormat AudioFormatOf(const OutputTarget& Target, int Channels, std::uint64_t Frames) {
  return AudioFormatFor(Target.Stream ? std::string(StandardOutputName) : Target.Shown,
                        Frames * static_cast<std::uint64_t>(Channels) * BytesPerSample);
}

const char* AudioFormatName(AudioFormat Format) {
  switch (Format) {
    case AudioFormat::Wav:
      return "WAV";
    case AudioFormat::Rf64:
      return "RF64";
    case AudioFormat::Flac:
      return "FLAC";
    case AudioFormat::Ogg:
      return "Ogg Vorbis";
  }
  // Reached only by a value outside the enumerators.
  return "audio";
}

std::vector<std::uint8_t> WavHeader(int SampleRate, int Channels, std::uint64_t Frames) {
  const std::uint64_t BlockAlign = static_cast<std::uint64_t>(Channels) * BytesPerSample;
  const std::uint64_t DataBytes = Frames * BlockAlign;
  // The same limit as in AudioFormatFor, so the header written agrees with the format reported.
  const bool Wide = DataBytes > MaxWavDataBytes;
  // RF64 says "no size here" with all ones in the 32-bit fields and gives
  // the real sizes in the ds64 chunk ahead of the format.
  constexpr std::uint32_t SeeDs64 = 0xFFFFFFFF;
  constexpr std::uint32_t Ds64Bytes = 28;
  // RF64 is 36 bytes longer: the ds64 tag and size (8) plus its 28-byte body.
  const std::uint64_t Length = Wide ? 80 : 44;
  HeaderBytes Out;
  if (Wide) {
    Out.Tag("RF64");
    Out.Put32(SeeDs64);
    Out.Tag("WAVE");
    Out.Tag("ds64");
    Out.Put32(Ds64Bytes);
    Out.Put64(Length - 8 + DataBytes);  // the RIFF size
    Out.Put64(DataBytes);
    Out.Put64(Frames);  // the sample count, in frames
    Out.Put32(0);       // no table of other chunks' sizes
  } else {
    Out.Tag("RIFF");
    // The RIFF size leaves out its own tag and size field, hence the 8. For 1000 stereo frames
    // that is 44 - 8 + 4000 = 4036. At MaxWavDataBytes the sum is exactly 0xFFFFFFFF, so the cast
    // loses nothing.
    Out.Put32(static_cast<std::uint32_t>(Length - 8 + DataBytes));
    Out.Tag("WAVE");
  }
  Out.Tag("fmt ");
  Out.Put32(16);
  Out.Put16(1);  // PCM
  Out.Put16(static_cast<std::uint16_t>(Channels));
  Out.Put32(static_cast<std::uint32_t>(SampleRate));
  Out.Put32(static_cast<std::uint32_t>(SampleRate * BlockAlign));
  Out.Put16(static_cast<std::uint16_t>(BlockAlign));
  Out.Put16(8 * BytesPerSample);
  Out.Tag("data");
  Out.Put32(Wide ? SeeDs64 : static_cast<std::uint32_t>(DataBytes));
  return std::vector<std::uint8_t>(Out.Bytes, Out.Bytes + Out.Size);
}

AudioWriter::AudioWriter(const OutputTarget& Where, int SampleRate, int ChannelCount,
                         std::uint64_t Frames)
    : Target(Where), Channels(ChannelCount), Promised(Frames) {
  // Decided first, since it selects which of Stream and Encoded gets opened.
  Kind = AudioFormatOf(Target, Channels, Frames);
  if (Kind == AudioFormat::Wav || Kind == AudioFormat::Rf64) {
    Stream = std::make_unique<OutputStream>(Target);
    const auto Header = WavHeader(SampleRate, Channels, Frames);
    Stream->Write(Header.data(), Header.size());
    return;
  }
  Encoded = OpenEncoded(Target, Kind, SampleRate, Channels);
}

// Destroying a writer without Close skips the frame count check; an encoded file is still closed
// by its deleter.
AudioWriter::~AudioWriter() = default;

void AudioWriter::Write(std::span<const std::int16_t> Samples) {
  const std::uint64_t Frames = Samples.size() / static_cast<std::size_t>(Channels);
  // Checked before anything is written, so a refused block leaves the output as it was. With 100
  // frames promised and 60 written, a block of 50 throws.
  if (Written + Frames > Promised)
    throw std::logic_error("more audio for " + Target.Shown + " than its header promised (" +
                           std::to_string(Written + Frames) + " frames of " +
                           std::to_string(Promised) + ")");
  if (Encoded) {
    WriteEncoded(*Encoded, Target, Samples, Frames);
  } else if constexpr (std::endian::native == std::endian::little) {
    Stream->Write(Samples.data(), Samples.size_bytes());
  } else {
    // WAV samples are little-endian, so a big-endian machine splits each one low byte first:
    // 0x1234 goes out as 34 12.
    std::vector<std::uint8_t> Bytes(Samples.size_bytes());
    std::uint8_t* At = Bytes.data();
    for (std::int16_t Sample : Samples) {
      *At++ = static_cast<std::uint8_t>(Sample);
      *At++ = static_cast<std::uint8_t>(static_cast<std::uint16_t>(Sample) >> 8);
    }
    Stream->Write(Bytes.data(), Bytes.size());
  }
  // Counted only after the write returned, so a block that threw is not included.
  Written += Frames;
}

void AudioWriter::Close() {
  if (Stream) Stream->Close();
  // Moving Encoded out leaves it null, so the destructor has nothing left to close.
  if (Encoded) CloseEncoded(std::move(Encoded), Target);
  // Too few frames show only here, after the output has been closed; too many were already refused
  // by Write.
  if (Written != Promised)
    throw std::logic_error("the audio for " + Target.Shown + " came to " + std::to_string(Written) +
                           " frames where its header promised " + std::to_string(Promised));
}

void WriteWav(const OutputTarget& Target, int SampleRate, int Channels,
              std::span<const std::int16_t> Samples) {
  // The promise comes from the samples themselves, so it matches what Write counts. Channels must
  // not be zero.
  AudioWriter Writer(Target, SampleRate, Channels,
                     Samples.size() / static_cast<std::size_t>(Channels));
  Writer.Write(Samples);
  Writer.Close();
}

}  // namespace gearwind
