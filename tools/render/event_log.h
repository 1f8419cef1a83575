// The events of a render as it runs: the sound events of its window and the
// quiet episodes the explainer finds, in the one order of the events JSON
// (update by update; an update's sound events before the episodes that
// begin there). Each entry is written out as soon as nothing can come before
// it any more, so that a render of any length holds only the entries that
// wait on an episode still open (past a few thousand of those, in a
// temporary file); of the rest it keeps the summary's lists, the first
// SummaryListLines of each with the counts, and the timeline's marks, those
// of one code less than a column apart made one.
//
// The JSON is an array of objects, with their keys in alphabetical order,
// two spaces of indent a level. Each entry has "time", "update", "tick",
// "kind" ("plays-once", "starts-looping", "stops", or "quiet" for an
// episode), "slot" (null for an episode of no slot) and "reason" (null for a
// sound event); an episode adds "last_time", "last_update", "last_tick" and
// "text", and for slot-empty "slot_reason" and "slot_reason_code" (the
// folder check's sentence and code). A tick that is no number is the string
// "nan", "inf" or "-inf". The last entry, of kind "levels", gives the mix's
// figures: "time" (the end of the audio), "peak_dbfs" (null when nothing
// sounded), "clipped_samples" and "mix_samples"; its "update", "tick",
// "slot" and "reason" are null.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/render/explain.h"
#include "tools/render/render_result.h"
#include "tools/render/render_session.h"

namespace gearwind {

class EventLog {
 public:
  using JsonSink = std::function<void(std::string_view Text)>;

  // Explaining runs beside the render and hands its episodes to the log
  // from now on. Json, if given, takes the events JSON a part at a time.
  // MarkGap: marks of one code closer than this are drawn as one (a
  // picture's column; 0 keeps every one); none keeps no mark, for a render
  // that draws no picture.
  EventLog(Explainer& Explaining, const RenderWindow& Window, JsonSink Json,
           std::optional<double> MarkGap = 0.0);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // For a flight rendered in parts (the page renders what follows a fresh
  // load of the module in a fresh engine), each part's JSON goes on from
  // the part before: AfterEntries, entries were written before this part
  // (its first is joined to them, the array already open); only the Last
  // part's Finish writes the levels entry and closes the array. Call it
  // before the render.
  void GoesOnFrom(bool AfterEntries, bool Last);

  // What to give the render to watch it: the explainer's watch, with the
  // log's own after it.
  const UpdateWatch& Watch() const;

  // After the render: closes the episodes still open, writes the rest and
  // the levels entry last, and puts the marks in Result.Quiet.
  void Finish(RenderResult& Result);

  // "Sound events:" and, WithEpisodes, "Quiet where a sound might be
  // expected:", with at most Limit (up to SummaryListLines) lines each.
  std::string SummaryLists(std::size_t Limit, bool WithEpisodes = true) const;
  std::size_t SoundEventCount() const;
  std::size_t EpisodeCount() const;

 private:
  struct State;
  std::unique_ptr<State> S;
};

}  // namespace gearwind
