// Filtered noise and a few oscillators, all from a fixed seed, so the demo set
// is the same on every machine and every run.
#include "tools/sounds/demo_sounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "sound/voices.h"
#include "tools/audio/audio_file.h"
#include "tools/output/output_file.h"

namespace gearwind {

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double Rate = DemoSampleRate;

// A small fast generator; std::mt19937 would do, but its distributions are
// not pinned across standard libraries and the demo set should be.
class Noise {
 public:
  explicit Noise(std::uint64_t Seed) : State(Seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Uniform in [-1, 1).
  double Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return static_cast<double>(State >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }

 private:
  std::uint64_t State;
};

// A second-order section after the well-known audio cookbook formulas.
class Biquad {
 public:
  static Biquad LowPass(double Cutoff, double Q) { return Make(Cutoff, Q, 0); }
  static Biquad HighPass(double Cutoff, double Q) { return Make(Cutoff, Q, 1); }
  static Biquad BandPass(double Centre, double Q) { return Make(Centre, Q, 2); }

  double Run(double X) {
    const double Y = B0 * X + B1 * X1 + B2 * X2 - A1 * Y1 - A2 * Y2;
    X2 = X1;
    X1 = X;
    Y2 = Y1;
    Y1 = Y;
    return Y;
  }

 private:
  static Biquad Make(double Frequency, double Q, int Kind) {
    const double W = 2 * Pi * Frequency / Rate;
    const double Alpha = std::sin(W) / (2 * Q);
    const double C = std::cos(W);
    Biquad F;
    double A0 = 1 + Alpha;
    if (Kind == 0) {
      F.B0 = (1 - C) / 2;
      F.B1 = 1 - C;
      F.B2 = (1 - C) / 2;
    } else if (Kind == 1) {
      F.B0 = (1 + C) / 2;
      F.B1 = -(1 + C);
      F.B2 = (1 + C) / 2;
    } else {
      F.B0 = Alpha;
      F.B1 = 0;
      F.B2 = -Alpha;
    }
    F.A1 = -2 * C;
    F.A2 = 1 - Alpha;
    F.B0 /= A0;
    F.B1 /= A0;
    F.B2 /= A0;
    F.A1 /= A0;
    F.A2 /= A0;
    return F;
  }

  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
};

// How fast a band is, from 1.0 (band 1) down to 0.2 (band 5).
double Swiftness(int Band) {
  return (6 - Band) / 5.0;
}

// The roar of air around the gear: noise through a low-pass whose cutoff
// rises with the airspeed, with a faint whistle on top for the fast bands.
class WindSource {
 public:
  WindSource(int Band, std::uint64_t Seed)
      : Random(Seed),
        Body1(Biquad::LowPass(250 + 1250 * std::pow(Swiftness(Band), 1.2), 0.7)),
        Body2(Biquad::LowPass(350 + 1700 * std::pow(Swiftness(Band), 1.2), 0.7)),
        Whistle(Biquad::BandPass(900 + 1400 * Swiftness(Band), 8)),
        Rumble(Biquad::LowPass(90, 0.8)),
        Floor(Biquad::HighPass(30, 0.7)),
        WhistleGain(0.5 * Swiftness(Band)) {}

  double Next() {
    const double White = Random.Next();
    const double Body = Body2.Run(Body1.Run(White));
    return Floor.Run(Body + WhistleGain * Whistle.Run(White) + 2.0 * Rumble.Run(White));
  }

  // Lets the filters settle so the first sample kept is already wind.
  void Settle(int Frames) {
    for (int I = 0; I < Frames; ++I) Next();
  }

