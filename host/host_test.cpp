// The host stand-in on its own: the refusal of malformed modules, the
// services as a small probe gauge sees them, and the host's clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gauge/host_interface.h"
#include "host/gauge_host.h"
#include "host/host_internal.h"
#include "host/test_modules/probe_control.h"
#include "host/time_limit.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/instant_bound.h"

#if !defined(_WIN32)
#include "platform/posix/standin.h"
#endif

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- Refusing modules ---------------------------------------------------------

const std::string Modules = "test_modules/";

TEST(ModuleLoading, RefusesAModuleAndSaysWhatIsWrong) {
  const std::string NotALibrary = Modules + "not_a_library.gau";
  {
    std::ofstream Out(NotALibrary, std::ios::binary);
    Out << "this is a text file, not a library\n";
  }
  const struct {
    std::string File;
    const char* What;
  } Cases[] = {
      {Modules + "no_such_module.gau", "cannot be loaded: no such file"},
      {NotALibrary, "cannot be loaded: "},
      {Modules + "probe_no_linkage.gau", "exports no 'Linkage' record"},
      {Modules + "probe_no_import_table.gau", "exports no 'ImportTable' record"},
      {Modules + "probe_wrong_module_id.gau", "Linkage module id is 0x12, expected 0x13"},
      {Modules + "probe_empty_gauge_list.gau", "Linkage gauge list is empty"},
      {Modules + "probe_two_gauges.gau", "more than one header before its 0"},
      {Modules + "probe_wrong_header_version.gau", "gauge header version is 600, expected 610"},
      {Modules + "probe_null_callback.gau", "gauge header callback GaugeDraw (word 9) is null"},
      {Modules + "probe_wrong_import_id.gau", "ImportTable first entry id is 0xE, expected 0xF"},
      {Modules + "probe_no_import_end.gau", "ImportTable has no end entry (0, 0)"},
      // Records that point where the module's image holds nothing to read,
      // write or call: refused before the host goes there.
      {Modules + "probe_gauge_nowhere.gau",
       "the gauge header (Linkage word 7) does not lie inside the module's image"},
      {Modules + "probe_header_at_end.gau",
       "the gauge header (Linkage word 7) does not lie inside the module's image"},
      {Modules + "probe_name_nowhere.gau",
       "the gauge header's name (word 2) does not lie inside the module's image"},
      {Modules + "probe_init_nowhere.gau",
       "Linkage routine ModuleInit (word 2) is not in the module's code"},
      {Modules + "probe_update_in_data.gau",
       "gauge header callback GaugeUpdate (word 7) is not in the module's code"},
      {Modules + "probe_read_only_imports.gau", "its 'ImportTable' record is in read-only memory"},
      {Modules + "probe_one_byte_linkage.gau",
       "its 'Linkage' export is 1 byte long, too short for the Linkage record"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
#if defined(_WIN32)
    // Windows exports carry no size: there the record reads on into what
    // follows it, inside the image.
    if (Case.File.ends_with("probe_one_byte_linkage.gau")) continue;
#endif
    host::GaugeHost Host;
    Host.KeepCallLog(true);
    const std::string Error = Host.Load(Case.File);
    EXPECT_THAT(Error, StartsWith("module '" + Case.File + "': "));
    EXPECT_THAT(Error, HasSubstr(Case.What));
    EXPECT_FALSE(Host.Loaded());
    // A refused module is never run.
    EXPECT_TRUE(Host.Calls().empty());
  }
  std::filesystem::remove(NotALibrary);
}

TEST(ModuleLoading, LoaderErrorSaysWhyTheFileDidNotLoad) {
  const std::string NotALibrary = Modules + "text.gau";
  {
    std::ofstream Out(NotALibrary, std::ios::binary);
    Out << "plain text\n";
  }
  host::GaugeHost Host;
  const std::string Error = Host.Load(NotALibrary);
  // Whatever the loader's words, they follow the host's and say something.
  const std::string Prefix = "module '" + NotALibrary + "': cannot be loaded: ";
  ASSERT_THAT(Error, StartsWith(Prefix));
  EXPECT_GT(Error.size(), Prefix.size() + 5);
  std::filesystem::remove(NotALibrary);
}

// ---- The probe gauge ---------------------------------------------------------

const std::string ProbePath = Modules + "probe_good.gau";

// The host with the probe loaded, and the probe's own records for checks.
struct Probe {
  host::GaugeHost Host;
  void* Library = nullptr;
  ProbeControlRecord* Control = nullptr;
  HostImportEntry* Imports = nullptr;

  Probe() {
    Host.KeepCallLog(true);
    const std::string Error = Host.Load(ProbePath);
    EXPECT_EQ(Error, "");
    std::string LoaderError;
    Library = host::internal::OpenLibrary(ProbePath, LoaderError);
    EXPECT_NE(Library, nullptr) << LoaderError;
    Control = static_cast<ProbeControlRecord*>(host::internal::FindExport(Library, "ProbeControl"));
    Imports = static_cast<HostImportEntry*>(host::internal::FindExport(Library, "ImportTable"));
    if (Control == nullptr || Imports == nullptr) {
      std::fprintf(stderr, "the probe module %s does not export its records\n", ProbePath.c_str());
      std::abort();
    }
  }
  ~Probe() { host::internal::CloseLibrary(Library); }

  // Every record the host logged, by name, for order checks.
  std::vector<std::string> Names() const {
    std::vector<std::string> Out;
    for (const auto& Call : Host.Calls()) {
      std::ostringstream Name;
      Name << Call.Name;
      if (Call.VariableId != 0) Name << ' ' << Call.VariableId;
      Out.push_back(Name.str());
    }
    return Out;
  }

  const host::CallRecord* Find(const std::string& Name) const {
    for (const auto& Call : Host.Calls())
      if (Call.Name == Name) return &Call;
    return nullptr;
  }
};

TEST(ServiceTable, OffersTwelveServicesAndATrapEverywhereElse) {
  const auto* Words = reinterpret_cast<void* const*>(host::internal::ServiceTable());
  const std::set<int> Positions = {24, 25, 26, 27, 28, 29, 31, 32, 33, 34, 38, 40};
  std::set<void*> Seen;
  for (int P = 0; P < host::internal::ServiceTableSize; ++P) {
    SCOPED_TRACE(P);
    EXPECT_NE(Words[P], nullptr);
    // Each position its own routine, so that a trap knows where it is.
    EXPECT_TRUE(Seen.insert(Words[P]).second);
    EXPECT_EQ(std::string(host::internal::ServiceName(P)).empty(), Positions.count(P) == 0);
  }
  EXPECT_STREQ(host::internal::ServiceName(38), "VariableInitialise");
  EXPECT_STREQ(host::internal::ServiceName(40), "VariableLookup");
}

TEST(GaugeHost, FillsTheServiceSlotBeforeRunningTheModule) {
  Probe P;
  EXPECT_EQ(P.Imports[0].Services, P.Host.ServiceTable());
  EXPECT_EQ(P.Control->ModuleInitRuns, 1);
  EXPECT_EQ(P.Control->ServicesSetAtInit, 1);
  ASSERT_FALSE(P.Host.Calls().empty());
  EXPECT_EQ(P.Host.Calls()[0].Name, "ModuleInit");
}

// A reload gives the module the memory its file gives it, as a fresh load
// in the simulator does: what it wrote is gone, and it is initialised once
// more after it was de-initialised.
TEST(GaugeHost, AReloadStartsTheModuleAfresh) {
  host::GaugeHost Host;
  ASSERT_EQ(Host.Load(ProbePath), "");
  const auto Peek = [](const std::function<void(ProbeControlRecord&)>& Look) {
    std::string LoaderError;
    void* Library = host::internal::OpenLibrary(ProbePath, LoaderError);
    ASSERT_NE(Library, nullptr) << LoaderError;
    Look(*static_cast<ProbeControlRecord*>(host::internal::FindExport(Library, "ProbeControl")));
    host::internal::CloseLibrary(Library);
  };
  Peek([](ProbeControlRecord& Control) {
    EXPECT_EQ(Control.ModuleInitRuns, 1);
    Control.GenerateArgument = 12345;
  });
  Host.KeepCallLog(true);
  ASSERT_EQ(Host.Reload(), "");
  ASSERT_EQ(Host.ModuleCount(), 1u);
  ASSERT_EQ(Host.Calls().size(), 2u);
  EXPECT_EQ(Host.Calls()[0].Name, "ModuleDeinit");
  EXPECT_EQ(Host.Calls()[1].Name, "ModuleInit");
  Peek([](ProbeControlRecord& Control) {
    EXPECT_EQ(Control.ModuleInitRuns, 1);
    EXPECT_EQ(Control.GenerateArgument, 0);
  });
}

TEST(GaugeHost, DrivesAGaugeThroughItsLife) {
  Probe P;
  *P.Control = ProbeDefaults;
  P.Host.ClearLog();

  P.Host.Install(7);
  P.Host.Init();
  const double Value = P.Host.Update({0.0, 500.0, 170.0, 16383.0, 2000.0}, 9);
  const double Later = P.Host.Update({0.0, 501.0, 165.0, 16383.0, 2500.0}, 9);
  P.Host.Kill();

  EXPECT_THAT(P.Names(),
              ::testing::ElementsAre(
                  "GaugeQuery", "ElementListQuery", "GaugeInstall", "VariableInitialise 61",
                  "VariableInitialise 1", "VariableInitialise 331", "ElementListInstall",
                  "MouseListInstall", "MouseListRegister", "GaugeInit", "ElementListInitialise",
                  "GaugeUpdate", "VariableLookup 61", "VariableLookup 1", "VariableLookup 331",
                  "ElementListUpdate", "ElementUpdate 332", "GaugeGenerate", "ElementListGenerate",
                  "GaugeDraw", "ElementListDraw", "GaugeUpdate", "VariableLookup 61",
                  "VariableLookup 1", "VariableLookup 331", "ElementListUpdate",
                  "ElementUpdate 332", "GaugeGenerate", "ElementListGenerate", "GaugeDraw",
                  "ElementListDraw", "GaugeKill", "MouseListUnregister", "ElementListKill"));
  EXPECT_TRUE(P.Host.Faults().empty());

  // The install argument and the generate argument reach the services.
  EXPECT_EQ(P.Find("GaugeInstall")->Args, std::vector<std::uintptr_t>{7});
  EXPECT_EQ(P.Find("ElementListInstall")->Args.at(1), 7u);
  EXPECT_EQ(P.Find("ElementListGenerate")->Args.at(1), 9u);
  EXPECT_EQ(P.Find("ElementListQuery")->Position, 24);
  EXPECT_EQ(P.Find("VariableLookup")->Position, 40);

  // Variables are filled at install and refreshed from the snapshot of the
  // update, before the element update callback runs.
  EXPECT_EQ(P.Control->TickFilled, 1);
  EXPECT_EQ(P.Control->TickSeen, 501.0);
  EXPECT_EQ(P.Control->AirspeedSeen, 165.0);
  EXPECT_EQ(P.Control->LeverSeen, 16383.0);
  EXPECT_EQ(P.Control->SourceSeen, 2500.0);
  EXPECT_EQ(P.Find("VariableLookup")->Value, 170.0);

  // The element update callback's value comes back, once per update.
  EXPECT_EQ(Value, 4000.0);
  EXPECT_EQ(Later, 5000.0);
  EXPECT_EQ(P.Host.UpdateValues(), (std::vector<double>{5000.0}));
}

TEST(GaugeHost, InstallsAnImageRecordForTheImageElement) {
  Probe P;
  *P.Control = ProbeDefaults;
  P.Host.ClearLog();
  P.Host.Install();
  const auto* Element = reinterpret_cast<const void*>(P.Find("ElementListInstall")->Args.at(0));
  const auto* Record = static_cast<const unsigned char*>(P.Host.ImageRecordOf(Element));
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(static_cast<const HostImageElement*>(Element)->Image, Record);
  std::uint32_t Width = 0, Height = 0;
  std::memcpy(&Width, Record + 4, 4);
  std::memcpy(&Height, Record + 8, 4);
  EXPECT_EQ(Width, 1u);
  EXPECT_EQ(Height, 1u);
  // The probe hands on the record's address plus 4, as a gauge does.
  EXPECT_EQ(P.Find("MouseListInstall")->Args.at(2), reinterpret_cast<std::uintptr_t>(Record + 4));
  const auto Mouse = reinterpret_cast<const void*>(P.Find("MouseListInstall")->Args.at(0));
  EXPECT_EQ(P.Host.RegisteredMouseLists(), std::vector<const void*>{Mouse});
  P.Host.Kill();
  EXPECT_TRUE(P.Host.RegisteredMouseLists().empty());
  // A second install finds the same record in the same element.
  P.Host.Install();
  EXPECT_EQ(P.Host.ImageRecordOf(Element), Record);
  EXPECT_TRUE(P.Host.Faults().empty());
}

TEST(GaugeHost, RecordsWhatACarefulHostWouldRefuse) {
  const struct {
    const char* Name;
    void (*Ask)(ProbeControlRecord&);
    const char* Fault;
  } Cases[] = {
      {"unknown variable", [](ProbeControlRecord& C) { C.ExtraVariableId = 999; },
       "VariableInitialise: variable 999 is not one this host knows"},
      {"lookup never initialised", [](ProbeControlRecord& C) { C.LookUpStranger = 1; },
       "VariableLookup: the record of variable 331 at"},
      {"unregister twice", [](ProbeControlRecord& C) { C.UnregisterTwice = 1; },
       "MouseListUnregister: the mouse list at"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Probe P;
    *P.Control = ProbeDefaults;
    Case.Ask(*P.Control);
    P.Host.Install();
    P.Host.Init();
    P.Host.Update({0.0, 1.0, 2.0, 3.0, 4.0});
    P.Host.Kill();
    ASSERT_EQ(P.Host.Faults().size(), 1u);
    EXPECT_THAT(P.Host.Faults()[0].Message, HasSubstr(Case.Fault));
    EXPECT_EQ(P.Host.Faults()[0].Position, -1);
    // The run goes on: the fault is noted, not fatal.
    EXPECT_FALSE(P.Host.Abandoned());
    EXPECT_NE(P.Find("ElementListKill"), nullptr);
  }
}

TEST(GaugeHost, ElementServicesRefuseAListNeverInstalled) {
  Probe P;
  *P.Control = ProbeDefaults;
  // Update without install: the lookups and the list are unknown to the host.
  P.Host.Update({0.0, 1.0, 2.0, 3.0, 4.0});
  std::vector<std::string> Messages;
  for (const auto& F : P.Host.Faults()) Messages.push_back(F.Message);
  EXPECT_THAT(Messages, ::testing::Contains(HasSubstr("ElementListUpdate was called on the "
                                                      "element list at")));
  EXPECT_THAT(Messages, ::testing::Contains(HasSubstr("was never initialised")));
  EXPECT_TRUE(P.Host.UpdateValues().empty());
}

// A trap must record its position and leave the host's stack as it was,
// however many words the module pushed for it.
TEST(GaugeHost, TrapRecordsItsPositionAndAbandonsTheModule) {
  const struct {
    int Position;
    int Arguments;
    ProbeTrapDuring During;
  } Cases[] = {
      {0, 0, TrapDuringUpdate},         {23, 3, TrapDuringUpdate},
      {30, 1, TrapDuringElementUpdate}, {39, 3, TrapDuringElementUpdate},
      {41, 0, TrapDuringInstall},       {63, 3, TrapDuringInstall},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Position);
    Probe P;
    *P.Control = ProbeDefaults;
    P.Control->TrapPosition = Case.Position;
    P.Control->TrapArguments = Case.Arguments;
    P.Control->TrapDuring = Case.During;
    P.Host.ClearLog();
    P.Host.Install();
    P.Host.Init();
    const double Value = P.Host.Update({0.0, 1.0, 2.0, 3.0, 4.0});

    EXPECT_EQ(P.Control->AfterTrap, 0);
    EXPECT_TRUE(P.Host.Abandoned());
    ASSERT_EQ(P.Host.Faults().size(), 1u);
    EXPECT_EQ(P.Host.Faults()[0].Position, Case.Position);
    EXPECT_THAT(P.Host.Faults()[0].Message,
                HasSubstr("service position " + std::to_string(Case.Position) + ","));
    EXPECT_TRUE(std::isnan(Value));
    const auto* Trap = P.Find("Trap");
    ASSERT_NE(Trap, nullptr);
    EXPECT_EQ(Trap->Position, Case.Position);

    // Nothing more reaches the module, and the host carries on.
    const std::size_t Logged = P.Host.Calls().size();
    P.Host.Update({0.1, 2.0, 2.0, 3.0, 4.0});
    P.Host.Kill();
    EXPECT_EQ(P.Host.Calls().size(), Logged);
    EXPECT_EQ(P.Find("GaugeGenerate"), nullptr);
  }
}

// A job guarded as one, as the web build guards a render: without a trap it
// makes the same calls as guarded call by call; a trap cuts the whole job
// short, after the host has recorded the fault in the words it uses when
// each call is guarded. What a cut-short job leaves is fit for nothing
// more, so each such job runs in a process of its own.
struct InstallAndUpdate {
  Probe* P;
  bool Ended = false;
};

void InstallAndUpdateJob(void* Context) noexcept {
  auto& Job = *static_cast<InstallAndUpdate*>(Context);
  Job.P->Host.ClearLog();
  Job.P->Host.Install();
  Job.P->Host.Init();
  Job.P->Host.Update({0.0, 1.0, 2.0, 3.0, 4.0});
  Job.P->Host.Update({0.1, 2.0, 2.0, 3.0, 4.0});
  Job.Ended = true;
}

TEST(GaugeHostDeathTest, AJobGuardedAsOneIsCutShortByATrapAndTellsOfItAlike) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    int Position;
    ProbeTrapDuring During;
  } Cases[] = {
      {-1, TrapDuringUpdate},
      {23, TrapDuringUpdate},
      {30, TrapDuringElementUpdate},
      {41, TrapDuringInstall},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Position);
    std::vector<std::string> CallsEach;
    std::string FaultEach;
    {
      Probe P;
      *P.Control = ProbeDefaults;
      P.Control->TrapPosition = Case.Position;
      P.Control->TrapDuring = Case.During;
      InstallAndUpdate Job{&P};
      InstallAndUpdateJob(&Job);
      CallsEach = P.Names();
      if (!P.Host.Faults().empty()) FaultEach = P.Host.Faults().back().Message;
    }
    if (Case.Position < 0) {
      Probe P;
      *P.Control = ProbeDefaults;
      InstallAndUpdate Job{&P};
      EXPECT_TRUE(host::RunAsOneGuardedJob(&InstallAndUpdateJob, &Job));
      EXPECT_TRUE(Job.Ended);
      EXPECT_EQ(P.Names(), CallsEach);
      EXPECT_TRUE(P.Host.Faults().empty());
      continue;
    }
    ASSERT_THAT(FaultEach, HasSubstr("service position " + std::to_string(Case.Position) + ","));
    EXPECT_EXIT(
        {
          Probe P;
          *P.Control = ProbeDefaults;
          P.Control->TrapPosition = Case.Position;
          P.Control->TrapDuring = Case.During;
          InstallAndUpdate Job{&P};
          const bool Ended = host::RunAsOneGuardedJob(&InstallAndUpdateJob, &Job);
          // What the host recorded before the trap may still be read.
          const bool Alike = !Ended && !Job.Ended && P.Control->AfterTrap == 0 &&
                             P.Host.Faults().size() == 1 && P.Host.Faults()[0].Message == FaultEach;
          std::fprintf(stderr, "%s: %s\n", Alike ? "cut short alike" : "not alike",
                       P.Host.Faults().empty() ? "no fault" : P.Host.Faults()[0].Message.c_str());
          std::fflush(stderr);
          std::_Exit(Alike ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "cut short alike");
  }
}

