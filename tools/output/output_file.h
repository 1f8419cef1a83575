// The tool's outputs, and the promise it makes about them: every path is
// checked before any work starts, nothing that is not a regular file is ever
// replaced, no output is one of the command's inputs, and on any error either
// every output appears or none does and every file that stood at those paths
// is as it was.
//
// Each file output is written under a temporary name beside the file it
// becomes. Commit first keeps a second name for every file that is about to
// be replaced, then renames the new files into place; if any step fails, it
// puts back what stood there before. A crash in the middle of a commit is
// not covered.
//
// "-" names standard output, for the outputs that can be streamed; at most
// one output of a command goes there. What is streamed is not held back
// until the commit: a reader of the pipe sees it as it is made.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/output/leftovers.h"

namespace gearwind {

// An output the tool will not write, found before any work: a path that is
// not a regular file, an extension it cannot write, an input, a path named
// twice, a missing folder, a file it may not replace. The message names the
// path as the user gave it and says what to do. A usage mistake.
class OutputRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name that stands for standard output.
constexpr std::string_view StandardOutputName = "-";

// What kind of thing an output holds, as messages name it, and the names it
// may have.
struct OutputKind {
  std::string What;                     // "the audio", "the trace"
  std::vector<std::string> Extensions;  // lower case with the dot; letter case is not compared
  bool MayStream = false;               // "-" allowed
  bool Binary = false;                  // never streamed onto a terminal
};

struct OutputRequest {
  const OutputKind* Kind = nullptr;
  std::string Given;  // the path as the user gave it, or "-"
  std::string Label;  // how messages introduce it ("-o", "--trace"); empty: the path alone
  // False when a file that stands at the path must be kept; Hint then says
  // how to ask for it to be replaced.
  bool MayReplace = true;
  std::string Hint;
};

// Where a writer puts an output.
struct OutputTarget {
  bool Stream = false;              // standard output
  std::filesystem::path Temporary;  // the file to write, when not streamed
  std::string Shown;                // the user's name for it, for messages
  const OutputKind* Kind = nullptr;
};

class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  // Removes every temporary file that was not committed.
  ~OutputSet();

  // Records a file the command reads (Shown: "the scenario flight.scn");
  // no output may be that file, whatever name or link leads to it.
  void Protect(const std::filesystem::path& Input, const std::string& Shown);

  // Checks the output and makes its temporary file. Throws OutputRefused
  // for a path the tool will not write, std::runtime_error when the system
  // will not let it write there.
  OutputTarget Add(const OutputRequest& Request);

  // Puts every file output in place, or, failing, puts back what was there
  // and throws std::runtime_error.
  void Commit();

 private:
  struct Identity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Input {
    Identity File;
    std::string Shown;
  };
  struct Entry {
    OutputTarget Target;
    std::string Named;               // how messages introduce it: "-o out.wav"
    std::filesystem::path Final;     // where it goes, links followed
    bool Existed = false;            // a file stood there when it was checked
    Identity File;                   // that file
    std::filesystem::path Previous;  // the second name kept for it during the commit
    bool MovedAside = false;         // the file itself moved there: no link could be made
    Leftover Registered;             // the temporary file, for an end that skips the destructor
  };

  void RollBack(std::size_t Placed, std::size_t Aside);

  std::vector<Input> Inputs;
  std::vector<Entry> Entries;
  bool Committed = false;
};

// Writes all of Text to Target; throws std::runtime_error naming the
// user's path.
void WriteTextOutput(const OutputTarget& Target, std::string_view Text);

// An output written as it is made, in large blocks: a long render hands
// over its audio and trace a little at a time, and one system call per
// piece would cost more than making them. Opens Target at once; every
// failure throws std::runtime_error naming the user's path.
class OutputStream {
 public:
  static constexpr std::size_t BlockBytes = 1 << 20;

  explicit OutputStream(const OutputTarget& Target);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void Write(const void* Bytes, std::size_t Size);
  void Write(std::string_view Text) { Write(Text.data(), Text.size()); }
  // Writes what is held and closes the file.
  void Close();
  const OutputTarget& Target() const { return Where; }

 private:
  void Flush();

  OutputTarget Where;
  int Fd = -1;
  std::vector<char> Held;
};

// Writes all of Bytes to the file descriptor Fd; false with errno set when
// the system would not take them.
bool WriteAll(int Fd, const void* Bytes, std::size_t Size);

// Why a write to Target failed, from errno, as a user can act on it.
std::string WriteFailure(const OutputTarget& Target, int Error);

// Message with every mention of Target's temporary file put as the user's
// own name for it, for errors that come from a writer of our own files.
std::string InUserTerms(const std::string& Message, const OutputTarget& Target);

}  // namespace gearwind
