// Opening the module's file and finding its exports, with the system's own
// loader on each target; where the loader mapped the module's image, read
// from the image's own headers; and the host's main window that the module
// looks up by class name.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gauge_host.h"
#include "host/host_internal.h"
#include "host/module_file.h"
#include "host/windows_image.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "platform/posix/standin.h"
#endif

namespace host::internal {

namespace {

// What to do about a path that names no module's file.
constexpr const char* FileAdvice = "; give the path of the module's own file (its .gau)";

}  // namespace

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

// A little-endian field of the mapped image's headers.
template <typename Value>
Value Field(const unsigned char* Base, std::uintptr_t Offset) {
  Value Out;
  std::memcpy(&Out, Base + Offset, sizeof Out);
  return Out;
}

// The offsets of what is read in an image's headers.
constexpr std::uintptr_t PeOffsetField = 0x3C;
constexpr std::uint32_t HeaderPage = 0x1000;  // the least the loader maps of the headers
constexpr std::uint32_t FileHeaderBytes = 20;
constexpr std::uint32_t SectionHeaderBytes = 40;
constexpr std::uint16_t OptionalMagic32 = 0x10B;
constexpr std::uint16_t OptionalMagic64 = 0x20B;
constexpr std::uint32_t SectionCode = 0x00000020;
constexpr std::uint32_t SectionExecute = 0x20000000;
constexpr std::uint32_t SectionWrite = 0x80000000;
constexpr std::uint32_t ImportDirectory = 1;
constexpr std::uint32_t ImportDescriptorBytes = 20;
// A table longer than these is taken for one that lost its end.
constexpr int ImportDescriptorLimit = 4096;
constexpr int ImportThunkLimit = 65536;

// Where the optional header of the image at Base starts, 0 when the
// headers are not those of an image the loader would map.
std::uintptr_t OptionalHeaderOf(const unsigned char* Base) {
  constexpr std::uint32_t LargestOptionalHeader = 240;
  const auto PeOffset = Field<std::uint32_t>(Base, PeOffsetField);
  if (PeOffset > HeaderPage - 4 - FileHeaderBytes - LargestOptionalHeader) return 0;
  if (std::memcmp(Base + PeOffset, "PE\0\0", 4) != 0) return 0;
  return PeOffset + 4 + FileHeaderBytes;
}

}  // namespace

ModuleImage ImageOf(void* Library) {
  ModuleImage Image;
  const auto* Base = static_cast<const unsigned char*>(Library);
  if (Base == nullptr) return Image;
  const std::uintptr_t Optional = OptionalHeaderOf(Base);
  if (Optional == 0) return Image;
  const auto Sections = Field<std::uint16_t>(Base, Optional - FileHeaderBytes + 2);
  const auto OptionalBytes = Field<std::uint16_t>(Base, Optional - FileHeaderBytes + 16);
  const auto SizeOfImage = Field<std::uint32_t>(Base, Optional + 56);
  const auto SizeOfHeaders = Field<std::uint32_t>(Base, Optional + 60);
  const std::uintptr_t Table = Optional + OptionalBytes;
  if (SizeOfHeaders > SizeOfImage || Table + std::uintptr_t{Sections} * SectionHeaderBytes >
                                         std::min<std::uintptr_t>(SizeOfHeaders, HeaderPage))
    return Image;
  const auto At = reinterpret_cast<std::uintptr_t>(Base);
  Image.Ranges.push_back({At, At + SizeOfHeaders, false, false});
  for (std::uint16_t Section = 0; Section < Sections; ++Section) {
    const std::uintptr_t Header = Table + std::uintptr_t{Section} * SectionHeaderBytes;
    const auto VirtualSize = Field<std::uint32_t>(Base, Header + 8);
    const auto Address = Field<std::uint32_t>(Base, Header + 12);
    const auto RawSize = Field<std::uint32_t>(Base, Header + 16);
    const auto Flags = Field<std::uint32_t>(Base, Header + 36);
    const std::uint32_t Size = VirtualSize != 0 ? VirtualSize : RawSize;
    if (Address >= SizeOfImage) continue;
    const std::uint32_t End = Address + std::min(Size, SizeOfImage - Address);
    Image.Ranges.push_back({At + Address, At + End, (Flags & (SectionCode | SectionExecute)) != 0,
                            (Flags & SectionWrite) != 0});
  }
  return Image;
}

std::optional<std::size_t> ExportSize(void*, const void* Address, const ModuleImage& Image) {
  const auto Where = reinterpret_cast<std::uintptr_t>(Address);
  for (const ImageRange& Range : Image.Ranges)
    if (Where >= Range.Begin && Where < Range.End) return Range.End - Where;
  return std::nullopt;
}

