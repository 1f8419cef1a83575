// Opening the module's file and finding its exports, with the system's own
// loader on each target, and the host's main window that the module looks
// up by class name.
#include <string>

#include "host/host_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/posix/standin.h"
#endif

namespace host::internal {

#if defined(_WIN32)

namespace {

std::string SystemMessage(DWORD Code) {
  char* Text = nullptr;
  const DWORD Length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, Code, 0, reinterpret_cast<char*>(&Text), 0, nullptr);
  std::string Out = Length != 0 && Text != nullptr ? std::string(Text, Length) : std::string();
  if (Text != nullptr) LocalFree(Text);
  while (!Out.empty() &&
         (Out.back() == '\n' || Out.back() == '\r' || Out.back() == ' ' || Out.back() == '.'))
    Out.pop_back();
  return "error " + std::to_string(Code) + (Out.empty() ? std::string() : ": " + Out);
}

constexpr const char* MainWindowClass = "FS98MAIN";

}  // namespace

void* OpenLibrary(const std::string& Path, std::string& Error) {
  // The loader adds ".dll" to a name without an extension; a trailing dot
  // keeps the name as given.
  std::string Name = Path;
  const std::size_t Slash = Name.find_last_of("/\\");
  if (Name.find('.', Slash == std::string::npos ? 0 : Slash + 1) == std::string::npos) Name += '.';
  // No message box for a file that is not a library.
  const UINT OldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE Library = LoadLibraryA(Name.c_str());
  const DWORD Code = GetLastError();
  SetErrorMode(OldMode);
  if (Library == nullptr) Error = SystemMessage(Code);
  return reinterpret_cast<void*>(Library);
}

void* FindExport(void* Library, const char* Name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(Library), Name));
}

void CloseLibrary(void* Library) {
  if (Library != nullptr) FreeLibrary(static_cast<HMODULE>(Library));
}

void* CreateMainWindow() {
  HINSTANCE Instance = GetModuleHandleA(nullptr);
  WNDCLASSA Class{};
  Class.lpfnWndProc = DefWindowProcA;
  Class.hInstance = Instance;
  Class.lpszClassName = MainWindowClass;
  // A second host in the same process finds the class registered already.
  RegisterClassA(&Class);
  // Never shown: it exists to be found and to own the sound device.
  HWND Window = CreateWindowExA(0, MainWindowClass, "Gauge host", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                nullptr, nullptr, Instance, nullptr);
  return reinterpret_cast<void*>(Window);
}

void DestroyMainWindow(void* Window) {
  if (Window != nullptr) DestroyWindow(static_cast<HWND>(Window));
}

#else

namespace {

std::uint32_t LittleEndian(const unsigned char* Bytes, int Count) {
  std::uint32_t Value = 0;
  for (int I = Count - 1; I >= 0; --I) Value = Value << 8 | Bytes[I];
  return Value;
}

// What a Windows module is ("a 32-bit Windows DLL"), or nothing for any other
// file. The system loader says only that such a file's ELF header is
// invalid, which leaves the user guessing; the build for Windows is the one
// a user is most likely to hand over by mistake. A Windows image starts with
// "MZ", holds at offset 0x3C the offset of "PE\0\0", and after that the file
// header: the machine first, the characteristics 18 bytes on.
std::string WindowsModuleKind(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  unsigned char Dos[64];
  if (!In.read(reinterpret_cast<char*>(Dos), sizeof Dos) || Dos[0] != 'M' || Dos[1] != 'Z')
    return {};
  unsigned char Pe[24];
  In.seekg(LittleEndian(Dos + 0x3C, 4));
  if (!In.read(reinterpret_cast<char*>(Pe), sizeof Pe) || std::memcmp(Pe, "PE\0\0", 4) != 0)
    return {};
  constexpr std::uint32_t MachineI386 = 0x014C;
  constexpr std::uint32_t MachineAmd64 = 0x8664;
  constexpr std::uint32_t MachineArm64 = 0xAA64;
  constexpr std::uint32_t CharacteristicDll = 0x2000;
  const std::uint32_t Machine = LittleEndian(Pe + 4, 2);
  const bool Dll = (LittleEndian(Pe + 22, 2) & CharacteristicDll) != 0;
  const char* Bits = Machine == MachineI386                               ? "a 32-bit "
                     : Machine == MachineAmd64 || Machine == MachineArm64 ? "a 64-bit "
                                                                          : "a ";
  return std::string(Bits) + (Dll ? "Windows DLL" : "Windows program");
}

}  // namespace

void* OpenLibrary(const std::string& Path, std::string& Error) {
  if (const std::string Kind = WindowsModuleKind(Path); !Kind.empty()) {
    Error = "it is " + Kind +
            ", and this host loads modules built for Linux; load the Linux build of the "
            "module (build/native/QUAV_Gear_Wind.gau), or hear the Windows build under Wine "
            "with scripts/play-windows.sh";
    return nullptr;
  }
  // A name without a slash would send the loader searching the library
  // path; the module is a file.
  const std::string Name = Path.find('/') == std::string::npos ? "./" + Path : Path;
  dlerror();
  void* Library = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Library == nullptr) {
    const char* Text = dlerror();
    Error = Text != nullptr ? Text : "the loader gave no reason";
  }
  return Library;
}

void* FindExport(void* Library, const char* Name) {
  return dlsym(Library, Name);
}

void CloseLibrary(void* Library) {
  if (Library != nullptr) dlclose(Library);
}

void* CreateMainWindow() {
  return standin::RegisterWindow("FS98MAIN");
}

void DestroyMainWindow(void* Window) {
  if (Window != nullptr) standin::UnregisterWindow(static_cast<HWND>(Window));
}

#endif

}  // namespace host::internal
