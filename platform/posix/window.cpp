// Window lookup for the stand-in platform. There is no window system here:
// a host registers the windows it stands for by class name, and FindWindowA
// finds them the way Windows finds top-level windows, the class name
// compared without regard to case. Registered windows have no title.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/standin.h"

namespace {

struct WindowRecord {
  std::string ClassName;
};

// In registration order; the newest is found first, as the topmost window
// is on Windows.
std::vector<std::unique_ptr<WindowRecord>>& Windows() {
  static std::vector<std::unique_ptr<WindowRecord>> All;
  return All;
}

char Folded(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (Folded(A[I]) != Folded(B[I])) return false;
  return true;
}

// A "name" below 0x10000 is a class atom on Windows, not a string; no atom
// names a window registered here.
bool IsAtom(LPCSTR Name) {
  return reinterpret_cast<std::uintptr_t>(Name) < 0x10000;
}

HWND HandleOf(const WindowRecord* Record) {
  return reinterpret_cast<HWND>(const_cast<WindowRecord*>(Record));
}

}  // namespace

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  // No window here has a title, so only an empty one, or none, matches.
  if (lpWindowName != nullptr && *lpWindowName != '\0') return nullptr;
  if (lpClassName != nullptr && IsAtom(lpClassName)) return nullptr;
  const auto& All = Windows();
  for (auto It = All.rbegin(); It != All.rend(); ++It)
    if (lpClassName == nullptr || SameName((*It)->ClassName, lpClassName))
      return HandleOf(It->get());
  return nullptr;
}

namespace standin {

HWND RegisterWindow(const char* ClassName) {
  if (ClassName == nullptr) return nullptr;
  Windows().push_back(std::make_unique<WindowRecord>(WindowRecord{ClassName}));
  return HandleOf(Windows().back().get());
}

void UnregisterWindow(HWND Window) {
  std::erase_if(Windows(), [Window](const std::unique_ptr<WindowRecord>& Record) {
    return HandleOf(Record.get()) == Window;
  });
}

}  // namespace standin