TEST(GaugeHost, RunsTheModuleDeinitialisationWhenItUnloads) {
  ProbeControlRecord* Control = nullptr;
  std::string LoaderError;
  void* Library = nullptr;
  {
    Probe P;
    // Keep the probe loaded past the host, to see what the host did.
    Library = host::internal::OpenLibrary(ProbePath, LoaderError);
    Control = P.Control;
    Control->ModuleDeinitRuns = 0;
  }
  EXPECT_EQ(Control->ModuleDeinitRuns, 1);
  host::internal::CloseLibrary(Library);
}

TEST(GaugeHost, OffersTheMainWindowWhileItLives) {
  {
    host::GaugeHost Host;
    EXPECT_NE(FindWindowA("FS98MAIN", nullptr), nullptr);
  }
  EXPECT_EQ(FindWindowA("FS98MAIN", nullptr), nullptr);
}

// A module gone wrong on every update of a long run: what the host keeps
// stays the same size.
TEST(GaugeHost, KeepsTheFirstFaultsCountsTheRestAndLogsOnlyWhenAsked) {
  Probe P;
  *P.Control = ProbeDefaults;
  P.Control->LookUpStranger = 1;
  P.Host.KeepCallLog(false);
  P.Host.ClearLog();
  P.Host.Install();
  P.Host.Init();
  constexpr int Updates = 200;
  for (int K = 0; K < Updates; ++K) P.Host.Update({K * 0.01, 1.0 * K, 2.0, 3.0, 4.0});
  EXPECT_TRUE(P.Host.Calls().empty());
  EXPECT_EQ(P.Host.Faults().size(), host::GaugeHost::KeptFaultLimit);
  EXPECT_GE(P.Host.FaultCount(), static_cast<std::size_t>(Updates));
  EXPECT_THAT(P.Host.Faults().back().Message, HasSubstr("was never initialised"));
  EXPECT_EQ(P.Host.UpdateValues().size(), 1u);
  P.Host.ClearLog();
  EXPECT_EQ(P.Host.FaultCount(), 0u);
  EXPECT_TRUE(P.Host.Faults().empty());
}

