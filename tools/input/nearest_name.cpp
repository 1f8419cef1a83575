/*
 * Scores a word against each name by edit distance and gives the closest one within a limit that
 * grows with the name's length.
 */
#include "tools/input/nearest_name.h"

#include <algorithm>

namespace gearwind {

std::size_t EditDistance(std::string_view A, std::string_view B,
                         std::size_t (*ReplaceCost)(char X, char Y)) {
  std::vector<std::vector<std::size_t>> D(A.size() + 1, std::vector<std::size_t>(B.size() + 1));
  for (std::size_t I = 0; I <= A.size(); ++I) D[I][0] = I;
  for (std::size_t J = 0; J <= B.size(); ++J) D[0][J] = J;
  for (std::size_t I = 1; I <= A.size(); ++I)
    for (std::size_t J = 1; J <= B.size(); ++J) {
      const char X = A[I - 1], Y = B[J - 1];
      const std::size_t Replace = X == Y ? 0 : ReplaceCost ? ReplaceCost(X, Y) : 1;
      D[I][J] = std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + Replace});
      // A swap costs 1 where two replacements would cost 2, as from "lsit" to "list".
      if (I > 1 && J > 1 && A[I - 1] == B[J - 2] && A[I - 2] == B[J - 1])
        D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
    }
  return D[A.size()][B.size()];
}

std::optional<std::string> Nearest(const std::string& Word, const std::vector<std::string>& Names) {
  std::optional<std::string> Best;
  std::size_t BestDistance = 0;
  for (const auto& Name : Names) {
    // "ren" is 3 edits from "render", over its limit of 6 / 3 = 2, but as a beginning it counts as
    // 1.
    const bool Begins = Word.size() >= 3 && Name.starts_with(Word);
    const std::size_t Distance = Begins ? 1 : EditDistance(Word, Name);
    const std::size_t Allowed = std::max<std::size_t>(1, Name.size() / 3);
    // On a tie the earlier name stays.
    if (Distance <= Allowed && (!Best || Distance < BestDistance)) {
      Best = Name;
      BestDistance = Distance;
    }
  }
  return Best;
}

}  // namespace gearwind
