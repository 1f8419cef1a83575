#include "tools/audio/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "tools/output/stop.h"

namespace gearwind {

namespace {

// Input frames per call at a ratio of 1; fewer when upsampling, so that what
// soxr holds between calls stays about this many output frames.
constexpr std::size_t BlockFrames = 16384;
// Above what soxr allocates for its filters and buffers at these block sizes
// (measured at most a few MiB from 1 kHz to 768 kHz both ways).
constexpr std::size_t SoxrWorkingBytes = std::size_t{16} << 20;

struct Deleter {
  void operator()(soxr* Resampler) const { soxr_delete(Resampler); }
};

}  // namespace

std::size_t ResampleFrames(const float* In, std::size_t Frames, int Channels, double From,
                           double To, ResampleQuality Quality, float* Out, std::size_t Wanted) {
  // Asked for, and given back, before soxr asks: a shortage shows here as
  // an exception and not in soxr as a crash.
  std::unique_ptr<char[]>(new char[SoxrWorkingBytes]).reset();
  const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t Recipe = soxr_quality_spec(
      Quality == ResampleQuality::VeryHigh ? SOXR_VHQ : SOXR_HQ, SOXR_LINEAR_PHASE);
  const soxr_runtime_spec_t Runtime = soxr_runtime_spec(1);
  soxr_error_t Error = nullptr;
  const std::unique_ptr<soxr, Deleter> Resampler(
      soxr_create(From, To, static_cast<unsigned>(Channels), &Error, &Io, &Recipe, &Runtime));
  if (Error || !Resampler) throw std::runtime_error(std::string("resampling failed: ") + Error);

  const auto C = static_cast<std::size_t>(Channels);
  const std::size_t Block =
      std::max<std::size_t>(64, static_cast<std::size_t>(BlockFrames * std::min(1.0, From / To)));
  std::size_t Read = 0, Made = 0;
  while (Made < Wanted) {
    StopIfAsked();
    // An empty input, once the input is over, asks soxr for its last frames.
    const std::size_t Give = std::min(Block, Frames - Read);
    std::size_t Taken = 0, Given = 0;
    Error = soxr_process(Resampler.get(), Give ? In + Read * C : nullptr, Give, &Taken,
                         Out + Made * C, Wanted - Made, &Given);
    if (Error) throw std::runtime_error(std::string("resampling failed: ") + Error);
    Read += Taken;
    Made += Given;
    if (Give == 0 && Given == 0) break;
  }
  return Made;
}

}  // namespace gearwind
