// Resampling through libsoxr, linear phase, fed in blocks: the output is
// the one soxr gives for the whole input at once, and soxr's own working
// memory stays a few blocks, whatever the length (given the whole input in
// one call it keeps copies of all of it).
#pragma once

#include <cstddef>

namespace gearwind {

enum class ResampleQuality { High, VeryHigh };

// Frames frames of In (interleaved, Channels wide) from From to To Hz into
// Out, at most Wanted frames; the count made. Throws std::runtime_error
// when soxr fails, std::bad_alloc when the memory it will want is not there
// (soxr does not check its own allocations; a failed one would crash).
std::size_t ResampleFrames(const float* In, std::size_t Frames, int Channels, double From,
                           double To, ResampleQuality Quality, float* Out, std::size_t Wanted);

}  // namespace gearwind