// ---- Several modules on one panel -----------------------------------------------

// A probe module's control record, through the loader's own handle on it.
struct ProbeRecords {
  void* Library = nullptr;
  ProbeControlRecord* Control = nullptr;
  explicit ProbeRecords(const std::string& File) {
    std::string LoaderError;
    Library = host::internal::OpenLibrary(File, LoaderError);
    if (Library != nullptr)
      Control =
          static_cast<ProbeControlRecord*>(host::internal::FindExport(Library, "ProbeControl"));
    if (Control == nullptr) {
      std::fprintf(stderr, "the probe module %s does not export its records: %s\n", File.c_str(),
                   LoaderError.c_str());
      std::abort();
    }
  }
  ~ProbeRecords() { host::internal::CloseLibrary(Library); }
};

// Module by module in panel order, each call put down to its module, each
// module on its own records: two modules that each register a mouse list
// and initialise their variables do not trip over each other, and the
// fault of one names it alone.
TEST(GaugePanel, DrivesModulesInPanelOrderEachOnItsOwnRecords) {
  const std::string Faulty = Modules + "probe_faulty.gau";
  host::GaugeHost Host;
  Host.KeepCallLog(true);
  ASSERT_EQ(Host.Load(ProbePath), "");
  ASSERT_EQ(Host.Load(Faulty), "");
  ProbeRecords Good(ProbePath), Bad(Faulty);
  *Good.Control = ProbeDefaults;
  Host.ClearLog();

  Host.Install();
  Host.Init();
  Host.Update({0.0, 500.0, 170.0, 16383.0, 2000.0});
  Host.Kill();

  // Callbacks, and the services each called, with the module that made them.
  std::vector<std::string> Seen;
  for (const auto& Call : Host.Calls())
    if (Call.Kind == host::CallKind::Callback ||
        (Call.Kind == host::CallKind::Service && Call.Name.rfind("MouseList", 0) == 0))
      Seen.push_back(std::to_string(Call.Module) + " " + Call.Name);
  EXPECT_THAT(Seen,
              ::testing::ElementsAre(
                  "0 GaugeQuery", "0 GaugeInstall", "0 MouseListInstall", "0 MouseListRegister",
                  "1 GaugeQuery", "1 GaugeInstall", "1 MouseListInstall", "1 MouseListRegister",
                  "0 GaugeInit", "1 GaugeInit", "0 GaugeUpdate", "0 GaugeGenerate", "0 GaugeDraw",
                  "1 GaugeUpdate", "1 GaugeGenerate", "1 GaugeDraw", "0 GaugeKill",
                  "0 MouseListUnregister", "1 GaugeKill", "1 MouseListUnregister"));
  for (const auto& Call : Host.Calls())
    if (Call.Name == "VariableInitialise" && Call.VariableId == 999) {
      EXPECT_EQ(Call.Module, 1u);
    }

  // Both element updates ran, in panel order, on the same host values.
  EXPECT_EQ(Host.UpdateValues().size(), 2u);
  EXPECT_EQ(Good.Control->SourceSeen, 2000.0);
  EXPECT_EQ(Bad.Control->SourceSeen, 2000.0);
  EXPECT_EQ(Bad.Control->TickSeen, 500.0);

  // Only the module that asked for a variable the host does not know is at fault.
  ASSERT_EQ(Host.Faults().size(), 1u);
  EXPECT_EQ(Host.Faults()[0].Module, Faulty);
  EXPECT_THAT(Host.Faults()[0].Message, HasSubstr("variable 999"));
  EXPECT_EQ(Host.FaultCount(0), 0u);
  EXPECT_EQ(Host.FaultCount(1), 1u);
  EXPECT_TRUE(Host.RegisteredMouseLists().empty());
}

