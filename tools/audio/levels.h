// Level figures of a sound as the gauge plays it: sample and true peak,
// integrated loudness (EBU R128, through libebur128), and for a loop its
// seam and its loudness as it sounds looped; and whether a cue played over
// its band's loop would clip. Samples are interleaved floats, full scale 1.0.
//
// Loudness is measured as the sound is heard: the gauge plays a mono file on
// both speakers, so one channel counts twice (R128's dual-mono weighting),
// and a mono file and a stereo one of the same loudness sound alike.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

namespace gearwind {

// Below this a sound is too short for the 400 ms blocks of R128 gating.
constexpr double ShortestMeasurableSeconds = 0.4;

enum class LoudnessState { Measured, TooShort, Silent };

struct LevelFigures {
  double SamplePeakDbfs = 0;  // -inf for digital silence
  double TruePeakDbtp = 0;    // oversampled to 192 kHz or more
  LoudnessState State = LoudnessState::Silent;
  double IntegratedLufs = 0;  // only when State is Measured
};

// A seam's 10 ms level may leave the loop's own spread of 10 ms levels (its
// 5th to 95th percentile) by this much either way before it is heard as a
// dip or a swell on every pass.
constexpr double SeamLevelMarginDb = 1.5;
// How far either side of the wrap the seam's level is looked at: a
// crossfade of up to this length, before or after the wrap, lies inside.
constexpr double SeamReachSeconds = 0.15;
// The seam's level is the 10th (and 90th) percentile of the 10 ms levels
// there, every millisecond: a dip or swell that lasts a tenth of the reach
// shows in it, a single quiet moment of a rumbling noise does not.
constexpr double SeamLevelShare = 0.10;

// The wrap of a loop, where its last frame is followed by its first.
struct SeamFigures {
  double WrapStep = 0;       // largest sample-to-sample jump across the wrap, any channel
  double InsideStep999 = 0;  // the 99.9th percentile of the jumps inside the loop
  double RmsBeforeDb = 0;    // the last 10 ms, dBFS
  double RmsAfterDb = 0;     // the first 10 ms, dBFS
  // The seam's low and high 10 ms level within its reach of the wrap (see
  // SeamLevelShare), and the 5th and 95th percentile of the 10 ms levels of
  // the rest of the loop.
  double AcrossLowDb = 0, AcrossHighDb = 0;
  double SpreadLowDb = 0, SpreadHighDb = 0;
  // A jump at the wrap larger than the large jumps inside the loop is heard
  // as a click on every pass. The tenth to spare keeps a tone that wraps at
  // its steepest, as steep as its largest steps inside, from counting.
  bool Clicks() const { return WrapStep > 1.1 * InsideStep999; }
  // By how much the level across the seam leaves the loop's own spread:
  // negative for a dip, positive for a swell, 0 within it.
  double LevelChangeDb() const {
    const double Dip = AcrossLowDb - SpreadLowDb, Swell = AcrossHighDb - SpreadHighDb;
    if (Dip < 0 && -Dip >= Swell) return Dip;
    return Swell > 0 ? Swell : 0.0;
  }
  bool LevelChanges() const {
    const double Change = LevelChangeDb();
    return Change < -SeamLevelMarginDb || Change > SeamLevelMarginDb;
  }
};

// When a loop starts while a cue plays: from Earliest to Latest seconds
// after the cue began, the loop from its first frame.
struct LoopStartWindow {
  double EarliestSeconds = 0, LatestSeconds = 0;
};

// A cue and its band's loop playing together.
struct OverlapFigures {
  // In a normal gear cycle: whether the two sound together at all, and the
  // loudest sum when they do, over every start of the loop in its window
  // (the cue's own peak when they never overlap).
  bool Overlaps = false;
  double NormalPeakDbfs = 0;
  double WorstPeakDbfs = 0;  // the loudest sum over any start, every 10 ms: a reversed lever
  double BoundDbfs = 0;      // the two sample peaks added: no start can go above it
  bool MayClip() const { return NormalPeakDbfs > 0.0; }
  bool MayClipAtAnyStart() const { return WorstPeakDbfs > 0.0; }
};

double ToDb(double Linear);  // 20 log10, -inf for 0

struct Loudness {
  LoudnessState State = LoudnessState::Silent;
  double Lufs = 0;  // only when State is Measured
};
// The integrated loudness alone, without the cost of the true peak.
Loudness MeasureLoudness(std::span<const float> Samples, int Channels, int Rate);

// The same for a sound given a block at a time, in memory that does not
// grow with its length: libebur128 counts the gating blocks in a histogram
// of 0.1 dB steps rather than keeping each one.
class LoudnessMeter {
 public:
  LoudnessMeter(int Channels, int Rate);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;
  void Add(std::span<const float> Samples);  // interleaved frames
  Loudness Result() const;

 private:
  struct State;
  std::unique_ptr<State> Counter;
  int Channels, Rate;
  std::size_t Frames = 0;
};

LevelFigures MeasureLevels(std::span<const float> Samples, int Channels, int Rate);
// The loop played over and over, wraps included, for at least 3 seconds.
LevelFigures MeasureLoopLevels(std::span<const float> Loop, int Channels, int Rate);
SeamFigures MeasureSeam(std::span<const float> Loop, int Channels, int Rate);
// Cue and loop at the same rate; a mono one is heard on both sides. Normal:
// when the loop starts in a normal cycle, nothing when it never sounds
// with the cue then.
OverlapFigures PredictCueOverLoop(std::span<const float> Cue, int CueChannels,
                                  std::span<const float> Loop, int LoopChannels, int Rate,
                                  const std::optional<LoopStartWindow>& Normal = std::nullopt);

// The largest gain (dB) for the cue with which it and the loop, summed at
// any start whatever, stay at or below CeilingDbfs: the loudest samples of
// the same sign on the same side added. Nothing when the loop alone passes
// the ceiling. A mono sound is heard on both sides.
std::optional<double> LargestCueGainDb(std::span<const float> Cue, int CueChannels,
                                       std::span<const float> Loop, int LoopChannels,
                                       double CeilingDbfs);
// The same for the loop starting anywhere in Window (every frame of it):
// exact, sample by sample. Nothing when the loop alone passes the ceiling.
std::optional<double> LargestCueGainDb(std::span<const float> Cue, int CueChannels,
                                       std::span<const float> Loop, int LoopChannels, int Rate,
                                       const LoopStartWindow& Window, double CeilingDbfs);
// The largest gain (dB) for cue and loop together, the cue RelativeDb
// above the loop's gain, with which their sum over Window stays at or
// below CeilingDbfs; +inf when they never overlap.
double LargestPairGainDb(std::span<const float> Cue, int CueChannels, double RelativeDb,
                         std::span<const float> Loop, int LoopChannels, int Rate,
                         const LoopStartWindow& Window, double CeilingDbfs);

// The figures in words, as fit and check print them, and as JSON, under
// the same keys in both.
std::string LevelsText(const LevelFigures& Figures, bool Looped);
std::string SeamText(const SeamFigures& Seam);
std::string OverLoopText(const OverlapFigures& Overlap);
nlohmann::ordered_json LevelsJson(const LevelFigures& Figures);
nlohmann::ordered_json SeamJson(const SeamFigures& Seam);
nlohmann::ordered_json OverLoopJson(const OverlapFigures& Overlap);

// "-3.2 LUFS", "too short to measure (under 0.4 s)", "silent".
std::string LoudnessText(const LevelFigures& Figures);
std::string DbText(double Db, const char* Unit);  // "-1.0 dBFS", "+0.5 dBTP", "-inf dBFS"

}  // namespace gearwind
