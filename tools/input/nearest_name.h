// The name a mistyped word was most likely meant to be, for the "did you
// mean" of every message about a name the user typed: a command, an
// option, an aircraft's folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gearwind {

// Edits (insert, delete, replace, swap two neighbours) that turn A into B.
// A replacement costs ReplaceCost(X, Y) for X put where Y belongs (one,
// when none is given).
std::size_t EditDistance(std::string_view A, std::string_view B,
                         std::size_t (*ReplaceCost)(char X, char Y) = nullptr);

// The one of Names that Word begins (three letters or more), or the one a
// few edits away (a third of its length, at least one); none when nothing
// is close.
std::optional<std::string> Nearest(const std::string& Word, const std::vector<std::string>& Names);

}  // namespace gearwind
