// The host stand-in's driver: checks a module before it calls anything in
// it, answers each module's service calls from the current snapshot and its
// own records, notes every fault against the module that made it, and logs
// every call both ways for whoever asks.
//
// The host is careful where the simulator would be: anything it notices
// that a sound module should never do is logged as a fault and otherwise
// answered as harmlessly as it can be, so that a run goes on and shows
// everything that went wrong, not just the first thing.
#include "host/gauge_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  // A pointer to member, not a value: ValueOf applies it to Current, so one constant table serves
  // whatever snapshot is current at the time.
  double Snapshot::*Value;
};
// ValueOf searches this table, and an id that is not in it is a fault for the module that uses it.
// VariableInitialise spells the same four ids out in its message, so the two have to be changed
// together.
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
// Caps how many ImportTable entries Load reads, and is the number it assumes when the size of the
// export cannot be told.
constexpr std::size_t ImportTableEntryLimit = 16;

// The longest result is "0x" with eight digits and the closing zero, 11 characters, so the buffer
// has room to spare.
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

// Gives "1 byte" but "0 bytes" and "8 bytes", for the refusal messages of Load.
std::string ByteCount(std::size_t Bytes) {
  return std::to_string(Bytes) + (Bytes == 1 ? " byte" : " bytes");
}

// Turns a pointer into the plain number that the call log keeps as an argument; a null pointer is
// logged as 0 on the usual platforms.
std::uintptr_t Word(const void* Pointer) {
  return reinterpret_cast<std::uintptr_t>(Pointer);
}

// Both marks are borrowed pointers, null while no module code is marked as running. They are
// atomic so that another thread can read them through ModuleRunning and ModuleCallRunning while a
// call is under way.
std::atomic<const char*> RunningModule{nullptr};
std::atomic<const char*> RunningCall{nullptr};

// Marks Module's code as running for as long as it lives, and puts back
// what was marked before (the module whose call into the host called back
// into it).
class RunningMark {
 public:
  // Keeps the character pointer of Module, not a copy, so the string must outlive the mark and
  // stay unchanged. The callers pass a PanelModule's Path, which is set once at loading.
  RunningMark(const std::string& Module, const char* Call)
      : OuterModule(RunningModule.exchange(Module.c_str())),
        OuterCall(RunningCall.exchange(Call)) {}
  ~RunningMark() {
    RunningCall.store(OuterCall);
    RunningModule.store(OuterModule);
  }
  // A copy would put the outer marks back a second time, at the wrong moment.
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  const char* OuterModule;
  const char* OuterCall;
};

}  // namespace

namespace internal {

namespace {

// Finds the one range that holds the whole block; a block that runs across two neighbouring ranges
// counts as not held. The size is compared with what is left of the range, as adding it to the
// address could wrap round. In a range from 0x1000 to 0x2000, 8 bytes at 0x1FF8 fit because 8 are
// left, and 9 do not.
const ImageRange* RangeHolding(const ModuleImage& Image, const void* Address, std::size_t Bytes) {
  const auto Begin = reinterpret_cast<std::uintptr_t>(Address);
  for (const ImageRange& Range : Image.Ranges)
    if (Begin >= Range.Begin && Begin < Range.End && Bytes <= Range.End - Begin) return &Range;
  return nullptr;
}

}  // namespace

bool ModuleImage::Holds(const void* Address, std::size_t Bytes) const {
  return RangeHolding(*this, Address, Bytes) != nullptr;
}

// The permissions come from the range that holds the whole block, so the answer covers its last
// byte as well as its first.
bool ModuleImage::HoldsWritable(const void* Address, std::size_t Bytes) const {
  const ImageRange* Range = RangeHolding(*this, Address, Bytes);
  return Range != nullptr && Range->Writable;
}

// Asks for one byte, as the length of a routine is not known; this tells that the address lies in
// code, not that a routine starts there.
bool ModuleImage::HoldsCode(const void* Address) const {
  const ImageRange* Range = RangeHolding(*this, Address, 1);
  return Range != nullptr && Range->Code;
}

// Looks for the closing 0 no further than the end of the range the string starts in, so an
// unterminated string is reported instead of being read on past the mapped memory.
bool ModuleImage::HoldsString(const char* Address) const {
  const ImageRange* Range = RangeHolding(*this, Address, 1);
  return Range != nullptr &&
         std::memchr(Address, 0, Range->End - reinterpret_cast<std::uintptr_t>(Address)) != nullptr;
}

}  // namespace internal

