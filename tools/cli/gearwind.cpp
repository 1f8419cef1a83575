// gearwind: the panel builder's tool. Runs flights through the real gauge
// module in the host stand-in and shows what it does: the audio the pilot
// hears, a timeline picture, the trace of every sound-device call; checks a
// sound folder as the gauge will load it; makes a demo sound set; installs
// the gauge into the simulator.
//
// Exit status: 0 done; 1 the gauge, a sound folder or an output failed (a
// module that ended the process or crashed included); 2 bad usage or bad
// input (the message names the file and line); 128 + the signal when
// stopped by SIGINT, SIGTERM or SIGHUP.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "gear/sequencer.h"
#include "host/gauge_host.h"
#include "host/module_file.h"
#include "host/process_signals.h"
#include "platform/posix/standin.h"
#include "tools/audio/audio_file.h"
#include "tools/cli/install_command.h"
#include "tools/input/input_error.h"
#include "tools/input/nearest_name.h"
#include "tools/input/scenario.h"
#include "tools/input/snapshot_csv.h"
#include "tools/input/text_input.h"
#include "tools/output/leftovers.h"
#include "tools/output/output_file.h"
#include "tools/output/path_text.h"
#include "tools/output/stop.h"
#include "tools/render/event_log.h"
#include "tools/render/explain.h"
#include "tools/render/render.h"
#include "tools/render/sound_events.h"
#include "tools/sounds/cue_overlap.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/fit.h"
#include "tools/sounds/near_names.h"
#include "tools/sounds/slot_reasons.h"
#include "tools/sounds/sound_check.h"
#include "tools/sounds/sound_stage.h"
#include "tools/timeline/fit_report.h"
#include "tools/timeline/timeline.h"

namespace fs = std::filesystem;
using namespace gearwind;

namespace {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The included file is the initialiser, so it must hold string literals, which the compiler joins.
// RunDemo parses this text and also writes it out unchanged as the demo's .scn, so the file the
// user gets is the very flight that was rendered.
const char* const DefaultScenarioText =
#include "default_scenario.inc"
    ;
// The stem of the demo's outputs other than the sounds: RunDemo adds .scn, .wav, .png and
// _trace.csv to it.
constexpr const char* DefaultScenarioName = "overview_cycle";

// A usage mistake found after parsing (an output the tool cannot write,
// a module that is not there).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Shows how far a render is, on stderr, when someone can see it there or
// when the render takes long enough to be worth a word.
class ProgressLine {
 public:
  // Whether stderr is a terminal is settled once, here. It decides the wait before the first line,
  // the gap between lines and whether a line overwrites the last. Time counts from the making of
  // this object, not from the first update.
  ProgressLine() : Terminal(isatty(STDERR_FILENO) == 1), Began(Clock::now()) {}
  // Covers a render that threw: the error message then starts on a line of its own and not behind
  // the open progress line.
  ~ProgressLine() { Finish(); }

  // RenderToTargets passes this object by std::ref, so the calls change this one and not a copy.
  // On a terminal a line comes at most every 150 ms. Elsewhere nothing shows for 3 seconds, then a
  // line at most every 5 seconds: a call at 3.1 s prints, one at 6 s does not, one at 8.2 s does.
  void operator()(std::size_t Done, std::size_t Total) {
    // Stands before the early returns, so that a stop is noticed on calls that print nothing too.
    StopIfAsked();
    const auto Now = Clock::now();
    const auto Since = Now - Began;
    if (!Terminal && Since < std::chrono::seconds(3)) return;
    const auto Gap = Terminal ? std::chrono::milliseconds(150) : std::chrono::milliseconds(5000);
    // The last update passes whatever the gap, so a progress that was shown ends on 100%. Shown is
    // tested first because Last means nothing until a line has been printed.
    if (Shown && Now - Last < Gap && Done < Total) return;
    Last = Now;
    Shown = true;
    // On a terminal the carriage return rewrites the same line and no newline follows; in a log
    // each report is a line of its own. A total of zero counts as 100%, which also avoids dividing
    // by it.
    std::fprintf(stderr, "%sgearwind: rendering update %zu of %zu (%zu%%)%s", Terminal ? "\r" : "",
                 Done, Total, Total ? Done * 100 / Total : 100, Terminal ? "" : "\n");
    std::fflush(stderr);
  }

  // Ends the terminal's open line with the newline the reports leave out. Clearing Shown makes a
  // second call do nothing, as when the destructor runs after RenderToTargets has called this
  // itself.
  void Finish() {
    if (Shown && Terminal) std::fputc('\n', stderr);
    Shown = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool Terminal;
  bool Shown = false;
  Clock::time_point Began, Last;
};

// Gives the absolute path of the module to run. An unfit name from the user is a usage mistake and
// ends in status 2; a missing default is a ModuleError instead, since the user typed nothing
// wrong. RunRender and RunDemo call this before they make any folder or output.
fs::path ModuleToUse(const std::string& Given) {
  if (!Given.empty()) {
    if (const std::string Problem = host::ModuleFileProblem(Given); !Problem.empty())
      throw UsageError("--module " + Given + ": " + Problem + "; expected the gauge module (" +
                       ModuleFileName + ")");
    return fs::absolute(Given);
  }
  const fs::path Default = DefaultModulePath();
  if (!fs::is_regular_file(Default))
    throw ModuleError("the gauge module " + Default.string() +
                      " is not there; build it (cmake --build --preset native) or name one "
                      "with --module");
  return Default;
}

// The outputs the tool writes besides audio, by what they hold.
const OutputKind PictureOutput{"the timeline picture", {".png", ".svg"}, false, false};
const OutputKind TraceOutput{"the trace", {".csv"}, true, false};
const OutputKind SnapshotOutput{"the snapshot stream", {".csv"}, true, false};
const OutputKind ScenarioOutput{"the scenario", {".scn"}, false, false};
const OutputKind EventsOutput{"the sound events", {".json"}, true, false};

// Bundles a kind, the path as typed and the option it came from. Only the address of Kind is kept,
// so a kind must outlive the request; those passed in this tool are namespace constants. The label
// is empty for paths the tool makes up itself: RunDemo's, and render's default audio name.
OutputRequest Asked(const OutputKind& Kind, const std::string& Given, const std::string& Label) {
  OutputRequest Request;
  Request.Kind = &Kind;
  Request.Given = Given;
  Request.Label = Label;
  return Request;
}

// Folders a command makes for its outputs; those still empty are removed
// again when the command fails, so that a failed run leaves nothing new.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  // Removes the deepest folder first, because a folder that still holds a subfolder is not empty
  // and would stay. Errors are dropped: a folder with something in it is simply left, and a
  // destructor must not throw.
  ~MadeFolders() {
    if (Kept) return;
    for (auto It = Made.rbegin(); It != Made.rend(); ++It) {
      std::error_code Ignored;
      fs::remove(*It, Ignored);  // only ever removes an empty folder
    }
  }

  // Makes Folder and the folders above it that are missing; Shown is the
  // user's name for it.
  void Make(const fs::path& Folder, const std::string& Shown) {
    // Gathered from the deepest folder upwards, then made from the top down. When only /w exists,
    // out/demo/Sound asked for from /w gives /w/out/demo/Sound, /w/out/demo, /w/out, and /w/out is
    // made first.
    std::vector<fs::path> Missing;
    // symlink_status does not follow links, so a link that leads nowhere counts as present and
    // ends the climb. If that link is Folder itself, nothing is made and the check at the end
    // refuses it.
    for (fs::path At = fs::absolute(Folder); !At.empty() && !fs::exists(fs::symlink_status(At));
         At = At.parent_path()) {
      Missing.push_back(At);
      // The root is its own parent, so the climb needs this to end if even the root is reported
      // missing.
      if (At == At.parent_path()) break;
    }
    for (auto It = Missing.rbegin(); It != Missing.rend(); ++It) {
      std::error_code Error;
      fs::create_directory(*It, Error);
      if (Error)
        throw std::runtime_error("cannot make the folder " + Shown + " (" + Error.message() +
                                 "); name a folder you may write in");
      // Noted as soon as the folder is made: if a later one fails, the destructor still removes
      // those made before it.
      Made.push_back(*It);
      Registered.emplace_back(*It, LeftoverKind::EmptyFolder);
    }
    // Catches a Folder that was there already but is a file, for which the loop above had nothing
    // to make. is_directory follows links, so a link to a folder passes.
    if (!fs::is_directory(Folder))
      throw OutputRefused(Shown + ": is not a folder; name a folder to write into");
  }

  // Call this once the outputs are committed. It stops the destructor from removing the folders,
  // and it drops the registrations so that a later end of the process does not take them for
  // leftovers.
  void Keep() {
    Kept = true;
    Registered.clear();
  }

 private:
  std::vector<fs::path> Made;
  std::vector<Leftover> Registered;  // for an end that skips the destructor
  bool Kept = false;
};

// Where each output of a render goes; none for the outputs not asked for.
struct RenderTargets {
  // An empty optional also switches off the work behind it: no writer is opened for it, and
  // without a Timeline no lane columns are asked for.
  std::optional<OutputTarget> Audio, Timeline, Trace, Events;
  std::vector<fs::path> Beside;  // more modules on the panel, after the sound gauge
  // Each pair is a target and its full text, written after the render has succeeded and just
  // before the commit. RunDemo puts its scenario here.
  std::vector<std::pair<OutputTarget, std::string>> Texts;  // written as they are
  bool Explain = false;                                     // the quiet episodes go in the summary

  // True when an output goes to standard output, which moves the summary to standard error.
  // Timeline is not asked about, because the picture is drawn to a path and not streamed.
  bool Streams() const {
    return (Audio && Audio->Stream) || (Trace && Trace->Stream) || (Events && Events->Stream);
  }
  // The events need the gear rules even without --explain, because the quiet episodes are part of
  // what they report. Whether the summary lists those episodes depends on Explain alone.
  bool Explains() const { return Explain || Events; }
};

// A flight as a render takes it: its span, its snapshots one at a time, and
// the window of it to deliver.
struct FlightToRender {
  FlightSpan Span;
  SnapshotFeed Feed;
  RenderWindow Window;
  std::vector<FlightJoin> Joins;  // where a recorded flight's files start new installs

