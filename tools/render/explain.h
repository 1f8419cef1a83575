// Why the gauge stayed quiet. The module shows nothing of its state, so the
// tool runs the gear logic's own source (its own copy of GearSoundState and
// SoundBank) in step with the module, on the same snapshots, and explains
// from that copy. Before each update the copy's buffers take the state the
// device holds for the module's buffer of the same slot at that moment
// (playing, looping, or no buffer at all); during the update they follow the
// copy's own Play and Stop, as the device does, and record every call. After
// the update the recorded calls must equal the module's device calls of that
// update, one for one; if they do not, the explanation stops with an
// InStepError naming the update, so that the two never drift apart unseen.
//
// What is explained: each stretch of updates in which the gauge stayed quiet
// although a listener might expect a sound, once, as an episode with its
// first and last update. In the conditions below, for one update: t is its
// TickCount; B its speed band (0 below 100 knots or for a NaN airspeed);
// the phase, stamp, stage and loop band are the gear state after the update's
// phase rules; "after" means after the whole update. The roar is due when the
// phase is Extended or RetractCommanded, Extending with t >= stamp + 49, or
// Retracting with the stage LoopRunning. The clunk's window is the phase
// Extending with stamp + 40 <= t < stamp + 49.
//
// Updates are judged one by one, the first of these that holds naming the
// update; a run of updates of one code (and slot) is one episode:
//   unclassified         no rule of the gear's motion matches the update's
//                        lever and position (a lever neither 0 nor 16383, a
//                        NaN, a position beyond the travel), so the gauge
//                        holds the phase it had.
//   below-100            B is 0 and the gear is out: phase Extending,
//                        Extended, RetractCommanded, or Retracting with the
//                        stage LoopRunning.
//   slot-empty           the update ordered a clunk, a whine or a loop on a
//                        slot that holds no sound (no buffer, or one that the
//                        folder check finds holds only silence); or the roar
//                        is due, the stage after is LoopRunning, B is not 0,
//                        and the loop band's slot holds no sound. The episode
//                        names the slot and why (the folder check's reason).
//   band-return          the roar is due, B is not 0, the stage after is
//                        LoopRunning, and the loop band after is the band
//                        whose loop the below-100 branch stopped last, not
//                        restarted since (a loop starts only when the band
//                        changes).
//   retraction-reversed  the whine played, then the lever came down again
//                        (phase ExtendCommanded, Extending or Extended)
//                        before the gear was stowed; from then on while the
//                        loop band after is still the one the whine stopped
//                        and the gear is not stowed.
//   reinstalled          the roar is due, B is not 0, the stage after is
//                        LoopRunning, and the loop band after is the band
//                        whose loop was current when the gauge was killed and
//                        installed again in its module (which stops every
//                        buffer), not restarted since: the gauge counts that
//                        loop as playing and starts one only when the band
//                        changes.
// Gear cycles are judged as a whole. An extension begins at the update whose
// phase becomes ExtendCommanded, or Extending or Extended straight from
// Retracted; it ends when the roar is due, or when the lever comes back (the
// phase is RetractCommanded, Retracting or Retracted). Unless the clunk was
// ordered, or B was 0 at a window update or where the roar became due:
//   stage-not-idle       the stage was not Idle at the window's updates (the
//                        last cycle never finished: its roar, or its clunk,
//                        was still the current sound); when no update fell in
//                        the window, the stage was not Idle when the roar
//                        became due. The episode is the window's updates,
//                        else the updates from the first one past the uplock
//                        to the one where the roar became due.
//   cue-window-missed    the stage was Idle, but no update fell in the window:
//                        from the first update past the uplock (phase
//                        Extending or Extended) to the update where the roar
//                        became due (the gear locked down, or t passed
//                        stamp + 49).
//   lever-reversed       the extension ended by the lever before the roar was
//                        due, no loop plays after that update, and the
//                        extension did not begin after a whine whose band is
//                        still the loop band (retraction-reversed covers it):
//                        from the extension's first update to the one where
//                        the lever came back.
// A retraction begins at the update whose phase becomes RetractCommanded,
// Retracting or Retracted straight from Extending or Extended with the stage
// LoopRunning; it ends when the whine is ordered, the lever comes down again,
// or the gear is stowed.
//   stowed-before-cue    the gear was stowed (phase Retracted) with no
//                        Retracting update at or after stamp + 49 (when there
//                        was one, B was 0 there: below-100): from the first
//                        Retracting update (or the stowing one) to the
//                        stowing update.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sound/voices.h"
#include "tools/input/snapshot.h"
#include "tools/render/render.h"
#include "tools/render/render_result.h"
#include "tools/render/sound_events.h"
#include "tools/sounds/sound_check.h"

