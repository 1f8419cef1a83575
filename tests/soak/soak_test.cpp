// The whole native gauge under a long random stream of host values: ordinary
// flights (gear cycles, reversals, airspeed across the bands) mixed with
// hostile values (NaN, infinities, negatives, values a hair either side of
// every threshold, lever values that are neither up nor down, ticks that
// jump or go back), installs and kills at random points, and the software
// device mixing between updates.
//
// What must hold throughout: every update hands back -1.0, the module never
// calls a service the host does not offer nor upsets the host in any other
// way, and every platform object it took is given back at each kill.
//
// Repeat a run with QUAV_SOAK_SEED and QUAV_SOAK_UPDATES (or --seed=N and
// --updates=N on the command line); the seed is printed at the start and
// with every failure.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/gauge_host.h"
#include "platform/posix/standin.h"
#include "tests/support/gauge_folder.h"

namespace {

std::uint64_t SeedSetting = 20240601;
std::uint64_t UpdatesSetting = 30000;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Values that sit on, or a hair either side of, the thresholds of Values.
std::vector<double> Around(std::initializer_list<double> Values) {
  std::vector<double> Out;
  for (double V : Values) {
    Out.push_back(std::nextafter(V, -Inf));
    Out.push_back(V);
    Out.push_back(std::nextafter(V, Inf));
  }
  return Out;
}

std::vector<double> Concat(std::vector<double> A, std::initializer_list<double> B) {
  A.insert(A.end(), B);
  return A;
}

const std::vector<double>& HostileTravel() {  // for the gear position and lever
  static const std::vector<double> Table =
      Concat(Around({0.0, 1000.0, 12000.0, 16383.0}),
             {NaN, -NaN, Inf, -Inf, -0.0, -1.0, -16383.0, 1.0, 8191.5, 16384.0, 1e300, -1e300,
              std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
              std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()});
  return Table;
}

const std::vector<double>& HostileAirspeed() {
  static const std::vector<double> Table =
      Concat(Around({100.0, 120.0, 140.0, 160.0, 180.0}),
             {NaN, Inf, -Inf, -0.0, 0.0, -1.0, -150.0, 99.999999, 1e300, -1e300,
              std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()});
  return Table;
}

const std::vector<double>& HostileTick() {
  static const std::vector<double> Table = {NaN,
                                            Inf,
                                            -Inf,
                                            -0.0,
                                            -1.0,
                                            1e300,
                                            -1e300,
                                            9.0e15,
                                            std::numeric_limits<double>::max(),
                                            std::numeric_limits<double>::denorm_min()};
  return Table;
}

// An aircraft whose gear goes up and down at its own pace while the airspeed
// wanders across the bands; the host values of one update come from here.
class Flight {
 public:
  explicit Flight(std::mt19937_64& Random) : R(Random) { NewTravel(); }

  host::Snapshot Next() {
    MoveGear();
    MoveAirspeed();
    Tick += Chance(50) ? Uniform(0.0, 3.0) : 1.0;
    host::Snapshot S;
    S.Tick = Tick;
    S.Airspeed = Airspeed;
    S.Lever = Lever;
    S.Position = Position;
    return S;
  }

  // The host's counter jumps; later updates count on from the new value.
  void JumpTick() {
    switch (Below(4)) {
      case 0:
        Tick -= Uniform(1.0, 60.0);
        break;  // back, into a cue window
      case 1:
        Tick -= Uniform(60.0, 100000.0);
        break;  // far back
      case 2:
        Tick += Uniform(40.0, 50.0);
        break;  // over a cue window
      default:
        Tick = Uniform(-1e6, 1e9);
        break;
    }
  }

  bool Chance(unsigned OneIn) { return Below(OneIn) == 0; }
  unsigned Below(unsigned N) { return std::uniform_int_distribution<unsigned>(0, N - 1)(R); }
  double Uniform(double Low, double High) {
    return std::uniform_real_distribution<double>(Low, High)(R);
  }

 private:
  void NewTravel() { Step = 16383.0 / Uniform(20.0, 300.0); }

  void MoveGear() {
    const double Target = Lever == 16383.0 ? 16383.0 : 0.0;
    if (Position == Target) {
      if (Dwell > 0) {
        --Dwell;
        return;
      }
      Lever = Lever == 16383.0 ? 0.0 : 16383.0;
      Dwell = Below(400);
      NewTravel();
      return;
    }
    if (Chance(400)) {  // the pilot changes their mind half way
      Lever = Lever == 16383.0 ? 0.0 : 16383.0;
      return;
    }
    Position =
        Position < Target ? std::min(Target, Position + Step) : std::max(Target, Position - Step);
  }

