// Fuzzes the WAV reader on the stand-in file layer: any bytes are written to
// a file and run through open, seek to data, reads of several sizes and
// close. Besides the sanitizers it checks what must hold for any input:
// nothing is left open or allocated, a failed open leaves both
// out-parameters null, no read delivers more than asked or than the chunk
// has left, and every byte delivered is the file's byte at that offset.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/standin.h"
#include "sound/wav_reader.h"

namespace {

void Check(bool Holds, const char* What) {
  if (!Holds) {
    std::fprintf(stderr, "wav_reader_fuzz: %s\n", What);
    std::abort();
  }
}

struct ScratchFile {
  std::string Path = (std::filesystem::temp_directory_path() /
                      ("quav-wav-fuzz-" + std::to_string(::getpid()) + ".wav"))
                         .string();
  ~ScratchFile() { std::remove(Path.c_str()); }
};

// Request sizes: nothing, a byte, odd ones, and ones that cross I/O buffers.
constexpr std::uint32_t Requests[] = {0, 1, 3, 4096, 65537, 300000, 1u << 20};
constexpr std::uint32_t Largest = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Input, std::size_t Size) {
  static ScratchFile Scratch;
  static std::vector<std::uint8_t> Destination(Largest);

  std::FILE* Out = std::fopen(Scratch.Path.c_str(), "wb");
  Check(Out != nullptr, "cannot write the scratch file");
  if (Size > 0) Check(std::fwrite(Input, 1, Size, Out) == Size, "short write of the scratch file");
  std::fclose(Out);

  HMMIO File = nullptr;
  WAVEFORMATEX* Format = nullptr;
  MMCKINFO Riff{};
  if (WavOpen(Scratch.Path.c_str(), File, Format, Riff) != 0) {
    Check(File == nullptr && Format == nullptr, "failed open left an out-parameter set");
  } else {
    Check(File != nullptr && Format != nullptr, "open succeeded without a handle and a block");
    // The block is 18 + cbSize bytes: touching its last byte lets the
    // address sanitizer catch a block too short for its extra bytes.
    volatile std::uint8_t Last = reinterpret_cast<std::uint8_t*>(Format)[17 + Format->cbSize];
    (void)Last;

    MMCKINFO Data{};
    if (WavSeekData(File, Data, Riff) == 0) {
      std::uint64_t Offset = Data.dwDataOffset;
      for (std::uint32_t Request : Requests) {
        const std::uint32_t Left = Data.cksize;
        std::uint32_t Got = 0xFFFFFFFFu;
        const int Code = WavRead(File, Request, Destination.data(), Data, Got);
        const std::uint32_t Clamped = Request < Left ? Request : Left;
        if (Code == 1) {
          Check(Got == 0 && Data.cksize == Left, "failed buffer query changed the chunk");
          continue;
        }
        Check(Data.cksize == Left - Clamped, "the chunk was not lowered by the clamped request");
        if (Code != 0) {
          Check(Got == 0, "a failed read reported bytes");
          break;  // the position is no longer known
        }
        Check(Got == Clamped, "a successful read delivered other than the clamped request");
        Check(Offset + Got <= Size, "a read delivered bytes beyond the end of the file");
        Check(Got == 0 || std::memcmp(Destination.data(), Input + Offset, Got) == 0,
              "a read delivered bytes that are not the file's");
        Offset += Got;
      }
    }
  }
  Check(WavClose(File, Format) == 0 && File == nullptr && Format == nullptr,
        "close did not clear both");
  const standin::LiveCounts Live = standin::Live();
  Check(Live.OpenFiles == 0 && Live.GlobalBlocks == 0, "a file or block was left behind");
  return 0;
}
