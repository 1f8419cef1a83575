/*
 * Runs the gear rules a second time beside a render and turns the silences they account for into
 * episodes with a reason and a sentence. For an update, Before puts the explainer's own gear state
 * in place, runs the rules on buffers that record their calls, and keeps what it saw; After, which
 * must follow with the same update number, compares those calls with the module's trace and throws
 * where they part. If they agree, Judge files the update: silences that show in a single update
 * grow into a run, while missed clunks and whines are followed over a whole extension or
 * retraction. Finished episodes are kept or handed to a sink, and the functions at the end turn
 * them into picture marks and summary text.
 */
#include "tools/render/explain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "gear/gear_phase.h"
#include "gear/sequencer.h"
#include "platform/posix/standin.h"
#include "tools/input/text_input.h"
#include "tools/output/path_text.h"
#include "tools/render/sound_events.h"

namespace gearwind {

namespace {

// One call made on a buffer, in the trace's own terms.
struct Order {
  int Slot = 0;
  // A view, not a copy: the text behind it must outlive the order. Those recorded by the mirror
  // buffers stay in State::Orders until the next Before clears them.
  std::string_view Call;
  std::optional<std::uint32_t> Value;  // none for Stop

  // Compares slot, call text and value, so an order with no value differs from one whose value is
  // 0.
  bool operator==(const Order&) const = default;
};

// Slot 3, call "Play" and value 1 read "slot 3 Play(1)"; an order without a value gets empty
// parentheses.
std::string Describe(const Order& O) {
  return "slot " + std::to_string(O.Slot) + " " + std::string(O.Call) + "(" +
         (O.Value ? std::to_string(*O.Value) : std::string()) + ")";
}

std::string Describe(std::span<const Order> Orders) {
  // Happens when one side made fewer calls than the other, so the message in After still reads as
  // a sentence.
  if (Orders.empty()) return "no call";
  std::string Out;
  for (const auto& O : Orders) Out += (Out.empty() ? "" : ", ") + Describe(O);
  return Out;
}

// A buffer of the tool's own bank: it answers as the module's buffer of the
// same slot stood at the start of the update, follows its own Play and Stop
// as the device does, and records every call.
// COM interfaces have no virtual destructor by design; this object is owned
// and destroyed as a MirrorBuffer, never through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct MirrorBuffer final : IDirectSoundBuffer {
  MirrorBuffer(int SlotNumber, std::vector<Order>* SharedLog) : Slot(SlotNumber), Log(SharedLog) {}
  MirrorBuffer(const MirrorBuffer&) = delete;
  MirrorBuffer& operator=(const MirrorBuffer&) = delete;
  virtual ~MirrorBuffer() = default;

  int Slot;
  // Not owned. The buffers of one explainer share State::Orders, which keeps calls on different
  // slots in the order they were made.
  std::vector<Order>* Log;
  // Before overwrites both flags at the start of an update, so what Play and Stop do to them lasts
  // for that update.
  bool Playing = false;
  bool Looping = false;

  void Record(standin::DeviceOp Op, std::optional<std::uint32_t> Value) {
    Log->push_back({Slot, standin::DeviceOpName(Op), Value});
  }

  // Frees nothing: the object belongs to State::Buffers and is used again in later updates,
  // whatever count the caller sees.
  ULONG Release() override {
    Record(standin::DeviceOp::ReleaseBuffer, 0);
    return 0;
  }
  HRESULT GetStatus(LPDWORD Out) override {
    // Stop leaves Looping set, so the looping bit is given only together with the playing one:
    // Playing false and Looping true give status 0.
    const DWORD Status =
        (Playing ? DSBSTATUS_PLAYING : 0u) | (Playing && Looping ? DSBSTATUS_LOOPING : 0u);
    if (Out != nullptr) *Out = Status;
    Record(standin::DeviceOp::GetStatus, Status);
    return DS_OK;
  }
  HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override {
    // Refuses the lock and leaves the out pointers unwritten, since there is no sample memory
    // behind this buffer.
    Record(standin::DeviceOp::Lock, 0);
    return DSERR_INVALIDCALL;
  }
  HRESULT Play(DWORD, DWORD, DWORD Flags) override {
    Playing = true;
    // Taken anew from the flags, so a plain Play after a looping one clears the loop.
    Looping = (Flags & DSBPLAY_LOOPING) != 0;
    Record(standin::DeviceOp::Play, Flags);
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD Position) override {
    Record(standin::DeviceOp::SetCurrentPosition, Position);
    return DS_OK;
  }
  HRESULT Stop() override {
    Playing = false;
    // Recorded without a value, not with 0; the comparison in After tells the two apart.
    Record(standin::DeviceOp::Stop, std::nullopt);
    return DS_OK;
  }
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override {
    Record(standin::DeviceOp::Unlock, 0);
    return DS_OK;
  }
};
#pragma GCC diagnostic pop

// A phase no rule sets: left there, it shows that no rule matched.
constexpr std::int32_t NoRuleMatched = 100;

// Band 0 stands for no speed band here, so this must hold before a band is used to find a slot.
bool NamesBand(std::int32_t Band) {
  return Band >= 1 && Band <= SpeedBandCount;
}

bool LeverDownPhase(std::int32_t Phase) {
  return Phase == ExtendCommanded || Phase == Extending || Phase == Extended;
}

bool LeverUpPhase(std::int32_t Phase) {
  return Phase == RetractCommanded || Phase == Retracting || Phase == Retracted;
}

std::string Num(double Value) {
  return FormatNumber(Value);
}

std::string FileOf(int Slot) {
  // Slots count from 1 and the table from 0. A name with no backslash comes back whole, because
  // npos + 1 wraps round to 0.
  const std::string Name = SoundSlotTable[Slot - 1].FileName;
  return Name.substr(Name.find('\\') + 1);
}

// Everything one update showed.
struct Facts {
  int Update = 0;
  Snapshot Shot;
  std::int32_t Band = 0;
  // Before is the state at the start of the update, Phased is that state with just the phase rules
  // applied, and After is the state once the whole callback has run. What differs between Phased
  // and After is therefore the work of the sound logic, not of the phase change.
  GearSoundStateRecord Before{}, Phased{}, After{};
  bool Matched = true;
  std::array<bool, SoundSlotCount> Sounds{};  // the slot holds a buffer with sound in it
  // Taken after the callback, so a loop started in this update counts and one stopped in it does
  // not.
  std::array<bool, SoundSlotCount> LoopingAfter{};