  void MoveAirspeed() {
    if (Chance(300)) AirspeedTarget = Uniform(60.0, 230.0);
    if (Chance(2000)) Airspeed = 100.0 + 20.0 * Below(5);  // exactly on a band edge
    const double Rate = 0.5;
    if (std::abs(AirspeedTarget - Airspeed) <= Rate)
      Airspeed = AirspeedTarget;
    else
      Airspeed += AirspeedTarget > Airspeed ? Rate : -Rate;
  }

  std::mt19937_64& R;
  double Tick = 0.0;
  double Airspeed = 150.0;
  double AirspeedTarget = 150.0;
  double Lever = 0.0;
  double Position = 0.0;
  double Step = 100.0;
  unsigned Dwell = 0;
};

std::string Describe(const host::Snapshot& S) {
  std::ostringstream Out;
  Out.precision(17);
  Out << "time " << S.Time << ", tick " << S.Tick << ", airspeed " << S.Airspeed << ", lever "
      << S.Lever << ", position " << S.Position;
  return Out.str();
}

std::string DescribeLive(const standin::LiveCounts& L) {
  return "devices " + std::to_string(L.Devices) + ", buffers " + std::to_string(L.Buffers) +
         ", open files " + std::to_string(L.OpenFiles) + ", global blocks " +
         std::to_string(L.GlobalBlocks);
}

struct DeviceTally {
  std::uint64_t LoopPlays = 0;
  std::uint64_t OncePlays = 0;
  std::uint64_t Stops = 0;
  std::uint64_t StatusQueries = 0;