  // The length of the window, not of the whole flight. The audio writer is opened with this number
  // before the first sample exists, and the summary uses it again to name the format.
  std::uint64_t Frames() const { return AudioFrames(Span, Window); }
};

// Feeds a flight that is already in memory. The feed refers to Run, so Run must outlive the
// render. The position sits behind a shared pointer, so that copies of the feed advance together
// and the lambda can move it on without being mutable. It runs through the flight once; after the
// last snapshot it keeps returning false.
FlightToRender InMemory(const Flight& Run) {
  auto Next = std::make_shared<std::size_t>(0);
  const FlightSpan Span = SpanOf(Run);
  return {Span,
          [&Run, Next](Snapshot& Shot) {
            if (*Next == Run.Snapshots.size()) return false;
            Shot = Run.Snapshots[(*Next)++];
            return true;
          },
          WindowOf(Span), Run.Joins};
}

// What the summary lists of a render: its sound events and, explained, its
// quiet episodes, the first of each with how many there were.
struct RenderLists {
  std::string Text;
  std::size_t SoundEvents = 0;
  // Also zero when neither --explain nor --events was given, since the gear rules do not run then
  // and no quiet episode is looked for.
  std::size_t Episodes = 0;
};

// Renders Run with the sounds of SoundFolder (the demo set when none),
// writes the outputs and commits them: all of them appear, or none does.
// The audio, the trace and the events are written as the render makes
// them, so that none is ever held whole. The summary's lists go to Lists.
RenderResult RenderToTargets(const FlightToRender& Run, const std::string& Title,
                             const fs::path& Module, const std::optional<fs::path>& SoundFolder,
                             OutputSet& Outputs, const RenderTargets& Out,
                             RenderLists* Lists = nullptr) {
  // The writers live outside the inner block because they are closed after it, and because the
  // callbacks in Options refer to them. They are made before the render starts, so a failure to
  // open one comes before the flight is run.
  std::optional<AudioWriter> Audio;
  if (Out.Audio)
    Audio.emplace(*Out.Audio, static_cast<int>(standin::OutputRate), standin::OutputChannels,
                  Run.Frames());
  std::optional<OutputStream> Trace;
  if (Out.Trace) {
    Trace.emplace(*Out.Trace);
    // Written at once, so that a flight without a single device call still gives a CSV with its
    // header.
    Trace->Write(TraceCsvHeader);
  }
  std::optional<OutputStream> Events;
  if (Out.Events) Events.emplace(*Out.Events);
  RenderResult Result;
  RenderLists Listed;
  {
    // Declared first and so destroyed last in this block, after the objects that work during the
    // render. The block ends before the outputs are closed.
    const SoundStage Stage(SoundFolder);
    ProgressLine Progress;
    RenderOptions Options;
    Options.Progress = std::ref(Progress);
    Options.Window = Run.Window;
    Options.Lanes = Out.Timeline ? LaneDetail::Columns : LaneDetail::None;
    if (Audio)
      Options.Audio = [&Audio](const std::int16_t* Samples, std::size_t Frames) {
        // A stop taken here leaves through the render, long before the commit, so no output has
        // appeared yet.
        StopIfAsked();
        // The render counts frames, the writer takes single interleaved samples: 100 stereo frames
        // are 200 values.
        Audio->Write({Samples, Frames * standin::OutputChannels});
      };
    Options.Beside = Out.Beside;
    Options.Joins = Run.Joins;
    // The rows go out as they are made, or nowhere: none is kept.
    std::string Rows;
    Options.Trace = [&Trace, &Rows](std::span<const TraceRow> Made) {
      if (!Trace) return;
      // clear keeps the string's capacity, and Rows lives outside the lambda, so batch after batch
      // uses the same memory.
      Rows.clear();
      AppendTraceCsv(Rows, Made);
      Trace->Write(Rows);
    };
    // The gear logic runs beside the module to explain its silences; an
    // empty slot's reason is the one the folder check gives. The events go
    // out as they are known.
    std::optional<Explainer> Explaining;
    // Log is built from *Explaining, and Options.Watch points at what Log gives, so both are
    // declared outside the if and outlive the render call. Log, declared second, is destroyed
    // first.
    std::optional<EventLog> Log;
    if (Out.Explains()) {
      Explaining.emplace(VerdictsOf(CheckSoundFolderLoads()), Module.string());
      EventLog::JsonSink Json;
      // Stays empty when only --explain was given: the episodes then go to the summary and no JSON
      // is written.
      if (Events) Json = [&Events](std::string_view Text) { Events->Write(Text); };
      Log.emplace(*Explaining, Run.Window, Json,
                  Out.Timeline ? std::optional(PictureColumn(Run.Window)) : std::nullopt);
      Options.Watch = &Log->Watch();
    }
    // The render pulls snapshots from the feed and pushes audio, trace rows and progress out
    // through the callbacks above. It uses up the feed that InMemory makes, so a second call with
    // the same one would find no snapshot left.
    Result = RenderFeed(Run.Span, Run.Feed, Module, Options);
    Progress.Finish();
    if (Log) {
      // Needs the finished Result. It has to come before the lists and counts are read, and before
      // Events is closed below, because Log can still write to that stream until then.
      Log->Finish(Result);
      // The quiet episodes are listed when asked for; --events alone writes them.
      Listed = {Log->SummaryLists(SummaryListLines, Out.Explain), Log->SoundEventCount(),
                Log->EpisodeCount()};
    } else {
      // Without the gear rules the lists come from the Result alone, hence the null and the zeros
      // where the episodes would be.
      Listed = {FormatSummaryLists(SoundEvents(Result), Result.SoundedCount, nullptr, 0,
                                   SummaryListLines),
                Result.SoundedCount, 0};
    }
  }
  Result.Title = Title;
  // The last stop check in this function: past this line it goes on to close, draw and commit.
  StopIfAsked();
  // Closed here and not left to the destructors, because closing is where a late write error, or a
  // frame count other than the one promised, can still be thrown. A destructor would have to
  // swallow it, and the commit would go ahead.
  if (Audio) Audio->Close();
  if (Trace) Trace->Close();
  if (Events) Events->Close();
  if (Out.Timeline) {
    try {
      // Drawn into the temporary file, but the format is chosen from the name the user gave, which
      // carries the extension .png or .svg.
      DrawTimeline(Result, Out.Timeline->Temporary, PictureFormatOf(Out.Timeline->Shown));
    } catch (const std::runtime_error& Error) {
      // The drawing code was handed the temporary path, so its message is put in the user's terms
      // before it goes on.
      throw std::runtime_error(InUserTerms(Error.what(), *Out.Timeline) +
                               "; check the disk, or name another path");
    }
  }
  for (const auto& [Target, Text] : Out.Texts) WriteTextOutput(Target, Text);
  // The making of the outputs stands above this line; moving a close, the picture or a text below
  // it would break the promise that all appear or none does. Lists is filled after it, so a caller
  // whose render failed still has empty lists.
  Outputs.Commit();
  if (Lists) *Lists = std::move(Listed);

  // A fault the host saw does not fail the render: the outputs are in place by now and the status
  // stays 0. It is told on standard error, clear of any output that streams.
  for (const auto& Fault : Result.HostFaults)
    std::fprintf(stderr, "gearwind: the host saw a fault in the module: %s\n", Fault.c_str());
  if (Result.HostFaultsDropped > 0)
    std::fprintf(stderr, "gearwind: ... and %zu more faults\n", Result.HostFaultsDropped);
  return Result;
}

// The files of the Sound folder the gauge opens; any other file there (an
// earlier render, say) may be an output.
void ProtectSoundFolder(OutputSet& Outputs, const fs::path& Folder, const std::string& Shown) {
  // A slot without a file has nothing to protect. The description joins the folder as the user
  // named it with the file's own name, so that a refusal reads in the user's terms although Folder
  // itself is absolute.
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    if (const auto File = SlotFileIn(Folder, Slot))
      Outputs.Protect(*File, "the sound file " + (fs::path(Shown) / File->filename()).string());
}

// Slots count from 1, the array from 0. With slots 2 and 5 empty the line reads "13 of 15 sound
// slots loaded (empty: 2, 5; see gearwind check)"; with none empty the bracket is left out.
std::string SlotsLoadedLine(const RenderResult& Result) {
  std::string Empty;
  int Count = 0;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    if (Result.SlotLoaded[Slot - 1])
      ++Count;
    else
      Empty += (Empty.empty() ? "" : ", ") + std::to_string(Slot);
  }
  std::string Line = std::to_string(Count) + " of 15 sound slots loaded";
  if (!Empty.empty()) Line += " (empty: " + Empty + "; see gearwind check)";
  return Line;
}

// Printed by both the render summary and the demo when at least one sample clipped. It is advice
// only and leaves the exit status at 0.
const char* const ClipWarning =
    "warning: the mix clipped, as the sound device will: lower the loudest sounds (gearwind "
    "check\n  shows the cues that clip over their loops) or refit them (gearwind fit "
    "--loudness)\n";

// On Out: standard error when an output streams to standard output, so
// that the stream holds nothing but the output.
void PrintRenderSummary(std::ostream& Out, const RenderResult& Result, const RenderTargets& To,
                        const RenderLists& Lists, std::uint64_t Frames,
                        const std::vector<FlightJoin>& Joins) {
  char Span[96];
  std::snprintf(Span, sizeof Span, "%zu updates, %.2f s to %.2f s", Result.Updates, Result.Start,
                Result.End);
  Out << Result.Title << ": " << Span << "; " << SlotsLoadedLine(Result) << "\n";
  for (const FlightJoin& Join : Joins) Out << "  joined    " << JoinText(Join) << "\n";
  if (To.Audio) {
    Out << "  audio     " << To.Audio->Shown;
    // The format depends on the length as well as on the name: a .wav past the 4 GiB limit is
    // written as RF64. Frames must therefore be the count the writer was opened with, or the
    // remark may not fit the file.
    const AudioFormat Format = AudioFormatOf(*To.Audio, standin::OutputChannels, Frames);
    if (Format == AudioFormat::Rf64)
      Out << " (RF64: more than the 4 GiB a WAV file holds; many players cannot open it,\n"
             "            sox and ffmpeg can; name OUT.flac or OUT.ogg for a smaller file)";
    else if (Format != AudioFormat::Wav)
      Out << " (" << AudioFormatName(Format) << ")";
    Out << "\n";
  }
  if (To.Timeline) Out << "  timeline  " << To.Timeline->Shown << "\n";
  if (To.Trace)
    Out << "  trace     " << To.Trace->Shown << " (" << Result.TraceRows << " device calls)\n";
  Out << "  levels    " << MixLevelsText(Result) << "\n";
  if (Result.ClippedSamples > 0) Out << ClipWarning;
  // These are the full counts, not the number of lines listed below, which is limited.
  if (To.Events)
    Out << "  events    " << To.Events->Shown << " (" << Lists.SoundEvents << " sound events, "
        << Lists.Episodes << " quiet episodes)\n";
  Out << Lists.Text;
}

