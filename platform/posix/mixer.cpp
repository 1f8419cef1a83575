// The software device's mixer: advances the device clock by whole output
// frames and mixes every playing buffer into 44.1 kHz interleaved stereo,
// 16-bit, saturating where the sum leaves the 16-bit range.
//
// Each buffer is read at its own rate with linear interpolation between
// neighbouring source frames. The play position advances by exact integer
// steps (see sound_device.h), so a buffer's cursor after any number of
// output frames is the same whether they are mixed in one call or many,
// and whether the mix is kept or discarded. Unsigned 8-bit samples are
// centred and scaled to 16 bits, wider ones heard through their top 16
// bits; a mono buffer sounds in both channels, and one of three or more
// channels is folded to stereo (see FrameReader).
// At the end of a one-shot buffer the last frame leans towards silence; a
// looping one leans towards its first frame. However a stretch of output is
// cut into calls, it comes out the same, sample for sample.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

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

// A block's first buffer of a layout sets its sums, and the others add to
// them, which spares clearing the block before the first and reading it back.
template <bool First>
void Put(std::int32_t& Sum, std::int32_t Value) {
  if constexpr (First)
    Sum = Value;
  else
    Sum += Value;
}

// How a sample is stored. Integer PCM wider than 16 bits is heard through
// its top 16 bits, the two last bytes of each little-endian sample: 24, 32
// and 64 bits (and any other whole-byte width) alike. IEEE float is mixed
// at 32 and 64 bits; the other widths the device accepts, which nothing
// writes, sound as silence.
enum class Kind { Unsigned8, Signed16, Wide, Float32, Float64, Mute };

Kind KindOf(WORD Tag, const WAVEFORMATEX& F) {
  if (Tag == WAVE_FORMAT_PCM)
    return F.wBitsPerSample == 8    ? Kind::Unsigned8
           : F.wBitsPerSample == 16 ? Kind::Signed16
                                    : Kind::Wide;
  return F.wBitsPerSample == 32   ? Kind::Float32
         : F.wBitsPerSample == 64 ? Kind::Float64
                                  : Kind::Mute;
}

template <typename T>
std::int32_t FromFloat(T V) {
  // NaN compares false both ways and lands on 0.
  const T Scaled = V * T(32768);
  if (!(Scaled > T(-32768))) return Scaled <= T(-32768) ? -32768 : 0;
  if (!(Scaled < T(32767))) return 32767;
  return static_cast<std::int32_t>(Scaled);
}

template <Kind K>
std::int32_t Decode(const std::uint8_t* P, std::uint32_t SampleBytes) {
  if constexpr (K == Kind::Unsigned8) {
    return (static_cast<std::int32_t>(P[0]) - 128) * 256;
  } else if constexpr (K == Kind::Float32) {
    float V;
    std::memcpy(&V, P, sizeof V);
    return FromFloat(V);
  } else if constexpr (K == Kind::Float64) {
    double V;
    std::memcpy(&V, P, sizeof V);
    return FromFloat(V);
  } else {
    std::int16_t V;
    std::memcpy(&V, P + (K == Kind::Wide ? SampleBytes - 2 : 0), sizeof V);
    return V;
  }
}

// The frame's sound in the mix's channels: a mono buffer's one channel, a
// stereo buffer's two, or, from three channels up, a fold to stereo: the
// odd channels (first, third, ...) averaged to the left, the even ones
// (second, fourth, ...) to the right. The fold knows no speaker layout, so
// a centre channel, for instance, sounds on the left only.
constexpr int Folded = 0;

