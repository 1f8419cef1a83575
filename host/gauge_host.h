// The host stand-in: loads gauge modules by their file names, checks their
// two exports, hands each the service table and drives their callbacks from
// a stream of host values, the way the simulator does.
//
// Several modules can sit on its panel, as gauges of one panel.cfg window
// do. They are driven in panel order, the order they were loaded in: each
// install, init, update and kill goes to every module in turn, and an
// update is one module's GaugeUpdate, GaugeGenerate and GaugeDraw before
// the next module's. Every module keeps its own records (variables, element
// and mouse lists); all of them read the same host values. Each call a
// module makes into the host, and each fault, is put down to that module.
//
// It notices every fault (a call into a service position the host does not
// offer, a variable it does not know, a mouse list withdrawn that was never
// registered) and, when asked to, logs every call the module makes into the
// host and every callback the host makes into the module, so that tests
// and the tool can see exactly what the module did. What it keeps does not
// grow with the number of updates unless the call log is asked for.
//
// Time is the caller's: natively, each Update first advances the stand-in
// sound device to the snapshot's time and hands the mixed audio to the
// audio sink; on Windows, each Update first sleeps until its time comes.
// Either way no time goes past MaxTimeSeconds (host/time_limit.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/snapshots.h"
#include "host/time_limit.h"

// The module's records, as gauge/host_interface.h lays them out.
struct HostLinkage;
struct HostImportEntry;
struct HostGaugeHeader;
struct HostElementHeader;
struct HostMouseRect;
struct HostVariable;
struct HostImageRecord;

namespace host {

namespace internal {
struct ServiceId;
}

enum class CallKind {
  Service,        // the module called one of the host's services
  Trap,           // the module called a service position the host does not offer
  Callback,       // the host called a gauge callback or module routine
  ElementUpdate,  // the host called an element's update callback
};

struct CallRecord {
  CallKind Kind = CallKind::Service;
  std::size_t Module = 0;            // the module's place on the panel, from 0
  std::string Name;                  // "VariableLookup", "GaugeInstall", "ElementUpdate", "Trap"
  int Position = -1;                 // service-table position (Service, Trap); -1 otherwise
  std::vector<std::uintptr_t> Args;  // the call's arguments, addresses as numbers
  std::int32_t VariableId = 0;       // id of the variable record passed, if any
  double Value = 0.0;  // VariableLookup: value delivered; ElementUpdate: value returned
};

struct Fault {
  int Position = -1;  // service-table position of a trap; -1 for other faults
  std::string Message;
  // The file of the module at fault, as it was loaded; empty for a fault of
  // the host's own (its clock).
  std::string Module;
};

// The file of the module whose own code is running now, on any host of
// the process: a call the host made into it, or its loading and unloading
// (its constructors and destructors); null when none is. And the call, by
// name ("GaugeUpdate", "loading"). Each only reads a word, so that a signal
// handler or an exit hook may ask which module ended the process.
const char* ModuleRunning();
const char* ModuleCallRunning();

class GaugeHost {
 public:
  GaugeHost();
  // Runs each module's de-initialisation (without the hook) and unloads it,
  // in panel order.
  ~GaugeHost();
  GaugeHost(const GaugeHost&) = delete;
  GaugeHost& operator=(const GaugeHost&) = delete;

  // Loads the module, checks its exports and records, fills in the
  // service slot of its ImportTable and runs its module initialisation; it
  // takes the next place on the panel. Returns "" when the module is
  // accepted, else what is wrong with it (the module is then unloaded again
  // and takes no place). A file already on the panel is refused: the system
  // loader would hand back the same module, records and all.
  //
  // Only a regular file is opened (host/module_file.h), and of the file the
  // loader reads only what it maps. Every address the module's records hold
  // is checked against the image the loader mapped before the host reads,
  // writes or calls through it: a record must lie whole inside the image
  // (and inside its export's declared size), a routine in its code, the
  // ImportTable in data the host may write.
  std::string Load(const std::string& Path);
  // Unloads every module and loads each again in its place, as the
  // simulator does when it loads a panel's modules afresh: each starts with
  // its memory as its file gives it. Returns "" or, for a module refused
  // now, what Load says (that module and those after it are then left off).
  std::string Reload();
  bool Loaded() const { return !Modules.empty(); }
  std::size_t ModuleCount() const { return Modules.size(); }
  // The file a module was loaded from, by its place on the panel.
  const std::string& ModulePath(std::size_t Module) const;
  // Whether a module plays sounds: every module that does imports the
  // sound device's DirectSoundCreate by name, as its image's import tables
  // say. A module whose tables cannot be read counts as one that does, so
  // that a warning of what it needs is given rather than missed.
  bool PlaysSounds(std::size_t Module) const;