  double Tick() const { return Shot.Tick; }
  std::int32_t Phase() const { return Phased.GearPhase; }
  double Stamp() const { return Phased.PhaseStamp; }
  // Slot must be 1 to SoundSlotCount; 0 would wrap to a huge index. A loaded slot whose file is
  // only silence counts as empty too.
  bool Empty(int Slot) const { return !Sounds[static_cast<std::size_t>(Slot - 1)]; }
  bool AnyLoopPlays() const {
    return std::find(LoopingAfter.begin(), LoopingAfter.end(), true) != LoopingAfter.end();
  }
  // Half open: for a gear that left the uplock at tick 1000, with delays of 40 and 49 ticks, the
  // window holds 1040 up to but not including 1049. A tick that is not a number fails both
  // comparisons.
  bool InWindow() const {
    return Phase() == Extending && Stamp() + DownCueDelayTicks <= Tick() &&
           Tick() < Stamp() + LoopDelayTicks;
  }
  // Judged from Phased, so the update that orders the whine still counts as due; UpdateCode leaves
  // it out by looking at After's stage as well.
  bool RoarDue() const {
    switch (Phase()) {
      case Extended:
      case RetractCommanded:
        return true;
      case Extending:
        return Tick() >= Stamp() + LoopDelayTicks;
      case Retracting:
        return Phased.SequenceStage == LoopRunning;
      default:
        return false;
    }
  }
  // The voice starts the update ordered, found from how it moved the state.
  bool ClunkOrdered() const {
    // Read from the state and not from the recorded calls, because a slot with no buffer records
    // none, and UpdateCode must notice just that case.
    return Phased.SequenceStage == Idle && After.SequenceStage == DownCuePlayed;
  }
  bool WhineOrdered() const {
    return Phase() == Retracting && Phased.SequenceStage == LoopRunning &&
           After.SequenceStage == Idle;
  }
  // A change of band is the sign of a new loop; a band that stays the same is not taken for an
  // order.
  bool LoopOrdered() const {
    return NamesBand(After.LoopBand) && After.LoopBand != Phased.LoopBand;
  }
};

// Fills what the reasons have in common. Both ends are inclusive, and the slot fields are left for
// EpisodeOf to set.
Episode MakeEpisode(QuietReason Reason, const Facts& First, const Facts& Last,
                    std::string Sentence) {
  Episode E;
  E.Reason = Reason;
  E.FirstUpdate = First.Update;
  E.LastUpdate = Last.Update;
  E.FirstTime = First.Shot.Time;
  E.LastTime = Last.Shot.Time;
  E.FirstTick = First.Tick();
  E.LastTick = Last.Tick();
  E.Sentence = std::move(Sentence);
  return E;
}

// A run of updates judged alike.
struct Run {
  QuietReason Reason = QuietReason::Unclassified;
  int Slot = 0;
  Facts First, Last;
  // Starts at infinity so that the first real airspeed replaces it. If it is still infinite when
  // NotANumber is set, the run had no usable airspeed, which EpisodeOf words differently.
  double LowestAirspeed = INFINITY;
  bool NotANumber = false;
};

struct Extension {
  Facts Start;
  // FirstOut is the first update with the gear out of the uplock. The window pair stays unset when
  // the updates step over the clunk's window altogether.
  std::optional<Facts> FirstOut, WindowFirst, WindowLast;
  bool WindowSlow = false;  // B was 0 at a window update
  bool WindowBusy = false;  // the stage was not Idle at a window update
  bool Clunk = false;       // the clunk was ordered
  // The extension began after a whine had stopped the current loop. That silence is told as
  // retraction-reversed, so no lever-reversed episode is made for it.
  bool DuringReversal = false;
};

struct Retraction {
  std::optional<Facts> FirstBelow;
  // Set once an update comes 49 ticks or more after the gear began Retracting; a stow after that
  // is not reported as too early.
  bool WhineDue = false;
};

}  // namespace

// Gives string literals, so callers may keep the pointer and never free it. The return after the
// switch covers a value outside the enumeration.
const char* ReasonCode(QuietReason Reason) {
  switch (Reason) {
    case QuietReason::LeverReversed:
      return "lever-reversed";
    case QuietReason::CueWindowMissed:
      return "cue-window-missed";
    case QuietReason::StowedBeforeCue:
      return "stowed-before-cue";
    case QuietReason::StageNotIdle:
      return "stage-not-idle";
    case QuietReason::RetractionReversed:
      return "retraction-reversed";
    case QuietReason::BandReturn:
      return "band-return";
    case QuietReason::Below100:
      return "below-100";
    case QuietReason::SlotEmpty:
      return "slot-empty";
    case QuietReason::Unclassified:
      return "unclassified";
    case QuietReason::Reinstalled:
      return "reinstalled";
  }
  return "unclassified";
}