struct RenderArgs {
  std::vector<std::string> Scenarios;  // one, or several snapshot CSVs as one flight
  std::string Output, Sounds, Timeline, Trace, Module, Events;
  std::vector<std::string> Also;
  bool Explain = false;
  // Empty means the option was not given. A plain number could not say so, since 0 is a time a
  // user may ask for.
  std::optional<double> From, To;
};

// The order matters: the flight is read and its window checked, then the module and the sound
// folder, then the output paths, and only then does the render run, so a mistake costs no render.
// The inputs are registered as protected before the first Add, so that an output naming one of
// them is refused.
int RunRender(const RenderArgs& A) {
  const std::string& First = A.Scenarios.front();
  FlightReader Input(A.Scenarios);
  // Notes tell of input that was left out, such as a last row cut short. On standard error they
  // cannot mix with a streamed output.
  for (const std::string& Note : Input.Notes())
    std::fprintf(stderr, "gearwind: note: %s\n", Note.c_str());
  FlightToRender Run;
  Run.Span = Input.Span();
  // Refers to Input and does not copy it, so Input must stay alive until RenderToTargets has
  // returned.
  Run.Feed = [&Input](Snapshot& Shot) { return Input.Next(Shot); };
  Run.Joins = Input.Joins();
  try {
    // WindowOf knows the flight's span but nothing of the command line, and reports a bad --from
    // or --to as std::invalid_argument. Left alone that would end in status 1; turned into a
    // UsageError it ends in 2.
    Run.Window = WindowOf(Run.Span, A.From, A.To);
  } catch (const std::invalid_argument& Error) {
    throw UsageError(Error.what());
  }
  const fs::path Module = ModuleToUse(A.Module);
  std::vector<fs::path> Beside;
  for (const std::string& Other : A.Also) {
    if (const std::string Problem = host::ModuleFileProblem(Other); !Problem.empty())
      throw UsageError("--also " + Other + ": " + Problem +
                       "; expected a gauge module to put on the panel beside the sound gauge");
    Beside.push_back(fs::absolute(Other));
  }
  std::optional<fs::path> Sounds;
  if (!A.Sounds.empty()) {
    // Checked under the name as typed, and made absolute only then, after which the path no longer
    // depends on the working directory.
    RequireSoundFolder(A.Sounds);
    Sounds = fs::absolute(A.Sounds);
  }

  OutputSet Outputs;
  for (const std::string& Path : A.Scenarios) Outputs.Protect(Path, "the scenario " + Path);
  for (const std::string& Other : A.Also) Outputs.Protect(Other, "the gauge module " + Other);
  // The default module is protected too. Its full path stands in the description then, since the
  // user typed no name for it.
  Outputs.Protect(Module, "the gauge module " + (A.Module.empty() ? Module.string() : A.Module));
  if (Sounds) ProtectSoundFolder(Outputs, *Sounds, A.Sounds);

  RenderTargets To;
  if (!A.Output.empty()) To.Audio = Outputs.Add(Asked(AudioOutput, A.Output, "-o"));
  if (!A.Timeline.empty())
    To.Timeline = Outputs.Add(Asked(PictureOutput, A.Timeline, "--timeline"));
  if (!A.Trace.empty()) To.Trace = Outputs.Add(Asked(TraceOutput, A.Trace, "--trace"));
  if (!A.Events.empty()) To.Events = Outputs.Add(Asked(EventsOutput, A.Events, "--events"));
  To.Explain = A.Explain;
  // Asked for nothing, the pilot's audio is what a render is for.
  if (!To.Audio && !To.Timeline && !To.Trace && !To.Events)
    To.Audio = Outputs.Add(
        Asked(AudioOutput, fs::path(First).stem().string() + AudioOutput.Extensions.front(), ""));
  To.Beside = Beside;

  RenderLists Lists;
  // The title names the first file and counts the others: three files starting with day.csv give
  // "day.csv and 2 more".
  const RenderResult Result = RenderToTargets(
      Run,
      fs::path(First).filename().string() +
          (A.Scenarios.size() > 1 ? " and " + std::to_string(A.Scenarios.size() - 1) + " more"
                                  : std::string()),
      Module, Sounds, Outputs, To, &Lists);
  PrintRenderSummary(To.Streams() ? std::cerr : std::cout, Result, To, Lists, Run.Frames(),
                     Run.Joins);
  return ExitDone;
}

// The folders are all checked before anything is printed, and each is reported even after one has
// failed; a single folder whose slots do not all load makes the status 1. The JSON is printed
// once, after the loop, because several folders form one document.
int RunCheck(const std::vector<std::string>& Folders, bool Json) {
  const std::vector<FolderCheck> Checks = CheckSoundFolders(Folders);
  bool AllPass = true;
  for (std::size_t At = 0; At < Checks.size(); ++At) {
    const FolderCheck& Check = Checks[At];
    AllPass = AllPass && AllLoad(Check.Slots);
    if (!Json) std::cout << (At ? "\n" : "") << FormatCheckText(Check.Slots, Check.Folder);
    // With --json the advice goes to standard error, so that standard output stays a single
    // document a parser can read.
    if (Check.Advice) {
      if (Json)
        std::cerr << "gearwind: " << Check.Folder << ": " << *Check.Advice << "\n";
      else
        std::cout << *Check.Advice << "\n";
    }
  }
  // One folder keeps the array of its fifteen slots; several get an object.
  if (Json)
    std::cout << (Checks.size() == 1 ? FormatCheckJson(Checks.front().Slots)
                                     : FormatFoldersJson(Checks));
  else if (Checks.size() > 1)
    std::cout << "\n" << FormatFoldersSummary(Checks);
  return AllPass ? ExitDone : ExitFailed;
}

// Folders is declared before Outputs and so destroyed after it: whatever Outputs clears away when
// the command fails is gone before the folders are tried, and only an empty folder can be removed.
// Without Force, files already there are refused with the hint passed below.
int RunSounds(const std::string& Folder, bool Force) {
  MadeFolders Folders;
  Folders.Make(Folder, Folder);
  OutputSet Outputs;
  const auto Paths = AddDemoSounds(
      Outputs, Folder, Force,
      "gearwind sounds replaces files only when asked: add --force to write the demo set over "
      "the files that are there");
  Outputs.Commit();
  // Only after the commit, because until then a failure must still undo the folders.
  Folders.Keep();
  std::cout << "Wrote the demo sound set, 16-bit mono PCM at 22.05 kHz, into " << Folder << ":\n";
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    std::cout << "  " << Paths[Slot - 1].filename().string() << "  (" << SlotTitle(Slot) << ")\n";
  return ExitDone;
}

// Turns a scenario or a recording into snapshot CSV while reading it. The scenario is protected
// before the output is added, so that the command cannot write over its own input.
int RunSnapshots(const std::string& Scenario, const std::string& Output) {
  FlightReader Input(Scenario);
  OutputSet Outputs;
  Outputs.Protect(Scenario, "the scenario " + Scenario);
  const OutputTarget Target = Outputs.Add(Asked(SnapshotOutput, Output, "-o"));
  // Row by row, so that a flight of any length costs the same memory.
  OutputStream Out(Target);
  std::string Rows(SnapshotCsvHeader);
  Rows += '\n';
  for (Snapshot Shot; Input.Next(Shot);) {
    AppendSnapshotCsvRow(Rows, Shot);
    // Rows are gathered until they fill a block, which saves a write for each row. A stop is
    // therefore looked for once a block, not once a row.
    if (Rows.size() < OutputStream::BlockBytes) continue;
    StopIfAsked();
    Out.Write(Rows);
    Rows.clear();
  }
  // Writes what the last full block left over. A short flight goes out here as a whole, its header
  // included.
  Out.Write(Rows);
  Out.Close();
  Outputs.Commit();
  // With the CSV on standard output this line would end up among its rows, so it is left out.
  if (!Target.Stream)
    std::cout << Scenario << ": " << Input.Span().Updates << " snapshots written to "
              << Target.Shown << "\n";
  return ExitDone;
}

int RunDemo(const std::string& Folder, const std::string& ModuleArg) {
  const fs::path Module = ModuleToUse(ModuleArg);
  const std::string ScenarioFile = std::string(DefaultScenarioName) + ".scn";
  // Run must live until the render has ended, because the feed InMemory makes refers to it.
  const Flight Run = ParseInput(DefaultScenarioText, ScenarioFile);

  // The demo's folder is its own: what an earlier demo wrote there is
  // written over. The render loads the same demo set from a scratch copy,
  // so the sounds here appear only together with the rest.
  const fs::path Shown(Folder);
  MadeFolders Folders;
  // Make also creates the missing folders above, so this one call covers the demo folder and its
  // Sound folder.
  Folders.Make(Shown / "Sound", (Shown / "Sound").string());
  OutputSet Outputs;
  Outputs.Protect(Module, "the gauge module " + (ModuleArg.empty() ? Module.string() : ModuleArg));
  AddDemoSounds(Outputs, Shown / "Sound", true);
  // Builds the paths on the folder as typed, so out/demo gives out/demo/overview_cycle.wav. The
  // suffix is joined as it is, which is why the trace's begins with an underscore and brings its
  // own .csv.
  const auto Named = [&Shown](const std::string& Suffix) {
    return (Shown / (std::string(DefaultScenarioName) + Suffix)).string();
  };
  RenderTargets To;
  To.Texts.emplace_back(Outputs.Add(Asked(ScenarioOutput, Named(".scn"), "")), DefaultScenarioText);
  To.Audio = Outputs.Add(Asked(WavOutput, Named(".wav"), ""));
  To.Timeline = Outputs.Add(Asked(PictureOutput, Named(".png"), ""));
  To.Trace = Outputs.Add(Asked(TraceOutput, Named("_trace.csv"), ""));
  RenderLists Lists;
  const RenderResult Result =
      RenderToTargets(InMemory(Run), "Demo: one gear cycle (" + ScenarioFile + ")", Module,
                      std::nullopt, Outputs, To, &Lists);
  // RenderToTargets has committed the outputs itself by the time it returns; had it thrown, the
  // folders still empty would be removed.
  Folders.Keep();

  const std::vector<std::pair<std::string, std::string>> Lines = {
      {(Shown / "Sound").string() + "/", "the fifteen demo sound files"},
      {Named(".scn"), "the scenario: one gear cycle, 170 to 150 knots"},
      {To.Audio->Shown, "what the pilot hears (44.1 kHz stereo)"},
      {To.Timeline->Shown, "the timeline picture"},
      {To.Trace->Shown,
       "every sound-device call of the updates (" + std::to_string(Result.TraceRows) + " rows)"},
  };
  // The longest path sets the width, so the descriptions line up two columns after it.
  std::size_t Width = 0;
  for (const auto& Line : Lines) Width = std::max(Width, Line.first.size());
  std::cout << "Demo written to " << Folder << ":\n";
  for (const auto& [Path, What] : Lines)
    std::cout << "  " << Path << std::string(Width + 2 - Path.size(), ' ') << What << "\n";
  std::cout << SlotsLoadedLine(Result) << "; the mix: " << MixLevelsText(Result) << ".\n";
  if (Result.ClippedSamples > 0) std::cout << ClipWarning;
  std::cout << Lists.Text;
  return ExitDone;
}

