// The host stand-in's driver: checks a module before it calls anything in
// it, answers the module's service calls from the current snapshot, notes
// every fault, and logs every call both ways for whoever asks.
//
// The host is careful where the simulator would be: anything it notices
// that a sound module should never do is logged as a fault and otherwise
// answered as harmlessly as it can be, so that a run goes on and shows
// everything that went wrong, not just the first thing.
#include "host/gauge_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gauge/host_interface.h"
#include "host/host_internal.h"

#if !defined(_WIN32)
#include "platform/posix/standin.h"
#endif

namespace host {

namespace {

using internal::CallModule;
namespace service = internal::service;

// The gauge variables this host knows, by id, and the value of the
// current snapshot each one delivers.
struct KnownVariable {
  std::int32_t Id;
  double Snapshot::*Value;
};
constexpr KnownVariable KnownVariables[] = {
    {1, &Snapshot::Tick},
    {61, &Snapshot::Airspeed},
    {331, &Snapshot::Lever},
    {332, &Snapshot::Position},
};

// The type word the host puts in every variable record it fills: the value
// is a 64-bit floating-point number.
constexpr std::uint32_t VariableTypeFloat64 = 1;

// A list longer or deeper than this is taken for one that lost its end.
constexpr int ElementDepthLimit = 32;
constexpr int ElementListLengthLimit = 256;
constexpr int ImportTableEntryLimit = 16;

std::string Hex(std::uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "0x%X", Value);
  return Text;
}

std::string Address(const void* Pointer) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%p", Pointer);
  return Text;
}

std::uintptr_t Word(const void* Pointer) {
  return reinterpret_cast<std::uintptr_t>(Pointer);
}

}  // namespace

GaugeHost::GaugeHost() : Window(internal::CreateMainWindow()) {}

GaugeHost::~GaugeHost() {
  // What the hook and the sink write into may already be gone with
  // their owner; the unloading is logged but reported to no one.
  OnCall = nullptr;
  AudioOut = nullptr;
  Unload();
  internal::DestroyMainWindow(Window);
}

void GaugeHost::Unload() {
  if (Library == nullptr) return;
  if (!ModuleAbandoned && Linkage->ModuleDeinit != nullptr)
    CallIn("ModuleDeinit", Linkage->ModuleDeinit);
  internal::CloseLibrary(Library);
  Library = nullptr;
  Linkage = nullptr;
  Imports = nullptr;
  Header = nullptr;
}

void GaugeHost::Log(CallKind Kind, const char* Name, int Position,
                    std::initializer_list<std::uintptr_t> Args, std::int32_t VariableId,
                    double Value) {
  // Nobody to see it: no record is even made, and nothing allocated.
  if (!KeepCalls && !OnCall) return;
  CallRecord Record{Kind, Name, Position, Args, VariableId, Value};
  if (OnCall) OnCall(Record);
  if (KeepCalls) CallLog.push_back(std::move(Record));
}

void GaugeHost::Complain(std::string Message, int Position) {
  // A module gone wrong may go wrong on every update; the first few faults
  // tell what, the count tells how often.
  ++FaultTotal;
  if (KeptFaults.size() < KeptFaultLimit) KeptFaults.push_back(Fault{Position, std::move(Message)});
}

void GaugeHost::LogService(const internal::ServiceId& Service,
                           std::initializer_list<std::uintptr_t> Args, std::int32_t VariableId,
                           double Value) {
  Log(CallKind::Service, Service.Name, Service.Position, Args, VariableId, Value);
}

// ---- Calls into the module -------------------------------------------------

template <typename... Args>
bool GaugeHost::CallIn(const char* Name, Args... Arguments) {
  if (ModuleAbandoned) return false;
  // The routine comes first; its argument, if any, is logged.
  const auto LogWith = [&](auto, auto... Tail) {
    Log(CallKind::Callback, Name, -1, {static_cast<std::uintptr_t>(Tail)...});
  };
  LogWith(Arguments...);
  const char* const Outer = InModule;
  const void* const OuterElement = InElement;
  InModule = Name;
  InElement = nullptr;
  const bool Returned = CallModule(*this, Arguments...);
  InModule = Outer;
  InElement = OuterElement;
  return Returned;
}