// The gear logic's globals. Natively the module is a library of its own
// with its own copy of them, and these are the tool's alone; where module
// and tool are one program (the web build), they are the module's. So the
// explainer keeps its copy apart and puts it in place only while it runs an
// update of its own.
struct GearGlobals {
  // The defaults are those of a gauge just loaded, and Reinstalled relies on them when it resets
  // the copy for a fresh module.
  GearSoundStateRecord Gear = InitialGearSoundState;
  SoundBankRecord Bank{};
  DWORD Voices = 0;

  static GearGlobals Current() { return {GearSoundState, SoundBank, VoiceStatus}; }
  void Install() const {
    GearSoundState = Gear;
    SoundBank = Bank;
    VoiceStatus = Voices;
  }
};

// Puts Own in place for its lifetime, and what was there back after it.
class UsingOwnCopy {
 public:
  // Theirs is read in the initialiser list, before Install overwrites the globals; the other way
  // round their values would be lost.
  explicit UsingOwnCopy(GearGlobals& Own) : Mine(Own), Theirs(GearGlobals::Current()) {
    Mine.Install();
  }
  // Saves what the update left in the globals before putting the others back, in that order. As a
  // destructor it also runs when the update throws.
  ~UsingOwnCopy() {
    Mine = GearGlobals::Current();
    Theirs.Install();
  }
  UsingOwnCopy(const UsingOwnCopy&) = delete;
  UsingOwnCopy& operator=(const UsingOwnCopy&) = delete;

 private:
  GearGlobals& Mine;
  GearGlobals Theirs;
};

struct Explainer::State {
  GearGlobals Copy;  // the gear state and bank of the explainer's copy
  SlotVerdicts Verdicts;
  std::string Module;
  // Held by pointer so that their addresses stay fixed while the bank refers to them.
  std::array<std::unique_ptr<MirrorBuffer>, SoundSlotCount> Buffers;
  std::vector<Order> Orders;  // the calls of the update under way

  std::optional<Facts> Now;  // run by Before, not yet checked by After
  // The update judged before the current one while Judge runs, and the newest one afterwards.
  std::optional<Facts> Last;
  std::vector<Episode> Done;
  std::function<void(Episode&&)> Handed;  // takes each episode done, in place of Done
  std::size_t HandedCount = 0;
  std::optional<Episode> LatestHanded;  // of those handed, the one that ended last

  // The run still growing; Judge closes it before it opens another.
  std::optional<Run> Open;

  std::optional<Extension> Ext;

  std::optional<Retraction> Ret;

  // For this and the other band fields, 0 means none.
  int SilencedBand = 0;  // the loop band whose loop the below-100 branch stopped
  int WhineBand = 0;     // the loop band whose loop the whine stopped
  bool ReversedAfterWhine = false;
  int ReinstalledBand = 0;  // the loop band whose loop was current at the last reinstall
  double ReinstallTime = 0.0;

  void Judge(const Facts& F);
  void Complete(Episode E);
  std::optional<std::pair<QuietReason, int>> UpdateCode(const Facts& F) const;
  void CloseRun();
  Episode EpisodeOf(const Run& Quiet) const;
  void FollowExtension(const Facts& F);
  void FollowRetraction(const Facts& F);
  std::string SlotSentence(int Slot, const char* What) const;
};

std::string Explainer::State::SlotSentence(int Slot, const char* What) const {
  const SoundSlotRow& Row = SoundSlotTable[Slot - 1];
  return std::string("slot ") + std::to_string(Slot) + " (" + SlotTitle(Slot) + ", " +
         FileOf(Slot) + ") holds no sound, so " + What + " of band " +
         std::to_string(Row.SpeedBand) +
         " is silent: " + Verdicts[static_cast<std::size_t>(Slot - 1)].Why;
}

// Gives the reason and, for slot-empty, the slot (0 otherwise), or nothing when the update needs
// no explaining. The tests stand in order of rank, and the first that fits wins. Judge must have
// brought the band fields up to date first.
std::optional<std::pair<QuietReason, int>> Explainer::State::UpdateCode(const Facts& F) const {
  using R = QuietReason;
  // Comes first because without a matching rule the phase is merely a held one, and the tests
  // below would read it as current.
  if (!F.Matched) return std::pair{R::Unclassified, 0};
  const std::int32_t P = F.Phase();
  const bool Out = P == Extending || P == Extended || P == RetractCommanded ||
                   (P == Retracting && F.Phased.SequenceStage == LoopRunning);
  // Outranks the slot tests, and so keeps band 0 from reaching UpCueSlot: a whine is ordered only
  // in a phase and stage that Out covers.
  if (F.Band == 0 && Out) return std::pair{R::Below100, 0};
  if (F.ClunkOrdered() && F.Empty(DownCueSlot(F.Band)))
    return std::pair{R::SlotEmpty, DownCueSlot(F.Band)};
  if (F.WhineOrdered() && F.Empty(UpCueSlot(F.Band)))
    return std::pair{R::SlotEmpty, UpCueSlot(F.Band)};
  // The roar is due and the gauge still counts it as running after the update, which leaves out
  // the update where the whine takes over.
  const bool RoarCurrent = F.RoarDue() && F.Band != 0 && F.After.SequenceStage == LoopRunning &&
                           NamesBand(F.After.LoopBand);
  // Looks at the band the gauge counts as current, not the band of the airspeed, since that is the
  // loop that ought to be heard.
  if ((F.LoopOrdered() || RoarCurrent) && NamesBand(F.After.LoopBand) &&
      F.Empty(LoopSlot(F.After.LoopBand)))
    return std::pair{R::SlotEmpty, LoopSlot(F.After.LoopBand)};
  if (RoarCurrent && F.After.LoopBand == SilencedBand) return std::pair{R::BandReturn, 0};
  // Does not ask for RoarCurrent, because ordering the whine moved the stage back to Idle.
  // ReversedAfterWhine is set only while WhineBand names a band, so two zeros cannot match here.
  if (ReversedAfterWhine && F.After.LoopBand == WhineBand && P != Retracted)
    return std::pair{R::RetractionReversed, 0};
  if (RoarCurrent && F.After.LoopBand == ReinstalledBand) return std::pair{R::Reinstalled, 0};
  return std::nullopt;
}

