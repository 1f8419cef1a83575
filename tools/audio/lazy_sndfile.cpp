// libsndfile, opened the first time a recording is read or FLAC or Ogg is
// written (see lazy_library.h): every function of its header.
#include <sndfile.h>

#include "tools/audio/lazy_library.h"

namespace {
// Shared by every wrapper below, so whichever libsndfile function runs first opens the library.
// For SourceReader that need not be sf_open_virtual: a missing path is refused before any
// libsndfile call and so does not need the library, while an empty file reaches sf_command through
// ReadableKinds, which loads it just to word the message. The purpose string covers both reading
// and writing because the wrappers cannot tell which one the caller is about; it follows the
// library's name directly in both error messages, so it has to read on from there.
const gearwind::LazyLibrary Sndfile{QUAV_SNDFILE_SONAME,
                                    "to read recordings and to write FLAC and Ogg"};
}  // namespace

// The wrappers forward their arguments unexamined, so sf_strerror(nullptr) and sf_command(nullptr,
// ...) reach libsndfile as written, and the callbacks given to sf_open_virtual are called by the
// real library. Lookup happens once per function, not per call: SourceReader::Read asked for 20000
// frames of a long enough file calls sf_readf_float for 8192, 8192 and 3616, and at most the first
// of these searches for the symbol. The parentheses around each list keep its commas from
// splitting the macro's arguments. A function without parameters, such as sf_version_string, takes
// (void) as its parameters but () as its arguments, since the latter becomes the call itself.
QUAV_LAZY(Sndfile, SNDFILE*, sf_open, (const char* Path, int Mode, SF_INFO* Info),
          (Path, Mode, Info))
QUAV_LAZY(Sndfile, SNDFILE*, sf_open_fd, (int Fd, int Mode, SF_INFO* Info, int CloseDesc),
          (Fd, Mode, Info, CloseDesc))
QUAV_LAZY(Sndfile, SNDFILE*, sf_open_virtual,
          (SF_VIRTUAL_IO * Io, int Mode, SF_INFO* Info, void* User), (Io, Mode, Info, User))
QUAV_LAZY(Sndfile, int, sf_error, (SNDFILE * File), (File))
QUAV_LAZY(Sndfile, const char*, sf_strerror, (SNDFILE * File), (File))
QUAV_LAZY(Sndfile, const char*, sf_error_number, (int Number), (Number))
QUAV_LAZY(Sndfile, int, sf_perror, (SNDFILE * File), (File))
QUAV_LAZY(Sndfile, int, sf_error_str, (SNDFILE * File, char* Text, size_t Length),
          (File, Text, Length))
QUAV_LAZY(Sndfile, int, sf_command, (SNDFILE * File, int Command, void* Data, int Size),
          (File, Command, Data, Size))
QUAV_LAZY(Sndfile, int, sf_format_check, (const SF_INFO* Info), (Info))
QUAV_LAZY(Sndfile, sf_count_t, sf_seek, (SNDFILE * File, sf_count_t Frames, int Whence),
          (File, Frames, Whence))
QUAV_LAZY(Sndfile, int, sf_set_string, (SNDFILE * File, int Type, const char* Text),
          (File, Type, Text))
QUAV_LAZY(Sndfile, const char*, sf_get_string, (SNDFILE * File, int Type), (File, Type))
QUAV_LAZY(Sndfile, const char*, sf_version_string, (void), ())
QUAV_LAZY(Sndfile, int, sf_current_byterate, (SNDFILE * File), (File))
QUAV_LAZY(Sndfile, sf_count_t, sf_read_raw, (SNDFILE * File, void* To, sf_count_t Bytes),
          (File, To, Bytes))
QUAV_LAZY(Sndfile, sf_count_t, sf_write_raw, (SNDFILE * File, const void* From, sf_count_t Bytes),
          (File, From, Bytes))
QUAV_LAZY(Sndfile, sf_count_t, sf_readf_short, (SNDFILE * File, short* To, sf_count_t Frames),
          (File, To, Frames))
QUAV_LAZY(Sndfile, sf_count_t, sf_writef_short,
          (SNDFILE * File, const short* From, sf_count_t Frames), (File, From, Frames))
QUAV_LAZY(Sndfile, sf_count_t, sf_readf_int, (SNDFILE * File, int* To, sf_count_t Frames),
          (File, To, Frames))
QUAV_LAZY(Sndfile, sf_count_t, sf_writef_int, (SNDFILE * File, const int* From, sf_count_t Frames),
          (File, From, Frames))
QUAV_LAZY(Sndfile, sf_count_t, sf_readf_float, (SNDFILE * File, float* To, sf_count_t Frames),
          (File, To, Frames))
QUAV_LAZY(Sndfile, sf_count_t, sf_writef_float,
          (SNDFILE * File, const float* From, sf_count_t Frames), (File, From, Frames))
QUAV_LAZY(Sndfile, sf_count_t, sf_readf_double, (SNDFILE * File, double* To, sf_count_t Frames),
          (File, To, Frames))
QUAV_LAZY(Sndfile, sf_count_t, sf_writef_double,
          (SNDFILE * File, const double* From, sf_count_t Frames), (File, From, Frames))
QUAV_LAZY(Sndfile, sf_count_t, sf_read_short, (SNDFILE * File, short* To, sf_count_t Items),
          (File, To, Items))
QUAV_LAZY(Sndfile, sf_count_t, sf_write_short,
          (SNDFILE * File, const short* From, sf_count_t Items), (File, From, Items))
QUAV_LAZY(Sndfile, sf_count_t, sf_read_int, (SNDFILE * File, int* To, sf_count_t Items),
          (File, To, Items))
QUAV_LAZY(Sndfile, sf_count_t, sf_write_int, (SNDFILE * File, const int* From, sf_count_t Items),
          (File, From, Items))
QUAV_LAZY(Sndfile, sf_count_t, sf_read_float, (SNDFILE * File, float* To, sf_count_t Items),
          (File, To, Items))
QUAV_LAZY(Sndfile, sf_count_t, sf_write_float,
          (SNDFILE * File, const float* From, sf_count_t Items), (File, From, Items))
QUAV_LAZY(Sndfile, sf_count_t, sf_read_double, (SNDFILE * File, double* To, sf_count_t Items),
          (File, To, Items))
QUAV_LAZY(Sndfile, sf_count_t, sf_write_double,
          (SNDFILE * File, const double* From, sf_count_t Items), (File, From, Items))
QUAV_LAZY(Sndfile, int, sf_close, (SNDFILE * File), (File))
QUAV_LAZY(Sndfile, void, sf_write_sync, (SNDFILE * File), (File))
QUAV_LAZY(Sndfile, int, sf_set_chunk, (SNDFILE * File, const SF_CHUNK_INFO* Chunk), (File, Chunk))
QUAV_LAZY(Sndfile, SF_CHUNK_ITERATOR*, sf_get_chunk_iterator,
          (SNDFILE * File, const SF_CHUNK_INFO* Chunk), (File, Chunk))
QUAV_LAZY(Sndfile, SF_CHUNK_ITERATOR*, sf_next_chunk_iterator, (SF_CHUNK_ITERATOR * It), (It))
QUAV_LAZY(Sndfile, int, sf_get_chunk_size, (const SF_CHUNK_ITERATOR* It, SF_CHUNK_INFO* Chunk),
          (It, Chunk))
QUAV_LAZY(Sndfile, int, sf_get_chunk_data, (const SF_CHUNK_ITERATOR* It, SF_CHUNK_INFO* Chunk),
          (It, Chunk))
