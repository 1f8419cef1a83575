#include "gauge/wind/wind_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gear/gear_phase.h"
#include "sound/sound_bank.h"
#include "sound/voices.h"
#include "tests/support/recording_buffer.h"

namespace {

template <typename T, std::size_t N>
bool AllZero(const T (&Words)[N]) {
  for (const T& Word : Words)
    if (Word != 0) return false;
  return true;
}

// ---- The records as loaded --------------------------------------------------

TEST(GaugeRecords, LinkageNamesTheModuleRoutinesAndExactlyOneGauge) {
  EXPECT_EQ(Linkage.ModuleId, 0x13u);
  EXPECT_TRUE(Linkage.ModuleInit == &ModuleNoop);
  EXPECT_TRUE(Linkage.ModuleDeinit == &ModuleNoop);
  EXPECT_TRUE(AllZero(Linkage.Words4To6));
  EXPECT_EQ(Linkage.Gauges[0], &GaugeHeader);
  EXPECT_EQ(Linkage.Gauges[1], nullptr);
}

TEST(GaugeRecords, ImportTableHasAnEmptyServiceSlotThenAnEndEntry) {
  EXPECT_EQ(ImportTable[0].EntryId, 0x0Fu);
  EXPECT_EQ(ImportTable[0].Services, nullptr);
  EXPECT_EQ(ImportTable[1].EntryId, 0u);
  EXPECT_EQ(ImportTable[1].Services, nullptr);
}

TEST(GaugeRecords, GaugeHeaderNamesTheGaugeItsElementWordAndTheSevenCallbacks) {
  EXPECT_EQ(GaugeHeader.HeaderVersion, 610u);
  EXPECT_EQ(GaugeHeader.Name, GaugeName);
  EXPECT_EQ(sizeof GaugeName, 15u);
  EXPECT_EQ(std::memcmp(GaugeName, "QUAV_Gear_Wind", 15), 0);  // terminator included
  // The word that holds the first element, not the element.
  EXPECT_EQ(GaugeHeader.ElementList, &ElementListHead);
  EXPECT_TRUE(GaugeHeader.Query == &GaugeQuery);
  EXPECT_TRUE(GaugeHeader.Install == &GaugeInstall);
  EXPECT_TRUE(GaugeHeader.Init == &GaugeInit);
  EXPECT_TRUE(GaugeHeader.Update == &GaugeUpdate);
  EXPECT_TRUE(GaugeHeader.Generate == &GaugeGenerate);
  EXPECT_TRUE(GaugeHeader.Draw == &GaugeDraw);
  EXPECT_TRUE(GaugeHeader.Kill == &GaugeKill);
  EXPECT_EQ(GaugeHeader.Word11, 0u);
  EXPECT_EQ(GaugeHeader.Word12, 1u);
  EXPECT_TRUE(AllZero(GaugeHeader.Words13To22));
}

TEST(GaugeRecords, ElementListIsTheBackdropThenTheSoundTrigger) {
  std::vector<const HostElementHeader*> Walked;
  for (const HostElementHeader* Element = ElementListHead; Element != nullptr;) {
    Walked.push_back(Element);
    Element = Element->NextElements == nullptr ? nullptr : Element->NextElements[0];
  }
  EXPECT_EQ(Walked, (std::vector<const HostElementHeader*>{&BackdropElement.Header,
                                                           &SoundTriggerElement.Header}));
  EXPECT_EQ(BackdropElement.Header.NextElements, BackdropNextList);
  EXPECT_EQ(BackdropNextList[1], nullptr);
}

struct ElementHeaderRow {
  const char* Name;
  const HostElementHeader* Header;
  std::uint32_t Type;
  const void* NextElements;
};

TEST(GaugeRecords, ElementHeadersNameTheBitmapAndTheGauge) {
  const ElementHeaderRow Rows[] = {
      {"backdrop", &BackdropElement.Header, 0, BackdropNextList},
      {"sound trigger", &SoundTriggerElement.Header, 4, nullptr},
  };
  for (const ElementHeaderRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const HostElementHeader& H = *Row.Header;
    EXPECT_EQ(H.ElementType, Row.Type);
    EXPECT_EQ(H.ResourceId, 4096u);
    EXPECT_TRUE(AllZero(H.Words3To8));
    EXPECT_EQ(H.Gauge, &GaugeHeader);
    EXPECT_EQ(H.Word10, 0u);
    EXPECT_EQ(H.NextElements, Row.NextElements);
    EXPECT_EQ(H.Word12, 0u);
    EXPECT_EQ(H.ImageFlags, 1u);
    EXPECT_TRUE(AllZero(H.Words14To15));
  }
}

TEST(GaugeRecords, BackdropLeavesItsImageWordToTheHost) {
  EXPECT_EQ(BackdropElement.Image, nullptr);
  EXPECT_TRUE(AllZero(BackdropElement.Words17To20));
}

TEST(GaugeRecords, SoundTriggerCarriesVariable332AndItsUpdateCallback) {
  const HostVariable& Source = SoundTriggerElement.Source;
  EXPECT_EQ(Source.Id, 332);
  EXPECT_EQ(Source.Pointer, nullptr);
  EXPECT_EQ(Source.Type, 0u);
  EXPECT_EQ(Source.Value, 0.0);
  EXPECT_EQ(Source.PreviousValue, 0.0);
  EXPECT_TRUE(SoundTriggerElement.Update == &SoundTriggerUpdate);
  EXPECT_TRUE(AllZero(SoundTriggerElement.Words24To28));
  EXPECT_EQ(SoundTriggerElement.Word29, 1u);
  EXPECT_TRUE(AllZero(SoundTriggerElement.Words30To34));
}

TEST(GaugeRecords, ModuleVariablesCarryOnlyTheirIds) {
  const std::pair<const HostVariable*, std::int32_t> Rows[] = {
      {&TickCountVariable, 1}, {&AirspeedVariable, 61}, {&GearLeverVariable, 331}};
  for (const auto& [Variable, Id] : Rows) {
    SCOPED_TRACE(Id);
    EXPECT_EQ(Variable->Id, Id);
    EXPECT_EQ(Variable->Pointer, nullptr);
    EXPECT_EQ(Variable->Type, 0u);
    EXPECT_EQ(Variable->Value, 0.0);
    EXPECT_EQ(Variable->PreviousValue, 0.0);
  }
}

TEST(GaugeRecords, MouseListIsOneEmptyParentRectangleWithoutRoutines) {
  const std::uint32_t Kinds[] = {1, 3, 0};
  for (int Entry = 0; Entry < 3; ++Entry) {
    SCOPED_TRACE(Entry);
    const HostMouseRect& Rect = MouseRectList[Entry];
    EXPECT_EQ(Rect.Kind, Kinds[Entry]);
    EXPECT_TRUE(AllZero(Rect.Box));
    EXPECT_EQ(Rect.Cursor, -1);
    EXPECT_TRUE(AllZero(Rect.Words7To11));  // no routine addresses
  }
}

// ---- A recording host ----------------------------------------------------------

// One service call as the host saw it. First is the element, mouse list or
// variable record; Second the gauge header; Argument the install or generate
// argument, the mouse-list address or the variable's id. BankUntouched says
// whether the sound bank was still as the test left it at the moment of the
// call: the sounds are loaded and released only after every host call.
struct ServiceCall {
  std::string Op;
  const void* First = nullptr;
  const void* Second = nullptr;
  std::uintptr_t Argument = 0;
  bool BankUntouched = true;