// One module abandoned at a trap leaves the others running; one that
// faults on every update leaves room in the log for the others' faults.
TEST(GaugePanel, AModuleGoneWrongLeavesTheOthersAlone) {
  const std::string Trapping = Modules + "probe_trapping.gau";
  const std::string Faulty = Modules + "probe_faulty.gau";
  host::GaugeHost Host;
  ASSERT_EQ(Host.Load(Trapping), "");
  ASSERT_EQ(Host.Load(ProbePath), "");
  ASSERT_EQ(Host.Load(Faulty), "");
  ProbeRecords Good(ProbePath), Bad(Faulty);
  *Good.Control = ProbeDefaults;
  Good.Control->LookUpStranger = 1;  // a fault on every update
  Host.Install();
  Host.Init();
  constexpr int Updates = 40;
  for (int K = 0; K < Updates; ++K) Host.Update({K * 0.01, 1.0 * K, 2.0, 3.0, 4.0 + K});

  EXPECT_TRUE(Host.Abandoned(0));
  EXPECT_FALSE(Host.Abandoned(1));
  EXPECT_FALSE(Host.Abandoned(2));
  EXPECT_TRUE(Host.Abandoned());
  EXPECT_EQ(Good.Control->SourceSeen, 4.0 + Updates - 1);
  EXPECT_EQ(Bad.Control->SourceSeen, 4.0 + Updates - 1);
  EXPECT_EQ(Host.UpdateValues().size(), 2u);

  std::map<std::string, int> Kept;
  for (const auto& F : Host.Faults()) ++Kept[F.Module];
  EXPECT_EQ(Kept[Trapping], 1);
  EXPECT_EQ(Kept[ProbePath], static_cast<int>(host::GaugeHost::KeptFaultLimit));
  EXPECT_EQ(Kept[Faulty], 1);
  EXPECT_EQ(Host.FaultCount(0), 1u);
  EXPECT_GE(Host.FaultCount(1), static_cast<std::size_t>(Updates));
  EXPECT_EQ(Host.FaultCount(), Host.FaultCount(0) + Host.FaultCount(1) + Host.FaultCount(2));
  Host.Kill();
}

