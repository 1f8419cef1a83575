// The real gauge module, loaded and driven by the host stand-in as the
// simulator would: what the host sees the module do at install, update and
// kill, and, natively, what reaches the software sound device over a whole
// gear cycle.
//
// The host's call log and the device trace are merged into one timeline,
// so that the order of host services and device calls shows directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gauge/host_interface.h"
#include "host/gauge_host.h"
#include "tests/support/gauge_folder.h"

#if !defined(_WIN32)
#include "platform/posix/standin.h"
#include "tests/support/buffer_slots.h"
#endif

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Resolved while the current directory is still the test's own; each test
// then runs in a sound folder of its own.
const std::string ModulePath = std::filesystem::absolute(QUAV_GAU_RELATIVE).string();

std::string NameOf(const host::CallRecord& Call) {
  std::ostringstream Out;
  Out << Call.Name;
  if (Call.VariableId != 0) Out << ' ' << Call.VariableId;
  return Out.str();
}

// The gauge in its folder, loaded by a host whose log and, natively, the
// device trace are merged into one timeline as they happen.
struct Rig {
  gauge_folder::Folder Folder;
  host::GaugeHost Host;
  std::vector<std::string> Timeline;
  double Tick = 0.0;  // of the update going on, to label device calls
  bool Installed = false;
#if !defined(_WIN32)
  test_support::BufferSlots SlotOfBuffer;
  struct DeviceEvent {
    double Tick;
    standin::DeviceCall Call;
    int Slot;  // 0 for the device itself
  };
  std::vector<DeviceEvent> Device;
  std::vector<std::int16_t> Audio;
#endif

  explicit Rig(double Seconds = 1.0) {
    Folder.PutAll(Seconds);
#if !defined(_WIN32)
    standin::ClearFailures();
    standin::EnableDeviceTrace(true);
    standin::TakeDeviceTrace();
    Host.SetAudioSink([this](const std::int16_t* Samples, std::size_t Frames) {
      Audio.insert(Audio.end(), Samples, Samples + Frames * standin::OutputChannels);
    });
#endif
    Host.KeepCallLog(true);
    Host.SetCallHook([this](const host::CallRecord& Call) {
      Drain();
      Timeline.push_back(NameOf(Call));
    });
    const std::string Error = Host.Load(ModulePath);
    EXPECT_EQ(Error, "");
  }

  ~Rig() {
    // Every platform object the gauge took goes back before the next test.
    if (Installed) Host.Kill();
#if !defined(_WIN32)
    standin::EnableDeviceTrace(false);
    standin::TakeDeviceTrace();
#endif
  }

  // Moves the device calls made since the last host call into the timeline.
  void Drain() {
#if !defined(_WIN32)
    for (const standin::DeviceCall& Call : standin::TakeDeviceTrace()) {
      if (Call.Op == standin::DeviceOp::CreateSoundBuffer && Call.Result == 0)
        SlotOfBuffer.Learn(Call.Value);
      const int Slot = Call.Buffer == 0 ? 0 : SlotOfBuffer.Of(Call.Buffer);
      Device.push_back(DeviceEvent{Tick, Call, Slot});
      Timeline.push_back(std::string("device ") + standin::DeviceOpName(Call.Op) +
                         (Slot != 0 ? " " + std::to_string(Slot) : std::string()));
    }
#endif
  }

  void Install() {
    Installed = true;
    Host.Install();
    Drain();
  }
  double Update(const host::Snapshot& S) {
    Tick = S.Tick;
    const double Value = Host.Update(S);
    Drain();
    return Value;
  }
  void Kill() {
    Installed = false;
    Host.Kill();
    Drain();
  }

  // Timeline entries from the first one equal to From, up to and without
  // the first one equal to To after it.
  std::vector<std::string> Between(const std::string& From, const std::string& To) const {
    auto Start = std::find(Timeline.begin(), Timeline.end(), From);
    auto End = std::find(Start, Timeline.end(), To);
    return {Start, End};
  }

  const host::CallRecord* Find(const std::string& Name) const {
    for (const auto& Call : Host.Calls())
      if (Call.Name == Name) return &Call;
    return nullptr;
  }
};

// One update per tick at 18 ticks a second, starting from tick 100. The
// Windows host runs each update at its time, for real; there the clock runs
// ten times faster, which the gauge, timed by ticks alone, does not see.
constexpr double FirstTick = 100.0;
#if defined(_WIN32)
constexpr double TicksPerSecond = 180.0;
#else
constexpr double TicksPerSecond = 18.0;
#endif

