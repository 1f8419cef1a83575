/*
 * Decodes raw path bytes and looks at filesystem entries, to give text that messages and JSON can
 * carry. SequenceLength measures the valid sequence at the front of a text, and both the UTF-8
 * test and the escaping walk by it, so they agree on which bytes are bad. The functions that
 * describe an entry look at it with lstat before following it with stat, which lets them tell a
 * link from what it leads to.
 */
#include "tools/output/path_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gearwind {

namespace {

bool Continues(unsigned char Byte) {
  return (Byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of Bytes, or 0.
std::size_t SequenceLength(std::string_view Bytes) {
  const auto At = [&Bytes](std::size_t I) { return static_cast<unsigned char>(Bytes[I]); };
  // Reads byte 0 unchecked, so Bytes must not be empty; both callers loop only while bytes remain.
  const unsigned char Lead = At(0);
  if (Lead < 0x80) return 1;
  std::size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF;  // the second byte's range
  // C0 and C1 could only start overlong forms, and 80 to BF only continue a sequence, so these
  // leads fall through to 0.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) Low = 0xA0;   // no overlong forms
    if (Lead == 0xED) High = 0x9F;  // no surrogates
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off at the end of the text gives 0 instead of a
  // read past it. E0 80 80 fails here because 80 is below A0.
  if (Bytes.size() < Length || At(1) < Low || At(1) > High) return 0;
  for (std::size_t I = 2; I < Length; ++I)
    if (!Continues(At(I))) return 0;
  return Length;
}

constexpr char Digits[] = "0123456789abcdef";
constexpr char UpperDigits[] = "0123456789ABCDEF";

template <class Json>
std::string Dump(const Json& Value, int Indent) {
  // The false keeps non-ASCII characters unescaped; the library's default strict handler would
  // throw on bad UTF-8.
  return Value.dump(Indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

const char* const NonUtf8JsonHelp =
    "In JSON, a text that is not valid UTF-8 (a file or folder name may be any bytes) is\n"
    "written with each byte outside UTF-8 as \\xNN, and the same key with _hex added holds\n"
    "its exact bytes in hex (an array of those for an array of texts); only then.\n";

bool IsUtf8(std::string_view Bytes) {
  while (!Bytes.empty()) {
    const std::size_t Length = SequenceLength(Bytes);
    if (Length == 0) return false;
    Bytes.remove_prefix(Length);
  }
  return true;
}

std::string ShownUtf8(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  while (!Bytes.empty()) {
    const std::size_t Length = SequenceLength(Bytes);
    if (Length != 0) {
      Out.append(Bytes.substr(0, Length));
      Bytes.remove_prefix(Length);
      continue;
    }
    // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 comes out as
    // \xE2\x82A.
    const auto Byte = static_cast<unsigned char>(Bytes.front());
    Out += "\\x";
    Out += UpperDigits[Byte >> 4];
    Out += UpperDigits[Byte & 0xF];
    Bytes.remove_prefix(1);
  }
  return Out;
}

std::string HexBytes(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() * 2);
  for (const char Ch : Bytes) {
    // Without the cast, a signed char of 80 or above would shift to a negative index.
    const auto Byte = static_cast<unsigned char>(Ch);
    Out += Digits[Byte >> 4];
    Out += Digits[Byte & 0xF];
  }
  return Out;
}

std::string DumpJson(const nlohmann::json& Value, int Indent) {
  return Dump(Value, Indent);
}

std::string DumpJson(const nlohmann::ordered_json& Value, int Indent) {
  return Dump(Value, Indent);
}

const char* KindOfNode(mode_t Mode) {
  if (S_ISDIR(Mode)) return "a folder";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISFIFO(Mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(Mode)) return "a socket";
  // A regular file's mode would land here too, so callers must test S_ISREG first.
  return "not a regular file";
}

std::optional<std::string> BrokenLinkWords(const std::string& Path) {
  struct stat Info;
  if (::lstat(Path.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) return std::nullopt;
  if (::stat(Path.c_str(), &Info) == 0) return std::nullopt;
  // Saved at once, because read_symlink below may overwrite errno.
  const int Why = errno;
  if (Why == ELOOP) return "is a symbolic link that loops";
  std::error_code Ignored;
  const std::string Target = std::filesystem::read_symlink(Path, Ignored).string();
  if (Why == ENOENT || Why == ENOTDIR)
    return "is a symbolic link to " + Target + ", which does not exist";
  return "is a symbolic link to " + Target + ", which cannot be followed (" + std::strerror(Why) +
         ")";
}

std::optional<std::string> NotAReadableFileWords(const std::string& Path) {
  struct stat Entry, Info;
  if (::lstat(Path.c_str(), &Entry) != 0) return std::nullopt;
  if (auto Broken = BrokenLinkWords(Path)) return Broken;
  if (::stat(Path.c_str(), &Info) != 0)
    return std::string("cannot be looked at (") + std::strerror(errno) + ")";
  if (!S_ISREG(Info.st_mode)) {
    const std::string Kind = KindOfNode(Info.st_mode);
    // Entry describes the path itself and Info what it leads to, so a link to a folder is reported
    // with its target.
    if (!S_ISLNK(Entry.st_mode)) return "is " + Kind + ", not a file";
    std::error_code Ignored;
    return "is a symbolic link to " + std::filesystem::read_symlink(Path, Ignored).string() +
           ", which is " + Kind + ", not a file";
  }
  // Opening tests the real permission, which mode bits alone do not settle. O_NONBLOCK keeps the
  // open from waiting for a writer if a FIFO has taken the path since the stat.
  const int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Descriptor < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
  ::close(Descriptor);
  return std::nullopt;
}

std::string FilesystemErrorWords(const std::filesystem::filesystem_error& Error) {
  std::string Paths = Error.path1().string();
  // The second path is set by operations on two, such as a rename, giving "A and B: reason".
  if (!Error.path2().empty()) Paths += (Paths.empty() ? "" : " and ") + Error.path2().string();
  return (Paths.empty() ? "" : Paths + ": ") + Error.code().message();
}

}  // namespace gearwind
