// What fit does to a take before it cuts a slot's sound from it: the
// channels folded (or one picked) at the level they are heard at, the gain,
// a gentle high-pass that takes out any DC, and the resampling; what it
// notices on the way (a DC offset, a fold that cancels, a clipped take);
// and where a cue's sound starts in it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/audio/audio_in.h"

namespace gearwind {

// ---- Choices a sound designer may want to change -------------------------
// The high-pass: second-order Butterworth (12 dB an octave) at 10 Hz, run
// from the take's first sample as if the take had always been there, so
// that it starts without a step. It takes out DC and sub-audio drift and
// leaves 20 Hz within 0.3 dB.
constexpr double HighpassHz = 10;
// A take's DC offset is reported from this much on (-40 dBFS).
constexpr double DcOffsetNoted = 0.01;
// Folding the channels to mono may lose this much before it is a warning.
constexpr double FoldLossWarnedDb = 10;
// A take with nothing above this, after its gain, is silent.
constexpr double SilentDbfs = -90;
// A cue starts where its 5 ms level comes within this of its loudest 5 ms,
// or this above the level of whatever leads up to it, whichever is higher.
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

struct TakeOptions {
  int Channels = 1;  // of the files written
  int Rate = 0;      // of the files written
  double GainDb = 0;
  bool Highpass = true;
  std::optional<ChannelPick> Pick;  // mono only
};

struct PreparedTake {
  const SourceAudio* Source = nullptr;  // what it was made of, and how
  TakeOptions Options;
  int Channels = 0, SourceRate = 0, Rate = 0;
  std::vector<float> AtSource;  // folded, gain, high-passed; at the take's own rate
  std::vector<float> AtRate;    // the same resampled to Rate
  std::vector<std::string> Notes, Warnings;
  std::size_t SourceFrames() const { return AtSource.size() / static_cast<std::size_t>(Channels); }
  std::size_t Frames() const { return AtRate.size() / static_cast<std::size_t>(Channels); }
};

// Throws InputError for a pick the take cannot give (one channel, or none
// named left and right).
PreparedTake PrepareTake(const SourceAudio& Source, const TakeOptions& Options);

// The take folded (or picked) and given its gain, at its own rate: what
// PrepareTake high-passes and resamples.
std::vector<float> FoldedTake(const SourceAudio& Source, const TakeOptions& Options);

// The high-pass, in place.
void RemoveDc(std::vector<float>& Samples, int Channels, int Rate);
// The same for a loop, read round: its filter starts where the loop's last
// pass would leave it, so the loop stays a cycle.
void RemoveDcRound(std::vector<float>& Loop, int Channels, int Rate);

// The largest mean of any one channel, signed.
double LargestDcOffset(std::span<const float> Samples, int Channels);

// Samples at the take's own extremes, at full scale, in runs of three or
// more equal ones: what a recording clipped on the way in leaves.
std::size_t ClippedSamples(std::span<const float> Samples, int Channels);

struct CueOnset {
  std::size_t Frame = 0;
  double LoudestDbfs = 0;  // the loudest 5 ms
  double LeadDbfs = 0;     // the level leading up to the sound; -inf for silence or none
  double ThresholdDbfs = 0;
};
// Where the cue's sound starts in [First, Last): the first frame of the
// first millisecond that reaches the threshold (see the choices above).
CueOnset FindCueOnset(std::span<const float> Samples, int Channels, int Rate, std::size_t First,
                      std::size_t Last);

// The RMS of Frames frames from From, in dBFS.
double RmsDbfs(std::span<const float> Samples, int Channels, std::size_t From, std::size_t Frames);
// The loudest RMS over windows of WindowFrames frames, every WindowFrames / 2.
double LoudestRmsDbfs(std::span<const float> Samples, int Channels, std::size_t WindowFrames);

}  // namespace gearwind