host::Snapshot At(double Tick, double Airspeed, double Lever, double Position) {
  return {(Tick - FirstTick) / TicksPerSecond, Tick, Airspeed, Lever, Position};
}

// A whole gear cycle, one row per tick from 100 to 300. The lever goes down
// at 105 and the gear leaves the bay at 113 (the stamp stays at 112, the
// last tick at or below 1000), so the down cue is due at 152 and the loop
// at 161; the gear is down at 164. The airspeed falls from 170 (band 2) to
// 150 (band 3) at 175. The lever goes up at 181, the gear passes below
// 12000 at 207 (stamp 206), so the loop stops and the up cue plays at 255;
// the gear is up at 267.
std::vector<host::Snapshot> GearCycle() {
  std::vector<host::Snapshot> Rows;
  for (double T = FirstTick; T <= 300.0; T += 1.0) {
    const double Airspeed = T < 175.0 ? 170.0 : 150.0;
    double Lever = 0.0, Position = 0.0;
    if (T >= 105.0 && T < 181.0) {
      Lever = 16383.0;
      Position = T < 110.0 ? 0.0 : std::min(16383.0, (T - 109.0) * 300.0);
    } else if (T >= 181.0) {
      Position = T < 186.0 ? 16383.0 : std::max(0.0, 16383.0 - (T - 185.0) * 200.0);
    }
    Rows.push_back(At(T, Airspeed, Lever, Position));
  }
  return Rows;
}

// ---- What the host sees -------------------------------------------------------

TEST(HostSeesTheGauge, InstallHandsOverVariablesElementsAndMouseListFirst) {
  Rig R;
  R.Install();
  const std::vector<std::string> Expected = {"GaugeQuery",           "ElementListQuery",
                                             "GaugeInstall",         "VariableInitialise 61",
                                             "VariableInitialise 1", "VariableInitialise 331",
                                             "ElementListInstall",   "MouseListInstall",
                                             "MouseListRegister"};
  ASSERT_GE(R.Timeline.size(), Expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(R.Timeline.begin() + 1,
                                     R.Timeline.begin() + 1 + static_cast<long>(Expected.size())),
            Expected);
  EXPECT_EQ(R.Timeline.front(), "ModuleInit");
  // Whatever follows is the sound bank's load: device calls only.
  for (std::size_t I = Expected.size() + 1; I < R.Timeline.size(); ++I)
    EXPECT_EQ(R.Timeline[I].rfind("device ", 0), 0u) << R.Timeline[I];
#if !defined(_WIN32)
  const auto Created = std::count_if(R.Device.begin(), R.Device.end(), [](const auto& E) {
    return E.Call.Op == standin::DeviceOp::CreateSoundBuffer && E.Call.Result == 0;
  });
  EXPECT_EQ(Created, gauge_folder::SlotCount);
#endif
  EXPECT_TRUE(R.Host.Faults().empty());
}

TEST(HostSeesTheGauge, MouseListSitsFourBytesIntoTheBackdropImageRecord) {
  Rig R;
  R.Install();
  const host::CallRecord* Query = R.Find("ElementListQuery");
  const host::CallRecord* Install = R.Find("ElementListInstall");
  const host::CallRecord* Mouse = R.Find("MouseListInstall");
  const host::CallRecord* Register = R.Find("MouseListRegister");
  ASSERT_TRUE(Query && Install && Mouse && Register);

  // Both ways to the first element give the same element: the backdrop.
  EXPECT_EQ(Query->Args.at(0), Install->Args.at(0));
  const auto* Backdrop = reinterpret_cast<const HostImageElement*>(Install->Args.at(0));
  EXPECT_EQ(Backdrop->Header.ElementType, ElementTypeImage);
  const auto* Record = static_cast<const unsigned char*>(R.Host.ImageRecordOf(Backdrop));
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Backdrop->Image, Record);

  EXPECT_EQ(Mouse->Args.at(2), reinterpret_cast<std::uintptr_t>(Record + 4));
  EXPECT_EQ(Mouse->Args.at(1), reinterpret_cast<std::uintptr_t>(Backdrop->Header.Gauge));
  EXPECT_EQ(Register->Args,
            std::vector<std::uintptr_t>(Mouse->Args.begin(), Mouse->Args.begin() + 2));
  EXPECT_THAT(R.Host.RegisteredMouseLists(),
              ElementsAre(reinterpret_cast<const void*>(Mouse->Args.at(0))));
}

