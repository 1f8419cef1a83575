/*
 * Declares the options of the install command and carries the install out. Parsing fills an
 * InstallArgs, and RunInstall then reads it, gathering the bytes of the gauges and after them the
 * sounds into one request. The request and a survey of the simulator's folder give a plan, which
 * is printed and, unless this is a dry run, applied. The two gathering helpers return false with a
 * Stop filled in, and RunInstall turns that into a message on stderr and the exit status. One
 * LocalSimFolder serves the whole run, because source files are registered on it before it is
 * surveyed and written to.
 */
#include "tools/cli/install_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "sound/voices.h"
#include "tools/install/gauge_file.h"
#include "tools/install/install_plan.h"
#include "tools/install/local_sim_folder.h"
#include "tools/sounds/demo_sounds.h"
#include "tools/sounds/sound_check.h"

namespace gearwind {

namespace fs = std::filesystem;

namespace {

// The help footer below and the comment on RunInstall in the header spell these values out, so a
// change here must be made there too.
constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Both names are the stem of a .gau file. ReadGauge also compares against WindGauge to decide
// which gauge a --gau file stands for.
constexpr const char* WindGauge = "QUAV_Gear_Wind";
constexpr const char* RecorderGauge = "QUAV_Gear_Recorder";

// A refusal of the command: its message and exit status.
struct Stop {
  // The refusals below fill a Stop with braces, so the status must stay the first member and the
  // message the second.
  int Status = ExitUsage;
  std::string Message;
};

// Hands the status back so that RunInstall can print a refusal and leave in one return statement.
int Said(const Stop& Stopped) {
  std::fprintf(stderr, "gearwind: %s\n", Stopped.Message.c_str());
  return Stopped.Status;
}

// The Windows build of one gauge: from --gau (a file, or a folder holding
// it; the recorder beside the sound gauge), or from the win32 build.
bool ReadGauge(const InstallArgs& Args, const std::string& Gauge, LocalSimFolder& Sim,
               InstallFile& Out, Stop& Stopped) {
  const std::string Name = Gauge + ".gau";
  fs::path Path;
  std::string Named;
  if (!Args.Gau.empty()) {
    std::error_code Error;
    // The error_code form does not throw: a path that is missing or cannot be examined counts as a
    // file here, and the read below has to report it.
    const bool Folder = fs::is_directory(Args.Gau, Error);
    // With --gau out/my.gau the sound gauge is that very file, whatever its name, and the recorder
    // is out/QUAV_Gear_Recorder.gau. With --gau out, a folder, both are looked up in it under
    // their own names.
    Path = Folder               ? fs::path(Args.Gau) / Name
           : Gauge == WindGauge ? fs::path(Args.Gau)
                                : fs::path(Args.Gau).parent_path() / Name;
    // The path is added to the message only where it was worked out from the option; for a sound
    // gauge named directly it would just say the same thing twice.
    Named = Gauge == WindGauge && !Folder ? "--gau " + Args.Gau
                                          : "--gau " + Args.Gau + ": " + Path.string();
  } else {
    const fs::path Build = DefaultWindowsBuildFolder();
    Path = Build / Name;
    Named = "the Windows build of " + Gauge + ", " + Path.string();
    std::error_code Error;
    // Tested before the read so that the message can give the build command, which helps only when
    // no --gau was given.
    if (!fs::exists(Path, Error)) {
      Stopped = {ExitFailed,
                 Named + ", is not there; build it with: " + std::string(WindowsBuildCommand) +
                     " (in the source tree), or name the file with --gau PATH"};
      return false;
    }
  }
  std::string Why;
  if (!ReadWholeFile(Path, Out.Bytes, Why)) {
    // The same failure has two statuses: 2 when the user named the file with --gau, 1 when it came
    // from the default build folder.
    Stopped = {Args.Gau.empty() ? ExitFailed : ExitUsage, Named + ": " + Why};
    return false;
  }
  if (const std::string Problem = GaugeFileProblem(Out.Bytes); !Problem.empty()) {
    Stopped = {Args.Gau.empty() ? ExitFailed : ExitUsage, Named + ": " + Problem};
    return false;
  }
  Out.Folder = "Gauges";
  // The installed name comes from the gauge and not from the source file, so --gau out/my.gau
  // still lands as Gauges/QUAV_Gear_Wind.gau.
  Out.Name = Name;
  // Reached only when the bytes were read and accepted, and before RunInstall passes the same Sim
  // to Survey and ApplyInstall.
  Sim.Protect(Path, "the gauge " + Path.string());
  return true;
}

// The fifteen sound files: the demo set, or those of --sounds, which must
// all load as the gauge loads them.
bool ReadSounds(const InstallArgs& Args, LocalSimFolder& Sim, std::vector<InstallFile>& Out,
                Stop& Stopped) {
  if (Args.Sounds.empty()) {
    // The demo bytes come from a function and not from files, so this branch has no source file to
    // protect.
    for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
      Out.push_back({"Sound", SlotFileName(Slot).string(), DemoSoundFile(Slot)});
    return true;
  }
  // One folder goes in, so the front of the result is its report.
  const std::vector<FolderCheck> Checks = CheckSoundFolders({Args.Sounds});
  const FolderCheck& Check = Checks.front();
  if (!AllLoad(Check.Slots)) {
    std::string Message = "--sounds " + Args.Sounds +
                          ": the install takes a Sound folder whose fifteen slots all load, "
                          "and these do not:";
    // A slot that loads but holds only silence is listed as well. Its Reason is used when there is
    // one, otherwise its Note.
    for (const SlotCheck& Slot : Check.Slots)
      if (!Slot.Loads || Slot.OnlySilence)
        Message += "\n  " + std::to_string(Slot.Slot) + "  " + Slot.File + ": " +
                   (Slot.Reason ? *Slot.Reason : Slot.Note);
    Message += "\n" + (Check.Advice ? *Check.Advice
                                    : "gearwind check " + Args.Sounds + " says more about each");
    Stopped = {ExitUsage, Message};
    return false;
  }
  for (const SlotCheck& Slot : Check.Slots) {
    // The file is read under the name it has on disk when the check recorded one, but installed
    // under the slot's own name from SlotFileName.
    const fs::path Path =
        fs::path(Args.Sounds) / (Slot.DiskName.empty() ? Slot.File : Slot.DiskName);
    InstallFile File{"Sound", SlotFileName(Slot.Slot).string(), {}};
    std::string Why;
    // This read is separate from the check above, so a file whose slot passed can still fail here,
    // for instance when it was removed in between.
    if (!ReadWholeFile(Path, File.Bytes, Why)) {
      Stopped = {ExitUsage,
                 "--sounds " + Args.Sounds + ": cannot read " + Path.string() + ": " + Why};
      return false;
    }
    Sim.Protect(Path, "the sound file " + Path.string());
    // Out is the request's file list and already holds the gauges, so the sounds are appended.
    // After a refusal halfway the partial list is dropped along with the request.
    Out.push_back(std::move(File));
  }
  return true;
}

}  // namespace

CLI::App* AddInstallCommand(CLI::App& App, InstallArgs& Args) {
  // The options keep references to the members of Args, so Args has to outlive the parse and must
  // not be moved before it.
  CLI::App* Command = App.add_subcommand(
      "install", "Put the gauge, its sounds and its panel line into the simulator's folder");
  Command->add_option("SIMDIR", Args.Folder, "the Flight Simulator 98 folder")
      ->required()
      ->type_name("DIR");
  Command
      ->add_option("--aircraft", Args.Aircraft,
                   "the aircraft whose panel gets the gauge (its folder in SIMDIR/Aircraft,\n"
                   "letter case aside)")
      ->required()
      ->type_name("NAME");
  Command
      ->add_option("--sounds", Args.Sounds,
                   "the fifteen sound files to install (default: the demo set)")
      ->type_name("DIR");
  Command->add_flag("--recorder", Args.Recorder,
                    "the recorder gauge too (QUAV_Gear_Recorder.gau and its panel line)");
  Command
      ->add_option("--gau", Args.Gau,
                   "the Windows build of the gauge, or a folder holding it (and the\n"
                   "recorder's); default: the win32 build")
      ->type_name("PATH");
  Command->add_flag("--dry-run", Args.DryRun,
                    "show what would be written and replaced; write nothing");
  // The build command is spliced in from WindowsBuildCommand, the same constant ReadGauge uses, so
  // the help and the error message cannot disagree.
  Command->footer(
      "Puts the Windows build of the gauge into SIMDIR/Gauges, the fifteen sound files into\n"
      "SIMDIR/Sound, and the line gaugeNN=QUAV_Gear_Wind, 0, 0 into the [Window00] section of\n"
      "SIMDIR/Aircraft/NAME/Panel/panel.cfg, NN one more than the section's highest gauge\n"
      "number (the gauge draws nothing, so its position does not matter). With --recorder,\n"
      "QUAV_Gear_Recorder.gau and its line as well.\n"
      "\n"
      "Folders and files are found letter case aside, as Windows finds them, and written\n"
      "under the names they have. SIMDIR must hold Gauges, Sound and Aircraft: a folder\n"
      "without them is not the simulator's (if it is, make the missing folder first).\n"
      "\n"
      "What will be written and what replaced is shown first; --dry-run shows only that.\n"
      "  - A file that holds the bytes to install already is left as it is.\n"
      "  - A file replaced is kept as NAME.orig, and an .orig is never written over: one in\n"
      "    the way refuses the install. A file the last install wrote, unchanged since, is\n"
      "    replaced without a backup; the install's record of its files is\n"
      "    Gauges/QUAV_Gear_Wind_install.txt.\n"
      "  - panel.cfg keeps every other byte, its byte order mark and its line ending. A panel\n"
      "    whose windows list the gauge already gets no second line. One that cannot be\n"
      "    understood (no [Window00], a gauge line that does not read, bytes that are not\n"
      "    text), or that has no gauge number left (gauge99 taken), is left alone, and the\n"
      "    message names the line.\n"
      "  - Everything appears together or nothing does: when a write fails, the simulator's\n"
      "    folder is left as it was.\n"
      "\n"
      "The gauges come from --gau, or from the win32 build (build/win32 of the source tree,\n"
      "or beside gearwind once installed with cmake --install), made by\n"
      "  " +
      std::string(WindowsBuildCommand) +
      "\n"
      "Only a 32-bit Windows DLL is taken; the Linux build (an ELF file) is refused. The\n"
      "sounds come from --sounds, whose fifteen slots must all load (gearwind check DIR\n"
      "says how they load), or are the demo set.\n"
      "\n"
      "Exit status: 0 installed, or nothing to do; 1 refused (the message says why and what\n"
      "to do) or a write failed, or the win32 build is not there; 2 bad usage: SIMDIR is not\n"
      "a simulator's folder, holds no such aircraft, a --gau that is not the Windows build,\n"
      "a --sounds folder whose slots do not all load.\n"
      "Example: gearwind install FS98 --aircraft A320 --recorder --dry-run");
  return Command;
}

int RunInstall(const InstallArgs& Args) {
  struct stat Info;
  // Info is filled only when stat succeeds, so Found has to be tested before st_mode is looked at.
  // stat follows symbolic links, so a link to a folder is accepted.
  const bool Found = stat(Args.Folder.c_str(), &Info) == 0;
  if (!Found || !S_ISDIR(Info.st_mode))
    return Said(
        {ExitUsage, Args.Folder + ": " +
                        (Found ? std::string("is not a folder")
                               : std::string("cannot be found (") + std::strerror(errno) + ")") +
                        "; name the simulator's folder, the one that holds Gauges, Sound "
                        "and Aircraft"});

  LocalSimFolder Sim(Args.Folder);
  InstallRequest Request;
  Request.Shown = Args.Folder;
  Request.Aircraft = Args.Aircraft;
  Request.Gauges = {WindGauge};
  if (Args.Recorder) Request.Gauges.push_back(RecorderGauge);
  Stop Stopped;
  // The sound gauge comes first and the recorder, if asked for, second. File is made anew in each
  // pass because its contents are moved into the request.
  for (const std::string& Gauge : Request.Gauges) {
    InstallFile File;
    if (!ReadGauge(Args, Gauge, Sim, File, Stopped)) return Said(Stopped);
    Request.Files.push_back(std::move(File));
  }
  if (!ReadSounds(Args, Sim, Request.Files, Stopped)) return Said(Stopped);

  // PlanInstall is given the survey and not Sim, so the plan rests on the folder as Survey found
  // it.
  const InstallPlan Plan = PlanInstall(Survey(Sim, Request), Request);
  // Only a Misnamed refusal counts as bad usage, status 2; each other refusal gives 1.
  if (Plan.Status != Refusal::None)
    return Said({Plan.Status == Refusal::Misnamed ? ExitUsage : ExitFailed, Plan.Problem});
  std::cout << FormatPlan(Plan, Request);
  if (Args.DryRun) {
    std::cout << FormatPlanSummary(Plan, true);
    return ExitDone;
  }
  // Puts the plan on the screen before the writing starts, and ahead of a failure message, which
  // goes to stderr.
  std::cout.flush();
  std::string Why;
  // Applies the very plan that was printed, so what the user was shown and what is carried out
  // have one source.
  if (!ApplyInstall(Plan, Request, Sim, Why)) return Said({ExitFailed, Why});
  std::cout << FormatPlanSummary(Plan, false);
  return ExitDone;
}

}  // namespace gearwind
