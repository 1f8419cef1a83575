// The log keeps what can still be overtaken: the sound events since the
// first update at which an episode still open may begin (the explainer's
// Settled), and the episodes done that begin at or after it. Everything
// before goes out at once. An episode is complete only at or after its last
// update, so its mark's end, the time of the first later update, is taken
// from the updates that follow it.
#include "tools/render/event_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "tools/output/path_text.h"
#include "tools/render/sound_events.h"

namespace gearwind {

namespace {

enum class SoundKind : std::uint8_t { PlaysOnce, StartsLooping, Stops };

const char* KindName(SoundKind Kind) {
  switch (Kind) {
    case SoundKind::PlaysOnce:
      return "plays-once";
    case SoundKind::StartsLooping:
      return "starts-looping";
    case SoundKind::Stops:
      return "stops";
  }
  return "plays-once";
}

const char* KindWords(SoundKind Kind) {
  switch (Kind) {
    case SoundKind::PlaysOnce:
      return "plays once";
    case SoundKind::StartsLooping:
      return "starts looping";
    case SoundKind::Stops:
      return "stops";
  }
  return "plays once";
}

// A sound event as the log holds it: plain bytes, so that it can wait in a
// file.
struct Sounded {
  int Update = 0;
  int Slot = 0;
  double Time = 0.0;
  double Tick = 0.0;
  SoundKind Kind = SoundKind::PlaysOnce;
};
static_assert(std::is_trivially_copyable_v<Sounded>);

// The sound events that wait, oldest first: in memory up to a bound, the
// rest in a temporary file in the order they came.
class SoundQueue {
 public:
  SoundQueue() = default;
  SoundQueue(const SoundQueue&) = delete;
  SoundQueue& operator=(const SoundQueue&) = delete;
  ~SoundQueue() {
    if (Spill != nullptr) std::fclose(Spill);
  }

  bool Empty() const { return Held.empty() && InFile == 0; }

  void Push(const Sounded& Event) {
    if (InFile == 0 && Held.size() < HeldMost) {
      Held.push_back(Event);
      return;
    }
    if (Spill == nullptr) Spill = std::tmpfile();
    if (Spill == nullptr || std::fseek(Spill, static_cast<long>(WriteAt), SEEK_SET) != 0 ||
        std::fwrite(&Event, sizeof Event, 1, Spill) != 1)
      throw std::runtime_error(
          "cannot keep the sound events that wait on a quiet stretch still open in a temporary "
          "file (is the disk of the temporary folder full?)");
    WriteAt += sizeof Event;
    ++InFile;
  }

  const Sounded& Front() {
    if (Held.empty()) Refill();
    return Held.front();
  }

  void Pop() { Held.pop_front(); }

 private:
  static constexpr std::size_t HeldMost = 1 << 14;

  void Refill() {
    const std::size_t Count = std::min<std::size_t>(InFile, HeldMost);
    std::vector<Sounded> Read(Count);
    if (std::fseek(Spill, static_cast<long>(ReadAt), SEEK_SET) != 0 ||
        std::fread(Read.data(), sizeof(Sounded), Count, Spill) != Count)
      throw std::runtime_error(
          "cannot read back the sound events kept in a temporary file (was it cut short?)");
    Held.insert(Held.end(), Read.begin(), Read.end());
    ReadAt += Count * sizeof(Sounded);
    InFile -= Count;
    if (InFile == 0) ReadAt = WriteAt = 0;
  }