// Null when no module's code is marked. The text belongs to the module's record, so it must not be
// kept beyond the call it describes.
const char* ModuleRunning() {
  return RunningModule.load();
}

const char* ModuleCallRunning() {
  return RunningCall.load();
}

GaugeHost::GaugeHost() : Window(internal::CreateMainWindow()) {}

GaugeHost::~GaugeHost() {
  // What the hook and the sink write into may already be gone with
  // their owner; the unloading is logged but reported to no one.
  OnCall = nullptr;
  // Has to be cleared before the modules are unloaded, because their ModuleDeinit routines still
  // run through CallIn and Log.
  AudioOut = nullptr;
  for (auto& Module : Modules) Unload(*Module);
  // Comes after the unloading so that the window still exists while each ModuleDeinit runs.
  internal::DestroyMainWindow(Window);
}

// Runs the module's ModuleDeinit, closes the library and drops what pointed into it. The
// PanelModule itself stays in Modules, with its path and counts, until the caller removes it.
void GaugeHost::Unload(PanelModule& Module) {
  // Makes a second call for the same module do nothing.
  if (Module.Library == nullptr) return;
  // Linkage lies in the module's image, so it has to be read before the library is closed. A
  // module abandoned after a trap is not called even for this.
  if (!Module.Abandoned && Module.Linkage->ModuleDeinit != nullptr)
    CallIn(Module, "ModuleDeinit", Module.Linkage->ModuleDeinit);
  {
    // Closing a library can run termination code of its own, so the module is marked as running
    // although no routine of its Linkage is being called.
    const RunningMark Unloading(Module.Path, "unloading");
    internal::CloseLibrary(Module.Library);
  }
  // These pointed into the image that has just been closed, and following them now would read
  // unmapped memory.
  Module.Library = nullptr;
  Module.Linkage = nullptr;
  Module.Imports = nullptr;
  Module.Header = nullptr;
}

// The index is the module's place on the panel, in loading order; at() throws std::out_of_range
// for a place that does not exist.
const std::string& GaugeHost::ModulePath(std::size_t Module) const {
  return Modules.at(Module)->Path;
}

// True as soon as one module has been given up, and false for an empty panel.
bool GaugeHost::Abandoned() const {
  return std::any_of(Modules.begin(), Modules.end(),
                     [](const auto& Module) { return Module->Abandoned; });
}

bool GaugeHost::Abandoned(std::size_t Module) const {
  return Modules.at(Module)->Abandoned;
}

// Counts the faults past the keeping limit too, so it can be larger than the number of messages
// kept for this module.
std::size_t GaugeHost::FaultCount(std::size_t Module) const {
  return Modules.at(Module)->FaultTotal;
}

void GaugeHost::Log(CallKind Kind, const char* Name, int Position,
                    std::initializer_list<std::uintptr_t> Args, std::int32_t VariableId,
                    double Value) {
  // Nobody to see it: no record is even made, and nothing allocated.
  if (!KeepCalls && !OnCall) return;
  // A call logged while no module is being called gets place 0, the same as the first module's.
  CallRecord Record{Kind, Calling != nullptr ? Calling->Place : 0, Name, Position, Args, VariableId,
                    Value};
  // The hook must see the record before the next line moves it into the log. It is told of the
  // call whether or not the log is kept.
  if (OnCall) OnCall(Record);
  if (KeepCalls) CallLog.push_back(std::move(Record));
}

void GaugeHost::Complain(std::string Message, int Position) {
  // A module gone wrong may go wrong on every update; the first few faults
  // tell what, the count tells how often.
  ++FaultTotal;
  // The limit is counted for each module apart, with one more counter for complaints made outside
  // any module call, such as those of AdvanceTo. A noisy module therefore cannot crowd out the
  // first faults of another.
  std::size_t& Kept = Calling != nullptr ? Calling->FaultsKept : OwnFaultsKept;
  if (Calling != nullptr) ++Calling->FaultTotal;
  if (Kept == KeptFaultLimit) return;
  ++Kept;
  KeptFaults.push_back(
      Fault{Position, std::move(Message), Calling != nullptr ? Calling->Path : std::string()});
}

