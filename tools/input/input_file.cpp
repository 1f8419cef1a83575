/*
 * Turns a path into one descriptor that can be read from byte 0 any number of times, and serves
 * its bytes as a stream or as one string. The constructor keeps a regular file's descriptor as it
 * is and copies anything else into a nameless file, after which both are read alike. Passes share
 * the descriptor, but each gives pread its own offset, so one does not move another. A pass does
 * not own the descriptor, so it must not be read once the InputFile holding it is destroyed.
 */
#include "tools/input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "host/text_reader.h"
#include "tools/input/input_error.h"
#include "tools/output/leftovers.h"
#include "tools/output/output_file.h"
#include "tools/output/stop.h"

namespace gearwind {

namespace {

constexpr std::size_t BlockBytes = 1 << 16;

[[noreturn]] void CannotRead(const std::string& Shown, int Error) {
  throw InputError(Shown, 0, std::string("cannot read the file (") + std::strerror(Error) + ")");
}

// Up to Size bytes at Offset, or from where the descriptor stands when
// Offset is negative; waits that a stop request cuts short end in a poll.
std::size_t ReadSome(int Fd, char* Into, std::size_t Size, long long Offset,
                     const std::string& Shown) {
  // EINTR means a signal came before any byte was read, so the same call can be repeated without
  // loss once StopIfAsked has had its chance to throw.
  for (;;) {
    const ssize_t Got = Offset < 0 ? read(Fd, Into, Size) : pread(Fd, Into, Size, Offset);
    if (Got >= 0) return static_cast<std::size_t>(Got);
    if (errno != EINTR) CannotRead(Shown, errno);
    StopIfAsked();
  }
}

}  // namespace

InputPass::Blocks::Blocks(int From, const std::string& Called)
    : Fd(From), Shown(Called), Block(BlockBytes) {}

InputPass::Blocks::int_type InputPass::Blocks::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  StopIfAsked();
  const std::size_t Got = ReadSome(Fd, Block.data(), Block.size(), Offset, Shown);
  if (Got == 0) return traits_type::eof();
  Offset += static_cast<long long>(Got);
  setg(Block.data(), Block.data(), Block.data() + Got);
  return traits_type::to_int_type(*gptr());
}

InputPass::InputPass(int From, const std::string& Called) : Buffer(From, Called), In(&Buffer) {}

InputFile::InputFile(const std::string& Path) : Shown(Path) {
  int Opened = -1;
  // An open of a named pipe waits for its writer.
  while ((Opened = open(Path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
    if (errno != EINTR) throw host::CannotOpenInput(Path, errno);
    StopIfAsked();
  }
  struct stat Info {};
  const bool Stated = fstat(Opened, &Info) == 0;
  if (!Stated || S_ISDIR(Info.st_mode)) {
    // Taken before close, which may overwrite errno.
    const int Error = Stated ? EISDIR : errno;
    close(Opened);
    throw host::CannotOpenInput(Path, Error);
  }
  if (S_ISREG(Info.st_mode)) {
    Fd = Opened;
    return;
  }
  try {
    SpoolFrom(Opened);
  } catch (...) {
    close(Opened);
    throw;
  }
  close(Opened);
}

void InputFile::SpoolFrom(int Source) {
  const int Into = MakeNamelessFile();
  if (Into < 0)
    throw std::runtime_error(Shown +
                             ": it can be read only once (a pipe, say), and no temporary "
                             "file could be made to hold it (" +
                             std::strerror(errno) + "); give the file itself");
  // The writes leave this descriptor at its end, but later reads pass an explicit offset, so no
  // rewind is needed.
  Fd = Into;
  Spool = true;
  std::vector<char> Block(BlockBytes);
  std::string Head;
  for (;;) {
    StopIfAsked();
    const std::size_t Got = ReadSome(Source, Block.data(), Block.size(), -1, Shown);
    if (Got == 0) break;
    // A pipe may hand over a few bytes at a time, so the check runs again on the growing head
    // until it holds TextCheckBytes. It comes before the write, so a refused block is not spooled.
    if (Head.size() < host::TextCheckBytes) {
      Head.append(Block.data(), std::min(Got, host::TextCheckBytes - Head.size()));
      host::RefuseBinaryInput(Head, Shown);
    }
    if (!WriteAll(Into, Block.data(), Got))
      throw std::runtime_error(
          Shown +
          ": it can be read only once (a pipe, say), and the temporary file that holds it in " +
          std::filesystem::temp_directory_path().string() + " would not take it (" +
          std::strerror(errno) + "); free some space there, or give the file itself");
  }
}

InputFile::~InputFile() {
  if (Fd >= 0) close(Fd);
}

InputFile::InputFile(InputFile&& Other) noexcept
    : Shown(std::move(Other.Shown)), Fd(Other.Fd), Spool(Other.Spool) {
  // With -1 the source's destructor closes nothing, so the descriptor keeps one owner.
  Other.Fd = -1;
}

std::unique_ptr<InputPass> InputFile::Read() const {
  return std::make_unique<InputPass>(Fd, Shown);
}

std::string InputFile::ReadAll() const {
  std::string Text;
  std::vector<char> Block(BlockBytes);
  for (long long Offset = 0;;) {
    StopIfAsked();
    const std::size_t Got = ReadSome(Fd, Block.data(), Block.size(), Offset, Shown);
    if (Got == 0) break;
    // True for the first block alone, as Offset has grown by the next turn; an empty file ends the
    // loop before this check and gives an empty string.
    if (Offset == 0) host::RefuseBinaryInput(std::string_view(Block.data(), Got), Shown);
    Text.append(Block.data(), Got);
    Offset += static_cast<long long>(Got);
  }
  return Text;
}

}  // namespace gearwind
