// The command line as a user meets it: exit statuses scripts can rely on,
// messages that name the file and line, and no output written half.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "tests/support/riff_writer.h"
#include "tests/tool/tool_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const ShortFlight =
    "rate 18.2\n"
    "at 0 airspeed 170\n"
    "at 0 position 16383\n"
    "at 0 lever down\n"
    "end 2\n";

TEST(Cli, HelpTeachesAndSucceeds) {
  Scratch Folder;
  const ToolRun Run = RunGearwind("--help", Folder.Root);
  EXPECT_EQ(Run.Status, 0);
  for (const char* Word : {"render", "check", "sounds", "demo", "Exit status"})
    EXPECT_NE(Run.Out.find(Word), std::string::npos) << Word;
  const ToolRun Render = RunGearwind("render --help", Folder.Root);
  EXPECT_EQ(Render.Status, 0);
  EXPECT_NE(Render.Out.find("at 14 ramp airspeed 150 over 4"), std::string::npos);
  EXPECT_NE(Render.Out.find("update,tick,buffer,call,value"), std::string::npos);
}

TEST(Cli, UsageMistakesExitWithTwo) {
  Scratch Folder;
  EXPECT_EQ(RunGearwind("", Folder.Root).Status, 2);
  EXPECT_EQ(RunGearwind("fly", Folder.Root).Status, 2);
  EXPECT_EQ(RunGearwind("render", Folder.Root).Status, 2);
  EXPECT_EQ(RunGearwind("check", Folder.Root).Status, 2);

  const ToolRun Missing = RunGearwind("render nowhere.scn", Folder.Root);
  EXPECT_EQ(Missing.Status, 2);
  EXPECT_NE(Missing.Err.find("nowhere.scn: cannot open the file"), std::string::npos)
      << Missing.Err;

  WriteText(Folder / "flight.scn", ShortFlight);
  const ToolRun NoSounds = RunGearwind("render flight.scn --sounds nowhere", Folder.Root);
  EXPECT_EQ(NoSounds.Status, 2);
  EXPECT_NE(NoSounds.Err.find("nowhere: no such folder"), std::string::npos) << NoSounds.Err;

  const ToolRun NoModule = RunGearwind("render flight.scn --module none.gau", Folder.Root);
  EXPECT_EQ(NoModule.Status, 2);
  EXPECT_NE(NoModule.Err.find("none.gau: no such file"), std::string::npos) << NoModule.Err;

  const ToolRun Picture = RunGearwind("render flight.scn --timeline t.gif -o a.wav", Folder.Root);
  EXPECT_EQ(Picture.Status, 2);
  EXPECT_NE(Picture.Err.find("name a file ending in .png or .svg"), std::string::npos)
      << Picture.Err;
  EXPECT_EQ(FolderListing(Folder.Root), std::vector<std::string>{"flight.scn"});
}

