// An input file as the readers take it, once or several times over (a
// snapshot file is read through once to check it and learn its span, and
// again to render it).
//
// A regular file is opened once and each pass reads it from that one
// descriptor, whatever becomes of its name meanwhile. Anything else can be
// read only once: a named pipe, the /dev/fd/N of a process substitution
// (bash's <(...)), a terminal. It is read whole when it is opened into a
// spool of the reader's own, a temporary file that has no name, which goes
// with the process however it ends; its first block is held to the binary
// rule before the rest is read, so a binary stream costs one block.
//
// Reading polls for a stop request between blocks, and a stop request ends
// an open or a read that waits on a pipe.
#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace gearwind {

// One pass over an input's bytes, from the first.
class InputPass {
 public:
  InputPass(int From, const std::string& Called);
  InputPass(const InputPass&) = delete;
  InputPass& operator=(const InputPass&) = delete;

  std::istream& Stream() { return In; }

 private:
  class Blocks : public std::streambuf {
   public:
    Blocks(int From, const std::string& Called);

   protected:
    int_type underflow() override;

   private:
    int Fd;
    std::string Shown;
    long long Offset = 0;
    std::vector<char> Block;
  };

  Blocks Buffer;
  std::istream In;
};

class InputFile {
 public:
  // Throws InputError when Path will not open (no such file, a folder,
  // not readable) or a spooled stream is binary; std::runtime_error when
  // the spool cannot be written; Interrupted on a stop request.
  explicit InputFile(const std::string& Path);
  ~InputFile();
  InputFile(InputFile&& Other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Path() const { return Shown; }
  // True when the input could be read only once and was spooled.
  bool Spooled() const { return Spool; }

  // A new pass from the first byte.
  std::unique_ptr<InputPass> Read() const;
  // The whole input, its first block held to the binary rule before the
  // rest is read.
  std::string ReadAll() const;

 private:
  void SpoolFrom(int Source);

  std::string Shown;
  int Fd = -1;
  bool Spool = false;
};

}  // namespace gearwind