template <Kind K, int Layout>
struct FrameReader {
  static constexpr int Channels = Layout == 1 ? 1 : 2;
  // Widths known from the kind alone are constants, so that the usual
  // formats address their samples without a multiplication by a variable.
  static constexpr std::uint32_t KnownBytes = K == Kind::Unsigned8  ? 1
                                              : K == Kind::Signed16 ? 2
                                              : K == Kind::Float32  ? 4
                                              : K == Kind::Float64  ? 8
                                                                    : 0;
  static std::int32_t Side(const SoftBuffer& B, const std::uint8_t* Data, std::uint32_t Frame,
                           std::uint32_t First) {
    const std::uint32_t SampleBytes = KnownBytes != 0 ? KnownBytes : B.SampleBytes;
    const std::uint32_t Align =
        KnownBytes != 0 && Layout != Folded ? KnownBytes * Layout : B.BlockAlign;
    const std::uint8_t* At = Data + static_cast<std::size_t>(Frame) * Align;
    if constexpr (Layout != Folded) {
      return Decode<K>(At + First * SampleBytes, SampleBytes);
    } else {
      std::int32_t Sum = 0;
      std::uint32_t Count = 0;
      for (std::uint32_t C = First; C < B.Format.nChannels; C += 2, ++Count)
        Sum += Decode<K>(At + C * SampleBytes, SampleBytes);
      return Sum / static_cast<std::int32_t>(Count);
    }
  }
  // Data is the buffer's own memory, passed apart so that a caller may hold
  // it in a restricted pointer.
  static std::int32_t Left(const SoftBuffer& B, const std::uint8_t* Data, std::uint32_t Frame) {
    return Side(B, Data, Frame, 0);
  }
  static std::int32_t Right(const SoftBuffer& B, const std::uint8_t* Data, std::uint32_t Frame) {
    return Side(B, Data, Frame, 1);
  }
};