// The reason codes with their meanings, one line each, for the help.
std::string ReasonCodeHelp() {
  // The first pass finds the longest code, the second pads each code to that width plus two
  // spaces. The rows come from the table itself, so a reason added there shows up in the help
  // without a change here.
  std::size_t Width = 0;
  for (const SlotReasonRow& Row : SlotReasonTable) Width = std::max(Width, std::strlen(Row.Code));
  std::string Out;
  for (const SlotReasonRow& Row : SlotReasonTable)
    Out += std::string("  ") + Row.Code + std::string(Width + 2 - std::strlen(Row.Code), ' ') +
           Row.Meaning + "\n";
  return Out;
}

// Every command's help says it the same way.
#define STOP_STATUS_HELP \
  "128 + the signal when stopped (Ctrl-C 130, SIGTERM 143, SIGHUP 129): nothing written"

const char* const Overview =
    "gearwind runs the QUAV_Gear_Wind landing-gear sound gauge outside the simulator and shows\n"
    "what it does. The gauge plays, in the airspeed band of the moment (band 1: 180 knots and\n"
    "above, 2: 160, 3: 140, 4: 120, 5: 100; below 100 the roar is silenced), a clunk as the gear\n"
    "starts down, a looped wind roar while it hangs in the airflow, and a whine as it goes up.\n"
    "It loads fifteen WAV files from the simulator's Sound folder.";

const char* const Examples =
    "Examples:\n"
    "  gearwind demo                     demo sounds and one gear cycle, into out/demo\n"
    "  gearwind sounds MySounds          write the fifteen demo sound files\n"
    "  gearwind check MySounds           will the gauge load these files, and how?\n"
    "  gearwind fit roar.flac --bands -o MySounds --preview preview.wav\n"
    "                                    one roar made into the five bands' loops, rising\n"
    "                                    with the airspeed, and a preview to hear them by\n"
    "  gearwind render flight.scn --sounds MySounds -o flight.wav \\\n"
    "      --timeline flight.png --trace flight.csv\n"
    "  gearwind render flight.scn -o - | aplay   the audio down a pipe\n"
    "  gearwind render day.csv --from 3600 --to 4200 -o hour.flac --timeline hour.png\n"
    "                                    ten minutes of a long recording, zoomed\n"
    "  gearwind snapshots flight.scn     the host values of every update, as CSV\n"
    "  gearwind install FS98 --aircraft A320 --sounds MySounds\n"
    "                                    the gauge, its sounds and its panel line into the\n"
    "                                    simulator (the Windows build; --dry-run shows only)\n"
    "\n"
    "Outputs: every path is checked before any work. Only regular files are written, never\n"
    "through a link (a link at the path is itself replaced); no output may be an input (fit\n"
    "--in-place keeps what it replaces as FILE.orig); '-' is standard output (for -o and --trace "
    "of\n"
    "render, and for snapshots). On any error either every output appears or none does, and\n"
    "the files that stood at those paths are as they were. An output that could not be\n"
    "replaced (another user's file in a sticky folder, as /tmp) is refused before any work.\n"
    "Inputs may be pipes (<(zcat flight.csv.gz)), read once into a temporary file with no\n"
    "name; a binary input is refused from its first 4 KiB; an empty option value is refused.\n"
    "\n"
    "Exit status: 0 done; 1 the gauge or an output failed, a module called exit() or crashed\n"
    "(it is named), or (check) a slot stays empty or silent, or (install) the install was\n"
    "refused; 2 bad usage or bad input, with the file and line named;\n" STOP_STATUS_HELP
    ".\n"
    "Run 'gearwind COMMAND --help' for each command.";

// The limits in this text are literal numbers and have to be kept in step by hand with the code
// that applies them. The 6.76 hours come from the output format: 44100 frames of 4 bytes are
// 176400 bytes a second, and 4 GiB at that rate lasts about 24348 seconds.
const char* const ScenarioHelp =
    "SCENARIO is a scenario file or a snapshot CSV.\n"
    "\n"
    "A scenario file has one directive per line, times in seconds, # starts a comment:\n"
    "  rate 18.2                       updates per second, one tick per update (default 18.2)\n"
    "  travel 6                        seconds for the gear's full travel (default 6)\n"
    "  tick 0                          TickCount of the first update (default 0)\n"
    "  at 0 airspeed 170               set the airspeed (knots)\n"
    "  at 14 ramp airspeed 150 over 4  change it steadily over 4 seconds\n"
    "  at 2 lever down                 lever up, down, or a raw value 0 to 16383; the gear\n"
    "                                  moves towards the lever (0 up, 16383 down)\n"
    "  at 30 position 16383            put the gear at a position at once\n"
    "  end 34                          the last update comes before 34 s (required)\n"
    "Events are in time order; each update sees the state at its own time.\n"
    "\n"
    "A snapshot CSV has the header time,tick,airspeed,lever,position and one row per update,\n"
    "as a recorded flight gives it (nan and inf allowed). A last row cut short (no line end\n"
    "after it, and too few fields or a field that is no number), as a full disk or a crash\n"
    "leaves a recording, is left out with a note on standard error.\n"
    "\n"
    "Several snapshot CSVs are one flight, in the order given. The recorder starts a file at\n"
    "each install of the gauge, its times from 0 again, and writes before the header\n"
    "  # recorder install N since its module was loaded\n"
    "A file that starts a new install (its times go back, or its N differs from the file\n"
    "before) goes on where the one before ends, and there the gauge is killed and installed\n"
    "again, as the simulator did: every buffer released and loaded afresh, the gear state\n"
    "kept; where N is 1, or does not go up, the module is loaded afresh too and the gear\n"
    "state starts again. A file without the line is taken as a panel reload (the gauge\n"
    "reinstalled in its module, still loaded). The summary says how each file joined. A\n"
    "file with no row (empty, or a header alone, as a recorder leaves one when the\n"
    "simulator stops early) is left out with a note; none with a row is an error.\n"
    "\n"
    "The trace has one row per call the gauge made on a sound buffer during an update:\n"
    "  update,tick,buffer,call,value   (buffer is the slot 1 to 15; value is GetStatus's status,\n"
    "                                   SetCurrentPosition's position, Play's flags, empty for "
    "Stop)\n"
    "\n"
    "--from and --to deliver a window of a long flight: its audio, trace rows (numbered as in\n"
    "the whole flight), sound events and timeline, which zooms to the window and numbers the\n"
    "gear cycles as the whole flight does. The gauge runs from the first update all the same.\n"
    "\n"
    "Limits: a render reads its input as it goes and writes its outputs as it makes them,\n"
    "so its memory does not grow with the flight's length or its number of sound events\n"
    "(the summary keeps the lines of each list it prints and counts the rest).\n"
    "A snapshot file is read twice, once to check it and learn its span, once to render; a\n"
    "pipe (a named pipe, <(...)) is read once, into a temporary file with no name.\n"
    "  - times: at most 1e7 s (about 116 days) from the first update, the last row's own\n"
    "    duration included; a scenario's rate at most 1000 updates per second, and its first\n"
    "    tick plus its updates within 2^53, so that every tick is one more than the last\n"
    "  - audio: a WAV file holds at most 4 GiB of data, about 6.76 hours; longer audio named\n"
    "    .wav (or sent to -) is written as RF64, which many players cannot open (sox and\n"
    "    ffmpeg can); name OUT.flac or OUT.ogg for a compressed file (files only, not -)";

// The reason codes here are literal text, unlike those in check's help, which ReasonCodeHelp reads
// from a table. A code renamed elsewhere must be renamed here by hand.
const char* const ExplainHelp =
    "--explain and --events run the gauge's own gear rules beside the module, update by\n"
    "update, and stop with exit status 1 if the module's device calls ever differ from them\n"
    "(a --module that is another build). Each stretch in which the gauge stayed quiet where a\n"
    "listener might expect a sound is reported once, with its first and last update:\n"
    "  lever-reversed       the lever came back before the roar was due\n"
    "  cue-window-missed    no update fell 40 to 49 ticks after the gear left the uplock, or it\n"
    "                       locked down before that: no clunk\n"
    "  stowed-before-cue    the gear was stowed before the whine was due (49 ticks after it\n"
    "                       went below 12000): the roar stopped with no whine\n"
    "  stage-not-idle       the clunk was skipped: the last cycle never finished\n"
    "  retraction-reversed  the whine played, then the lever went down: silent until the\n"
    "                       band changes\n"
    "  band-return          back in the band whose roar stopped below 100 knots: silent until\n"
    "                       the band changes\n"
    "  below-100            the airspeed is below 100 knots or not a number, gear out\n"
    "  slot-empty           the sound due is in a slot that holds none (and why)\n"
    "  unclassified         lever or position match no rule of the gear's motion\n"
    "  reinstalled          the gauge was killed and installed again (a recording's new\n"
    "                       install), which stopped every sound; it counts its roar as\n"
    "                       playing: silent until the band changes\n"
    "--events writes every sound event and episode as a JSON array of objects with time,\n"
    "update, tick, kind (plays-once, starts-looping, stops, quiet), slot and reason, each as\n"
    "soon as it is known; a tick that is no number is the string \"nan\", \"inf\" or \"-inf\".\n"
    "The last entry, of kind levels, gives the mix's peak and clipped samples.";