TEST(HostSeesTheGauge, UpdateLooksUpTheThreeVariablesBeforeTheElements) {
  Rig R;
  R.Install();
  R.Host.Init();
  R.Timeline.clear();
  R.Update(At(FirstTick, 170.0, 0.0, 0.0));
  EXPECT_THAT(R.Timeline,
              ElementsAre("GaugeUpdate", "VariableLookup 61", "VariableLookup 1",
                          "VariableLookup 331", "ElementListUpdate", "ElementUpdate 332",
                          "GaugeGenerate", "ElementListGenerate", "GaugeDraw", "ElementListDraw"));
  EXPECT_TRUE(R.Host.Faults().empty());
}

TEST(HostSeesTheGauge, KillWithdrawsFromTheHostBeforeTheBankGoes) {
  Rig R;
  R.Install();
  R.Host.Init();
  R.Update(At(FirstTick, 170.0, 0.0, 0.0));
  R.Timeline.clear();
  R.Kill();
  ASSERT_GE(R.Timeline.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(R.Timeline.begin(), R.Timeline.begin() + 3),
              ElementsAre("GaugeKill", "MouseListUnregister", "ElementListKill"));
  EXPECT_TRUE(R.Host.RegisteredMouseLists().empty());
#if !defined(_WIN32)
  // The five loop buffers are given back, in slot order, after both.
  std::vector<std::string> LoopReleases;
  for (std::size_t I = 3; I < R.Timeline.size(); ++I)
    for (int Slot : {1, 4, 7, 10, 13})
      if (R.Timeline[I] == "device ReleaseBuffer " + std::to_string(Slot))
        LoopReleases.push_back(R.Timeline[I]);
  EXPECT_THAT(LoopReleases, ElementsAre("device ReleaseBuffer 1", "device ReleaseBuffer 4",
                                        "device ReleaseBuffer 7", "device ReleaseBuffer 10",
                                        "device ReleaseBuffer 13"));
#endif
  EXPECT_TRUE(R.Host.Faults().empty());
}

TEST(HostSeesTheGauge, EveryUpdateHandsBackMinusOneWhateverTheValues) {
  Rig R;
  R.Install();
  R.Host.Init();
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double Inf = std::numeric_limits<double>::infinity();
  const host::Snapshot Rows[] = {
      At(100, 170, 0, 0),
      At(101, NaN, 16383, 500),
      At(102, -Inf, 16383, 5000),
      At(103, 1e300, NaN, 16383),
      At(104, 99.9, 8000, -1),
      At(105, 180, 0, Inf),
      {0.0, NaN, 150, 16383, 16383},
      {0.0, -Inf, 150, 0, 0},
      {0.0, 1e9, 120, 16383, NaN},
  };
  for (const auto& Row : Rows) {
    EXPECT_EQ(R.Update(Row), -1.0);
    EXPECT_EQ(R.Host.UpdateValues(), std::vector<double>{-1.0});
  }
  R.Kill();
  EXPECT_TRUE(R.Host.Faults().empty());
  EXPECT_FALSE(R.Host.Abandoned());
}

// ---- A whole gear cycle ---------------------------------------------------------

TEST(GearCycleThroughTheHost, TheHostSeesOnlyTheTwelveServicesAndNeverVariable332) {
  Rig R;
  R.Install();
  R.Host.Init();
  for (const auto& Row : GearCycle()) R.Update(Row);
  R.Kill();

  EXPECT_TRUE(R.Host.Faults().empty());
  EXPECT_FALSE(R.Host.Abandoned());
  for (const auto& Call : R.Host.Calls()) {
    SCOPED_TRACE(NameOf(Call));
    EXPECT_NE(Call.Kind, host::CallKind::Trap);
    if (Call.Name == "VariableInitialise" || Call.Name == "VariableLookup") {
      EXPECT_NE(Call.VariableId, 332);
    }
  }
  // The gear position reaches the gauge only as the trigger element's source.
  const auto Cycle = GearCycle();
  std::size_t Updates = 0;
  for (const auto& Call : R.Host.Calls())
    if (Call.Kind == host::CallKind::ElementUpdate) {
      EXPECT_EQ(Call.VariableId, 332);
      EXPECT_EQ(Call.Value, -1.0);
      ++Updates;
    }
  EXPECT_EQ(Updates, Cycle.size());
}

#if !defined(_WIN32)

std::string Show(const Rig::DeviceEvent& E) {
  std::ostringstream Out;
  Out << E.Tick << ' ' << standin::DeviceOpName(E.Call.Op) << ' ' << E.Slot << ' ' << E.Call.Value;
  return Out.str();
}

