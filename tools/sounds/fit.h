// gearwind fit: makes the gauge's sound files from a panel builder's
// recordings. Each slot's file comes out exactly as the gauge loads it:
// 16-bit PCM WAV at one rate, a loop exactly one loop buffer long and
// seamless at its wrap, a cue trimmed to start with its first sound and cut
// to its buffer; levels set to a loudness target when asked, never clipped.
//
// A recording is read as a stream, never whole: one pass finds its length,
// its peak, its loudness, what its channels show, and the levels its loop's
// section and its cue's start are chosen by (a few figures per 10 ms and
// one per millisecond); then only the stretch a slot keeps is read again
// and resampled, so that a take of hours costs what one of seconds does.
//
// The pieces (downmix, resampling, the pass over a take, the loop's section
// and crossfade, the cue trim, the quantizer) are routines of their own so
// that tests and benchmarks reach each one; FitSounds runs them all for a
// set of slots and RunFit is the command, taking options already parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/audio/audio_in.h"
#include "tools/audio/levels.h"
#include "tools/sounds/loop_shaping.h"
#include "tools/sounds/take_shaping.h"

namespace gearwind {

// ---- Choices a sound designer may want to change -------------------------
constexpr int DefaultFitRate = 22050;
constexpr double DefaultCrossfadeMs = 100;
constexpr double DefaultBandStepDb = 2.0;
constexpr double CueFadeOutMs = 20;         // where a cue is cut to its buffer
constexpr double TruePeakCeilingDbtp = -1;  // with a loudness target
constexpr double QuietCueDbfs = -50;        // a cue written peaking under this is a warning
constexpr int MostCandidates = 10;          // --candidates
constexpr int LowestFitRate = 8000;
constexpr int HighestFitRate = 192000;
// The rates a recording may have: from the lowest that holds a sound worth
// hearing in a slot to the highest an audio interface records. Outside them
// the resampler's ratio runs away (a file that says 1 Hz asks for 22 050
// output frames per input frame).
constexpr int LowestSourceRate = 1000;
constexpr int HighestSourceRate = 768000;

// ---- Output format rules --------------------------------------------------
// The bank's buffer for Slot, in bytes, at this rate and channel count of
// 16-bit PCM: the module's own arithmetic.
std::uint32_t FitBufferBytes(int Slot, int Rate, int Channels);
// Why a loop cannot be made at this rate (its buffer would end inside a
// frame, or the rate is out of range); nothing when it can.
std::optional<std::string> LoopRateProblem(int Rate, int Channels);
// The usual rates at which loops can be made, for the help text.
std::vector<int> UsualLoopRates(int Channels);
// Why a recording at this rate cannot be read into a slot, naming the rate
// and the range; nothing when it can.
std::optional<std::string> SourceRateProblem(int Rate);

// ---- The pieces -----------------------------------------------------------
// How a recording's channels go into the output's: Weights[o * From + i]
// is how much of input channel i goes to output channel o.
struct DownmixPlan {
  int From = 0;
  int Channels = 0;
  std::vector<double> Weights;
  bool AsIs = false;               // the frames pass unchanged
  std::vector<std::string> Notes;  // what was dropped or assumed
  // The high-pass after the downmix (see take_shaping.h): fit's takes have
  // it unless --no-highpass; PlanDownmix leaves it off.
  bool Highpass = false;
};
// Equal power: every channel but the LFE counts alike in mono; in stereo the
// centre and any unplaced channel go to both sides at -3 dB, surrounds to
// their side. Peaks above full scale are kept; the gain stage deals with them.
DownmixPlan PlanDownmix(const SourceInfo& Source, int Channels);
// --channel: the one signal of a take's left and right; throws InputError
// for a take that has none.
DownmixPlan PlanPick(const SourceInfo& Source, ChannelPick Pick);
// Frames of the recording (From wide) into Out (Channels wide), which is
// resized to hold them.
void DownmixFrames(const DownmixPlan& Plan, std::span<const float> In, std::vector<float>& Out);

struct Downmixed {
  std::vector<float> Samples;  // interleaved, Channels wide
  int Channels = 0;
  std::vector<std::string> Notes;  // what was dropped or assumed
};
// A recording held whole, downmixed by PlanDownmix's rule.
Downmixed Downmix(const SourceAudio& Source, int Channels);

// libsoxr, very high quality, linear phase; the output is aligned with the
// input and round(frames x To / From) frames long. Both rates must lie in
// LowestSourceRate to HighestSourceRate (InputError otherwise), so the
// output is at most that ratio times the input.
std::vector<float> Resample(std::span<const float> Samples, int Channels, int From, int To);

// The frames a resampling of Frames frames from From to To Hz gives.
std::uint64_t ResampledFrames(std::uint64_t Frames, int From, int To);

// Frames [First, First + Count) of the recording of SourceFrames frames,
// downmixed by Plan (and high-passed, when it says so) and resampled to
// Rate: the frames the whole recording so made would have there, fewer
// only where it ends. Only the input those frames come of is read, with
// the resampling filter's margin on each side and the high-pass's lead
// before, so what is read and made is bounded by Count whatever the take's
// length.
std::vector<float> ReadResampled(SourceReader& Reader, const DownmixPlan& Plan, int Rate,
                                 std::uint64_t First, std::size_t Count,
                                 std::uint64_t SourceFrames);

// What one pass over a take is to find besides its length, its first
// sound, its peak and what its channels show.
struct SurveyWants {
  bool Loudness = false;  // the integrated loudness of the whole take, as it is
  // The take after this downmix (and its high-pass): its mean square, and
  // the levels below.
  const DownmixPlan* Downmix = nullptr;
  int Rate = 0;            // its levels every 10 ms of this rate, for a loop; 0 for none
  bool CueLevels = false;  // its levels every millisecond, for a cue
};

struct TakeSurvey {
  std::uint64_t Frames = 0;            // of the recording, at its own rate
  std::optional<std::uint64_t> Onset;  // the first frame with a sample above SilentDbfs
  double Peak = 0;                     // the largest sample of the frames read
  std::optional<ChannelWatch> Channels;
  Loudness Whole;  // when asked
  // With a downmix: its mean square before the high-pass, and the levels
  // asked for after it.
  double FoldedMeanSquare = 0;
  TakeLevels Levels;
  std::vector<float> Millis;
  std::size_t FramesPerMilli = 1;
};
// Reads the take from its start, a block at a time, as far as what is
// asked needs (a take whose header states its length is left once its
// first sound is found, when nothing else is asked), keeping a few figures
// per 10 ms and one per millisecond, never the samples.
TakeSurvey SurveyTake(SourceReader& Reader, const SurveyWants& Wants);

// The index of the first frame in which some channel is above Threshold
// (linear); nothing when none is.
std::optional<std::size_t> FirstSoundFrame(std::span<const float> Samples, int Channels,
                                           double Threshold);

// 16-bit with TPDF dither of +-1 LSB from a generator seeded with Seed, so
// the same input gives the same samples. Gain is linear.
std::vector<std::int16_t> Quantize(std::span<const float> Samples, double Gain, std::uint32_t Seed);

// The file the gauge reads: RIFF WAVE, a 16-byte PCM format chunk, the data.
std::vector<unsigned char> PcmWaveBytes(std::span<const std::int16_t> Samples, int Channels,
                                        int Rate);

// ---- The command -------------------------------------------------------------
struct FitOptions {
  std::filesystem::path Input;               // a recording, or a folder of them
  std::vector<int> Slots;                    // --slot / --slots; empty for a folder
  std::filesystem::path OutputFolder;        // -o
  std::optional<std::filesystem::path> Map;  // --map; else the folder's fit.map when present
  int Rate = DefaultFitRate;
  bool Stereo = false;
  double CrossfadeMs = DefaultCrossfadeMs;
  std::optional<double> From, To;  // seconds of the recording a loop's section or a cue lies in
  std::optional<double> LoudnessLufs;
  double BandStepDb = DefaultBandStepDb;
  bool BandStepGiven = false;  // --band-step was given (it needs --loudness)
  bool Highpass = true;        // --no-highpass clears it
  std::optional<ChannelPick> Channel;
  int Candidates = 0;  // --candidates N: list a loop's N best sections, write previews only
  std::optional<double> CueGainDb;
  double GainDb = 0;  // --gain: on the one recording, first, as a map line's gain
  bool Json = false;
  bool Force = false;
};

// The name of a folder's map file when --map names none.
constexpr const char* DefaultMapName = "fit.map";

struct SlotFit {
  int Slot = 0;
  std::string Role;  // "loop", "up cue", "down cue"
  int Band = 0;
  std::filesystem::path Source, Output;
  std::string SourceFormat;
  int SourceRate = 0, SourceChannels = 0;
  double SourceSeconds = 0;
  double SourceGainDb = 0;  // from the map
  // A loop's section of the recording, in seconds, how steady and how loud
  // it is against the take's loudest stretch of the loop's length; where
  // its tail met its head (ms past the loop's length, and how alike the two
  // were), and how far into it the loop starts.
  double SectionFrom = 0, SectionTo = 0, SectionVariationDb = 0;
  double SectionLufs = 0, TakeLoudestLufs = 0;
  double SeamOffsetMs = 0, SeamCorrelation = 0;
  double StartSeconds = 0;
  // A cue: where its first sound is in the recording, and whether the
  // recording went on past the buffer (or --to), and its level there.
  double OnsetSeconds = 0;
  bool Cut = false;
  double CutDbfs = 0;
  std::size_t Frames = 0;
  std::uint32_t DataBytes = 0, BufferBytes = 0;
  double GainDb = 0;
  std::optional<double> TargetLufs;
  LevelFigures Levels;  // of the file as written; a loop's as looped
  std::optional<SeamFigures> Seam;
  std::optional<OverlapFigures> OverLoop;  // a cue over its band's loop
  std::vector<std::string> Notes;
  std::vector<std::string> Warnings;  // the file is made, but will not sound as meant
};

// --candidates: a loop's best sections of one take, for the slots it fills.
struct SectionCandidate {
  double From = 0, To = 0;  // seconds of the take
  double LoudnessLufs = 0, VariationDb = 0;
  double SeamChangeDb = 0;              // how far the seam's level leaves the loop's own spread
  double FromOption = 0, ToOption = 0;  // the --from and --to that select it
  std::filesystem::path Preview;        // the loop three times round
};
struct CandidateList {
  std::vector<int> Slots;
  std::filesystem::path Source;
  double LoudestLufs = 0;
  std::vector<SectionCandidate> Sections;
};

struct FitReport {
  int Rate = 0, Channels = 0;
  double CrossfadeMs = 0;
  std::vector<SlotFit> Slots;
  std::vector<CandidateList> Candidates;  // --candidates (no slot file is written then)
  std::vector<std::string> Notes;         // about the set: unmatched names, slots left alone
};

// A cue's sound as fit makes it of the recording File for Slot with no
// options but the rate and channels: folded, high-passed, started where
// its sound starts, cut to its buffer; before any gain. Throws InputError
// as fit does.
std::vector<float> FitCueSamples(const std::filesystem::path& File, int Slot, int Rate,
                                 int Channels);

// Fits and writes every slot asked for, all files or none; every output is
// checked before any recording is read. Throws InputError for bad input or
// usage and OutputRefused for an output it will not write (exit 2),
// std::runtime_error when an output cannot be written (exit 1).
FitReport FitSounds(const FitOptions& Options);

std::string FormatFitText(const FitReport& Report);
std::string FormatFitJson(const FitReport& Report);

// The command: runs FitSounds and prints its report to Out (JSON with
// --json), messages to Err. Returns the exit status: 0 done, 1 an output
// failed, 2 bad input or usage.
int RunFit(const FitOptions& Options, std::ostream& Out, std::ostream& Err);

}  // namespace gearwind