 private:
  Noise Random;
  Biquad Body1, Body2, Whistle, Rumble, Floor;
  double WhistleGain;
};

double Rms(const std::vector<double>& Signal) {
  double Sum = 0;
  for (double X : Signal) Sum += X * X;
  return Signal.empty() ? 0.0 : std::sqrt(Sum / static_cast<double>(Signal.size()));
}

// The peaks of a loop and of a cue add up to less than full scale, so that
// a cue played over its band's roar never clips, wherever it starts.
constexpr double DemoLoopCeiling = 0.56;
constexpr double DemoCueCeiling = 0.42;

// Scales Signal to the RMS level Target, then lower if a peak would pass
// Ceiling. The device adds voices together, so a cue that plays over the
// roar keeps headroom.
void Level(std::vector<double>& Signal, double Target, double Ceiling) {
  const double Now = Rms(Signal);
  if (Now <= 0) return;
  double Gain = Target / Now;
  double Peak = 0;
  for (double X : Signal) Peak = std::max(Peak, std::abs(X * Gain));
  if (Peak > Ceiling) Gain *= Ceiling / Peak;
  for (double& X : Signal) X *= Gain;
}

std::vector<std::int16_t> ToPcm(const std::vector<double>& Signal) {
  std::vector<std::int16_t> Out(Signal.size());
  for (std::size_t I = 0; I < Signal.size(); ++I)
    Out[I] = static_cast<std::int16_t>(std::lround(std::clamp(Signal[I], -1.0, 1.0) * 32767.0));
  return Out;
}

// Silence at both ends of a one-shot cue keeps its start and its end from
// clicking.
void FadeEnds(std::vector<double>& Signal, int InFrames, int OutFrames) {
  const int Size = static_cast<int>(Signal.size());
  for (int I = 0; I < InFrames && I < Size; ++I) Signal[I] *= static_cast<double>(I) / InFrames;
  for (int I = 0; I < OutFrames && I < Size; ++I)
    Signal[Size - 1 - I] *= static_cast<double>(I) / OutFrames;
}

std::uint64_t SeedOf(int Band, int Role) {
  return 1000u + static_cast<std::uint64_t>(Band) * 10u + static_cast<std::uint64_t>(Role);
}

}  // namespace

std::vector<std::int16_t> SynthesizeWindLoop(int Band) {
  const int N = DemoLoopFrames;
  const int Fade = DemoSampleRate / 10;  // 0.1 s cross-fade
  WindSource Wind(Band, SeedOf(Band, Loop));
  Wind.Settle(DemoSampleRate / 5);
  std::vector<double> Stream(N + Fade);
  for (double& X : Stream) X = Wind.Next();

  // The loop's first Fade frames blend the stream's continuation past N
  // (fading out) into its own start (fading in): the last frame, N-1, then
  // runs straight on into frame 0, which is the stream's frame N. The two
  // blended pieces are independent noise, so equal-power gains keep the
  // level steady through the blend.
  std::vector<double> Cycle(N);
  for (int I = 0; I < N; ++I) {
    if (I < Fade) {
      const double Angle = Pi / 2 * I / Fade;
      Cycle[I] = Stream[N + I] * std::cos(Angle) + Stream[I] * std::sin(Angle);
    } else {
      Cycle[I] = Stream[I];
    }
  }

  // Gusts: their periods divide the loop's length, so they wrap with it.
  const double Phase = 0.7 * Band;
  for (int I = 0; I < N; ++I) {
    const double Turn = 2 * Pi * I / N;
    Cycle[I] *= 1 + 0.12 * std::sin(Turn + Phase) + 0.06 * std::sin(3 * Turn + 2 * Phase) +
                0.03 * std::sin(7 * Turn + 3 * Phase);
  }
  Level(Cycle, 0.05 + 0.11 * Swiftness(Band), DemoLoopCeiling);
  return ToPcm(Cycle);
}

std::vector<std::int16_t> SynthesizeExtensionClunk(int Band) {
  const int N = DemoDownCueFrames;
  const double S = Swiftness(Band);
  std::vector<double> Cue(N);
  Noise Random(SeedOf(Band, DownCue));
  Biquad Click = Biquad::BandPass(2600, 2.5);
  Biquad Clank = Biquad::BandPass(1100 + 300 * S, 6);
  WindSource Air(Band, SeedOf(Band, DownCue) + 7);
  Air.Settle(DemoSampleRate / 10);

  double ThumpPhase = 0;
  for (int I = 0; I < N; ++I) {
    const double T = I / Rate;
    // The uplock lets go: a heavy thump whose pitch sags as it rings out.
    const double Pitch = (52 + 12 * S) * (1 + 0.6 * std::exp(-T / 0.03));
    ThumpPhase += 2 * Pi * Pitch / Rate;
    const double Thump = 0.8 * std::sin(ThumpPhase) * std::exp(-T / 0.09);
    const double White = Random.Next();
    const double Snap = 0.9 * Click.Run(White) * std::exp(-T / 0.012);
    // The strut swinging into the airflow rattles once, a little later.
    const double Later = T - 0.11;
    const double Rattle = Later < 0 ? 0.0 : 0.6 * Clank.Run(White) * std::exp(-Later / 0.05);
    // Air starts to rush past the opening doors.
    const double Rush = (0.05 + 0.08 * S) * Air.Next() * std::min(1.0, T / 0.25) *
                        std::exp(-std::max(0.0, T - 0.3) / 0.06);
    Cue[I] = Thump + Snap + Rattle + Rush;
  }
  FadeEnds(Cue, 16, DemoSampleRate / 50);
  Level(Cue, 0.10 + 0.06 * S, DemoCueCeiling);
  return ToPcm(Cue);
}

std::vector<std::int16_t> SynthesizeRetractionWhine(int Band) {
  const int N = DemoUpCueFrames;
  const double S = Swiftness(Band);
  std::vector<double> Cue(N);
  WindSource Air(Band, SeedOf(Band, UpCue));
  Air.Settle(DemoSampleRate / 5);
  Noise Random(SeedOf(Band, UpCue) + 3);
  Biquad Lock = Biquad::BandPass(700, 4);

  const double WhineEnd = 1.05;  // seconds: the pump stops as the gear locks up
  double Phase = 0;
  for (int I = 0; I < N; ++I) {
    const double T = I / Rate;
    // The hydraulic pump spins up against the load and its pitch climbs.
    const double Progress = std::min(T / WhineEnd, 1.0);
    const double Pitch = (330 + 20 * S) + 190 * Progress * Progress;
    Phase += 2 * Pi * Pitch / Rate;
    const double Envelope =
        std::min(1.0, T / 0.08) * (T < 0.85       ? 1.0
                                   : T < WhineEnd ? (WhineEnd - T) / (WhineEnd - 0.85)
                                                  : 0.0);
    const double Buzz = 1 + 0.25 * std::sin(2 * Pi * 31 * T);
    const double Whine = Envelope * Buzz *
                         (0.5 * std::sin(Phase) + 0.25 * std::sin(2 * Phase + 0.3) +
                          0.12 * std::sin(3 * Phase + 1.1));
    // The roar dies away as the gear folds into its bay.
    const double Roar = (0.15 + 0.35 * S) * Air.Next() * std::exp(-T / 0.35);
    const double Since = T - WhineEnd;
    const double Thunk = Since < 0 ? 0.0 : 0.8 * Lock.Run(Random.Next()) * std::exp(-Since / 0.025);
    Cue[I] = Whine + Roar + Thunk;
  }
  FadeEnds(Cue, 32, DemoSampleRate / 20);
  Level(Cue, 0.09 + 0.05 * S, DemoCueCeiling);
  return ToPcm(Cue);
}

std::vector<std::int16_t> SynthesizeSlot(int Slot) {
  const SoundSlotRow& Row = SoundSlotTable[Slot - 1];
  switch (Row.Role) {
    case Loop:
      return SynthesizeWindLoop(Row.SpeedBand);
    case UpCue:
      return SynthesizeRetractionWhine(Row.SpeedBand);
    case DownCue:
      return SynthesizeExtensionClunk(Row.SpeedBand);
  }
  throw std::logic_error("slot with an unknown role");
}

std::filesystem::path SlotFileName(int Slot) {
  const std::string Name = SoundSlotTable[Slot - 1].FileName;
  return Name.substr(Name.find('\\') + 1);
}

std::string DemoSoundFile(int Slot) {
  const std::vector<std::int16_t> Samples = SynthesizeSlot(Slot);
  const std::vector<std::uint8_t> Header = WavHeader(DemoSampleRate, 1, Samples.size());
  std::string Bytes(Header.begin(), Header.end());
  Bytes.reserve(Header.size() + Samples.size() * 2);
  for (const std::int16_t Sample : Samples) {
    const auto Bits = static_cast<std::uint16_t>(Sample);
    Bytes += static_cast<char>(Bits & 0xFF);
    Bytes += static_cast<char>(Bits >> 8);
  }
  return Bytes;
}

std::vector<std::filesystem::path> AddDemoSounds(OutputSet& Outputs,
                                                 const std::filesystem::path& Folder,
                                                 bool MayReplace, const std::string& Hint) {
  // Every file is checked before any is synthesized.
  std::vector<OutputTarget> Targets;
  std::vector<std::filesystem::path> Paths;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    OutputRequest Request;
    Request.Kind = &WavOutput;
    Request.Given = (Folder / SlotFileName(Slot)).string();
    Request.MayReplace = MayReplace;
    Request.Hint = Hint;
    Targets.push_back(Outputs.Add(Request));
    Paths.push_back(Folder / SlotFileName(Slot));
  }
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    WriteWav(Targets[Slot - 1], DemoSampleRate, 1, SynthesizeSlot(Slot));
  return Paths;
}

std::vector<std::filesystem::path> WriteDemoSounds(const std::filesystem::path& Folder) {
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error)
    throw std::runtime_error("cannot make the folder " + Folder.string() + ": " + Error.message());
  OutputSet Outputs;
  const auto Paths = AddDemoSounds(Outputs, Folder, true);
  Outputs.Commit();
  return Paths;
}

}  // namespace gearwind