// The host's own rule for a module's file, told with the option that named
// it; a named pipe is never opened, so nothing waits for a writer.
TEST(Cli, AModulePathThatIsNoFileIsRefusedForWhatItIs) {
  Scratch Folder;
  WriteText(Folder / "flight.scn", ShortFlight);
  ASSERT_EQ(::mkfifo((Folder / "pipe.gau").c_str(), 0600), 0);
  fs::create_directory(Folder / "folder.gau");
  const struct {
    const char* Arguments;
    const char* Says;
  } Cases[] = {
      {"--also pipe.gau",
       "--also pipe.gau: it is a named pipe, not a file; expected a gauge module to put on"},
      {"--module folder.gau",
       "--module folder.gau: it is a folder, not a file; expected the gauge module"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    const ToolRun Run = RunGearwind(std::string("render flight.scn -o a.wav ") + Case.Arguments,
                                    Folder.Root, "timeout -s KILL 20");
    EXPECT_EQ(Run.Status, 2) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
    EXPECT_FALSE(fs::exists(Folder / "a.wav"));
  }
}

TEST(Cli, ABadScenarioNamesFileAndLineAndWritesNothing) {
  Scratch Folder;
  WriteText(Folder / "bad.scn", "rate 18.2\nat 0 airspeed 170\nat 1 lever halfway\nend 5\n");
  const ToolRun Run =
      RunGearwind("render bad.scn -o a.wav --timeline t.png --trace t.csv", Folder.Root);
  EXPECT_EQ(Run.Status, 2);
  EXPECT_EQ(Run.Err.rfind("gearwind: bad.scn:3: lever setting 'halfway'", 0), 0u) << Run.Err;
  EXPECT_EQ(FolderListing(Folder.Root), std::vector<std::string>{"bad.scn"});
}

TEST(Cli, AModuleTheHostRefusesFailsAndLeavesNoPartialFiles) {
  Scratch Folder;
  WriteText(Folder / "flight.scn", ShortFlight);
  WriteText(Folder / "fake.gau", "not a module");
  const ToolRun Run =
      RunGearwind("render flight.scn --module fake.gau -o a.wav --trace t.csv", Folder.Root);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Err.find("the host refuses"), std::string::npos) << Run.Err;
  EXPECT_EQ(FolderListing(Folder.Root), (std::vector<std::string>{"fake.gau", "flight.scn"}));
}

TEST(Cli, RenderWritesWhatItIsAskedFor) {
  Scratch Folder;
  WriteText(Folder / "flight.scn", ShortFlight);
  // Nothing named: the audio, after the scenario.
  const ToolRun Plain = RunGearwind("render flight.scn", Folder.Root);
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  EXPECT_EQ(ReadAudio(Folder / "flight.wav").Frames(), 2u * 44100u);
  // Found down at 170 knots: Loop 2 (slot 4) starts in the first update.
  EXPECT_NE(Plain.Out.find("Loop 2    starts looping"), std::string::npos) << Plain.Out;

  const ToolRun Svg = RunGearwind("render flight.scn --timeline t.svg --trace t.csv", Folder.Root);
  ASSERT_EQ(Svg.Status, 0) << Svg.Err;
  const std::string Picture = ReadText(Folder / "t.svg");
  EXPECT_EQ(Picture.rfind("<?xml", 0), 0u);
  EXPECT_EQ(ReadText(Folder / "t.csv"),
            "update,tick,buffer,call,value\n1,0,4,GetStatus,0\n1,0,4,SetCurrentPosition,0\n"
            "1,0,4,Play,1\n");
  EXPECT_EQ(FolderListing(Folder.Root),
            (std::vector<std::string>{"flight.scn", "flight.wav", "t.csv", "t.svg"}));
}

// ---- Inputs that are not plain files, or not text ----------------------------

const char* const ShortRecording =
    "time,tick,airspeed,lever,position\n"
    "0,0,170,16383,16383\n"
    "0.5,9,170,16383,16383\n"
    "1.1,20,150,16383,16383\n";

