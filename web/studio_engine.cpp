// The engine's door for the page: a small C API over the tool's own code.
// Each instance of the WebAssembly module is one simulator: one gauge, one
// sound bank, one sound device. The page makes a fresh instance for every
// render, every check and every live session, as the tool runs each in a
// fresh process.
//
// Texts handed back stay valid until the next call that hands back the
// same kind of text.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gear/gear_phase.h"
#include "gear/sequencer.h"
#include "host/gauge_host.h"
#include "host/text_reader.h"
#include "platform/posix/standin.h"
#include "sound/voices.h"
#include "tools/audio/audio_file.h"
#include "tools/input/input_error.h"
#include "tools/input/scenario.h"
#include "tools/input/snapshot_csv.h"
#include "tools/input/text_input.h"
#include "tools/output/output_file.h"
#include "tools/output/path_text.h"
#include "tools/render/event_log.h"
#include "tools/render/explain.h"
#include "tools/render/render.h"
#include "tools/render/sound_events.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/fit.h"
#include "tools/sounds/near_names.h"
#include "tools/sounds/sound_check.h"
#include "tools/sounds/take_shaping.h"
#include "tools/timeline/timeline_svg.h"

namespace fs = std::filesystem;
using namespace gearwind;

namespace {

// The simulator's folder: the gauge opens Sound\... relative to it.
const fs::path SimFolder = "/sim";
const fs::path SoundFolder = "/sim/Sound";
const fs::path ModulePath = "/sim/Gauges/QUAV_Gear_Wind.gau";
// A render's inputs, put there by the page under the names they have.
const fs::path InputFolder = "/in";
// A fit works in a folder of its own, with the take in it under its own
// name and the files written into Sound/ there, so that its report names
// them as 'gearwind fit NAME -o Sound' does run there.
const fs::path FitFolder = "/fit";
const fs::path FitOutput = "Sound";
// The cues' own takes of a --bands fit (upCue, downCue) wait here, put by
// the page, until the fit moves them beside its take.
const fs::path FitTakesFolder = "/fit-takes";
// The picture fit is asked for when the page wants the take's waveform;
// only the waveform is kept of it.
const fs::path FitWaveFile = "take-wave.svg";

const char* const DefaultScenarioText =
#include "default_scenario.inc"
    ;

std::string Message;
std::string Text;

const char* Hand(std::string Value) {
  Text = std::move(Value);
  return Text.c_str();
}

// ---- Guarding the module's calls ------------------------------------------
//
// This emscripten runs setjmp through JavaScript, so that the jump point
// the host sets at each of its calls into the module cost more than all
// but the mixing. The instance is the page's sandbox, and a fresh one is
// cheap: so a render is guarded as one job, with one jump point. A trap
// cuts such a job short and leaves this instance unusable; the page then
// runs the same job on a fresh instance that guards every call, which
// tells of the trap what the host tells, in the same words and with the
// trace up to the same update.
bool GuardEachCall = false;
bool CutShort = false;

template <typename Result, typename Work>
Result AsOneJob(Result IfCutShort, const Work& Job) {
  if (GuardEachCall) return Job();
  struct Running {
    const Work* Job;
    Result Value;
  } Run{&Job, IfCutShort};
  const bool Ended = host::RunAsOneGuardedJob(
      [](void* Context) noexcept {
        Running& R = *static_cast<Running*>(Context);
        R.Value = (*R.Job)();
      },
      &Run);
  if (Ended) return Run.Value;
  CutShort = true;
  Message =
      "a trap cut the gauge's job short; it must run again on a fresh engine that guards each call";
  return IfCutShort;
}

// ---- Render (state) -----------------------------------------------------

// A render in the making: it runs a stretch at a time (studio_render_step)
// and hands out each stretch's audio, trace rows and events before the
// next is made, so that none of them grows with the flight's length.
struct Rendering {
  std::unique_ptr<FlightReader> Input;
  std::unique_ptr<Explainer> Explaining;
  std::unique_ptr<EventLog> Log;
  std::unique_ptr<SteppedRender> Render;
  std::vector<std::int16_t> Audio;  // of the stretch
  std::string Trace, Events;        // of the stretch
  bool Stepped = false;             // the trace's header went out with the first stretch
  std::size_t Skip = 0;             // the updates before this part
  std::size_t Until = 0;            // the update that ends it (the flight's count for its end)
  std::size_t Fed = 0;
  bool Last = true;
  // The mix's figures of the parts before, for the whole flight's levels.
  std::uint64_t PriorSamples = 0, PriorClipped = 0;
  double PriorPeakDbfs = -INFINITY;
  std::string Title;
};
std::optional<Rendering> Rendered;

struct RenderOutcome {
  RenderResult Result;
  std::string Summary;  // the summary's lists, as --explain prints them
};
std::optional<RenderOutcome> LastRender;

// The render's inputs, named as the page has them, in the order given.
std::vector<std::string> InputNames(const char* NamesJson) {
  const nlohmann::json Names = nlohmann::json::parse(NamesJson, nullptr, false);
  std::vector<std::string> Out;
  if (Names.is_array())
    for (const auto& Name : Names)
      if (Name.is_string()) Out.push_back(Name.get<std::string>());
  if (Out.empty() || Out.size() != Names.size())
    throw std::invalid_argument("the render's inputs must be a JSON array of file names");
  return Out;
}

// Opens the inputs in the input folder, so that their messages name them as
// the page has them, as gearwind render names them run beside them.
std::unique_ptr<FlightReader> OpenInputs(const std::vector<std::string>& Names) {
  std::error_code Error;
  fs::current_path(InputFolder, Error);
  if (Error) throw std::runtime_error("the render has no input folder");
  struct Back {
    ~Back() {
      std::error_code Ignored;
      fs::current_path(SimFolder, Ignored);
    }
  } Returns;
  return std::make_unique<FlightReader>(Names);
}

const char* JoinKindName(JoinKind Kind) {
  switch (Kind) {
    case JoinKind::GoesOn:
      return "goes-on";
    case JoinKind::Reinstall:
      return "reinstall";
    case JoinKind::AssumedReload:
      return "assumed-reload";
    case JoinKind::FreshModule:
      return "fresh-module";
  }
  return "";
}

// ---- Live ---------------------------------------------------------------

struct Live {
  // The gear logic beside the module, saying why it is quiet as it flies.
  std::unique_ptr<Explainer> Explaining;
  UpdateWatch Watch;
  std::unique_ptr<RenderSession> Session;
  std::vector<std::int16_t> Mix;
  double Rate = 18.2;
  double Travel = 6.0;
  double Lever = LeverUp;
  double Airspeed = 0.0;
  std::uint64_t Frames = 0;  // mixed so far
  long long Next = 0;        // the next update's number, from 0
  // The update times and the gear's travel are counted from the last
  // change of rate, travel or lever.
  long long AnchorUpdate = 0;
  double AnchorTime = 0.0;
  double AnchorPosition = GearFullyUp;
  double AnchorLever = LeverUp;
  // What the live view drew last: up to which time, with which frame.
  double ViewDrawnTo = NAN;
  std::string ViewFrame;
};
std::optional<Live> Session;

double UpdateTime(const Live& L, long long K) {
  return L.AnchorTime + static_cast<double>(K - L.AnchorUpdate) / L.Rate;
}

// Where the gear is at update K, moving from the anchor towards the lever
// as a scenario's gear moves.
double PositionAt(const Live& L, long long K) {
  return GearTravel(L.AnchorPosition, L.AnchorLever, GearTravelSpeed(L.Travel),
                    UpdateTime(L, K) - L.AnchorTime);
}

void Reanchor(Live& L, long long K) {
  const double Time = UpdateTime(L, K);
  const double Position = PositionAt(L, K);
  L.AnchorUpdate = K;
  L.AnchorTime = Time;
  L.AnchorPosition = Position;
}

void RunUpdate(Live& L) {
  const long long K = L.Next;
  if (L.AnchorLever != L.Lever) {
    Reanchor(L, K);
    L.AnchorLever = L.Lever;
  }
  Snapshot Shot;
  Shot.Time = UpdateTime(L, K);
  Shot.Tick = static_cast<double>(K);
  Shot.Airspeed = L.Airspeed;
  Shot.Lever = L.Lever;
  Shot.Position = PositionAt(L, K);
  L.Session->Update(Shot);
  ++L.Next;
}

std::string SnapshotCsv(const SnapshotStream& Shots) {
  return FormatSnapshotCsv(Shots);
}

int Fail(const std::exception& Error, int Status) {
  Message = Error.what();
  return Status;
}

[[noreturn]] void BadFitOption(const std::string& What) {
  throw InputError("fit options: " + What);
}

// A fit option's value from the page's JSON, checked as the command line's
// parser checks its flag.
double FitNumber(const nlohmann::json& Value, const std::string& Key) {
  if (!Value.is_number()) BadFitOption("'" + Key + "' must be a number, not " + Value.dump());
  return Value.get<double>();
}

int FitWhole(const nlohmann::json& Value, const std::string& Key) {
  if (!Value.is_number_integer())
    BadFitOption("'" + Key + "' must be a whole number, not " + Value.dump());
  const auto Whole = Value.get<std::int64_t>();
  if (Whole < std::numeric_limits<int>::min() || Whole > std::numeric_limits<int>::max())
    BadFitOption("'" + Key + "' is out of range: " + Value.dump());
  return static_cast<int>(Whole);
}

bool FitFlag(const nlohmann::json& Value, const std::string& Key) {
  if (!Value.is_boolean()) BadFitOption("'" + Key + "' must be true or false");
  return Value.get<bool>();
}

// A cue's take for a fit with bands: the name of a file the page put in
// FitTakesFolder.
std::string FitCueName(const nlohmann::json& Value, const std::string& Key) {
  if (!Value.is_string() || Value.get<std::string>().empty() ||
      Value.get<std::string>().find('/') != std::string::npos)
    BadFitOption("'" + Key + "' must be a take, {name, bytes}");
  return Value.get<std::string>();
}

// The options of 'gearwind fit' from their camelCased names: what the page
// passes for --slot, --slots, --loudness, --band-step, --cue-gain, --gain,
// --crossfade, --from, --to, --rate, --stereo, --candidates, --no-highpass,
// --channel, --bands, --band, --pitch-step, --brightness-step, --up-cue and
// --down-cue.
FitOptions FitOptionsOf(const std::string& Json) {
  const nlohmann::json Given = nlohmann::json::parse(Json, nullptr, false);
  if (Given.is_discarded() || !Given.is_object()) BadFitOption("not a JSON object of fit options");
  FitOptions Options;
  for (const auto& [Key, Value] : Given.items()) {
    if (Key == "slot") {
      Options.Slots = {FitWhole(Value, Key)};
    } else if (Key == "slots") {
      if (!Value.is_array()) BadFitOption("'slots' must be an array of slots");
      for (const auto& Slot : Value) Options.Slots.push_back(FitWhole(Slot, Key));
    } else if (Key == "loudness") {
      Options.LoudnessLufs = FitNumber(Value, Key);
    } else if (Key == "bandStep") {
      Options.BandStepDb = FitNumber(Value, Key);
      Options.BandStepGiven = true;
    } else if (Key == "cueGain") {
      Options.CueGainDb = FitNumber(Value, Key);
    } else if (Key == "gain") {
      Options.GainDb = FitNumber(Value, Key);
    } else if (Key == "crossfade") {
      Options.CrossfadeMs = FitNumber(Value, Key);
    } else if (Key == "from") {
      Options.From = FitNumber(Value, Key);
    } else if (Key == "to") {
      Options.To = FitNumber(Value, Key);
    } else if (Key == "rate") {
      Options.Rate = FitWhole(Value, Key);
    } else if (Key == "stereo") {
      Options.Stereo = FitFlag(Value, Key);
    } else if (Key == "candidates") {
      Options.Candidates = FitWhole(Value, Key);
    } else if (Key == "noHighpass") {
      Options.Highpass = !FitFlag(Value, Key);
    } else if (Key == "bands") {
      Options.Bands = FitFlag(Value, Key);
    } else if (Key == "band") {
      Options.TakeBand = FitWhole(Value, Key);
    } else if (Key == "pitchStep") {
      Options.PitchStep = FitNumber(Value, Key);
    } else if (Key == "brightnessStep") {
      Options.BrightnessStepDb = FitNumber(Value, Key);
    } else if (Key == "wave") {
      if (FitFlag(Value, Key)) Options.Picture = FitWaveFile;
    } else if (Key == "channel") {
      const auto Pick =
          Value.is_string() ? ChannelPickByName(Value.get<std::string>()) : std::nullopt;
      if (!Pick) BadFitOption("'channel' must be \"left\", \"right\", \"mid\" or \"side\"");
      Options.Channel = Pick;
    } else if (Key == "upCue") {
      Options.UpCueTake = FitCueName(Value, Key);
    } else if (Key == "downCue") {
      Options.DownCueTake = FitCueName(Value, Key);
    } else {
      BadFitOption(
          "no fit option '" + Key +
          "'; the options are slot, slots, loudness, bandStep, cueGain, gain, "
          "crossfade, from, to, rate, stereo, candidates, noHighpass, channel, bands, band, "
          "pitchStep, brightnessStep, upCue, downCue and wave");
    }
  }
  if (Options.Slots.empty() && !Options.Bands)
    BadFitOption("no slot: give 'slot' (1 to 15), 'slots' or 'bands'");
  return Options;
}

std::string FitReportText;
// The take's waveform of the last fit asked for it ('wave'), as JSON:
// {seconds, lowest, highest, level_db}, the level every 10 ms.
std::string FitWaveText;

void KeepTakeWave(const FitReport& Report, const fs::path& Picture) {
  std::ofstream(Picture) << "";
  nlohmann::json Wave = nullptr;
  if (!Report.Slots.empty() && Report.Slots.front().Picture && Report.Slots.front().Picture->Take) {
    const TakeWave& Take = *Report.Slots.front().Picture->Take;
    Wave = {{"seconds", Take.Seconds},
            {"lowest", Take.Lowest},
            {"highest", Take.Highest},
            {"level_db", Take.LevelDb}};
  }
  FitWaveText = Wave.dump();
}

// The last check, for the texts that go with it.
std::vector<SlotCheck> LastCheck;

nlohmann::json FixOptionsJson(const SlotCheck& C) {
  if (!C.FixWith) return nullptr;
  nlohmann::json Options = {{"slot", C.Slot}};
  if (C.FixWith->Stereo) Options["stereo"] = true;
  if (C.FixWith->Rate) Options["rate"] = *C.FixWith->Rate;
  if (C.FixWith->CrossfadeMs) Options["crossfade"] = *C.FixWith->CrossfadeMs;
  if (C.FixWith->GainDb) Options["gain"] = *C.FixWith->GainDb;
  return Options;
}

}  // namespace