  bool operator==(const ServiceCall&) const = default;
};

void PrintTo(const ServiceCall& Call, std::ostream* Out) {
  *Out << Call.Op << "(" << Call.First << ", " << Call.Second << ", 0x" << std::hex << Call.Argument
       << std::dec << (Call.BankUntouched ? "" : ", bank touched") << ")";
}

std::vector<ServiceCall> Calls;
std::vector<BufferCall> BufferLog;
RecordingBuffer* SeededLoop = nullptr;  // the buffer the test put into slot 1
HostImageRecord HostImage{0, 1, 1};     // the record the host's element install points at

// What the recording host's variable lookups deliver, and the gear position it
// puts into the trigger's source record before running its update callback.
double HostAirspeed = 0.0;
double HostTickCount = 0.0;
double HostGearLever = 0.0;
double HostGearPosition = 0.0;

void Record(const char* Op, const void* First, const void* Second = nullptr,
            std::uintptr_t Argument = 0) {
  Calls.push_back({Op, First, Second, Argument, VoiceOf(LoopSlot(1)) == SeededLoop});
}

void HOSTCALL ElementListQuery(HostElementHeader* First) {
  Record("ElementListQuery", First);
}
void HOSTCALL ElementListInstall(HostElementHeader* First, std::uint32_t Argument) {
  Record("ElementListInstall", First, nullptr, Argument);
  BackdropElement.Image = &HostImage;
}
void HOSTCALL ElementListInitialise(HostElementHeader* First) {
  Record("ElementListInitialise", First);
}
// Like the host: refresh the trigger's source variable, then run its update.
void HOSTCALL ElementListUpdate(HostElementHeader* First) {
  Record("ElementListUpdate", First);
  SoundTriggerElement.Source.Value = HostGearPosition;
  EXPECT_EQ(SoundTriggerElement.Update(&SoundTriggerElement.Source), -1.0);
}
void HOSTCALL ElementListGenerate(HostElementHeader* First, std::uint32_t Argument) {
  Record("ElementListGenerate", First, nullptr, Argument);
}
void HOSTCALL ElementListDraw(HostElementHeader* First) {
  Record("ElementListDraw", First);
}
void HOSTCALL ElementListKill(HostElementHeader* First) {
  Record("ElementListKill", First);
}
void HOSTCALL MouseListInstall(HostMouseRect* List, HostGaugeHeader* Gauge, void* Base) {
  Record("MouseListInstall", List, Gauge, reinterpret_cast<std::uintptr_t>(Base));
}
void HOSTCALL MouseListRegister(HostMouseRect* List, HostGaugeHeader* Gauge) {
  Record("MouseListRegister", List, Gauge);
}
void HOSTCALL MouseListUnregister(HostMouseRect* List, HostGaugeHeader* Gauge) {
  Record("MouseListUnregister", List, Gauge);
}
void HOSTCALL VariableInitialise(HostVariable* Variable) {
  Record("VariableInitialise", Variable, nullptr, static_cast<std::uintptr_t>(Variable->Id));
}
void HOSTCALL VariableLookup(HostVariable* Variable) {
  Record("VariableLookup", Variable, nullptr, static_cast<std::uintptr_t>(Variable->Id));
  switch (Variable->Id) {
    case 1:
      Variable->Value = HostTickCount;
      break;
    case 61:
      Variable->Value = HostAirspeed;
      break;
    case 331:
      Variable->Value = HostGearLever;
      break;
    default:
      ADD_FAILURE() << "lookup of variable " << Variable->Id;
  }
}

// Every position the module has no business calling fails the test and
// says which one it was.
template <std::size_t Position>
void HOSTCALL Trap() {
  ADD_FAILURE() << "the module called service " << Position << ", which it never uses";
}
template <std::size_t... Position>
std::array<void*, sizeof...(Position)> Traps(std::index_sequence<Position...>) {
  return {reinterpret_cast<void*>(&Trap<Position>)...};
}

HostPanelServices RecordingServices() {
  const auto Trap = Traps(std::make_index_sequence<HostServiceCount>{});
  HostPanelServices S{};
  for (std::size_t I = 0; I < 24; ++I) S.Entries0To23[I] = Trap[I];
  S.ElementListQuery = &ElementListQuery;
  S.ElementListInstall = &ElementListInstall;
  S.ElementListInitialise = &ElementListInitialise;
  S.ElementListUpdate = &ElementListUpdate;
  S.ElementListGenerate = &ElementListGenerate;
  S.ElementListDraw = &ElementListDraw;
  S.Entry30 = Trap[30];
  S.ElementListKill = &ElementListKill;
  S.MouseListInstall = &MouseListInstall;
  S.MouseListRegister = &MouseListRegister;
  S.MouseListUnregister = &MouseListUnregister;
  for (std::size_t I = 0; I < 3; ++I) S.Entries35To37[I] = Trap[35 + I];
  S.VariableInitialise = &VariableInitialise;
  S.Entry39 = Trap[39];
  S.VariableLookup = &VariableLookup;
  return S;
}

const void* const Backdrop = &BackdropElement.Header;

ServiceCall Variable(const char* Op, const HostVariable& Record) {
  return {Op, &Record, nullptr, static_cast<std::uintptr_t>(Record.Id)};
}

// The host's table in the service slot, a fresh gear state, and a bank whose
// only buffer is a recording one in slot 1, so that a test sees when the
// bank is loaded or released. Every record the host may write is put back.
class GaugeCallbacks : public testing::Test {
 protected:
  void SetUp() override {
    Calls.clear();
    BufferLog.clear();
    HostAirspeed = HostTickCount = HostGearLever = HostGearPosition = 0.0;
    Services = RecordingServices();
    ImportTable[0].Services = &Services;
    GearSoundState = InitialGearSoundState;
    SoundBank = SoundBankRecord{};
    SeededLoop = &Seeded;
    VoiceOf(LoopSlot(1)) = &Seeded;
  }

