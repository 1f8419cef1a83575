// Decoding goes through libsndfile's virtual I/O over the bytes read in one
// piece. libsndfile hands MP3 to mpg123 with gapless decoding on, which
// removes the encoder's delay and padding when the file carries the LAME
// header that records them; a file without it is decoded whole and said so.
#include "tools/audio/audio_in.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/input/input_error.h"
#include "tools/output/stop.h"

namespace gearwind {

namespace {

struct MemoryFile {
  const std::vector<unsigned char>* Bytes;
  sf_count_t Position = 0;
};

sf_count_t MemoryLength(void* User) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(User)->Bytes->size());
}

sf_count_t MemorySeek(sf_count_t Offset, int Whence, void* User) {
  auto& F = *static_cast<MemoryFile*>(User);
  const auto Size = static_cast<sf_count_t>(F.Bytes->size());
  sf_count_t To = Offset;
  if (Whence == SEEK_CUR) To += F.Position;
  if (Whence == SEEK_END) To += Size;
  if (To < 0) return -1;
  F.Position = To;
  return F.Position;
}

sf_count_t MemoryRead(void* Destination, sf_count_t Count, void* User) {
  auto& F = *static_cast<MemoryFile*>(User);
  const auto Size = static_cast<sf_count_t>(F.Bytes->size());
  const sf_count_t Got = std::max<sf_count_t>(0, std::min(Count, Size - F.Position));
  if (Got > 0) std::memcpy(Destination, F.Bytes->data() + F.Position, static_cast<size_t>(Got));
  F.Position += Got;
  return Got;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t MemoryTell(void* User) {
  return static_cast<MemoryFile*>(User)->Position;
}

std::string EncodingName(int Format) {
  switch (Format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return "8-bit";
    case SF_FORMAT_PCM_16:
      return "16-bit";
    case SF_FORMAT_PCM_24:
      return "24-bit";
    case SF_FORMAT_PCM_32:
      return "32-bit";
    case SF_FORMAT_FLOAT:
      return "32-bit float";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    case SF_FORMAT_ULAW:
      return "mu-law";
    case SF_FORMAT_ALAW:
      return "A-law";
    case SF_FORMAT_IMA_ADPCM:
      return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM:
      return "Microsoft ADPCM";
    case SF_FORMAT_GSM610:
      return "GSM 6.10";
    case SF_FORMAT_VORBIS:
      return "Vorbis";
    case SF_FORMAT_OPUS:
      return "Opus";
    case SF_FORMAT_MPEG_LAYER_III:
      return "layer III";
    default:
      return "";
  }
}

std::string FormatName(int Format) {
  SF_FORMAT_INFO Info{};
  Info.format = Format & SF_FORMAT_TYPEMASK;
  std::string Name = "audio";
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &Info, sizeof Info) == 0 && Info.name)
    Name = Info.name;
  if ((Format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return "MP3";
  const std::string Encoding = EncodingName(Format);
  if (const auto Cut = Name.find(" ("); Cut != std::string::npos) Name.resize(Cut);
  return Encoding.empty() ? Name : Name + ", " + Encoding;
}

Speaker FromMap(int Position) {
  switch (Position) {
    case SF_CHANNEL_MAP_MONO:
      return Speaker::Mono;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
      return Speaker::Left;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
      return Speaker::Right;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
      return Speaker::Center;
    case SF_CHANNEL_MAP_LFE:
      return Speaker::Lfe;
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
      return Speaker::LeftSurround;
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
      return Speaker::RightSurround;
    default:
      return Speaker::Other;
  }
}

// The order a file keeps its channels in when it does not say: WAV, FLAC
// and most others put the LFE fourth; Ogg Vorbis and Opus put the centre
// second and the LFE last.
std::vector<Speaker> UsualLayout(int Channels, bool OggOrder) {
  using S = Speaker;
  switch (Channels) {
    case 1:
      return {S::Mono};
    case 2:
      return {S::Left, S::Right};
    case 3:
      return OggOrder ? std::vector<S>{S::Left, S::Center, S::Right}
                      : std::vector<S>{S::Left, S::Right, S::Center};
    case 4:
      return {S::Left, S::Right, S::LeftSurround, S::RightSurround};
    case 5:
      return OggOrder
                 ? std::vector<S>{S::Left, S::Center, S::Right, S::LeftSurround, S::RightSurround}
                 : std::vector<S>{S::Left, S::Right, S::Center, S::LeftSurround, S::RightSurround};
    case 6:
      return OggOrder ? std::vector<S>{S::Left,         S::Center,        S::Right,
                                       S::LeftSurround, S::RightSurround, S::Lfe}
                      : std::vector<S>{S::Left, S::Right,        S::Center,
                                       S::Lfe,  S::LeftSurround, S::RightSurround};
    default:
      break;
  }
  std::vector<S> Layout(static_cast<std::size_t>(Channels), S::Other);
  Layout[0] = S::Left;
  Layout[1] = S::Right;
  if (Channels >= 8 && !OggOrder) {
    Layout[2] = S::Center;
    Layout[3] = S::Lfe;
  }
  return Layout;
}

// An MP3 that libsndfile can decode gaplessly starts with a Xing or Info
// frame carrying LAME's extension, where the encoder's delay and padding
// are kept. Looks for it after any ID3v2 tag.
bool HasGaplessHeader(const std::vector<unsigned char>& Bytes) {
  std::size_t At = 0;
  if (Bytes.size() >= 10 && std::memcmp(Bytes.data(), "ID3", 3) == 0) {
    // The tag's size is stored in four 7-bit bytes, the header not counted.
    At = 10 + ((static_cast<std::size_t>(Bytes[6] & 0x7F) << 21) |
               (static_cast<std::size_t>(Bytes[7] & 0x7F) << 14) |
               (static_cast<std::size_t>(Bytes[8] & 0x7F) << 7) | (Bytes[9] & 0x7F));
  }
  while (At + 1 < Bytes.size() && !(Bytes[At] == 0xFF && (Bytes[At + 1] & 0xE0) == 0xE0)) ++At;
  // The tag sits after the frame header and the side information, at most
  // 36 bytes in; LAME's extension follows it within the same first frame.
  const std::size_t End = std::min(Bytes.size(), At + 400);
  for (std::size_t I = At; I + 4 <= End && I < At + 40; ++I) {
    if (std::memcmp(&Bytes[I], "Xing", 4) != 0 && std::memcmp(&Bytes[I], "Info", 4) != 0) continue;
    for (std::size_t J = I + 8; J + 4 <= End; ++J)
      if (std::memcmp(&Bytes[J], "LAME", 4) == 0 || std::memcmp(&Bytes[J], "Lavc", 4) == 0 ||
          std::memcmp(&Bytes[J], "Lavf", 4) == 0 || std::memcmp(&Bytes[J], "L3.9", 4) == 0)
        return true;
    return false;
  }
  return false;
}

}  // namespace

