// Builds RIFF/WAVE files byte by byte for test fixtures, so that the bytes a
// test depends on are visible in the test itself: chunks in any order, sizes
// that lie, odd sizes with or without their pad byte, arbitrary format bytes,
// and files cut short anywhere.
//
//   riff::Bytes File = riff::Writer()
//                          .Chunk("fmt ", riff::PcmFormat(1, 22050, 8))
//                          .Chunk("data", riff::Pattern(1000))
//                          .Build();
//   riff::WriteFile("Sound/x.wav", riff::Truncated(File, 40));
//
// Header-only, standard library only; builds for every target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace riff {

using Bytes = std::vector<std::uint8_t>;

// ---- Little-endian appenders ------------------------------------------------

inline void PutU16(Bytes& Out, std::uint16_t Value) {
  Out.push_back(static_cast<std::uint8_t>(Value));
  Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

inline void PutU32(Bytes& Out, std::uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8)
    Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
}

// A four-character code; shorter ids are padded with spaces, as RIFF does.
inline void PutId(Bytes& Out, std::string_view Id) {
  if (Id.size() > 4) throw std::invalid_argument("RIFF id longer than 4 characters");
  for (char C : Id) Out.push_back(static_cast<std::uint8_t>(C));
  for (std::size_t I = Id.size(); I < 4; ++I) Out.push_back(' ');
}

inline void Append(Bytes& Out, const Bytes& More) {
  Out.insert(Out.end(), More.begin(), More.end());
}

inline std::uint16_t GetU16(const Bytes& In, std::size_t At) {
  return static_cast<std::uint16_t>(In.at(At) | (In.at(At + 1) << 8));
}

inline std::uint32_t GetU32(const Bytes& In, std::size_t At) {
  return static_cast<std::uint32_t>(In.at(At)) | (static_cast<std::uint32_t>(In.at(At + 1)) << 8) |
         (static_cast<std::uint32_t>(In.at(At + 2)) << 16) |
         (static_cast<std::uint32_t>(In.at(At + 3)) << 24);
}

// ---- Format chunk contents ------------------------------------------------

// The 16 fixed bytes of a format chunk, every field as given.
inline Bytes FormatFields(std::uint16_t Tag, std::uint16_t Channels, std::uint32_t Rate,
                          std::uint32_t AvgBytesPerSec, std::uint16_t BlockAlign,
                          std::uint16_t Bits) {
  Bytes Out;
  PutU16(Out, Tag);
  PutU16(Out, Channels);
  PutU32(Out, Rate);
  PutU32(Out, AvgBytesPerSec);
  PutU16(Out, BlockAlign);
  PutU16(Out, Bits);
  return Out;
}

// A consistent 16-byte PCM format chunk.
inline Bytes PcmFormat(std::uint16_t Channels, std::uint32_t Rate, std::uint16_t Bits) {
  const auto Align = static_cast<std::uint16_t>(Channels * ((Bits + 7) / 8));
  return FormatFields(1, Channels, Rate, Rate * Align, Align, Bits);
}

// The 16 fixed bytes followed by an extra-size word and the extra bytes; the
// word says Extra.size() unless DeclaredExtra overrides it.
inline Bytes WithExtra(Bytes Fixed, const Bytes& Extra,
                       std::optional<std::uint16_t> DeclaredExtra = std::nullopt) {
  PutU16(Fixed, DeclaredExtra.value_or(static_cast<std::uint16_t>(Extra.size())));
  Append(Fixed, Extra);
  return Fixed;
}

// ---- Sample bytes ----------------------------------------------------------

// Deterministic bytes that differ from their neighbours and from one seed to
// the next, so that a shifted, dropped or repeated byte shows.
inline Bytes Pattern(std::size_t Count, std::uint32_t Seed = 1) {
  Bytes Out(Count);
  std::uint32_t State = Seed * 2654435761u + 12345u;
  for (auto& B : Out) {
    State = State * 1103515245u + 12345u;
    B = static_cast<std::uint8_t>(State >> 16);
  }
  return Out;
}

// ---- Chunks and files -----------------------------------------------------

// One chunk: header, data and, when the data's length is odd, a pad byte.
// DeclaredSize puts another size in the header than the data's length; the
// pad then follows the data actually written, if WithPad says so.
inline Bytes ChunkBytes(std::string_view Id, const Bytes& Data,
                        std::optional<std::uint32_t> DeclaredSize = std::nullopt,
                        std::optional<bool> WithPad = std::nullopt) {
  Bytes Out;
  PutId(Out, Id);
  PutU32(Out, DeclaredSize.value_or(static_cast<std::uint32_t>(Data.size())));
  Append(Out, Data);
  if (WithPad.value_or(Data.size() % 2 == 1)) Out.push_back(0);
  return Out;
}

// A RIFF file: "RIFF", its size, the form type, then the pieces in the order
// they were added. The RIFF size is the true one unless overridden.
class Writer {
 public:
  explicit Writer(std::string_view Form = "WAVE") : FormType(Form) {}

  // A well-formed chunk, pad byte added after odd-sized data.
  Writer& Chunk(std::string_view Id, const Bytes& Data) {
    Append(Body, ChunkBytes(Id, Data));
    return *this;
  }

  // A chunk whose header claims DeclaredSize whatever Data holds; no pad
  // byte unless WithPad.
  Writer& ChunkClaiming(std::string_view Id, std::uint32_t DeclaredSize, const Bytes& Data,
                        bool WithPad = false) {
    Append(Body, ChunkBytes(Id, Data, DeclaredSize, WithPad));
    return *this;
  }

  // Bytes placed as they are after what came before.
  Writer& Raw(const Bytes& Data) {
    Append(Body, Data);
    return *this;
  }

  Writer& RiffId(std::string_view Id) {
    Id_ = std::string(Id);
    return *this;
  }
  Writer& RiffSize(std::uint32_t Size) {
    DeclaredRiffSize = Size;
    return *this;
  }

  Bytes Build() const {
    Bytes Out;
    PutId(Out, Id_);
    PutU32(Out, DeclaredRiffSize.value_or(static_cast<std::uint32_t>(4 + Body.size())));
    PutId(Out, FormType);
    Append(Out, Body);
    return Out;
  }

 private:
  std::string Id_ = "RIFF";
  std::string FormType;
  std::optional<std::uint32_t> DeclaredRiffSize;
  Bytes Body;
};

// The usual file: a format chunk, then a data chunk.
inline Bytes SimpleWave(const Bytes& FormatChunk, const Bytes& Samples) {
  return Writer().Chunk("fmt ", FormatChunk).Chunk("data", Samples).Build();
}

// The first Length bytes of File (all of it if it is shorter).
inline Bytes Truncated(Bytes File, std::size_t Length) {
  if (Length < File.size()) File.resize(Length);
  return File;
}

// Writes File at Path, making the folders on the way; throws on failure so
// that a fixture never silently goes missing.
inline void WriteFile(const std::filesystem::path& Path, const Bytes& File) {
  if (Path.has_parent_path()) std::filesystem::create_directories(Path.parent_path());
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(File.data()), static_cast<std::streamsize>(File.size()));
  Out.close();
  if (!Out) throw std::runtime_error("cannot write fixture " + Path.string());
}

}  // namespace riff
