// The service table the host hands to a module, and the guarded calls into
// the module that let a trap cut a call short.
//
// A module that calls a position the host does not offer must be caught
// without taking the host down with it. The trap at that position cannot
// know how many arguments the module pushed, and under the host's calling
// convention on 32-bit Windows the routine called is the one that pops
// them: a trap that returned would return with the stack off by the
// arguments it did not pop, and the module, which addresses its locals
// relative to the stack pointer, would go on on a corrupt frame. So a trap
// never returns. It records the position and jumps back to the point where
// the host called into the module, which restores the host's stack as it
// was before the call. Only module frames lie in between (every host frame
// that calls into the module is a jump point of its own), and the module's
// code holds nothing that needs unwinding. The host then treats the module
// as abandoned and calls it no more. The same holds natively, so that both
// targets behave alike.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/gauge_host.h"
#include "host/host_internal.h"

namespace host::internal {
namespace {

struct JumpPoint {
  std::jmp_buf Jump;
  JumpPoint* Outer;
};

// The host whose call into the module is going on.
GaugeHost* Active = nullptr;
JumpPoint* Innermost = nullptr;

GaugeHost& Handler(const char* Service) {
  if (Active == nullptr) {
    std::fprintf(stderr,
                 "gauge host: the module called the service %s outside any call from the host\n",
                 Service);
    std::abort();
  }
  return *Active;
}

// Kept apart from the jump so that everything it builds is gone before the
// jump skips its caller's frame.
[[gnu::noinline]] void RecordTrap(int Position) {
  Handler("at a trap position").Trapped(Position);
}

[[noreturn]] void TrapCalled(int Position) {
  RecordTrap(Position);
  if (Innermost == nullptr) {
    std::fprintf(stderr,
                 "gauge host: the module called service position %d, which holds no service\n",
                 Position);
    std::abort();
  }
  std::longjmp(Innermost->Jump, 1);
}

template <int Position>
void HOSTCALL Trap() {
  TrapCalled(Position);
}

// ---- The twelve services --------------------------------------------------

void HOSTCALL ElementListQueryService(HostElementHeader* First) {
  Handler("ElementListQuery").ElementListQuery(First);
}
void HOSTCALL ElementListInstallService(HostElementHeader* First, std::uint32_t Argument) {
  Handler("ElementListInstall").ElementListInstall(First, Argument);
}
void HOSTCALL ElementListInitialiseService(HostElementHeader* First) {
  Handler("ElementListInitialise").ElementListInitialise(First);
}
void HOSTCALL ElementListUpdateService(HostElementHeader* First) {
  Handler("ElementListUpdate").ElementListUpdate(First);
}
void HOSTCALL ElementListGenerateService(HostElementHeader* First, std::uint32_t Argument) {
  Handler("ElementListGenerate").ElementListGenerate(First, Argument);
}
void HOSTCALL ElementListDrawService(HostElementHeader* First) {
  Handler("ElementListDraw").ElementListDraw(First);
}
void HOSTCALL ElementListKillService(HostElementHeader* First) {
  Handler("ElementListKill").ElementListKill(First);
}
void HOSTCALL MouseListInstallService(HostMouseRect* List, HostGaugeHeader* Gauge, void* Place) {
  Handler("MouseListInstall").MouseListInstall(List, Gauge, Place);
}
void HOSTCALL MouseListRegisterService(HostMouseRect* List, HostGaugeHeader* Gauge) {
  Handler("MouseListRegister").MouseListRegister(List, Gauge);
}
void HOSTCALL MouseListUnregisterService(HostMouseRect* List, HostGaugeHeader* Gauge) {
  Handler("MouseListUnregister").MouseListUnregister(List, Gauge);
}
void HOSTCALL VariableInitialiseService(HostVariable* Variable) {
  Handler("VariableInitialise").VariableInitialise(Variable);
}
void HOSTCALL VariableLookupService(HostVariable* Variable) {
  Handler("VariableLookup").VariableLookup(Variable);
}

// ---- The table --------------------------------------------------------------

struct ServiceEntry {
  ServiceId Service;
  void* Routine;
};

template <typename Fn>
void* Word(Fn Routine) {
  return reinterpret_cast<void*>(Routine);
}

const ServiceEntry* Services(std::size_t& Count) {
  static const ServiceEntry Table[] = {
      {service::ElementListQuery, Word(&ElementListQueryService)},
      {service::ElementListInstall, Word(&ElementListInstallService)},
      {service::ElementListInitialise, Word(&ElementListInitialiseService)},
      {service::ElementListUpdate, Word(&ElementListUpdateService)},
      {service::ElementListGenerate, Word(&ElementListGenerateService)},
      {service::ElementListDraw, Word(&ElementListDrawService)},
      {service::ElementListKill, Word(&ElementListKillService)},
      {service::MouseListInstall, Word(&MouseListInstallService)},
      {service::MouseListRegister, Word(&MouseListRegisterService)},
      {service::MouseListUnregister, Word(&MouseListUnregisterService)},
      {service::VariableInitialise, Word(&VariableInitialiseService)},
      {service::VariableLookup, Word(&VariableLookupService)},
  };
  Count = sizeof(Table) / sizeof(Table[0]);
  return Table;
}

template <std::size_t... Positions>
void FillTraps(void** Words, std::index_sequence<Positions...>) {
  ((Words[Positions] = Word(&Trap<static_cast<int>(Positions)>)), ...);
}

}  // namespace

HostPanelServices* ServiceTable() {
  // Plain words: the module reads them through its own view of the table,
  // across the library boundary.
  static void* Words[ServiceTableSize];
  static const bool Filled = [] {
    FillTraps(Words, std::make_index_sequence<ServiceTableSize>());
    std::size_t Count = 0;
    const ServiceEntry* Entries = Services(Count);
    for (std::size_t I = 0; I < Count; ++I) Words[Entries[I].Service.Position] = Entries[I].Routine;
    return true;
  }();
  (void)Filled;
  return reinterpret_cast<HostPanelServices*>(Words);
}

const char* ServiceName(int Position) {
  std::size_t Count = 0;
  const ServiceEntry* Entries = Services(Count);
  for (std::size_t I = 0; I < Count; ++I)
    if (Entries[I].Service.Position == Position) return Entries[I].Service.Name;
  return "";
}

// ---- Guarded calls into the module -------------------------------------------
//
// Each sets its jump point and calls the module from its own frame. What
// lives in that frame across the jump is not changed after setjmp. Inside a
// job guarded as one (RunAsOneGuardedJob) no call sets a point of its own:
// the job's point is the innermost, and a trap jumps straight back to it.

namespace {

struct Entered {
  GaugeHost* OuterHandler;
  JumpPoint* OuterPoint;
};

// Whether the job going on is guarded as one.
bool WholeJob = false;

Entered Enter(GaugeHost& Handler, JumpPoint& Point) {
  Entered Was{Active, Innermost};
  Point.Outer = Innermost;
  Active = &Handler;
  Innermost = &Point;
  return Was;
}

void Leave(const Entered& Was) {
  Active = Was.OuterHandler;
  Innermost = Was.OuterPoint;
}

// A call inside a job guarded as one: the host that answers, and no jump
// point. A trap never returns here.
template <typename Call>
bool CallInJob(GaugeHost& Handler, const Call& Calling) {
  GaugeHost* const Outer = Active;
  Active = &Handler;
  Calling();
  Active = Outer;
  return true;
}

// Apart from CallModule, so that only these frames pay for setjmp: where
// setjmp is dear, every call out of a frame that sets one is too.
[[gnu::noinline]] bool CallGuarded(GaugeHost& Handler, GaugeCallback Routine) {
  JumpPoint Point;
  const Entered Was = Enter(Handler, Point);
  if (setjmp(Point.Jump) != 0) {
    Leave(Was);
    return false;
  }
  Routine();
  Leave(Was);
  return true;
}

[[gnu::noinline]] bool CallGuarded(GaugeHost& Handler, GaugeArgCallback Routine,
                                   std::uint32_t Argument) {
  JumpPoint Point;
  const Entered Was = Enter(Handler, Point);
  if (setjmp(Point.Jump) != 0) {
    Leave(Was);
    return false;
  }
  Routine(Argument);
  Leave(Was);
  return true;
}

[[gnu::noinline]] bool CallGuarded(GaugeHost& Handler, ElementUpdateCallback Routine,
                                   HostVariable* Source, double& Result) {
  JumpPoint Point;
  const Entered Was = Enter(Handler, Point);
  if (setjmp(Point.Jump) != 0) {
    Leave(Was);
    return false;
  }
  Result = Routine(Source);
  Leave(Was);
  return true;
}

}  // namespace

bool CallModule(GaugeHost& Handler, GaugeCallback Routine) {
  if (WholeJob) return CallInJob(Handler, [Routine] { Routine(); });
  return CallGuarded(Handler, Routine);
}

bool CallModule(GaugeHost& Handler, GaugeArgCallback Routine, std::uint32_t Argument) {
  if (WholeJob) return CallInJob(Handler, [Routine, Argument] { Routine(Argument); });
  return CallGuarded(Handler, Routine, Argument);
}

bool CallModule(GaugeHost& Handler, ElementUpdateCallback Routine, HostVariable* Source,
                double& Result) {
  if (WholeJob) return CallInJob(Handler, [&] { Result = Routine(Source); });
  return CallGuarded(Handler, Routine, Source, Result);
}

}  // namespace host::internal

namespace host {

bool RunAsOneGuardedJob(GuardedJob Job, void* Context) {
  using namespace internal;
  // Inside a job guarded as one already, that job's point serves.
  if (WholeJob) {
    Job(Context);
    return true;
  }
  JumpPoint Point;
  Point.Outer = Innermost;
  GaugeHost* const OuterHandler = Active;
  Innermost = &Point;
  WholeJob = true;
  if (setjmp(Point.Jump) != 0) {
    WholeJob = false;
    Innermost = Point.Outer;
    Active = OuterHandler;
    return false;
  }
  Job(Context);
  WholeJob = false;
  Innermost = Point.Outer;
  return true;
}

}  // namespace host