void GaugeHost::LogService(const internal::ServiceId& Service,
                           std::initializer_list<std::uintptr_t> Args, std::int32_t VariableId,
                           double Value) {
  Log(CallKind::Service, Service.Name, Service.Position, Args, VariableId, Value);
}

// ---- Calls into the module -------------------------------------------------

template <typename... Args>
bool GaugeHost::CallIn(PanelModule& Module, const char* Name, Args... Arguments) {
  // After a trap no routine of the module is entered again. The false lets the && chains in
  // Install and Update skip the steps that would have followed.
  if (Module.Abandoned) return false;
  // Calls can nest: a module's call into the host may lead back into a module. What was current is
  // kept here and put back below, by hand, so CallModule has to come back to this function even
  // when the call was cut short.
  PanelModule* const OuterModule = Calling;
  Calling = &Module;
  // The routine comes first; its argument, if any, is logged.
  const auto LogWith = [&](auto, auto... Tail) {
    // A routine without an argument, such as GaugeInit, is logged with an empty list; for
    // GaugeInstall the list holds its one argument.
    Log(CallKind::Callback, Name, -1, {static_cast<std::uintptr_t>(Tail)...});
  };
  // Logged before the call, so the record stands ahead of the service calls the routine makes.
  // Calling is set already, which files the record under this module.
  LogWith(Arguments...);
  const char* const Outer = InModule;
  const void* const OuterElement = InElement;
  InModule = Name;
  // The new call is not part of an outer element's callback; left set, it would make Trapped name
  // that element instead of this routine.
  InElement = nullptr;
  const RunningMark Running(Module.Path, Name);
  const bool Returned = CallModule(*this, Arguments...);
  InModule = Outer;
  InElement = OuterElement;
  Calling = OuterModule;
  return Returned;
}

// ---- Loading -------------------------------------------------------------------

std::string GaugeHost::Refuse(PanelModule& Module, const std::string& What) {
  {
    // The caller has built What by now, so text read from the module was copied while the image
    // was still mapped. The module is not in Modules yet, and its Linkage routines have not been
    // called.
    const RunningMark Unloading(Module.Path, "unloading");
    internal::CloseLibrary(Module.Library);
  }
  Module.Library = nullptr;
  return "module '" + Module.Path + "': " + What;
}

