// Everything a handler here does is safe in a signal handler: it reads and
// sets sig_atomic_t flags, writes with write(2), removes files with the
// leftovers' own routine, and ends with _exit.
#include "tools/output/stop.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "tools/output/leftovers.h"

namespace gearwind {

namespace {

volatile std::sig_atomic_t Asked = 0;      // the signal that asked for a stop
volatile std::sig_atomic_t Deferring = 0;  // commits under way
volatile std::sig_atomic_t Placed = 0;     // a commit put its outputs in place

const char* ToolName = "gearwind";
RunningCode Running;

// Long enough for a poll to come round and the command to unwind; short
// enough that a stop never seems to be ignored.
constexpr long WatchdogMicroseconds = 400000;
constexpr long DeferredRetryMicroseconds = 50000;

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction BeforeUs[std::size(FatalSignals)];

// A signal handler on its own stack still runs when the stack overflowed.
alignas(16) char HandlerStack[128 * 1024];

const char* SignalName(int Signal) {
  switch (Signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGSEGV:
      return "SIGSEGV, an invalid memory access";
    case SIGBUS:
      return "SIGBUS, a bad memory access";
    case SIGILL:
      return "SIGILL, an illegal instruction";
    case SIGFPE:
      return "SIGFPE, an arithmetic fault";
    case SIGABRT:
      return "SIGABRT, an abort";
    default:
      return "a signal";
  }
}

// Text put together in a fixed buffer, for handlers that may not allocate.
class Line {
 public:
  Line& operator<<(const char* Piece) {
    for (; Piece != nullptr && *Piece != '\0' && Used + 1 < sizeof Held; ++Piece)
      Held[Used++] = *Piece;
    Held[Used] = '\0';
    return *this;
  }
  Line& operator<<(int Value) {
    char Digits[16];
    int Count = 0;
    unsigned Magnitude =
        Value < 0 ? 0u - static_cast<unsigned>(Value) : static_cast<unsigned>(Value);
    do {
      Digits[Count++] = static_cast<char>('0' + Magnitude % 10);
      Magnitude /= 10;
    } while (Magnitude != 0);
    if (Value < 0) *this << "-";
    char Reversed[16];
    for (int I = 0; I < Count; ++I) Reversed[I] = Digits[Count - 1 - I];
    Reversed[Count] = '\0';
    return *this << Reversed;
  }
  const char* Text() const { return Held; }
  void Write() const {
    if (write(STDERR_FILENO, Held, Used) < 0) {
      // Nowhere left to say it.
    }
  }