  std::deque<Sounded> Held;
  std::FILE* Spill = nullptr;
  std::size_t ReadAt = 0, WriteAt = 0;  // bytes into the file
  std::size_t InFile = 0;
};

// ---- The JSON, written as nlohmann::json's dump(2) writes an array of
// objects, so that a whole document and one written entry by entry are the
// same bytes.

// A finite number in the library's own spelling (shortest digits, "1.0"
// for a whole number), by the routine its serializer writes numbers with.
void Finite(std::string& Out, double Value) {
  char Digits[64];
  // A whole number it writes as its digits and ".0" below 10^15; ticks are
  // mostly such, and this way is quicker.
  if (Value == std::trunc(Value) && std::fabs(Value) < 1e15 && !std::signbit(Value)) {
    char* End = std::to_chars(Digits, Digits + sizeof Digits, static_cast<long long>(Value)).ptr;
    *End++ = '.';
    *End++ = '0';
    Out.append(Digits, End);
    return;
  }
  Out.append(Digits, nlohmann::detail::to_chars(Digits, Digits + sizeof Digits, Value));
}

void Scalar(std::string& Out, double Value) {
  // JSON has no NaN or infinity; a recorded flight may have either.
  if (std::isfinite(Value))
    Finite(Out, Value);
  else
    Out += "null";
}

// A tick that is no number says which it is.
void Tick(std::string& Out, double Value) {
  if (std::isfinite(Value))
    Finite(Out, Value);
  else
    Out += std::isnan(Value) ? "\"nan\"" : Value > 0 ? "\"inf\"" : "\"-inf\"";
}

void Whole(std::string& Out, std::uint64_t Value) {
  char Digits[24];
  Out.append(Digits, std::to_chars(Digits, Digits + sizeof Digits, Value).ptr);
}

void Text(std::string& Out, const std::string& Value) {
  // Plain printable ASCII, as the tool's sentences are, needs no escape;
  // anything else is escaped as the library escapes it.
  const bool Plain = std::all_of(Value.begin(), Value.end(), [](char C) {
    return C >= 0x20 && C < 0x7F && C != '"' && C != '\\';
  });
  if (!Plain) {
    Out += nlohmann::json(Value).dump();
    return;
  }
  Out += '"';
  Out += Value;
  Out += '"';
}

// A word of the tool's own, which needs no escape.
void Quote(std::string& Out, const char* Word) {
  Out += '"';
  Out += Word;
  Out += '"';
}

class Entry {
 public:
  explicit Entry(std::string& Into) : Out(Into) {}
  std::string& Key(const char* Name) {
    Out += First ? "  {\n    \"" : ",\n    \"";
    First = false;
    Out += Name;
    Out += "\": ";
    return Out;
  }
  ~Entry() { Out += "\n  }"; }

 private:
  std::string& Out;
  bool First = true;
};

void WriteSound(std::string& Out, const Sounded& E) {
  Entry J(Out);
  Quote(J.Key("kind"), KindName(E.Kind));
  J.Key("reason") += "null";
  Whole(J.Key("slot"), static_cast<std::uint64_t>(E.Slot));
  Tick(J.Key("tick"), E.Tick);
  Scalar(J.Key("time"), E.Time);
  Whole(J.Key("update"), static_cast<std::uint64_t>(E.Update));
}

void WriteEpisode(std::string& Out, const Episode& E) {
  Entry J(Out);
  J.Key("kind") += "\"quiet\"";
  Tick(J.Key("last_tick"), E.LastTick);
  Scalar(J.Key("last_time"), E.LastTime);
  Whole(J.Key("last_update"), static_cast<std::uint64_t>(E.LastUpdate));
  Quote(J.Key("reason"), ReasonCode(E.Reason));
  J.Key("slot") += E.Slot != 0 ? std::to_string(E.Slot) : std::string("null");
  if (E.Reason == QuietReason::SlotEmpty) {
    // The sentences may hold a file's name, which may be any bytes: written
    // by the reports' one scheme, their bytes beside them where the sorted
    // keys put them.
    Text(J.Key("slot_reason"), ShownUtf8(E.SlotReason));
    if (E.SlotCode.empty())
      J.Key("slot_reason_code") += "null";
    else
      Text(J.Key("slot_reason_code"), E.SlotCode);
    if (!IsUtf8(E.SlotReason)) Text(J.Key("slot_reason_hex"), HexBytes(E.SlotReason));
  }
  Text(J.Key("text"), ShownUtf8(E.Sentence));
  if (!IsUtf8(E.Sentence)) Text(J.Key("text_hex"), HexBytes(E.Sentence));
  Tick(J.Key("tick"), E.FirstTick);
  Scalar(J.Key("time"), E.FirstTime);
  Whole(J.Key("update"), static_cast<std::uint64_t>(E.FirstUpdate));
}

void WriteLevels(std::string& Out, const RenderResult& Result) {
  Entry J(Out);
  Whole(J.Key("clipped_samples"), Result.ClippedSamples);
  J.Key("kind") += "\"levels\"";
  Whole(J.Key("mix_samples"), Result.MixSamples);
  Scalar(J.Key("peak_dbfs"), Result.MixPeakDbfs);
  J.Key("reason") += "null";
  J.Key("slot") += "null";
  J.Key("tick") += "null";
  Scalar(J.Key("time"), Result.End);
  J.Key("update") += "null";
}

}  // namespace

struct EventLog::State {
  Explainer& Explaining;
  RenderWindow Window;
  JsonSink Json;
  std::optional<double> MarkGap;
  UpdateWatch Own;   // the explainer's, then the log's
  UpdateWatch Base;  // the explainer's alone

