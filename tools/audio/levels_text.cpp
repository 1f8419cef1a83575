// The level figures in words and as JSON: plain formatting, apart from
// the measuring, so that a build without the meter can still print a
// check.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/audio/levels.h"

namespace gearwind {

// Formats the level, seam and overlap figures as sentences and as JSON. DbText and LoudnessText
// are the shared pieces: the sentences are put together from them, and the JSON reuses the
// loudness wording as a note when there is no number. A level that is not finite is spelled out in
// the text and becomes null in the JSON.
std::string DbText(double Db, const char* Unit) {
  if (!std::isfinite(Db)) return std::string(Db < 0 ? "-inf " : "+inf ") + Unit;
  char Text[48];
  std::snprintf(Text, sizeof Text, "%+.1f %s", Db, Unit);
  return Text;
}

namespace {

// For linear sample steps, which are fractions of full scale and often too small for one decimal.
std::string Fixed4(double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.4f", Value);
  return Text;
}

// JSON has no way to write infinity, so the -inf of digital silence goes out as null.
nlohmann::ordered_json Finite(double Value) {
  return std::isfinite(Value) ? nlohmann::ordered_json(Value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string LevelsText(const LevelFigures& F, bool Looped) {
  // The closing words describe how a loudness was measured, so they are left off when there is no
  // figure for them to follow.
  return "peak " + DbText(F.SamplePeakDbfs, "dBFS") + ", true peak " +
         DbText(F.TruePeakDbtp, "dBTP") + ", loudness " + LoudnessText(F) +
         (Looped && F.State == LoudnessState::Measured ? " as looped" : "");
}

std::string SeamText(const SeamFigures& S) {
  return "jump " + Fixed4(S.WrapStep) + " at the wrap, 99.9% of steps inside " +
         Fixed4(S.InsideStep999) + "; 10 ms RMS " + DbText(S.RmsBeforeDb, "dBFS") + " before it, " +
         DbText(S.RmsAfterDb, "dBFS") + " after; 10 ms levels across it " +
         DbText(S.AcrossLowDb, "dBFS") + " to " + DbText(S.AcrossHighDb, "dBFS") +
         ", the loop's own " + DbText(S.SpreadLowDb, "dBFS") + " to " +
         DbText(S.SpreadHighDb, "dBFS");
}

std::string OverLoopText(const OverlapFigures& O) {
  // Without an overlap NormalPeakDbfs holds the cue's own peak, which would mislead here as a sum
  // with the loop.
  return (O.Overlaps ? DbText(O.NormalPeakDbfs, "dBFS") + " in a normal cycle"
                     : std::string("never over it in a normal cycle")) +
         "; " + DbText(O.WorstPeakDbfs, "dBFS") +
         " at the loudest start, with the lever reversed (never above " +
         DbText(O.BoundDbfs, "dBFS") + ")";
}

nlohmann::ordered_json LevelsJson(const LevelFigures& F) {
  nlohmann::ordered_json J = {{"sample_peak_dbfs", Finite(F.SamplePeakDbfs)},
                              {"true_peak_dbtp", Finite(F.TruePeakDbtp)}};
  // IntegratedLufs is 0 when nothing was measured, and 0 LUFS would read as a very loud sound;
  // null and the note take its place.
  J["loudness_lufs"] = F.State == LoudnessState::Measured ? nlohmann::ordered_json(F.IntegratedLufs)
                                                          : nlohmann::ordered_json(nullptr);
  if (F.State != LoudnessState::Measured) J["loudness_note"] = LoudnessText(F);
  return J;
}

nlohmann::ordered_json SeamJson(const SeamFigures& S) {
  // The two steps are linear and go out as they are, while the levels in dB pass through Finite.
  return {{"wrap_step", S.WrapStep},
          {"inside_step_p999", S.InsideStep999},
          {"rms_before_dbfs", Finite(S.RmsBeforeDb)},
          {"rms_after_dbfs", Finite(S.RmsAfterDb)},
          {"clicks", S.Clicks()},
          {"across_low_dbfs", Finite(S.AcrossLowDb)},
          {"across_high_dbfs", Finite(S.AcrossHighDb)},
          {"spread_low_dbfs", Finite(S.SpreadLowDb)},
          {"spread_high_dbfs", Finite(S.SpreadHighDb)},
          {"level_change_db", S.LevelChangeDb()},
          {"level_changes", S.LevelChanges()}};
}

nlohmann::ordered_json OverLoopJson(const OverlapFigures& O) {
  // When this is null, may_clip below still answers, from the cue's own peak.
  return {{"normal_cycle_peak_dbfs",
           O.Overlaps ? Finite(O.NormalPeakDbfs) : nlohmann::ordered_json(nullptr)},
          {"may_clip", O.MayClip()},
          {"worst_peak_dbfs", Finite(O.WorstPeakDbfs)},
          {"may_clip_lever_reversed", O.MayClipAtAnyStart()},
          {"bound_dbfs", Finite(O.BoundDbfs)}};
}

std::string LoudnessText(const LevelFigures& Figures) {
  // No default, so a compiler can warn when a new state has no case here; Silent leaves the switch
  // for the return below it.
  switch (Figures.State) {
    case LoudnessState::Measured:
      return DbText(Figures.IntegratedLufs, "LUFS");
    case LoudnessState::TooShort:
      return "too short to measure (under 0.4 s)";
    case LoudnessState::Silent:
      break;
  }
  return "silent (no loudness to measure)";
}

}  // namespace gearwind