// A pipe can be read only once: the render reads it into a spool of its own
// and renders what a file of the same bytes gives.
TEST(Cli, RendersWhatAPipeGives) {
  Scratch Folder;
  WriteText(Folder / "flight.csv", ShortRecording);
  WriteText(Folder / "flight.scn", ShortFlight);
  ASSERT_EQ(RunGearwind("render flight.csv -o file.wav", Folder.Root).Status, 0);
  ASSERT_EQ(RunGearwind("render flight.scn -o scenario.wav", Folder.Root).Status, 0);
  ASSERT_EQ(mkfifo((Folder / "fifo.csv").c_str(), 0644), 0);
  // Each run through bash, in Folder, with 20 s to end: a tool that hangs
  // is killed, and so is a writer that no reader ever came for.
  const std::string Tool = "timeout -s KILL 20 '" GEARWIND_PATH "' ";
  const struct {
    const char* Name;
    std::string Command;
    const char* SameAs;
  } Cases[] = {
      {"NamedPipe",
       Tool +
           "render fifo.csv -o piped.wav & timeout -s KILL 20 sh -c 'cat flight.csv > fifo.csv'; "
           "wait $!",
       "file.wav"},
      {"ProcessSubstitution", Tool + "render <(cat flight.csv) -o piped.wav", "file.wav"},
      {"AScenarioThroughAPipe", Tool + "render <(cat flight.scn) -o piped.wav", "scenario.wav"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const ToolRun Run =
        test_support::RunProgram("bash -c " + test_support::ShellQuote(Case.Command),
                                 test_support::Output::Apart, Folder.Root);
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_EQ(ReadText(Folder / "piped.wav"), ReadText(Folder / Case.SameAs));
    fs::remove(Folder / "piped.wav");
  }
  const ToolRun Rows = test_support::RunProgram(
      "bash -c " + test_support::ShellQuote(Tool + "snapshots <(cat flight.csv)"),
      test_support::Output::Apart, Folder.Root);
  ASSERT_EQ(Rows.Status, 0) << Rows.Err;
  EXPECT_EQ(Rows.Out,
            "time,tick,airspeed,lever,position\n0,0,170,16383,16383\n0.5,9,170,16383,16383\n"
            "1.1,20,150,16383,16383\n");
}

// A binary file is told from its first bytes and refused, naming it, before
// it is read whole: of a gigabyte of zeros, of an endless binary stream,
// only a block is read.
TEST(Cli, RefusesBinaryInputFromItsFirstBytes) {
  Scratch Folder;
  fs::resize_file((WriteText(Folder / "zeros.scn", ""), Folder / "zeros.scn"), 1ull << 30);
  WriteText(Folder / "image.csv", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  WriteText(Folder / "wide.scn", std::string("\xFF\xFEr\0a\0t\0e\0", 10));
  ASSERT_EQ(mkfifo((Folder / "stream.scn").c_str(), 0644), 0);
  const struct {
    const char* Name;
    std::string Arguments;
    const char* Says;
  } Cases[] = {
      {"AGigabyteOfZeros", "render zeros.scn",
       "zeros.scn: is not a text file: byte 1 is 0x00 (NUL)"},
      {"AnImage", "render image.csv", "image.csv: is not a text file: byte 7 is 0x1A"},
      {"Utf16", "snapshots wide.scn", "wide.scn: is UTF-16 text"},
      {"AStreamThatNeverEnds", "render stream.scn",
       "stream.scn: is not a text file: byte 1 is 0x00 (NUL)"},
  };
  const auto Before = FolderListing(Folder.Root);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The stream's writer: zeros for as long as the reader takes them.
    std::atomic<std::size_t> Written{0};
    std::thread Writer;
    if (Case.Arguments.ends_with("stream.scn"))
      Writer = std::thread([&Written, Fifo = Folder / "stream.scn"] {
        sigset_t Pipe;
        sigemptyset(&Pipe);
        sigaddset(&Pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);  // a closed reader is EPIPE, here only
        int Fd = -1;
        for (const auto Start = Clock::now();
             Fd < 0 && Clock::now() - Start < std::chrono::seconds(20);
             std::this_thread::sleep_for(std::chrono::milliseconds(2)))
          Fd = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0) return;
        fcntl(Fd, F_SETFL, 0);
        const std::vector<char> Zeros(1 << 16);
        for (ssize_t Put = 0; (Put = write(Fd, Zeros.data(), Zeros.size())) > 0;) Written += Put;
        close(Fd);
      });
    const ToolRun Run = RunGearwind(Case.Arguments, Folder.Root, "timeout -s KILL 20");
    if (Writer.joinable()) {
      Writer.join();
      EXPECT_LT(Written.load(), std::size_t{1} << 20);
    }
    EXPECT_EQ(Run.Status, 2) << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
  }
  EXPECT_EQ(FolderListing(Folder.Root), Before);

  // Text in a legacy code page is text all the same, and an empty file is
  // no binary file.
  WriteText(Folder / "latin1.scn", std::string("# vitesse \xE0 170 n\x9Cuds\n") + ShortFlight);
  EXPECT_EQ(RunGearwind("render latin1.scn", Folder.Root).Status, 0);
  WriteText(Folder / "empty.scn", "");
  EXPECT_EQ(RunGearwind("render empty.scn", Folder.Root).Err.find("not a text file"),
            std::string::npos);
}

