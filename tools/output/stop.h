// How a command ends when it is asked to stop, or when something ends the
// process under it, and what it leaves behind either way: nothing.
//
// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) ask the command to stop.
// The handler only notes the signal; the command's loops poll StopIfAsked,
// which throws Interrupted, and the command unwinds as from any failure: the
// output set removes its temporary files, the scratch folder goes. If a
// command has not stopped 0.4 s after the request (it is deep inside a long
// step that does not poll), or a second request comes, it ends at once:
// the registered leftovers (leftovers.h) are removed and the process exits
// with the same status. A commit under way is let finish first: it takes
// only a few renames, and stopping it half way would leave a mix of old and
// new outputs.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), or exit()
// called by a gauge module, removes the registered leftovers too. When
// module code was running, the module is named and the exit status is 1, as
// for any module that failed; a crash of the tool's own is left to end the
// process by its signal, as it would have, so that it is seen as one.
#pragma once

#include <string>

namespace gearwind {

// A stop request reaching a poll. It is deliberately not a std::exception:
// no handler of errors may take it for one and turn it into a failure
// message; it goes up to the command's top, which reports it.
class Interrupted {
 public:
  explicit Interrupted(int Number) : Signal(Number) {}
  int Signal;
  // "gearwind: interrupted (SIGINT); no output written"
  std::string Message() const;
  // 128 + the signal, as a shell reports a process the signal ended.
  int ExitStatus() const { return 128 + Signal; }
};

// Installs the handlers described above; Tool names the program in the
// messages written when it ends at once. WhoRuns, when given, tells which
// module's code is running (its file) and in which call, or null for
// neither; it is called from the handlers, so it must only read.
struct RunningCode {
  const char* (*Module)() = nullptr;
  const char* (*Call)() = nullptr;
};
void InstallStopHandlers(const char* Tool, RunningCode WhoRuns = {});

// The signal that asked for a stop, 0 when none has.
int StopSignal();

// Throws Interrupted when a stop was asked for.
void StopIfAsked();

// For the command's top, once it has unwound: writes the stop's message
// and returns its exit status.
int ReportInterrupted(const Interrupted& Stop);

// A commit put the command's outputs in place (not merely files in its
// scratch folder): a stop from now on says so.
void NoteOutputsPlaced();

// While one lives, a stop that is due waits: the commit of an output set.
class StopDeferred {
 public:
  StopDeferred();
  ~StopDeferred();
  StopDeferred(const StopDeferred&) = delete;
  StopDeferred& operator=(const StopDeferred&) = delete;
};

}  // namespace gearwind
