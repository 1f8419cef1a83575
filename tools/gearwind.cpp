// gearwind: the panel builder's tool. Runs flights through the real gauge
// module in the host stand-in and shows what it does: the audio the pilot
// hears, a timeline picture, the trace of every sound-device call; checks a
// sound folder as the gauge will load it; makes a demo sound set.
//
// Exit status: 0 done; 1 the gauge, a sound folder or an output failed;
// 2 bad usage or bad input (the message names the file and line).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "platform/posix/standin.h"
#include "tools/audio_file.h"
#include "tools/demo_sounds.h"
#include "tools/input_error.h"
#include "tools/output_file.h"
#include "tools/render.h"
#include "tools/scenario.h"
#include "tools/sound_check.h"
#include "tools/sound_events.h"
#include "tools/sound_stage.h"
#include "tools/timeline.h"

namespace fs = std::filesystem;
using namespace gearwind;

namespace {

constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The included file supplies the initialiser itself, so it must hold string literals and no
// semicolon. RunDemo both parses this text and writes it out as the scenario's copy.
const char* const DefaultScenarioText =
#include "default_scenario.inc"
    ;
// The stem of the demo's .scn, .wav, .png and _trace.csv files. The footer of the demo command
// writes these names out in full and has to follow a change here.
constexpr const char* DefaultScenarioName = "overview_cycle";

// A usage mistake found after parsing (an output the tool cannot write,
// a module that is not there).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ctrl-C during a render: the render stops at the next chance and the
// temporary outputs are removed on the way out, so nothing is left half.
volatile std::sig_atomic_t StopRequested = 0;

// A signal handler may do very little, so this one only sets the flag. Throwing and cleaning up
// are left to StopIfAsked, which runs in normal code.
extern "C" void RequestStop(int) {
  StopRequested = 1;
}

class Interrupted : public std::runtime_error {
 public:
  // The message holds for a render because the exception is thrown from inside RenderFlight's
  // callbacks, which is before RenderToFiles commits its outputs.
  Interrupted() : std::runtime_error("interrupted; no output written") {}
};

// Turns the flag into an exception, so that destructors run on the way out. A stop takes effect
// only where this is called: at each progress report and each block of audio.
void StopIfAsked() {
  if (StopRequested) throw Interrupted();
}

// Shows how far a render is, on stderr, when someone can see it there or
// when the render takes long enough to be worth a word.
class ProgressLine {
 public:
  // Whether stderr is a terminal is settled once. It decides both how often progress is shown and
  // whether a line is rewritten in place or a new one added.
  ProgressLine() : Terminal(isatty(STDERR_FILENO) == 1), Began(Clock::now()) {}
  // Covers the way out by exception: the unfinished progress line is ended first, so that the
  // error message starts on a line of its own.
  ~ProgressLine() { Finish(); }

  void operator()(std::size_t Done, std::size_t Total) {
    // Comes before the early returns below, so that a stop is noticed even when no progress is due
    // to be printed.
    StopIfAsked();
    const auto Now = Clock::now();
    const auto Since = Now - Began;
    // Into a file or pipe nothing is written for the first three seconds, so short renders leave
    // no progress in logs.
    if (!Terminal && Since < std::chrono::seconds(3)) return;
    const auto Gap = Terminal ? std::chrono::milliseconds(150) : std::chrono::milliseconds(5000);
    // The first report has no earlier one to keep a distance from, and the last (Done equal to
    // Total) is let through whatever the gap. On a terminal, after a report at 1000 ms, a call at
    // 1100 ms is dropped and one at 1150 ms is printed.
    if (Shown && Now - Last < Gap && Done < Total) return;
    Last = Now;
    Shown = true;
    // On a terminal the carriage return overwrites the line before; elsewhere each report is a
    // line of its own. The percentage is rounded down, so 2 of 3 shows 66, and a Total of zero
    // shows 100 instead of dividing by it.
    std::fprintf(stderr, "%sgearwind: rendering update %zu of %zu (%zu%%)%s", Terminal ? "\r" : "",
                 Done, Total, Total ? Done * 100 / Total : 100, Terminal ? "" : "\n");
    std::fflush(stderr);
  }

