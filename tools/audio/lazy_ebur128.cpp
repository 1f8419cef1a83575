// libebur128, opened the first time a loudness or a true peak is measured
// (see lazy_library.h): every function of its header.
#include <ebur128.h>

#include "tools/audio/lazy_library.h"

namespace {
// Only two strings are stored here, so setting up this constant opens nothing; the wrappers below
// hand it to LazySymbol on their first call. The first string is the name given to dlopen. The
// second is spliced into the middle of error text, which is why it starts with "to": a failed load
// reads "gearwind needs ... to measure loudness and true peaks, and it cannot be loaded (...);
// install it". Keep that shape when rewording it.
const gearwind::LazyLibrary Ebur128{QUAV_EBUR128_SONAME, "to measure loudness and true peaks"};
}  // namespace

// Each entry expands to an extern "C" function with a static pointer of its own: the first
// ebur128_init call looks up the string "ebur128_init", and later calls go through the stored
// pointer. If the lookup throws, the static stays uninitialised and the next call tries again.
// That failure arrives as std::runtime_error, not as a libebur128 error code, so checking an int
// result does not catch it. The parameter list has to agree with the header, whose declaration
// also gives the pointer its type through decltype, and the argument list has to keep the same
// order.
QUAV_LAZY(Ebur128, void, ebur128_get_version, (int* Major, int* Minor, int* Patch),
          (Major, Minor, Patch))
QUAV_LAZY(Ebur128, ebur128_state*, ebur128_init,
          (unsigned int Channels, unsigned long Rate, int Mode), (Channels, Rate, Mode))
QUAV_LAZY(Ebur128, void, ebur128_destroy, (ebur128_state * *State), (State))
QUAV_LAZY(Ebur128, int, ebur128_set_channel,
          (ebur128_state * State, unsigned int Channel, int Value), (State, Channel, Value))
QUAV_LAZY(Ebur128, int, ebur128_change_parameters,
          (ebur128_state * State, unsigned int Channels, unsigned long Rate),
          (State, Channels, Rate))
QUAV_LAZY(Ebur128, int, ebur128_set_max_window, (ebur128_state * State, unsigned long Window),
          (State, Window))
QUAV_LAZY(Ebur128, int, ebur128_set_max_history, (ebur128_state * State, unsigned long History),
          (State, History))
QUAV_LAZY(Ebur128, int, ebur128_add_frames_short,
          (ebur128_state * State, const short* From, size_t Frames), (State, From, Frames))
QUAV_LAZY(Ebur128, int, ebur128_add_frames_int,
          (ebur128_state * State, const int* From, size_t Frames), (State, From, Frames))
QUAV_LAZY(Ebur128, int, ebur128_add_frames_float,
          (ebur128_state * State, const float* From, size_t Frames), (State, From, Frames))
QUAV_LAZY(Ebur128, int, ebur128_add_frames_double,
          (ebur128_state * State, const double* From, size_t Frames), (State, From, Frames))
QUAV_LAZY(Ebur128, int, ebur128_loudness_global, (ebur128_state * State, double* Out), (State, Out))
QUAV_LAZY(Ebur128, int, ebur128_loudness_global_multiple,
          (ebur128_state * *States, size_t Size, double* Out), (States, Size, Out))
QUAV_LAZY(Ebur128, int, ebur128_loudness_momentary, (ebur128_state * State, double* Out),
          (State, Out))
QUAV_LAZY(Ebur128, int, ebur128_loudness_shortterm, (ebur128_state * State, double* Out),
          (State, Out))
QUAV_LAZY(Ebur128, int, ebur128_loudness_window,
          (ebur128_state * State, unsigned long Window, double* Out), (State, Window, Out))
QUAV_LAZY(Ebur128, int, ebur128_loudness_range, (ebur128_state * State, double* Out), (State, Out))
QUAV_LAZY(Ebur128, int, ebur128_loudness_range_multiple,
          (ebur128_state * *States, size_t Size, double* Out), (States, Size, Out))
QUAV_LAZY(Ebur128, int, ebur128_sample_peak,
          (ebur128_state * State, unsigned int Channel, double* Out), (State, Channel, Out))
QUAV_LAZY(Ebur128, int, ebur128_prev_sample_peak,
          (ebur128_state * State, unsigned int Channel, double* Out), (State, Channel, Out))
QUAV_LAZY(Ebur128, int, ebur128_true_peak,
          (ebur128_state * State, unsigned int Channel, double* Out), (State, Channel, Out))
QUAV_LAZY(Ebur128, int, ebur128_prev_true_peak,
          (ebur128_state * State, unsigned int Channel, double* Out), (State, Channel, Out))
QUAV_LAZY(Ebur128, int, ebur128_relative_threshold, (ebur128_state * State, double* Out),
          (State, Out))
