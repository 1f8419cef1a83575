/*
 * Says what is wrong with a file offered as the gauge, testing for a Linux build first, then for
 * Windows headers, then for a 32-bit DLL.
 */
#include "tools/install/gauge_file.h"

#include "host/windows_image.h"

namespace gearwind {

std::string GaugeFileProblem(std::string_view Bytes) {
  const std::string Instead =
      "; the simulator loads the Windows build of the gauge, a 32-bit Windows DLL: "
      "build/win32/QUAV_Gear_Wind.gau, made by " +
      std::string(WindowsBuildCommand);
  // Split in two because a hex escape would take the E as a further digit.
  if (Bytes.starts_with("\x7F"
                        "ELF"))
    return "it is a Linux build (an ELF file), made for the stand-in platform" + Instead;
  const auto Image = host::WindowsImageOf(Bytes);
  if (!Image) {
    if (Bytes.empty()) return "the file is empty" + Instead;
    return "it is not a Windows DLL (it has no MZ and PE headers)" + Instead;
  }
  if (!host::IsThirtyTwoBitDll(*Image)) return "it is " + host::WindowsImageKind(*Image) + Instead;
  return {};
}

}  // namespace gearwind