  // Clearing Shown makes a second call do nothing, which matters because RenderToFiles calls this
  // and the destructor calls it again.
  void Finish() {
    if (Shown && Terminal) std::fputc('\n', stderr);
    Shown = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool Terminal;
  bool Shown = false;
  // Last has a meaning only once Shown is true; operator() sets the two together.
  Clock::time_point Began, Last;
};

// A module named with --module that does not exist is the user's mistake and throws UsageError. A
// missing default module throws ModuleError, with advice on how to build it.
fs::path ModuleToUse(const std::string& Given) {
  if (!Given.empty()) {
    if (!fs::is_regular_file(Given))
      throw UsageError("--module " + Given + ": no such file; expected the gauge module (" +
                       ModuleFileName + ")");
    // Made absolute so that the path no longer depends on the working directory.
    return fs::absolute(Given);
  }
  const fs::path Default = DefaultModulePath();
  if (!fs::is_regular_file(Default))
    throw ModuleError("the gauge module " + Default.string() +
                      " is not there; build it (cmake --build --preset native) or name one "
                      "with --module");
  return Default;
}

// An empty member means that output was not asked for. These are the final paths; the temporary
// ones stay inside RenderToFiles.
struct RenderOutputs {
  std::optional<fs::path> Audio, Timeline, Trace;
};

// Renders Run with the sounds of SoundFolder (the demo set when none) and
// writes the outputs asked for; all of them appear together or none does.
RenderResult RenderToFiles(const Flight& Run, const std::string& Title, const fs::path& Module,
                           const std::optional<fs::path>& SoundFolder, const RenderOutputs& Out,
                           const std::vector<std::pair<fs::path, std::string>>& Extra = {}) {
  // The picture's format is settled before any output is set up or the flight is run, so a
  // timeline name that does not fit is refused at once and not after a long render.
  std::optional<PictureFormat> Picture;
  if (Out.Timeline) {
    try {
      Picture = PictureFormatOf(*Out.Timeline);
    } catch (const std::invalid_argument& Error) {
      throw UsageError(Error.what());
    }
  }

  // Declared before the WAV writer, and so destroyed after it: on an exception the writer is gone
  // before the set deals with its temporary files.
  OutputSet Outputs;
  std::optional<fs::path> AudioTemp, TimelineTemp, TraceTemp;
  // A path that cannot be written is a mistake on the command line, so the error is turned into a
  // UsageError and ends with status 2.
  try {
    if (Out.Audio) AudioTemp = Outputs.Add(*Out.Audio);
    if (Out.Timeline) TimelineTemp = Outputs.Add(*Out.Timeline);
    if (Out.Trace) TraceTemp = Outputs.Add(*Out.Trace);
  } catch (const std::runtime_error& Error) {
    throw UsageError(Error.what());
  }
  std::vector<fs::path> ExtraTemps;
  for (const auto& [Path, Text] : Extra) ExtraTemps.push_back(Outputs.Add(Path));

  std::optional<WavWriter> Audio;
  if (AudioTemp)
    Audio.emplace(*AudioTemp, static_cast<int>(standin::OutputRate), standin::OutputChannels);
  RenderResult Result;
  {
    // Nothing refers to Stage by name; it works through its constructor and destructor. The block
    // keeps it alive for exactly as long as the flight is rendered.
    SoundStage Stage(SoundFolder);
    ProgressLine Progress;
    // Stays an empty function when no audio was asked for, and RenderFlight is then given no place
    // to send samples.
    AudioSink Sink;
    if (Audio)
      Sink = [&Audio](const std::int16_t* Samples, std::size_t Frames) {
        // A second place to notice a stop, besides the progress report. The exception passes
        // through RenderFlight.
        StopIfAsked();
        // Frames counts one sample per channel, while the writer takes a count of single samples:
        // 100 stereo frames are 200 samples.
        Audio->Write({Samples, Frames * standin::OutputChannels});
      };
    // Passed by reference so that the time of the last report and Shown live in this one object.
    // With a copy, the Finish below would not know that a line was shown.
    Result = RenderFlight(Run, Module, Sink, std::ref(Progress));
    Progress.Finish();
  }
  Result.Title = Title;
  // The audio has to be closed before the commit, so that the file is complete when it appears
  // under its final name.
  if (Audio) Audio->Close();
  // Picture holds a value whenever TimelineTemp does, since both are set only if Out.Timeline is.
  if (TimelineTemp) DrawTimeline(Result, *TimelineTemp, *Picture);
  if (TraceTemp) WriteTextFile(*TraceTemp, FormatTraceCsv(Result.Trace));
  for (std::size_t I = 0; I < Extra.size(); ++I) WriteTextFile(ExtraTemps[I], Extra[I].second);
  // Comes after every output is written: an exception from any step above skips it, and then none
  // of the outputs appears.
  Outputs.Commit();

  // Faults are told after the commit, so the outputs are kept and the result still goes back to
  // the caller.
  for (const auto& Fault : Result.HostFaults)
    std::fprintf(stderr, "gearwind: the host saw a fault in the module: %s\n", Fault.c_str());
  return Result;
}

// With slots 3 and 7 empty this gives "13 of 15 sound slots loaded (empty: 3, 7; see gearwind
// check)". Slots count from 1 and SlotLoaded from 0, hence the Slot - 1.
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

void PrintRenderSummary(const RenderResult& Result, const RenderOutputs& Out,
                        std::size_t EventLimit) {
  char Span[96];
  // snprintf cuts the text to fit Span, so very large numbers shorten the line and do not run past
  // the buffer.
  std::snprintf(Span, sizeof Span, "%zu updates, %.2f s to %.2f s", Result.Snapshots.size(),
                Result.Start, Result.End);
  std::cout << Result.Title << ": " << Span << "; " << SlotsLoadedLine(Result) << "\n";
  if (Out.Audio) std::cout << "  audio     " << Out.Audio->string() << "\n";
  if (Out.Timeline) std::cout << "  timeline  " << Out.Timeline->string() << "\n";
  if (Out.Trace)
    std::cout << "  trace     " << Out.Trace->string() << " (" << Result.Trace.size()
              << " device calls)\n";
  std::cout << "Sound events:\n" << FormatSoundEvents(SoundEvents(Result), EventLimit);
}

// As the parser leaves them: an empty string means the option was not given, and RunRender turns
// that into an empty optional or a default.
struct RenderArgs {
  std::string Scenario;
  std::string Output, Sounds, Timeline, Trace, Module;
};

int RunRender(const RenderArgs& A) {
  // The input is read first, so a mistake in the scenario is reported before the module is looked
  // for or an output set up.
  const Flight Run = LoadInput(A.Scenario);
  RenderOutputs Out;
  // The paths are made absolute before the module runs. When no output is named, only the stem of
  // the scenario is kept, so flights/a.scn gives a.wav in the working directory and not beside the
  // scenario.
  if (!A.Output.empty()) Out.Audio = fs::absolute(A.Output);
  if (!A.Timeline.empty()) Out.Timeline = fs::absolute(A.Timeline);
  if (!A.Trace.empty()) Out.Trace = fs::absolute(A.Trace);
  // Asked for nothing, the pilot's audio is what a render is for.
  if (!Out.Audio && !Out.Timeline && !Out.Trace)
    Out.Audio = fs::absolute(fs::path(A.Scenario).stem().string() + ".wav");
  // Left empty when --sounds is missing, which makes RenderToFiles use the demo set.
  std::optional<fs::path> Sounds;
  if (!A.Sounds.empty()) Sounds = fs::absolute(A.Sounds);
  const fs::path Module = ModuleToUse(A.Module);
  const RenderResult Result =
      RenderToFiles(Run, fs::path(A.Scenario).filename().string(), Module, Sounds, Out);
  PrintRenderSummary(Result, Out, 40);
  return ExitDone;
}

int RunCheck(const std::string& Folder, bool Json) {
  std::vector<SlotCheck> Report;
  {
    // CheckSoundFolder takes no argument: the folder reaches it through Stage, which therefore has
    // to be alive during the call. Report is declared outside the block because it is printed
    // afterwards.
    SoundStage Stage{fs::path(Folder)};
    Report = CheckSoundFolder();
  }
  std::cout << (Json ? FormatCheckJson(Report) : FormatCheckText(Report, Folder));
  // With --json the advice goes to stderr, so that stdout holds nothing but the report for a
  // program to read.
  if (const auto Advice = FolderAdvice(fs::path(Folder), Report)) {
    if (Json)
      std::cerr << "gearwind: " << *Advice << "\n";
    else
      std::cout << *Advice << "\n";
  }
  return AllLoad(Report) ? ExitDone : ExitFailed;
}

int RunSounds(const std::string& Folder) {
  // The paths come back in slot order, slot 1 at index 0, which the listing below depends on.
  const auto Paths = WriteDemoSounds(Folder);
  std::cout << "Wrote the demo sound set, 16-bit mono PCM at 22.05 kHz, into " << Folder << ":\n";
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    std::cout << "  " << Paths[Slot - 1].filename().string() << "  (" << SlotTitle(Slot) << ")\n";
  return ExitDone;
}

int RunDemo(const std::string& Folder, const std::string& ModuleArg) {
  // Root is used for the work, while Folder, as the user typed it, is kept for the messages.
  const fs::path Root = fs::absolute(Folder);
  std::error_code Error;
  // A folder that already exists is not an error, so Error is tested and not the return value,
  // which is false in that case.
  fs::create_directories(Root, Error);
  if (Error) throw UsageError("cannot make the folder " + Folder + ": " + Error.message());
  // Looked for before the sounds are written, so without a module the demo stops with no more than
  // the folder made.
  const fs::path Module = ModuleToUse(ModuleArg);

  const std::string ScenarioFile = std::string(DefaultScenarioName) + ".scn";
  const Flight Run = ParseInput(DefaultScenarioText, ScenarioFile);
  const fs::path Sounds = Root / "Sound";
  // The render below loads its sounds from this folder, so they must be on disk first. They are
  // not part of its output set and stay there if the render fails.
  WriteDemoSounds(Sounds);

  RenderOutputs Out;
  Out.Audio = Root / (std::string(DefaultScenarioName) + ".wav");
  Out.Timeline = Root / (std::string(DefaultScenarioName) + ".png");
  Out.Trace = Root / (std::string(DefaultScenarioName) + "_trace.csv");
  const fs::path ScenarioCopy = Root / ScenarioFile;
  // The copy of the scenario goes along as an extra output, so it appears together with the audio,
  // picture and trace.
  const RenderResult Result =
      RenderToFiles(Run, "Demo: one gear cycle (" + ScenarioFile + ")", Module, Sounds, Out,
                    {{ScenarioCopy, DefaultScenarioText}});

  // Puts the file's name behind the folder as typed: with out/demo, the audio under Root is shown
  // as out/demo/overview_cycle.wav. This works because each path shown lies directly in Root.
  const auto Shown = [&Folder](const fs::path& Path) {
    return (fs::path(Folder) / Path.filename()).string();
  };
  const std::vector<std::pair<std::string, std::string>> Lines = {
      {Shown(Sounds) + "/", "the fifteen demo sound files"},
      {Shown(ScenarioCopy), "the scenario: one gear cycle, 170 to 150 knots"},
      {Shown(*Out.Audio), "what the pilot hears (44.1 kHz stereo)"},
      {Shown(*Out.Timeline), "the timeline picture"},
      {Shown(*Out.Trace),
       "every sound-device call of the updates (" + std::to_string(Result.Trace.size()) + " rows)"},
  };
  // The longest path sets the column and gets two spaces after it. With a width of 30, a path of
  // 14 characters gets 18. Width is never less than a path's size, so the unsigned subtraction
  // cannot wrap.
  std::size_t Width = 0;
  for (const auto& Line : Lines) Width = std::max(Width, Line.first.size());
  std::cout << "Demo written to " << Folder << ":\n";
  for (const auto& [Path, What] : Lines)
    std::cout << "  " << Path << std::string(Width + 2 - Path.size(), ' ') << What << "\n";
  std::cout << SlotsLoadedLine(Result) << ".\nSound events:\n"
            << FormatSoundEvents(SoundEvents(Result), 40);
  return ExitDone;
}

const char* const Overview =
    "gearwind runs the QUAV_Gear_Wind landing-gear sound gauge outside the simulator and shows\n"
    "what it does. The gauge plays, in the airspeed band of the moment (band 1: 180 knots and\n"
    "above, 2: 160, 3: 140, 4: 120, 5: 100; below 100 the roar is silenced), a clunk as the gear\n"
    "starts down, a looped wind roar while it hangs in the airflow, and a whine as it goes up.\n"
    "It loads fifteen WAV files from the simulator's Sound folder.";

// Repeats the exit statuses that the handlers in main produce, so the two have to be changed
// together.
const char* const Examples =
    "Examples:\n"
    "  gearwind demo                     demo sounds and one gear cycle, into out/demo\n"
    "  gearwind sounds MySounds          write the fifteen demo sound files\n"
    "  gearwind check MySounds           will the gauge load these files, and how?\n"
    "  gearwind render flight.scn --sounds MySounds -o flight.wav \\\n"
    "      --timeline flight.png --trace flight.csv\n"
    "\n"
    "Exit status: 0 done; 1 the gauge or an output failed, or (check) a slot stays empty or\n"
    "silent; 2 bad usage or bad input, with the file and line named.\n"
    "Run 'gearwind COMMAND --help' for each command.";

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
    "as a recorded flight gives it (nan and inf allowed).\n"
    "\n"
    "The trace has one row per call the gauge made on a sound buffer during an update:\n"
    "  update,tick,buffer,call,value   (buffer is the slot 1 to 15; value is GetStatus's status,\n"
    "                                   SetCurrentPosition's position, Play's flags, empty for "
    "Stop)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App App(Overview, "gearwind");
  App.footer(Examples);
  // Exactly one command must be given, so exactly one of the four tests after the parse holds.
  App.require_subcommand(1);