// The band steps and their defaults, from the constants fit uses.
std::string BandsHelp() {
  // snprintf never writes past the array but cuts the text at 1199 characters without a word, so a
  // longer help needs a larger array. The arguments must follow the order and the types of the
  // conversions above them: the band as an integer, the others as floating-point numbers.
  char Text[1200];
  std::snprintf(
      Text, sizeof Text,
      "--bands: ROAR is one wind roar, the take for band --band (default %d); fit makes\n"
      "all five loops from it, the faster bands (1: 180 knots and above, 2: 160, 3: 140,\n"
      "4: 120, 5: 100) louder, higher and brighter, as airflow noise is, each band a step:\n"
      "  --band-step DB        the loudness between neighbouring loops (default %.1f dB)\n"
      "  --pitch-step RATIO    the take read this much faster a band up (default %.2f, a\n"
      "                        semitone), slower a band down\n"
      "  --brightness-step DB  a first-order high shelf above %.0f Hz, this many dB a band\n"
      "                        (default %.1f dB)\n"
      "Without --loudness the take keeps its own level in its own band. --up-cue FILE\n"
      "and --down-cue FILE fit the whine's and the clunk's own takes into all five bands\n"
      "in the same call, each keeping its level against its band's loop.\n",
      DefaultTakeBand, DefaultBandStepDb, DefaultPitchStep, BrightnessCornerHz,
      DefaultBrightnessStepDb);
  return Text;
}

// The preview's normal cycle and the report, from the constants fit uses.
std::string PreviewHelp() {
  // Cut at 1199 characters in the same way as in BandsHelp. The update rate is read from a
  // default-made Scenario, so the text follows that default when it changes.
  char Text[1200];
  std::snprintf(
      Text, sizeof Text,
      "--preview OUT.wav plays, for each band from 5 (slowest) up to 1, a normal gear\n"
      "cycle as the gauge plays it: the clunk, the roar from %.0f ticks later (%.2f s at\n"
      "%.1f updates a second) %d times round its loop, the whine in the update that stops\n"
      "the roar, %.0f s of silence; the slots fitted, and for the others the files\n"
      "already in SOUNDDIR. --report OUT.png (or .svg) draws each slot: the take's\n"
      "waveform and 10 ms level with the part used marked, the file's level (a loop twice\n"
      "round) and a zoom on the loop's seam or the cue's start. Both are written with the\n"
      "slot files, all or none, and replace files of their names.\n",
      LoopDelayTicks - DownCueDelayTicks, PreviewRoarDelaySeconds(), Scenario{}.Rate,
      PreviewLoopPasses, PreviewGapSeconds);
  return Text;
}

// Words wrapped to 80 columns, the first line indented by two spaces and
// the rest by four.
std::string Wrapped(const std::string& Words) {
  // The indent is part of Line from the start and counts towards the 80 columns. Finding something
  // other than a space in Line is the test for a line that already holds a word.
  std::string Out, Line = "  ";
  std::size_t At = 0;
  while (At < Words.size()) {
    // For the last word find gives npos, which min turns into the length; At then moves one past
    // the end and the loop stops.
    const std::size_t End = std::min(Words.find(' ', At), Words.size());
    const std::string Word = Words.substr(At, End - At);
    // A line of 74 characters takes a word of 5, which makes 80 with the space, but not one of 6.
    // A line holding only its indent is never broken, so a word too long for any line stands whole
    // on one of its own instead of leaving an empty line before it.
    if (Line.size() + 1 + Word.size() > 80 && Line.find_first_not_of(' ') != std::string::npos) {
      Out += Line + "\n";
      Line = "    ";
    }
    if (Line.find_first_not_of(' ') != std::string::npos) Line += " ";
    Line += Word;
    At = End + 1;
  }
  return Out + Line + "\n";
}

// fit's defaults and rules, from the constants themselves.
std::string FitRules() {
  // %g drops trailing zeros, so 100.0 prints as 100 and 0.5 as 0.5, and it keeps six significant
  // digits.
  const auto N = [](double Value) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%g", Value);
    return std::string(Text);
  };
  // The earliest and latest start of the roar after the clunk, in seconds, taken for band 1's
  // clunk; both ends are read below and rounded to whole milliseconds. NormalCycleLoopStart has to
  // give a window for the slot passed here.
  const auto Window = NormalCycleLoopStart(DownCueSlot(1));
  // Each rule is one Wrapped paragraph, with the numbers joined in before it is wrapped, so a
  // changed constant moves the line breaks by itself. The pieces must carry their own single
  // spaces: Wrapped breaks lines at spaces only, and a missing one would glue two words together.
  return Wrapped("--rate " + std::to_string(DefaultFitRate) + ", mono, --crossfade " +
                 N(DefaultCrossfadeMs) + " ms, --band-step " + N(DefaultBandStepDb) + " dB.") +
         Wrapped("Section: of the stretches (the loop plus its crossfade) starting every " +
                 N(SectionStepMs) + " ms, those whose loudness (K-weighted over the stretch) " +
                 "lies within " + N(SectionNearLoudestDb) +
                 " dB of the loudest stretch, the one whose " + N(SteadinessWindowMs) +
                 " ms RMS varies least: the sound, not the room tone around it. A loop more " +
                 "than " + N(LoopFarBelowTakeDb) +
                 " dB under the take's loudest 1.3 s, or too quiet to measure, is a warning.") +
         Wrapped("Seam: the tail may meet the head up to " + N(SeamSearchMs) +
                 " ms either side of the loop's length, where the normalised "
                 "cross-correlation of the two over the crossfade is highest (the nearest "
                 "offset within 0.02 of it), if it reaches " +
                 N(SeamAlikeCorrelation) +
                 "; the loop is then resampled as a cycle to its buffer (a pitch change under "
                 "0.8 %). The fade keeps the blend's power for that correlation r: gains "
                 "a(1-t) and at, a = 1/sqrt(t^2 + (1-t)^2 + 2rt(1-t)), r held within " +
                 N(LeastFadeCorrelation) +
                 " and 1: equal gain for r = 1, equal power for r = 0. With --crossfade 0 the "
                 "section is a loop as it is, cut at the take's own rate and resampled as a "
                 "cycle.") +
         Wrapped(
             "Start: the loop is turned to start at its frame nearest zero on every "
             "channel, among those whose 10 ms level is no more than " +
             N(QuietStartAboveMedianDb) +
             " dB over its median, 10 ms or more away from its crossfade.") +
         Wrapped("High-pass: 2nd-order Butterworth at " + N(HighpassHz) +
                 " Hz, 12 dB an octave, run from the take's first sample: it takes out DC and "
                 "leaves 20 Hz within 0.3 dB (--no-highpass keeps the take as it is). A DC "
                 "offset of " +
                 N(DcOffsetNoted) + " or more is reported.") +
         Wrapped(
             "Channels: folded to mono at equal power, the LFE left out, and channels that "
             "are alike (dual mono) at their own level; a fold that loses more than " +
             N(FoldLossWarnedDb) +
             " dB (channels that cancel) is a warning: --channel left|right|mid|side picks "
             "one signal instead (mid (L+R)/2, side (L-R)/2).") +
         Wrapped("Cues: the sound starts where its 5 ms level comes within " +
                 N(CueOnsetBelowLoudestDb) + " dB of its loudest 5 ms and " +
                 N(CueOnsetAboveLeadDb) +
                 " dB above what leads up to it; where it is cut it fades out over " +
                 N(CueFadeOutMs) + " ms, and one cut within " + N(CueLoudAtCutDb) +
                 " dB of its loudest 10 ms is noted as cut while loud. A cue written under " +
                 N(QuietCueDbfs) + " dBFS is a warning (raise it with --gain).") +
         Wrapped("Over its loop: a normal cycle starts the roar " +
                 N(std::round(Window->EarliestSeconds * 1000)) + " to " +
                 N(std::round(Window->LatestSeconds * 1000)) +
                 " ms after the clunk (the clunk at stamp + " + N(DownCueDelayTicks) +
                 " ticks, the roar at stamp + " + N(LoopDelayTicks) + ", one tick either way, " +
                 N(TicksPerSecond) +
                 " ticks a second), and stops it as the whine starts. A cue is lowered only as "
                 "far as that overlap needs; with --loudness the loop is set under its target "
                 "instead, to leave its clunk the room, so cue and loop keep their balance. "
                 "What only a reversed lever can do is a note.") +
         Wrapped("With --loudness the true peak stays at or below " + N(TruePeakCeilingDbtp) +
                 " dBTP; the gain is lowered where it would not, and the report says so. A "
                 "take with nothing above " +
                 N(SilentDbfs) + " dBFS after its gain is refused as silent; one with " +
                 std::to_string(ClippedSamplesNoted) +
                 " or more samples at full scale in runs of three is noted as clipped.");
}

