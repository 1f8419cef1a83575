// The host stand-in's driver: checks a module before it calls anything in
// it, answers the module's service calls from the current snapshot, and
// logs every call both ways.
//
// The host is careful where the simulator would be: anything it notices
// that a sound module should never do is logged as a fault and otherwise
// answered as harmlessly as it can be, so that a run goes on and shows
// everything that went wrong, not just the first thing.
#include "host/gauge_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host_internal.h"

#if !defined(_WIN32)
#include "platform/posix/standin.h"
#endif

namespace host {

namespace {

using internal::CallModule;
namespace service = internal::service;

// The gauge variables this host knows, by id.
struct KnownVariable {
  std::int32_t Id;
  const char* Name;
};
constexpr KnownVariable KnownVariables[] = {
    {1, "tick count"},
    {61, "airspeed"},
    {331, "gear lever"},
    {332, "gear position"},
};
constexpr int KnownVariableCount = static_cast<int>(std::size(KnownVariables));

int IndexOfVariable(std::int32_t Id) {
  for (int I = 0; I < KnownVariableCount; ++I)
    if (KnownVariables[I].Id == Id) return I;
  return -1;
}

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

struct GaugeHost::Impl final : internal::ServiceHandler {
  // ---- The module --------------------------------------------------------
  std::string Path;
  void* Library = nullptr;
  HostLinkage* Linkage = nullptr;
  HostImportEntry* Imports = nullptr;
  HostGaugeHeader* Header = nullptr;
  bool Abandoned = false;
  std::string InModule;  // the host's call into the module going on, for messages

  // ---- The host's own records ----------------------------------------------
  void* Window = nullptr;
  Snapshot Current;
  double Storage[KnownVariableCount] = {};  // the host's own value of each variable
  std::map<const HostVariable*, std::int32_t> InitialisedVariables;
  std::map<const void*, std::unique_ptr<HostImageRecord>> Images;
  std::set<const HostElementHeader*> InstalledLists;
  std::set<const HostMouseRect*> InstalledMouseLists;
  std::set<const HostMouseRect*> RegisteredMouseLists;

  // ---- Time ------------------------------------------------------------------
  double Clock = 0.0;
  std::uint64_t FramesMixed = 0;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  AudioSink Sink;

  // ---- The log ---------------------------------------------------------------
  std::vector<CallRecord> Calls;
  std::vector<Fault> Faults;
  std::vector<double> Values;
  CallHook Hook;

  Impl() : Window(internal::CreateMainWindow()) {}

  ~Impl() {
    // What the hook and the sink write into may already be gone with
    // their owner; the unloading is logged but reported to no one.
    Hook = nullptr;
    Sink = nullptr;
    Unload();
    internal::DestroyMainWindow(Window);
  }

  void Unload() {
    if (Library == nullptr) return;
    if (!Abandoned && Linkage->ModuleDeinit != nullptr)
      CallIn("ModuleDeinit", Linkage->ModuleDeinit);
    internal::CloseLibrary(Library);
    Library = nullptr;
    Linkage = nullptr;
    Imports = nullptr;
    Header = nullptr;
  }

  CallRecord& Log(CallKind Kind, std::string Name, int Position, std::vector<std::uintptr_t> Args,
                  std::int32_t VariableId = 0, double Value = 0.0) {
    Calls.push_back(
        CallRecord{Kind, std::move(Name), Position, std::move(Args), VariableId, Value});
    if (Hook) Hook(Calls.back());
    return Calls.back();
  }

  void Complain(std::string Message, int Position = -1) {
    Faults.push_back(Fault{Position, std::move(Message)});
  }

  void LogService(const internal::ServiceId& Service, std::vector<std::uintptr_t> Args,
                  std::int32_t VariableId = 0, double Value = 0.0) {
    Log(CallKind::Service, Service.Name, Service.Position, std::move(Args), VariableId, Value);
  }

  // ---- Calls into the module -------------------------------------------------