  // The parser keeps references to this struct and to the variables below and fills them during
  // App.parse, so they are declared here in main, where they live until the command has run.
  RenderArgs Render;
  CLI::App* RenderCmd = App.add_subcommand(
      "render", "Run a scenario through the gauge; write audio, timeline, trace");
  RenderCmd->add_option("SCENARIO", Render.Scenario, "scenario file or snapshot CSV")
      ->required()
      ->type_name("FILE");
  RenderCmd
      ->add_option("-o,--output", Render.Output,
                   "audio the pilot hears, WAV 44.1 kHz stereo 16-bit\n"
                   "(default, when no output is named: SCENARIO's name .wav)")
      ->type_name("OUT.wav");
  RenderCmd
      ->add_option("--sounds", Render.Sounds, "the Sound folder to load (default: the demo set)")
      ->type_name("DIR");
  RenderCmd->add_option("--timeline", Render.Timeline, "the timeline picture")
      ->type_name("OUT.png|OUT.svg");
  RenderCmd->add_option("--trace", Render.Trace, "the device-call trace")->type_name("OUT.csv");
  RenderCmd
      ->add_option(
          "--module", Render.Module,
          std::string("the gauge module (default: ") + ModuleFileName + "\nnext to gearwind)")
      ->type_name("PATH");
  RenderCmd->footer(ScenarioHelp);

