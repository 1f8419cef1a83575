// How many rounds a test repeats its cases in. A native run repeats them in
// full. The sanitize preset turns QUAV_FEW_ROUNDS on: every case of every
// table still runs, in fewer rounds, since there the rounds cost several
// times as much and add only the confidence the native run already gives.
// quav_test_rounds() in cmake/QuavHelpers.cmake defines the switch.
#pragma once

#ifndef QUAV_FEW_ROUNDS
#error "QUAV_FEW_ROUNDS is not defined: build the test with quav_add_test or quav_test_rounds"
#endif

namespace test_support {

inline constexpr bool FewRounds = QUAV_FEW_ROUNDS != 0;

// Full rounds natively, Few where the build runs few.
constexpr int Rounds(int Full, int Few) {
  return FewRounds ? Few : Full;
}

}  // namespace test_support
