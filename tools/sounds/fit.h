// gearwind fit: makes the gauge's sound files from a panel builder's
// recordings. Each slot's file comes out exactly as the gauge loads it:
// 16-bit PCM WAV at one rate, a loop exactly one loop buffer long and
// seamless at its wrap, a cue trimmed to start with its first sound and cut
// to its buffer; levels set to a loudness target when asked, never clipped.
//
// A recording is read as a stream, never whole: one pass finds its length,
// its first sound, its loudness and its steadiest section from a level
// envelope of a few figures per 10 ms; then only the stretch a slot keeps
// is read again and resampled, so that a take of hours costs what one of
// seconds does.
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

namespace gearwind {

// ---- Choices a sound designer may want to change -------------------------
constexpr int DefaultFitRate = 22050;
constexpr double DefaultCrossfadeMs = 100;
constexpr double DefaultBandStepDb = 2.0;
constexpr double CueOnsetDbfs = -50;        // a cue starts at its first sample above this
constexpr double CueFadeOutMs = 20;         // where a cue is cut to its buffer
constexpr double TruePeakCeilingDbtp = -1;  // with a loudness target
constexpr double SteadinessWindowMs = 50;   // the RMS whose variation picks a loop's section
constexpr double SectionStepMs = 10;        // where a section may start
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
};
// Equal power: every channel but the LFE counts alike in mono; in stereo the
// centre and any unplaced channel go to both sides at -3 dB, surrounds to
// their side. Peaks above full scale are kept; the gain stage deals with them.
DownmixPlan PlanDownmix(const SourceInfo& Source, int Channels);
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
// downmixed by Plan and resampled to Rate: the frames the whole recording
// resampled would have there, fewer only where it ends. Only the input
// those frames come of is read, with the resampling filter's margin on each
// side, so what is read and made is bounded by Count whatever the take's
// length.
std::vector<float> ReadResampled(SourceReader& Reader, const DownmixPlan& Plan, int Rate,
                                 std::uint64_t First, std::size_t Count,
                                 std::uint64_t SourceFrames);

struct Section {
  std::size_t Start = 0;  // frame
  std::size_t Frames = 0;
  double VariationDb = 0;  // standard deviation of the 50 ms RMS inside it
};
// The stretch of Frames frames inside [First, Last) whose 50 ms RMS varies
// least, starting on a 10 ms step; the earliest of equals.
Section FindSteadiestSection(std::span<const float> Samples, int Channels, int Rate,
                             std::size_t Frames, std::size_t First, std::size_t Last);

// What one pass over a take is to find besides its length and first sound.
struct SurveyWants {
  bool Loudness = false;  // the integrated loudness of the whole take, as it is
  // The steadiest section of Frames frames at Rate, after the downmix, in
  // [First, Last) at that rate; Last, when not given, is the take's end.
  struct SectionSearch {
    const DownmixPlan* Downmix = nullptr;
    int Rate = 0;
    std::size_t Frames = 0;
    std::uint64_t First = 0;
    std::optional<std::uint64_t> Last;
  };
  std::optional<SectionSearch> Section;
};

struct TakeSurvey {
  std::uint64_t Frames = 0;            // of the recording, at its own rate
  std::optional<std::uint64_t> Onset;  // the first frame with a sample above CueOnsetDbfs
  Loudness Whole;                      // when asked
  std::optional<Section> Steadiest;    // when asked: FindSteadiestSection's choice
};
// Reads the take from its start, a block at a time, as far as what is
// asked needs (a take whose header states its length is left once its
// first sound is found, when nothing else is asked), keeping a few figures
// per 10 ms and never the samples.
TakeSurvey SurveyTake(SourceReader& Reader, const SurveyWants& Wants);

// A loop of LoopFrames from a section of LoopFrames + FadeFrames: the
// section's tail fades out over its head (equal power, sine and cosine), so
// the last frame runs on into the first as it ran on in the recording.
std::vector<float> MakeSeamlessLoop(std::span<const float> Section, int Channels,
                                    std::size_t LoopFrames, std::size_t FadeFrames);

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
  std::optional<double> From, To;  // seconds of the recording a loop's section lies in
  std::optional<double> LoudnessLufs;
  double BandStepDb = DefaultBandStepDb;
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
  // A loop's section of the recording, in seconds, and how steady it is.
  double SectionFrom = 0, SectionTo = 0, SectionVariationDb = 0;
  // A cue: where its first sound is in the recording, and whether the
  // recording went on past the buffer.
  double OnsetSeconds = 0;
  bool Cut = false;
  std::size_t Frames = 0;
  std::uint32_t DataBytes = 0, BufferBytes = 0;
  double GainDb = 0;
  std::optional<double> TargetLufs;
  LevelFigures Levels;  // of the file as written; a loop's as looped
  std::optional<SeamFigures> Seam;
  std::optional<OverlapFigures> OverLoop;  // a cue over its band's loop
  std::vector<std::string> Notes;
};

struct FitReport {
  int Rate = 0, Channels = 0;
  double CrossfadeMs = 0;
  std::vector<SlotFit> Slots;
  std::vector<std::string> Notes;  // about the set: unmatched names, slots left alone
};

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