  std::string CheckFolder;
  bool Json = false;
  CLI::App* CheckCmd =
      App.add_subcommand("check", "Check a sound folder slot by slot, as the gauge will load it");
  CheckCmd->add_option("DIR", CheckFolder, "the sound folder")->required()->type_name("DIR");
  CheckCmd->add_flag("--json", Json, "one JSON object per slot instead of text");
  CheckCmd->footer(
      "For each of the fifteen files: present or not, opens as a WAV file or not, PCM or not,\n"
      "its format, its data length against the buffer (1.3 s of the file's byte rate, 0.5 s\n"
      "for the _dn cues; longer data is cut, shorter padded with silence), and what the gauge\n"
      "does with the slot. PCM loads in any whole-byte sample width, channel count and rate;\n"
      "a format the DirectX of 1998 refused (not 8 or 16 bits, more than 2 channels, outside\n"
      "100 to 200000 Hz) loads with a warning. Where a sox conversion helps, the command is\n"
      "printed; it keeps the original as FILE.orig.\n"
      "Exit status 0 when all fifteen load their sound, 1 when a slot stays empty or holds\n"
      "only silence, 2 on usage errors.\n"
      "Example: gearwind check MySounds --json");

  std::string SoundsFolder;
  CLI::App* SoundsCmd =
      App.add_subcommand("sounds", "Write the demo set of fifteen sound files into a folder");
  SoundsCmd->add_option("DIR", SoundsFolder, "the folder to write into (made if missing)")
      ->required()
      ->type_name("DIR");
  SoundsCmd->footer(
      "Synthesized here: a wind roar per band (filtered noise, brighter and louder for faster\n"
      "bands, exactly 1.3 s and seamless as a loop), an extension clunk (0.5 s) and a\n"
      "retraction whine (1.3 s) per band; 16-bit mono PCM at 22.05 kHz.");