extern "C" {

// Makes the simulator's folders and the module's file, and goes there.
EMSCRIPTEN_KEEPALIVE int studio_init() {
  std::error_code Error;
  fs::create_directories(SoundFolder, Error);
  fs::create_directories(ModulePath.parent_path(), Error);
  fs::create_directories(InputFolder, Error);
  if (!fs::exists(ModulePath)) std::ofstream(ModulePath) << "linked into this instance\n";
  fs::current_path(SimFolder, Error);
  return Error ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* studio_message() {
  return Message.c_str();
}

// The demo set, written into the Sound folder, as 'gearwind sounds' does.
EMSCRIPTEN_KEEPALIVE int studio_write_demo_sounds() {
  try {
    WriteDemoSounds(SoundFolder);
    return 0;
  } catch (const std::exception& Error) {
    return Fail(Error, 1);
  }
}

// The file name of slot 1 to 15 in the Sound folder.
EMSCRIPTEN_KEEPALIVE const char* studio_slot_file(int Slot) {
  if (Slot < 1 || Slot > SoundSlotCount) return Hand("");
  return Hand(SlotFileName(Slot).string());
}

EMSCRIPTEN_KEEPALIVE const char* studio_slot_title(int Slot) {
  return Hand(SlotTitle(Slot));
}

// The slot a file's name comes near, by the matcher check and fit use:
// {"slot", "file", "fix"} with the command that gives it the slot's name,
// or null for a slot's own name and for one near no slot.
EMSCRIPTEN_KEEPALIVE const char* studio_near_name(const char* Name) {
  const auto Slot = NearSlot(Name);
  if (!Slot) return Hand("null");
  return Hand(nlohmann::json{{"slot", *Slot},
                             {"file", SlotFileName(*Slot).string()},
                             {"fix", NearNameFix("", Name, *Slot)}}
                  .dump());
}

// What 'gearwind check --json' prints for the Sound folder.
EMSCRIPTEN_KEEPALIVE const char* studio_check_json() {
  LastCheck = CheckSoundFolder();
  return Hand(FormatCheckJson(LastCheck));
}

// What 'gearwind check' prints of each slot of the last check beside the
// JSON's fields, slot by slot: {"status" (as the text prints it, or null),
// "names", "levels", "seam", "over_loop" (its lines' texts, "" for none),
// "fit" (studio.fit's options for the slot's fix, or null)}.
EMSCRIPTEN_KEEPALIVE const char* studio_check_texts() {
  nlohmann::json All = nlohmann::json::array();
  for (const SlotCheck& C : LastCheck) {
    const SlotCheckTexts Texts = CheckTextsOf(C);
    nlohmann::json Names = nlohmann::json::array();
    for (const std::string& Line : Texts.Names) Names.push_back(Line);
    All.push_back({{"slot", C.Slot},
                   {"status", C.Status ? nlohmann::json(StatusText(*C.Status)) : nullptr},
                   {"names", Names},
                   {"levels", Texts.Levels},
                   {"seam", Texts.Seam},
                   {"over_loop", Texts.OverLoop},
                   {"fit", FixOptionsJson(C)}});
  }
  return Hand(DumpJson(All));
}

// A status as 'gearwind check' prints it.
EMSCRIPTEN_KEEPALIVE const char* studio_status_text(double Status) {
  return Hand(StatusText(static_cast<long long>(Status)));
}

// ---- Render -------------------------------------------------------------

// Whether Bytes (Size of them, of the file Name) may be read as text: ""
// when they may, or the readers' own refusal of a binary file.
EMSCRIPTEN_KEEPALIVE const char* studio_text_refusal(const unsigned char* Bytes, int Size,
                                                     const char* Name) {
  try {
    host::RefuseBinaryInput(
        std::string_view(reinterpret_cast<const char*>(Bytes), static_cast<std::size_t>(Size)),
        Name);
    return Hand("");
  } catch (const std::exception& Error) {
    return Hand(Error.what());
  }
}

// What a render of the inputs NamesJson (a JSON array of the names of
// files in /in, one scenario or several snapshot CSVs, in order) will be:
// {"updates", "start", "end", "frames", "joins": [{"file", "update",
// "time", "kind", "text"}], "notes"}, "kind" one of goes-on, reinstall,
// assumed-reload, fresh-module. "" on bad input, with the tool's message in
// studio_message and the status (2 bad input, 1 other) in the return's
// place: call studio_render_plan_status.
int PlanStatus = 0;
EMSCRIPTEN_KEEPALIVE const char* studio_render_plan(const char* NamesJson) {
  PlanStatus = 0;
  try {
    const auto Input = OpenInputs(InputNames(NamesJson));
    const FlightSpan& Span = Input->Span();
    nlohmann::json Joins = nlohmann::json::array();
    for (const FlightJoin& Join : Input->Joins())
      Joins.push_back({{"file", Join.File},
                       {"update", Join.Update},
                       {"time", Join.Time},
                       {"kind", JoinKindName(Join.Kind)},
                       {"text", JoinText(Join)}});
    return Hand(DumpJson(nlohmann::json{{"updates", Span.Updates},
                                        {"start", Span.Start},
                                        {"end", Span.End},
                                        {"frames", AudioFrames(Span, WindowOf(Span))},
                                        {"joins", Joins},
                                        {"notes", Input->Notes()}}));
  } catch (const InputError& Error) {
    PlanStatus = Fail(Error, 2);
  } catch (const std::exception& Error) {
    PlanStatus = Fail(Error, 1);
  }
  return Hand("");
}

EMSCRIPTEN_KEEPALIVE int studio_render_plan_status() {
  return PlanStatus;
}

// The header of the render's WAV file of Frames frames, as gearwind render
// writes it (RF64 past 4 GiB); its size in studio_render_header_size.
std::vector<std::uint8_t> Header;
EMSCRIPTEN_KEEPALIVE const std::uint8_t* studio_render_header(double Frames) {
  Header = WavHeader(static_cast<int>(standin::OutputRate), standin::OutputChannels,
                     static_cast<std::uint64_t>(Frames));
  return Header.data();
}

EMSCRIPTEN_KEEPALIVE int studio_render_header_size() {
  return static_cast<int>(Header.size());
}

// Starts rendering the inputs NamesJson (as studio_render_plan takes them)
// with the Sound folder, as gearwind render --explain renders them, Title
// naming the render. A flight whose module was loaded afresh within it is
// rendered in parts, each in a fresh engine as the module loaded afresh is
// a fresh one: this instance renders the updates from From (at FromTime)
// up to Until (at UntilTime; -1 for the flight's end). Prior: the parts
// before, {"samples", "clipped", "peak_dbfs", "entries"} (their mix and
// whether their events wrote any entry), or "" for the first. 0 started; 2
// bad input, 1 the gauge failed, with the reason in studio_message.
EMSCRIPTEN_KEEPALIVE int studio_render_start(const char* NamesJson, const char* Title, double From,
                                             double FromTime, double Until, double UntilTime,
                                             const char* Prior) {
  Rendered.reset();
  LastRender.reset();
  try {
    Rendered.emplace();
    Rendering& R = *Rendered;
    R.Title = Title;
    R.Input = OpenInputs(InputNames(NamesJson));
    const FlightSpan Span = R.Input->Span();
    R.Skip = static_cast<std::size_t>(From);
    R.Last = Until < 0;
    R.Until = R.Last ? Span.Updates : static_cast<std::size_t>(Until);
    const RenderWindow Window{R.Skip == 0 ? Span.Start : FromTime, R.Last ? Span.End : UntilTime};
    bool AfterEntries = false;
    if (Prior[0] != '\0') {
      const nlohmann::json Before = nlohmann::json::parse(Prior);
      R.PriorSamples = Before.at("samples").get<std::uint64_t>();
      R.PriorClipped = Before.at("clipped").get<std::uint64_t>();
      if (Before.at("peak_dbfs").is_number())
        R.PriorPeakDbfs = Before.at("peak_dbfs").get<double>();
      AfterEntries = Before.at("entries").get<bool>();
    }
    // The snapshots of the parts before are read through, not fed.
    for (Snapshot Shot; R.Fed < R.Skip && R.Input->Next(Shot);) ++R.Fed;
    RenderOptions Options;
    Options.Window = Window;
    Options.Lanes = LaneDetail::Columns;
    Options.UpdatesBefore = static_cast<int>(R.Skip);
    // The joins within this part, counted from its first update; the fresh
    // load it starts with is this instance's own.
    for (FlightJoin Join : R.Input->Joins())
      if (Join.Update > R.Skip && Join.Update < R.Until) {
        Join.Update -= R.Skip;
        Options.Joins.push_back(Join);
      }
    Options.Audio = [](const std::int16_t* Samples, std::size_t Frames) {
      Rendered->Audio.insert(Rendered->Audio.end(), Samples,
                             Samples + Frames * standin::OutputChannels);
    };
    if (R.Skip == 0) R.Trace = TraceCsvHeader;
    Options.Trace = [](std::span<const TraceRow> Made) { AppendTraceCsv(Rendered->Trace, Made); };
    // Every render is explained, as 'gearwind render --explain' explains
    // it: the gear logic runs beside the module, an empty slot's reason the
    // one the folder check gives.
    R.Explaining =
        std::make_unique<Explainer>(VerdictsOf(CheckSoundFolderLoads()), ModulePath.string());
    R.Log = std::make_unique<EventLog>(
        *R.Explaining, Window, [](std::string_view Json) { Rendered->Events += Json; },
        PictureColumn(Window));
    R.Log->GoesOnFrom(AfterEntries, R.Last);
    Options.Watch = &R.Log->Watch();
    R.Render = std::make_unique<SteppedRender>(
        Span,
        [](Snapshot& Shot) {
          Rendering& In = *Rendered;
          if (In.Fed >= In.Until || !In.Input->Next(Shot)) return false;
          ++In.Fed;
          return true;
        },
        ModulePath, Options);
    return 0;
  } catch (const InputError& Error) {
    Rendered.reset();
    return Fail(Error, 2);
  } catch (const std::exception& Error) {
    Rendered.reset();
    return Fail(Error, 1);
  }
}

// Renders on until about Frames more frames are mixed: 1 when there is
// more to come, 0 when the render is done (then studio_render_summary and
// the rest give its figures); on failure -2 for bad input (a file that
// changed as it was read), -1 for the gauge's, the reason in
// studio_message.
// Each call's output is in studio_render_audio, _trace and _events until
// the next call.
int RenderStep(double Frames) {
  if (!Rendered) return Fail(std::runtime_error("no render was started"), -1);
  Rendering& R = *Rendered;
  R.Audio.clear();
  if (R.Stepped) R.Trace.clear();
  R.Stepped = true;
  R.Events.clear();
  try {
    if (R.Render->Step(static_cast<std::uint64_t>(Frames))) return 1;
    RenderResult& Result = R.Render->Result();
    Result.MixSamples += R.PriorSamples;
    Result.ClippedSamples += R.PriorClipped;
    Result.MixPeakDbfs = std::max(Result.MixPeakDbfs, R.PriorPeakDbfs);
    R.Log->Finish(Result);
    RenderOutcome Outcome;
    Outcome.Summary = R.Log->SummaryLists(SummaryListLines);
    Outcome.Result = std::move(Result);
    Outcome.Result.Title = R.Title;
    LastRender = std::move(Outcome);
    // The output of this last call stays until it is read.
    Rendering Done;
    std::swap(Done.Audio, R.Audio);
    std::swap(Done.Trace, R.Trace);
    std::swap(Done.Events, R.Events);
    Rendered.reset();
    Rendered.emplace(std::move(Done));
    return 0;
  } catch (const InputError& Error) {
    Rendered.reset();
    return Fail(Error, -2);
  } catch (const std::exception& Error) {
    Rendered.reset();
    return Fail(Error, -1);
  }
}

// A step is guarded as one job (see AsOneJob): -1 too when a trap cut it
// short (studio_cut_short then says so).
EMSCRIPTEN_KEEPALIVE int studio_render_step(double Frames) {
  return AsOneJob(-1, [&] { return RenderStep(Frames); });
}

// The last step's audio: interleaved stereo 16-bit samples, and how many.
EMSCRIPTEN_KEEPALIVE const std::int16_t* studio_render_audio() {
  return Rendered ? Rendered->Audio.data() : nullptr;
}

EMSCRIPTEN_KEEPALIVE double studio_render_audio_samples() {
  return Rendered ? static_cast<double>(Rendered->Audio.size()) : 0;
}

// The last step's trace rows (the CSV's header with the first), and its
// part of the events JSON.
EMSCRIPTEN_KEEPALIVE const char* studio_render_trace() {
  return Rendered ? Rendered->Trace.c_str() : "";
}

EMSCRIPTEN_KEEPALIVE const char* studio_render_events() {
  return Rendered ? Rendered->Events.c_str() : "";
}

// The job of studio_mix_only, below.
double MixOnly(const char* Input, const char* Name) {
  try {
    const Flight Run = ParseInput(Input, Name);
    double Frames = 0;
    RenderFlight(Run, ModulePath, [&Frames](const std::int16_t*, std::size_t Count) {
      Frames += static_cast<double>(Count);
    });
    return Frames;
  } catch (const std::exception& Error) {
    Fail(Error, 1);
    return -1;
  }
}

// The mixing alone, for the speed figures: the flight rendered with its
// audio mixed and thrown away, guarded as one job. Returns the frames
// mixed, or -1.
EMSCRIPTEN_KEEPALIVE double studio_mix_only(const char* Input, const char* Name) {
  return AsOneJob(-1.0, [&] { return MixOnly(Input, Name); });
}

// Whether a trap cut a job of this instance short, which leaves it fit for
// nothing more: the same job belongs on a fresh instance, after
// studio_guard_each_call.
EMSCRIPTEN_KEEPALIVE int studio_cut_short() {
  return CutShort ? 1 : 0;
}

// This instance's jobs guard each of their calls into the module, as the
// host does natively, so that a trap is told of as the host tells of it.
EMSCRIPTEN_KEEPALIVE void studio_guard_each_call() {
  GuardEachCall = true;
}

// The lists of the render's summary, as 'gearwind render --explain' prints
// them: the sound events, and where the gauge stayed quiet and why.
EMSCRIPTEN_KEEPALIVE const char* studio_render_summary() {
  return Hand(LastRender ? LastRender->Summary : std::string());
}

// The mix's levels, as gearwind render reports them: {"samples",
// "clipped", "peak_dbfs" (null for silence), "text"}, with the render's
// "rows" (device calls), "sound_events" and "episodes".
EMSCRIPTEN_KEEPALIVE const char* studio_render_levels() {
  if (!LastRender) return Hand("null");
  const RenderResult& R = LastRender->Result;
  return Hand(DumpJson(
      nlohmann::json{{"samples", R.MixSamples},
                     {"clipped", R.ClippedSamples},
                     {"peak_dbfs", std::isfinite(R.MixPeakDbfs) ? nlohmann::json(R.MixPeakDbfs)
                                                                : nlohmann::json(nullptr)},
                     {"text", MixLevelsText(R)},
                     {"rows", R.TraceRows}}));
}

EMSCRIPTEN_KEEPALIVE const char* studio_render_faults() {
  return Hand(LastRender ? DumpJson(nlohmann::json(LastRender->Result.HostFaults)) : "[]");
}

// The render's timeline as SVG, with a playhead at Playhead seconds when it
// is finite.
EMSCRIPTEN_KEEPALIVE const char* studio_render_svg(double Playhead) {
  if (!LastRender) return Hand("");
  TimelineView View;
  View.Playhead = Playhead;
  return Hand(TimelineSvg(LastRender->Result, View));
}

// ---- Fit -----------------------------------------------------------------

// Fits the take Bytes (Size bytes, called Name) into the slots OptionsJson
// names, with its options, as 'gearwind fit NAME -o Sound --json' does:
// the files go into /fit/Sound, fresh for each fit, and the report is
// studio_fit_report's. 0 done; 2 bad input or options, 1 a file could not
// be written; the message (as the tool says it, without its name) in
// studio_message.
EMSCRIPTEN_KEEPALIVE int studio_fit(const unsigned char* Bytes, int Size, const char* Name,
                                    const char* OptionsJson) {
  FitReportText.clear();
  try {
    const std::string Take = Name;
    if (Take.empty() || Take == "." || Take == ".." || Take.find('/') != std::string::npos ||
        Take == FitOutput.string())
      throw InputError(Take, 0, "not a file name a take can have; name it as its file is named");
    FitOptions Options = FitOptionsOf(OptionsJson);
    std::error_code Error;
    fs::current_path("/", Error);
    fs::remove_all(FitFolder, Error);
    fs::create_directories(FitFolder / FitOutput);
    fs::current_path(FitFolder);
    {
      std::ofstream Out(Take, std::ios::binary);
      Out.write(reinterpret_cast<const char*>(Bytes), Size);
      if (!Out)
        throw std::runtime_error("cannot hold the take " + Take + " in the engine's memory");
    }
    std::vector<fs::path> Cues;
    for (const auto& Entry : fs::directory_iterator(FitTakesFolder, Error))
      Cues.push_back(Entry.path());
    for (const fs::path& Cue : Cues) {
      if (Cue.filename() == Take || Cue.filename() == FitOutput || Cue.filename() == FitWaveFile)
        throw InputError(Cue.filename().string(), 0,
                         "a cue's take has the name of the take or of the output; rename it");
      fs::rename(Cue, Cue.filename());
    }
    Options.Input = Take;
    Options.OutputFolder = FitOutput;
    Options.Json = true;
    const bool Wave = Options.Picture.has_value();
    FitWaveText = "null";
    if (Wave) Options.DrawPicture = KeepTakeWave;
    std::ostringstream Report, Messages;
    const int Status = RunFit(Options, Report, Messages);
    FitReportText = Report.str();
    // The picture was the page's way to the waveform, not one the user
    // asked for: the report is the one fit gives without it.
    if (Wave && Status == 0) {
      auto Json = nlohmann::ordered_json::parse(FitReportText, nullptr, false);
      if (Json.is_object()) {
        Json["report"] = nullptr;
        FitReportText = Json.dump();
      }
    }
    Message = Messages.str();
    if (Message.starts_with("gearwind fit: ")) Message.erase(0, 14);
    while (!Message.empty() && Message.back() == '\n') Message.pop_back();
    return Status;
  } catch (const InputError& Error) {
    return Fail(Error, 2);
  } catch (const std::exception& Error) {
    return Fail(Error, 1);
  }
}

// The report of the last fit: what 'gearwind fit --json' prints.
EMSCRIPTEN_KEEPALIVE const char* studio_fit_report() {
  return FitReportText.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* studio_fit_wave() {
  return FitWaveText.c_str();
}

// ---- Audition -----------------------------------------------------------

// Mixes Frames output frames of slot Slot as the bank holds it: the gauge is
// installed and killed, then a copy of the slot's buffer as it was loaded is
// played alone on the device, looped if the slot is a loop. Returns the
// samples (interleaved stereo), or null when the slot did not load.
EMSCRIPTEN_KEEPALIVE const std::int16_t* studio_audition(int Slot, int Frames) {
  static std::vector<std::int16_t> Out;
  Out.clear();
  try {
    std::optional<standin::BufferInfo> Held;
    {
      RenderSession Gauge(ModulePath, RenderOptions{}, 0.0);
      for (auto& Buffer : standin::LiveBuffers())
        if (SlotOfFileName(Buffer.Source) == Slot) Held = std::move(Buffer);
      Gauge.Finish(0.0);
    }
    if (!Held) return nullptr;
    LPDIRECTSOUND Device = nullptr;
    if (DirectSoundCreate(nullptr, &Device, nullptr) != DS_OK) return nullptr;
    DSBUFFERDESC Description{};
    Description.dwSize = sizeof Description;
    Description.dwBufferBytes = Held->Bytes;
    Description.lpwfxFormat = &Held->Format;
    LPDIRECTSOUNDBUFFER Buffer = nullptr;
    if (Device->CreateSoundBuffer(&Description, &Buffer, nullptr) == DS_OK) {
      void* Part1 = nullptr;
      void* Part2 = nullptr;
      DWORD Bytes1 = 0, Bytes2 = 0;
      if (Buffer->Lock(0, Held->Bytes, &Part1, &Bytes1, &Part2, &Bytes2, 0) == DS_OK) {
        std::copy_n(Held->Data.data(), std::min<std::size_t>(Bytes1, Held->Data.size()),
                    static_cast<std::uint8_t*>(Part1));
        Buffer->Unlock(Part1, Bytes1, Part2, Bytes2);
      }
      const bool Loop = SoundSlotTable[Slot - 1].Role == ::Loop;
      Buffer->Play(0, 0, Loop ? DSBPLAY_LOOPING : 0);
      Out.assign(static_cast<std::size_t>(Frames) * standin::OutputChannels, 0);
      standin::MixFrames(Out.data(), static_cast<std::uint64_t>(Frames));
      Buffer->Release();
    }
    Device->Release();
  } catch (const std::exception& Error) {
    Fail(Error, 1);
    return nullptr;
  }
  return Out.empty() ? nullptr : Out.data();
}

// The airspeed each speed band starts from, band 1 first, as the gauge
// selects them: the page's airspeed control marks them.
EMSCRIPTEN_KEEPALIVE const char* studio_speed_bands() {
  nlohmann::json Floors = nlohmann::json::array();
  for (double Floor : SpeedBandFloor) Floors.push_back(Floor);
  return Hand(DumpJson(Floors));
}

// ---- Live ---------------------------------------------------------------

EMSCRIPTEN_KEEPALIVE int studio_live_start(double Rate, double Travel) {
  try {
    if (!(Rate > 0 && Rate <= MaxUpdateRate) || !(Travel > 0))
      throw std::invalid_argument("the update rate and the travel time must be above 0");
    Session.emplace();
    Live& L = *Session;
    L.Rate = Rate;
    L.Travel = Travel;
    // Room for any one call's mix, so that the sink, called from the host,
    // never needs to grow it.
    L.Mix.reserve(std::size_t{1} << 20);
    // The folder check loads through the gauge's own bank, so it runs while
    // no gauge is installed in this instance.
    L.Explaining =
        std::make_unique<Explainer>(VerdictsOf(CheckSoundFolderLoads()), ModulePath.string());
    L.Watch = L.Explaining->Watch();
    RenderOptions Options;
    Options.Audio = [](const std::int16_t* Samples, std::size_t Frames) {
      Session->Mix.insert(Session->Mix.end(), Samples, Samples + Frames * standin::OutputChannels);
    };
    Options.Watch = &L.Watch;
    L.Session = std::make_unique<RenderSession>(ModulePath, Options, 0.0);
    return 0;
  } catch (const std::exception& Error) {
    Session.reset();
    return Fail(Error, 1);
  }
}

EMSCRIPTEN_KEEPALIVE void studio_live_set(double Lever, double Airspeed) {
  if (!Session) return;
  Session->Lever = Lever;
  Session->Airspeed = Airspeed;
}

// A new rate or travel time counts from the next update on.
EMSCRIPTEN_KEEPALIVE void studio_live_timing(double Rate, double Travel) {
  if (!Session || !(Rate > 0 && Rate <= MaxUpdateRate) || !(Travel > 0)) return;
  Reanchor(*Session, Session->Next);
  Session->Rate = Rate;
  Session->Travel = Travel;
}

// Mixes the next Frames output frames, running every update whose time
// falls within them first, and returns them (interleaved stereo); null if
// the gauge failed (reason in studio_message).
EMSCRIPTEN_KEEPALIVE const std::int16_t* studio_live_mix(int Frames) {
  if (!Session) return nullptr;
  Live& L = *Session;
  L.Mix.clear();
  const std::uint64_t Target = L.Frames + static_cast<std::uint64_t>(Frames);
  try {
    // An update falls on the frame the host's clock reaches at its time.
    while (static_cast<std::uint64_t>(std::llround(UpdateTime(L, L.Next) * standin::OutputRate)) <=
           Target)
      RunUpdate(L);
    L.Session->AdvanceTo(static_cast<double>(Target) / standin::OutputRate);
  } catch (const std::exception& Error) {
    Fail(Error, 1);
    return nullptr;
  }
  L.Frames = Target;
  L.Mix.resize(static_cast<std::size_t>(Frames) * standin::OutputChannels);
  return L.Mix.data();
}

// The sounds changed: the gauge is killed and installed again.
EMSCRIPTEN_KEEPALIVE int studio_live_reinstall() {
  if (!Session) return 1;
  try {
    // The slots' verdicts of the new sounds, taken while the gauge is out.
    Session->Session->Reinstall(
        [] { Session->Explaining->SetVerdicts(VerdictsOf(CheckSoundFolderLoads())); });
    return 0;
  } catch (const std::exception& Error) {
    return Fail(Error, 1);
  }
}

EMSCRIPTEN_KEEPALIVE const char* studio_live_state() {
  if (!Session) return Hand("null");
  const Live& L = *Session;
  const RenderResult& R = L.Session->Result();
  nlohmann::json State;
  State["updates"] = L.Next;
  State["frames"] = L.Frames;
  State["time"] = static_cast<double>(L.Frames) / standin::OutputRate;
  State["rate"] = L.Rate;
  State["travel"] = L.Travel;
  // The controls as the gauge last read them, at its last update; none
  // before its first.
  State["lever"] = nullptr;
  State["airspeed"] = nullptr;
  if (!R.Snapshots.empty()) {
    const Snapshot& S = R.Snapshots.back();
    State["lever"] = S.Lever;
    State["airspeed"] = S.Airspeed;
    State["position"] = S.Position;
    State["tick"] = S.Tick;
    State["phase"] = R.Phases.back();
    State["phaseName"] = GearPhaseName(R.Phases.back());
  }
  const int Band = SelectSpeedBand(L.Airspeed);
  State["band"] = Band;
  // What the sound device is playing now, slot by slot.
  nlohmann::json Sounding = nlohmann::json::array();
  for (const auto& Buffer : standin::LiveBufferStates()) {
    const int Slot = SlotOfFileName(Buffer.Source);
    if (Buffer.Playing && Slot != 0) Sounding.push_back(Slot);
  }
  State["sounding"] = Sounding;
  nlohmann::json Loaded = nlohmann::json::array();
  for (bool Slot : R.SlotLoaded) Loaded.push_back(Slot);
  State["loaded"] = Loaded;
  State["calls"] = R.Trace.size();
  State["faults"] = R.HostFaults;
  // Why the gauge was last quiet where a sound might be expected, as the
  // explanation has it so far; "now" while that stretch goes on.
  State["quiet"] = nullptr;
  if (const auto Latest = L.Explaining->Latest())
    State["quiet"] = {{"reason", ReasonCode(Latest->Reason)},
                      {"text", Latest->Sentence},
                      {"from", Latest->FirstTime},
                      {"to", Latest->LastTime},
                      {"now", Latest->LastUpdate == L.Next}};
  State["quietEpisodes"] = L.Explaining->EpisodeCount();
  return Hand(DumpJson(State));
}

EMSCRIPTEN_KEEPALIVE const char* studio_live_trace() {
  return Hand(Session ? FormatTraceCsv(Session->Session->Result().Trace) : std::string());
}

// The trace rows from row From on (0-based), for a page that shows them as
// they come.
EMSCRIPTEN_KEEPALIVE const char* studio_live_trace_since(int From) {
  if (!Session) return Hand("");
  const auto& Trace = Session->Session->Result().Trace;
  const std::size_t Start =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(From, 0)), Trace.size());
  std::string Rows =
      FormatTraceCsv({Trace.begin() + static_cast<std::ptrdiff_t>(Start), Trace.end()});
  return Hand(Rows.substr(Rows.find('\n') + 1));
}

// The snapshot rows from row From on (0-based), without the header.
EMSCRIPTEN_KEEPALIVE const char* studio_live_snapshots_since(int From) {
  if (!Session) return Hand("");
  const auto& Shots = Session->Session->Result().Snapshots;
  const std::size_t Start =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(From, 0)), Shots.size());
  std::string Rows = SnapshotCsv({Shots.begin() + static_cast<std::ptrdiff_t>(Start), Shots.end()});
  return Hand(Rows.substr(Rows.find('\n') + 1));
}

