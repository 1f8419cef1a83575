/*
 * Matches the file names people give their recordings to sound slots, by reducing both names to a
 * bare key and counting the slips between the keys. Listing a folder applies that match to each
 * entry, and the functions at the end turn a match into a shell command. Those commands are
 * returned as text; nothing here renames a file or runs a program. Folder errors come back as
 * error codes, so a folder that cannot be listed yields no match rather than an exception. No
 * state is kept between calls.
 */
#include "tools/sounds/near_names.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "sound/voices.h"
#include "tools/input/nearest_name.h"
#include "tools/sounds/demo_sounds.h"

namespace gearwind {

namespace {

// Written as NearNameKey leaves it, lower case and without underscores, because DistanceToSlot
// cuts this many characters off a slot's key.
constexpr std::string_view Prefix = "quava320";

// Extensions under which a recording may come, taken off a name before it
// is compared: a hidden extension gives ".flac.wav" or ".wav.wav".
constexpr std::array<std::string_view, 9> AudioExtensions = {
    ".wav", ".wave", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".aif", ".aiff"};

bool EndsWith(std::string_view Text, std::string_view Tail) {
  // The size test comes first: with a Tail longer than Text the unsigned subtraction would wrap
  // and substr would throw.
  return Text.size() >= Tail.size() && Text.substr(Text.size() - Tail.size()) == Tail;
}

std::string Lower(std::string Text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes outside ASCII have where char is signed.
  for (char& Ch : Text) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
  return Text;
}

// The gauge opens a name in any letter case, so such a file is a slot's own.
bool IsSlotFile(const std::string& Name) {
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    if (::strcasecmp(Name.c_str(), SlotFileName(Slot).c_str()) == 0) return true;
  return false;
}

bool IsDigit(char Ch) {
  return Ch >= '0' && Ch <= '9';
}

// A digit put for another digit costs two: it names another band, not a
// slip.
std::size_t SlipCost(char X, char Y) {
  // NearSlot accepts a distance below 2, so one changed digit is enough to rule a slot out.
  return IsDigit(X) && IsDigit(Y) ? 2 : 1;
}

std::size_t SlipDistance(std::string_view A, std::string_view B) {
  return EditDistance(A, B, SlipCost);
}

// How far Key is from Slot's own key, the prefix there or left off.
std::size_t DistanceToSlot(const std::string& Key, int Slot) {
  const std::string Own = NearNameKey(SlotFileName(Slot).string());
  const std::string_view Short = std::string_view(Own).substr(Prefix.size());
  return std::min(SlipDistance(Key, Own), SlipDistance(Key, Short));
}

}  // namespace

std::optional<std::filesystem::path> SlotFileIn(const std::filesystem::path& Folder, int Slot) {
  const std::string Name = SlotFileName(Slot).string();
  std::error_code Error;
  // symlink_status does not follow a link, so a dangling link under the exact name still counts as
  // the slot's entry.
  if (std::filesystem::exists(std::filesystem::symlink_status(Folder / Name, Error)))
    return Folder / Name;
  std::optional<std::string> Found;
  for (std::filesystem::directory_iterator Entry(Folder, Error), End; !Error && Entry != End;
       Entry.increment(Error)) {
    const std::string Other = Entry->path().filename().string();
    // Directory order is unspecified; keeping the smallest name makes the choice the same on every
    // run.
    if (::strcasecmp(Other.c_str(), Name.c_str()) == 0 && (!Found || Other < *Found)) Found = Other;
  }
  if (!Found) return std::nullopt;
  return Folder / *Found;
}

std::string ShellQuoted(const std::string& Text) {
  std::string Out = "'";
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: it's becomes 'it'\''s'.
  for (char Ch : Text) Out += Ch == '\'' ? std::string("'\\''") : std::string(1, Ch);
  return Out + "'";
}

std::string NearNameKey(const std::string& Name) {
  std::string Key;
  for (unsigned char Ch : Name)
    if (!std::isspace(Ch)) Key += static_cast<char>(std::tolower(Ch));
  // Repeats until a pass cuts nothing, so stacked extensions go in any order. It must run before
  // the dots are erased, since the extensions are matched with theirs. "Gear_Down.flac.wav"
  // becomes "gear_down", and the steps below make it "geardn".
  for (bool Cut = true; Cut;) {
    Cut = false;
    for (std::string_view Extension : AudioExtensions) {
      if (EndsWith(Key, Extension)) {
        Key.resize(Key.size() - Extension.size());
        Cut = true;
      }
    }
  }
  std::erase_if(Key, [](char Ch) { return Ch == '_' || Ch == '-' || Ch == '.'; });
  for (std::size_t At; (At = Key.find("down")) != std::string::npos;) Key.replace(At, 4, "dn");
  return Key;
}

std::optional<int> NearSlot(const std::string& Name) {
  if (IsSlotFile(Name)) return std::nullopt;
  const std::string Key = NearNameKey(Name);
  std::optional<int> Best;
  // Starting at 2 lets in distances 0 and 1 alone.
  std::size_t BestDistance = 2;
  bool Tied = false;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot) {
    const std::size_t Distance = DistanceToSlot(Key, Slot);
    if (Distance < BestDistance) {
      Best = Slot;
      BestDistance = Distance;
      // A closer slot clears an earlier tie: distances 1, 1, 0 give the third slot, while 1, 1
      // give none.
      Tied = false;
    } else if (Distance == BestDistance && Best) {
      Tied = true;
    }
  }
  if (Tied) return std::nullopt;
  return Best;
}

