// A small gauge module for testing the host: built once as a well-formed
// gauge whose callbacks can be steered from a test, and once per fault
// with one record deliberately wrong (the variant's definition names it).
//
// Its records follow the host's layouts; its behaviour follows a gauge's
// life: variables, element list and mouse list handed over at install,
// looked up and updated at every update, withdrawn at kill.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gauge/host_interface.h"
#include "host/test_modules/probe_control.h"

#if defined(PROBE_HEADER_AT_END)
// Where the linker put the image: its first byte on Windows, the end of its
// last segment elsewhere.
#if defined(_WIN32)
extern "C" const unsigned char __ImageBase[];
#else
extern "C" char _end[];
#endif
#endif

#if defined(_WIN32)
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

// A variant that lacks an export keeps the record, unexported.
#if defined(PROBE_NO_IMPORT_TABLE)
#define PROBE_IMPORT_TABLE [[maybe_unused]] static
#else
#define PROBE_IMPORT_TABLE PROBE_EXPORT
#endif
#if defined(PROBE_NO_LINKAGE)
#define PROBE_LINKAGE [[maybe_unused]] static
#else
#define PROBE_LINKAGE PROBE_EXPORT
#endif

#if !defined(PROBE_MODULE_ID)
#define PROBE_MODULE_ID 0x13
#endif
#if !defined(PROBE_HEADER_VERSION)
#define PROBE_HEADER_VERSION 610
#endif
#if !defined(PROBE_IMPORT_ID)
#define PROBE_IMPORT_ID 0x0F
#endif
// A variant whose ImportTable the host may not write keeps it in read-only
// data.
#if defined(PROBE_READ_ONLY_IMPORTS)
#define PROBE_IMPORT_CONST extern const
#else
#define PROBE_IMPORT_CONST
#endif

// A variant may start with a request already made, for runs where no test
// can reach the record.
constexpr ProbeControlRecord InitialControl() {
  ProbeControlRecord Control = ProbeDefaults;
#if defined(PROBE_EXTRA_VARIABLE)
  Control.ExtraVariableId = PROBE_EXTRA_VARIABLE;
#endif
#if defined(PROBE_LOOK_UP_STRANGER)
  Control.LookUpStranger = 1;
#endif
#if defined(PROBE_TRAP_POSITION)
  Control.TrapPosition = PROBE_TRAP_POSITION;
  Control.TrapArguments = 3;
  Control.TrapDuring = TrapDuringUpdate;
#endif
  return Control;
}

extern "C" {
PROBE_EXPORT ProbeControlRecord ProbeControl = InitialControl();

PROBE_IMPORT_TABLE PROBE_IMPORT_CONST HostImportEntry ImportTable[]
#if defined(PROBE_NO_IMPORT_END)
    = {{PROBE_IMPORT_ID, nullptr},
       {1, nullptr},
       {2, nullptr},
       {3, nullptr},
       {4, nullptr},
       {5, nullptr},
       {6, nullptr},
       {7, nullptr},
       {8, nullptr},
       {9, nullptr},
       {10, nullptr},
       {11, nullptr},
       {12, nullptr},
       {13, nullptr},
       {14, nullptr},
       {15, nullptr},
       {16, nullptr}};
#else
    = {{PROBE_IMPORT_ID, nullptr}, {0, nullptr}};
#endif
}

