// What a Windows image's headers say: the one reading of them for the host,
// which refuses such a file in place of a Linux module, and for the
// install, which puts nothing else into the simulator's Gauges folder.
//
// A Windows image starts with "MZ", holds at offset 0x3C the offset of
// "PE\0\0", and after that the file header: the machine first, the
// characteristics 18 bytes on. Only those bytes are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// How much of the file's start the DOS header takes, and how much of the
// PE header a reading needs.
constexpr std::size_t DosHeaderBytes = 64;
constexpr std::size_t PeHeaderBytes = 24;

constexpr std::uint16_t MachineI386 = 0x014C;

struct WindowsImage {
  std::uint16_t Machine = 0;
  bool Dll = false;
};

// Where the PE header lies, from the file's first DosHeaderBytes; none when
// they do not start with "MZ".
std::optional<std::uint32_t> PeHeaderOffset(const unsigned char* Dos);

// The image the PeHeaderBytes at that offset describe; none when they do
// not start with "PE\0\0".
std::optional<WindowsImage> ReadPeHeader(const unsigned char* Pe);

// The same from a whole file's bytes; none for any file that is not a
// Windows image (too short for its headers included).
std::optional<WindowsImage> WindowsImageOf(std::string_view Bytes);

// "a 32-bit Windows DLL", "a 64-bit Windows program", "a Windows DLL".
std::string WindowsImageKind(const WindowsImage& Image);

// What the simulator loads as a gauge: a 32-bit (i386) DLL.
inline bool IsThirtyTwoBitDll(const WindowsImage& Image) {
  return Image.Machine == MachineI386 && Image.Dll;
}

}  // namespace host