std::vector<std::string> NearNames(const std::filesystem::path& Folder, const std::string& Leaf) {
  std::optional<int> Wanted;
  for (int Slot = 1; Slot <= SoundSlotCount; ++Slot)
    if (::strcasecmp(Leaf.c_str(), SlotFileName(Slot).c_str()) == 0) Wanted = Slot;
  std::vector<std::string> Found;
  if (!Wanted) return Found;
  std::error_code Error;
  for (std::filesystem::directory_iterator Entry(Folder, Error), End; !Error && Entry != End;
       Entry.increment(Error)) {
    const std::string Name = Entry->path().filename().string();
    if (NearSlot(Name) != Wanted) continue;
    std::error_code Ignored;
    if (Entry->is_regular_file(Ignored)) Found.push_back(Name);
  }
  // A listing that fails partway is dropped whole, so a partial list is not taken for a complete
  // one.
  if (Error) return {};
  std::sort(Found.begin(), Found.end());
  return Found;
}

std::string NameForSlot(const std::string& Near, int Slot, bool KeepExtension) {
  const std::filesystem::path Own = SlotFileName(Slot);
  if (!KeepExtension) return Own.string();
  // Takes the last extension alone: "x.flac.wav" gives ".wav".
  const std::string Extension = std::filesystem::path(Near).extension().string();
  return Own.stem().string() + (Extension.empty() ? Own.extension().string() : Extension);
}

std::string RenameCommand(const std::string& Folder, const std::string& Near,
                          const std::string& Leaf) {
  const std::filesystem::path Base(Folder);
  return "mv " + ShellQuoted((Base / Near).string()) + " " + ShellQuoted((Base / Leaf).string());
}

std::string NearNameFix(const std::string& Folder, const std::string& Near, int Slot) {
  const std::string Extension = Lower(std::filesystem::path(Near).extension().string());
  // An extension not in the list, such as the ".dn" of "gear.dn", is taken as part of the name,
  // and the file is renamed like a WAV.
  if (Extension.empty() || Extension == ".wav" || Extension == ".wave" ||
      std::find(AudioExtensions.begin(), AudioExtensions.end(), Extension) == AudioExtensions.end())
    return RenameCommand(Folder, Near, NameForSlot(Near, Slot, false));
  const std::string Where = Folder.empty() ? std::string(".") : Folder;
  return "gearwind fit " + ShellQuoted((std::filesystem::path(Folder) / Near).string()) +
         " --slot " + std::to_string(Slot) + " -o " + ShellQuoted(Where);
}

}  // namespace gearwind