// The system loader hands back the module already loaded for the same
// file, records and all: the second place is refused, and the panel holds
// the first alone.
TEST(GaugePanel, RefusesTheSameModuleFileTwice) {
  host::GaugeHost Host;
  ASSERT_EQ(Host.Load(ProbePath), "");
  const std::string Again = "./" + ProbePath;
  EXPECT_THAT(Host.Load(Again), ::testing::AllOf(StartsWith("module '" + Again + "': "),
                                                 HasSubstr("on the panel already")));
  EXPECT_EQ(Host.ModuleCount(), 1u);
  EXPECT_EQ(Host.ModulePath(0), ProbePath);
}

// Past the limit the clock would overflow on its way to the sound device or
// the sleep; the host says so at once and stays where it is.
TEST(GaugeHost, RefusesToRunItsClockPastTheLimit) {
  const double Beyond[] = {std::nextafter(host::MaxTimeSeconds, INFINITY), 2.2e14, 1e300, INFINITY};
  for (const double Time : Beyond) {
    SCOPED_TRACE(Time);
    Probe P;
    *P.Control = ProbeDefaults;
    P.Host.Install();
    P.Host.Init();
    P.Host.AdvanceTo(0.25);
    P.Host.ClearLog();
    const auto Start = std::chrono::steady_clock::now();
    P.Host.AdvanceTo(Time);
    P.Host.Update({Time, 1.0, 2.0, 3.0, 4.0});
    // Refused before any sleep or mix; a host that went on would mix or
    // sleep for years.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, test_support::InstantBound);
    EXPECT_EQ(P.Host.Now(), 0.25);
    ASSERT_EQ(P.Host.Faults().size(), 2u);
    EXPECT_THAT(P.Host.Faults()[0].Message,
                HasSubstr("past the longest time a run may reach (1e+07 s)"));
    EXPECT_FALSE(P.Host.Abandoned());
  }
}