std::optional<bool> ImportsByName(void* Library, const ModuleImage& Image, const char* Symbol) {
  const auto* Base = static_cast<const unsigned char*>(Library);
  if (Base == nullptr || Image.Ranges.empty()) return std::nullopt;
  const std::uintptr_t Optional = OptionalHeaderOf(Base);
  if (Optional == 0) return std::nullopt;
  const auto Magic = Field<std::uint16_t>(Base, Optional);
  if (Magic != OptionalMagic32 && Magic != OptionalMagic64) return std::nullopt;
  const bool Wide = Magic == OptionalMagic64;
  const std::uintptr_t Directories = Optional + (Wide ? 112 : 96);
  const auto OptionalBytes = Field<std::uint16_t>(Base, Optional - FileHeaderBytes + 16);
  if (Directories + 8 * (ImportDirectory + 1) > Optional + OptionalBytes) return std::nullopt;
  const auto DirectoryCount = Field<std::uint32_t>(Base, Directories - 4);
  if (DirectoryCount <= ImportDirectory) return false;
  const auto Descriptors = Field<std::uint32_t>(Base, Directories + 8 * ImportDirectory);
  if (Descriptors == 0) return false;
  const std::string_view Wanted(Symbol);
  for (int Index = 0; Index < ImportDescriptorLimit; ++Index) {
    const unsigned char* Descriptor =
        Base + Descriptors + static_cast<std::uintptr_t>(Index) * ImportDescriptorBytes;
    if (!Image.Holds(Descriptor, ImportDescriptorBytes)) return std::nullopt;
    const auto Names = Field<std::uint32_t>(Descriptor, 0);
    const auto DllName = Field<std::uint32_t>(Descriptor, 12);
    const auto Bound = Field<std::uint32_t>(Descriptor, 16);
    if (Names == 0 && DllName == 0 && Bound == 0) return false;
    // The loader writes addresses over the bound table; the names stay in
    // the other one.
    if (Names == 0) continue;
    const std::size_t ThunkBytes = Wide ? 8 : 4;
    for (int Thunk = 0; Thunk < ImportThunkLimit; ++Thunk) {
      const unsigned char* Entry = Base + Names + static_cast<std::uintptr_t>(Thunk) * ThunkBytes;
      if (!Image.Holds(Entry, ThunkBytes)) return std::nullopt;
      const std::uint64_t Value =
          Wide ? Field<std::uint64_t>(Entry, 0) : Field<std::uint32_t>(Entry, 0);
      if (Value == 0) break;
      const bool ByOrdinal = (Value >> (Wide ? 63 : 31)) != 0;
      if (ByOrdinal) continue;
      // A two-byte hint, then the name.
      const auto* Name = reinterpret_cast<const char*>(Base + (Value & 0x7FFFFFFF) + 2);
      if (!Image.HoldsString(Name)) return std::nullopt;
      if (Wanted == Name) return true;
    }
  }
  return std::nullopt;
}

void* OpenLibrary(const std::string& Path, std::string& Error) {
  if (Error = ModuleFileProblem(Path); !Error.empty()) {
    Error += FileAdvice;
    return nullptr;
  }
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

// Exactly Count bytes of the file from Offset, or false.
bool ReadAt(int Descriptor, void* Into, std::size_t Count, off_t Offset) {
  auto* To = static_cast<char*>(Into);
  while (Count > 0) {
    const ssize_t Read = ::pread(Descriptor, To, Count, Offset);
    if (Read <= 0) return false;
    To += Read;
    Count -= static_cast<std::size_t>(Read);
    Offset += Read;
  }
  return true;
}

// What a Windows module is ("a 32-bit Windows DLL"), or nothing for any other
// file. The system loader says only that such a file's ELF header is
// invalid, which leaves the user guessing; the build for Windows is the one
// a user is most likely to hand over by mistake. Only the headers are read,
// whatever the file's size.
std::string WindowsModuleKind(int Descriptor) {
  unsigned char Dos[DosHeaderBytes];
  if (!ReadAt(Descriptor, Dos, sizeof Dos, 0)) return {};
  const std::optional<std::uint32_t> Offset = PeHeaderOffset(Dos);
  unsigned char Pe[PeHeaderBytes];
  if (!Offset || !ReadAt(Descriptor, Pe, sizeof Pe, static_cast<off_t>(*Offset))) return {};
  const std::optional<WindowsImage> Image = ReadPeHeader(Pe);
  return Image ? WindowsImageKind(*Image) : std::string();
}

// The loaded object a handle stands for, as dl_iterate_phdr tells it: its
// base and its dynamic section pick it out among the loaded objects.
struct LoadedObject {
  std::uintptr_t Base = 0;
  const void* Dynamic = nullptr;
};

std::optional<LoadedObject> ObjectOf(void* Library) {
  link_map* Map = nullptr;
  if (Library == nullptr || dlinfo(Library, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr)
    return std::nullopt;
  return LoadedObject{Map->l_addr, Map->l_ld};
}

struct ImageSearch {
  LoadedObject Object;
  ModuleImage* Image;
  bool Found = false;
};

int CollectRanges(dl_phdr_info* Info, std::size_t, void* Data) {
  auto& Search = *static_cast<ImageSearch*>(Data);
  if (Info->dlpi_addr != Search.Object.Base) return 0;
  bool Ours = false;
  for (ElfW(Half) I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr)& Segment = Info->dlpi_phdr[I];
    if (Segment.p_type == PT_DYNAMIC)
      Ours =
          reinterpret_cast<const void*>(Info->dlpi_addr + Segment.p_vaddr) == Search.Object.Dynamic;
  }
  if (!Ours) return 0;
  std::vector<ImageRange>& Ranges = Search.Image->Ranges;
  for (ElfW(Half) I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr)& Segment = Info->dlpi_phdr[I];
    if (Segment.p_type != PT_LOAD || Segment.p_memsz == 0) continue;
    const std::uintptr_t Begin = Info->dlpi_addr + Segment.p_vaddr;
    Ranges.push_back({Begin, Begin + Segment.p_memsz, (Segment.p_flags & PF_X) != 0,
                      (Segment.p_flags & PF_W) != 0});
  }
  // What the loader makes read-only once it has relocated it is no place
  // for the host to write.
  for (ElfW(Half) I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr)& Segment = Info->dlpi_phdr[I];
    if (Segment.p_type != PT_GNU_RELRO) continue;
    const std::uintptr_t Begin = Info->dlpi_addr + Segment.p_vaddr;
    const std::uintptr_t End = Begin + Segment.p_memsz;
    std::vector<ImageRange> Split;
    for (const ImageRange& Range : Ranges) {
      if (!Range.Writable || End <= Range.Begin || Begin >= Range.End) {
        Split.push_back(Range);
        continue;
      }
      if (Range.Begin < Begin) Split.push_back({Range.Begin, Begin, Range.Code, true});
      Split.push_back({std::max(Range.Begin, Begin), std::min(Range.End, End), Range.Code, false});
      if (End < Range.End) Split.push_back({End, Range.End, Range.Code, true});
    }
    Ranges = std::move(Split);
  }
  Search.Found = true;
  return 1;
}

}  // namespace