EMSCRIPTEN_KEEPALIVE const char* studio_live_snapshots() {
  return Hand(Session ? SnapshotCsv(Session->Session->Result().Snapshots) : std::string());
}

// The live timeline for a viewer that keeps what it drew and scrolls it:
// the last Seconds up to now, as the layout's shapes (JSON). Only what came
// since the last call is laid out, as a strip; the whole picture when
// Whole, the first time, when its frame changed, or when the window has
// passed what was drawn.
EMSCRIPTEN_KEEPALIVE const char* studio_live_view(double Seconds, int Whole) {
  if (!Session || !(Seconds > 0)) return Hand("null");
  Live& L = *Session;
  RenderResult& Result = L.Session->Result();
  // Laid out for the cockpit: shown whole beside the controls on a laptop's
  // screen, or a 1024 by 768 one, its smallest text still 10 pixels or
  // more.
  TimelineView View = ScrollingView(Result.End, Seconds, Whole ? NAN : L.ViewDrawnTo, 490);
  View.TextFloor = 11;
  View.AirspeedLane = 0.7;
  View.Title = "Live";
  View.Sounding = L.Session->Sounding();
  Result.Explained = true;
  Result.Quiet = MarksOf(L.Explaining->SoFar(), Result);
  Picture P = LayOutTimeline(Result, View, EstimatedTextWidth);
  if (P.Strip && P.Frame != L.ViewFrame) {
    View.Since = NAN;
    P = LayOutTimeline(Result, View, EstimatedTextWidth);
  }
  L.ViewFrame = P.Frame;
  L.ViewDrawnTo = std::clamp(Result.End, View.From, View.To);
  const auto Ink = [](const Colour& K) { return nlohmann::json::array({K.R, K.G, K.B}); };
  nlohmann::json Shapes = nlohmann::json::array();
  for (const Shape& S : P.Shapes) {
    switch (S.What) {
      case Shape::Kind::Rect:
        Shapes.push_back(nlohmann::json::array({"r", S.X, S.Y, S.W, S.H, Ink(S.Ink), S.Alpha}));
        break;
      case Shape::Kind::Line:
        Shapes.push_back(
            nlohmann::json::array({"l", S.X, S.Y, S.W, S.H, Ink(S.Ink), S.Width, S.Dashed}));
        break;
      case Shape::Kind::Text:
        Shapes.push_back(
            nlohmann::json::array({"t", S.X, S.Y, S.Text, S.Size, Ink(S.Ink), S.Anchor, S.Bold}));
        break;
      case Shape::Kind::Polyline:
        Shapes.push_back(nlohmann::json::array({"p", S.Points, Ink(S.Ink), S.Width}));
        break;
      case Shape::Kind::ClipBegin:
        Shapes.push_back(nlohmann::json::array({"c", S.X, S.Y, S.W, S.H}));
        break;
      case Shape::Kind::ClipEnd:
        Shapes.push_back(nlohmann::json::array({"u"}));
        break;
    }
  }
  const nlohmann::json Out = {
      {"strip", P.Strip},           {"t0", P.T0},           {"t1", P.T1},
      {"left", P.PlotLeft},         {"right", P.PlotRight}, {"width", P.Width},
      {"height", P.Height},         {"top", P.LanesTop},    {"bottom", P.LanesBottom},
      {"shapes", std::move(Shapes)}};
  return Hand(DumpJson(Out));
}

// The output frame that update Update (from 1) of the live session fell on.
EMSCRIPTEN_KEEPALIVE double studio_live_update_frame(int Update) {
  if (!Session || Update < 1) return -1;
  const auto& Shots = Session->Session->Result().Snapshots;
  if (static_cast<std::size_t>(Update) > Shots.size()) return -1;
  return static_cast<double>(
      std::llround(Shots[static_cast<std::size_t>(Update) - 1].Time * standin::OutputRate));
}

// The bundled scenario, as 'gearwind demo' renders it.
EMSCRIPTEN_KEEPALIVE const char* studio_demo_scenario() {
  return DefaultScenarioText;
}

// The shortest text that reads back as the number, as the trace writes it.
EMSCRIPTEN_KEEPALIVE const char* studio_format_number(double Value) {
  return Hand(FormatNumber(Value));
}

}  // extern "C"