  template <typename... Args>
  bool CallIn(const char* Name, Args... Arguments) {
    if (Abandoned) return false;
    std::vector<std::uintptr_t> Words;
    if constexpr (sizeof...(Args) > 1) {
      // The routine comes first; its argument, if any, is logged.
      auto Rest = [](auto, auto... Tail) { return std::vector<std::uintptr_t>{Tail...}; };
      Words = Rest(Arguments...);
    }
    Log(CallKind::Callback, Name, -1, std::move(Words));
    const std::string Outer = InModule;
    InModule = Name;
    const bool Returned = CallModule(*this, Arguments...);
    InModule = Outer;
    return Returned;
  }

  // ---- Loading -------------------------------------------------------------------

  std::string Refuse(const std::string& What) {
    internal::CloseLibrary(Library);
    Library = nullptr;
    Linkage = nullptr;
    Imports = nullptr;
    Header = nullptr;
    return "module '" + Path + "': " + What;
  }

  std::string Load(const std::string& ModulePath) {
    if (Library != nullptr)
      return "module '" + ModulePath + "': this host has already loaded '" + Path + "'";
    Path = ModulePath;
    Abandoned = false;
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
      return Refuse(
          "Linkage gauge list is empty (its first entry is 0), expected one gauge header");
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

  bool Ready() const { return Library != nullptr && !Abandoned; }

  void Install(std::uint32_t Argument) {
    if (!Ready()) return;
    CallIn("GaugeQuery", Header->Query) && CallIn("GaugeInstall", Header->Install, Argument);
  }

  void Init() {
    if (Ready()) CallIn("GaugeInit", Header->Init);
  }

  double Update(const Snapshot& S, std::uint32_t GenerateArgument) {
    if (!Ready()) return std::numeric_limits<double>::quiet_NaN();
    AdvanceTo(S.Time);
    Current = S;
    const double Now[KnownVariableCount] = {S.Tick, S.Airspeed, S.Lever, S.Position};
    std::copy(std::begin(Now), std::end(Now), Storage);
    const std::size_t Before = Values.size();
    CallIn("GaugeUpdate", Header->Update) &&
        CallIn("GaugeGenerate", Header->Generate, GenerateArgument) &&
        CallIn("GaugeDraw", Header->Draw);
    return Values.size() > Before ? Values.back() : std::numeric_limits<double>::quiet_NaN();
  }

  void Kill() {
    if (Ready()) CallIn("GaugeKill", Header->Kill);
  }

  void AdvanceTo(double Time) {
    if (!(Time > Clock)) return;
    Clock = Time;
#if defined(_WIN32)
    std::this_thread::sleep_until(Start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(Time)));
#else
    const auto Target = static_cast<std::uint64_t>(std::llround(Time * standin::OutputRate));
    constexpr std::uint64_t Chunk = 4096;
    std::vector<std::int16_t> Mix;
    while (FramesMixed < Target) {
      const std::uint64_t Frames = std::min(Chunk, Target - FramesMixed);
      if (Sink) {
        Mix.assign(Frames * standin::OutputChannels, 0);
        standin::MixFrames(Mix.data(), Frames);
        Sink(Mix.data(), static_cast<std::size_t>(Frames));
      } else {
        standin::MixFrames(nullptr, Frames);
      }
      FramesMixed += Frames;
    }
#endif
  }

  // ---- Element lists -----------------------------------------------------------------

  // Visits the element, then the elements of its next-element list, each
  // with its own list after it, until the module is abandoned.
  template <typename Visit>
  void Walk(HostElementHeader* Element, int Depth, const char* Service, Visit&& Visitor) {
    if (Element == nullptr || Abandoned) return;
    if (Depth > ElementDepthLimit) {
      Complain(std::string(Service) + ": the element list nests deeper than " +
               std::to_string(ElementDepthLimit) + " levels at element " + Address(Element) +
               "; it is taken for a loop and not walked further");
      return;
    }
    Visitor(Element);
    if (Element->NextElements == nullptr) return;
    for (int I = 0; Element->NextElements[I] != nullptr && !Abandoned; ++I) {
      if (I == ElementListLengthLimit) {
        Complain(std::string(Service) + ": the next-element list of element " + Address(Element) +
                 " has no end within " + std::to_string(ElementListLengthLimit) + " entries");
        return;
      }
      Walk(Element->NextElements[I], Depth + 1, Service, Visitor);
    }
  }

