// How fast WavRead delivers a large data chunk, against a plain read() of
// the same bytes into a buffer of the same size. Both read a file that sits
// in the page cache, so what is compared is the cost of the path from cache
// to destination: the I/O buffer's extra copy and refill calls against one
// copy straight into the destination.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sound/wav_reader.h"
#include "tests/support/riff_writer.h"
#include "tests/support/scratch.h"

namespace {

constexpr std::uint32_t DataBytes = 64u << 20;

struct BenchFile {
  test_support::ScratchFolder Scratch{"quav-wav-bench"};
  std::filesystem::path Path = Scratch / "bench.wav";
  std::uint32_t DataOffset = 0;
  std::vector<std::uint8_t> Destination;

  BenchFile() : Destination(DataBytes, 0) {
    const riff::Bytes File =
        riff::SimpleWave(riff::PcmFormat(2, 44100, 16), riff::Pattern(DataBytes, 5));
    riff::WriteFile(Path, File);
    DataOffset = static_cast<std::uint32_t>(File.size() - DataBytes);
  }
};

BenchFile& File() {
  static BenchFile Instance;
  return Instance;
}

void BM_WavRead(benchmark::State& State) {
  BenchFile& F = File();
  const std::string Name = F.Path.string();
  for (auto _ : State) {
    HMMIO Handle = nullptr;
    WAVEFORMATEX* Format = nullptr;
    MMCKINFO Riff{};
    MMCKINFO Data{};
    std::uint32_t Got = 0;
    if (WavOpen(Name.c_str(), Handle, Format, Riff) != 0 || WavSeekData(Handle, Data, Riff) != 0 ||
        WavRead(Handle, DataBytes, F.Destination.data(), Data, Got) != 0 || Got != DataBytes) {
      State.SkipWithError("WavRead did not deliver the data chunk");
    }
    WavClose(Handle, Format);
    benchmark::DoNotOptimize(F.Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * DataBytes);
}

// WavRead with an I/O buffer of State.range(0) KiB instead of the default
// one: the figures the default size is chosen by. The file is opened as
// WavOpen opens it but with the size named, and entered as far as the RIFF
// chunk, which is all WavSeekData needs.
void BM_WavReadBufferKiB(benchmark::State& State) {
  BenchFile& F = File();
  std::string Name = F.Path.string();
  for (auto _ : State) {
    MMIOINFO Sized{};
    Sized.cchBuffer = static_cast<LONG>(State.range(0) * 1024);
    HMMIO Handle = mmioOpenA(Name.data(), &Sized, MMIO_ALLOCBUF);
    MMCKINFO Riff{};
    MMCKINFO Data{};
    std::uint32_t Got = 0;
    if (Handle == nullptr || mmioDescend(Handle, &Riff, nullptr, 0) != 0 ||
        WavSeekData(Handle, Data, Riff) != 0 ||
        WavRead(Handle, DataBytes, F.Destination.data(), Data, Got) != 0 || Got != DataBytes) {
      State.SkipWithError("WavRead did not deliver the data chunk");
    }
    if (Handle != nullptr) mmioClose(Handle, 0);
    benchmark::DoNotOptimize(F.Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * DataBytes);
}

void BM_PlainRead(benchmark::State& State) {
  BenchFile& F = File();
  for (auto _ : State) {
    const int Descriptor = ::open(F.Path.c_str(), O_RDONLY);
    std::uint32_t Got = 0;
    if (Descriptor >= 0 && ::lseek(Descriptor, F.DataOffset, SEEK_SET) == F.DataOffset) {
      while (Got < DataBytes) {
        const ssize_t N = ::read(Descriptor, F.Destination.data() + Got, DataBytes - Got);
        if (N <= 0) break;
        Got += static_cast<std::uint32_t>(N);
      }
    }
    if (Got != DataBytes) State.SkipWithError("read() did not deliver the data chunk");
    if (Descriptor >= 0) ::close(Descriptor);
    benchmark::DoNotOptimize(F.Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * DataBytes);
}

// The floor for any reader that goes through an I/O buffer: read() into a
// buffer of the stand-in's default size (256 KiB), then copy it out. Where
// WavRead falls short of one plain read(), this shows how much of the gap is
// the second copy itself rather than the reader or the file layer.
void BM_ReadThroughBuffer(benchmark::State& State) {
  BenchFile& F = File();
  std::vector<std::uint8_t> Buffer(256 * 1024);
  for (auto _ : State) {
    const int Descriptor = ::open(F.Path.c_str(), O_RDONLY);
    std::uint32_t Got = 0;
    if (Descriptor >= 0 && ::lseek(Descriptor, F.DataOffset, SEEK_SET) == F.DataOffset) {
      while (Got < DataBytes) {
        const ssize_t N = ::read(Descriptor, Buffer.data(), Buffer.size());
        if (N <= 0) break;
        const std::uint32_t Take =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(N), DataBytes - Got);
        std::memcpy(F.Destination.data() + Got, Buffer.data(), Take);
        Got += Take;
      }
    }
    if (Got != DataBytes) State.SkipWithError("read() did not deliver the data chunk");
    if (Descriptor >= 0) ::close(Descriptor);
    benchmark::DoNotOptimize(F.Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * DataBytes);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadThroughBuffer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WavRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WavReadBufferKiB)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Arg(8)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
