// Where a render's time goes, side by side in one process on one flight:
// the render as the tool runs it, its audio written to a file; the same
// render mixing only, its audio counted and dropped; and the same number of
// bytes written to a file in 1 MiB blocks, as dd bs=1M writes them. The
// render should take little more than the other two together.
//
//   audio_write_bench --flight=FLIGHT.scn [--benchmark_...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/standin.h"
#include "tools/audio/audio_file.h"
#include "tools/input/scenario.h"
#include "tools/output/output_file.h"
#include "tools/render/render.h"
#include "tools/sounds/sound_stage.h"

namespace {

namespace fs = std::filesystem;

std::string FlightPath;

fs::path Scratch() {
  static const fs::path Folder = [] {
    const fs::path Made =
        fs::temp_directory_path() / ("audio-write-bench-" + std::to_string(getpid()));
    fs::create_directories(Made);
    return Made;
  }();
  return Folder;
}

// Renders the flight; Write, when true, writes its audio through the tool's
// audio writer to a file in the scratch folder.
std::uint64_t Render(bool Write) {
  gearwind::FlightReader Input(FlightPath);
  const gearwind::FlightSpan Span = Input.Span();
  const gearwind::RenderWindow Window = gearwind::WindowOf(Span);
  const std::uint64_t Frames = gearwind::AudioFrames(Span, Window);
  gearwind::OutputTarget Target;
  Target.Temporary = Scratch() / "render.wav";
  Target.Shown = "render.wav";
  Target.Kind = &gearwind::AudioOutput;
  // The writer opens the file that the output set would have made.
  close(open(Target.Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  std::optional<gearwind::AudioWriter> Audio;
  if (Write)
    Audio.emplace(Target, static_cast<int>(standin::OutputRate), standin::OutputChannels, Frames);
  std::uint64_t Mixed = 0;
  gearwind::RenderOptions Options;
  Options.Lanes = gearwind::LaneDetail::None;
  Options.Audio = [&](const std::int16_t* Samples, std::size_t Count) {
    Mixed += Count;
    if (Audio) Audio->Write({Samples, Count * standin::OutputChannels});
  };
  gearwind::RenderFeed(
      Span, [&Input](gearwind::Snapshot& Shot) { return Input.Next(Shot); }, QUAV_MODULE, Options);
  if (Audio) Audio->Close();
  return Mixed;
}

void RenderToFile(benchmark::State& State) {
  gearwind::SoundStage Stage(std::nullopt);
  std::uint64_t Frames = 0;
  for (auto _ : State) Frames = Render(true);
  State.counters["bytes"] = static_cast<double>(Frames * 4);
}

void MixOnly(benchmark::State& State) {
  gearwind::SoundStage Stage(std::nullopt);
  std::uint64_t Frames = 0;
  for (auto _ : State) Frames = Render(false);
  State.counters["bytes"] = static_cast<double>(Frames * 4);
}

// The render's bytes, 1 MiB a write() into a new file, as dd bs=1M does.
void WriteLikeDd(benchmark::State& State) {
  gearwind::FlightReader Input(FlightPath);
  const std::uint64_t Bytes =
      gearwind::AudioFrames(Input.Span(), gearwind::WindowOf(Input.Span())) * 4 + 44;
  std::vector<char> Block(1 << 20, 1);
  const fs::path Path = Scratch() / "dd.bin";
  for (auto _ : State) {
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (Fd < 0) throw std::runtime_error("cannot make " + Path.string());
    for (std::uint64_t Left = Bytes; Left > 0;) {
      const std::size_t Size =
          static_cast<std::size_t>(std::min<std::uint64_t>(Left, Block.size()));
      if (!gearwind::WriteAll(Fd, Block.data(), Size)) throw std::runtime_error("write failed");
      Left -= Size;
    }
    close(Fd);
  }
  State.counters["bytes"] = static_cast<double>(Bytes);
}

}  // namespace

BENCHMARK(RenderToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MixOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteLikeDd)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  std::vector<char*> Rest;
  for (int I = 0; I < argc; ++I) {
    // The render loads its sounds from a scratch folder of its own, where a
    // relative path would no longer lead to the flight.
    if (std::strncmp(argv[I], "--flight=", 9) == 0)
      FlightPath = fs::absolute(argv[I] + 9).string();
    else
      Rest.push_back(argv[I]);
  }
  if (FlightPath.empty()) {
    std::fprintf(stderr, "audio_write_bench: give the flight, --flight=FLIGHT.scn\n");
    return 2;
  }
  int Count = static_cast<int>(Rest.size());
  benchmark::Initialize(&Count, Rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code Ignored;
  fs::remove_all(Scratch(), Ignored);
  return 0;
}
