/*
 * Tells what kind of Windows image some bytes hold by reading little-endian header fields at fixed
 * offsets. WindowsImageOf checks the lengths, then chains PeHeaderOffset and ReadPeHeader; those
 * two get no length and rely on the caller for DosHeaderBytes and PeHeaderBytes of readable
 * memory. WindowsImageKind puts the result into words.
 */
#include "host/windows_image.h"

#include <cstring>

namespace host {

namespace {

std::uint32_t LittleEndian(const unsigned char* Bytes, int Count) {
  std::uint32_t Value = 0;
  // Goes from the last byte to the first, so the bytes 4C 01 give 0x014C.
  for (int I = Count - 1; I >= 0; --I) Value = Value << 8 | Bytes[I];
  return Value;
}

}  // namespace

std::optional<std::uint32_t> PeHeaderOffset(const unsigned char* Dos) {
  if (Dos[0] != 'M' || Dos[1] != 'Z') return std::nullopt;
  return LittleEndian(Dos + 0x3C, 4);
}

std::optional<WindowsImage> ReadPeHeader(const unsigned char* Pe) {
  if (std::memcmp(Pe, "PE\0\0", 4) != 0) return std::nullopt;
  constexpr std::uint32_t CharacteristicDll = 0x2000;
  WindowsImage Image;
  Image.Machine = static_cast<std::uint16_t>(LittleEndian(Pe + 4, 2));
  Image.Dll = (LittleEndian(Pe + 22, 2) & CharacteristicDll) != 0;
  return Image;
}

std::optional<WindowsImage> WindowsImageOf(std::string_view Bytes) {
  const auto* At = reinterpret_cast<const unsigned char*>(Bytes.data());
  if (Bytes.size() < DosHeaderBytes) return std::nullopt;
  const std::optional<std::uint32_t> Offset = PeHeaderOffset(At);
  // The offset is compared with the size first, so the unsigned subtraction cannot wrap.
  if (!Offset || *Offset > Bytes.size() || Bytes.size() - *Offset < PeHeaderBytes)
    return std::nullopt;
  return ReadPeHeader(At + *Offset);
}

std::string WindowsImageKind(const WindowsImage& Image) {
  constexpr std::uint16_t MachineAmd64 = 0x8664;
  constexpr std::uint16_t MachineArm64 = 0xAA64;
  const char* Bits = Image.Machine == MachineI386                                     ? "a 32-bit "
                     : Image.Machine == MachineAmd64 || Image.Machine == MachineArm64 ? "a 64-bit "
                                                                                      : "a ";
  return std::string(Bits) + (Image.Dll ? "Windows DLL" : "Windows program");
}

}  // namespace host
