// Running a program as a script would, and collecting what it printed and
// how it ended. On Windows (under Wine) a command line runs through the
// command interpreter and no resource figures are kept.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace test_support {

struct ProgramRun {
  int Status = -1;  // the exit status; -1 when the program did not exit by itself
  int Signal = 0;   // the signal that ended it, 0 when it exited
  std::string Out, Err;
  long MaxResidentKiB = 0;  // the most memory the run held at once, where known
};

// Where stderr goes: to Err, or to Out in order with stdout.
enum class Output { Apart, Together };

// Path in single quotes for the shell, any quote in it kept.
inline std::string ShellQuote(const fs::path& Path) {
  std::string Quoted = "'";
  for (const char C : Path.string()) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

// How a wait status ended, in the terms of ProgramRun.
inline void SetEnding(ProgramRun& Run, int WaitStatus) {
#if defined(_WIN32)
  Run.Status = WaitStatus;
#else
  Run.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : -1;
  Run.Signal = WIFSIGNALED(WaitStatus) ? WTERMSIG(WaitStatus) : 0;
#endif
}

#if !defined(_WIN32)
// Starts Argv[0] with the arguments that follow, without a shell and without
// waiting: its stdout goes to OutFile, its stderr to ErrFile or, when that is
// empty, to OutFile as well. The child's id, or -1 when it cannot start.
inline pid_t StartProgram(std::vector<std::string> Argv, const fs::path& OutFile,
                          const fs::path& ErrFile = {}) {
  std::vector<char*> Words;
  for (std::string& Word : Argv) Words.push_back(Word.data());
  Words.push_back(nullptr);
  posix_spawn_file_actions_t Files;
  posix_spawn_file_actions_init(&Files);
  posix_spawn_file_actions_addopen(&Files, STDOUT_FILENO, OutFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ErrFile.empty())
    posix_spawn_file_actions_adddup2(&Files, STDOUT_FILENO, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&Files, STDERR_FILENO, ErrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t Child = -1;
  if (posix_spawn(&Child, Words[0], &Files, nullptr, Words.data(), environ) != 0) Child = -1;
  posix_spawn_file_actions_destroy(&Files);
  return Child;
}
#endif

// Runs CommandLine (already quoted where needed; pipes and redirections
// allowed) in the folder Where (empty: the current one) and waits for it. The output is caught in a
// scratch folder of its own, so the folder the command runs in holds only what the command made.
inline ProgramRun RunProgram(const std::string& CommandLine, Output Streams = Output::Apart,
                             const fs::path& Where = {}) {
  const bool Together = Streams == Output::Together;
  const ScratchFolder Capture("quav-run");
  const fs::path OutFile = Capture / "stdout", ErrFile = Capture / "stderr";
  ProgramRun Run;
#if defined(_WIN32)
  std::string Command;
  if (!Where.empty()) Command += "cd /d \"" + Where.string() + "\" && ";
  Command += CommandLine;
  Command += " >\"" + OutFile.string() + "\"";
  if (Together)
    Command += " 2>&1";
  else
    Command += " 2>\"" + ErrFile.string() + "\"";
  SetEnding(Run, std::system(Command.c_str()));
#else
  const std::string Script =
      (Where.empty() ? "" : "cd " + ShellQuote(Where) + " && ") + CommandLine;
  const pid_t Child =
      StartProgram({"/bin/sh", "-c", Script}, OutFile, Together ? fs::path() : ErrFile);
  int Status = 0;
  rusage Usage{};
  if (Child > 0 && ::wait4(Child, &Status, 0, &Usage) == Child) {
    SetEnding(Run, Status);
    Run.MaxResidentKiB = Usage.ru_maxrss;
  }
#endif
  Run.Out = ReadText(OutFile);
  if (!Together) Run.Err = ReadText(ErrFile);
  return Run;
}

#if !defined(_WIN32)
// Whether the shell finds Name, for tests that need a program of the system.
inline bool HasCommand(const std::string& Name) {
  return RunProgram("command -v " + Name).Status == 0;
}
#endif

}  // namespace test_support
