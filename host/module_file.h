// A module's file as the host takes it, the one rule for the host and the
// tool alike: a regular file, looked at before anything opens it and opened
// without waiting, so that a named pipe, a device, a socket or a folder
// given in its place is refused with what it is, and never read.
#pragma once

#include <string>

namespace host {

// What is wrong with Path as a module's file: "" for a regular file that
// can be opened; else what it is, such as "no such file" or "it is a named
// pipe, not a file". Reads nothing of the file and never blocks.
std::string ModuleFileProblem(const std::string& Path);

#if !defined(_WIN32)
// ModuleFileProblem, with the file left open for reading (without
// O_NONBLOCK's effect on a regular file) in Descriptor when it is fine; -1
// otherwise.
std::string OpenModuleFile(const std::string& Path, int& Descriptor);
#endif

}  // namespace host
