/*
 * Writes 16-bit PCM WAV data to a file or to standard output through one descriptor. The
 * constructor works out the sizes from the promised frame count and sends the complete header;
 * Write appends samples and counts frames; Close compares that count with the promise. Nothing
 * seeks back, so a wrong count can only be reported, as a logic error, and not patched. WriteWav
 * runs the three steps in order for samples already in memory.
 */
#include "tools/audio_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace gearwind {

const OutputKind WavOutput{"the audio", {".wav"}, true, true};

namespace {

constexpr std::size_t HeaderBytes = 44;
constexpr int BytesPerSample = 2;

void Put16(std::uint8_t*& At, std::uint16_t Value) {
  *At++ = static_cast<std::uint8_t>(Value);
  *At++ = static_cast<std::uint8_t>(Value >> 8);
}

// Low half first, as RIFF wants: 0x00010002 goes out as the bytes 02 00 01 00.
void Put32(std::uint8_t*& At, std::uint32_t Value) {
  Put16(At, static_cast<std::uint16_t>(Value));
  Put16(At, static_cast<std::uint16_t>(Value >> 16));
}

// The array of five is four letters and the terminator; only the letters are written.
void PutTag(std::uint8_t*& At, const char (&Tag)[5]) {
  for (int I = 0; I < 4; ++I) *At++ = static_cast<std::uint8_t>(Tag[I]);
}

}  // namespace

WavWriter::WavWriter(const OutputTarget& Where, int SampleRate, int ChannelCount,
                     std::uint64_t Frames)
    : Target(Where), Channels(ChannelCount), Promised(Frames) {
  const std::uint64_t BlockAlign = static_cast<std::uint64_t>(Channels) * BytesPerSample;
  const std::uint64_t DataBytes = Frames * BlockAlign;
  // The RIFF size field counts the 36 header bytes after it as well as the data, so the data must
  // leave that room within 32 bits.
  if (DataBytes > std::numeric_limits<std::uint32_t>::max() - (HeaderBytes - 8))
    throw std::runtime_error("cannot write " + Target.Kind->What + " to " + Target.Shown + ": " +
                             std::to_string(Frames) +
                             " frames are more than a WAV file can hold; render a shorter flight");

  Fd = Target.Stream ? STDOUT_FILENO
                     : open(Target.Temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (Fd < 0) throw std::runtime_error(WriteFailure(Target, errno));

  std::array<std::uint8_t, HeaderBytes> Header{};
  std::uint8_t* At = Header.data();
  PutTag(At, "RIFF");
  Put32(At, static_cast<std::uint32_t>(HeaderBytes - 8 + DataBytes));
  PutTag(At, "WAVE");
  PutTag(At, "fmt ");
  Put32(At, 16);
  Put16(At, 1);  // PCM
  Put16(At, static_cast<std::uint16_t>(Channels));
  Put32(At, static_cast<std::uint32_t>(SampleRate));
  Put32(At, static_cast<std::uint32_t>(SampleRate * BlockAlign));
  Put16(At, static_cast<std::uint16_t>(BlockAlign));
  Put16(At, 8 * BytesPerSample);
  PutTag(At, "data");
  Put32(At, static_cast<std::uint32_t>(DataBytes));
  if (!WriteAll(Fd, Header.data(), Header.size())) {
    // errno is saved before close can change it. The file is closed here because a constructor
    // that throws gets no destructor call.
    const int Failure = errno;
    if (!Target.Stream) close(Fd);
    Fd = -1;
    throw std::runtime_error(WriteFailure(Target, Failure));
  }
}

WavWriter::~WavWriter() {
  if (Fd >= 0 && !Target.Stream) close(Fd);
}

void WavWriter::Write(std::span<const std::int16_t> Samples) {
  const std::uint64_t Frames = Samples.size() / static_cast<std::size_t>(Channels);
  if (Written + Frames > Promised)
    throw std::logic_error("more audio for " + Target.Shown + " than its header promised (" +
                           std::to_string(Written + Frames) + " frames of " +
                           std::to_string(Promised) + ")");
  bool Done = false;
  // In little-endian memory the samples already lie in the file's byte order and go out as they
  // are.
  if constexpr (std::endian::native == std::endian::little) {
    Done = WriteAll(Fd, Samples.data(), Samples.size_bytes());
  } else {
    std::vector<std::uint8_t> Bytes(Samples.size_bytes());
    std::uint8_t* At = Bytes.data();
    for (std::int16_t Sample : Samples) Put16(At, static_cast<std::uint16_t>(Sample));
    Done = WriteAll(Fd, Bytes.data(), Bytes.size());
  }
  if (!Done) throw std::runtime_error(WriteFailure(Target, errno));
  Written += Frames;
}

void WavWriter::Close() {
  if (Fd < 0) return;
  const int Closing = Fd;
  // Cleared before closing, so that neither a second Close nor the destructor closes the
  // descriptor again.
  Fd = -1;
  if (!Target.Stream && close(Closing) != 0) throw std::runtime_error(WriteFailure(Target, errno));
  if (Written != Promised)
    throw std::logic_error("the audio for " + Target.Shown + " came to " + std::to_string(Written) +
                           " frames where its header promised " + std::to_string(Promised));
}

void WriteWav(const OutputTarget& Target, int SampleRate, int Channels,
              std::span<const std::int16_t> Samples) {
  WavWriter Writer(Target, SampleRate, Channels,
                   Samples.size() / static_cast<std::size_t>(Channels));
  Writer.Write(Samples);
  Writer.Close();
}

}  // namespace gearwind