  void Take() {
    for (const standin::DeviceCall& C : standin::TakeDeviceTrace()) {
      if (C.Op == standin::DeviceOp::Play) ++(C.Value != 0 ? LoopPlays : OncePlays);
      if (C.Op == standin::DeviceOp::Stop) ++Stops;
      if (C.Op == standin::DeviceOp::GetStatus) ++StatusQueries;
    }
  }
};

TEST(Soak, RandomFlightsWithHostileValuesLeaveNothingBehind) {
  const std::uint64_t Seed = SeedSetting;
  const std::uint64_t Updates = UpdatesSetting;
  std::cout << "soak: seed " << Seed << ", " << Updates
            << " updates (repeat with QUAV_SOAK_SEED=" << Seed << " QUAV_SOAK_UPDATES=" << Updates
            << ")" << std::endl;
  const std::string Repeat = "seed " + std::to_string(Seed) + ", update ";

  gauge_folder::Folder Sounds;
  // Short files keep each install quick; the buffers pad them with silence.
  Sounds.PutAll(0.25);

  std::mt19937_64 Random(Seed);
  Flight Plane(Random);

  host::GaugeHost Host;
  ASSERT_EQ(Host.Load(QUAV_GAU_PATH), "");

  std::uint64_t SoundingSamples = 0;
  Host.SetAudioSink([&](const std::int16_t* Samples, std::size_t Frames) {
    for (std::size_t I = 0; I < Frames * standin::OutputChannels; ++I)
      SoundingSamples += Samples[I] != 0;
  });
  standin::TakeDeviceTrace();
  standin::EnableDeviceTrace(true);
  DeviceTally Tally;

  bool Installed = false;
  unsigned Installs = 0;
  unsigned Gap = 0;          // updates the host skips between a kill and the next install
  unsigned HostileLeft = 0;  // updates left in the current burst of hostile values
  double Time = Host.Now();

  // Where is only asked for when a check fails.
  const auto CheckHost = [&](const auto& Where) {
    ASSERT_TRUE(Host.Faults().empty())
        << Where() << ": the host noticed a fault: " << Host.Faults().front().Message;
    ASSERT_FALSE(Host.Abandoned()) << Where();
  };

  for (std::uint64_t Done = 0; Done < Updates;) {
    const auto Where = [&] { return Repeat + std::to_string(Done); };
    // The device plays on between updates: mostly a few frames, now and then
    // long enough for cues to end and loops to wrap.
    Time += Plane.Chance(100) ? Plane.Uniform(0.05, 1.5) : Plane.Below(25) / 44100.0;

    if (Installed && Plane.Chance(3000)) {
      Host.Kill();
      Installed = false;
      Gap = Plane.Below(6);
      CheckHost([&] { return Where() + ", kill"; });
      const standin::LiveCounts L = standin::Live();
      ASSERT_TRUE(L.Devices == 0 && L.Buffers == 0 && L.OpenFiles == 0 && L.GlobalBlocks == 0)
          << Where() << ": after a kill: " << DescribeLive(L);
    }
    if (!Installed) {
      if (Gap > 0) {
        --Gap;
        Host.AdvanceTo(Time);
        continue;
      }
      Host.Install(static_cast<std::uint32_t>(Random()));
      Host.Init();
      Installed = true;
      ++Installs;
      CheckHost([&] { return Where() + ", install"; });
      const standin::LiveCounts L = standin::Live();
      ASSERT_TRUE(L.Devices == 1 && L.Buffers == gauge_folder::SlotCount && L.OpenFiles == 0 &&
                  L.GlobalBlocks == 0)
          << Where() << ": after an install: " << DescribeLive(L);
    }

    host::Snapshot S = Plane.Next();
    S.Time = Time;
    if (HostileLeft == 0 && Plane.Chance(150)) HostileLeft = 1 + Plane.Below(40);
    if (HostileLeft > 0) {
      --HostileLeft;
      const auto Pick = [&](const std::vector<double>& Table) {
        return Table[Plane.Below(static_cast<unsigned>(Table.size()))];
      };
      if (Plane.Chance(2)) S.Position = Pick(HostileTravel());
      if (Plane.Chance(3))
        S.Lever = Plane.Chance(2) ? Pick(HostileTravel()) : Plane.Uniform(-1, 16384);
      if (Plane.Chance(3)) S.Airspeed = Pick(HostileAirspeed());
      if (Plane.Chance(5)) S.Tick = Pick(HostileTick());
      if (Plane.Chance(8)) Plane.JumpTick();
    }

    const double Value = Host.Update(S, static_cast<std::uint32_t>(Random()));
    ++Done;
    ASSERT_EQ(Value, -1.0) << Where() << ": " << Describe(S);
    ASSERT_EQ(Host.UpdateValues().size(), 1u) << Where() << ": one element update per gauge update";
    CheckHost([&] { return Where() + ": " + Describe(S); });
    Host.ClearLog();
    if (Done % 1024 == 0) Tally.Take();
  }

  if (Installed) Host.Kill();
  CheckHost([&] { return Repeat + "end"; });
  Tally.Take();
  standin::EnableDeviceTrace(false);

  const standin::LiveCounts L = standin::Live();
  EXPECT_TRUE(L.Devices == 0 && L.Buffers == 0 && L.OpenFiles == 0 && L.GlobalBlocks == 0)
      << "seed " << Seed << ": after the last kill: " << DescribeLive(L);

  // A soak that never reached the sounds would prove nothing: the module must
  // have started loops, played cues, stopped loops and been heard.
  std::cout << "soak: " << Installs << " installs, " << Tally.LoopPlays << " loop starts, "
            << Tally.OncePlays << " cues, " << Tally.Stops << " stops, " << Tally.StatusQueries
            << " status queries, " << SoundingSamples << " sounding samples" << std::endl;
  EXPECT_GT(Installs, 1u) << "seed " << Seed;
  EXPECT_GT(Tally.LoopPlays, 0u) << "seed " << Seed;
  EXPECT_GT(Tally.OncePlays, 0u) << "seed " << Seed;
  EXPECT_GT(Tally.Stops, 0u) << "seed " << Seed;
  EXPECT_GT(SoundingSamples, 0u) << "seed " << Seed;
}

// "--seed=N" / "--updates=N", or the environment, over the built-in values.
bool ReadSetting(const char* Text, std::uint64_t& Out) {
  if (Text == nullptr || *Text == '\0') return false;
  char* End = nullptr;
  const unsigned long long Value = std::strtoull(Text, &End, 10);
  if (*End != '\0') return false;
  Out = Value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const auto Setting = [](const char* Name, std::uint64_t& Out) {
    const char* Text = std::getenv(Name);
    if (Text != nullptr && !ReadSetting(Text, Out)) {
      std::cerr << Name << "=" << Text << " is not a whole number\n";
      std::exit(2);
    }
  };
  Setting("QUAV_SOAK_SEED", SeedSetting);
  Setting("QUAV_SOAK_UPDATES", UpdatesSetting);
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    bool Ok = false;
    if (Arg.rfind("--seed=", 0) == 0)
      Ok = ReadSetting(Arg.c_str() + 7, SeedSetting);
    else if (Arg.rfind("--updates=", 0) == 0)
      Ok = ReadSetting(Arg.c_str() + 10, UpdatesSetting);
    if (!Ok) {
      std::cerr << "unknown argument " << Arg << " (expected --seed=N or --updates=N)\n";
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