#if !defined(_WIN32)
// Hours with no sink to hear them are one step of the device, and with a
// sink the mix goes through one buffer made once.
TEST(GaugeHost, SkipsASilentSpanAtOnceAndMixesThroughOneBuffer) {
  {
    Probe P;
    *P.Control = ProbeDefaults;
    P.Host.Install();
    P.Host.Init();
    const std::uint64_t Clock = standin::DeviceClock();
    const auto Start = std::chrono::steady_clock::now();
    P.Host.AdvanceTo(host::MaxTimeSeconds);
    // One step of the device; mixed frame by frame, the span would take
    // many minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, test_support::InstantBound);
    EXPECT_EQ(standin::DeviceClock() - Clock,
              static_cast<std::uint64_t>(host::MaxTimeSeconds) * standin::OutputRate);
    EXPECT_TRUE(P.Host.Faults().empty());
  }

  host::GaugeHost Heard;
  std::size_t Frames = 0;
  Heard.SetAudioSink([&](const std::int16_t*, std::size_t Count) { Frames += Count; });
  Heard.AdvanceTo(0.1);  // the buffer is made here
  allocation_counter::Start();
  Heard.AdvanceTo(10.0);
  EXPECT_EQ(allocation_counter::Stop(), 0);
  EXPECT_EQ(Frames, 441000u);
}