// An episode is kept, or handed on as soon as it is complete.
void Explainer::State::Complete(Episode E) {
  if (!Handed) {
    Done.push_back(std::move(E));
    return;
  }
  ++HandedCount;
  // The same ranking as in Latest: the later end wins, and on equal ends the earlier start, so
  // updates 5 to 20 rank above 12 to 20.
  const bool Later =
      !LatestHanded || E.LastUpdate > LatestHanded->LastUpdate ||
      (E.LastUpdate == LatestHanded->LastUpdate && E.FirstUpdate < LatestHanded->FirstUpdate);
  // Must copy before the next statement moves the episode away.
  if (Later) LatestHanded = E;
  Handed(std::move(E));
}

void Explainer::State::CloseRun() {
  if (!Open) return;
  Complete(EpisodeOf(*Open));
  Open.reset();
}

// Changes nothing, so SoFar and Latest can describe a run that is still open. The verdicts are
// read at this moment, not when the run began.
Episode Explainer::State::EpisodeOf(const Run& Quiet) const {
  std::string Sentence;
  switch (Quiet.Reason) {
    case QuietReason::Unclassified:
      Sentence = "lever " + Num(Quiet.First.Shot.Lever) + " and position " +
                 Num(Quiet.First.Shot.Position) +
                 " match no rule of the gear's motion (the rules want the lever at 0 or 16383 and "
                 "a position from 0 to 16383), so the gauge holds the phase " +
                 GearPhaseName(Quiet.First.Phase()) + " and moves on to no sound";
      break;
    case QuietReason::Below100:
      // Three wordings: no usable airspeed at all, a mixture, or numbers alone. Airspeeds of 95,
      // not a number and 80 give a lowest of 80 and the mixed wording.
      Sentence =
          std::string("the airspeed was ") +
          (Quiet.NotANumber && std::isinf(Quiet.LowestAirspeed) ? "not a number"
           : Quiet.NotANumber
               ? "below 100 knots (down to " + Num(Quiet.LowestAirspeed) + ") or not a number"
               : "below 100 knots (down to " + Num(Quiet.LowestAirspeed) + ")") +
          " with the gear out, so the roar is silenced and no cue plays";
      break;
    case QuietReason::SlotEmpty:
      Sentence =
          SlotSentence(Quiet.Slot, SoundSlotTable[Quiet.Slot - 1].Role == Loop    ? "the roar"
                                   : SoundSlotTable[Quiet.Slot - 1].Role == UpCue ? "the whine"
                                                                                  : "the clunk");
      break;
    case QuietReason::BandReturn:
      Sentence = "the airspeed came back into band " + std::to_string(Quiet.First.After.LoopBand) +
                 ", whose roar the gauge stopped below 100 knots; it starts a loop only when the "
                 "band changes, so the roar stays silent until then";
      break;
    case QuietReason::Reinstalled: {
      char At[48];
      std::snprintf(At, sizeof At, "%.2f s", ReinstallTime);
      Sentence = std::string("the gauge was killed and installed again at ") + At +
                 " (as the simulator does when its sounds change or a panel reloads), which "
                 "stopped every sound; it still counts band " +
                 std::to_string(Quiet.First.After.LoopBand) +
                 "'s roar as playing and starts a loop only when the band changes, so the roar "
                 "stays silent until then";
      break;
    }
    case QuietReason::RetractionReversed:
      Sentence =
          "the whine played, then the lever went down before the gear was stowed; the "
          "gauge still counts band " +
          std::to_string(Quiet.First.After.LoopBand) +
          "'s roar as current, so it stays silent until the band changes";
      break;
    // The remaining reasons never open a run; FollowExtension and FollowRetraction complete them
    // with sentences of their own.
    default:
      break;
  }
  Episode E = MakeEpisode(Quiet.Reason, Quiet.First, Quiet.Last, std::move(Sentence));
  if (Quiet.Reason == QuietReason::SlotEmpty) {
    E.Slot = Quiet.Slot;
    E.SlotReason = Verdicts[static_cast<std::size_t>(Quiet.Slot - 1)].Why;
    E.SlotCode = Verdicts[static_cast<std::size_t>(Quiet.Slot - 1)].Code;
  }
  return E;
}

