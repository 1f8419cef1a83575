// The probe module's control record: what a test asks the probe to do, and
// what the probe saw. The probe exports it as "ProbeControl".
#pragma once

#include <cstdint>

// When the probe calls a trap position.
enum ProbeTrapDuring : std::int32_t {
  TrapDuringUpdate = 0,         // in GaugeUpdate, after the lookups
  TrapDuringElementUpdate = 1,  // in the element update callback
  TrapDuringInstall = 2,        // in GaugeInstall, after the element-list install
};

struct ProbeControlRecord {
  // Asked
  std::int32_t TrapPosition;     // -1: none; else called during TrapDuring
  std::int32_t TrapArguments;    // words pushed for the trap: 0, 1 or 3
  std::int32_t TrapDuring;       // a ProbeTrapDuring
  std::int32_t ExtraVariableId;  // nonzero: also initialised at install
  std::int32_t LookUpStranger;   // nonzero: look up a record never initialised
  std::int32_t UnregisterTwice;  // nonzero: kill unregisters the mouse list twice
  // Seen
  std::int32_t ServicesSetAtInit;  // ImportTable's slot was filled when ModuleInit ran
  std::int32_t ModuleInitRuns;
  std::int32_t ModuleDeinitRuns;
  std::int32_t AfterTrap;  // code after a trap call ran (it must not)
  std::int32_t GenerateArgument;
  std::int32_t TickFilled;  // the host filled the tick record's pointer and type at install
  double SourceSeen;        // value of the source record the element update was handed
  double TickSeen;
  double AirspeedSeen;
  double LeverSeen;
};

constexpr ProbeControlRecord ProbeDefaults = {-1, 0, 0, 0, 0,   0,   0,   0,
                                              0,  0, 0, 0, 0.0, 0.0, 0.0, 0.0};
