// gearwind install: the gauge, its sounds and its panel line into a Flight
// Simulator 98 folder, from the install's plan (tools/install/).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace gearwind {

struct InstallArgs {
  std::string Folder;    // SIMDIR
  std::string Aircraft;  // --aircraft
  std::string Sounds;    // --sounds; empty: the demo set
  std::string Gau;       // --gau; empty: the win32 build
  bool Recorder = false;
  bool DryRun = false;
};

// The command, its options and its help, filling Args.
CLI::App* AddInstallCommand(CLI::App& App, InstallArgs& Args);

// Carries it out; the exit status (0 done, 1 refused or failed, 2 usage).
int RunInstall(const InstallArgs& Args);

}  // namespace gearwind