  void TearDown() override {
    ReleaseSoundBank();
    SoundBank = SoundBankRecord{};
    SeededLoop = nullptr;
    GearSoundState = InitialGearSoundState;
    ImportTable[0].Services = nullptr;
    GaugeHeader = SavedHeader;
    ElementListHead = SavedHead;
    BackdropElement = SavedBackdrop;
    SoundTriggerElement = SavedTrigger;
    TickCountVariable = SavedTickCount;
    AirspeedVariable = SavedAirspeed;
    GearLeverVariable = SavedGearLever;
  }

  HostPanelServices Services{};
  RecordingBuffer Seeded{LoopSlot(1), &BufferLog};

 private:
  const HostGaugeHeader SavedHeader = GaugeHeader;
  HostElementHeader* const SavedHead = ElementListHead;
  const HostImageElement SavedBackdrop = BackdropElement;
  const HostUpdateElement SavedTrigger = SoundTriggerElement;
  const HostVariable SavedTickCount = TickCountVariable;
  const HostVariable SavedAirspeed = AirspeedVariable;
  const HostVariable SavedGearLever = GearLeverVariable;
};

TEST_F(GaugeCallbacks, InstallHandsOverVariablesElementsAndMouseListThenLoadsTheSounds) {
  GaugeInstall(0x89ABCDEFu);

  const std::vector<ServiceCall> Expected = {
      Variable("VariableInitialise", AirspeedVariable),
      Variable("VariableInitialise", TickCountVariable),
      Variable("VariableInitialise", GearLeverVariable),
      {"ElementListInstall", Backdrop, nullptr, 0x89ABCDEFu},
      // The image word as the element install left it, plus 4.
      {"MouseListInstall", MouseRectList, &GaugeHeader,
       reinterpret_cast<std::uintptr_t>(&HostImage) + 4},
      {"MouseListRegister", MouseRectList, &GaugeHeader},
  };
  EXPECT_EQ(Calls, Expected);
  EXPECT_NE(VoiceOf(LoopSlot(1)), &Seeded) << "the sound bank was not loaded";
}

TEST_F(GaugeCallbacks, UpdateLooksUpTheVariablesBeforeTheElements) {
  GaugeUpdate();

  const std::vector<ServiceCall> Expected = {
      Variable("VariableLookup", AirspeedVariable),
      Variable("VariableLookup", TickCountVariable),
      Variable("VariableLookup", GearLeverVariable),
      {"ElementListUpdate", Backdrop},
  };
  EXPECT_EQ(Calls, Expected);
}

TEST_F(GaugeCallbacks, KillWithdrawsMouseListAndElementsThenReleasesTheSounds) {
  GaugeKill();

  const std::vector<ServiceCall> Expected = {
      {"MouseListUnregister", MouseRectList, &GaugeHeader},
      {"ElementListKill", Backdrop},
  };
  EXPECT_EQ(Calls, Expected);
  EXPECT_EQ(VoiceOf(LoopSlot(1)), nullptr);
  EXPECT_EQ(Seeded.Releases, 1);
}

struct ForwardRow {
  const char* Op;
  void (*Run)();
};

// Each of these reads ElementListHead when it is called; a host that moved
// the list would see the move.
TEST_F(GaugeCallbacks, ElementServicesGetTheFirstElementFromElementListHead) {
  const ForwardRow Rows[] = {
      {"ElementListInitialise", [] { GaugeInit(); }},
      {"ElementListGenerate", [] { GaugeGenerate(0); }},
      {"ElementListDraw", [] { GaugeDraw(); }},
  };
  for (HostElementHeader* First : {&BackdropElement.Header, &SoundTriggerElement.Header}) {
    ElementListHead = First;
    for (const ForwardRow& Row : Rows) {
      SCOPED_TRACE(Row.Op);
      Calls.clear();
      Row.Run();
      EXPECT_EQ(Calls, (std::vector<ServiceCall>{{Row.Op, First}}));
    }
  }
}

TEST_F(GaugeCallbacks, QueryReachesTheFirstElementThroughTheHeader) {
  GaugeQuery();
  EXPECT_EQ(Calls, (std::vector<ServiceCall>{{"ElementListQuery", Backdrop}}));

  HostElementHeader* Elsewhere = &SoundTriggerElement.Header;
  GaugeHeader.ElementList = &Elsewhere;
  Calls.clear();
  GaugeQuery();
  EXPECT_EQ(Calls, (std::vector<ServiceCall>{{"ElementListQuery", Elsewhere}}));
}

TEST_F(GaugeCallbacks, InstallAndGenerateHandTheirArgumentOnUnchanged) {
  const std::uint32_t Arguments[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (std::uint32_t Argument : Arguments) {
    SCOPED_TRACE(Argument);
    Calls.clear();
    GaugeGenerate(Argument);
    EXPECT_EQ(Calls,
              (std::vector<ServiceCall>{{"ElementListGenerate", Backdrop, nullptr, Argument}}));
  }
  for (std::uint32_t Argument : Arguments) {
    SCOPED_TRACE(Argument);
    Calls.clear();
    GaugeInstall(Argument);
    ASSERT_EQ(Calls.size(), 6u);
    EXPECT_EQ(Calls[3].Op, "ElementListInstall");
    EXPECT_EQ(Calls[3].Argument, Argument);
  }
}

// A whole life as the host drives it: variable 332 is never handed to a
// variable service, and each update's element callback sees the values that
// update looked up.
TEST_F(GaugeCallbacks, ALifeFromQueryToKill) {
  GaugeQuery();
  GaugeInstall(0);
  GaugeInit();

  // Lever down with the gear still up: the extension is commanded, stamped
  // with this update's tick.
  HostGearLever = 16383.0;
  HostTickCount = 1234.0;
  HostGearPosition = 500.0;
  GaugeUpdate();
  EXPECT_EQ(GearSoundState.GearPhase, ExtendCommanded);
  EXPECT_EQ(GearSoundState.PhaseStamp, 1234.0);

  // Gear down at 170: the band 2 loop is ordered.
  HostAirspeed = 170.0;
  HostTickCount = 1300.0;
  HostGearPosition = 16383.0;
  GaugeUpdate();
  EXPECT_EQ(GearSoundState.GearPhase, Extended);
  EXPECT_EQ(GearSoundState.LoopBand, 2);

  GaugeGenerate(7);
  GaugeDraw();
  GaugeKill();

  std::vector<std::string> Ops;
  for (const ServiceCall& Call : Calls) {
    Ops.push_back(Call.Op);
    if (Call.Op == "VariableInitialise" || Call.Op == "VariableLookup") {
      EXPECT_NE(Call.First, &SoundTriggerElement.Source) << Call.Op;
      EXPECT_NE(Call.Argument, 332u) << Call.Op;
    }
  }
  const std::vector<std::string> Expected = {
      "ElementListQuery",    "VariableInitialise", "VariableInitialise",  "VariableInitialise",
      "ElementListInstall",  "MouseListInstall",   "MouseListRegister",   "ElementListInitialise",
      "VariableLookup",      "VariableLookup",     "VariableLookup",      "ElementListUpdate",
      "VariableLookup",      "VariableLookup",     "VariableLookup",      "ElementListUpdate",
      "ElementListGenerate", "ElementListDraw",    "MouseListUnregister", "ElementListKill",
  };
  EXPECT_EQ(Ops, Expected);
}

// ---- The element update ---------------------------------------------------------

struct TriggerRow {
  const char* Name;
  double Handed;    // the value of the record the host hands over
  double Embedded;  // the trigger's own source record, which must not be read
  double Lever;
  double Tick;
  double Airspeed;
  std::int32_t Phase;  // what the gear logic made of it
  double Stamp;
  std::int32_t LoopBand;
};

TEST_F(GaugeCallbacks, SoundTriggerUpdateReadsThePositionFromTheRecordItIsHanded) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  const TriggerRow Rows[] = {
      // Read from the embedded record, this would be a commanded extension.
      {"gear down handed, up embedded", 16383.0, 0.0, 16383.0, 500.0, 170.0, Extended, 0.0, 2},
      // Read from the embedded record, this would be a gear found down.
      {"gear up handed, down embedded", 500.0, 16383.0, 16383.0, 77.0, 170.0, ExtendCommanded, 77.0,
       0},
      {"lever up, gear above the stamp limit", 12000.0, 0.0, 0.0, 9.0, 100.0, RetractCommanded, 9.0,
       5},
      {"nothing but NaN", NaN, 0.0, NaN, NaN, NaN, Unclassified, 0.0, 0},
  };
  for (const TriggerRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    GearSoundState = InitialGearSoundState;
    SoundTriggerElement.Source.Value = Row.Embedded;
    GearLeverVariable.Value = Row.Lever;
    TickCountVariable.Value = Row.Tick;
    AirspeedVariable.Value = Row.Airspeed;
    HostVariable Handed{332, nullptr, 0, Row.Handed, 0.0};

    EXPECT_EQ(SoundTriggerUpdate(&Handed), -1.0);

    EXPECT_EQ(GearSoundState.GearPhase, Row.Phase);
    EXPECT_EQ(GearSoundState.PhaseStamp, Row.Stamp);
    EXPECT_EQ(GearSoundState.LoopBand, Row.LoopBand);
    EXPECT_EQ(SoundTriggerElement.Source.Value, Row.Embedded);  // nothing written back
  }
  EXPECT_TRUE(Calls.empty()) << "the element update called a host service";
}

}  // namespace