  std::string Text;  // JSON written and not yet handed to the sink
  bool Opened = false;
  bool Closes = true;  // the array ends with this log

  // What waits: the sound events in update order, the episodes by their
  // first update and then in the order they were done.
  SoundQueue Sounds;
  // The episodes with the end of their marks, once known; those whose end
  // is not yet known are few (done since the last update that moved the
  // clock on), and are listed apart.
  using Waiting = std::pair<Episode, std::optional<double>>;
  std::multimap<int, Waiting> Episodes;
  std::vector<Waiting*> Unknown;

  // The summary's lists.
  std::vector<SoundEvent> FirstEvents;
  std::size_t EventCount = 0;
  std::vector<Episode> FirstEpisodes;
  std::size_t EpisodeTotal = 0;

  // The timeline's marks: those written whose end is not yet known, and
  // the last mark of each code, for the next one less than MarkGap after.
  std::deque<std::pair<QuietMark, std::optional<double>>> Marking;
  std::vector<QuietMark> Marks;
  std::map<std::string, std::size_t> LastOfCode;

  // The update under way, as its Before saw it.
  int Update = 0;
  double Time = 0.0;

  State(Explainer& E, const RenderWindow& W, JsonSink J, std::optional<double> Gap)
      : Explaining(E), Window(W), Json(std::move(J)), MarkGap(Gap) {}

  void Write(const std::function<void(std::string&)>& Entry) {
    if (!Json) return;
    Text += Opened ? ",\n" : "[\n";
    Opened = true;
    Entry(Text);
    if (Text.size() >= (1u << 16)) {
      Json(Text);
      Text.clear();
    }
  }

  void Emit(const Sounded& E) {
    Write([&E](std::string& Out) { WriteSound(Out, E); });
    if (FirstEvents.size() < SummaryListLines)
      FirstEvents.push_back({E.Time, E.Update, E.Tick, E.Slot, KindWords(E.Kind)});
    ++EventCount;
  }

  void Emit(Episode& E, const std::optional<double>& End) {
    Write([&E](std::string& Out) { WriteEpisode(Out, E); });
    if (MarkGap)
      Marking.push_back(
          {{std::max(E.FirstTime, Window.From), E.LastTime, ReasonCode(E.Reason)}, End});
    if (FirstEpisodes.size() < SummaryListLines) FirstEpisodes.push_back(std::move(E));
    ++EpisodeTotal;
    TakeMarks();
  }

  // The marks whose ends are known, in the order they were written.
  void TakeMarks() {
    while (!Marking.empty() && Marking.front().second) {
      QuietMark Mark = Marking.front().first;
      Mark.End = std::max(*Marking.front().second, Mark.End);
      Marking.pop_front();
      const auto Last = LastOfCode.find(Mark.Code);
      if (*MarkGap > 0 && Last != LastOfCode.end() &&
          Mark.Start - Marks[Last->second].End <= *MarkGap) {
        Marks[Last->second].End = std::max(Marks[Last->second].End, Mark.End);
        continue;
      }
      LastOfCode[Mark.Code] = Marks.size();
      Marks.push_back(std::move(Mark));
    }
  }

  // Writes what nothing can come before any more: the entries up to the
  // update Through.
  void Settle(int Through) {
    for (;;) {
      const bool Sound = !Sounds.Empty() && Sounds.Front().Update <= Through;
      const bool Quiet = !Episodes.empty() && Episodes.begin()->first <= Through;
      if (!Sound && !Quiet) return;
      // At one update the sound events come first.
      if (Sound && (!Quiet || Sounds.Front().Update <= Episodes.begin()->first)) {
        Emit(Sounds.Front());
        Sounds.Pop();
        continue;
      }
      auto First = Episodes.begin();
      std::erase(Unknown, &First->second);
      Emit(First->second.first, First->second.second);
      Episodes.erase(First);
    }
  }