const char* SpeakerName(Speaker Position) {
  switch (Position) {
    case Speaker::Mono:
      return "mono";
    case Speaker::Left:
      return "left";
    case Speaker::Right:
      return "right";
    case Speaker::Center:
      return "centre";
    case Speaker::Lfe:
      return "LFE";
    case Speaker::LeftSurround:
      return "left surround";
    case Speaker::RightSurround:
      return "right surround";
    case Speaker::Other:
      break;
  }
  return "other";
}

SourceAudio DecodeSourceAudio(const std::vector<unsigned char>& Bytes,
                              const std::filesystem::path& Name) {
  const std::string Where = Name.string();
  if (Bytes.empty())
    throw InputError(Where, 0, "the file is empty; expected a sound file (WAV, FLAC, Ogg, MP3)");

  MemoryFile File{&Bytes};
  SF_VIRTUAL_IO Io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  SF_INFO Info{};
  SNDFILE* Sound = sf_open_virtual(&Io, SFM_READ, &Info, &File);
  if (Sound == nullptr)
    throw InputError(Where, 0,
                     std::string("not a sound file that can be read (") + sf_strerror(nullptr) +
                         "); expected WAV, FLAC, Ogg Vorbis or Opus, or MP3");
  struct Closer {
    SNDFILE* S;
    ~Closer() { sf_close(S); }
  } Close{Sound};
  if (Info.channels <= 0 || Info.samplerate <= 0)
    throw InputError(Where, 0, "the file states no channels or no sample rate");

  SourceAudio Out;
  Out.Path = Name;
  Out.Rate = Info.samplerate;
  Out.Channels = Info.channels;
  Out.Format = FormatName(Info.format);

  // Read to the end rather than trusting the stated length: an MP3 without
  // its header states a length it does not hold.
  const auto Channels = static_cast<std::size_t>(Info.channels);
  std::vector<float> Block(4096 * Channels);
  if (Info.frames > 0 && Info.frames < (sf_count_t{1} << 31))
    Out.Samples.reserve(static_cast<std::size_t>(Info.frames) * Channels);
  for (;;) {
    StopIfAsked();
    const sf_count_t Got = sf_readf_float(Sound, Block.data(), 4096);
    if (Got <= 0) break;
    Out.Samples.insert(Out.Samples.end(), Block.begin(),
                       Block.begin() + static_cast<std::ptrdiff_t>(Got * Info.channels));
  }
  if (sf_error(Sound) != SF_ERR_NO_ERROR)
    throw InputError(Where, 0, std::string("cannot decode the file: ") + sf_strerror(Sound));
  if (Out.Samples.empty()) throw InputError(Where, 0, "the file holds no samples");

  std::vector<int> Map(Channels, 0);
  const bool HasMap = sf_command(Sound, SFC_GET_CHANNEL_MAP_INFO, Map.data(),
                                 static_cast<int>(Map.size() * sizeof(int))) == SF_TRUE;
  if (HasMap) {
    for (int Position : Map) Out.Layout.push_back(FromMap(Position));
  } else {
    const int Major = Info.format & SF_FORMAT_TYPEMASK;
    Out.Layout = UsualLayout(Info.channels, Major == SF_FORMAT_OGG);
    Out.LayoutGuessed = Info.channels > 2;
  }
  if ((Info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
    Out.Mp3WithoutGaplessInfo = !HasGaplessHeader(Bytes);
  return Out;
}

SourceAudio ReadSourceAudio(const std::filesystem::path& Path) {
  std::error_code Error;
  const auto Status = std::filesystem::status(Path, Error);
  if (Error || !std::filesystem::exists(Status)) throw InputError(Path.string(), 0, "no such file");
  if (!std::filesystem::is_regular_file(Status))
    throw InputError(Path.string(), 0, "not a regular file; expected a sound file");
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw InputError(Path.string(), 0, "cannot be opened for reading");
  std::vector<unsigned char> Bytes((std::istreambuf_iterator<char>(In)),
                                   std::istreambuf_iterator<char>());
  if (In.bad()) throw InputError(Path.string(), 0, "cannot be read");
  return DecodeSourceAudio(Bytes, Path);
}

}  // namespace gearwind