// Returns an empty string on success, otherwise the reason for the refusal. The checks run from
// the outside in: each record is known to lie in the image before its fields are read, and its
// fields are checked before the records they point at. The module joins the panel after the last
// check, so a refused one leaves Modules as it was.
std::string GaugeHost::Load(const std::string& ModulePath) {
  auto Loading = std::make_unique<PanelModule>();
  PanelModule& M = *Loading;
  M.Path = ModulePath;
  // The index the module gets from the push_back below; it holds as long as modules are added at
  // the end and removed all together.
  M.Place = Modules.size();
  std::error_code Ignored;
  // Compares files, not spellings, so a relative path or a link to a loaded file is found too. An
  // error, such as a missing file, counts as no match and leaves the loader to report it.
  for (const auto& Placed : Modules)
    if (std::filesystem::equivalent(Placed->Path, ModulePath, Ignored))
      return Refuse(M, "is on the panel already (loaded as '" + Placed->Path +
                           "'); a module file can be loaded once");
  std::string LoaderError;
  {
    // Opening a library can run its initialisers, so the module is marked as running from here on.
    const RunningMark Opening(M.Path, "loading");
    M.Library = internal::OpenLibrary(ModulePath, LoaderError);
  }
  if (M.Library == nullptr) return Refuse(M, "cannot be loaded: " + LoaderError);

  // Nothing the module's records point at is read before it is known to lie
  // in the module's image: a pointer into nowhere would bring the host down
  // with the module.
  const internal::ModuleImage Image = internal::ImageOf(M.Library);
  // Without ranges each check below would fail with a message that blames the module, so this case
  // gets its own.
  if (Image.Ranges.empty())
    return Refuse(M, "cannot be checked: the system's loader does not tell where it mapped it");
  // Zero bytes selects the wording for a string, which has no fixed length to name.
  const auto Outside = [](const char* What, const void* Where, std::size_t Bytes) {
    return std::string(What) + " does not lie inside the module's image (" +
           (Bytes > 0 ? "the " + ByteCount(Bytes) + " read" : std::string("a string ending in 0")) +
           " at " + Address(Where) + ")";
  };
  const auto NotCode = [](const std::string& What, const void* Where) {
    return What + " is not in the module's code (it points at " + Address(Where) + ")";
  };

  M.Linkage = static_cast<HostLinkage*>(internal::FindExport(M.Library, "Linkage"));
  if (M.Linkage == nullptr)
    return Refuse(M, "exports no 'Linkage' record; a gauge module exports it");
  // The size may be unknown, and then the image check that follows stands alone. When it is known,
  // a short export is caught here even if the bytes after it are mapped and would pass that check.
  if (const auto Size = internal::ExportSize(M.Library, M.Linkage, Image);
      Size && *Size < sizeof(HostLinkage))
    return Refuse(M, "its 'Linkage' export is " + ByteCount(*Size) +
                         " long, too short for the Linkage record (" +
                         std::to_string(sizeof(HostLinkage)) + " bytes)");
  if (!Image.Holds(M.Linkage, sizeof(HostLinkage)))
    return Refuse(M, Outside("its 'Linkage' record", M.Linkage, sizeof(HostLinkage)));
  M.Imports = static_cast<HostImportEntry*>(internal::FindExport(M.Library, "ImportTable"));
  if (M.Imports == nullptr)
    return Refuse(M, "exports no 'ImportTable' record; a gauge module exports it");
  // The entries the host may read: those the export's size covers.
  std::size_t ImportEntries = ImportTableEntryLimit;
  if (const auto Size = internal::ExportSize(M.Library, M.Imports, Image)) {
    if (*Size < sizeof(HostImportEntry))
      return Refuse(M, "its 'ImportTable' export is " + ByteCount(*Size) +
                           " long, too short for one entry (" +
                           std::to_string(sizeof(HostImportEntry)) + " bytes)");
    // The division drops an incomplete entry at the end: an export as long as three and a half
    // entries gives 3, and one as long as twenty is cut to the limit of 16.
    ImportEntries = std::min(ImportEntries, *Size / sizeof(HostImportEntry));
  }
  if (!Image.Holds(M.Imports, ImportEntries * sizeof(HostImportEntry)))
    return Refuse(
        M, Outside("its 'ImportTable' record", M.Imports, ImportEntries * sizeof(HostImportEntry)));
  // The first entry alone has to be writable, since Load stores the service table there and just
  // reads the others.
  if (!Image.HoldsWritable(M.Imports, sizeof(HostImportEntry)))
    return Refuse(M, "its 'ImportTable' record is in read-only memory (at " + Address(M.Imports) +
                         "), and the host fills in its first entry");

  if (M.Linkage->ModuleId != ModuleIdGauges)
    return Refuse(M, "Linkage module id is " + Hex(M.Linkage->ModuleId) + ", expected " +
                         Hex(ModuleIdGauges));
  const struct {
    ModuleRoutine Routine;
    const char* Name;
  } ModuleRoutines[] = {{M.Linkage->ModuleInit, "Linkage routine ModuleInit (word 2)"},
                        {M.Linkage->ModuleDeinit, "Linkage routine ModuleDeinit (word 3)"}};
  for (const auto& Routine : ModuleRoutines) {
    const auto* Where = reinterpret_cast<const void*>(Routine.Routine);
    // Either routine may be null, and Load and Unload then leave it out. One that is given must
    // point into code.
    if (Where != nullptr && !Image.HoldsCode(Where)) return Refuse(M, NotCode(Routine.Name, Where));
  }
  if (M.Linkage->Gauges[0] == nullptr)
    return Refuse(M,
                  "Linkage gauge list is empty (its first entry is 0), expected one gauge header");
  if (M.Linkage->Gauges[1] != nullptr)
    return Refuse(
        M, "Linkage gauge list holds more than one header before its 0, expected exactly one");
  M.Header = M.Linkage->Gauges[0];
  // Has to come before the version and the other fields are read through M.Header.
  if (!Image.Holds(M.Header, sizeof(HostGaugeHeader)))
    return Refuse(M,
                  Outside("the gauge header (Linkage word 7)", M.Header, sizeof(HostGaugeHeader)));
  if (M.Header->HeaderVersion != GaugeHeaderVersion)
    return Refuse(M, "gauge header version is " + std::to_string(M.Header->HeaderVersion) +
                         ", expected " + std::to_string(GaugeHeaderVersion));
  if (M.Header->Name == nullptr) return Refuse(M, "gauge header names no gauge (word 2 is 0)");
  // The name goes through HoldsString because its end is not known in advance.
  if (!Image.HoldsString(M.Header->Name))
    return Refuse(M, Outside("the gauge header's name (word 2)", M.Header->Name, 0));
  if (M.Header->ElementList == nullptr)
    return Refuse(M, "gauge header has no element list (word 3 is 0)");
  // Covers the first pointer of the list, the least that must be readable; the elements behind it
  // are looked at later, when the module passes them to a service.
  if (!Image.Holds(M.Header->ElementList, sizeof(HostElementHeader*)))
    return Refuse(M, Outside("the gauge header's element list (word 3)", M.Header->ElementList,
                             sizeof(HostElementHeader*)));
  const struct {
    const void* Routine;
    const char* Name;
    int Word;
  } Callbacks[] = {
      {reinterpret_cast<const void*>(M.Header->Query), "GaugeQuery", 4},
      {reinterpret_cast<const void*>(M.Header->Install), "GaugeInstall", 5},
      {reinterpret_cast<const void*>(M.Header->Init), "GaugeInit", 6},
      {reinterpret_cast<const void*>(M.Header->Update), "GaugeUpdate", 7},
      {reinterpret_cast<const void*>(M.Header->Generate), "GaugeGenerate", 8},
      {reinterpret_cast<const void*>(M.Header->Draw), "GaugeDraw", 9},
      {reinterpret_cast<const void*>(M.Header->Kill), "GaugeKill", 10},
  };
  for (const auto& Callback : Callbacks) {
    const std::string Name = std::string("gauge header callback ") + Callback.Name + " (word " +
                             std::to_string(Callback.Word) + ")";
    // Unlike the two Linkage routines, these callbacks are required: Install, Init, Update and
    // Kill call them without a null check.
    if (Callback.Routine == nullptr) return Refuse(M, Name + " is null");
    if (!Image.HoldsCode(Callback.Routine)) return Refuse(M, NotCode(Name, Callback.Routine));
  }

  if (M.Imports[0].EntryId != ImportEntryPanelServices)
    return Refuse(M, "ImportTable first entry id is " + Hex(M.Imports[0].EntryId) + ", expected " +
                         Hex(ImportEntryPanelServices) + " (the panel services)");
  // The end entry has both fields zero, and the search starts after the panel services entry. With
  // room for one entry the loop does not run, so the table is refused as having no end.
  bool Ended = false;
  for (std::size_t Entry = 1; Entry < ImportEntries && !Ended; ++Entry)
    Ended = M.Imports[Entry].EntryId == 0 && M.Imports[Entry].Services == nullptr;
  // Tells a table that the export's size cuts short from one that was searched to the full limit;
  // the two get different messages.
  if (!Ended && ImportEntries < ImportTableEntryLimit)
    return Refuse(M, "ImportTable ends after its " + std::to_string(ImportEntries) +
                         (ImportEntries == 1 ? " entry" : " entries") +
                         " without an end entry (0, 0)");
  if (!Ended)
    return Refuse(M, "ImportTable has no end entry (0, 0) within its first " +
                         std::to_string(ImportTableEntryLimit) + " entries");

  // Before anything in the module runs.
  M.Imports[0].Services = internal::ServiceTable();
  // M stays valid, as the move hands over the pointer and not the record. The module joins the
  // panel before ModuleInit runs, so from here on Unload takes care of it.
  Modules.push_back(std::move(Loading));
  // A trap in ModuleInit does not make the load fail: the module stays on the panel, abandoned,
  // and an empty string is returned.
  if (M.Linkage->ModuleInit != nullptr) CallIn(M, "ModuleInit", M.Linkage->ModuleInit);
  return "";
}