ModuleImage ImageOf(void* Library) {
  ModuleImage Image;
  const std::optional<LoadedObject> Object = ObjectOf(Library);
  if (!Object) return Image;
  ImageSearch Search{*Object, &Image};
  dl_iterate_phdr(CollectRanges, &Search);
  if (!Search.Found) Image.Ranges.clear();
  return Image;
}

std::optional<std::size_t> ExportSize(void*, const void* Address, const ModuleImage& Image) {
  if (!Image.Holds(Address, 1)) return std::nullopt;
  Dl_info Info{};
  void* Entry = nullptr;
  if (dladdr1(Address, &Info, &Entry, RTLD_DL_SYMENT) == 0 || Entry == nullptr ||
      Info.dli_saddr != Address)
    return std::nullopt;
  return static_cast<std::size_t>(static_cast<const ElfW(Sym)*>(Entry)->st_size);
}

std::optional<bool> ImportsByName(void* Library, const ModuleImage& Image, const char* Symbol) {
  const std::optional<LoadedObject> Object = ObjectOf(Library);
  if (!Object) return std::nullopt;
  // The loader may have relocated the section's addresses in place, or
  // left them as offsets from the base.
  const auto Address = [&](ElfW(Addr) Value) -> const char* {
    const auto* Absolute = reinterpret_cast<const char*>(Value);
    return Image.Holds(Absolute, 1) ? Absolute
                                    : reinterpret_cast<const char*>(Object->Base + Value);
  };
  const char* Strings = nullptr;
  std::size_t StringBytes = 0;
  const auto* Entry = static_cast<const ElfW(Dyn)*>(Object->Dynamic);
  for (;; ++Entry) {
    if (!Image.Holds(Entry, sizeof *Entry)) return std::nullopt;
    if (Entry->d_tag == DT_NULL) break;
    if (Entry->d_tag == DT_STRTAB) Strings = Address(Entry->d_un.d_ptr);
    if (Entry->d_tag == DT_STRSZ) StringBytes = Entry->d_un.d_val;
  }
  if (Strings == nullptr || StringBytes == 0 || !Image.Holds(Strings, StringBytes))
    return std::nullopt;
  // Each name in the table stands between two zeros, the table's first byte
  // being one.
  const std::string Wanted = std::string(1, '\0') + Symbol + '\0';
  return std::string_view(Strings, StringBytes).find(Wanted) != std::string_view::npos;
}

void* OpenLibrary(const std::string& Path, std::string& Error) {
  int Descriptor = -1;
  if (Error = OpenModuleFile(Path, Descriptor); !Error.empty()) {
    Error += FileAdvice;
    return nullptr;
  }
  const std::string Kind = WindowsModuleKind(Descriptor);
  ::close(Descriptor);
  if (!Kind.empty()) {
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

namespace host {

// Beside the loaders that can tell it: the web build links its one module
// in and never asks.
bool GaugeHost::PlaysSounds(std::size_t Module) const {
  void* Library = Modules.at(Module)->Library;
  return internal::ImportsByName(Library, internal::ImageOf(Library), "DirectSoundCreate")
      .value_or(true);
}

}  // namespace host
