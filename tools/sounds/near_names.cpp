#include "tools/sounds/near_names.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "sound/voices.h"
#include "tools/sounds/demo_sounds.h"

namespace gearwind {

namespace {

bool EndsWith(const std::string& Text, const std::string& Tail) {
  return Text.size() >= Tail.size() &&
         Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

// The gauge opens a name in any letter case, so such a file is a slot's own.
bool IsSlotFile(const std::string& Name) {
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    if (::strcasecmp(Name.c_str(), SlotFileName(Slot).c_str()) == 0) return true;
  return false;
}

}  // namespace

std::string ShellQuoted(const std::string& Text) {
  std::string Out = "'";
  for (char Ch : Text) Out += Ch == '\'' ? std::string("'\\''") : std::string(1, Ch);
  return Out + "'";
}

std::string NearNameKey(const std::string& Name) {
  std::string Key;
  for (unsigned char Ch : Name)
    if (!std::isspace(Ch)) Key += static_cast<char>(std::tolower(Ch));
  // ".wav.wav" is what a hidden extension leads to.
  for (bool Cut = true; Cut;) {
    Cut = false;
    for (const char* Extension : {".wav", ".wave"}) {
      if (EndsWith(Key, Extension)) {
        Key.resize(Key.size() - std::string(Extension).size());
        Cut = true;
      }
    }
  }
  std::erase_if(Key, [](char Ch) { return Ch == '_' || Ch == '-' || Ch == '.'; });
  for (std::size_t At; (At = Key.find("down")) != std::string::npos;) Key.replace(At, 4, "dn");
  const std::string Prefix = "quava320";
  if (Key.rfind(Prefix, 0) == 0) Key.erase(0, Prefix.size());
  return Key;
}

std::vector<std::string> NearNames(const std::filesystem::path& Folder, const std::string& Leaf) {
  const std::string Wanted = NearNameKey(Leaf);
  std::vector<std::string> Found;
  std::error_code Error;
  for (std::filesystem::directory_iterator Entry(Folder, Error), End; !Error && Entry != End;
       Entry.increment(Error)) {
    const std::string Name = Entry->path().filename().string();
    if (IsSlotFile(Name) || NearNameKey(Name) != Wanted) continue;
    std::error_code Ignored;
    if (Entry->is_regular_file(Ignored)) Found.push_back(Name);
  }
  if (Error) return {};
  std::sort(Found.begin(), Found.end());
  return Found;
}

std::string RenameCommand(const std::string& Folder, const std::string& Near,
                          const std::string& Leaf) {
  const std::filesystem::path Base(Folder);
  return "mv " + ShellQuoted((Base / Near).string()) + " " + ShellQuoted((Base / Leaf).string());
}

}  // namespace gearwind