namespace {

// An address the module's image does not hold, as a record's word.
template <typename Pointer>
Pointer Nowhere(std::uintptr_t Address) {
  return reinterpret_cast<Pointer>(Address);
}

HostPanelServices* Services() {
  return ImportTable[0].Services;
}

HostVariable Tick = {1, nullptr, 0, 0.0, 0.0};
HostVariable Airspeed = {61, nullptr, 0, 0.0, 0.0};
HostVariable Lever = {331, nullptr, 0, 0.0, 0.0};
HostVariable Extra = {0, nullptr, 0, 0.0, 0.0};
HostVariable Stranger = {331, nullptr, 0, 0.0, 0.0};

extern HostGaugeHeader Header;
extern HostUpdateElement Trigger;

HostElementHeader* BackdropNext[] = {&Trigger.Header, nullptr};
HostImageElement Backdrop = {
    {ElementTypeImage, 4096, {}, &Header, 0, BackdropNext, 0, 1, {}}, nullptr, {}};
HostElementHeader* FirstElement = &Backdrop.Header;

HostMouseRect Mouse[3] = {{MouseRectParent, {}, -1, {}},
                          {MouseRectParentEnd, {}, -1, {}},
                          {MouseRectListEnd, {}, -1, {}}};

void CallTrap() {
  void** Words = reinterpret_cast<void**>(Services());
  void* Routine = Words[ProbeControl.TrapPosition];
  switch (ProbeControl.TrapArguments) {
    case 0:
      reinterpret_cast<void(HOSTCALL*)()>(Routine)();
      break;
    case 1:
      reinterpret_cast<void(HOSTCALL*)(std::uint32_t)>(Routine)(11);
      break;
    default:
      reinterpret_cast<void(HOSTCALL*)(std::uint32_t, std::uint32_t, std::uint32_t)>(Routine)(
          11, 22, 33);
      break;
  }
  ProbeControl.AfterTrap = 1;
}

bool TrapDue(std::int32_t During) {
  return ProbeControl.TrapPosition >= 0 && ProbeControl.TrapDuring == During;
}

double HOSTCALL TriggerUpdate(HostVariable* Source) {
  if (TrapDue(1)) CallTrap();
  ProbeControl.SourceSeen = Source->Value;
  ProbeControl.TickSeen = Tick.Value;
  ProbeControl.AirspeedSeen = Airspeed.Value;
  ProbeControl.LeverSeen = Lever.Value;
  return Source->Value * 2.0;
}

[[maybe_unused]] void HOSTCALL ModuleInit() {
  ++ProbeControl.ModuleInitRuns;
  ProbeControl.ServicesSetAtInit = Services() != nullptr;
}

[[maybe_unused]] void HOSTCALL ModuleDeinit() {
  ++ProbeControl.ModuleDeinitRuns;
}

void HOSTCALL Query() {
  Services()->ElementListQuery(*Header.ElementList);
}

void HOSTCALL Install(std::uint32_t Argument) {
  Services()->VariableInitialise(&Airspeed);
  Services()->VariableInitialise(&Tick);
  Services()->VariableInitialise(&Lever);
  if (ProbeControl.ExtraVariableId != 0) {
    Extra.Id = ProbeControl.ExtraVariableId;
    Services()->VariableInitialise(&Extra);
  }
  ProbeControl.TickFilled = Tick.Pointer != nullptr && Tick.Type != 0;
  Services()->ElementListInstall(FirstElement, Argument);
  if (TrapDue(2)) CallTrap();
  Services()->MouseListInstall(Mouse, &Header, static_cast<char*>(Backdrop.Image) + 4);
  Services()->MouseListRegister(Mouse, &Header);
}

void HOSTCALL Init() {
  Services()->ElementListInitialise(FirstElement);
}

[[maybe_unused]] void HOSTCALL Update() {
  Services()->VariableLookup(&Airspeed);
  Services()->VariableLookup(&Tick);
  Services()->VariableLookup(&Lever);
  if (ProbeControl.LookUpStranger != 0) Services()->VariableLookup(&Stranger);
  if (TrapDue(0)) CallTrap();
#if defined(PROBE_EXIT_IN_UPDATE)
  // A module that ends the process under its host.
  std::exit(PROBE_EXIT_IN_UPDATE);
#endif
#if defined(PROBE_CRASH_IN_UPDATE)
  // A module that writes where nothing is mapped; the address is hidden
  // from the compiler, which would otherwise make a trap of it.
  volatile std::uintptr_t Nowhere = 16;
  *reinterpret_cast<volatile int*>(Nowhere) = 1;
#endif
  Services()->ElementListUpdate(FirstElement);
}

void HOSTCALL Generate(std::uint32_t Argument) {
  ProbeControl.GenerateArgument = static_cast<std::int32_t>(Argument);
  Services()->ElementListGenerate(FirstElement, Argument);
}

[[maybe_unused]] void HOSTCALL Draw() {
  Services()->ElementListDraw(FirstElement);
}

void HOSTCALL Kill() {
  Services()->MouseListUnregister(Mouse, &Header);
  if (ProbeControl.UnregisterTwice != 0) Services()->MouseListUnregister(Mouse, &Header);
  Services()->ElementListKill(FirstElement);
}

HostGaugeHeader Header = {PROBE_HEADER_VERSION,
#if defined(PROBE_NAME_AT)
                          Nowhere<const char*>(PROBE_NAME_AT),
#else
                          "Probe",
#endif
                          &FirstElement,
                          Query,
                          Install,
                          Init,
#if defined(PROBE_UPDATE_IN_DATA)
                          reinterpret_cast<GaugeCallback>(&ProbeControl),
#else
                          Update,
#endif
                          Generate,
#if defined(PROBE_NULL_DRAW)
                          nullptr,
#else
                          Draw,
#endif
                          Kill,
                          0,
                          1,
                          {}};

#if defined(PROBE_HEADER_AT_END)
// A gauge header that starts 8 bytes before the end of the module's image.
HostGaugeHeader* HeaderAtEnd() {
#if defined(_WIN32)
  // The image's size, from its own headers.
  const unsigned char* Base = __ImageBase;
  std::uint32_t PeOffset = 0, ImageSize = 0;
  std::memcpy(&PeOffset, Base + 0x3C, 4);
  std::memcpy(&ImageSize, Base + PeOffset + 24 + 56, 4);
  return reinterpret_cast<HostGaugeHeader*>(const_cast<unsigned char*>(Base) + ImageSize - 8);
#else
  return reinterpret_cast<HostGaugeHeader*>(reinterpret_cast<std::uintptr_t>(_end) - 8);
#endif
}
#endif

HostUpdateElement Trigger = {{ElementTypeUpdate, 4096, {}, &Header, 0, nullptr, 0, 1, {}},
                             {332, nullptr, 0, 0.0, 0.0},
                             TriggerUpdate,
                             {},
                             1,
                             {}};

}  // namespace

extern "C" {
#if defined(PROBE_ONE_BYTE_LINKAGE)
// The module id's first byte and nothing more.
PROBE_LINKAGE unsigned char Linkage = 0x13;
#else
PROBE_LINKAGE HostLinkage Linkage = {PROBE_MODULE_ID,
#if defined(PROBE_INIT_AT)
                                     Nowhere<ModuleRoutine>(PROBE_INIT_AT),
#else
                                     ModuleInit,
#endif
                                     ModuleDeinit,
                                     {},
#if defined(PROBE_EMPTY_GAUGE_LIST)
                                     {nullptr, nullptr}
#elif defined(PROBE_TWO_GAUGES)
                                     {&Header, &Header}
#elif defined(PROBE_GAUGE_AT)
                                     {Nowhere<HostGaugeHeader*>(PROBE_GAUGE_AT), nullptr}
#elif defined(PROBE_HEADER_AT_END)
                                     {HeaderAtEnd(), nullptr}
#else
                                     {&Header, nullptr}
#endif
};
#endif
}
