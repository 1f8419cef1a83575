// The render loop's speed on a ten-minute flight, mixing only: the audio is
// mixed and counted, and no file is written. The web studio measures the
// same flight with the same code in the browser.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "tools/input/scenario.h"
#include "tools/render/render.h"
#include "tools/sounds/sound_stage.h"

namespace {

void RenderTenMinutes(benchmark::State& State) {
  const auto Module = std::filesystem::absolute(QUAV_MODULE);
  std::ifstream In(QUAV_FLIGHT);
  std::ostringstream Text;
  Text << In.rdbuf();
  const gearwind::Flight Run = gearwind::ParseInput(Text.str(), "ten_minutes.scn");
  gearwind::SoundStage Stage(std::nullopt);
  double Frames = 0;
  for (auto _ : State) {
    Frames = 0;
    gearwind::RenderFlight(Run, Module, [&Frames](const std::int16_t*, std::size_t Count) {
      Frames += static_cast<double>(Count);
    });
  }
  State.counters["real_time_factor"] = benchmark::Counter(
      Frames / 44100.0 * static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RenderTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
