// A Windows module given to the native host: the loader refuses it before the
// system's loader sees it, and says what it is and where it runs, instead of
// the system loader's "invalid ELF header". Any other file still gets the
// system loader's own reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "host/host_internal.h"
#include "tests/support/gauge_folder.h"
#include "tests/support/riff_writer.h"
#include "tests/support/run_program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t PeOffset = 0x80;

// The first bytes of a Windows image: the DOS header with the offset of the
// PE signature at 0x3C, then the signature and the file header.
riff::Bytes WindowsImage(std::uint16_t Machine, std::uint16_t Characteristics,
                         std::uint32_t Offset = PeOffset,
                         std::string_view Signature = std::string_view("PE\0\0", 4)) {
  riff::Bytes Out = {'M', 'Z'};
  Out.resize(0x3C);
  riff::PutU32(Out, Offset);
  Out.resize(PeOffset);
  for (char C : Signature) Out.push_back(static_cast<std::uint8_t>(C));
  riff::PutU16(Out, Machine);
  riff::PutU16(Out, 3);  // sections
  Out.resize(Out.size() + 12);
  riff::PutU16(Out, 0xE0);  // optional header size
  riff::PutU16(Out, Characteristics);
  Out.resize(1024);
  return Out;
}

riff::Bytes Cut(riff::Bytes File, std::size_t Size) {
  File.resize(Size);
  return File;
}

TEST(WindowsModule, LoaderNamesAWindowsImageAndPassesOtherFilesToTheSystemLoader) {
  const gauge_folder::Folder Scratch;
  constexpr std::uint16_t Dll = 0x2102, Program = 0x0102;
  const struct {
    const char* Name;
    riff::Bytes File;
    const char* Says;  // nullptr: not taken for a Windows image
  } Cases[] = {
      {"32-bit DLL", WindowsImage(0x014C, Dll), "it is a 32-bit Windows DLL"},
      {"64-bit DLL", WindowsImage(0x8664, Dll), "it is a 64-bit Windows DLL"},
      {"32-bit program", WindowsImage(0x014C, Program), "it is a 32-bit Windows program"},
      {"DOS program, no PE signature",
       WindowsImage(0x014C, Dll, PeOffset, std::string_view("NE\0\0", 4)), nullptr},
      {"signature offset past the end", WindowsImage(0x014C, Dll, 0xFFFFFFF0), nullptr},
      {"cut inside the file header", Cut(WindowsImage(0x014C, Dll), PeOffset + 10), nullptr},
      {"cut inside the DOS header", Cut(WindowsImage(0x014C, Dll), 0x3E), nullptr},
      {"text starting with MZ", {'M', 'Z', ' ', 'i', 's', ' ', 'n', 'o', 't', '\n'}, nullptr},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    riff::WriteFile(Scratch.Root / "module.gau", Case.File);
    std::string Error;
    void* Library = host::internal::OpenLibrary((Scratch.Root / "module.gau").string(), Error);
    host::internal::CloseLibrary(Library);
    EXPECT_EQ(Library, nullptr);
    if (Case.Says != nullptr) {
      EXPECT_THAT(Error, HasSubstr(Case.Says));
      EXPECT_THAT(Error, HasSubstr("this host loads modules built for Linux"));
      EXPECT_THAT(Error, HasSubstr("scripts/play-windows.sh"));
    } else {
      EXPECT_THAT(Error, Not(HasSubstr("Windows")));
      EXPECT_THAT(Error, Not(HasSubstr("play-windows")));
      EXPECT_FALSE(Error.empty());
    }
  }
}

// stdout and stderr together in Out.
test_support::ProgramRun RunCommand(const std::string& Command) {
  return test_support::RunProgram(Command, test_support::Output::Together);
}

using test_support::ShellQuote;

// The real thing: the shipped Windows build, given to the native programs.
TEST(WindowsModule, NativeProgramsRefuseTheWindowsBuildAndPointAtWine) {
  const std::string Module = QUAV_WIN32_MODULE;
  if (!std::filesystem::is_regular_file(Module))
    GTEST_SKIP() << Module << " is not built (cmake --build --preset win32)";
  const gauge_folder::Folder Scratch;
  std::ofstream("flight.csv") << "time,tick,airspeed,lever,position\n0,1,170,0,0\n";
  std::ofstream("flight.scn") << "at 0 lever down\nend 1\n";
  const struct {
    const char* Name;
    std::string Command;
    int Status;
  } Cases[] = {
      {"gaugehost", ShellQuote(QUAV_GAUGEHOST) + " " + ShellQuote(Module) + " flight.csv", 2},
      {"gearwind render --module",
       ShellQuote(QUAV_GEARWIND) + " render flight.scn -o flight.wav --module " +
           ShellQuote(Module),
       1},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const test_support::ProgramRun Result = RunCommand(Case.Command);
    EXPECT_EQ(Result.Status, Case.Status) << Result.Out;
    EXPECT_THAT(Result.Out, HasSubstr("cannot be loaded: it is a 32-bit Windows DLL"));
    EXPECT_THAT(Result.Out, HasSubstr("build/native/QUAV_Gear_Wind.gau"));
    EXPECT_THAT(Result.Out, HasSubstr("under Wine with scripts/play-windows.sh"));
    EXPECT_THAT(Result.Out, Not(HasSubstr("ELF")));
  }
  EXPECT_FALSE(std::filesystem::exists("flight.wav"));
}

}  // namespace