// Puts the cursor on Frame; a pass that has run past the end wraps, or ends.
// Frame may be wider than the cursor: a skip of any length lands here too.
template <typename Count>
void Land(SoftBuffer& B, Count Frame) {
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

// Mono buffers are summed apart from the others and added to both sides
// once, at the end of the block. Acc holds the layout's channels per frame.
template <Kind K, int Layout, bool First>
void MixWalk(SoftBuffer& B, std::int32_t* __restrict Acc, std::uint32_t Run) {
  using Layout_ = FrameReader<K, Layout>;
  constexpr int Channels = Layout_::Channels;
  const std::uint8_t* __restrict const Data = B.Data;
  const std::uint32_t Whole = B.StepWhole;
  const std::uint32_t Remainder = B.StepRemainder;
  std::uint32_t Frame = B.Frame;
  std::uint32_t Phase = B.Phase;
  for (std::uint32_t I = 0; I < Run; ++I) {
    const std::int32_t F = Fraction(Phase);
    Put<First>(Acc[Channels * I],
               Between(Layout_::Left(B, Data, Frame), Layout_::Left(B, Data, Frame + 1), F));
    if constexpr (Channels == 2)
      Put<First>(Acc[2 * I + 1],
                 Between(Layout_::Right(B, Data, Frame), Layout_::Right(B, Data, Frame + 1), F));
    Step(Frame, Phase, Whole, Remainder);
  }
  B.Frame = Frame;
  B.Phase = Phase;
}

// A rate that is the output rate divided by Spread (22050 and 11025 Hz, the
// rates sound files most often have, and 44100 Hz itself) repeats the same
// Spread fractions from frame to frame, and is mixed source frame by source
// frame, from the start of one: the same sums as the walk, in fewer steps,
// in loops the compiler vectorises. Only mono and stereo of a width known
// from the kind take this path.
template <Kind K, int Layout, std::uint32_t Spread, bool First>
void MixSpread(SoftBuffer& B, std::int32_t* __restrict Acc, std::uint32_t Sources) {
  constexpr std::uint32_t SampleBytes = FrameReader<K, Layout>::KnownBytes;
  constexpr std::uint32_t Channels = Layout;
  constexpr std::uint32_t Align = SampleBytes * Channels;
  const std::uint8_t* __restrict const From = B.Data + static_cast<std::size_t>(B.Frame) * Align;
  // Indices are of address width so that the loops vectorise.
  const std::size_t Count = Sources;
  std::size_t Start = 0;
#if defined(__wasm_simd128__)
  // The WebAssembly compiler does not vectorise the commonest case, 16-bit
  // mono at half the output rate, by itself: eight source frames at a time,
  // each giving two output frames, the same sums as below. The fractions
  // are 0 and one half, so the first frame of each pair is the source frame
  // itself and the second the source frame plus half the step to the next,
  // rounded down, as the multiplication and shift below round it.
  if constexpr (K == Kind::Signed16 && Layout == 1 && Spread == 2) {
    static_assert(Fraction(0) == 0 && Fraction(OutputRate / 2) == 1 << 14);
    for (; Start + 8 <= Count; Start += 8) {
      const v128_t This = wasm_v128_load(From + 2 * Start);
      const v128_t Next = wasm_v128_load(From + 2 * Start + 2);
      std::int32_t* To = Acc + 2 * Start;
      const auto Store = [](std::int32_t* At, v128_t Value) {
        wasm_v128_store(At, First ? Value : wasm_i32x4_add(wasm_v128_load(At), Value));
      };
      const auto Add = [&](v128_t S0, v128_t S1, std::int32_t* At) {
        const v128_t Half = wasm_i32x4_add(S0, wasm_i32x4_shr(wasm_i32x4_sub(S1, S0), 1));
        Store(At, wasm_i32x4_shuffle(S0, Half, 0, 4, 1, 5));
        Store(At + 4, wasm_i32x4_shuffle(S0, Half, 2, 6, 3, 7));
      };
      Add(wasm_i32x4_extend_low_i16x8(This), wasm_i32x4_extend_low_i16x8(Next), To);
      Add(wasm_i32x4_extend_high_i16x8(This), wasm_i32x4_extend_high_i16x8(Next), To + 8);
    }
  }
#endif
  if constexpr (Spread == 1) {
    for (std::size_t I = 0; I < Count * Channels; ++I)
      Put<First>(Acc[I], Decode<K>(From + I * SampleBytes, SampleBytes));
  } else {
    constexpr std::uint32_t Rate = OutputRate / Spread;
    std::int32_t Fractions[Spread];
    for (std::uint32_t P = 0; P < Spread; ++P) Fractions[P] = Fraction(P * Rate);
    for (std::size_t M = Start; M < Count; ++M) {
#pragma GCC unroll 2
      for (std::size_t C = 0; C < Channels; ++C) {
        const std::int32_t S0 = Decode<K>(From + M * Align + C * SampleBytes, SampleBytes);
        const std::int32_t S1 = Decode<K>(From + (M + 1) * Align + C * SampleBytes, SampleBytes);
#pragma GCC unroll 4
        for (std::size_t P = 0; P < Spread; ++P)
          Put<First>(Acc[(M * Spread + P) * Channels + C], Between(S0, S1, Fractions[P]));
      }
    }
  }
  B.Frame += Sources;
}

template <Kind K, int Layout, std::uint32_t Spread, bool First>
void MixSpreadRun(SoftBuffer& B, std::int32_t* Acc, std::uint32_t Run) {
  // Walk up to the start of a source frame, take the whole frames in the
  // run, and walk what is left.
  std::uint32_t Lead = B.Phase == 0 ? 0 : (OutputRate - B.Phase) / (OutputRate / Spread);
  Lead = std::min(Lead, Run);
  if (Lead > 0) MixWalk<K, Layout, First>(B, Acc, Lead);
  const std::uint32_t Sources = (Run - Lead) / Spread;
  if (Sources > 0) MixSpread<K, Layout, Spread, First>(B, Acc + Layout * Lead, Sources);
  const std::uint32_t Tail = Run - Lead - Sources * Spread;
  if (Tail > 0) MixWalk<K, Layout, First>(B, Acc + Layout * (Run - Tail), Tail);
}

template <Kind K, int Layout, bool First>
void MixClearRun(SoftBuffer& B, std::int32_t* Acc, std::uint32_t Run) {
  if constexpr (Layout != Folded && FrameReader<K, Layout>::KnownBytes != 0) {
    switch (B.Format.nSamplesPerSec) {
      case OutputRate:
        return MixSpreadRun<K, Layout, 1, First>(B, Acc, Run);
      case OutputRate / 2:
        return MixSpreadRun<K, Layout, 2, First>(B, Acc, Run);
      case OutputRate / 4:
        return MixSpreadRun<K, Layout, 4, First>(B, Acc, Run);
      default:
        break;
    }
  }
  MixWalk<K, Layout, First>(B, Acc, Run);
}

// One output frame near the end of the buffer, where the next frame may be
// the trailing partial one, the first one again, or nothing.
template <Kind K, int Layout, bool First>
void MixEdgeFrame(SoftBuffer& B, std::int32_t* Acc) {
  using Layout_ = FrameReader<K, Layout>;
  std::uint32_t Next = B.Frame + 1;
  bool NextSounds = true;
  if (Next >= B.Frames) {
    Next = 0;
    NextSounds = B.Looping;
  }
  NextSounds = NextSounds && Next < B.WholeFrames;
  const bool ThisSounds = B.Frame < B.WholeFrames;
  const std::int32_t F = Fraction(B.Phase);
  const std::int32_t L0 = ThisSounds ? Layout_::Left(B, B.Data, B.Frame) : 0;
  const std::int32_t L1 = NextSounds ? Layout_::Left(B, B.Data, Next) : 0;
  Put<First>(Acc[0], Between(L0, L1, F));
  if constexpr (Layout_::Channels == 2) {
    const std::int32_t R0 = ThisSounds ? Layout_::Right(B, B.Data, B.Frame) : 0;
    const std::int32_t R1 = NextSounds ? Layout_::Right(B, B.Data, Next) : 0;
    Put<First>(Acc[1], Between(R0, R1, F));
  }
  Step(B.Frame, B.Phase, B.StepWhole, B.StepRemainder);
}

// Each output frame of the block is mixed once, so a first buffer sets each
// of its sums once; what it leaves after its end is cleared.
template <Kind K, int Layout, bool First>
void MixBuffer(SoftBuffer& B, std::int32_t* Acc, std::uint32_t Frames) {
  constexpr int Channels = Layout == 1 ? 1 : 2;
  std::uint32_t Done = 0;
  while (Done < Frames && B.Playing) {
    std::uint32_t Run = ClearRun(B, Frames - Done);
    if (Run > 0) {
      MixClearRun<K, Layout, First>(B, Acc + Channels * Done, Run);
    } else {
      MixEdgeFrame<K, Layout, First>(B, Acc + Channels * Done);
      Run = 1;
    }
    Done += Run;
    Land(B, B.Frame);
  }
  if constexpr (First) std::fill(Acc + Channels * Done, Acc + Channels * Frames, 0);
}

// Each pairing of kind and layout a function of its own, apart from the
// loop over the buffers, which would otherwise take in all thirty.
template <Kind K, int Layout>
[[gnu::noinline]] void MixInto(SoftBuffer& B, std::int32_t* Acc, bool& Any, std::uint32_t Frames) {
  if (Any) return MixBuffer<K, Layout, false>(B, Acc, Frames);
  Any = true;
  MixBuffer<K, Layout, true>(B, Acc, Frames);
}

struct Block {
  std::int32_t Mono[BlockFrames];
  std::int32_t Stereo[2 * BlockFrames];
  bool AnyMono;
  bool AnyStereo;
};

template <Kind K>
void MixKind(SoftBuffer& B, Block& Into, std::uint32_t Frames) {
  if (B.Format.nChannels == 1) return MixInto<K, 1>(B, Into.Mono, Into.AnyMono, Frames);
  if (B.Format.nChannels == 2) return MixInto<K, 2>(B, Into.Stereo, Into.AnyStereo, Frames);
  MixInto<K, Folded>(B, Into.Stereo, Into.AnyStereo, Frames);
}

void Advance(SoftBuffer& B, std::uint64_t Frames);

void Mix(SoftBuffer& B, Block& Into, std::uint32_t Frames) {
  switch (KindOf(B.SampleTag, B.Format)) {
    case Kind::Unsigned8:
      return MixKind<Kind::Unsigned8>(B, Into, Frames);
    case Kind::Signed16:
      return MixKind<Kind::Signed16>(B, Into, Frames);
    case Kind::Wide:
      return MixKind<Kind::Wide>(B, Into, Frames);
    case Kind::Float32:
      return MixKind<Kind::Float32>(B, Into, Frames);
    case Kind::Float64:
      return MixKind<Kind::Float64>(B, Into, Frames);
    case Kind::Mute:
      return Advance(B, Frames);
  }
}

MixLevels Kept;

// The limit to 16 bits, counting what it clips and the loudest sum.
struct Tally {
  std::int32_t Peak = 0;
  std::uint32_t Clipped = 0;
  std::int16_t operator()(std::int32_t V) {
    Peak = std::max(Peak, V < 0 ? -V : V);
    Clipped += static_cast<std::uint32_t>(V > 32767) + static_cast<std::uint32_t>(V < -32768);
    return static_cast<std::int16_t>(std::clamp(V, -32768, 32767));
  }
};

void Emit(const Block& From, std::int16_t* Out, std::uint32_t Frames) {
  Tally Saturated;
#if defined(__wasm_simd128__)
  // Saturating to 16 bits is the narrowing WebAssembly has built in; eight
  // frames at a time, the rest as below. Each lane keeps its own loudest
  // sum and count of clipped ones, summed up after the loop.
  std::uint32_t Done = 0;
  if (From.AnyMono || From.AnyStereo) {
    const v128_t Top = wasm_i32x4_splat(32767), Bottom = wasm_i32x4_splat(-32768);
    v128_t Peak = wasm_i32x4_splat(0), Clipped = wasm_i32x4_splat(0);
    const auto Count = [&](v128_t Sum) {
      Peak = wasm_i32x4_max(Peak, wasm_i32x4_abs(Sum));
      // A true comparison is -1 in every bit.
      Clipped = wasm_i32x4_sub(Clipped, wasm_i32x4_gt(Sum, Top));
      Clipped = wasm_i32x4_sub(Clipped, wasm_i32x4_lt(Sum, Bottom));
    };
    for (; Done + 8 <= Frames; Done += 8) {
      v128_t Left[2], Right[2];
      for (int H = 0; H < 2; ++H) {
        const std::uint32_t I = Done + 4 * H;
        const v128_t Mono = From.AnyMono ? wasm_v128_load(From.Mono + I) : wasm_i32x4_splat(0);
        if (From.AnyStereo) {
          const v128_t A = wasm_v128_load(From.Stereo + 2 * I);
          const v128_t B = wasm_v128_load(From.Stereo + 2 * I + 4);
          Left[H] = wasm_i32x4_add(wasm_i32x4_shuffle(A, B, 0, 2, 4, 6), Mono);
          Right[H] = wasm_i32x4_add(wasm_i32x4_shuffle(A, B, 1, 3, 5, 7), Mono);
          Count(Left[H]);
          Count(Right[H]);
        } else {
          // One sum for both sides, counted once as the lines below count it.
          Left[H] = Right[H] = Mono;
          Count(Mono);
        }
      }
      const v128_t L = wasm_i16x8_narrow_i32x4(Left[0], Left[1]);
      const v128_t R = wasm_i16x8_narrow_i32x4(Right[0], Right[1]);
      wasm_v128_store(Out + 2 * Done, wasm_i16x8_shuffle(L, R, 0, 8, 1, 9, 2, 10, 3, 11));
      wasm_v128_store(Out + 2 * Done + 8, wasm_i16x8_shuffle(L, R, 4, 12, 5, 13, 6, 14, 7, 15));
    }
    std::int32_t Lanes[4];
    wasm_v128_store(Lanes, Peak);
    for (std::int32_t Lane : Lanes) Saturated.Peak = std::max(Saturated.Peak, Lane);
    wasm_v128_store(Lanes, Clipped);
    for (std::int32_t Lane : Lanes) Saturated.Clipped += static_cast<std::uint32_t>(Lane);
  }
#else
  constexpr std::uint32_t Done = 0;
#endif
  if (From.AnyMono && From.AnyStereo) {
    for (std::uint32_t I = Done; I < Frames; ++I) {
      Out[2 * I] = Saturated(From.Stereo[2 * I] + From.Mono[I]);
      Out[2 * I + 1] = Saturated(From.Stereo[2 * I + 1] + From.Mono[I]);
    }
  } else if (From.AnyMono) {
    for (std::uint32_t I = Done; I < Frames; ++I)
      Out[2 * I] = Out[2 * I + 1] = Saturated(From.Mono[I]);
    Saturated.Clipped *= 2;  // each sum went to both sides
  } else if (From.AnyStereo) {
    for (std::uint32_t I = 2 * Done; I < 2 * Frames; ++I) Out[I] = Saturated(From.Stereo[I]);
  } else {
    std::fill_n(Out, 2 * Frames, std::int16_t{0});
  }
  Kept.Samples += 2 * std::uint64_t{Frames};
  Kept.Clipped += Saturated.Clipped;
  Kept.Peak = std::max(Kept.Peak, Saturated.Peak);
}

// The same steps as mixing, taken all at once: the position is exact, so
// nothing is lost by not walking it frame by frame. The product of any
// frame count and any rate fits 96 bits.
void Advance(SoftBuffer& B, std::uint64_t Frames) {
  using Wide = unsigned __int128;
  const Wide Total = B.Phase + static_cast<Wide>(Frames) * B.Format.nSamplesPerSec;
  B.Phase = static_cast<std::uint32_t>(Total % OutputRate);
  Land(B, B.Frame + Total / OutputRate);
}

}  // namespace
}  // namespace device

MixLevels TakeMixLevels() {
  const MixLevels Out = device::Kept;
  device::Kept = {};
  return Out;
}

void MixFrames(std::int16_t* Out, std::uint64_t Frames) {
  device::DeviceState& S = device::State();
  if (Out == nullptr) {
    for (device::SoftBuffer* B : S.Buffers)
      if (B->Playing) device::Advance(*B, Frames);
    S.Clock += Frames;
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
