// A reader for PCM WAV files over the platform's buffered RIFF file I/O.
// Four free routines; all state lives in the caller's handle, format pointer
// and chunk records. Every routine returns 0 on success, one of the codes
// below, or a non-zero platform code passed through unchanged.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int WavErrNoMemory = 0xE000;
constexpr int WavErrCannotOpen = 0xE100;
constexpr int WavErrNotWave = 0xE101;
constexpr int WavErrCannotRead = 0xE102;
constexpr int WavErrCorrupt = 0xE103;

// Opens FileName, checks it is RIFF "WAVE", and copies its format chunk into
// a new format block (GlobalAlloc). On failure both out-parameters are null.
int WavOpen(const char* FileName, HMMIO& File, WAVEFORMATEX*& Format, MMCKINFO& RiffChunk);

// Positions File at the first sample byte; DataChunk.cksize is the data size.
int WavSeekData(HMMIO& File, MMCKINFO& DataChunk, MMCKINFO& RiffChunk);

// Copies up to Length sample bytes into Destination, lowering
// DataChunk.cksize; BytesRead is what was delivered (0 on any failure).
int WavRead(HMMIO File, std::uint32_t Length, std::uint8_t* Destination, MMCKINFO& DataChunk,
            std::uint32_t& BytesRead);

// Frees the format block, closes the file, sets both to null. Always 0.
int WavClose(HMMIO& File, WAVEFORMATEX*& Format);