// The rates listed and the defaults come from the rules themselves, so the
// help cannot drift from what fit does.
std::string FitHelp() {
  std::string Rates;
  for (int Rate : UsualLoopRates(1)) Rates += (Rates.empty() ? "" : ", ") + std::to_string(Rate);
  // Worked numbers for the rule on whole frames: 1.3 s at 22050 Hz are 28665 frames, but at 11025
  // Hz they are 14332.5, and that half frame is why the text names 11025 as refused.
  return std::string(
             "Four forms:\n"
             "  gearwind fit IN --slot N -o SOUNDDIR             one recording into one slot\n"
             "  gearwind fit IN --slots 1,4,7,10,13 -o SOUNDDIR  one recording into several\n"
             "  gearwind fit FOLDER -o SOUNDDIR [--map FILE]     a folder of recordings\n"
             "  gearwind fit ROAR --bands -o SOUNDDIR            one roar into all five loops\n"
             "IN is any file libsndfile reads: WAV (PCM, float, ADPCM, extensible, any\n"
             "channels), FLAC, Ogg Vorbis, Opus, MP3 (its encoder delay removed), recorded at\n" +
             std::to_string(LowestSourceRate) + " to " + std::to_string(HighestSourceRate) +
             " Hz (a file outside that range is refused). Each slot's file\n"
             "comes out as the gauge loads it: RIFF WAVE, PCM 16-bit, mono (or --stereo),\n"
             "resampled with libsoxr at very high quality, TPDF dither with a fixed seed (the\n"
             "same input gives the same bytes).\n"
             "A recording is read as a stream, never whole: one pass finds its length, the\n"
             "levels that choose a loop's section and a cue's start, and its loudness, then\n"
             "only what each slot keeps is read again and resampled. A take of hours costs a\n"
             "few tens of MB and about the time one reading of it takes.\n"
             "\n"
             "Loops (slots 1, 4, 7, 10, 13) are exactly one 1.3 s loop buffer and seamless:\n"
             "the recording must hold the buffer plus the crossfade. The buffer is sized in\n"
             "bytes, so a loop needs a rate whose buffer ends on a whole frame (a multiple of\n"
             "10 Hz), such as ") +
         Rates +
         ";\n11025 is refused.\n"
         "Cues (up 2, 5, 8, 11, 14: 1.3 s; down 3, 6, 9, 12, 15: 0.5 s) start where their\n"
         "sound starts and are cut to their buffer; a shorter one stays as it is. --from\n"
         "and --to (seconds) keep a loop's section, or a cue, in that part of the take.\n"
         "--candidates N lists a loop's N best sections (each with its --from and --to)\n"
         "and writes a preview of each into SOUNDDIR (SLOTFILE_candidateK.wav, the loop\n"
         "three times round); no slot file is written then.\n"
         "\n"
         "Loudness: --loudness LUFS brings slot 13's loop there (EBU R128, as looped; a\n"
         "mono file is measured as heard on both speakers, R128's dual mono, so mono and\n"
         "--stereo folders at one target sound alike); each faster band's loop is\n"
         "--band-step dB louder (it needs --loudness, or --bands); a cue keeps its level\n"
         "against its band's loop as in the recordings, or --cue-gain DB against it.\n"
         "\n"
         "Defaults, and how fit judges a take:\n" +
         FitRules() + "\n" +
         "A folder is matched by file name, letter case aside (QUAV_A320_gear_1.flac for\n"
         "slot 1), and by its map (fit.map, or --map): lines SLOT SOURCE [GAIN_DB], SLOT a\n"
         "number or a slot file's name, SOURCE in quotes when it has spaces, # comments.\n"
         "A name one slip from a slot's (QUAV_A320_gear_1_dm.wav, gaer, A32O, a prefix left\n"
         "off, QUAV_A320_gear_2.flac.wav) is not used: fit names it with the mv that gives\n"
         "it the slot's name, as check does for a Sound folder.\n"
         "Numbers, in the map and on the command line, are decimal (12, -2.5, 1e3; no hex).\n"
         "\n" +
         BandsHelp() + "\n" + PreviewHelp() +
         "\n"
         "No file is replaced without --force. No recording is replaced at all, except by\n"
         "--in-place, which keeps every file it replaces as FILE.orig (or FILE.orig.1,\n"
         "FILE.orig.2, ... when that name is taken; a kept file is never replaced), so that\n"
         "a folder can be refitted where it lies: gearwind fit Sound -o Sound --in-place,\n"
         "or one file: gearwind fit Sound/FILE --slot N -o Sound --in-place. A slot file\n"
         "that is a link is replaced itself; the file it leads to is never written. The\n"
         "files appear all together or none does, and only regular files are written.\n" +
         NonUtf8JsonHelp +
         "Exit status: 0 done; 1 an output could not be written, or memory ran out; 2 bad\n"
         "usage or bad input;\n" STOP_STATUS_HELP
         ".\n"
         "A report that cannot be printed once the files are written is status 1 too, and the\n"
         "message says the files are written. A warning (the file is made, but will not\n"
         "sound as meant) leaves the status 0.\n"
         "Example: gearwind fit roar.wav --slots 1,4,7,10,13 -o Sound --loudness -20";
}

// ---- Mistyped commands and options -----------------------------------------

std::string Joined(const std::vector<std::string>& Names) {
  // The comma goes in front of each name after the first, so a list of one has none and an empty
  // list gives an empty text.
  std::string Out;
  for (const auto& Name : Names) Out += (Out.empty() ? "" : ", ") + Name;
  return Out;
}

// After CLI11 refused the command line: a word that is not a command, or an
// option the command does not have, explained with the name meant. None
// when the mistake is of another kind, which CLI11's own message covers.
std::optional<std::string> ExplainMistype(CLI::App& App, int argc, char** argv) {
  std::vector<std::string> Commands;
  // Given a filter, get_subcommands returns the commands registered with App. Without one it would
  // return only those parsed, which is of no use after a failed parse.
  for (const CLI::App* Sub : App.get_subcommands([](const CLI::App*) { return true; }))
    Commands.push_back(Sub->get_name());

  int At = 1;
  // Looks at the options in front of the command. Help options are passed over, and any other is
  // answered at once: gearwind itself has no more, so it was either mistyped or belongs after the
  // command. A lone "-" counts as a word and ends the loop.
  for (; At < argc && argv[At][0] == '-' && std::string_view(argv[At]) != "-"; ++At) {
    const std::string Arg = argv[At];
    if (Arg == "-h" || Arg == "--help") continue;
    // Only the part before '=' is compared. Without an '=' find gives npos and substr takes the
    // whole word.
    const auto Meant = Nearest(Arg.substr(0, Arg.find('=')), {"--help"});
    return "'" + Arg + "' is not an option of gearwind itself; " +
           (Meant ? "did you mean " + *Meant + "?"
                  : "a command's options go after it, as in gearwind render FILE -o OUT.wav.") +
           "\nRun 'gearwind --help' for the commands.";
  }
  // No command was given at all, which is not a mistype; CLI11's own message says that one is
  // required.
  if (At >= argc) return std::nullopt;
  const std::string Word = argv[At];
  CLI::App* Command = nullptr;
  for (CLI::App* Sub : App.get_subcommands([](CLI::App*) { return true; }))
    if (Sub->get_name() == Word) Command = Sub;
  if (Command == nullptr) {
    const auto Meant = Nearest(Word, Commands);
    return "'" + Word + "' is not a command; " +
           (Meant ? "did you mean " + *Meant + "?" : "the commands are " + Joined(Commands) + ".") +
           "\nRun 'gearwind --help' for what each does.";
  }

  // CLI11 keeps option names without their dashes, so they are put back here to match the words of
  // the command line. Valued holds long and short forms together.
  std::vector<std::string> Longs;
  std::vector<char> Shorts;
  std::vector<std::string> Valued;  // options that take the next word as their value
  for (const CLI::Option* Option : Command->get_options()) {
    // Flags have a least count of 0 and take no word after them. Positional arguments are left out
    // because they are not introduced by a name.
    const bool TakesValue = Option->get_items_expected_min() > 0 && !Option->get_positional();
    for (const auto& Name : Option->get_lnames()) {
      Longs.push_back("--" + Name);
      if (TakesValue) Valued.push_back("--" + Name);
    }
    for (const auto& Name : Option->get_snames()) {
      Shorts.push_back(Name[0]);
      if (TakesValue) Valued.push_back("-" + Name);
    }
  }
  // Goes through the words after the command much as the parser does. After "--" nothing is an
  // option any more, and a lone "-" is a value, the name of standard output.
  for (int I = At + 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--") break;
    if (Arg.size() < 2 || Arg[0] != '-') continue;
    std::string Name = Arg.substr(0, Arg.find('='));
    bool Known = false;
    if (Arg[1] == '-') {
      Known = std::find(Longs.begin(), Longs.end(), Name) != Longs.end();
    } else {
      // A short option is known by its first letter. In -oflight.wav the rest of the word is the
      // value, so the search goes on with the next word and does not skip it as a value.
      Name = Arg.substr(0, 2);
      Known = std::find(Shorts.begin(), Shorts.end(), Arg[1]) != Shorts.end();
      if (Known && Arg.size() > 2) continue;  // -oVALUE
    }
    if (!Known) {
      const auto Meant = Nearest(Name, Longs);
      return "'" + Name + "' is not an option of " + Word + "; " +
             (Meant ? "did you mean " + *Meant + "?" : "its options are " + Joined(Longs) + ".") +
             "\nRun 'gearwind " + Word + " --help' for what each does.";
    }
    // In --loudness -20 the second word is the option's value. Stepping over it keeps "-20" from
    // being reported as an unknown option '-2'. In --loudness=-20 the value is part of the same
    // word, so nothing is skipped.
    if (Arg.find('=') == std::string::npos &&
        std::find(Valued.begin(), Valued.end(), Name) != Valued.end())
      ++I;  // its value, which may well begin with '-'
  }
  // The command and its options are all known, so the mistake lies elsewhere, such as a required
  // argument left out, and the caller falls back on CLI11's message.
  return std::nullopt;
}

// The one rule for every option and argument that takes a value, a path or
// a number: an empty one is a mistake, named as such, and never taken for
// the option left out.
void RefuseEmptyValues(CLI::App& App) {
  // A CLI11 validator accepts a value by returning an empty string; any other text is the error
  // message.
  const CLI::Validator NotEmpty(
      [](std::string& Value) {
        return Value.empty() ? std::string("the value is empty; give one, or leave the option out")
                             : std::string();
      },
      "", "NotEmpty");
  // Reaches only the commands and options registered when it is called, so a command added later
  // would be missed. Flags have a least count of 0 and are passed over.
  for (CLI::App* Command : App.get_subcommands([](CLI::App*) { return true; }))
    for (CLI::Option* Option : Command->get_options())
      if (Option->get_items_expected_min() > 0) Option->check(NotEmpty);
}

}  // namespace