// Closes the modules first and then loads the same files in the same order, which gives them their
// old places. The first refusal ends it, with the modules before it loaded and those after it not.
std::string GaugeHost::Reload() {
  std::vector<std::string> Paths;
  for (auto& Module : Modules) {
    // The paths are copied, because clearing Modules destroys the records that hold them. Their
    // installed lists, image records and fault counts go at the same time.
    Paths.push_back(Module->Path);
    Unload(*Module);
  }
  Modules.clear();
  for (const std::string& Path : Paths)
    if (std::string Refused = Load(Path); !Refused.empty()) return Refused;
  return "";
}

// ---- Driving ---------------------------------------------------------------------

void GaugeHost::Install(std::uint32_t Argument) {
  // GaugeInstall follows just where GaugeQuery returned; a module that traps in its query is left
  // there and the next module has its turn.
  for (auto& Module : Modules)
    if (Ready(*Module))
      CallIn(*Module, "GaugeQuery", Module->Header->Query) &&
          CallIn(*Module, "GaugeInstall", Module->Header->Install, Argument);
}

void GaugeHost::Init() {
  for (auto& Module : Modules)
    if (Ready(*Module)) CallIn(*Module, "GaugeInit", Module->Header->Init);
}

// Brings the clock to the snapshot's time, makes the snapshot current, then takes each ready
// module through update, generate and draw before the next one starts. The result is that of the
// last element callback that returned, so with two modules of one update element each it is the
// second module's.
double GaugeHost::Update(const Snapshot& S, std::uint32_t GenerateArgument) {
  const bool AnyReady = std::any_of(Modules.begin(), Modules.end(),
                                    [](const auto& Module) { return Ready(*Module); });
  // With nothing to drive, the clock does not move and the old snapshot stays current.
  if (!AnyReady) return std::numeric_limits<double>::quiet_NaN();
  AdvanceTo(S.Time);
  // Copied into the same member each time, so the addresses that variable records received from
  // ValueOf stay valid and show the new values at once.
  Current = S;
  // Otherwise an update in which no element callback returned would give back the result of an
  // earlier one.
  LastValues.clear();
  for (auto& Module : Modules) {
    if (!Ready(*Module)) continue;
    const HostGaugeHeader& Gauge = *Module->Header;
    CallIn(*Module, "GaugeUpdate", Gauge.Update) &&
        CallIn(*Module, "GaugeGenerate", Gauge.Generate, GenerateArgument) &&
        CallIn(*Module, "GaugeDraw", Gauge.Draw);
  }
  return LastValues.empty() ? std::numeric_limits<double>::quiet_NaN() : LastValues.back();
}