// Follows one extension from the lever going down until the roar is due or the lever goes back up,
// and only then decides why the clunk was not ordered, since that depends on several updates.
void Explainer::State::FollowExtension(const Facts& F) {
  const std::int32_t P = F.Phase();
  // An extension starts when ExtendCommanded is entered, or when one update carries the gear
  // straight from Retracted to Extending or Extended and that phase is never seen.
  if (!Ext && ((P == ExtendCommanded && F.Before.GearPhase != ExtendCommanded) ||
               ((P == Extending || P == Extended) && F.Before.GearPhase == Retracted))) {
    Ext.emplace();
    Ext->Start = F;
    Ext->DuringReversal = WhineBand != 0;
  }
  if (!Ext) return;
  Extension& X = *Ext;
  if ((P == Extending || P == Extended) && !X.FirstOut) X.FirstOut = F;
  if (F.InWindow()) {
    // Slow outranks busy within an update: with band 0 the silence already belongs to below-100,
    // and WindowSlow later holds back a second explanation.
    if (!X.WindowFirst) X.WindowFirst = F;
    X.WindowLast = F;
    if (F.Band == 0)
      X.WindowSlow = true;
    else if (F.Phased.SequenceStage != Idle)
      X.WindowBusy = true;
  }
  // Set even when the clunk's slot is empty; UpdateCode reports that case as slot-empty.
  if (F.ClunkOrdered()) X.Clunk = true;

  const auto StageSentence = [](const Facts& At) {
    return std::string("the clunk was skipped: the last gear cycle never finished, ") +
           (At.Phased.SequenceStage == LoopRunning
                ? "its roar was still the current sound"
                : "its clunk was still the current sound (its roar never started)");
  };
  // Unlike Facts::RoarDue this takes just the two phases that end an extension normally. Extended
  // counts at once, even before the 49 ticks are over.
  const bool RoarDue = P == Extended || (P == Extending && F.Tick() >= F.Stamp() + LoopDelayTicks);
  if (RoarDue) {
    if (!X.Clunk && !X.WindowSlow && F.Band != 0) {
      const Facts& From = X.FirstOut ? *X.FirstOut : F;
      if (X.WindowBusy) {
        // The stage was taken at a window update, so the episode spans the window's updates and
        // not the whole extension.
        Complete(MakeEpisode(QuietReason::StageNotIdle, *X.WindowFirst, *X.WindowLast,
                             StageSentence(*X.WindowFirst)));
      } else if (!X.WindowFirst && F.Phased.SequenceStage != Idle) {
        // No update hit the window, but the stage was not Idle either. The stage is given as the
        // reason, because hitting the window would not have brought the clunk.
        Complete(MakeEpisode(QuietReason::StageNotIdle, From, F, StageSentence(F)));
      } else if (!X.WindowFirst) {
        const double Since = F.Tick() - F.Stamp();
        // Either the gear locked down before tick 40, or the updates jumped the window. With the
        // gear leaving the uplock at 1000 and updates at 1030 and 1055, none falls in 1040 to
        // 1049, and the sentence names 1030 and 1055. Last still holds the earlier update here.
        Complete(MakeEpisode(
            QuietReason::CueWindowMissed, From, F,
            P == Extended && Since < DownCueDelayTicks
                ? "the gear locked down " + Num(Since) +
                      " ticks after it left the uplock, before the clunk's window (40 to 49 ticks "
                      "after) opened; the roar starts at once"
                : "no update fell inside the clunk's window, ticks " +
                      Num(F.Stamp() + DownCueDelayTicks) + " to " +
                      Num(F.Stamp() + LoopDelayTicks) +
                      " (40 to 49 ticks after the gear left the "
                      "uplock): the updates went from tick " +
                      Num(Last ? Last->Tick() : F.Tick()) + " to tick " + Num(F.Tick())));
      }
    }
    // Cleared whether or not an episode was made, so an extension is judged once.
    Ext.reset();
    return;
  }
  if (LeverUpPhase(P)) {
    // Independent of the test below: one extension can give both a stage-not-idle and a
    // lever-reversed episode.
    if (X.WindowBusy && !X.Clunk && !X.WindowSlow)
      Complete(MakeEpisode(QuietReason::StageNotIdle, *X.WindowFirst, *X.WindowLast,
                           StageSentence(*X.WindowFirst)));
    // If an older loop still plays there is no silence to explain, so the reversal goes
    // unreported.
    if (!X.DuringReversal && !F.AnyLoopPlays()) {
      std::string Sentence = "the lever went down at tick " + Num(X.Start.Tick()) +
                             " and came back up at tick " + Num(F.Tick());
      if (!X.FirstOut)
        Sentence +=
            ", with the gear still in its uplock (position at or below 1000): the clunk "
            "is due 40 ticks after the gear leaves it, the roar 49";
      else if (X.Clunk)
        Sentence +=
            ", after the clunk but before the roar was due (49 ticks after the gear left "
            "the uplock)";
      else
        Sentence += ", before the clunk was due (40 ticks after the gear left the uplock)";
      Complete(MakeEpisode(QuietReason::LeverReversed, X.Start, F, std::move(Sentence)));
    }
    Ext.reset();
  }
}