namespace gearwind {

enum class QuietReason {
  LeverReversed,
  CueWindowMissed,
  StowedBeforeCue,
  StageNotIdle,
  RetractionReversed,
  BandReturn,
  Below100,
  SlotEmpty,
  Unclassified,
  Reinstalled,
};

// The stable code: "lever-reversed", "cue-window-missed", ...
const char* ReasonCode(QuietReason Reason);

struct Episode {
  QuietReason Reason = QuietReason::Unclassified;
  int FirstUpdate = 0;  // 1-based, as in the trace
  int LastUpdate = 0;
  double FirstTime = 0.0, LastTime = 0.0;  // seconds, on the snapshots' time axis
  double FirstTick = 0.0, LastTick = 0.0;
  int Slot = 0;            // slot-empty: the slot (1 to 15); otherwise 0
  std::string SlotReason;  // slot-empty: why the slot did not load
  std::string SlotCode;    // slot-empty: the folder check's code for that
  std::string Sentence;    // what happened, in the gauge's own terms
};

// What the folder check says of a slot, for the episodes that name it.
struct SlotVerdict {
  bool OnlySilence = false;  // it loads, but its buffer holds nothing but silence
  std::string Why;           // why it holds no sound; empty when it does
  std::string Code;          // the check's stable code for that; empty when it gives none
};
using SlotVerdicts = std::array<SlotVerdict, SoundSlotCount>;

// The verdicts of a folder check's report, slot by slot.
SlotVerdicts VerdictsOf(const std::vector<SlotCheck>& Report);

// The module's device calls in an update are not the calls the gear logic
// orders for it: the module does not run this tool's gear rules.
class InStepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the tool's gear logic beside one render. It keeps its own copy of
// the gear state and the sound bank, and puts it in place only while it
// runs an update of its own, so that it may run in one program with the
// module itself (as in the web build).
class Explainer {
 public:
  // Verdicts[k - 1]: what the folder check says of slot k. Module: the
  // module's name, for the in-step error.
  Explainer(SlotVerdicts Verdicts, std::string Module);
  ~Explainer();
  Explainer(const Explainer&) = delete;
  Explainer& operator=(const Explainer&) = delete;

  // Runs the tool's copy of update Update on Shot, with each slot's buffer
  // as the device holds the module's one now.
  void Before(int Update, const Snapshot& Shot, const SlotStates& Slots);
  // Checks the module's calls of the same update against the copy's;
  // throws InStepError on the first difference.
  void After(int Update, std::span<const TraceRow> Rows);

  // The gauge was killed and installed again at Time (FreshModule: its
  // module loaded afresh in between, so that its gear state starts again):
  // every buffer stopped, and the copy follows.
  void Reinstalled(double Time, bool FreshModule);

  // Hooks that call Before, After and Reinstalled, for RenderFlight.
  UpdateWatch Watch();

  // From now on each episode, once it is complete, goes to Sink rather than
  // being kept (Finish and SoFar then give only the one still open; Latest
  // and EpisodeCount go on counting those handed), so that a render of any
  // length keeps none of them. An empty Sink keeps them again.
  void HandEpisodes(std::function<void(Episode&&)> Sink);
  // The first update at which an episode not yet complete may begin: what
  // comes before it is final. After the last update seen when none is open.
  int Settled() const;

  // The episodes of the updates seen so far, those still open ended at the
  // last update; in order of their first update.
  std::vector<Episode> Finish();

  // The same, with the stretch of quiet under way (if any) shown as it
  // stands, still open; for an explanation that is read while it runs.
  std::vector<Episode> SoFar() const;
  // Of those, the one that ended last (the first of them in that order),
  // and how many there are: what a running explanation shows, without a
  // copy of them all.
  std::optional<Episode> Latest() const;
  std::size_t EpisodeCount() const;

  // What the folder check says of the slots now, after the sounds changed
  // (the simulator installed the gauge again with new files).
  void SetVerdicts(SlotVerdicts Verdicts);

 private:
  struct State;
  std::unique_ptr<State> S;
};

// The timeline's marks of the episodes of Result's render.
std::vector<QuietMark> MarksOf(const std::vector<Episode>& Episodes, const RenderResult& Result);

// One line per episode of the first ones, Total in all; after Limit
// lines, a count of the rest.
std::string FormatEpisodes(const std::vector<Episode>& First, std::size_t Total, std::size_t Limit);

// What a render's summary lists: "Sound events:" and the events, then, for
// an explained render (Episodes given), "Quiet where a sound might be
// expected:" and the episodes; at most Limit lines each, of the first ones
// given and the totals.
std::string FormatSummaryLists(const std::vector<SoundEvent>& Events, std::size_t EventTotal,
                               const std::vector<Episode>* Episodes, std::size_t EpisodeTotal,
                               std::size_t Limit);

}  // namespace gearwind