// ---- Loading -------------------------------------------------------------------

std::string GaugeHost::Refuse(const std::string& What) {
  internal::CloseLibrary(Library);
  Library = nullptr;
  Linkage = nullptr;
  Imports = nullptr;
  Header = nullptr;
  return "module '" + Path + "': " + What;
}

std::string GaugeHost::Load(const std::string& ModulePath) {
  if (Library != nullptr)
    return "module '" + ModulePath + "': this host has already loaded '" + Path + "'";
  Path = ModulePath;
  ModuleAbandoned = false;
  std::error_code Ignored;
  if (!std::filesystem::exists(ModulePath, Ignored))
    return Refuse("cannot be loaded: no such file");
  if (!std::filesystem::is_regular_file(ModulePath, Ignored))
    return Refuse("cannot be loaded: not a file");
  std::string LoaderError;
  Library = internal::OpenLibrary(ModulePath, LoaderError);
  if (Library == nullptr) return Refuse("cannot be loaded: " + LoaderError);

  Linkage = static_cast<HostLinkage*>(internal::FindExport(Library, "Linkage"));
  if (Linkage == nullptr) return Refuse("exports no 'Linkage' record; a gauge module exports it");
  Imports = static_cast<HostImportEntry*>(internal::FindExport(Library, "ImportTable"));
  if (Imports == nullptr)
    return Refuse("exports no 'ImportTable' record; a gauge module exports it");

  if (Linkage->ModuleId != ModuleIdGauges)
    return Refuse("Linkage module id is " + Hex(Linkage->ModuleId) + ", expected " +
                  Hex(ModuleIdGauges));
  if (Linkage->Gauges[0] == nullptr)
    return Refuse("Linkage gauge list is empty (its first entry is 0), expected one gauge header");
  if (Linkage->Gauges[1] != nullptr)
    return Refuse(
        "Linkage gauge list holds more than one header before its 0, expected exactly one");
  Header = Linkage->Gauges[0];
  if (Header->HeaderVersion != GaugeHeaderVersion)
    return Refuse("gauge header version is " + std::to_string(Header->HeaderVersion) +
                  ", expected " + std::to_string(GaugeHeaderVersion));
  if (Header->Name == nullptr) return Refuse("gauge header names no gauge (word 2 is 0)");
  if (Header->ElementList == nullptr)
    return Refuse("gauge header has no element list (word 3 is 0)");
  const struct {
    const void* Routine;
    const char* Name;
    int Word;
  } Callbacks[] = {
      {reinterpret_cast<const void*>(Header->Query), "GaugeQuery", 4},
      {reinterpret_cast<const void*>(Header->Install), "GaugeInstall", 5},
      {reinterpret_cast<const void*>(Header->Init), "GaugeInit", 6},
      {reinterpret_cast<const void*>(Header->Update), "GaugeUpdate", 7},
      {reinterpret_cast<const void*>(Header->Generate), "GaugeGenerate", 8},
      {reinterpret_cast<const void*>(Header->Draw), "GaugeDraw", 9},
      {reinterpret_cast<const void*>(Header->Kill), "GaugeKill", 10},
  };
  for (const auto& Callback : Callbacks)
    if (Callback.Routine == nullptr)
      return Refuse(std::string("gauge header callback ") + Callback.Name + " (word " +
                    std::to_string(Callback.Word) + ") is null");

  if (Imports[0].EntryId != ImportEntryPanelServices)
    return Refuse("ImportTable first entry id is " + Hex(Imports[0].EntryId) + ", expected " +
                  Hex(ImportEntryPanelServices) + " (the panel services)");
  bool Ended = false;
  for (int Entry = 1; Entry < ImportTableEntryLimit && !Ended; ++Entry)
    Ended = Imports[Entry].EntryId == 0 && Imports[Entry].Services == nullptr;
  if (!Ended)
    return Refuse("ImportTable has no end entry (0, 0) within its first " +
                  std::to_string(ImportTableEntryLimit) + " entries");

  // Before anything in the module runs.
  Imports[0].Services = internal::ServiceTable();
  if (Linkage->ModuleInit != nullptr) CallIn("ModuleInit", Linkage->ModuleInit);
  return "";
}