TEST(GaugeHost, MixesTheSoundDeviceForTheTimeBetweenUpdates) {
  Probe P;
  *P.Control = ProbeDefaults;
  std::size_t Frames = 0;
  P.Host.SetAudioSink([&](const std::int16_t*, std::size_t Count) { Frames += Count; });
  const std::uint64_t Clock = standin::DeviceClock();
  P.Host.Install();
  P.Host.Init();
  P.Host.Update({0.5, 1.0, 2.0, 3.0, 4.0});
  EXPECT_EQ(Frames, 22050u);
  P.Host.Update({0.5, 2.0, 2.0, 3.0, 4.0});
  EXPECT_EQ(Frames, 22050u);
  P.Host.AdvanceTo(1.25);
  EXPECT_EQ(Frames, 55125u);
  P.Host.AdvanceTo(1.0);  // time never goes back
  EXPECT_EQ(Frames, 55125u);
  EXPECT_EQ(P.Host.Now(), 1.25);
  EXPECT_EQ(standin::DeviceClock() - Clock, 55125u);
}
#else
TEST(GaugeHost, RunsEachUpdateAtItsTime) {
  Probe P;
  *P.Control = ProbeDefaults;
  const auto Start = std::chrono::steady_clock::now();
  P.Host.Install();
  P.Host.Init();
  P.Host.Update({0.3, 1.0, 2.0, 3.0, 4.0});
  const auto Elapsed = std::chrono::steady_clock::now() - Start;
  // The host slept until the update's time; a busy machine only wakes it
  // later, so this lower bound holds on any.
  EXPECT_GE(Elapsed, std::chrono::milliseconds(250));
  EXPECT_EQ(P.Host.Now(), 0.3);
}
#endif

}  // namespace
