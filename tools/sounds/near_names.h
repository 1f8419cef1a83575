// Names that come close to a slot's file name but that the gauge will not
// open, and the command that gives such a file its slot's name. One matcher
// for everything that meets a user's file names: check (a missing slot's
// near names), fit (a folder's recordings) and the studio (dropped files).
//
// A name comes near a slot when, letter case, spaces, underscores, hyphens
// and dots aside, with "down" read as "dn" and its audio extensions taken
// off (".wav", ".wave", ".flac.wav", ...), it is the slot's name with or
// without the QUAV_A320_ prefix, or one slip of the keyboard from it: a
// letter left out, doubled, mistyped or swapped with its neighbour ("_dm",
// "gaer", "A32O"). A digit mistyped for another digit is no slip: it names
// another band. A name that comes as near to two slots is near neither.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gearwind {

// The file of Folder the gauge opens for Slot: the slot's name, else the
// first entry in name order that is the slot's name letter case aside (the
// file layer opens names as Windows does); none when there is neither.
std::optional<std::filesystem::path> SlotFileIn(const std::filesystem::path& Folder, int Slot);

// The form two names are compared in (see above); the fifteen slot names
// give fifteen keys.
std::string NearNameKey(const std::string& Name);

// The slot Name comes near; none for a slot's own file name (any letter
// case: the gauge opens it), for a name near two slots or near none.
std::optional<int> NearSlot(const std::string& Name);

// The regular files of Folder that come near Leaf's slot, in name order.
// Empty when the folder cannot be listed: the check says so on its own.
std::vector<std::string> NearNames(const std::filesystem::path& Folder, const std::string& Leaf);

// The name Near should have for Slot: the slot's file name; with
// KeepExtension (a recording for fit, in any format), the slot's name with
// Near's own last extension.
std::string NameForSlot(const std::string& Near, int Slot, bool KeepExtension);

// Text as one word for a POSIX shell.
std::string ShellQuoted(const std::string& Text);

// The command that gives Near, in Folder, the name Leaf.
std::string RenameCommand(const std::string& Folder, const std::string& Near,
                          const std::string& Leaf);

// What makes Near, in Folder, the file the gauge opens for Slot: the mv
// that renames it, or, for a recording in another format (FLAC, Ogg,
// MP3, ...), the gearwind fit that makes it into the slot's file.
std::string NearNameFix(const std::string& Folder, const std::string& Near, int Slot);

}  // namespace gearwind
