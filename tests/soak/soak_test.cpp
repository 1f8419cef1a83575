// The whole native gauge under a long random stream of host values: ordinary
// flights (gear cycles, reversals, airspeed across the bands) mixed with
// hostile values (NaN, infinities, negatives, values a hair either side of
// every threshold, lever values that are neither up nor down, ticks that
// jump or go back), kills and installs at random points (now and then a
// second install without a kill), sound folders spoiled between installs,
// failures injected into loading and into status queries, and the software
// device mixing between updates.
//
// A model of the gauge's rules (gauge_model.h) runs beside the module and
// predicts every device call of every install, update and kill; the soak
// compares it with the device's trace, call by call. Beyond that, every
// update hands back -1.0, the module never calls a service the host does
// not offer nor upsets the host in any other way, each install leaves the
// buffers the model expects and no file or format block, and each kill
// gives back every platform object.
//
// Repeat a run with QUAV_SOAK_SEED and QUAV_SOAK_UPDATES (or --seed=N and
// --updates=N on the command line); the seed is printed at the start and
// with every failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/gauge_host.h"
#include "platform/posix/standin.h"
#include "tests/soak/gauge_model.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/live_objects.h"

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

using test_support::DescribeLive;

// ---- Sound folders ----------------------------------------------------------

namespace fs = std::filesystem;

// What a slot's file can be. The first ones load (the last of them as a
// buffer of silence); the others leave the slot empty, each at another step.
enum class Kind {
  Mono16,      // 16-bit mono at 22050 Hz, the usual
  Stereo8,     // 8-bit stereo at 11025 Hz: a buffer length that is not whole frames
  OddRate,     // 16-bit mono at 22045 Hz: an odd buffer length
  Stereo16,    // 16-bit stereo at 44100 Hz
  Mono8,       // 8-bit mono at 8000 Hz
  Long,        // more sound than the buffer holds
  ClaimsMore,  // a data chunk that claims far more than the file holds
  Missing,
  Directory,
  Fifo,
  Text,
  Empty,
  Float,   // format tag 3, not PCM
  NoData,  // a format chunk and no data chunk
  Pcm12,   // PCM of 12-bit samples, which no sound device takes
};
constexpr int LoadingKinds = static_cast<int>(Kind::ClaimsMore) + 1;
constexpr int KindCount = static_cast<int>(Kind::Pcm12) + 1;

const char* KindName(Kind K) {
  static const char* const Names[] = {
      "16-bit mono", "8-bit stereo", "odd rate", "16-bit stereo", "8-bit mono",
      "long",        "claims more",  "missing",  "directory",     "named pipe",
      "text",        "empty",        "float",    "no data chunk", "12-bit"};
  static_assert(std::size(Names) == KindCount, "one name per kind");
  return Names[static_cast<int>(K)];
}

