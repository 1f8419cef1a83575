// libsoxr, opened the first time something is resampled (see
// lazy_library.h): every function of its header.
#include <soxr.h>

#include "tools/audio/lazy_library.h"

namespace {
// Ties the soxr functions named below to a single LazyLibrary object, so that code such as
// ResampleFrames can include soxr.h and call soxr_create or soxr_process by their usual names.
// Each QUAV_LAZY entry names that object, then the return type, the function, its typed parameters
// and the same parameters as a bare argument list. The object stands ahead of the entries because
// they refer to it by name.
const gearwind::LazyLibrary Soxr{QUAV_SOXR_SONAME, "to resample recordings"};
}  // namespace

// The last argument must repeat the parameter names in the same order. Two names of one type that
// change places would still compile: with InRate and OutRate swapped in soxr_create, a 44.1 to 48
// kHz conversion would run the other way. A function without parameters takes (void) and an empty
// (). Types follow the declarations in soxr.h, so a signature that changes there has to change
// here too.
QUAV_LAZY(Soxr, char const*, soxr_version, (void), ())
QUAV_LAZY(Soxr, soxr_t, soxr_create,
          (double InRate, double OutRate, unsigned Channels, soxr_error_t* Error,
           soxr_io_spec_t const* Io, soxr_quality_spec_t const* Quality,
           soxr_runtime_spec_t const* Runtime),
          (InRate, OutRate, Channels, Error, Io, Quality, Runtime))
QUAV_LAZY(Soxr, soxr_error_t, soxr_process,
          (soxr_t Resampler, soxr_in_t In, size_t InLength, size_t* InDone, soxr_out_t Out,
           size_t OutLength, size_t* OutDone),
          (Resampler, In, InLength, InDone, Out, OutLength, OutDone))
QUAV_LAZY(Soxr, soxr_error_t, soxr_set_input_fn,
          (soxr_t Resampler, soxr_input_fn_t Input, void* State, size_t Most),
          (Resampler, Input, State, Most))
QUAV_LAZY(Soxr, size_t, soxr_output, (soxr_t Resampler, soxr_out_t Out, size_t Length),
          (Resampler, Out, Length))
QUAV_LAZY(Soxr, soxr_error_t, soxr_error, (soxr_t Resampler), (Resampler))
QUAV_LAZY(Soxr, size_t*, soxr_num_clips, (soxr_t Resampler), (Resampler))
QUAV_LAZY(Soxr, double, soxr_delay, (soxr_t Resampler), (Resampler))
QUAV_LAZY(Soxr, char const*, soxr_engine, (soxr_t Resampler), (Resampler))
QUAV_LAZY(Soxr, soxr_error_t, soxr_clear, (soxr_t Resampler), (Resampler))
QUAV_LAZY(Soxr, void, soxr_delete, (soxr_t Resampler), (Resampler))
QUAV_LAZY(Soxr, soxr_error_t, soxr_oneshot,
          (double InRate, double OutRate, unsigned Channels, soxr_in_t In, size_t InLength,
           size_t* InDone, soxr_out_t Out, size_t OutLength, size_t* OutDone,
           soxr_io_spec_t const* Io, soxr_quality_spec_t const* Quality,
           soxr_runtime_spec_t const* Runtime),
          (InRate, OutRate, Channels, In, InLength, InDone, Out, OutLength, OutDone, Io, Quality,
           Runtime))
QUAV_LAZY(Soxr, soxr_error_t, soxr_set_io_ratio,
          (soxr_t Resampler, double Ratio, size_t SlewLength), (Resampler, Ratio, SlewLength))
QUAV_LAZY(Soxr, soxr_quality_spec_t, soxr_quality_spec, (unsigned long Recipe, unsigned long Flags),
          (Recipe, Flags))
QUAV_LAZY(Soxr, soxr_runtime_spec_t, soxr_runtime_spec, (unsigned Threads), (Threads))
QUAV_LAZY(Soxr, soxr_io_spec_t, soxr_io_spec, (soxr_datatype_t In, soxr_datatype_t Out), (In, Out))
QUAV_LAZY(Soxr, soxr_error_t, soxr_set_error, (soxr_t Resampler, soxr_error_t Error),
          (Resampler, Error))
QUAV_LAZY(Soxr, soxr_error_t, soxr_set_num_channels, (soxr_t Resampler, unsigned Channels),
          (Resampler, Channels))
