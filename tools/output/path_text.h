// Paths in words: in messages, and in JSON, whose strings hold Unicode text
// only where a Linux file name is any bytes but '/' and NUL.
//
// Every JSON report of the tool writes text by one scheme. Text that is
// valid UTF-8 is written as it is. Other text is written with each byte that
// is not part of valid UTF-8 as the four characters \xNN (NN its value in two
// upper-case hex digits), for reading; and beside it, under the same key with
// "_hex" added, are its exact bytes, two lower-case hex digits a byte (for an
// array of texts, an array of those). The "_hex" key is there only when it is
// needed, so a report of UTF-8 names is unchanged, and any JSON parser reads
// either.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gearwind {

// The scheme in a few lines, for the help of the commands that write JSON.
extern const char* const NonUtf8JsonHelp;

// Strict UTF-8, as JSON parsers take it: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool IsUtf8(std::string_view Bytes);

// Bytes as UTF-8 text: valid sequences as they are, every other byte as \xNN.
std::string ShownUtf8(std::string_view Bytes);

// Two lower-case hex digits a byte.
std::string HexBytes(std::string_view Bytes);

// Object[Key] = Text, by the scheme above.
template <class Json>
void PutText(Json& Object, const std::string& Key, std::string_view Text) {
  Object[Key] = ShownUtf8(Text);
  if (!IsUtf8(Text)) Object[Key + "_hex"] = HexBytes(Text);
}

// As PutText; null when there is no text.
template <class Json>
void PutTextOrNull(Json& Object, const std::string& Key, const std::optional<std::string>& Text) {
  if (Text)
    PutText(Object, Key, *Text);
  else
    Object[Key] = nullptr;
}

// Object[Key] = an array of Texts, with Key_hex the array of all their bytes
// when any of them is not UTF-8.
template <class Json>
void PutTexts(Json& Object, const std::string& Key, const std::vector<std::string>& Texts) {
  Json Shown = Json::array(), Hex = Json::array();
  bool AllUtf8 = true;
  for (const std::string& Text : Texts) {
    Shown.push_back(ShownUtf8(Text));
    Hex.push_back(HexBytes(Text));
    AllUtf8 = AllUtf8 && IsUtf8(Text);
  }
  Object[Key] = std::move(Shown);
  if (!AllUtf8) Object[Key + "_hex"] = std::move(Hex);
}

// The JSON text of a value whose strings were all put by the routines above.
// The dump cannot throw: a string that came in some other way and is not
// UTF-8 has its bad bytes replaced, never the whole report lost.
std::string DumpJson(const nlohmann::json& Value, int Indent = -1);
std::string DumpJson(const nlohmann::ordered_json& Value, int Indent = -1);

// What a node that is not a regular file is, as "a folder", "a named pipe
// (FIFO)", ...
const char* KindOfNode(mode_t Mode);

// For an entry that is a symbolic link that cannot be followed, what it is,
// in words that follow its name: "is a symbolic link that loops", "is a
// symbolic link to X, which does not exist". Nothing for any other entry.
std::optional<std::string> BrokenLinkWords(const std::string& Path);

// For an entry that is there but is no regular file that can be read, why,
// in words that follow its name ("is a folder, not a file", a broken link as
// above, "cannot be read (Permission denied)"). Nothing for a readable file
// or a path with no entry.
std::optional<std::string> NotAReadableFileWords(const std::string& Path);

// A filesystem error as a message that names its paths: "PATH: what went
// wrong", without the library's own wording around it.
std::string FilesystemErrorWords(const std::filesystem::filesystem_error& Error);

}  // namespace gearwind