  bool CheckFirst(const char* Service, const HostElementHeader* First, bool MustBeInstalled) {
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
  void Visit(const char* Service, HostElementHeader* First) {
    Walk(First, 0, Service, [&](HostElementHeader* E) {
      if (E->ElementType != ElementTypeImage && E->ElementType != ElementTypeUpdate)
        Complain(std::string(Service) + ": element " + Address(E) + " has type " +
                 std::to_string(E->ElementType) +
                 "; this host processes image (0) and update (4) elements only");
    });
  }

  void ElementListQuery(HostElementHeader* First) override {
    LogService(service::ElementListQuery, {Word(First)});
    if (CheckFirst("ElementListQuery", First, false)) Visit("ElementListQuery", First);
  }

  void ElementListInstall(HostElementHeader* First, std::uint32_t Argument) override {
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

  void ElementListInitialise(HostElementHeader* First) override {
    LogService(service::ElementListInitialise, {Word(First)});
    if (CheckFirst("ElementListInitialise", First, true)) Visit("ElementListInitialise", First);
  }

  void ElementListUpdate(HostElementHeader* First) override {
    LogService(service::ElementListUpdate, {Word(First)});
    if (!CheckFirst("ElementListUpdate", First, true)) return;
    Visit("ElementListUpdate", First);
    Walk(First, 0, "ElementListUpdate", [&](HostElementHeader* E) {
      if (E->ElementType != ElementTypeUpdate) return;
      auto* Element = reinterpret_cast<HostUpdateElement*>(E);
      HostVariable& Source = Element->Source;
      const int Known = IndexOfVariable(Source.Id);
      if (Known < 0) {
        Complain("ElementListUpdate: element " + Address(E) + " has source variable " +
                 std::to_string(Source.Id) + ", which this host does not know");
        return;
      }
      if (Element->Update == nullptr) {
        Complain("ElementListUpdate: element " + Address(E) + " has no update callback");
        return;
      }
      Refresh(Source, Known);
      double Result = std::numeric_limits<double>::quiet_NaN();
      const std::string Outer = InModule;
      InModule = "the update callback of element " + Address(E);
      const bool Returned = CallModule(*this, Element->Update, &Source, Result);
      InModule = Outer;
      if (!Returned) return;
      Values.push_back(Result);
      Log(CallKind::ElementUpdate, "ElementUpdate", -1, {Word(E), Word(&Source)}, Source.Id,
          Result);
    });
  }

  void ElementListGenerate(HostElementHeader* First, std::uint32_t Argument) override {
    LogService(service::ElementListGenerate, {Word(First), Argument});
    if (CheckFirst("ElementListGenerate", First, true)) Visit("ElementListGenerate", First);
  }

  void ElementListDraw(HostElementHeader* First) override {
    LogService(service::ElementListDraw, {Word(First)});
    if (CheckFirst("ElementListDraw", First, true)) Visit("ElementListDraw", First);
  }

  void ElementListKill(HostElementHeader* First) override {
    LogService(service::ElementListKill, {Word(First)});
    if (!CheckFirst("ElementListKill", First, true)) return;
    Visit("ElementListKill", First);
    InstalledLists.erase(First);
  }

  // ---- Mouse lists -----------------------------------------------------------------

  void MouseListInstall(HostMouseRect* List, HostGaugeHeader* Gauge, void* Place) override {
    LogService(service::MouseListInstall, {Word(List), Word(Gauge), Word(Place)});
    if (List == nullptr) {
      Complain("MouseListInstall was called with no mouse list");
      return;
    }
    InstalledMouseLists.insert(List);
  }

  void MouseListRegister(HostMouseRect* List, HostGaugeHeader* Gauge) override {
    LogService(service::MouseListRegister, {Word(List), Word(Gauge)});
    if (InstalledMouseLists.count(List) == 0) {
      Complain("MouseListRegister: the mouse list at " + Address(List) + " was never installed");
      return;
    }
    if (!RegisteredMouseLists.insert(List).second)
      Complain("MouseListRegister: the mouse list at " + Address(List) + " is registered already");
  }

  void MouseListUnregister(HostMouseRect* List, HostGaugeHeader* Gauge) override {
    LogService(service::MouseListUnregister, {Word(List), Word(Gauge)});
    if (RegisteredMouseLists.erase(List) == 0)
      Complain("MouseListUnregister: the mouse list at " + Address(List) + " is not registered");
  }

  // ---- Variables -------------------------------------------------------------------

  void Refresh(HostVariable& Variable, int Known) {
    Variable.Pointer = &Storage[Known];
    Variable.Type = VariableTypeFloat64;
    Variable.PreviousValue = Variable.Value;
    Variable.Value = Storage[Known];
  }

  void VariableInitialise(HostVariable* Variable) override {
    if (Variable == nullptr) {
      LogService(service::VariableInitialise, {0});
      Complain("VariableInitialise was called with no variable record");
      return;
    }
    LogService(service::VariableInitialise, {Word(Variable)}, Variable->Id);
    const int Known = IndexOfVariable(Variable->Id);
    if (Known < 0) {
      Complain("VariableInitialise: variable " + std::to_string(Variable->Id) +
               " is not one this host knows (1, 61, 331, 332)");
      return;
    }
    InitialisedVariables[Variable] = Variable->Id;
    Variable->Pointer = &Storage[Known];
    Variable->Type = VariableTypeFloat64;
  }

  void VariableLookup(HostVariable* Variable) override {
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
    Refresh(*Variable, IndexOfVariable(Variable->Id));
    LogService(service::VariableLookup, {Word(Variable)}, Variable->Id, Variable->Value);
  }

  // ---- Traps -------------------------------------------------------------------------

  void Trapped(int Position) override {
    Abandoned = true;
    Log(CallKind::Trap, "Trap", Position, {});
    Complain("the module called service position " + std::to_string(Position) +
                 ", which holds no service, during " + InModule +
                 "; the call was cut short and the module is called no more",
             Position);
  }
};

// ---- The class ---------------------------------------------------------------------

GaugeHost::GaugeHost() : P(std::make_unique<Impl>()) {}
GaugeHost::~GaugeHost() = default;

std::string GaugeHost::Load(const std::string& Path) {
  return P->Load(Path);
}
bool GaugeHost::Loaded() const {
  return P->Library != nullptr;
}
void GaugeHost::Install(std::uint32_t Argument) {
  P->Install(Argument);
}
void GaugeHost::Init() {
  P->Init();
}
double GaugeHost::Update(const Snapshot& S, std::uint32_t GenerateArgument) {
  return P->Update(S, GenerateArgument);
}
void GaugeHost::Kill() {
  P->Kill();
}
void GaugeHost::AdvanceTo(double Time) {
  P->AdvanceTo(Time);
}
double GaugeHost::Now() const {
  return P->Clock;
}
void GaugeHost::SetAudioSink(AudioSink Sink) {
  P->Sink = std::move(Sink);
}
void GaugeHost::SetCallHook(CallHook Hook) {
  P->Hook = std::move(Hook);
}
const std::vector<CallRecord>& GaugeHost::Calls() const {
  return P->Calls;
}
const std::vector<Fault>& GaugeHost::Faults() const {
  return P->Faults;
}
const std::vector<double>& GaugeHost::UpdateValues() const {
  return P->Values;
}
void GaugeHost::ClearLog() {
  P->Calls.clear();
  P->Faults.clear();
  P->Values.clear();
}
bool GaugeHost::Abandoned() const {
  return P->Abandoned;
}
const void* GaugeHost::ImageRecordOf(const void* Element) const {
  const auto Found = P->Images.find(Element);
  return Found == P->Images.end() ? nullptr : Found->second.get();
}
std::vector<const void*> GaugeHost::RegisteredMouseLists() const {
  return {P->RegisteredMouseLists.begin(), P->RegisteredMouseLists.end()};
}
const void* GaugeHost::ServiceTable() const {
  return internal::ServiceTable();
}

}  // namespace host
