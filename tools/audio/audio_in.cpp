// Decoding goes through libsndfile's virtual I/O over a descriptor the
// reader holds, read with pread so that nothing else moves its offset.
// libsndfile hands MP3 to mpg123 with gapless decoding on, which removes the
// encoder's delay and padding when the file carries the LAME header that
// records them; a file without it is decoded whole and said so.
#include "tools/audio/audio_in.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tools/input/input_error.h"
#include "tools/output/stop.h"

namespace gearwind {

namespace {

struct DescriptorFile {
  int Descriptor = -1;
  sf_count_t Size = 0;
  sf_count_t Position = 0;
  bool Failed = false;  // a read the system refused, which libsndfile would take for the end
};

sf_count_t FileLength(void* User) {
  return static_cast<DescriptorFile*>(User)->Size;
}

sf_count_t FileSeek(sf_count_t Offset, int Whence, void* User) {
  auto& F = *static_cast<DescriptorFile*>(User);
  sf_count_t To = Offset;
  if (Whence == SEEK_CUR) To += F.Position;
  if (Whence == SEEK_END) To += F.Size;
  if (To < 0) return -1;
  F.Position = To;
  return F.Position;
}

sf_count_t FileRead(void* Destination, sf_count_t Count, void* User) {
  auto& F = *static_cast<DescriptorFile*>(User);
  auto* To = static_cast<char*>(Destination);
  sf_count_t Got = 0;
  while (Got < Count) {
    const ssize_t N = pread(F.Descriptor, To + Got, static_cast<std::size_t>(Count - Got),
                            static_cast<off_t>(F.Position + Got));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) F.Failed = true;
    if (N <= 0) break;
    Got += N;
  }
  F.Position += Got;
  return Got;
}

sf_count_t FileWrite(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t FileTell(void* User) {
  return static_cast<DescriptorFile*>(User)->Position;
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

// Bytes of the file from Offset on, as many as there are up to Count.
std::vector<unsigned char> BytesAt(const DescriptorFile& F, sf_count_t Offset, std::size_t Count) {
  std::vector<unsigned char> Bytes(Count);
  std::size_t Got = 0;
  while (Got < Count) {
    const ssize_t N =
        pread(F.Descriptor, Bytes.data() + Got, Count - Got, static_cast<off_t>(Offset) + Got);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Got += static_cast<std::size_t>(N);
  }
  Bytes.resize(Got);
  return Bytes;
}

// The kinds of file this libsndfile reads, for messages: MP3 only where it
// was built with mpg123, which the web build's is not.
std::string ReadableKinds() {
  static const bool Mp3 = [] {
    int Count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &Count, sizeof Count);
    for (int I = 0; I < Count; ++I) {
      SF_FORMAT_INFO Info{};
      Info.format = I;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &Info, sizeof Info) == 0 &&
          (Info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        return true;
    }
    return false;
  }();
  return Mp3 ? "WAV, FLAC, Ogg Vorbis or Opus, or MP3" : "WAV, FLAC, Ogg Vorbis or Opus";
}

// An MP3 that libsndfile can decode gaplessly starts with a Xing or Info
// frame carrying LAME's extension, where the encoder's delay and padding
// are kept. Looks for it after any ID3v2 tag, in the first frame found
// within 64 KiB of the tag's end.
bool HasGaplessHeader(const DescriptorFile& F) {
  const std::vector<unsigned char> Head = BytesAt(F, 0, 10);
  sf_count_t Tag = 0;
  if (Head.size() == 10 && std::memcmp(Head.data(), "ID3", 3) == 0) {
    // The tag's size is stored in four 7-bit bytes, the header not counted.
    Tag = 10 + ((static_cast<sf_count_t>(Head[6] & 0x7F) << 21) |
                (static_cast<sf_count_t>(Head[7] & 0x7F) << 14) |
                (static_cast<sf_count_t>(Head[8] & 0x7F) << 7) | (Head[9] & 0x7F));
  }
  const std::vector<unsigned char> Bytes = BytesAt(F, Tag, 1 << 16);
  std::size_t At = 0;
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

// Encodings whose frames libsndfile finds by arithmetic: a seek lands on
// the very frame, and the header's length is the length.
bool FramesAreExact(int Format) {
  switch (Format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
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

struct SourceReader::Open {
  DescriptorFile File;
  SF_VIRTUAL_IO Io{FileLength, FileSeek, FileRead, FileWrite, FileTell};
  SNDFILE* Sound = nullptr;
  SF_INFO Info{};
  ~Open() {
    if (Sound != nullptr) sf_close(Sound);
    if (File.Descriptor >= 0) close(File.Descriptor);
  }
};

SourceReader::SourceReader(const std::filesystem::path& Path) : File(std::make_unique<Open>()) {
  const std::string Where = Path.string();
  // Opened without waiting, so that a named pipe with no writer is refused
  // rather than waited on; what is open is then looked at, not the name.
  const int Descriptor = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Descriptor < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw InputError(Where, 0, "no such file");
    throw InputError(Where, 0,
                     std::string("cannot be opened for reading (") + std::strerror(errno) + ")");
  }
  File->File.Descriptor = Descriptor;
  struct stat Status {};
  if (fstat(Descriptor, &Status) != 0 || !S_ISREG(Status.st_mode))
    throw InputError(Where, 0, "not a regular file; expected a sound file");
  fcntl(Descriptor, F_SETFL, fcntl(Descriptor, F_GETFL) & ~O_NONBLOCK);
  File->File.Size = Status.st_size;
  if (Status.st_size == 0)
    throw InputError(Where, 0,
                     "the file is empty; expected a sound file (" + ReadableKinds() + ")");

  File->Sound = sf_open_virtual(&File->Io, SFM_READ, &File->Info, &File->File);
  if (File->Sound == nullptr)
    throw InputError(Where, 0,
                     std::string("not a sound file that can be read (") + sf_strerror(nullptr) +
                         "); expected " + ReadableKinds());
  const SF_INFO& Info = File->Info;
  if (Info.channels <= 0 || Info.samplerate <= 0)
    throw InputError(Where, 0, "the file states no channels or no sample rate");

  Described.Path = Path;
  Described.Rate = Info.samplerate;
  Described.Channels = Info.channels;
  Described.Format = FormatName(Info.format);
  const int Major = Info.format & SF_FORMAT_TYPEMASK;
  // An MP3 without its header states a length it does not hold; FLAC
  // states its length when the encoder knew it, and finds any frame.
  const bool Flac = Major == SF_FORMAT_FLAC;
  ExactSeek = Info.seekable && (FramesAreExact(Info.format) || Flac);
  if (ExactSeek && Info.frames >= 0 && (!Flac || Info.frames > 0))
    Described.StatedFrames = static_cast<std::uint64_t>(Info.frames);

  std::vector<int> Map(static_cast<std::size_t>(Info.channels), 0);
  const bool HasMap = sf_command(File->Sound, SFC_GET_CHANNEL_MAP_INFO, Map.data(),
                                 static_cast<int>(Map.size() * sizeof(int))) == SF_TRUE;
  if (HasMap) {
    for (int Position : Map) Described.Layout.push_back(FromMap(Position));
  } else {
    Described.Layout = UsualLayout(Info.channels, Major == SF_FORMAT_OGG);
    Described.LayoutGuessed = Info.channels > 2;
  }
  if (Major == SF_FORMAT_MPEG) Described.Mp3WithoutGaplessInfo = !HasGaplessHeader(File->File);
}

SourceReader::~SourceReader() = default;

void SourceReader::Reopen() {
  sf_close(File->Sound);
  File->Sound = nullptr;
  File->File.Position = 0;
  File->Info = SF_INFO{};
  File->Sound = sf_open_virtual(&File->Io, SFM_READ, &File->Info, &File->File);
  if (File->Sound == nullptr)
    throw InputError(Described.Path.string(), 0,
                     std::string("cannot be read again (") + sf_strerror(nullptr) + ")");
  At = 0;
}

std::size_t SourceReader::Read(float* Out, std::size_t Frames) {
  if (Described.StatedFrames && At >= *Described.StatedFrames) return 0;
  std::size_t Done = 0;
  while (Done < Frames) {
    StopIfAsked();
    const auto Want = static_cast<sf_count_t>(std::min(Frames - Done, SourceBlockFrames));
    const sf_count_t Got = sf_readf_float(
        File->Sound, Out + Done * static_cast<std::size_t>(Described.Channels), Want);
    if (Got > 0) Done += static_cast<std::size_t>(Got);
    if (Got < Want) break;
  }
  At += Done;
  if (File->File.Failed)
    throw InputError(Described.Path.string(), 0,
                     std::string("cannot be read (") + std::strerror(EIO) + ")");
  if (sf_error(File->Sound) != SF_ERR_NO_ERROR)
    throw InputError(Described.Path.string(), 0,
                     std::string("cannot decode the file: ") + sf_strerror(File->Sound));
  return Done;
}

void SourceReader::Seek(std::uint64_t Frame) {
  if (Frame == At) return;
  if (ExactSeek) {
    const std::uint64_t Stated = Described.StatedFrames.value_or(Frame);
    if (sf_seek(File->Sound, static_cast<sf_count_t>(std::min(Frame, Stated)), SEEK_SET) < 0)
      throw InputError(Described.Path.string(), 0,
                       "cannot find frame " + std::to_string(Frame) + " in the file (" +
                           sf_strerror(File->Sound) + ")");
    At = Frame;
    return;
  }
  if (Frame < At) Reopen();
  Skipped.resize(SourceBlockFrames * static_cast<std::size_t>(Described.Channels));
  while (At < Frame)
    if (Read(Skipped.data(),
             static_cast<std::size_t>(std::min<std::uint64_t>(Frame - At, SourceBlockFrames))) == 0)
      break;
}

SourceAudio ReadSourceAudio(const std::filesystem::path& Path) {
  SourceReader Reader(Path);
  SourceAudio Out;
  static_cast<SourceInfo&>(Out) = Reader.Info();
  const auto Channels = static_cast<std::size_t>(Out.Channels);
  // Read to the end rather than trusting a stated length that is not exact.
  std::vector<float> Block(SourceBlockFrames * Channels);
  for (;;) {
    const std::size_t Got = Reader.Read(Block.data(), SourceBlockFrames);
    if (Got == 0) break;
    Out.Samples.insert(Out.Samples.end(), Block.begin(),
                       Block.begin() + static_cast<std::ptrdiff_t>(Got * Channels));
  }
  if (Out.Samples.empty()) throw InputError(Path.string(), 0, "the file holds no samples");
  return Out;
}

}  // namespace gearwind
