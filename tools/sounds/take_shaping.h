// What fit does to a take before it cuts a slot's sound from it, and what
// it notices on the way, a block at a time as the take streams past: a
// gentle high-pass that takes out any DC, a take's DC offset and clipping,
// the power of its channels (so that a fold to mono keeps the level they
// are heard at, and a fold that cancels is said), and where a cue's sound
// starts in it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gearwind {

// ---- Choices a sound designer may want to change -------------------------
// The high-pass: second-order Butterworth (12 dB an octave) at 10 Hz, run
// from the take's first sample as if the take had always been there, so
// that it starts without a step. It takes out DC and sub-audio drift and
// leaves 20 Hz within 0.3 dB.
constexpr double HighpassHz = 10;
// A stretch read from the middle of a take starts the filter this much
// earlier: its slowest part dies away in tens of milliseconds, so what the
// stretch holds is what the whole take filtered holds there.
constexpr double HighpassLeadSeconds = 0.5;
// A take's DC offset is reported from this much on (-40 dBFS).
constexpr double DcOffsetNoted = 0.01;
// Folding the channels to mono may lose this much before it is a warning.
constexpr double FoldLossWarnedDb = 10;
// A take with nothing above this, after its gain, is silent.
constexpr double SilentDbfs = -90;
// A cue starts where its 5 ms level comes within this of its loudest 5 ms,
// and this above the level of whatever leads up to it.
constexpr double CueOnsetBelowLoudestDb = 40;
constexpr double CueOnsetAboveLeadDb = 10;
// A cue cut within this of its loudest 10 ms is cut while still loud.
constexpr double CueLoudAtCutDb = 20;
// A take with this many samples at full scale, in runs of three or more, is
// noted as clipped.
constexpr std::size_t ClippedSamplesNoted = 10;

// --channel: the one signal of a two-channel take that becomes the mono file.
enum class ChannelPick { Left, Right, Mid, Side };
std::optional<ChannelPick> ChannelPickByName(std::string_view Name);
const char* ChannelPickName(ChannelPick Pick);

// The high-pass over a stream of frames, block after block; the first
// block's first frame is taken to have always been there.
class HighPassFilter {
 public:
  HighPassFilter(int Channels, int Rate);
  void Run(std::span<float> Frames);

 private:
  struct Channel {
    double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
  };
  std::vector<Channel> State;
  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  bool Started = false;
};

// The high-pass, in place, on a whole signal.
void RemoveDc(std::vector<float>& Samples, int Channels, int Rate);
// The same for a loop, read round: its filter starts where the loop's last
// pass would leave it, so the loop stays a cycle.
void RemoveDcRound(std::vector<float>& Loop, int Channels, int Rate);

// What a take's own channels show, frame block after frame block: each
// channel's mean (a DC offset) and power, and the samples clipped flat at
// full scale (runs of three or more equal ones within 0.1 dB of it).
class ChannelWatch {
 public:
  explicit ChannelWatch(int Channels);
  void Add(std::span<const float> Frames);
  double LargestDcOffset() const;  // signed, the largest of the channels' means
  double MeanSquare(int Index) const;
  std::size_t ClippedSamples() const;

 private:
  struct Channel {
    double Sum = 0, Squares = 0;
    float Last = 0;
    std::size_t Run = 0, Clipped = 0;
  };
  std::vector<Channel> Each;
  std::size_t Frames = 0;
};

// The notes a take's channels give: a clipped take, a DC offset, as fit
// reports them; Highpass says whether it is taken out.
std::vector<std::string> ChannelNotes(const ChannelWatch& Watch, bool Highpass);

// What a fold to mono does to a take's level, from its channels' mean
// squares (those the fold counts) and the fold's own: the scale that brings
// a fold of alike channels back to their level (1 when they differ or
// cancel), and the note or the warning that says so.
struct FoldLevel {
  double Scale = 1;
  std::vector<std::string> Notes, Warnings;
};
FoldLevel JudgeFold(std::span<const double> ChannelMeanSquares, double FoldedMeanSquare);

// The mean square of each millisecond of a signal (Rate / 1000 frames, at
// least one), over its channels: what a cue's start is found from.
class MilliLevels {
 public:
  MilliLevels(int Channels, int Rate);
  void Add(std::span<const float> Frames);
  std::vector<float> Result() &&;
  std::size_t FramesPerMilli() const { return Milli; }

 private:
  std::size_t C, Milli;
  std::vector<float> Levels;
  double Sum = 0;
  std::size_t Held = 0;
};

struct CueOnset {
  std::size_t Milli = 0;     // the first millisecond of the sound
  double LoudestDbfs = 0;    // the loudest 5 ms
  double LeadDbfs = 0;       // the level leading up to the sound; -inf for silence or none
  double ThresholdDbfs = 0;  // what the sound's first millisecond reaches
};
// Where a cue's sound starts among the milliseconds [First, Last) of Levels
// (see the choices above): the first millisecond that reaches the
// threshold, inside the first 5 ms that does.
CueOnset FindCueOnset(std::span<const float> Levels, std::size_t First, std::size_t Last);

// The RMS of Frames frames from From, in dBFS.
double RmsDbfs(std::span<const float> Samples, int Channels, std::size_t From, std::size_t Frames);
// The loudest RMS over windows of WindowFrames frames, every WindowFrames / 2.
double LoudestRmsDbfs(std::span<const float> Samples, int Channels, std::size_t WindowFrames);

}  // namespace gearwind