// An empty value is a mistake named with its option, never an option left
// out (-o '' must not write the default audio file).
TEST(Cli, RefusesEmptyValuesNamingTheOption) {
  Scratch Folder;
  WriteText(Folder / "flight.scn", ShortFlight);
  fs::create_directory(Folder / "Sound");
  const struct {
    const char* Arguments;
    const char* Says;
  } Cases[] = {
      {"render flight.scn -o ''", "--output: the value is empty"},
      {"render flight.scn --output=", "--output: "},
      {"render flight.scn --from ''", "--from: the value is empty"},
      {"render flight.scn --sounds '' --trace t.csv", "--sounds: the value is empty"},
      {"render ''", "SCENARIO: the value is empty"},
      {"snapshots flight.scn -o ''", "--output: the value is empty"},
      {"check ''", "DIR: the value is empty"},
      {"fit flight.scn --slot '' -o Sound", "--slot: the value is empty"},
  };
  const auto Before = FolderListing(Folder.Root);
  for (const auto& Case : Cases) {
    const ToolRun Run = RunGearwind(Case.Arguments, Folder.Root);
    EXPECT_EQ(Run.Status, 2) << Case.Arguments;
    EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Case.Arguments << "\n" << Run.Err;
  }
  EXPECT_EQ(FolderListing(Folder.Root), Before);
}

// ---- Stopping --------------------------------------------------------------

