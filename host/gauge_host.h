// The host stand-in: loads a gauge module by its file name, checks its two
// exports, hands it the service table and drives its callbacks from a
// stream of host values, the way the simulator does.
//
// It records every call the module makes into the host, every callback the
// host makes into the module, and every fault it notices (a call into a
// service position the host does not offer, a variable it does not know,
// a mouse list withdrawn that was never registered), so that tests and the
// tool can see exactly what the module did.
//
// Time is the caller's: natively, each Update first advances the stand-in
// sound device to the snapshot's time and hands the mixed audio to the
// audio sink; on Windows, each Update first sleeps until its time comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// The host values of one update.
struct Snapshot {
  double Time = 0.0;      // seconds from the start of the run
  double Tick = 0.0;      // variable 1, the host's tick counter
  double Airspeed = 0.0;  // variable 61
  double Lever = 0.0;     // variable 331, the gear lever
  double Position = 0.0;  // variable 332, the gear position
};

// A snapshot file that cannot be used; what() reads "FILE:LINE: what is
// wrong", or "FILE: cannot open ..." when there is no line to name.
class SnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The snapshot file: the header line "time,tick,airspeed,lever,position",
// then one row of five numbers per update, time never decreasing. Numbers
// may be "nan", "inf" or "-inf" in any case. Throws SnapshotError.
std::vector<Snapshot> ReadSnapshots(const std::string& Path);
// The same from a stream; Name stands for the file in messages.
std::vector<Snapshot> ParseSnapshots(std::istream& In, const std::string& Name);

enum class CallKind {
  Service,        // the module called one of the host's services
  Trap,           // the module called a service position the host does not offer
  Callback,       // the host called a gauge callback or module routine
  ElementUpdate,  // the host called an element's update callback
};

struct CallRecord {
  CallKind Kind = CallKind::Service;
  std::string Name;                  // "VariableLookup", "GaugeInstall", "ElementUpdate", "Trap"
  int Position = -1;                 // service-table position (Service, Trap); -1 otherwise
  std::vector<std::uintptr_t> Args;  // the call's arguments, addresses as numbers
  std::int32_t VariableId = 0;       // id of the variable record passed, if any
  double Value = 0.0;  // VariableLookup: value delivered; ElementUpdate: value returned
};

struct Fault {
  int Position = -1;  // service-table position of a trap; -1 for other faults
  std::string Message;
};

class GaugeHost {
 public:
  GaugeHost();
  ~GaugeHost();  // runs the module's de-initialisation (without the hook) and unloads it
  GaugeHost(const GaugeHost&) = delete;
  GaugeHost& operator=(const GaugeHost&) = delete;

  // Loads the module, checks its exports and records, fills in the
  // service slot of its ImportTable and runs its module initialisation.
  // Returns "" when the module is accepted, else what is wrong with it (the
  // module is then unloaded again).
  std::string Load(const std::string& Path);
  bool Loaded() const;

  // GaugeQuery, then GaugeInstall(Argument).
  void Install(std::uint32_t Argument = 0);
  // GaugeInit.
  void Init();
  // AdvanceTo(S.Time), then GaugeUpdate with S as the current values,
  // GaugeGenerate(GenerateArgument), GaugeDraw. Returns the value the last
  // element update callback handed back (NaN when none ran).
  double Update(const Snapshot& S, std::uint32_t GenerateArgument = 0);
  // GaugeKill.
  void Kill();

  // Brings the host's clock to Time (seconds since the host was made; it
  // never goes back). Natively this mixes the stand-in sound device for the
  // time in between and hands the audio to the sink; on Windows it sleeps.
  void AdvanceTo(double Time);
  double Now() const;

  // Receives the mixed audio natively: interleaved stereo 16-bit frames at
  // the device's output rate. Without a sink the mix is discarded.
  using AudioSink = std::function<void(const std::int16_t* Samples, std::size_t Frames)>;
  void SetAudioSink(AudioSink Sink);

  // Called with each record as it is logged, while the call is going on.
  using CallHook = std::function<void(const CallRecord&)>;
  void SetCallHook(CallHook Hook);

  const std::vector<CallRecord>& Calls() const;
  const std::vector<Fault>& Faults() const;
  const std::vector<double>& UpdateValues() const;  // one per element update call
  void ClearLog();                                  // calls, faults and values

  // A module that called a trap is abandoned: the callback that called it
  // is cut short and the host calls the module no more.
  bool Abandoned() const;

  // The host's own records, for checks: the image record installed for an
  // image element (null if none), the mouse lists now registered, the
  // service table handed to the module.
  const void* ImageRecordOf(const void* Element) const;
  std::vector<const void*> RegisteredMouseLists() const;
  const void* ServiceTable() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> P;
};

}  // namespace host
