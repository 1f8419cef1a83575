// Writes the seed corpus of wav_reader_fuzz into the folder named by the
// first argument: one small file for each path through the reader, so that
// the fuzzer starts from inputs that already get past every check.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/riff_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path Folder = argv[1];
  std::filesystem::create_directories(Folder);

  using riff::Writer;
  const riff::Bytes Pcm = riff::PcmFormat(1, 22050, 8);
  const riff::Bytes Adpcm = riff::FormatFields(0x11, 1, 22050, 11100, 512, 4);
  const riff::Bytes Samples = riff::Pattern(301, 3);
  const struct {
    const char* Name;
    riff::Bytes File;
  } Seeds[] = {
      {"pcm", riff::SimpleWave(Pcm, Samples)},
      {"pcm18", riff::SimpleWave(riff::WithExtra(Pcm, {}), Samples)},
      {"data-first", Writer().Chunk("data", Samples).Chunk("fmt ", Pcm).Build()},
      {"chunks-around", Writer()
                            .Chunk("LIST", riff::Pattern(9, 1))
                            .Chunk("fmt ", Pcm)
                            .Chunk("fact", riff::Pattern(4, 2))
                            .Chunk("data", Samples)
                            .Build()},
      {"adpcm-extra", riff::SimpleWave(riff::WithExtra(Adpcm, riff::Pattern(32, 4)), Samples)},
      {"adpcm-no-extra", riff::SimpleWave(riff::WithExtra(Adpcm, {}), Samples)},
      {"data-claims-more",
       Writer().Chunk("fmt ", Pcm).ChunkClaiming("data", 5000, Samples).Build()},
      {"riff-ends-early", Writer().RiffSize(28).Chunk("fmt ", Pcm).Chunk("data", Samples).Build()},
      {"cut-in-format", riff::Truncated(riff::SimpleWave(Pcm, Samples), 30)},
      {"no-data", Writer().Chunk("fmt ", Pcm).Build()},
  };
  for (const auto& Seed : Seeds)
    riff::WriteFile(Folder / (std::string(Seed.Name) + ".wav"), Seed.File);
  return 0;
}