// Every entry under Folder, hidden ones and those in folders included.
std::vector<std::string> TreeListing(const fs::path& Folder) {
  std::vector<std::string> Names;
  for (const auto& Entry : fs::recursive_directory_iterator(Folder))
    Names.push_back(fs::relative(Entry.path(), Folder).string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

bool Holds(const fs::path& Folder, const std::function<bool(const std::string&)>& Named) {
  std::error_code Error;
  for (fs::recursive_directory_iterator It(Folder, Error), End; !Error && It != End;
       It.increment(Error))
    if (Named(It->path().filename().string())) return true;
  return false;
}

// What the busy commands read, made once: a flight of 2 * 10^7 updates, a
// recording of 2 * 10^6 rows, a take of an hour and more (mostly silence the file system does not
// store: fit reads all of it to find its loop), a sound folder.
struct BusyInputs {
  BusyInputs() {
    WriteText(Folder / "long.scn", "rate 1000\nat 0 airspeed 170\nat 0 lever down\nend 20000\n");
    WriteText(Folder / "mid.scn", "rate 1000\nat 0 airspeed 170\nat 0 lever down\nend 2000\n");
    EXPECT_EQ(RunGearwind("snapshots mid.scn -o big.csv", Folder.Root).Status, 0);
    EXPECT_EQ(RunGearwind("sounds Sound", Folder.Root).Status, 0);
    std::vector<std::int16_t> Samples(44100 * 2);
    std::uint32_t State = 1;
    for (auto& Sample : Samples) {
      State = State * 1664525u + 1013904223u;
      Sample = static_cast<std::int16_t>(static_cast<std::int32_t>(State >> 16) - 32768) / 4;
    }
    constexpr std::uint32_t LongTakeBytes = 1u << 30;
    riff::Bytes Start;
    for (std::size_t I = 0; I < 44100 * 2; ++I)
      riff::PutU16(Start, static_cast<std::uint16_t>(Samples[I]));
    riff::WriteFile(Folder / "long_take.wav", riff::Writer()
                                                  .Chunk("fmt ", riff::PcmFormat(2, 44100, 16))
                                                  .ChunkClaiming("data", LongTakeBytes, Start)
                                                  .RiffSize(LongTakeBytes + 36)
                                                  .Build());
    fs::resize_file(Folder / "long_take.wav", 44 + std::uintmax_t{LongTakeBytes});
  }
  fs::path operator/(const std::string& Name) const { return Folder / Name; }
  Scratch Folder;
};

const BusyInputs& Inputs() {
  static const BusyInputs Made;
  return Made;
}

// How a test knows the command is at work before it sends the signal.
enum class AtWork {
  PartialFile,    // a temporary output of it stands in its folder
  ScratchFolder,  // its scratch folder stands in its temporary folder
  Waiting,        // it waits on a pipe: given a moment
};

struct BusyCommand {
  const char* Name;
  std::function<std::vector<std::string>(const fs::path& Own)> Arguments;
  AtWork Sign;
  bool StalledInput = false;   // Own/stall.csv: a named pipe that gives nothing
  bool StalledOutput = false;  // standard output: a pipe nobody reads
};

const BusyCommand BusyCommands[] = {
    {"RenderInItsLoop",
     [](const fs::path& Own) {
       return std::vector<std::string>{"render", (Inputs() / "long.scn").string(), "--trace",
                                       (Own / "t.csv").string()};
     },
     AtWork::PartialFile},
    {"RenderReadingARecording",
     [](const fs::path& Own) {
       return std::vector<std::string>{"render", (Inputs() / "big.csv").string(), "-o",
                                       (Own / "out.wav").string()};
     },
     AtWork::Waiting},
    {"RenderWaitingOnANamedPipe",
     [](const fs::path& Own) {
       return std::vector<std::string>{"render", (Own / "stall.csv").string(), "-o",
                                       (Own / "out.wav").string()};
     },
     AtWork::Waiting, true},
    {"SnapshotsToAReaderThatDoesNotRead",
     [](const fs::path&) {
       return std::vector<std::string>{"snapshots", (Inputs() / "long.scn").string()};
     },
     AtWork::Waiting, false, true},
    {"FitOfALongTake",
     [](const fs::path& Own) {
       fs::create_directory(Own / "Out");
       return std::vector<std::string>{"fit",        (Inputs() / "long_take.wav").string(),
                                       "--slot",     "1",
                                       "--loudness", "-20",
                                       "-o",         (Own / "Out").string()};
     },
     AtWork::Waiting},
    {"CheckOfManyFolders",
     [](const fs::path&) {
       std::vector<std::string> Words{"check"};
       for (int I = 0; I < 200; ++I) Words.push_back((Inputs() / "Sound").string());
       return Words;
     },
     AtWork::ScratchFolder},
};

const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Whether the process Child runs gearwind and catches SIGINT, as the
// kernel tells of it.
bool CatchesInterrupts(pid_t Child) {
  const std::string Process = "/proc/" + std::to_string(Child);
  if (ReadText(Process + "/comm") != "gearwind\n") return false;
  std::istringstream Status(ReadText(Process + "/status"));
  for (std::string Line; std::getline(Status, Line);)
    if (Line.starts_with("SigCgt:"))
      return (std::stoull(Line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
  return false;
}

class StopRequest : public testing::TestWithParam<std::tuple<BusyCommand, int>> {};

// The signal ends the command at once, whatever it is doing: exit status
// 128 + the signal, nothing written, no temporary file or scratch folder
// left. The figure is printed; the bound is generous, only to tell a stop
// from a hang on a loaded machine.
TEST_P(StopRequest, EndsTheCommandAndLeavesNothing) {
  const auto& [Command, Signal] = GetParam();
  Inputs();
  Scratch Own;
  const fs::path Temporary = Own / "tmp";
  fs::create_directory(Temporary);
  int Held = -1;
  if (Command.StalledInput) {
    ASSERT_EQ(mkfifo((Own / "stall.csv").c_str(), 0644), 0);
    // Held open for writing, so that the reader waits rather than sees the end.
    Held = open((Own / "stall.csv").c_str(), O_RDWR | O_CLOEXEC);
  }
  const Scratch Capture;
  fs::path OutFile = Capture / "out";
  if (Command.StalledOutput) {
    OutFile = Own / "reader.pipe";
    ASSERT_EQ(mkfifo(OutFile.c_str(), 0644), 0);
    Held = open(OutFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  const std::vector<std::string> Arguments = Command.Arguments(Own.Root);
  const auto Before = TreeListing(Own.Root);

  std::vector<std::string> Argv = {
      "/bin/sh",          "-c",         "export TMPDIR=\"$1\"; shift; exec \"$@\"", "sh",
      Temporary.string(), GEARWIND_PATH};
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
  const pid_t Child = test_support::StartProgram(Argv, OutFile, Capture / "err");
  ASSERT_GT(Child, 0);

  const auto Seen = [&] {
    switch (Command.Sign) {
      case AtWork::PartialFile:
        return Holds(Own.Root, [](const std::string& Name) {
          return Name.front() == '.' && Name.find(".partial-") != std::string::npos;
        });
      case AtWork::ScratchFolder:
        return Holds(Temporary,
                     [](const std::string& Name) { return Name.starts_with("gearwind-"); });
      case AtWork::Waiting:
        return true;
    }
    return true;
  };
  // Sent before the tool has its handlers, a signal ends it by the system's
  // default: the wait is for gearwind itself, not the shell before it, to
  // catch SIGINT, then for the sign of its work.
  const auto Ready = [&] { return CatchesInterrupts(Child) && Seen(); };
  const auto Started = Clock::now();
  while (!Ready() && Clock::now() - Started < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(
      std::chrono::milliseconds(Command.Sign == AtWork::Waiting ? 150 : 20));

  ASSERT_EQ(kill(Child, Signal), 0);
  const auto Sent = Clock::now();
  int Status = 0;
  pid_t Ended = 0;
  while ((Ended = waitpid(Child, &Status, WNOHANG)) == 0 &&
         Clock::now() - Sent < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double Seconds = std::chrono::duration<double>(Clock::now() - Sent).count();
  if (Ended == 0) {
    kill(Child, SIGKILL);
    waitpid(Child, &Status, 0);
  }
  if (Held >= 0) close(Held);
  std::printf("    %s stopped %.3f s after %s\n", Command.Name, Seconds, strsignal(Signal));
  RecordProperty("stopped_after_seconds", std::to_string(Seconds));

  const std::string Err = ReadText(Capture / "err");
  ASSERT_EQ(Ended, Child) << "still running 5 s after the signal\n" << Err;
  ASSERT_TRUE(WIFEXITED(Status)) << "ended by signal " << WTERMSIG(Status) << "\n" << Err;
  EXPECT_EQ(WEXITSTATUS(Status), 128 + Signal) << Err;
  EXPECT_NE(Err.find("interrupted (SIG"), std::string::npos) << Err;
  EXPECT_NE(Err.find("no output written"), std::string::npos) << Err;
  EXPECT_EQ(TreeListing(Own.Root), Before);
}

INSTANTIATE_TEST_SUITE_P(Commands, StopRequest,
                         testing::Combine(testing::ValuesIn(BusyCommands),
                                          testing::ValuesIn(StopSignals)),
                         [](const auto& Info) {
                           return std::string(std::get<0>(Info.param).Name) + "_" +
                                  sigabbrev_np(std::get<1>(Info.param));
                         });

}  // namespace
