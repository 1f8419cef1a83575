// Windows file names on a POSIX file system, for the calls that make new
// entries and those that open existing ones: '\' separates folders as '/'
// does, and a component is found by its exact name first, then by a match
// that ignores ASCII letter case, as a Windows file system would find it.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/internal.h"

namespace standin::internal {
namespace {

bool Exists(const std::string& Path) {
  struct stat Status;
  return ::lstat(Path.c_str(), &Status) == 0;
}

// The entry of Folder whose name equals Name when ASCII case is ignored; the
// smallest such name, so that the choice does not depend on directory order.
// Empty when there is none.
std::string FindIgnoringCase(const std::string& Folder, const std::string& Name) {
  DIR* Listing = ::opendir(Folder.c_str());
  if (Listing == nullptr) return "";
  std::string Found;
  while (const dirent* Entry = ::readdir(Listing)) {
    if (::strcasecmp(Entry->d_name, Name.c_str()) == 0 && (Found.empty() || Entry->d_name < Found))
      Found = Entry->d_name;
  }
  ::closedir(Listing);
  return Found;
}

// The entry of Folder named Name exactly, or else ignoring case; empty when
// there is none.
std::string FindEntry(const std::string& Folder, const std::string& Name) {
  if (Exists(Folder + "/" + Name)) return Name;
  return FindIgnoringCase(Folder.empty() ? "/" : Folder, Name);
}

}  // namespace

bool ResolveNewEntry(const char* Name, NewEntryName& Out) {
  if (Name == nullptr) return false;
  std::string Text(Name);
  std::replace(Text.begin(), Text.end(), '\\', '/');
  const bool FromRoot = !Text.empty() && Text.front() == '/';
  // The components, without the empty ones that doubled or trailing
  // separators leave.
  std::vector<std::string> Components;
  for (std::size_t Start = 0; Start <= Text.size();) {
    std::size_t End = Text.find('/', Start);
    if (End == std::string::npos) End = Text.size();
    if (End > Start) Components.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  if (Components.empty()) return false;
  std::string Folder = FromRoot ? "" : ".";
  for (std::size_t I = 0; I + 1 < Components.size(); ++I) {
    const std::string Found = FindEntry(Folder, Components[I]);
    if (Found.empty()) return false;
    Folder += "/" + Found;
  }
  Out.Folder = Folder.empty() ? "/" : Folder;
  Out.Leaf = Components.back();
  Out.Existing = FindEntry(Folder, Out.Leaf);
  return true;
}

bool ResolveExistingEntry(const char* Name, std::string& Path) {
  NewEntryName Entry;
  if (!ResolveNewEntry(Name, Entry) || Entry.Existing.empty()) return false;
  Path = Entry.Folder + "/" + Entry.Existing;
  return true;
}

}  // namespace standin::internal
