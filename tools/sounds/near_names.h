// Files in a sound folder whose names come close to a slot's own but that
// the gauge will not open: "_down" for "_dn", a missing or doubled
// underscore, ".wave" or a doubled ".wav", a stray space, the prefix left
// off, in any letter case.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gearwind {

// The form two names are compared in: letter case, spaces, underscores,
// hyphens and dots dropped, the WAV extensions and the common prefix taken
// off, "down" spelled "dn". The fifteen slot names give fifteen keys.
std::string NearNameKey(const std::string& Name);

// The regular files of Folder whose key is Leaf's but which the gauge does
// not open for any slot, in name order. Empty when the folder cannot be
// listed: the check says so on its own.
std::vector<std::string> NearNames(const std::filesystem::path& Folder, const std::string& Leaf);

// Text as one word for a POSIX shell.
std::string ShellQuoted(const std::string& Text);

// The command that gives Near, in Folder, the name Leaf.
std::string RenameCommand(const std::string& Folder, const std::string& Near,
                          const std::string& Leaf);

}  // namespace gearwind