// Writes the file of kind K for Slot, over whatever lay there, and says what
// the model may know of it.
gauge_model::SoundFile PutSound(const gauge_folder::Folder& Folder, int Slot, Kind K,
                                std::uint32_t Seed) {
  const fs::path Path = Folder.PathOf(Slot);
  fs::remove_all(Path);
  const auto Samples = [&](std::size_t Bytes) {
    return riff::Pattern(Bytes, static_cast<std::uint32_t>(Slot) + 100 * Seed);
  };
  gauge_model::SoundFile Facts;
  // The format chunk's own fields are what the buffer is made from.
  const auto Pcm = [&](std::uint16_t Channels, std::uint32_t Rate, std::uint16_t Bits) {
    const riff::Bytes Format = riff::PcmFormat(Channels, Rate, Bits);
    Facts.Rate = riff::GetU32(Format, 4);
    Facts.AvgBytesPerSec = riff::GetU32(Format, 8);
    Facts.BlockAlign = riff::GetU16(Format, 12);
    return Format;
  };
  const auto Wave = [&](std::uint16_t Channels, std::uint32_t Rate, std::uint16_t Bits,
                        double Seconds) {
    const riff::Bytes Format = Pcm(Channels, Rate, Bits);
    const auto Frames = static_cast<std::size_t>(Seconds * Rate);
    riff::WriteFile(Path, riff::SimpleWave(Format, Samples(Frames * Facts.BlockAlign)));
  };
  switch (K) {
    case Kind::Mono16:
      Wave(1, 22050, 16, 0.25);
      break;
    case Kind::Stereo8:
      Wave(2, 11025, 8, 0.25);
      break;
    case Kind::OddRate:
      Wave(1, 22045, 16, 0.2);
      break;
    case Kind::Stereo16:
      Wave(2, 44100, 16, 0.1);
      break;
    case Kind::Mono8:
      Wave(1, 8000, 8, 0.3);
      break;
    case Kind::Long:
      Wave(1, 22050, 16, 2.0);
      break;
    case Kind::ClaimsMore:
      riff::WriteFile(Path, riff::Writer()
                                .Chunk("fmt ", Pcm(1, 22050, 16))
                                .ChunkClaiming("data", 1u << 20, Samples(1000))
                                .Build());
      break;
    case Kind::Missing:
      Facts.Opens = false;
      break;
    case Kind::Directory:
      fs::create_directory(Path);
      Facts.Opens = false;
      break;
    case Kind::Fifo:
      if (::mkfifo(Path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a named pipe at " + Path.string());
      Facts.Opens = false;
      break;
    case Kind::Text: {
      const std::string Text = "wind, roar, clunk\n";
      riff::WriteFile(Path, riff::Bytes(Text.begin(), Text.end()));
      Facts.HasFormatBlock = false;
      break;
    }
    case Kind::Empty:
      riff::WriteFile(Path, {});
      Facts.HasFormatBlock = false;
      break;
    case Kind::Float:
      riff::WriteFile(
          Path,
          riff::Writer()
              .Chunk("fmt ", riff::WithExtra(riff::FormatFields(3, 1, 22050, 88200, 4, 32), {}))
              .Chunk("data", Samples(4000))
              .Build());
      Facts.Loads = false;
      break;
    case Kind::NoData:
      riff::WriteFile(Path, riff::Writer()
                                .Chunk("fmt ", riff::PcmFormat(1, 22050, 16))
                                .Chunk("LIST", Samples(64))
                                .Build());
      Facts.Loads = false;
      break;
    case Kind::Pcm12:
      Wave(1, 22050, 12, 0.1);
      Facts.DeviceTakes = false;
      break;
  }
  return Facts;
}

// ---- Comparing with the model --------------------------------------------------

std::string Show(const gauge_model::Gauge& Model, const gauge_model::Calls& Calls) {
  if (Calls.empty()) return "    (none)\n";
  std::ostringstream Out;
  for (const gauge_model::Call& C : Calls) {
    Out << "    ";
    if (C.Buffer == 0)
      Out << "device";
    else if (const int Slot = Model.SlotOfSerial(C.Buffer); Slot != 0)
      Out << "slot " << Slot << " (buffer " << C.Buffer << ")";
    else
      Out << "buffer " << C.Buffer << " (of no slot)";
    Out << " " << standin::DeviceOpName(C.Op);
    switch (C.Op) {
      case standin::DeviceOp::GetStatus:
      case standin::DeviceOp::SetCurrentPosition:
      case standin::DeviceOp::Play:
        Out << " " << C.Value;
        break;
      case standin::DeviceOp::CreateSoundBuffer:
        if (!C.Failed) Out << " -> buffer " << C.Value;
        break;
      default:
        break;
    }
    Out << (C.Failed ? " (fails)" : "") << "\n";
  }
  return Out.str();
}

testing::AssertionResult SameCalls(const gauge_model::Gauge& Model,
                                   const gauge_model::Calls& Expected) {
  const gauge_model::Calls Actual = gauge_model::FromTrace(standin::TakeDeviceTrace());
  if (Actual == Expected) return testing::AssertionSuccess();
  std::size_t Same = 0;
  while (Same < Actual.size() && Same < Expected.size() && Actual[Same] == Expected[Same]) ++Same;
  return testing::AssertionFailure() << "the device calls are not the ones the gauge's rules "
                                        "predict, from call "
                                     << Same + 1 << " on\n  predicted:\n"
                                     << Show(Model, Expected) << "  made:\n"
                                     << Show(Model, Actual);
}

// The buffers alive are the model's, one per slot it holds as loaded, of
// the length it expects, silent, and locked only where an unlock failed;
// and nothing else the load took is left open.
testing::AssertionResult HoldsWhatModelHolds(const gauge_model::Gauge& Model) {
  const standin::LiveCounts L = standin::Live();
  if (L.Devices != (Model.DeviceHeld ? 1 : 0) || L.Buffers != Model.HeldSlots() ||
      L.OpenFiles != 0 || L.GlobalBlocks != 0)
    return testing::AssertionFailure()
           << "live objects: " << DescribeLive(L) << "; expected " << (Model.DeviceHeld ? 1 : 0)
           << " device, " << Model.HeldSlots() << " buffers, nothing else";
  for (const standin::BufferInfo& B : standin::LiveBufferStates()) {
    const int Slot = Model.SlotOfSerial(B.Serial);
    if (Slot == 0 || Model.Voices[Slot].Serial != B.Serial)
      return testing::AssertionFailure() << "buffer " << B.Serial << " from " << B.Source
                                         << " is alive, and the model holds no slot with it";
    const gauge_model::Voice& V = Model.Voices[Slot];
    if (B.Source != gauge_folder::ModuleName(Slot) || B.Bytes != V.Bytes || B.Playing ||
        B.Locked != V.Locked)
      return testing::AssertionFailure()
             << "slot " << Slot << " holds buffer " << B.Serial << " from " << B.Source << " of "
             << B.Bytes << " bytes" << (B.Playing ? ", playing" : "")
             << (B.Locked ? ", locked" : "") << "; expected " << gauge_folder::ModuleName(Slot)
             << " of " << V.Bytes << " bytes" << (V.Locked ? ", locked" : "");
  }
  return testing::AssertionSuccess();
}

// A second install without a kill registers the mouse list again, which
// the host rightly reports; anything else it reports is the module's fault.
testing::AssertionResult HostContent(const host::GaugeHost& Host, bool Reinstalled) {
  for (const host::Fault& F : Host.Faults())
    if (!Reinstalled || F.Message.find("registered already") == std::string::npos)
      return testing::AssertionFailure() << "the host noticed a fault: " << F.Message;
  if (Host.Abandoned()) return testing::AssertionFailure() << "the host abandoned the module";
  return testing::AssertionSuccess();
}

// The serial the device will give the next buffer it makes: serials count
// on over the whole process.
std::uint32_t NextBufferSerial() {
  LPDIRECTSOUND Device = nullptr;
  if (DirectSoundCreate(nullptr, &Device, nullptr) != DS_OK) return 0;
  WAVEFORMATEX Format{};
  Format.wFormatTag = WAVE_FORMAT_PCM;
  Format.nChannels = 1;
  Format.nSamplesPerSec = 22050;
  Format.nAvgBytesPerSec = 22050;
  Format.nBlockAlign = 1;
  Format.wBitsPerSample = 8;
  DSBUFFERDESC Description{};
  Description.dwSize = sizeof Description;
  Description.dwBufferBytes = 64;
  Description.lpwfxFormat = &Format;
  LPDIRECTSOUNDBUFFER Buffer = nullptr;
  standin::BufferInfo Info;
  if (Device->CreateSoundBuffer(&Description, &Buffer, nullptr) == DS_OK &&
      standin::DescribeBuffer(Buffer, Info))
    Buffer->Release();
  Device->Release();
  return Info.Serial == 0 ? 0 : Info.Serial + 1;
}

struct Tally {
  std::uint64_t Installs = 0;
  std::uint64_t Reinstalls = 0;  // without a kill before
  std::uint64_t DeviceLess = 0;  // installs that got no device
  std::uint64_t EmptySlots = 0;  // over all installs with a device
  std::uint64_t LoopPlays = 0;
  std::uint64_t OncePlays = 0;
  std::uint64_t Stops = 0;
  std::uint64_t StatusQueries = 0;

  void Count(const gauge_model::Calls& Calls) {
    for (const gauge_model::Call& C : Calls) {
      if (C.Op == standin::DeviceOp::Play) ++(C.Value != 0 ? LoopPlays : OncePlays);
      if (C.Op == standin::DeviceOp::Stop) ++Stops;
      if (C.Op == standin::DeviceOp::GetStatus) ++StatusQueries;
    }
  }
};

// The calls whose failures loading examines.
constexpr standin::Call LoadingCalls[] = {
    standin::Call::MmioOpen,          standin::Call::GlobalAlloc,
    standin::Call::DirectSoundCreate, standin::Call::SetCooperativeLevel,
    standin::Call::CreateSoundBuffer, standin::Call::Lock,
    standin::Call::LockEmptyRegion,   standin::Call::Unlock,
};

TEST(Soak, RandomFlightsFollowTheGaugesRulesAndLeaveNothingBehind) {
  const std::uint64_t Seed = SeedSetting;
  const std::uint64_t Updates = UpdatesSetting;
  std::cout << "soak: seed " << Seed << ", " << Updates
            << " updates (repeat with QUAV_SOAK_SEED=" << Seed << " QUAV_SOAK_UPDATES=" << Updates
            << ")" << std::endl;
  const std::string Repeat = "seed " + std::to_string(Seed) + ", update ";

  std::mt19937_64 Random(Seed);
  Flight Plane(Random);

  gauge_folder::Folder Sounds;
  gauge_model::Folder Files;
  std::array<Kind, gauge_folder::SlotCount + 1> Kinds{};
  const auto Put = [&](int Slot, Kind K, std::uint32_t FolderSeed) {
    Files[Slot] = PutSound(Sounds, Slot, K, FolderSeed);
    Kinds[Slot] = K;
  };
  const auto DescribeFolder = [&] {
    std::string Out = "the folder:";
    for (int Slot = 1; Slot <= gauge_folder::SlotCount; ++Slot)
      Out +=
          std::string(Slot == 1 ? " " : ", ") + std::to_string(Slot) + " " + KindName(Kinds[Slot]);
    return Out;
  };
  for (int Slot = 1; Slot <= gauge_folder::SlotCount; ++Slot) Put(Slot, Kind::Mono16, 0);
  std::uint32_t FolderSeed = 0;

  standin::ClearFailures();
  const std::uint32_t FirstSerial = NextBufferSerial();
  ASSERT_NE(FirstSerial, 0u) << "the device would not make a buffer to learn its serials from";
  gauge_model::Gauge Model(FirstSerial);

  host::GaugeHost Host;
  ASSERT_EQ(Host.Load(QUAV_GAU_PATH), "");

  std::uint64_t SoundingSamples = 0;
  Host.SetAudioSink([&](const std::int16_t* Samples, std::size_t Frames) {
    for (std::size_t I = 0; I < Frames * standin::OutputChannels; ++I)
      SoundingSamples += Samples[I] != 0;
  });
  standin::TakeDeviceTrace();
  standin::EnableDeviceTrace(true);
  Tally Seen;

  bool Installed = false;
  unsigned Gap = 0;            // updates the host skips between a kill and the next install
  unsigned HostileLeft = 0;    // updates left in the current burst of hostile values
  std::uint64_t ClearAt = 0;   // the update at which a lasting failure of status queries ends
  std::uint64_t EndFrame = 0;  // the frame the next update comes at, when it is set
  unsigned FidgetLeft = 0;     // updates left in the current spell of lever work half way
  double FidgetPosition = 0.0;
  std::array<double, 3> FidgetAirspeed{};  // up, and down in turn
  double Time = Host.Now();

  // A new folder now and then: some slots get other files, spoiled or not,
  // and now and then the folder is made whole again.
  const auto Respoil = [&] {
    ++FolderSeed;
    const bool Whole = Plane.Chance(4);
    for (int Slot = 1; Slot <= gauge_folder::SlotCount; ++Slot) {
      if (Whole) {
        Put(Slot, Kind::Mono16, FolderSeed);
      } else if (Plane.Chance(3)) {
        const int Pick =
            Plane.Chance(4) ? LoadingKinds + static_cast<int>(Plane.Below(KindCount - LoadingKinds))
                            : static_cast<int>(Plane.Below(LoadingKinds));
        Put(Slot, static_cast<Kind>(Pick), FolderSeed);
      }
    }
  };
  // Failures for the coming install to meet, or for a later one when the
  // plan reaches past the calls this one makes.
  const auto PlanLoadingFailures = [&] {
    if (Plane.Chance(4)) Model.Injected.Clear();
    if (!Plane.Chance(3)) return;
    for (unsigned N = 1 + Plane.Below(2); N > 0; --N) {
      const standin::Call Which = LoadingCalls[Plane.Below(std::size(LoadingCalls))];
      const bool OncePerInstall =
          Which == standin::Call::DirectSoundCreate || Which == standin::Call::SetCooperativeLevel;
      Model.Injected.Inject(Which, Plane.Below(OncePerInstall ? 2 : gauge_folder::SlotCount),
                            Plane.Chance(12) ? 0 : 1 + Plane.Below(3));
    }
  };
  const auto Install = [&](bool Again) -> testing::AssertionResult {
    if (Plane.Chance(2)) Respoil();
    PlanLoadingFailures();
    Host.Install(static_cast<std::uint32_t>(Random()));
    Host.Init();
    ++Seen.Installs;
    Seen.Reinstalls += Again ? 1 : 0;
    if (const auto Same = SameCalls(Model, Model.Install(Files)); !Same) return Same;
    if (const auto Content = HostContent(Host, Again); !Content) return Content;
    Host.ClearLog();
    if (Model.DeviceHeld)
      Seen.EmptySlots += gauge_folder::SlotCount - Model.HeldSlots();
    else
      ++Seen.DeviceLess;
    return HoldsWhatModelHolds(Model);
  };

  for (std::uint64_t Done = 0; Done < Updates;) {
    const auto Where = [&] { return Repeat + std::to_string(Done); };
    // The device plays on between updates: mostly a few frames, now and then
    // long enough for cues to end and loops to wrap; at the panel's pace
    // while the pilot works the lever.
    const double Before = Time;
    if (FidgetLeft > 0)
      Time += Plane.Uniform(0.02, 0.06);
    else
      Time += Plane.Chance(100) ? Plane.Uniform(0.05, 1.5) : Plane.Below(25) / 44100.0;
    // An update that would pass the end of a cue comes, every other time, on
    // the cue's last frame instead, and the next one on the frame after:
    // the end is seen exactly.
    const std::uint64_t CueEnd = Model.NextOneShotEnd(standin::DeviceClock());
    if (EndFrame != 0) {
      Time = std::max(Before, static_cast<double>(EndFrame) / standin::OutputRate);
      EndFrame = 0;
    } else if (CueEnd != 0 &&
               static_cast<std::uint64_t>(std::llround(Time * standin::OutputRate)) >= CueEnd &&
               Plane.Chance(2)) {
      Time = std::max(Before, static_cast<double>(CueEnd - 1) / standin::OutputRate);
      EndFrame = CueEnd;
    }

    if (Installed && Plane.Chance(1500)) {
      Host.Kill();
      Installed = false;
      Gap = Plane.Below(6);
      ASSERT_TRUE(SameCalls(Model, Model.Kill())) << Where() << ", kill";
      ASSERT_TRUE(HostContent(Host, false)) << Where() << ", kill";
      ASSERT_TRUE(test_support::NothingLeftAlive()) << Where() << ": after a kill";
    } else if (Installed && Plane.Chance(1500)) {
      ASSERT_TRUE(Install(true)) << Where() << ", second install without a kill; "
                                 << DescribeFolder();
    }
    if (!Installed) {
      if (Gap > 0) {
        --Gap;
        Host.AdvanceTo(Time);
        continue;
      }
      ASSERT_TRUE(Install(false)) << Where() << ", install; " << DescribeFolder();
      Installed = true;
    }

    host::Snapshot S = Plane.Next();
    S.Time = Time;
    // A pilot working the lever up and down with the gear half way while
    // the airspeed swings between bands: loops switch and retraction cues
    // come again as soon as the last one has ended.
    if (FidgetLeft == 0 && HostileLeft == 0 && Plane.Chance(400)) {
      FidgetLeft = 20 + Plane.Below(300);
      FidgetPosition = Plane.Uniform(1000.5, 11999.5);
      for (double& Airspeed : FidgetAirspeed) Airspeed = Plane.Uniform(95, 200);
    }
    if (FidgetLeft > 0) {
      // Down at two airspeeds in turn, so that each time down switches the
      // loop; up at a third.
      --FidgetLeft;
      const bool Down = FidgetLeft % 2 == 1;
      S.Lever = Down ? 16383.0 : 0.0;
      S.Position = FidgetPosition;
      S.Airspeed = FidgetAirspeed[Down ? 1 + FidgetLeft % 4 / 2 : 0];
    }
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

    // Status queries fail now and then, a few in a row or, rarely, all of
    // them for a while: the voice operations then decide on a stale word.
    if (Done == ClearAt && ClearAt != 0) Model.Injected.Clear();
    if (Plane.Chance(100))
      Model.Injected.Inject(standin::Call::GetStatus, Plane.Below(3), 1 + Plane.Below(4));
    if (Plane.Chance(4000)) {
      Model.Injected.Inject(standin::Call::GetStatus, Plane.Below(3), 0);
      ClearAt = Done + 1 + Plane.Below(100);
    }

    Host.AdvanceTo(S.Time);
    const std::uint64_t Clock = standin::DeviceClock();
    const std::string ModelBefore = Model.Describe();
    const double Value = Host.Update(S, static_cast<std::uint32_t>(Random()));
    ++Done;
    const gauge_model::Calls Predicted =
        Model.Update(S.Position, S.Lever, S.Tick, S.Airspeed, Clock);
    Seen.Count(Predicted);
    ASSERT_TRUE(SameCalls(Model, Predicted))
        << Where() << ": " << Describe(S) << "\n  the model before the update: " << ModelBefore;
    ASSERT_EQ(Value, -1.0) << Where() << ": " << Describe(S);
    ASSERT_EQ(Host.UpdateValues().size(), 1u) << Where() << ": one element update per gauge update";
    ASSERT_TRUE(HostContent(Host, false)) << Where() << ": " << Describe(S);
    Host.ClearLog();
  }

  if (Installed) {
    Host.Kill();
    ASSERT_TRUE(SameCalls(Model, Model.Kill())) << Repeat << "end, kill";
  }
  ASSERT_TRUE(HostContent(Host, false)) << Repeat << "end";
  standin::EnableDeviceTrace(false);
  Model.Injected.Clear();

  EXPECT_TRUE(test_support::NothingLeftAlive()) << "seed " << Seed << ": after the last kill";

  // A soak that never reached a rule would prove nothing of it.
  std::cout << "soak: " << Seen.Installs << " installs (" << Seen.Reinstalls
            << " without a kill before, " << Seen.DeviceLess << " without a device), "
            << Seen.EmptySlots << " slots left empty, " << Seen.LoopPlays << " loop starts, "
            << Seen.OncePlays << " cues, " << Seen.Stops << " stops (" << Model.StuckLoopStops
            << " of a loop whose band the phase cleared), " << Seen.StatusQueries
            << " status queries (" << Model.FailedQueries << " failed, " << Model.StaleQueries
            << " leaving a stale word, " << Model.EndQueries << " at the end of a cue), "
            << SoundingSamples << " sounding samples" << std::endl;
  EXPECT_GT(Seen.Installs, 1u) << "seed " << Seed;
  EXPECT_GT(Seen.Reinstalls, 0u) << "seed " << Seed;
  EXPECT_GT(Seen.EmptySlots, 0u) << "seed " << Seed;
  EXPECT_GT(Seen.LoopPlays, 0u) << "seed " << Seed;
  EXPECT_GT(Seen.OncePlays, 0u) << "seed " << Seed;
  EXPECT_GT(Seen.Stops, 0u) << "seed " << Seed;
  EXPECT_GT(Model.StuckLoopStops, 0u) << "seed " << Seed;
  EXPECT_GT(Model.StaleQueries, 0u) << "seed " << Seed;
  EXPECT_GT(Model.EndQueries, 0u) << "seed " << Seed;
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