  // GaugeQuery, then GaugeInstall(Argument), module by module.
  void Install(std::uint32_t Argument = 0);
  // GaugeInit, module by module.
  void Init();
  // AdvanceTo(S.Time), then, module by module, GaugeUpdate with S as the
  // current values, GaugeGenerate(GenerateArgument), GaugeDraw. Returns the
  // value the last element update callback handed back (NaN when none ran).
  double Update(const Snapshot& S, std::uint32_t GenerateArgument = 0);
  // GaugeKill, module by module.
  void Kill();

  // Brings the host's clock to Time (seconds since the host was made; it
  // never goes back). Natively this mixes the stand-in sound device for the
  // time in between and hands the audio to the sink; on Windows it sleeps.
  // A time past MaxTimeSeconds is a fault and leaves the clock where it is.
  void AdvanceTo(double Time);
  double Now() const { return Clock; }

  // Receives the mixed audio natively: interleaved stereo 16-bit frames at
  // the device's output rate. Without a sink the mix is discarded, and a
  // span of any length costs the same.
  using AudioSink = std::function<void(const std::int16_t* Samples, std::size_t Frames)>;
  void SetAudioSink(AudioSink Sink) { AudioOut = std::move(Sink); }

  // Called with each record as it is made, while the call is going on,
  // whether or not the call log keeps it.
  using CallHook = std::function<void(const CallRecord&)>;
  void SetCallHook(CallHook Hook) { OnCall = std::move(Hook); }

  // The call log is kept only from the time it is asked for (before Load,
  // to see the module's initialisation too).
  void KeepCallLog(bool Keep) { KeepCalls = Keep; }
  const std::vector<CallRecord>& Calls() const { return CallLog; }

  // The first KeptFaultLimit faults of each module (and of the host's own)
  // since the last ClearLog, in the order they came, so that a module that
  // faults on every update hides no other module's faults; and the count of
  // all of them, on the whole panel or of one module.
  static constexpr std::size_t KeptFaultLimit = 16;
  const std::vector<Fault>& Faults() const { return KeptFaults; }
  std::size_t FaultCount() const { return FaultTotal; }
  std::size_t FaultCount(std::size_t Module) const;

  // What the element update callbacks handed back during the last Update,
  // in panel order.
  const std::vector<double>& UpdateValues() const { return LastValues; }
  void ClearLog();  // calls, faults and values

  // A module that called a trap is abandoned: the callback that called it
  // is cut short and the host calls that module no more; the others go on.
  // Without an argument: whether any module on the panel was abandoned.
  bool Abandoned() const;
  bool Abandoned(std::size_t Module) const;

  // The host's own records, for checks: the image record installed for an
  // image element (null if none), the mouse lists now registered (of every
  // module), the service table handed to the modules.
  const void* ImageRecordOf(const void* Element) const;
  std::vector<const void*> RegisteredMouseLists() const;
  const void* ServiceTable() const;

  // ---- The module's calls into the host ------------------------------------------
  // Reached through the service table (host/services.cpp), and only while
  // one of the host's calls into a module is going on: they act on that
  // module's records.
  void ElementListQuery(HostElementHeader* First);
  void ElementListInstall(HostElementHeader* First, std::uint32_t Argument);
  void ElementListInitialise(HostElementHeader* First);
  void ElementListUpdate(HostElementHeader* First);
  void ElementListGenerate(HostElementHeader* First, std::uint32_t Argument);
  void ElementListDraw(HostElementHeader* First);
  void ElementListKill(HostElementHeader* First);
  void MouseListInstall(HostMouseRect* List, HostGaugeHeader* Gauge, void* Place);
  void MouseListRegister(HostMouseRect* List, HostGaugeHeader* Gauge);
  void MouseListUnregister(HostMouseRect* List, HostGaugeHeader* Gauge);
  void VariableInitialise(HostVariable* Variable);
  void VariableLookup(HostVariable* Variable);
  // The module called a position that holds no service; the call will be
  // cut short right after this returns.
  void Trapped(int Position);