// ---- Driving ---------------------------------------------------------------------

void GaugeHost::Install(std::uint32_t Argument) {
  if (!Ready()) return;
  CallIn("GaugeQuery", Header->Query) && CallIn("GaugeInstall", Header->Install, Argument);
}

void GaugeHost::Init() {
  if (Ready()) CallIn("GaugeInit", Header->Init);
}

double GaugeHost::Update(const Snapshot& S, std::uint32_t GenerateArgument) {
  if (!Ready()) return std::numeric_limits<double>::quiet_NaN();
  AdvanceTo(S.Time);
  Current = S;
  LastValues.clear();
  CallIn("GaugeUpdate", Header->Update) &&
      CallIn("GaugeGenerate", Header->Generate, GenerateArgument) &&
      CallIn("GaugeDraw", Header->Draw);
  return LastValues.empty() ? std::numeric_limits<double>::quiet_NaN() : LastValues.back();
}

void GaugeHost::Kill() {
  if (Ready()) CallIn("GaugeKill", Header->Kill);
}

void GaugeHost::AdvanceTo(double Time) {
  if (!(Time > Clock)) return;
  if (Time > MaxTimeSeconds) {
    // Past the limit the clock's conversions would overflow.
    Complain("the host was asked to bring its clock to " + FormatNumber(Time) +
             " s, past the longest time a run may reach (" + FormatNumber(MaxTimeSeconds) +
             " s); the clock stays at " + FormatNumber(Clock) + " s");
    return;
  }
  Clock = Time;
#if defined(_WIN32)
  std::this_thread::sleep_until(Start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::duration<double>(Time)));
#else
  const auto Target = static_cast<std::uint64_t>(std::llround(Time * standin::OutputRate));
  if (Target <= FramesMixed) return;
  if (!AudioOut) {
    // Nothing listens: the device skips the whole span at once.
    standin::MixFrames(nullptr, Target - FramesMixed);
    FramesMixed = Target;
    return;
  }
  constexpr std::uint64_t ChunkFrames = 4096;
  if (MixBuffer.empty()) MixBuffer.resize(ChunkFrames * standin::OutputChannels);
  while (FramesMixed < Target) {
    const std::uint64_t Frames = std::min(ChunkFrames, Target - FramesMixed);
    standin::MixFrames(MixBuffer.data(), Frames);
    AudioOut(MixBuffer.data(), static_cast<std::size_t>(Frames));
    FramesMixed += Frames;
  }
#endif
}

// ---- Element lists -----------------------------------------------------------------

// Visits the element, then the elements of its next-element list, each
// with its own list after it, until the module is abandoned.
template <typename VisitFn>
void GaugeHost::Walk(HostElementHeader* Element, int Depth, const char* Service,
                     VisitFn&& Visitor) {
  if (Element == nullptr || ModuleAbandoned) return;
  if (Depth > ElementDepthLimit) {
    Complain(std::string(Service) + ": the element list nests deeper than " +
             std::to_string(ElementDepthLimit) + " levels at element " + Address(Element) +
             "; it is taken for a loop and not walked further");
    return;
  }
  Visitor(Element);
  if (Element->NextElements == nullptr) return;
  for (int I = 0; Element->NextElements[I] != nullptr && !ModuleAbandoned; ++I) {
    if (I == ElementListLengthLimit) {
      Complain(std::string(Service) + ": the next-element list of element " + Address(Element) +
               " has no end within " + std::to_string(ElementListLengthLimit) + " entries");
      return;
    }
    Walk(Element->NextElements[I], Depth + 1, Service, Visitor);
  }
}

bool GaugeHost::CheckFirst(const char* Service, const HostElementHeader* First,
                           bool MustBeInstalled) {
  if (First == nullptr) {
    Complain(std::string(Service) + " was called with no element list (a null first element)");
    return false;
  }
  if (MustBeInstalled && InstalledLists.count(First) == 0) {
    Complain(std::string(Service) + " was called on the element list at " + Address(First) +
             ", which is not installed");
    return false;
  }
  return true;
}