// Works in three stages: declare the commands and their options, parse the command line, then run
// the chosen command inside the try block that turns exceptions into exit statuses. A mistake the
// parser finds ends the program before the stop handlers are set and before any command has begun.
int main(int argc, char** argv) {
  CLI::App App(Overview, "gearwind");
  App.footer(Examples);
  // Sets both the least and the most to one, so exactly one of the command tests further down is
  // true after a successful parse.
  App.require_subcommand(1);

  // CLI11 keeps references to the variables its options are bound to and fills them during the
  // parse. They are locals of main for that reason, and must not move or go away before the parse.
  RenderArgs Render;
  CLI::App* RenderCmd = App.add_subcommand(
      "render", "Run a scenario through the gauge; write audio, timeline, trace");
  RenderCmd
      ->add_option("SCENARIO", Render.Scenarios,
                   "scenario file or snapshot CSV; several snapshot CSVs are one flight,\n"
                   "in the order given (a file that starts a new install, as the\n"
                   "recorder's do, goes on where the one before ends, and the gauge is\n"
                   "killed and installed again there)")
      ->required()
      ->type_name("FILE");
  RenderCmd
      ->add_option("-o,--output", Render.Output,
                   "audio the pilot hears, 44.1 kHz stereo 16-bit: WAV (RF64 past 4 GiB),\n"
                   "or FLAC or Ogg Vorbis by the name's extension (default, when no\n"
                   "output is named: SCENARIO's name .wav); - for standard output (WAV),\n"
                   "with the summary on standard error then")
      ->type_name("OUT.wav|OUT.flac|OUT.ogg");
  RenderCmd
      ->add_option("--from", Render.From,
                   "deliver only from this time on (seconds, as the snapshots count\n"
                   "them, files joined); the gauge still runs from the first update")
      ->type_name("SECONDS");
  RenderCmd->add_option("--to", Render.To, "deliver only up to this time (seconds)")
      ->type_name("SECONDS");
  RenderCmd
      ->add_option("--sounds", Render.Sounds, "the Sound folder to load (default: the demo set)")
      ->type_name("DIR");
  RenderCmd->add_option("--timeline", Render.Timeline, "the timeline picture")
      ->type_name("OUT.png|OUT.svg");
  RenderCmd->add_option("--trace", Render.Trace, "the device-call trace; - for standard output")
      ->type_name("OUT.csv");
  RenderCmd->add_flag("--explain", Render.Explain,
                      "after the sound events, each stretch in which the gauge stayed quiet\n"
                      "where a listener might expect a sound, with a reason code and why");
  RenderCmd
      ->add_option("--events", Render.Events,
                   "every sound event and quiet episode as JSON; - for standard output")
      ->type_name("OUT.json");
  RenderCmd
      ->add_option(
          "--module", Render.Module,
          std::string("the gauge module (default: ") + ModuleFileName + "\nnext to gearwind)")
      ->type_name("PATH");
  // A vector option takes several words by default. expected(1) limits each --also to the word
  // after it, so that it does not take in the scenario as well, and TakeAll gathers the values of
  // a repeated --also instead of refusing it.
  RenderCmd
      ->add_option("--also", Render.Also,
                   "another gauge module on the panel, after the sound gauge (repeat it\n"
                   "for more); the trace and sound events stay the sound gauge's. What\n"
                   "such a module writes goes to the render's scratch folder and is\n"
                   "removed with it: a recorder's files are not kept")
      ->type_name("MODULE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  RenderCmd->footer(std::string(ScenarioHelp) + "\n\n" + ExplainHelp);

  std::string SnapshotsScenario;
  // Starts out as the name of standard output, so leaving -o out takes the same path as giving it
  // that name.
  std::string SnapshotsOutput(StandardOutputName);
  CLI::App* SnapshotsCmd = App.add_subcommand(
      "snapshots", "Write the snapshot stream a scenario derives, one CSV row per update");
  SnapshotsCmd->add_option("SCENARIO", SnapshotsScenario, "scenario file or snapshot CSV")
      ->required()
      ->type_name("FILE");
  SnapshotsCmd
      ->add_option("-o,--output", SnapshotsOutput,
                   "where to write the CSV (default: -, standard output)")
      ->type_name("OUT.csv");
  SnapshotsCmd->footer(
      "The rows are what render feeds the host, update by update: the header\n"
      "time,tick,airspeed,lever,position, then each update's time in seconds and the four host\n"
      "values, every number in the shortest form that reads back as exactly that value. The\n"
      "result is itself a snapshot CSV that render and gaugehost read; rendered, its last row\n"
      "lasts as long as the one before it, which can end the audio up to an update away from\n"
      "the scenario's end.\n"
      "Example: gearwind snapshots flight.scn -o flight.csv");

  std::vector<std::string> CheckFolders;
  bool Json = false;
  CLI::App* CheckCmd =
      App.add_subcommand("check", "Check sound folders slot by slot, as the gauge will load them");
  CheckCmd->add_option("DIR", CheckFolders, "the sound folders")->required()->type_name("DIR");
  CheckCmd->add_flag("--json", Json, "JSON instead of text, one object per slot (see below)");
  CheckCmd->footer(
      "For each of the fifteen files: present or not, opens as a WAV file or not, PCM or not,\n"
      "its format, its data length against the buffer (1.3 s of the file's byte rate, 0.5 s\n"
      "for the _dn cues; longer data is cut, shorter padded with silence), and what the gauge\n"
      "does with the slot. PCM loads in any whole-byte sample width, channel count and rate;\n"
      "a format the DirectX of 1998 refused (not 8 or 16 bits, more than 2 channels, outside\n"
      "100 to 200000 Hz) loads with a warning.\n"
      "How each slot will sound, from the bytes loaded into its buffer: peak, true peak and\n"
      "integrated loudness (too short to measure under 0.4 s); for a loop its seam (the jump\n"
      "at the wrap against the 99.9th percentile of the steps inside, the 10 ms RMS on each\n"
      "side); for a cue the loudest sum over its band's loop. A loop cut or padded, a seam\n"
      "that clicks, a cue that clips over its loop: warnings, listed, exit status still 0.\n"
      "Where gearwind fit can fix a file, the command is printed: a refit in place, which\n"
      "keeps the original as FILE.orig (FILE.orig.1, ... when that is taken). A file found\n"
      "in other letter case is named (the gauge opens it); a missing one's near names in the\n"
      "folder (\"_down\" for \"_dn\", \".wave\", a missing underscore, a stray space, a key\n"
      "slipped or two swapped as in \"_dm\", \"gaer\", \"A32O\", \".flac.wav\", ...), which the\n"
      "gauge will not open, are given with the command that fixes the first: the mv that\n"
      "renames it, or the gearwind fit that converts a recording in another format.\n"
      "Several folders are checked in turn, then summed up, one line each.\n"
      "--json: for one folder, an array of fifteen objects; for several, an object\n"
      "{\"folders\": [{\"folder\", \"passes\", \"advice\", \"slots\": [fifteen objects]}],\n"
      "\"passed\", \"failed\"}. A slot's \"reason\" is a sentence; its \"reason_code\" is one "
      "of:\n" +
      ReasonCodeHelp() + NonUtf8JsonHelp +
      "Exit status 0 when every folder's fifteen slots load their sound, 1 when a slot of any\n"
      "folder stays empty or holds only silence (or a folder cannot be checked), 2 on usage\n"
      "errors (a folder that is not one: missing, a file, a link that loops or leads nowhere;\n"
      "then none is checked);\n" STOP_STATUS_HELP
      ".\n"
      "Example: gearwind check MySounds OtherSounds --json");

  std::string SoundsFolder;
  bool Force = false;
  CLI::App* SoundsCmd =
      App.add_subcommand("sounds", "Write the demo set of fifteen sound files into a folder");
  SoundsCmd->add_option("DIR", SoundsFolder, "the folder to write into (made if missing)")
      ->required()
      ->type_name("DIR");
  SoundsCmd->add_flag("--force", Force, "write over sound files of the same names in DIR");
  SoundsCmd->footer(
      "Synthesized here: a wind roar per band (filtered noise, brighter and louder for faster\n"
      "bands, exactly 1.3 s and seamless as a loop), an extension clunk (0.5 s) and a\n"
      "retraction whine (1.3 s) per band; 16-bit mono PCM at 22.05 kHz. Files already in DIR\n"
      "under those names are left alone (exit status 2) unless --force is given.");

  // Begins with the defaults of FitOptions. The values read as text are copied into it after the
  // parse, and only those that were given, so an option left out keeps its default there.
  FitOptions Fit;
  std::string FitInput, FitOutput, FitMap;
  // fit's numbers are kept as text here and read after parsing by the rule
  // the file readers use (OptionNumber), so that hex, blanks and an empty
  // value are refused as they are in a file, not taken or dropped.
  struct NumberText {
    // Serves twice: as the name registered with CLI11, and in the message when the text is not a
    // number.
    const char* Name;
    // Null until AddNumber has registered the option. Said reads through it, so it may be asked
    // only after that.
    CLI::Option* Given = nullptr;
    std::string Text = {};
    bool Said() const { return Given->count() > 0; }
    // Ask Said first: for an option left out Text is empty, which is refused and does not mean a
    // default.
    double Number() const { return OptionNumber(Name, Text); }
  };
  NumberText FitSlot{"--slot"}, FitRate{"--rate"}, FitCrossfade{"--crossfade"}, FitFrom{"--from"},
      FitTo{"--to"}, FitLoudness{"--loudness"}, FitBandStep{"--band-step"},
      FitCueGain{"--cue-gain"}, FitGain{"--gain"}, FitCandidates{"--candidates"},
      FitTakeBand{"--band"}, FitPitchStep{"--pitch-step"}, FitBrightnessStep{"--brightness-step"};
  std::string FitUpCue, FitDownCue, FitPreview, FitPicture;
  std::vector<std::string> FitSlots;
  CLI::App* FitCmd = App.add_subcommand(
      "fit", "Make recordings into the gauge's sound files: loops seamless, levels set");
  FitCmd->add_option("IN", FitInput, "a recording, or a folder of them")
      ->required()
      ->type_name("FILE|FOLDER");
  // Registers the option with its text as the target, so CLI11 does not convert it, and notes the
  // option in Into for Said. It returns the option so that another can be made to exclude it.
  auto AddNumber = [FitCmd](NumberText& Into, const std::string& Help, const char* Type) {
    Into.Given = FitCmd->add_option(Into.Name, Into.Text, Help)->type_name(Type);
    return Into.Given;
  };
  // Kept because --slots excludes it. The two would fill the same list, and the exclusion holds
  // whichever comes first on the command line.
  CLI::Option* SlotOption = AddNumber(FitSlot, "the slot (1 to 15) the recording is for", "N");
  // Split here rather than by CLI11, which passes over an empty item ("1,,4").
  FitCmd
      ->add_option("--slots", FitSlots, "several slots from the one recording, such as 1,4,7,10,13")
      ->type_name("LIST")
      ->excludes(SlotOption);
  FitCmd->add_option("-o,--output", FitOutput, "the sound folder to write into (it must exist)")
      ->required()
      ->type_name("SOUNDDIR");
  CLI::Option* MapOption =
      FitCmd->add_option("--map", FitMap, "a folder's map file (default: FOLDER/fit.map)")
          ->type_name("FILE");
  AddNumber(FitRate, "output rate in Hz (default 22050)", "HZ");
  FitCmd->add_flag("--stereo", Fit.Stereo, "write stereo files (default mono)");
  AddNumber(FitCrossfade, "a loop's crossfade (default 100 ms)", "MS");
  AddNumber(FitFrom, "a loop's section, or a cue, lies after this (seconds)", "S");
  AddNumber(FitTo, "and before this (seconds)", "S");
  AddNumber(FitLoudness, "slot 13's loop at this integrated loudness", "LUFS");
  AddNumber(FitBandStep, "each faster band's loop this much louder (with --loudness)", "DB");
  AddNumber(FitCueGain, "cues this loud against their loop (with --loudness)", "DB");
  AddNumber(FitGain, "gain on the one recording, first (as a map's gain)", "DB");
  AddNumber(FitCandidates, "list a loop's N best sections, with a preview of each", "N");
  // A negative switch: it is turned round when Fit is filled, so leaving it out keeps the
  // high-pass on.
  bool FitNoHighpass = false;
  FitCmd->add_flag("--no-highpass", FitNoHighpass, "keep DC and sub-audio (no 10 Hz high-pass)");
  std::string FitChannel;
  // The names are checked during the parse, so a wrong one is refused before ChannelPickByName is
  // asked.
  FitCmd
      ->add_option("--channel", FitChannel,
                   "the one signal of a stereo take for a mono file: left, right, mid or side")
      ->check(CLI::IsMember({"left", "right", "mid", "side"}))
      ->type_name("WHICH");
  FitCmd->add_flag("--json", Fit.Json, "the report as JSON");
  // Kept so that --in-place can exclude it: one replaces files outright, the other keeps each of
  // them first, and a command has to choose.
  CLI::Option* FitForce = FitCmd->add_flag("--force", Fit.Force, "replace files that are there");
  FitCmd
      ->add_flag("--in-place", Fit.InPlace,
                 "replace files that are there, each kept first as FILE.orig (FILE.orig.1,\n"
                 "... when that is taken); they may be the recordings fitted")
      ->excludes(FitForce);
  FitCmd->add_flag("--bands", Fit.Bands,
                   "IN is one roar: make all five loops from it, each band a level,\n"
                   "pitch and brightness step from the take's (see below)");
  AddNumber(FitTakeBand, "with --bands: the band the take is for (default 3)", "N");
  AddNumber(FitPitchStep, "with --bands: each band up reads the take this much faster", "RATIO");
  AddNumber(FitBrightnessStep, "with --bands: each band up this much more above the shelf's corner",
            "DB");
  FitCmd->add_option("--up-cue", FitUpCue, "with --bands: the whine's take, for all five bands")
      ->type_name("FILE");
  FitCmd->add_option("--down-cue", FitDownCue, "with --bands: the clunk's take, for all five")
      ->type_name("FILE");
  FitCmd
      ->add_option("--preview", FitPreview,
                   "each band's normal cycle as the gauge plays it, for the ear")
      ->type_name("OUT.wav");
  FitCmd
      ->add_option("--report", FitPicture,
                   "a picture of each slot: the take, the section, the level, the seam")
      ->type_name("OUT.png|OUT.svg");
  // The footers are built on every run, before the parse, whichever command was asked for. What
  // FitHelp calls therefore runs for gearwind demo too, and an exception there would come outside
  // the try block below.
  FitCmd->footer(FitHelp());

  std::string DemoFolder = "out/demo";
  std::string DemoModule;
  CLI::App* DemoCmd = App.add_subcommand(
      "demo", "Make the demo sounds and render one gear cycle; print what happened");
  DemoCmd->add_option("OUTDIR", DemoFolder, "where to write (default out/demo)")->type_name("DIR");
  DemoCmd->add_option("--module", DemoModule, "the gauge module (default: next to gearwind)")
      ->type_name("PATH");
  DemoCmd->footer(
      "Writes OUTDIR/Sound (the demo set), the bundled scenario overview_cycle.scn (170 knots,\n"
      "lever down, gear down and locked, slowing to 150, lever up, retraction), and its\n"
      "render: overview_cycle.wav, overview_cycle.png and overview_cycle_trace.csv. A demo\n"
      "run again writes over what an earlier one wrote there.");

  InstallArgs Install;
  CLI::App* InstallCmd = AddInstallCommand(App, Install);

  // Has to stand after the last command is added, install included, because it reaches only the
  // options already registered.
  RefuseEmptyValues(App);
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    // A request for help arrives as a ParseError too, with exit code 0, and is no mistake. Real
    // mistakes are first tried as mistyped names, which gives a closer message than CLI11's own.
    if (Error.get_exit_code() != 0) {
      if (const auto Explained = ExplainMistype(App, argc, argv)) {
        std::fprintf(stderr, "gearwind: %s\n", Explained->c_str());
        return ExitUsage;
      }
    }
    // Prints the help or the error message and returns CLI11's own code. Those codes are not part
    // of this tool's interface, so anything but 0 becomes 2.
    const int Code = App.exit(Error);
    return Code == 0 ? ExitDone : ExitUsage;
  }

  // Set before the first command runs, so that a stop during its work can be answered by clearing
  // away what it has made.
  InstallStopHandlers("gearwind", {host::ModuleRunning, host::ModuleCallRunning});
  // A closed pipe or a file size limit is an output that failed, reported
  // as such, with the temporary files cleared away; not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  host::TakeFileSizeLimitAsWriteFailure();
  try {
    // Overwritten by the command that runs; the parse has already made sure that there is one.
    int Status = ExitUsage;
    if (*RenderCmd) Status = RunRender(Render);
    if (*SnapshotsCmd) Status = RunSnapshots(SnapshotsScenario, SnapshotsOutput);
    if (*CheckCmd) Status = RunCheck(CheckFolders, Json);
    if (*FitCmd) {
      Fit.Input = FitInput;
      Fit.OutputFolder = FitOutput;
      if (FitSlot.Said()) Fit.Slots = {OptionWholeNumber(FitSlot.Name, FitSlot.Text)};
      for (const std::string& List : FitSlots)
        for (std::size_t From = 0; From <= List.size();) {
          const std::size_t Comma = std::min(List.find(',', From), List.size());
          Fit.Slots.push_back(OptionWholeNumber("--slots", List.substr(From, Comma - From)));
          From = Comma + 1;
        }
      if (MapOption->count() > 0) {
        if (FitMap.empty()) throw InputError("--map '': give the map file's name");
        Fit.Map = FitMap;
      }
      if (FitRate.Said()) Fit.Rate = OptionWholeNumber(FitRate.Name, FitRate.Text);
      if (FitCrossfade.Said()) Fit.CrossfadeMs = FitCrossfade.Number();
      if (FitFrom.Said()) Fit.From = FitFrom.Number();
      if (FitTo.Said()) Fit.To = FitTo.Number();
      if (FitLoudness.Said()) Fit.LoudnessLufs = FitLoudness.Number();
      if (FitBandStep.Said()) Fit.BandStepDb = FitBandStep.Number();
      if (FitCueGain.Said()) Fit.CueGainDb = FitCueGain.Number();
      if (FitGain.Said()) Fit.GainDb = FitGain.Number();
      // Recorded apart from the value, so that a step given at its default size can be told from
      // one left out.
      Fit.BandStepGiven = FitBandStep.Said();
      if (FitCandidates.Said())
        Fit.Candidates = OptionWholeNumber(FitCandidates.Name, FitCandidates.Text);
      Fit.Highpass = !FitNoHighpass;
      // An empty text can only mean that the option was left out, since RefuseEmptyValues turned
      // down an empty value during the parse.
      if (!FitChannel.empty()) Fit.Channel = ChannelPickByName(FitChannel);
      if (FitTakeBand.Said()) Fit.TakeBand = OptionWholeNumber(FitTakeBand.Name, FitTakeBand.Text);
      if (FitPitchStep.Said()) Fit.PitchStep = FitPitchStep.Number();
      if (FitBrightnessStep.Said()) Fit.BrightnessStepDb = FitBrightnessStep.Number();
      if (!FitUpCue.empty()) Fit.UpCueTake = FitUpCue;
      if (!FitDownCue.empty()) Fit.DownCueTake = FitDownCue;
      if (!FitPreview.empty()) Fit.Preview = FitPreview;
      if (!FitPicture.empty()) Fit.Picture = FitPicture;
      // The drawing is handed over as a callback, so RunFit can make the picture without naming
      // the timeline code itself. The format follows the extension of the path it passes.
      Fit.DrawPicture = [](const FitReport& Report, const fs::path& Path) {
        DrawFitReport(Report, Path, PictureFormatOf(Path));
      };
      Status = RunFit(Fit, std::cout, std::cerr);
    }
    if (*SoundsCmd) Status = RunSounds(SoundsFolder, Force);
    if (*DemoCmd) Status = RunDemo(DemoFolder, DemoModule);
    if (*InstallCmd) Status = RunInstall(Install);
    // Reached only when the command returned; an exception goes straight to the handlers below.
    ReleaseDrawingCaches();
    return Status;
  } catch (const Interrupted& Stop) {
    // The status comes from ReportInterrupted and not from the three constants, because it depends
    // on the signal that stopped the run.
    return ReportInterrupted(Stop);
  } catch (const InputError& Error) {
    std::fprintf(stderr, "gearwind: %s\n", Error.what());
    return ExitUsage;
  } catch (const UsageError& Error) {
    std::fprintf(stderr, "gearwind: %s\n", Error.what());
    return ExitUsage;
  } catch (const OutputRefused& Error) {
    std::fprintf(stderr, "gearwind: %s\n", Error.what());
    return ExitUsage;
  } catch (const std::exception& Error) {
    // Takes the failures that have no handler of their own. The handlers are tried in order and
    // UsageError is itself a std::exception, so this one must stay last, or a usage mistake would
    // end in status 1 and not 2.
    std::fprintf(stderr, "gearwind: %s\n", Error.what());
    return ExitFailed;
  }
}