 private:
  // A module on the panel and the host's records of it.
  struct PanelModule {
    std::string Path;
    void* Library = nullptr;
    HostLinkage* Linkage = nullptr;
    HostImportEntry* Imports = nullptr;
    HostGaugeHeader* Header = nullptr;
    std::size_t Place = 0;
    bool Abandoned = false;
    std::map<const HostVariable*, std::int32_t> InitialisedVariables;
    std::map<const void*, std::unique_ptr<HostImageRecord>> Images;
    std::set<const HostElementHeader*> InstalledLists;
    std::set<const HostMouseRect*> InstalledMouseLists;
    std::set<const HostMouseRect*> Registered;
    std::size_t FaultTotal = 0;
    std::size_t FaultsKept = 0;
  };

  void Log(CallKind Kind, const char* Name, int Position,
           std::initializer_list<std::uintptr_t> Args, std::int32_t VariableId = 0,
           double Value = 0.0);
  void LogService(const internal::ServiceId& Service, std::initializer_list<std::uintptr_t> Args,
                  std::int32_t VariableId = 0, double Value = 0.0);
  void Complain(std::string Message, int Position = -1);
  template <typename... Args>
  bool CallIn(PanelModule& Module, const char* Name, Args... Arguments);
  std::string Refuse(PanelModule& Module, const std::string& What);
  void Unload(PanelModule& Module);
  static bool Ready(const PanelModule& Module) {
    return Module.Library != nullptr && !Module.Abandoned;
  }
  PanelModule& Caller() { return *Calling; }
  template <typename VisitFn>
  void Walk(HostElementHeader* Element, int Depth, const char* Service, VisitFn&& Visitor);
  bool CheckFirst(const char* Service, const HostElementHeader* First, bool MustBeInstalled);
  void Visit(const char* Service, HostElementHeader* First);
  double* ValueOf(std::int32_t VariableId);
  void Refresh(HostVariable& Variable, double& Value);

  // ---- The panel ---------------------------------------------------------
  std::vector<std::unique_ptr<PanelModule>> Modules;  // in panel order
  // The module whose call from the host is going on, for its service calls;
  // null between calls. The host's call into it going on, for messages: a
  // callback by name, or an element's update callback.
  PanelModule* Calling = nullptr;
  const char* InModule = "";
  const void* InElement = nullptr;

  // ---- The host's own records ----------------------------------------------
  void* Window = nullptr;
  Snapshot Current;  // the variables' values, where the modules' records point

  // ---- Time ------------------------------------------------------------------
  double Clock = 0.0;
  std::uint64_t FramesMixed = 0;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  AudioSink AudioOut;
  std::vector<std::int16_t> MixBuffer;  // made once, for the sink's chunks

  // ---- The log ---------------------------------------------------------------
  bool KeepCalls = false;
  std::vector<CallRecord> CallLog;
  std::vector<Fault> KeptFaults;
  std::size_t FaultTotal = 0;
  std::size_t OwnFaultsKept = 0;  // the host's own, of KeptFaults
  std::vector<double> LastValues;
  CallHook OnCall;
};

// Runs Job(Context) with one jump point for all of its calls into modules,
// instead of one per call: for a build in which setting a jump point is
// dear and a fresh process is cheap (the web build, whose setjmp runs
// through JavaScript and whose process is a WebAssembly instance). Job must
// let no exception out.
//
// A trap during the job is recorded by its host as ever, and then cuts the
// whole job short: every frame between the trap and this call is abandoned
// where it stands, the hosts' and their callers' too, with none of their
// destructors run. Returns false then, and the process must not use any of
// those hosts again, nor anything they were called from: the same job run
// on a fresh process without this guard tells what the host tells of the
// trap. Returns true when the job ran to its end.
using GuardedJob = void (*)(void* Context) noexcept;
bool RunAsOneGuardedJob(GuardedJob Job, void* Context);

}  // namespace host