void Explainer::State::FollowRetraction(const Facts& F) {
  const std::int32_t P = F.Phase();
  // Followed only if the roar was the current sound when the lever went up, as the whine is
  // ordered from that stage alone.
  if (!Ret && LeverUpPhase(P) &&
      (F.Before.GearPhase == Extending || F.Before.GearPhase == Extended) &&
      F.Phased.SequenceStage == LoopRunning)
    Ret.emplace();
  if (!Ret) return;
  Retraction& X = *Ret;
  if (P == Retracting) {
    if (!X.FirstBelow) X.FirstBelow = F;
    if (F.Tick() >= F.Stamp() + LoopDelayTicks) X.WhineDue = true;
  }
  // Nothing is missing once the whine is ordered, and a lever put down again ends the retraction
  // without a stow.
  if (F.WhineOrdered() || LeverDownPhase(P)) {
    Ret.reset();
    return;
  }
  if (P == Retracted) {
    if (!X.WhineDue) {
      const Facts& From = X.FirstBelow ? *X.FirstBelow : F;
      // The ticks are counted from Before's stamp, the one in force until this update stowed the
      // gear. Without a Retracting update the episode covers the stowing update alone.
      Complete(MakeEpisode(
          QuietReason::StowedBeforeCue, From, F,
          "the gear was stowed at tick " + Num(F.Tick()) + ", " +
              Num(F.Tick() - F.Before.PhaseStamp) +
              " ticks after it went below 12000, before the whine was due (49 ticks after); the "
              "roar stopped with no whine"));
    }
    Ret.reset();
  }
}

void Explainer::State::Judge(const Facts& F) {
  // What stopped the loop the gauge counts as current.
  if (F.Band == 0 && NamesBand(F.Phased.LoopBand)) SilencedBand = F.Phased.LoopBand;
  // WhineOrdered implies that the loop was running, so Phased still names the band whose roar the
  // whine replaced.
  if (F.WhineOrdered()) {
    WhineBand = F.Phased.LoopBand;
    ReversedAfterWhine = false;
  }
  // A mark lasts while the gauge counts the same band as current and orders no loop. With band 2
  // silenced, a return to band 2 keeps the mark and gives band-return; a return to band 3 orders a
  // loop and clears it.
  if (F.LoopOrdered() || F.After.LoopBand != SilencedBand) SilencedBand = 0;
  if (F.LoopOrdered() || F.After.LoopBand != WhineBand) WhineBand = 0;
  if (F.LoopOrdered() || F.After.LoopBand != ReinstalledBand) ReinstalledBand = 0;
  // Has to follow the clearing of WhineBand, so that the flag cannot outlive the band it speaks
  // of.
  if (WhineBand == 0) ReversedAfterWhine = false;
  if (WhineBand != 0 && LeverDownPhase(F.Phase())) ReversedAfterWhine = true;

  const auto Code = UpdateCode(F);
  // A change of reason or of slot ends the run, so two empty slots in succession give two
  // episodes. It must close before the block below opens the next.
  if (Open && (!Code || Code->first != Open->Reason || Code->second != Open->Slot)) CloseRun();
  if (Code) {
    if (!Open) {
      Open.emplace();
      Open->Reason = Code->first;
      Open->Slot = Code->second;
      Open->First = F;
    }
    Open->Last = F;
    // Flagged apart because std::min would quietly keep the old lowest value and the run would
    // lose the fact.
    if (std::isnan(F.Shot.Airspeed))
      Open->NotANumber = true;
    else
      Open->LowestAirspeed = std::min(Open->LowestAirspeed, F.Shot.Airspeed);
  }
  FollowExtension(F);
  FollowRetraction(F);
  // Set last, since FollowExtension needs the previous update in it to name the tick the updates
  // jumped from.
  Last = F;
}

// Every slot starts with a fallback reason, for a file that passes the folder check but has no
// buffer; the report then replaces it where it knows better.
SlotVerdicts VerdictsOf(const std::vector<SlotCheck>& Report) {
  SlotVerdicts Verdicts;
  for (auto& Verdict : Verdicts)
    Verdict.Why = "the folder check finds it loads, yet the gauge made no buffer for it";
  for (const SlotCheck& Slot : Report) {
    // Numbers outside the table are skipped, as they would index past the array below.
    if (Slot.Slot < 1 || Slot.Slot > SoundSlotCount) continue;
    SlotVerdict& Verdict = Verdicts[static_cast<std::size_t>(Slot.Slot - 1)];
    Verdict.OnlySilence = Slot.Loads && Slot.OnlySilence;
    // A stated reason outranks the note, which is used just for files that load but hold only
    // silence.
    if (Slot.Reason)
      Verdict.Why = *Slot.Reason;
    else if (Verdict.OnlySilence)
      Verdict.Why = Slot.Note;
    if (Slot.ReasonCode != nullptr) Verdict.Code = Slot.ReasonCode;
  }
  return Verdicts;
}

// The buffers keep the address of Orders, which stays put because State lives on the heap.
Explainer::Explainer(SlotVerdicts Verdicts, std::string Module) : S(std::make_unique<State>()) {
  S->Verdicts = std::move(Verdicts);
  S->Module = std::move(Module);
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    S->Buffers[static_cast<std::size_t>(Slot - 1)] =
        std::make_unique<MirrorBuffer>(Slot, &S->Orders);
}

Explainer::~Explainer() = default;