// Walks the list, checking only that this host knows every element.
void GaugeHost::Visit(const char* Service, HostElementHeader* First) {
  Walk(First, 0, Service, [&](HostElementHeader* E) {
    if (E->ElementType != ElementTypeImage && E->ElementType != ElementTypeUpdate)
      Complain(std::string(Service) + ": element " + Address(E) + " has type " +
               std::to_string(E->ElementType) +
               "; this host processes image (0) and update (4) elements only");
  });
}

void GaugeHost::ElementListQuery(HostElementHeader* First) {
  LogService(service::ElementListQuery, {Word(First)});
  if (CheckFirst("ElementListQuery", First, false)) Visit("ElementListQuery", First);
}

void GaugeHost::ElementListInstall(HostElementHeader* First, std::uint32_t Argument) {
  LogService(service::ElementListInstall, {Word(First), Argument});
  if (!CheckFirst("ElementListInstall", First, false)) return;
  InstalledLists.insert(First);
  Visit("ElementListInstall", First);
  Walk(First, 0, "ElementListInstall", [&](HostElementHeader* E) {
    if (E->ElementType != ElementTypeImage) return;
    // One record per element for the life of the host: a module that
    // kept the address from an earlier install still finds it.
    auto& Record = Images[E];
    if (!Record) Record = std::make_unique<HostImageRecord>(HostImageRecord{0, 1, 1});
    reinterpret_cast<HostImageElement*>(E)->Image = Record.get();
  });
}

void GaugeHost::ElementListInitialise(HostElementHeader* First) {
  LogService(service::ElementListInitialise, {Word(First)});
  if (CheckFirst("ElementListInitialise", First, true)) Visit("ElementListInitialise", First);
}

void GaugeHost::ElementListUpdate(HostElementHeader* First) {
  LogService(service::ElementListUpdate, {Word(First)});
  if (!CheckFirst("ElementListUpdate", First, true)) return;
  Visit("ElementListUpdate", First);
  Walk(First, 0, "ElementListUpdate", [&](HostElementHeader* E) {
    if (E->ElementType != ElementTypeUpdate) return;
    auto* Element = reinterpret_cast<HostUpdateElement*>(E);
    HostVariable& Source = Element->Source;
    double* Value = ValueOf(Source.Id);
    if (Value == nullptr) {
      Complain("ElementListUpdate: element " + Address(E) + " has source variable " +
               std::to_string(Source.Id) + ", which this host does not know");
      return;
    }
    if (Element->Update == nullptr) {
      Complain("ElementListUpdate: element " + Address(E) + " has no update callback");
      return;
    }
    Refresh(Source, *Value);
    double Result = std::numeric_limits<double>::quiet_NaN();
    const void* const OuterElement = InElement;
    InElement = E;
    const bool Returned = CallModule(*this, Element->Update, &Source, Result);
    InElement = OuterElement;
    if (!Returned) return;
    LastValues.push_back(Result);
    Log(CallKind::ElementUpdate, "ElementUpdate", -1, {Word(E), Word(&Source)}, Source.Id, Result);
  });
}

void GaugeHost::ElementListGenerate(HostElementHeader* First, std::uint32_t Argument) {
  LogService(service::ElementListGenerate, {Word(First), Argument});
  if (CheckFirst("ElementListGenerate", First, true)) Visit("ElementListGenerate", First);
}

void GaugeHost::ElementListDraw(HostElementHeader* First) {
  LogService(service::ElementListDraw, {Word(First)});
  if (CheckFirst("ElementListDraw", First, true)) Visit("ElementListDraw", First);
}

void GaugeHost::ElementListKill(HostElementHeader* First) {
  LogService(service::ElementListKill, {Word(First)});
  if (!CheckFirst("ElementListKill", First, true)) return;
  Visit("ElementListKill", First);
  InstalledLists.erase(First);
}

// ---- Mouse lists -----------------------------------------------------------------

