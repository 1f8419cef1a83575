// The README's example, run exactly as it is written there: one roar and
// one clunk, the map it shows, its one fit command; then the check passes
// with no warning.
#include "tests/fit/fit_fixture.h"

namespace fit_test {
namespace {

// The text of the first fenced block after Marker in the README.
std::string BlockAfter(const std::string& Readme, const std::string& Marker) {
  const auto At = Readme.find(Marker);
  if (At == std::string::npos) return "";
  const auto Open = Readme.find("```", At);
  const auto Body = Readme.find('\n', Open) + 1;
  return Readme.substr(Body, Readme.find("```", Body) - Body);
}

TEST_F(FitFolder, TheReadmeExampleMakesASetCheckPasses) {
  const auto Bytes = ReadBytes(fs::path(PROJECT_SOURCE_DIR) / "README.md");
  const std::string Readme(Bytes.begin(), Bytes.end());
  const std::string Map = BlockAfter(Readme, "### Preparing sounds with gearwind fit");
  const std::string Command = BlockAfter(Readme, "<!-- the fit example:");
  ASSERT_NE(Map.find("roar.flac"), std::string::npos) << Map;
  ASSERT_EQ(Command.rfind("gearwind fit ", 0), 0u) << Command;

  const fs::path Recordings = Folder.Root / "Recordings";
  fs::create_directories(Recordings);
  fs::create_directories(Folder.Root / "MySounds");
  ASSERT_EQ(Shell("sox -R -n -r 48000 -c 2 -b 24 " + Quote(Recordings / "roar.flac") +
                  " synth 8 pinknoise synth 8 brownnoise mix gain -14"),
            0);
  ASSERT_EQ(Shell("sox -R -n -r 44100 -c 1 -b 16 " + Quote(Recordings / "clunk.wav") +
                  " synth 0.6 brownnoise fade 0 0.6 0.5 gain -6 pad 0.2 0.3"),
            0);
  std::ofstream(Recordings / "fit.map") << Map;

  const std::string Path =
      "PATH='" + fs::path(GEARWIND_PATH).parent_path().string() + "':\"$PATH\"";
  const std::string Fit =
      ShellOutput("cd " + Quote(Folder.Root) + " && " + Path + " && " + Command);
  const std::string Check = ShellOutput("cd " + Quote(Folder.Root) + " && " + Path +
                                        " && gearwind check MySounds; echo \"exit $?\"");
  EXPECT_NE(Check.find("15 of 15 slots load their sound.\nexit 0"), std::string::npos)
      << Fit << Check;
  EXPECT_EQ(Check.find("warning"), std::string::npos) << Check;
}

}  // namespace
}  // namespace fit_test