void Explainer::Before(int Update, const Snapshot& Shot, const SlotStates& Slots) {
  // Has to come first: the lines below read and write the globals, and at the end of the function
  // this stores them in Copy and gives the others back.
  const UsingOwnCopy Own(S->Copy);
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    const SlotState& Given = Slots[static_cast<std::size_t>(Slot - 1)];
    MirrorBuffer& Buffer = *S->Buffers[static_cast<std::size_t>(Slot - 1)];
    // Starting from the module's own buffer states keeps the mirror from drifting, for instance
    // when a sound has played to its end.
    Buffer.Playing = Given.Playing;
    Buffer.Looping = Given.Looping;
    VoiceOf(Slot) = Given.Loaded ? &Buffer : nullptr;
  }
  // Leaves the log with this update's calls alone, which After compares from the first one on.
  S->Orders.clear();

  Facts F;
  F.Update = Update;
  F.Shot = Shot;
  F.Band = SelectSpeedBand(Shot.Airspeed);
  F.Before = GearSoundState;
  F.Phased = F.Before;
  // Works on a copy; the global state must stay untouched for the callback further down, which
  // applies the phase rules itself.
  UpdateGearPhase(F.Phased, Shot.Position, Shot.Lever, Shot.Tick);
  GearSoundStateRecord Probe = F.Before;
  // Runs the same rules from a phase that none of them sets. If it is still there afterwards, no
  // rule matched; starting from the real phase, a rule that confirms it would look the same as no
  // rule. A start at Unclassified is left as it is, and ending there counts as no match.
  if (Probe.GearPhase != Unclassified) Probe.GearPhase = NoRuleMatched;
  UpdateGearPhase(Probe, Shot.Position, Shot.Lever, Shot.Tick);
  F.Matched = Probe.GearPhase != NoRuleMatched && Probe.GearPhase != Unclassified;

  GearSoundCallback(Shot.Position, Shot.Lever, Shot.Tick, Shot.Airspeed);
  F.After = GearSoundState;
  for (std::size_t I = 0; I < SoundSlotCount; ++I) {
    F.Sounds[I] = Slots[I].Loaded && !S->Verdicts[I].OnlySilence;
    // Asks for Loaded too, because an unloaded slot's mirror is filled in but never placed in the
    // bank.
    F.LoopingAfter[I] = Slots[I].Loaded && S->Buffers[I]->Playing && S->Buffers[I]->Looping;
  }
  S->Now = F;
}

void Explainer::After(int Update, std::span<const TraceRow> Rows) {
  // Also catches a second check of the same update, as Now is emptied once an update has been
  // judged.
  if (!S->Now || S->Now->Update != Update)
    throw std::logic_error("update " + std::to_string(Update) +
                           " was checked without being run first");
  std::vector<Order> Made;
  for (const auto& Row : Rows) Made.push_back({Row.Slot, Row.Call, Row.Value});
  const std::vector<Order>& Ordered = S->Orders;
  if (Made != Ordered) {
    // Finds the first place where the lists differ, counting from 0, while the message counts from
    // 1. If the module made two calls and the rules ordered just the first, At is 1 and the
    // message speaks of call 2, with "no call" on the rules' side.
    std::size_t At = 0;
    while (At < Made.size() && At < Ordered.size() && Made[At] == Ordered[At]) ++At;
    const auto Tail = [At](const std::vector<Order>& Calls) {
      return Describe(std::span<const Order>(Calls).subspan(std::min(At, Calls.size())));
    };
    // Thrown before Judge, so an update that does not agree leaves no trace in the runs or
    // episodes.
    throw InStepError(
        "update " + std::to_string(Update) + " (tick " + Num(S->Now->Tick()) +
        "): the module's sound-device calls part from the gear rules of this gearwind at call " +
        std::to_string(At + 1) + " of the update: the module made " + Tail(Made) +
        " where the rules order " + Tail(Ordered) + ". The module " + S->Module +
        " is not the gauge this gearwind was built with (--module can load one that differs), so "
        "its silences cannot be explained; render it without --explain and --events, or use the "
        "module built beside this gearwind");
  }
  S->Judge(*S->Now);
  S->Now.reset();
}

void Explainer::Reinstalled(double Time, bool FreshModule) {
  if (FreshModule) {
    // A gauge of its own: nothing of the one before goes on.
    S->CloseRun();
    // An extension or retraction under way is dropped without an episode, while the open run above
    // is completed. Last is kept, so Settled goes on counting from the newest update.
    S->Ext.reset();
    S->Ret.reset();
    S->Copy = GearGlobals{};
    S->SilencedBand = S->WhineBand = S->ReinstalledBand = 0;
    S->ReversedAfterWhine = false;
    return;
  }
  const GearSoundStateRecord& Gear = S->Copy.Gear;
  // The gauge's state outlives this kind of reinstall although its sounds do not. The band is
  // noted only if its loop was current; Judge drops the note when a loop is ordered or the band
  // changes.
  if (Gear.SequenceStage == LoopRunning && NamesBand(Gear.LoopBand)) {
    S->ReinstalledBand = Gear.LoopBand;
    S->ReinstallTime = Time;
  }
}

// The callbacks hold this explainer's address, so it must outlive the watch and stay where it is.
UpdateWatch Explainer::Watch() {
  UpdateWatch W;
  W.Before = [this](int Update, const Snapshot& Shot, const SlotStates& Slots) {
    Before(Update, Shot, Slots);
  };
  W.After = [this](int Update, std::span<const TraceRow> Rows) { After(Update, Rows); };
  W.Reinstalled = [this](double Time, bool FreshModule) { Reinstalled(Time, FreshModule); };
  return W;
}

// Episodes already kept are passed on at once, in the order they were completed, which need not be
// the order they began in. An empty sink goes back to keeping them.
void Explainer::HandEpisodes(std::function<void(Episode&&)> Sink) {
  S->Handed = std::move(Sink);
  if (!S->Handed) return;
  std::vector<Episode> Kept = std::move(S->Done);
  S->Done.clear();
  for (Episode& E : Kept) S->Complete(std::move(E));
}