// The device calls from the First-th on.
std::vector<std::string> CallsFrom(const Rig& R, std::size_t First) {
  std::vector<std::string> Out;
  for (std::size_t I = First; I < R.Device.size(); ++I) Out.push_back(Show(R.Device[I]));
  return Out;
}

TEST(GearCycleThroughTheHost, MakesExactlyTheDeviceCallsOfTheCycle) {
  Rig R;
  R.Install();
  R.Host.Init();
  R.Tick = FirstTick;  // install's calls are labelled before the cycle
  const std::size_t InstallCalls = R.Device.size();
  for (const auto& Row : GearCycle()) R.Update(Row);
  // Tick, call, slot, value (status read, position set or play flags).
  EXPECT_THAT(CallsFrom(R, InstallCalls),
              ElementsAreArray({
                  "152 GetStatus 6 0",           // band 2 down cue, once
                  "152 SetCurrentPosition 6 0",  //
                  "152 Play 6 0",                //
                  "161 GetStatus 4 0",           // band 2 loop
                  "161 SetCurrentPosition 4 0",  //
                  "161 Play 4 1",                //
                  "175 GetStatus 4 5",           // 150 knots: band 2 loop stops ...
                  "175 Stop 4 0",                //
                  "175 SetCurrentPosition 4 0",  //
                  "175 GetStatus 7 0",           // ... band 3 loop starts
                  "175 SetCurrentPosition 7 0",  //
                  "175 Play 7 1",                //
                  "255 GetStatus 7 5",           // retracting: the loop stops ...
                  "255 Stop 7 0",                //
                  "255 SetCurrentPosition 7 0",  //
                  "255 GetStatus 8 0",           // ... band 3 up cue, once
                  "255 SetCurrentPosition 8 0",  //
                  "255 Play 8 0",
              }));
  R.Kill();
  EXPECT_TRUE(R.Host.Faults().empty());
}

TEST(GearCycleThroughTheHost, TheMixSoundsOnlyWhileTheGearDoes) {
  Rig R;
  R.Install();
  R.Host.Init();
  for (const auto& Row : GearCycle()) R.Update(Row);
  R.Kill();

  const auto FrameOf = [](double Tick) {
    return static_cast<std::size_t>((Tick - FirstTick) / TicksPerSecond * standin::OutputRate);
  };
  const auto Loudest = [&](double FromTick, double ToTick) {
    int Peak = 0;
    const std::size_t End = std::min(FrameOf(ToTick) * standin::OutputChannels, R.Audio.size());
    for (std::size_t I = FrameOf(FromTick) * standin::OutputChannels; I < End; ++I)
      Peak = std::max(Peak, std::abs(static_cast<int>(R.Audio[I])));
    return Peak;
  };
  ASSERT_EQ(R.Audio.size(), FrameOf(300.0) * standin::OutputChannels);
  EXPECT_EQ(Loudest(FirstTick, 152.0), 0);  // nothing before the down cue
  EXPECT_GT(Loudest(152.0, 161.0), 0);      // the down cue
  EXPECT_GT(Loudest(200.0, 255.0), 0);      // the loop, long after any cue
  // The up cue's buffer lasts 1.3 seconds (23.4 ticks) and nothing loops after it.
  EXPECT_GT(Loudest(255.0, 270.0), 0);
  EXPECT_EQ(Loudest(280.0, 300.0), 0);
}

TEST(GearCycleThroughTheHost, ASecondInstallCarriesTheGearStateOver) {
  Rig R;
  R.Install();
  R.Host.Init();
  // Down to the loop of band 2, and stay there.
  for (const auto& Row : GearCycle())
    if (Row.Tick < 170.0) R.Update(Row);
  R.Kill();
  ASSERT_TRUE(R.Host.Faults().empty());

  R.Install();
  R.Host.Init();
  R.Tick = 0.0;
  const std::size_t Before = R.Device.size();
  // Gear down in the same band: the loop it remembers is band 2's, so
  // nothing is restarted on the new bank.
  for (double T = 170.0; T < 180.0; T += 1.0) R.Update(At(T, 170.0, 16383.0, 16383.0));
  EXPECT_EQ(R.Device.size(), Before);
  // The band changes: the remembered loop is told to stop (it is not
  // playing in the new bank), and band 3's starts.
  R.Update(At(180.0, 150.0, 16383.0, 16383.0));
  EXPECT_THAT(CallsFrom(R, Before), ElementsAre("180 GetStatus 4 0", "180 GetStatus 7 0",
                                                "180 SetCurrentPosition 7 0", "180 Play 7 1"));
  R.Kill();
  EXPECT_TRUE(R.Host.Faults().empty());
}

#endif

}  // namespace