  // An episode's mark lasts until the first update after its last whose
  // time is later.
  std::optional<double> EndFrom(const Episode& E) const {
    if (Update > E.LastUpdate && Time > E.LastTime) return Time;
    return std::nullopt;
  }

  void Before(int Number, const Snapshot& Shot) {
    Update = Number;
    Time = Shot.Time;
    std::erase_if(Unknown, [this](Waiting* E) {
      E->second = EndFrom(E->first);
      return E->second.has_value();
    });
    bool Found = false;
    for (auto& [Mark, End] : Marking)
      if (!End && Mark.End < Time) {
        End = Time;
        Found = true;
      }
    if (Found) TakeMarks();
  }

  void Done(Episode&& E) {
    // Those that end before the window are not the window's.
    if (E.LastTime < Window.From) return;
    const std::optional<double> End = EndFrom(E);
    const int First = E.FirstUpdate;
    const auto Placed = Episodes.emplace(First, std::make_pair(std::move(E), End));
    if (!End) Unknown.push_back(&Placed->second);
  }

  void After(int Number, std::span<const TraceRow> Rows) {
    if (Time >= Window.From && Time < Window.To)
      for (const TraceRow& Row : Rows) {
        if (Row.Call != "Play" && Row.Call != "Stop") continue;
        const SoundKind Kind = Row.Call == "Stop"               ? SoundKind::Stops
                               : Row.Value && (*Row.Value & 1u) ? SoundKind::StartsLooping
                                                                : SoundKind::PlaysOnce;
        Sounds.Push({Number, Row.Slot, Row.Time, Row.Tick, Kind});
      }
    Settle(Explaining.Settled());
  }
};

EventLog::EventLog(Explainer& Explaining, const RenderWindow& Window, JsonSink Json,
                   std::optional<double> MarkGap)
    : S(std::make_unique<State>(Explaining, Window, std::move(Json), MarkGap)) {
  S->Base = Explaining.Watch();
  Explaining.HandEpisodes([State = S.get()](Episode&& E) { State->Done(std::move(E)); });
  S->Own.Before = [State = S.get()](int Update, const Snapshot& Shot, const SlotStates& Slots) {
    State->Before(Update, Shot);
    State->Base.Before(Update, Shot, Slots);
  };
  S->Own.After = [State = S.get()](int Update, std::span<const TraceRow> Rows) {
    State->Base.After(Update, Rows);
    State->After(Update, Rows);
  };
  S->Own.Reinstalled = S->Base.Reinstalled;
}

// The explainer may outlive the log.
EventLog::~EventLog() {
  S->Explaining.HandEpisodes(nullptr);
}

void EventLog::GoesOnFrom(bool AfterEntries, bool Last) {
  S->Opened = AfterEntries;
  S->Closes = Last;
}

const UpdateWatch& EventLog::Watch() const {
  return S->Own;
}

void EventLog::Finish(RenderResult& Result) {
  S->Explaining.Finish();
  S->Settle(std::numeric_limits<int>::max());
  // What waits on an update that never came lasts to the end.
  for (auto& [Mark, End] : S->Marking)
    if (!End) End = Result.End;
  S->TakeMarks();
  if (S->Closes) {
    S->Write([&Result](std::string& Out) { WriteLevels(Out, Result); });
    if (S->Json) S->Text += "\n]\n";
  }
  if (S->Json && !S->Text.empty()) {
    S->Json(S->Text);
    S->Text.clear();
  }
  Result.Explained = true;
  Result.Quiet = std::move(S->Marks);
}

std::string EventLog::SummaryLists(std::size_t Limit, bool WithEpisodes) const {
  return FormatSummaryLists(S->FirstEvents, S->EventCount,
                            WithEpisodes ? &S->FirstEpisodes : nullptr, S->EpisodeTotal, Limit);
}

std::size_t EventLog::SoundEventCount() const {
  return S->EventCount;
}

std::size_t EventLog::EpisodeCount() const {
  return S->EpisodeTotal;
}

}  // namespace gearwind
