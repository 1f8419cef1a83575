// Text into JSON by the tool's one scheme: what is UTF-8 passes as it is,
// the rest is shown with \xNN and kept exactly in a "_hex" key.
#include "tools/output/path_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace gearwind {
namespace {

std::string Unhex(const std::string& Hex) {
  std::string Bytes;
  for (std::size_t At = 0; At + 1 < Hex.size(); At += 2)
    Bytes += static_cast<char>(std::stoi(Hex.substr(At, 2), nullptr, 16));
  return Bytes;
}

// The judge of what is UTF-8 is nlohmann's strict dump: a text it would
// refuse must never pass as it is, and one it takes must never be escaped.
TEST(PathText, UnicodeAsJsonTakesItAndEveryOtherByteShownAndKept) {
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Shown;
  } Cases[] = {
      {"plain", "Sound/gear.wav", "Sound/gear.wav"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8A",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8A"},
      {"a backslash of its own", "a\\xFF", "a\\xFF"},
      {"a stray byte", "snd\xFF", "snd\\xFF"},
      {"a sequence cut short", "snd\xE2\x82", "snd\\xE2\\x82"},
      {"cut short before more text", "\xE2\x82z", "\\xE2\\x82z"},
      {"a lone continuation byte", "\x80", "\\x80"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a NUL inside", std::string("a\0b", 3), nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    bool Strict = true;
    try {
      (void)nlohmann::json(C.Bytes).dump();
    } catch (const nlohmann::json::type_error&) {
      Strict = false;
    }
    EXPECT_EQ(IsUtf8(C.Bytes), Strict);
    nlohmann::ordered_json Object = nlohmann::ordered_json::object();
    PutText(Object, "path", C.Bytes);
    // Read back through a parser, the pair gives the exact bytes.
    const auto Read = nlohmann::json::parse(Object.dump());
    if (C.Shown) {
      EXPECT_EQ(Read["path"].get<std::string>(), C.Shown);
    }
    EXPECT_EQ(Read.contains("path_hex"), !Strict);
    EXPECT_EQ(Read.contains("path_hex") ? Unhex(Read["path_hex"]) : Read["path"].get<std::string>(),
              C.Bytes);
  }
}

TEST(PathText, AnArrayKeepsTheBytesOfEveryEntryWhenOneNeedsIt) {
  nlohmann::ordered_json Object = nlohmann::ordered_json::object();
  PutTexts(Object, "names", {"good.wav", "bad\xFF.wav"});
  PutTexts(Object, "clean", {"a", "b"});
  const auto Read = nlohmann::json::parse(DumpJson(Object));
  EXPECT_EQ(Read["names"], nlohmann::json::array({"good.wav", "bad\\xFF.wav"}));
  ASSERT_TRUE(Read.contains("names_hex"));
  EXPECT_EQ(Unhex(Read["names_hex"][0]), "good.wav");
  EXPECT_EQ(Unhex(Read["names_hex"][1]), "bad\xFF.wav");
  EXPECT_FALSE(Read.contains("clean_hex"));
}

// A string that bypassed PutText loses its bad bytes, not the report.
TEST(PathText, TheDumpNeverThrows) {
  const nlohmann::json Value = {{"name", "bad\xFF"}, {"slot", 3}};
  std::string Text;
  ASSERT_NO_THROW(Text = DumpJson(Value));
  EXPECT_EQ(nlohmann::json::parse(Text)["slot"], 3);
}

}  // namespace
}  // namespace gearwind