void GaugeHost::Kill() {
  for (auto& Module : Modules)
    if (Ready(*Module)) CallIn(*Module, "GaugeKill", Module->Header->Kill);
}

void GaugeHost::AdvanceTo(double Time) {
  // Written with a negation so that NaN is turned away along with times that are not later; the
  // clock does not run backwards.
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
  // Waits for a moment counted from Start, not for the length of the step, so delays in the
  // modules do not add up over a run.
  std::this_thread::sleep_until(Start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::duration<double>(Time)));
#else
  // The target is the total number of frames since time 0. Rounding each step apart would lose
  // frames: at 1000 frames a second, two steps of 0.0004 s would round to 0 and 0, while the total
  // of 0.8 frames rounds to 1.
  const auto Target = static_cast<std::uint64_t>(std::llround(Time * standin::OutputRate));
  // A step shorter than a frame may add nothing. The unsigned subtractions below also rely on
  // Target being the larger.
  if (Target <= FramesMixed) return;
  if (!AudioOut) {
    // Nothing listens: the device skips the whole span at once.
    standin::MixFrames(nullptr, Target - FramesMixed);
    FramesMixed = Target;
    return;
  }
  constexpr std::uint64_t ChunkFrames = 4096;
  // Sized in samples, frames times channels, on first use and then kept, so later updates do not
  // allocate it again.
  if (MixBuffer.empty()) MixBuffer.resize(ChunkFrames * standin::OutputChannels);
  while (FramesMixed < Target) {
    // A span of 10000 frames goes out as 4096, 4096 and 1808.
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
  // Abandoned is tested here and again in the loop below, as a visitor can call into the module
  // and a trap there must end the walk.
  if (Element == nullptr || Caller().Abandoned) return;
  // The first element is at depth 0, so depth 32 is still visited and 33 is not. A list that leads
  // back to itself ends here instead of using up the stack.
  if (Depth > ElementDepthLimit) {
    Complain(std::string(Service) + ": the element list nests deeper than " +
             std::to_string(ElementDepthLimit) + " levels at element " + Address(Element) +
             "; it is taken for a loop and not walked further");
    return;
  }
  Visitor(Element);
  if (Element->NextElements == nullptr) return;
  for (int I = 0; Element->NextElements[I] != nullptr && !Caller().Abandoned; ++I) {
    // Reached when entry 256 is not null: a list of exactly 256 elements followed by its null
    // passes. The entries before it have been walked by then.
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
  // Installed lists are kept for each module apart, so a list that another module installed does
  // not count.
  if (MustBeInstalled && Caller().InstalledLists.count(First) == 0) {
    Complain(std::string(Service) + " was called on the element list at " + Address(First) +
             ", which is not installed");
    return false;
  }
  return true;
}

// Walks the list, checking only that this host knows every element.
void GaugeHost::Visit(const char* Service, HostElementHeader* First) {
  // An unknown type is a fault, but the walk goes on, so one pass reports every such element it
  // reaches.
  Walk(First, 0, Service, [&](HostElementHeader* E) {
    if (E->ElementType != ElementTypeImage && E->ElementType != ElementTypeUpdate)
      Complain(std::string(Service) + ": element " + Address(E) + " has type " +
               std::to_string(E->ElementType) +
               "; this host processes image (0) and update (4) elements only");
  });
}

void GaugeHost::ElementListQuery(HostElementHeader* First) {
  LogService(service::ElementListQuery, {Word(First)});
  // The query needs no installed list, as GaugeQuery runs before GaugeInstall.
  if (CheckFirst("ElementListQuery", First, false)) Visit("ElementListQuery", First);
}

void GaugeHost::ElementListInstall(HostElementHeader* First, std::uint32_t Argument) {
  LogService(service::ElementListInstall, {Word(First), Argument});
  if (!CheckFirst("ElementListInstall", First, false)) return;
  // This is what the later services test for in CheckFirst. It is a set keyed by the first
  // element, so installing the same list again adds nothing.
  Caller().InstalledLists.insert(First);
  Visit("ElementListInstall", First);
  Walk(First, 0, "ElementListInstall", [&](HostElementHeader* E) {
    if (E->ElementType != ElementTypeImage) return;
    // One record per element for the life of the host: a module that
    // kept the address from an earlier install still finds it.
    auto& Record = Caller().Images[E];
    if (!Record) Record = std::make_unique<HostImageRecord>(HostImageRecord{0, 1, 1});
    // Relies on an image element beginning with its header, and on the type test above: other
    // elements have no such field to write to.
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
  // Checks the types in a walk of its own, so those faults are noted before the first callback
  // runs.
  Visit("ElementListUpdate", First);
  Walk(First, 0, "ElementListUpdate", [&](HostElementHeader* E) {
    if (E->ElementType != ElementTypeUpdate) return;
    auto* Element = reinterpret_cast<HostUpdateElement*>(E);
    HostVariable& Source = Element->Source;
    // Points into Current, so the callback reads the snapshot that this update was given.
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
    // Has to precede the callback, which receives this record and finds the new value in it.
    Refresh(Source, *Value);
    double Result = std::numeric_limits<double>::quiet_NaN();
    const void* const OuterElement = InElement;
    // Lets Trapped name the element when its callback calls an empty service position; put back
    // afterwards, since a callback can lead to another element update.
    InElement = E;
    const bool Returned = CallModule(*this, Element->Update, &Source, Result);
    InElement = OuterElement;
    // A callback that was cut short has no result, so it leaves neither a value nor a log record.
    if (!Returned) return;
    LastValues.push_back(Result);
    // Logged after the call because the record carries the result. Service calls made inside the
    // callback therefore stand before it in the log, unlike those of the gauge callbacks.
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
  // Done last; from here on, updating or drawing this list is a fault until it is installed again.
  Caller().InstalledLists.erase(First);
}

// ---- Mouse lists -----------------------------------------------------------------

void GaugeHost::MouseListInstall(HostMouseRect* List, HostGaugeHeader* Gauge, void* Place) {
  LogService(service::MouseListInstall, {Word(List), Word(Gauge), Word(Place)});
  if (List == nullptr) {
    Complain("MouseListInstall was called with no mouse list");
    return;
  }
  Caller().InstalledMouseLists.insert(List);
}

void GaugeHost::MouseListRegister(HostMouseRect* List, HostGaugeHeader* Gauge) {
  LogService(service::MouseListRegister, {Word(List), Word(Gauge)});
  // A null list ends here too, since MouseListInstall does not put one in the set.
  if (Caller().InstalledMouseLists.count(List) == 0) {
    Complain("MouseListRegister: the mouse list at " + Address(List) + " was never installed");
    return;
  }
  if (!Caller().Registered.insert(List).second)
    Complain("MouseListRegister: the mouse list at " + Address(List) + " is registered already");
}

void GaugeHost::MouseListUnregister(HostMouseRect* List, HostGaugeHeader* Gauge) {
  LogService(service::MouseListUnregister, {Word(List), Word(Gauge)});
  // Takes the list out of the registered set alone; it stays installed and can be registered
  // again.
  if (Caller().Registered.erase(List) == 0)
    Complain("MouseListUnregister: the mouse list at " + Address(List) + " is not registered");
}

// ---- Variables -------------------------------------------------------------------

double* GaugeHost::ValueOf(std::int32_t VariableId) {
  for (const KnownVariable& Known : KnownVariables)
    if (Known.Id == VariableId) return &(Current.*Known.Value);
  return nullptr;
}

// The old value has to be moved before it is overwritten: a record holding 170 that is refreshed
// with 150 ends with 170 as its previous value and 150 as its value.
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
  // Logged before the id is checked, so a call with an unknown id shows up in the log as well as
  // among the faults.
  LogService(service::VariableInitialise, {Word(Variable)}, Variable->Id);
  double* Value = ValueOf(Variable->Id);
  if (Value == nullptr) {
    Complain("VariableInitialise: variable " + std::to_string(Variable->Id) +
             " is not one this host knows (1, 61, 331, 332)");
    return;
  }
  // Keeps the id along with the address, so VariableLookup can tell when the module has put
  // another id into the record since. Initialising the record again replaces the id.
  Caller().InitialisedVariables[Variable] = Variable->Id;
  // Value and PreviousValue are left alone; the first VariableLookup or element update fills them.
  Variable->Pointer = Value;
  Variable->Type = VariableTypeFloat64;
}

void GaugeHost::VariableLookup(HostVariable* Variable) {
  if (Variable == nullptr) {
    LogService(service::VariableLookup, {0});
    Complain("VariableLookup was called with no variable record");
    return;
  }
  const auto& Initialised = Caller().InitialisedVariables;
  const auto Found = Initialised.find(Variable);
  // A record whose id was changed after it was initialised is treated like one never initialised,
  // which also keeps an unknown id away from the dereference below.
  if (Found == Initialised.end() || Found->second != Variable->Id) {
    LogService(service::VariableLookup, {Word(Variable)}, Variable->Id);
    Complain("VariableLookup: the record of variable " + std::to_string(Variable->Id) + " at " +
             Address(Variable) + " was never initialised");
    return;
  }
  // Initialised records hold known ids only.
  Refresh(*Variable, *ValueOf(Variable->Id));
  // Comes after the refresh so that the log shows the value the module was given; the failing
  // paths log without one.
  LogService(service::VariableLookup, {Word(Variable)}, Variable->Id, Variable->Value);
}

// ---- Traps -------------------------------------------------------------------------

void GaugeHost::Trapped(int Position) {
  // Set first, so the walks in progress stop at their next test and CallIn turns down whatever
  // would follow.
  Caller().Abandoned = true;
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
  // The kept counters have to go back to 0 with the list itself; otherwise a module that had
  // reached its limit would have no later fault kept.
  OwnFaultsKept = 0;
  // Clears the records of what happened, not the state of the module: abandoned modules stay
  // abandoned, and installed lists stay installed.
  for (auto& Module : Modules) {
    Module->FaultTotal = 0;
    Module->FaultsKept = 0;
  }
  LastValues.clear();
}

// Searches the modules in panel order, and gives null for an element that no module has installed
// as an image.
const void* GaugeHost::ImageRecordOf(const void* Element) const {
  for (const auto& Module : Modules) {
    const auto Found = Module->Images.find(Element);
    if (Found != Module->Images.end()) return Found->second.get();
  }
  return nullptr;
}

std::vector<const void*> GaugeHost::RegisteredMouseLists() const {
  std::vector<const void*> Lists;
  // Groups the lists by module, in panel order; lists that are installed but not registered are
  // left out.
  for (const auto& Module : Modules)
    Lists.insert(Lists.end(), Module->Registered.begin(), Module->Registered.end());
  return Lists;
}

const void* GaugeHost::ServiceTable() const {
  // The same table that Load stores in the first import entry of each module.
  return internal::ServiceTable();
}

}  // namespace host