// The earliest update at which an episode still to come can begin; those that begin before it are
// complete. With update 50 judged, a run open since 42 and an extension since 30, it is 30.
int Explainer::Settled() const {
  int First = S->Last ? S->Last->Update + 1 : 1;
  if (S->Open) First = std::min(First, S->Open->First.Update);
  if (S->Ext) First = std::min(First, S->Ext->Start.Update);
  // A retraction not yet below 12000 sets no limit, since its episode could begin only at a later
  // update.
  if (S->Ret && S->Ret->FirstBelow) First = std::min(First, S->Ret->FirstBelow->Update);
  return First;
}

// An extension or retraction still under way gives no episode. With a sink in place the open run
// goes there and is not in the list returned.
std::vector<Episode> Explainer::Finish() {
  S->CloseRun();
  return SoFar();
}

std::vector<Episode> Explainer::SoFar() const {
  std::vector<Episode> Out = S->Done;
  if (S->Open) Out.push_back(S->EpisodeOf(*S->Open));
  // Episodes are completed in the order they end, so they are sorted by start here; equal starts
  // keep their order of completion.
  std::stable_sort(Out.begin(), Out.end(), [](const Episode& A, const Episode& B) {
    return A.FirstUpdate < B.FirstUpdate;
  });
  return Out;
}

std::optional<Episode> Explainer::Latest() const {
  const auto Later = [](const Episode& E, const Episode* Than) {
    return !Than || E.LastUpdate > Than->LastUpdate ||
           (E.LastUpdate == Than->LastUpdate && E.FirstUpdate < Than->FirstUpdate);
  };
  const Episode* Best = S->LatestHanded ? &*S->LatestHanded : nullptr;
  for (const Episode& E : S->Done)
    if (Later(E, Best)) Best = &E;
  if (S->Open) {
    // Built on the spot and returned by value, because Best may point only at episodes that
    // outlive this block.
    Episode Running = S->EpisodeOf(*S->Open);
    if (Later(Running, Best)) return Running;
  }
  if (!Best) return std::nullopt;
  return *Best;
}

std::size_t Explainer::EpisodeCount() const {
  // HandEpisodes moves the kept ones over through Complete, so none is counted both as kept and as
  // handed.
  return S->HandedCount + S->Done.size() + (S->Open ? 1 : 0);
}

void Explainer::SetVerdicts(SlotVerdicts Verdicts) {
  // Used from the next Before on, and for the text of a run still open; completed episodes keep
  // what they were given.
  S->Verdicts = std::move(Verdicts);
}

std::vector<QuietMark> MarksOf(const std::vector<Episode>& Episodes, const RenderResult& Result) {
  std::vector<QuietMark> Marks;
  const auto& Shots = Result.Snapshots;
  for (const Episode& E : Episodes) {
    // An update holds until the next one comes, the last until the end. A
    // long flight's picture keeps only some of its snapshots: the next one
    // kept is then the next one within a column of the picture.
    const auto Next =
        std::upper_bound(Shots.begin(), Shots.end(), E.LastTime,
                         [](double Time, const Snapshot& Shot) { return Time < Shot.Time; });
    // Needs the snapshots in order of time. With snapshots at 1.0, 1.5 and 2.0, an episode whose
    // last update is at 1.5 ends at 2.0. The mark takes the larger of this and LastTime, so it
    // cannot end before its last update.
    const double End = Next != Shots.end() ? Next->Time : Result.End;
    // A window shows what began before it from its start.
    Marks.push_back(
        {std::max(E.FirstTime, Result.Start), std::max(End, E.LastTime), ReasonCode(E.Reason)});
  }
  return Marks;
}

std::string FormatEpisodes(const std::vector<Episode>& First, std::size_t Total,
                           std::size_t Limit) {
  if (Total == 0) return "  none: every silence is one the gear cycle itself has\n";
  std::string Out;
  for (std::size_t I = 0; I < First.size() && I < Limit; ++I) {
    const Episode& E = First[I];
    char Head[160];
    // The head is cut off at the buffer's size if need be; the sentence is added apart from it and
    // may be of any length.
    std::snprintf(Head, sizeof Head, "  %8.2f s to %8.2f s  updates %d to %d  %s: ", E.FirstTime,
                  E.LastTime, E.FirstUpdate, E.LastUpdate, ReasonCode(E.Reason));
    Out += Head + E.Sentence + "\n";
  }
  // First may hold fewer episodes than Total, so the rest is counted from what was printed: 10
  // held, a limit of 5 and a total of 12 give "and 7 more".
  const std::size_t Shown = std::min({First.size(), Limit, Total});
  if (Total > Shown) Out += "  ... and " + std::to_string(Total - Shown) + " more (see --events)\n";
  return Out;
}

std::string FormatSummaryLists(const std::vector<SoundEvent>& Events, std::size_t EventTotal,
                               const std::vector<Episode>* Episodes, std::size_t EpisodeTotal,
                               std::size_t Limit) {
  std::string Out = "Sound events:\n" + FormatSoundEvents(Events, EventTotal, Limit);
  // A null pointer leaves the section out, whereas an empty list with a total of 0 prints the line
  // that says there are none.
  if (Episodes)
    Out +=
        "Quiet where a sound might be expected:\n" + FormatEpisodes(*Episodes, EpisodeTotal, Limit);
  return Out;
}

}  // namespace gearwind