 private:
  char Held[4096 + 256] = {};
  std::size_t Used = 0;
};

void PutStopMessage(Line& Out, int Signal) {
  Out << ToolName << ": interrupted (" << SignalName(Signal) << "); "
      << (Placed ? "its outputs had been written\n" : "no output written\n");
}

void Arm(long Microseconds) {
  itimerval Timer{};
  Timer.it_value.tv_sec = Microseconds / 1000000;
  Timer.it_value.tv_usec = Microseconds % 1000000;
  setitimer(ITIMER_REAL, &Timer, nullptr);
}

[[noreturn]] void EndNow(int Signal) {
  RemoveLeftovers();
  Line Out;
  Out << "\n";
  PutStopMessage(Out, Signal);
  Out.Write();
  _exit(128 + Signal);
}

extern "C" void OnStopRequest(int Signal) {
  if (Asked == 0) {
    Asked = Signal;
    Arm(WatchdogMicroseconds);
    return;
  }
  // Asked twice: at once, unless a commit is under way.
  if (Deferring)
    Arm(DeferredRetryMicroseconds);
  else
    EndNow(Asked);
}

extern "C" void OnWatchdog(int) {
  if (Asked == 0) return;
  if (Deferring) {
    Arm(DeferredRetryMicroseconds);
    return;
  }
  EndNow(Asked);
}

const char* ModuleRunning() {
  return Running.Module != nullptr ? Running.Module() : nullptr;
}

void PutModule(Line& Out, const char* Module) {
  Out << ToolName << ": the gauge module " << Module;
}

void PutDuring(Line& Out) {
  const char* Call = Running.Call != nullptr ? Running.Call() : nullptr;
  if (Call != nullptr && *Call != '\0') Out << " during " << Call;
}

extern "C" void OnFatalSignal(int Signal, siginfo_t* Info, void*) {
  RemoveLeftovers();
  Line Out;
  if (const char* Module = ModuleRunning()) {
    PutModule(Out, Module);
    Out << " crashed (" << SignalName(Signal) << ")";
    PutDuring(Out);
    Out << "; no output written\n";
    Out.Write();
    _exit(1);
  }
  Out << ToolName << ": " << SignalName(Signal)
      << " in the tool itself; its temporary files were removed\n";
  Out.Write();
  // The handler that was there before, the system's own or a sanitizer's,
  // takes the fault as it would have: a fault runs again on returning, a
  // signal that was sent is sent again.
  for (std::size_t I = 0; I < std::size(FatalSignals); ++I)
    if (FatalSignals[I] == Signal) sigaction(Signal, &BeforeUs[I], nullptr);
  if (Info == nullptr || Info->si_code <= 0) raise(Signal);
}

void ModuleEnded(const char* How, int Status, bool HasStatus) {
  const char* Module = ModuleRunning();
  if (Module == nullptr) return;  // the tool's own exit
  RemoveLeftovers();
  Line Out;
  PutModule(Out, Module);
  Out << " called " << How;
  if (HasStatus) Out << "(" << Status << ")";
  PutDuring(Out);
  Out << ", which would have ended " << ToolName << " with it; no output written\n";
  Out.Write();
  _exit(1);
}

#if defined(__GLIBC__)
extern "C" void OnExit(int Status, void*) {
  ModuleEnded("exit", Status, true);
}
#else
extern "C" void OnExit() {
  ModuleEnded("exit", 0, false);
}
#endif

extern "C" void OnQuickExit() {
  ModuleEnded("quick_exit", 0, false);
}

}  // namespace

std::string Interrupted::Message() const {
  Line Out;
  PutStopMessage(Out, Signal);
  std::string Text = Out.Text();
  if (!Text.empty() && Text.back() == '\n') Text.pop_back();
  return Text;
}

int ReportInterrupted(const Interrupted& Stop) {
  // Unwound: the command's own clearing away is done; the watchdog has
  // nothing left to do.
  Arm(0);
  Line Out;
  Out << "\n";
  PutStopMessage(Out, Stop.Signal);
  Out.Write();
  return Stop.ExitStatus();
}

void InstallStopHandlers(const char* Tool, RunningCode WhoRuns) {
  ToolName = Tool;
  Running = WhoRuns;

  stack_t Current{};
  if (sigaltstack(nullptr, &Current) == 0 && (Current.ss_flags & SS_DISABLE) != 0) {
    stack_t Own{};
    Own.ss_sp = HandlerStack;
    Own.ss_size = sizeof HandlerStack;
    sigaltstack(&Own, nullptr);
  }

  struct sigaction Stop {};
  Stop.sa_handler = OnStopRequest;
  sigemptyset(&Stop.sa_mask);
  // No SA_RESTART: a read of a pipe, an open of a FIFO, a write to a
  // stalled reader return EINTR, so that the command polls at once.
  Stop.sa_flags = 0;
  for (int Signal : StopSignals) sigaction(Signal, &Stop, nullptr);

  struct sigaction Watchdog {};
  Watchdog.sa_handler = OnWatchdog;
  sigemptyset(&Watchdog.sa_mask);
  for (int Signal : StopSignals) sigaddset(&Watchdog.sa_mask, Signal);
  sigaction(SIGALRM, &Watchdog, nullptr);

  struct sigaction Fatal {};
  Fatal.sa_sigaction = OnFatalSignal;
  sigemptyset(&Fatal.sa_mask);
  Fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (std::size_t I = 0; I < std::size(FatalSignals); ++I)
    sigaction(FatalSignals[I], &Fatal, &BeforeUs[I]);

#if defined(__GLIBC__)
  on_exit(OnExit, nullptr);
#else
  atexit(OnExit);
#endif
  at_quick_exit(OnQuickExit);
}

int StopSignal() {
  return Asked;
}

void StopIfAsked() {
  if (Asked != 0) throw Interrupted(Asked);
}

StopDeferred::StopDeferred() {
  Deferring = Deferring + 1;
}

StopDeferred::~StopDeferred() {
  Deferring = Deferring - 1;
}

void NoteOutputsPlaced() {
  Placed = 1;
}

}  // namespace gearwind
