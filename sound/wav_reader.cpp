// Reading one WAV file: open and check it, copy its format chunk into a
// format block, find the sample data, and copy sample bytes out of the
// platform's I/O buffer into the caller's memory.
//
// The reader keeps no state. It looks at the RIFF header, the "fmt " chunk's
// first 16 bytes (and, for a format other than PCM, its extra-size word and
// extra bytes) and the "data" chunk; every other byte is stepped over by the
// chunk search. Its checks run in a fixed order, and the first one that fails
// decides the code.
#include "sound/wav_reader.h"

#include <cstring>

namespace {

constexpr FOURCC RiffId = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC WaveForm = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC FormatId = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC DataId = mmioFOURCC('d', 'a', 't', 'a');

// The fields every format chunk starts with, tag to bits per sample.
constexpr LONG FixedFormatBytes = 16;
constexpr WORD PcmTag = 1;

// Whatever WavOpen took is given back, as a close would, before it reports
// a failure.
int FailOpen(int Code, HMMIO Opened, HMMIO& File, WAVEFORMATEX*& Format) {
  File = Opened;
  WavClose(File, Format);
  return Code;
}

}  // namespace

int WavOpen(const char* FileName, HMMIO& File, WAVEFORMATEX*& Format, MMCKINFO& RiffChunk) {
  // A block the pointer held before is the caller's; it is not freed.
  Format = nullptr;

  // The platform's open takes a non-const name but does not change it.
  HMMIO Opened = mmioOpenA(const_cast<LPSTR>(FileName), nullptr, MMIO_ALLOCBUF);
  if (Opened == nullptr) return FailOpen(WavErrCannotOpen, Opened, File, Format);

  // The first chunk must be RIFF of form WAVE; the form is judged only once
  // the id has passed.
  MMRESULT Result = mmioDescend(Opened, &RiffChunk, nullptr, 0);
  if (Result != 0) return FailOpen(static_cast<int>(Result), Opened, File, Format);
  if (RiffChunk.ckid != RiffId || RiffChunk.fccType != WaveForm) {
    return FailOpen(WavErrNotWave, Opened, File, Format);
  }

  // The search starts right after the form type, where the descent left us.
  MMCKINFO FormatChunk;
  std::memset(&FormatChunk, 0, sizeof FormatChunk);
  FormatChunk.ckid = FormatId;
  Result = mmioDescend(Opened, &FormatChunk, &RiffChunk, MMIO_FINDCHUNK);
  if (Result != 0) return FailOpen(static_cast<int>(Result), Opened, File, Format);
  if (FormatChunk.cksize < static_cast<DWORD>(FixedFormatBytes)) {
    return FailOpen(WavErrNotWave, Opened, File, Format);
  }

  BYTE Fixed[FixedFormatBytes];
  if (mmioRead(Opened, reinterpret_cast<HPSTR>(Fixed), FixedFormatBytes) != FixedFormatBytes) {
    return FailOpen(WavErrCannotRead, Opened, File, Format);
  }

  // PCM has no extra-size word even when its chunk is long enough for one;
  // every other tag has one right after the fixed fields, whatever the
  // chunk's size says.
  WORD Tag;
  std::memcpy(&Tag, Fixed, sizeof Tag);
  WORD ExtraSize = 0;
  if (Tag != PcmTag) {
    BYTE Word[2];
    if (mmioRead(Opened, reinterpret_cast<HPSTR>(Word), 2) != 2) {
      return FailOpen(WavErrCannotRead, Opened, File, Format);
    }
    std::memcpy(&ExtraSize, Word, sizeof ExtraSize);
  }

  Format = static_cast<WAVEFORMATEX*>(GlobalAlloc(GMEM_FIXED, sizeof(WAVEFORMATEX) + ExtraSize));
  if (Format == nullptr) return FailOpen(WavErrNoMemory, Opened, File, Format);
  std::memcpy(Format, Fixed, FixedFormatBytes);
  Format->cbSize = ExtraSize;

  // Missing extra bytes mean the file is not a usable wave file, not that
  // reading failed.
  if (ExtraSize != 0) {
    HPSTR Extra = reinterpret_cast<HPSTR>(Format) + sizeof(WAVEFORMATEX);
    if (mmioRead(Opened, Extra, ExtraSize) != static_cast<LONG>(ExtraSize)) {
      return FailOpen(WavErrNotWave, Opened, File, Format);
    }
  }

  // Leaving the chunk steps over whatever it holds beyond what was read.
  Result = mmioAscend(Opened, &FormatChunk, 0);
  if (Result != 0) return FailOpen(static_cast<int>(Result), Opened, File, Format);

  File = Opened;
  return 0;
}

int WavSeekData(HMMIO& File, MMCKINFO& DataChunk, MMCKINFO& RiffChunk) {
  // Always from the first sub-chunk, so data before the format chunk is found.
  mmioSeek(File, static_cast<LONG>(RiffChunk.dwDataOffset + 4), SEEK_SET);
  DataChunk.ckid = DataId;
  return static_cast<int>(mmioDescend(File, &DataChunk, &RiffChunk, MMIO_FINDCHUNK));
}

int WavRead(HMMIO File, std::uint32_t Length, std::uint8_t* Destination, MMCKINFO& DataChunk,
            std::uint32_t& BytesRead) {
  MMIOINFO Buffer;
  if (mmioGetInfo(File, &Buffer, 0) != 0) {
    BytesRead = 0;
    return 1;
  }

  // Never more than the chunk has left; the count is taken before copying,
  // so a read that fails still uses it up.
  if (Length > DataChunk.cksize) Length = DataChunk.cksize;
  DataChunk.cksize -= Length;

  // Straight from the I/O buffer, refilled only when drained and more is
  // wanted, so a read that ends at the file's last byte needs no refill.
  std::uint32_t Copied = 0;
  while (Copied < Length) {
    if (Buffer.pchNext == Buffer.pchEndRead) {
      const MMRESULT Result = mmioAdvance(File, &Buffer, MMIO_READ);
      if (Result != 0) {
        BytesRead = 0;
        return static_cast<int>(Result);
      }
      if (Buffer.pchNext == Buffer.pchEndRead) {
        BytesRead = 0;
        return WavErrCorrupt;
      }
    }
    std::uint32_t Piece = static_cast<std::uint32_t>(Buffer.pchEndRead - Buffer.pchNext);
    if (Piece > Length - Copied) Piece = Length - Copied;
    std::memcpy(Destination + Copied, Buffer.pchNext, Piece);
    Buffer.pchNext += Piece;
    Copied += Piece;
  }

  const MMRESULT Result = mmioSetInfo(File, &Buffer, 0);
  if (Result != 0) {
    BytesRead = 0;
    return static_cast<int>(Result);
  }
  BytesRead = Length;
  return 0;
}

int WavClose(HMMIO& File, WAVEFORMATEX*& Format) {
  // The block goes back before the file is closed.
  if (Format != nullptr) {
    GlobalFree(Format);
    Format = nullptr;
  }
  if (File != nullptr) {
    mmioClose(File, 0);
    File = nullptr;
  }
  return 0;
}