void GaugeHost::MouseListInstall(HostMouseRect* List, HostGaugeHeader* Gauge, void* Place) {
  LogService(service::MouseListInstall, {Word(List), Word(Gauge), Word(Place)});
  if (List == nullptr) {
    Complain("MouseListInstall was called with no mouse list");
    return;
  }
  InstalledMouseLists.insert(List);
}

void GaugeHost::MouseListRegister(HostMouseRect* List, HostGaugeHeader* Gauge) {
  LogService(service::MouseListRegister, {Word(List), Word(Gauge)});
  if (InstalledMouseLists.count(List) == 0) {
    Complain("MouseListRegister: the mouse list at " + Address(List) + " was never installed");
    return;
  }
  if (!Registered.insert(List).second)
    Complain("MouseListRegister: the mouse list at " + Address(List) + " is registered already");
}

void GaugeHost::MouseListUnregister(HostMouseRect* List, HostGaugeHeader* Gauge) {
  LogService(service::MouseListUnregister, {Word(List), Word(Gauge)});
  if (Registered.erase(List) == 0)
    Complain("MouseListUnregister: the mouse list at " + Address(List) + " is not registered");
}

// ---- Variables -------------------------------------------------------------------

double* GaugeHost::ValueOf(std::int32_t VariableId) {
  for (const KnownVariable& Known : KnownVariables)
    if (Known.Id == VariableId) return &(Current.*Known.Value);
  return nullptr;
}

void GaugeHost::Refresh(HostVariable& Variable, double& Value) {
  Variable.Pointer = &Value;
  Variable.Type = VariableTypeFloat64;
  Variable.PreviousValue = Variable.Value;
  Variable.Value = Value;
}

void GaugeHost::VariableInitialise(HostVariable* Variable) {
  if (Variable == nullptr) {
    LogService(service::VariableInitialise, {0});
    Complain("VariableInitialise was called with no variable record");
    return;
  }
  LogService(service::VariableInitialise, {Word(Variable)}, Variable->Id);
  double* Value = ValueOf(Variable->Id);
  if (Value == nullptr) {
    Complain("VariableInitialise: variable " + std::to_string(Variable->Id) +
             " is not one this host knows (1, 61, 331, 332)");
    return;
  }
  InitialisedVariables[Variable] = Variable->Id;
  Variable->Pointer = Value;
  Variable->Type = VariableTypeFloat64;
}

void GaugeHost::VariableLookup(HostVariable* Variable) {
  if (Variable == nullptr) {
    LogService(service::VariableLookup, {0});
    Complain("VariableLookup was called with no variable record");
    return;
  }
  const auto Found = InitialisedVariables.find(Variable);
  if (Found == InitialisedVariables.end() || Found->second != Variable->Id) {
    LogService(service::VariableLookup, {Word(Variable)}, Variable->Id);
    Complain("VariableLookup: the record of variable " + std::to_string(Variable->Id) + " at " +
             Address(Variable) + " was never initialised");
    return;
  }
  // Initialised records hold known ids only.
  Refresh(*Variable, *ValueOf(Variable->Id));
  LogService(service::VariableLookup, {Word(Variable)}, Variable->Id, Variable->Value);
}

// ---- Traps -------------------------------------------------------------------------

void GaugeHost::Trapped(int Position) {
  ModuleAbandoned = true;
  Log(CallKind::Trap, "Trap", Position, {});
  Complain("the module called service position " + std::to_string(Position) +
               ", which holds no service, during " +
               (InElement != nullptr ? "the update callback of element " + Address(InElement)
                                     : std::string(InModule)) +
               "; the call was cut short and the module is called no more",
           Position);
}

// ---- The host's own records, for checks ----------------------------------------------

void GaugeHost::ClearLog() {
  CallLog.clear();
  KeptFaults.clear();
  FaultTotal = 0;
  LastValues.clear();
}

const void* GaugeHost::ImageRecordOf(const void* Element) const {
  const auto Found = Images.find(Element);
  return Found == Images.end() ? nullptr : Found->second.get();
}

std::vector<const void*> GaugeHost::RegisteredMouseLists() const {
  return {Registered.begin(), Registered.end()};
}

const void* GaugeHost::ServiceTable() const {
  return internal::ServiceTable();
}

}  // namespace host
