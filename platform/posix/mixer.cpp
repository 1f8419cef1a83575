// The software device's mixer: advances the device clock by whole output
// frames and mixes every playing buffer into 44.1 kHz interleaved stereo,
// 16-bit, saturating where the sum leaves the 16-bit range.
//
// Each buffer is read at its own rate with linear interpolation between
// neighbouring source frames. The play position advances by exact integer
// steps (see sound_device.h), so a buffer's cursor after any number of
// output frames is the same whether they are mixed in one call or many,
// and whether the mix is kept or discarded. Unsigned 8-bit samples are
// centred and scaled to 16 bits; a mono buffer sounds in both channels.
// At the end of a one-shot buffer the last frame leans towards silence; a
// looping one leans towards its first frame. However a stretch of output is
// cut into calls, it comes out the same, sample for sample.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/posix/sound_device.h"

namespace standin {
namespace device {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are read in place");

// Frames mixed per pass over the buffers: the accumulator stays in cache.
constexpr std::uint32_t BlockFrames = 2048;

// Phase / OutputRate as a 15-bit fraction, from the exact phase alone, so
// that a frame sounds the same however the mixing got to it: 48696 / 65536
// is 32768 / 44100 rounded up only so far that the largest phase stays
// below 32768.
static_assert(OutputRate == 44100, "the fraction scale is worked out for 44.1 kHz");
constexpr std::uint32_t FractionScale = 48696;
constexpr std::int32_t Fraction(std::uint32_t Phase) {
  return static_cast<std::int32_t>((Phase * FractionScale) >> 16);
}
static_assert(Fraction(OutputRate - 1) == 32767 && Fraction(OutputRate / 2) == 16384);

// The product of a 16-bit difference and a 15-bit fraction fits 32 bits.
constexpr std::int32_t Between(std::int32_t A, std::int32_t B, std::int32_t Fraction15) {
  return A + (((B - A) * Fraction15) >> 15);
}

template <int Bits, int Channels>
struct Pcm {
  static constexpr std::uint32_t Align = Channels * Bits / 8;
  static std::int32_t Decode(const std::uint8_t* P) {
    if constexpr (Bits == 8) {
      return (static_cast<std::int32_t>(P[0]) - 128) * 256;
    } else {
      std::int16_t V;
      std::memcpy(&V, P, sizeof V);
      return V;
    }
  }
  static std::int32_t Left(const std::uint8_t* Data, std::uint32_t Frame) {
    return Decode(Data + static_cast<std::size_t>(Frame) * Align);
  }
  static std::int32_t Right(const std::uint8_t* Data, std::uint32_t Frame) {
    return Decode(Data + static_cast<std::size_t>(Frame) * Align + (Channels - 1) * (Bits / 8));
  }
};

// Puts the cursor on Frame; a pass that has run past the end wraps, or ends.
void Land(SoftBuffer& B, std::uint64_t Frame) {
  if (Frame < B.Frames)
    B.Frame = static_cast<std::uint32_t>(Frame);
  else if (B.Looping)
    B.Frame = static_cast<std::uint32_t>(Frame % B.Frames);
  else
    B.Finish();
}

// The cursor's move over one output frame.
inline void Step(std::uint32_t& Frame, std::uint32_t& Phase, std::uint32_t Whole,
                 std::uint32_t Remainder) {
  Frame += Whole;
  Phase += Remainder;
  if (Phase >= OutputRate) {
    Phase -= OutputRate;
    ++Frame;
  }
}

// How many output frames from here on read only whole frames, the cursor's
// and the next one, so that they need no test at the buffer's end.
std::uint32_t ClearRun(const SoftBuffer& B, std::uint32_t Limit) {
  if (B.Frame + 1 >= B.WholeFrames) return 0;
  // Output frame j reads frame Frame + (Phase + j * Rate) / OutputRate,
  // which must stay below WholeFrames - 1.
  const std::uint64_t Room =
      static_cast<std::uint64_t>(B.WholeFrames - 1 - B.Frame) * OutputRate - B.Phase;
  const std::uint64_t Rate = B.Format.nSamplesPerSec;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((Room + Rate - 1) / Rate, Limit));
}

// Mono buffers are summed apart from stereo ones and added to both sides
// once, at the end of the block. Acc holds Channels values per frame.
template <int Bits, int Channels>
void MixWalk(SoftBuffer& B, std::int32_t* __restrict Acc, std::uint32_t Run) {
  using Format = Pcm<Bits, Channels>;
  const std::uint8_t* __restrict const Data = B.Data;
  const std::uint32_t Whole = B.StepWhole;
  const std::uint32_t Remainder = B.StepRemainder;
  std::uint32_t Frame = B.Frame;
  std::uint32_t Phase = B.Phase;
  for (std::uint32_t K = 0; K < Run; ++K) {
    const std::int32_t F = Fraction(Phase);
    Acc[Channels * K] += Between(Format::Left(Data, Frame), Format::Left(Data, Frame + 1), F);
    if constexpr (Channels == 2)
      Acc[2 * K + 1] += Between(Format::Right(Data, Frame), Format::Right(Data, Frame + 1), F);
    Step(Frame, Phase, Whole, Remainder);
  }
  B.Frame = Frame;
  B.Phase = Phase;
}

// A rate that is the output rate divided by Spread (22050 and 11025 Hz, the
// rates sound files most often have, and 44100 Hz itself) repeats the same
// Spread fractions from frame to frame, and is mixed source frame by source
// frame, from the start of one: the same sums as the walk, in fewer steps.
template <int Bits, int Channels, std::uint32_t Spread>
void MixSpread(SoftBuffer& B, std::int32_t* __restrict Acc, std::uint32_t Sources) {
  using Format = Pcm<Bits, Channels>;
  constexpr std::uint32_t SampleBytes = Bits / 8;
  const std::uint8_t* __restrict const From =
      B.Data + static_cast<std::size_t>(B.Frame) * Format::Align;
  // Indices are of address width so that the loops vectorise.
  const std::size_t Count = Sources;
  if constexpr (Spread == 1) {
    for (std::size_t K = 0; K < Count * Channels; ++K)
      Acc[K] += Format::Decode(From + K * SampleBytes);
  } else {
    constexpr std::uint32_t Rate = OutputRate / Spread;
    std::int32_t Fractions[Spread];
    for (std::uint32_t P = 0; P < Spread; ++P) Fractions[P] = Fraction(P * Rate);
    for (std::size_t M = 0; M < Count; ++M) {
#pragma GCC unroll 2
      for (std::size_t C = 0; C < Channels; ++C) {
        const std::int32_t S0 = Format::Decode(From + M * Format::Align + C * SampleBytes);
        const std::int32_t S1 = Format::Decode(From + (M + 1) * Format::Align + C * SampleBytes);
#pragma GCC unroll 4
        for (std::size_t P = 0; P < Spread; ++P)
          Acc[(M * Spread + P) * Channels + C] += Between(S0, S1, Fractions[P]);
      }
    }
  }
  B.Frame += Sources;
}

template <int Bits, int Channels, std::uint32_t Spread>
void MixSpreadRun(SoftBuffer& B, std::int32_t* Acc, std::uint32_t Run) {
  // Walk up to the start of a source frame, take the whole frames in the
  // run, and walk what is left.
  std::uint32_t Lead = B.Phase == 0 ? 0 : (OutputRate - B.Phase) / (OutputRate / Spread);
  Lead = std::min(Lead, Run);
  if (Lead > 0) MixWalk<Bits, Channels>(B, Acc, Lead);
  const std::uint32_t Sources = (Run - Lead) / Spread;
  if (Sources > 0) MixSpread<Bits, Channels, Spread>(B, Acc + Channels * Lead, Sources);
  const std::uint32_t Tail = Run - Lead - Sources * Spread;
  if (Tail > 0) MixWalk<Bits, Channels>(B, Acc + Channels * (Run - Tail), Tail);
}

template <int Bits, int Channels>
void MixClearRun(SoftBuffer& B, std::int32_t* Acc, std::uint32_t Run) {
  switch (B.Format.nSamplesPerSec) {
    case OutputRate:
      return MixSpreadRun<Bits, Channels, 1>(B, Acc, Run);
    case OutputRate / 2:
      return MixSpreadRun<Bits, Channels, 2>(B, Acc, Run);
    case OutputRate / 4:
      return MixSpreadRun<Bits, Channels, 4>(B, Acc, Run);
    default:
      return MixWalk<Bits, Channels>(B, Acc, Run);
  }
}

// One output frame near the end of the buffer, where the next frame may be
// the trailing partial one, the first one again, or nothing.
template <int Bits, int Channels>
void MixEdgeFrame(SoftBuffer& B, std::int32_t* Acc) {
  using Format = Pcm<Bits, Channels>;
  std::uint32_t Next = B.Frame + 1;
  bool NextSounds = true;
  if (Next >= B.Frames) {
    Next = 0;
    NextSounds = B.Looping;
  }
  NextSounds = NextSounds && Next < B.WholeFrames;
  const bool ThisSounds = B.Frame < B.WholeFrames;
  const std::int32_t F = Fraction(B.Phase);
  const std::int32_t L0 = ThisSounds ? Format::Left(B.Data, B.Frame) : 0;
  const std::int32_t L1 = NextSounds ? Format::Left(B.Data, Next) : 0;
  Acc[0] += Between(L0, L1, F);
  if constexpr (Channels == 2) {
    const std::int32_t R0 = ThisSounds ? Format::Right(B.Data, B.Frame) : 0;
    const std::int32_t R1 = NextSounds ? Format::Right(B.Data, Next) : 0;
    Acc[1] += Between(R0, R1, F);
  }
  Step(B.Frame, B.Phase, B.StepWhole, B.StepRemainder);
}

template <int Bits, int Channels>
void MixBuffer(SoftBuffer& B, std::int32_t* Acc, std::uint32_t Frames) {
  std::uint32_t Done = 0;
  while (Done < Frames && B.Playing) {
    std::uint32_t Run = ClearRun(B, Frames - Done);
    if (Run > 0) {
      MixClearRun<Bits, Channels>(B, Acc + Channels * Done, Run);
    } else {
      MixEdgeFrame<Bits, Channels>(B, Acc + Channels * Done);
      Run = 1;
    }
    Done += Run;
    Land(B, B.Frame);
  }
}

struct Block {
  std::int32_t Mono[BlockFrames];
  std::int32_t Stereo[2 * BlockFrames];
  bool AnyMono;
  bool AnyStereo;
};

void Mix(SoftBuffer& B, Block& Into, std::uint32_t Frames) {
  const bool Eight = B.Format.wBitsPerSample == 8;
  if (B.Format.nChannels == 2) {
    if (!Into.AnyStereo) std::fill_n(Into.Stereo, 2 * Frames, 0);
    Into.AnyStereo = true;
    if (Eight)
      MixBuffer<8, 2>(B, Into.Stereo, Frames);
    else
      MixBuffer<16, 2>(B, Into.Stereo, Frames);
  } else {
    if (!Into.AnyMono) std::fill_n(Into.Mono, Frames, 0);
    Into.AnyMono = true;
    if (Eight)
      MixBuffer<8, 1>(B, Into.Mono, Frames);
    else
      MixBuffer<16, 1>(B, Into.Mono, Frames);
  }
}

inline std::int16_t Saturated(std::int32_t V) {
  return static_cast<std::int16_t>(std::clamp(V, -32768, 32767));
}

void Emit(const Block& From, std::int16_t* Out, std::uint32_t Frames) {
  if (From.AnyMono && From.AnyStereo) {
    for (std::uint32_t I = 0; I < Frames; ++I) {
      Out[2 * I] = Saturated(From.Stereo[2 * I] + From.Mono[I]);
      Out[2 * I + 1] = Saturated(From.Stereo[2 * I + 1] + From.Mono[I]);
    }
  } else if (From.AnyMono) {
    for (std::uint32_t I = 0; I < Frames; ++I)
      Out[2 * I] = Out[2 * I + 1] = Saturated(From.Mono[I]);
  } else if (From.AnyStereo) {
    for (std::uint32_t I = 0; I < 2 * Frames; ++I) Out[I] = Saturated(From.Stereo[I]);
  } else {
    std::fill_n(Out, 2 * Frames, std::int16_t{0});
  }
}

// The same steps as mixing, taken all at once: the position is exact, so
// nothing is lost by not walking it frame by frame.
void Advance(SoftBuffer& B, std::uint64_t Frames) {
  const std::uint64_t Total = B.Phase + Frames * B.Format.nSamplesPerSec;
  B.Phase = static_cast<std::uint32_t>(Total % OutputRate);
  Land(B, B.Frame + Total / OutputRate);
}

}  // namespace
}  // namespace device

void MixFrames(std::int16_t* Out, std::uint64_t Frames) {
  device::DeviceState& S = device::State();
  if (Out == nullptr) {
    // Steps small enough that Frames * rate cannot overflow.
    constexpr std::uint64_t Step = std::uint64_t{1} << 32;
    while (Frames > 0) {
      const std::uint64_t N = std::min(Frames, Step);
      for (device::SoftBuffer* B : S.Buffers)
        if (B->Playing) device::Advance(*B, N);
      S.Clock += N;
      Frames -= N;
    }
    return;
  }
  device::Block Mixed;
  while (Frames > 0) {
    const auto N = static_cast<std::uint32_t>(std::min<std::uint64_t>(Frames, device::BlockFrames));
    Mixed.AnyMono = Mixed.AnyStereo = false;
    for (device::SoftBuffer* B : S.Buffers)
      if (B->Playing) device::Mix(*B, Mixed, N);
    device::Emit(Mixed, Out, N);
    Out += 2 * N;
    Frames -= N;
    S.Clock += N;
  }
}

}  // namespace standin