  // Holds the default before the parse; it stays when OUTDIR is left out and is overwritten when
  // it is given.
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
      "render: overview_cycle.wav, overview_cycle.png and overview_cycle_trace.csv.");

  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    // Asking for help also arrives here as an exception. App.exit prints the help or the error and
    // returns 0 only for the former; the library's own error codes are all turned into 2.
    const int Code = App.exit(Error);
    return Code == 0 ? ExitDone : ExitUsage;
  }

  // Installed after the parse and before a command runs, so that a render can be stopped in an
  // orderly way.
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  try {
    int Status = ExitUsage;
    if (*RenderCmd) Status = RunRender(Render);
    if (*CheckCmd) Status = RunCheck(CheckFolder, Json);
    if (*SoundsCmd) Status = RunSounds(SoundsFolder);
    if (*DemoCmd) Status = RunDemo(DemoFolder, DemoModule);
    ReleaseDrawingCaches();
    return Status;
  } catch (const Interrupted& Error) {
    std::fprintf(stderr, "\ngearwind: %s\n", Error.what());
    // 128 plus the signal's number is what shells report for a program ended by a signal; with
    // SIGINT being 2 this is 130.
    return 128 + SIGINT;
  } catch (const InputError& Error) {
    std::fprintf(stderr, "gearwind: %s\n", Error.what());
    return ExitUsage;
  } catch (const UsageError& Error) {
    std::fprintf(stderr, "gearwind: %s\n", Error.what());
    return ExitUsage;
  } catch (const std::exception& Error) {
    // Must stay the last handler: Interrupted and UsageError are std::exceptions too and would
    // otherwise end here with status 1.
    std::fprintf(stderr, "gearwind: %s\n", Error.what());
    return ExitFailed;
  }
}
