// The stand-in's multimedia file I/O: buffered, read-only access to RIFF
// files over POSIX reads, with the Windows handle and buffer semantics.
//
// What it promises:
// - File names are Windows names: '\' separates folders as '/' does, and
//   each component is found by its exact name first, then by a match that
//   ignores ASCII letter case, so "Sound\Gear.WAV" opens "sound/gear.wav";
//   the same rule by which the file-writing calls name what they make.
// - A file's I/O buffer holds the file bytes [lBufOffset, lBufOffset + valid)
//   and the file position is lBufOffset + (pchNext - pchBuffer). mmioGetInfo
//   hands that state out, mmioAdvance moves the buffer on to the bytes that
//   follow it, and mmioSetInfo takes the state back, so the position follows
//   exactly the bytes the caller took straight out of the buffer.
// - The I/O buffer is memory of the file's own, allocated at open, and stays
//   put for as long as the file is open, as a Windows buffer does. Each
//   refill is one pread of its whole size into it; mmioRead of more than a
//   buffer reads straight into the caller's memory.
// - A file that another process shortens or rewrites while it is open reads
//   as whatever its bytes are at each refill: cut short, a refill brings in
//   fewer bytes or none, which is the end of the file. The caller only ever
//   touches memory of ours, so nothing the file undergoes can raise a signal
//   in it (a memory map of the file could: SIGBUS on pages past a cut).
// - Every call the module examines honours injected failures. The bytes
//   counted as read are those each refill brings into the buffer and those
//   read straight into the caller's memory, whatever the kernel reads ahead.
// - No buffer reaches past the largest position a LONG offset can name.
//
// Like the rest of the stand-in it is single-threaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "platform/posix/internal.h"

namespace {

using standin::Call;
using standin::internal::ShouldFail;

// Codes of the Windows multimedia system that winapi.h does not need to
// declare for the module.
constexpr MMRESULT MmsyserrInvalidHandle = 5;
constexpr MMRESULT MmsyserrInvalidParameter = 11;

// Access and sharing flags of mmioOpen: read access is 0, the sharing modes
// have no meaning here and are accepted; anything else (write, create,
// delete, parse, exist, temp names) is refused.
constexpr DWORD OpenAccessMask = 0x00000003;
constexpr DWORD OpenShareMask = 0x00000070;

// The I/O buffer that MMIO_ALLOCBUF allocates when the caller names no size.
// Windows uses 8 KiB. Ours is 256 KiB, because a sound is loaded with one
// WavRead that drains buffer after buffer: each refill is a call into the
// kernel, and at 8 KiB those calls, not the copying, set the speed (a 64 MiB
// chunk arrives at about 0.6 of the speed it does at 256 KiB; at 32 KiB
// 0.85, at 64 KiB 0.92, at 128 KiB 0.95). 512 KiB and 1 MiB are no faster,
// and 256 KiB still sits in the processor's cache between the refill and the
// copy out. A panel's sound (1.3 s, even of CD quality) fits in one buffer,
// so it loads with a single refill.
constexpr LONG DefaultBufferSize = 256 * 1024;

// The largest position a LONG offset can name.
constexpr std::int64_t MaxPosition = 0x7FFFFFFF;

constexpr FOURCC RiffId = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC ListId = mmioFOURCC('L', 'I', 'S', 'T');

struct MmioFile {
  int Descriptor = -1;
  std::unique_ptr<char[]> Buffer;  // null for a file opened without a buffer
  // The buffer state, in the record shape that mmioGetInfo hands out.
  // Invariant: lDiskOffset == lBufOffset + (pchEndRead - pchBuffer).
  MMIOINFO Info{};
};

// Handles are the addresses of live MmioFile records; anything else is
// refused rather than dereferenced.
std::unordered_set<MmioFile*>& LiveFiles() {
  static std::unordered_set<MmioFile*> Files;
  return Files;
}

MmioFile* FileOf(HMMIO Handle) {
  auto* File = reinterpret_cast<MmioFile*>(Handle);
  return LiveFiles().count(File) != 0 ? File : nullptr;
}

// ---- Disk and buffer --------------------------------------------------------

// Reads up to Count bytes at Offset, retrying short reads until the end of
// the file; the bytes that arrived, or -1 on an error.
LONG ReadAt(MmioFile& File, char* Into, LONG Count, std::int64_t Offset) {
  LONG Total = 0;
  while (Total < Count) {
    const ssize_t Got = ::pread(File.Descriptor, Into + Total, static_cast<size_t>(Count - Total),
                                static_cast<off_t>(Offset + Total));
    if (Got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (Got == 0) break;
    Total += static_cast<LONG>(Got);
    standin::internal::CountFileBytes(static_cast<std::uint64_t>(Got));
  }
  return Total;
}

LONG Position(const MmioFile& File) {
  return File.Info.lBufOffset + static_cast<LONG>(File.Info.pchNext - File.Info.pchBuffer);
}

LONG Buffered(const MmioFile& File) {
  return static_cast<LONG>(File.Info.pchEndRead - File.Info.pchNext);
}

// Empties the buffer and puts the file at Offset.
void DropBufferAt(MmioFile& File, LONG Offset) {
  File.Info.pchNext = File.Info.pchBuffer;
  File.Info.pchEndRead = File.Info.pchBuffer;
  File.Info.lBufOffset = Offset;
  File.Info.lDiskOffset = Offset;
}

// The bytes a refill at Next may bring in: a buffer's worth, but none past
// the largest position.
LONG RefillCount(const MmioFile& File, LONG Next) {
  return static_cast<LONG>(std::min<std::int64_t>(File.Info.cchBuffer, MaxPosition - Next));
}

// Loads the buffer with the bytes that follow its valid ones: 0, or -1 on an
// error (the buffer is then empty at the same place).
int Refill(MmioFile& File) {
  const LONG Next = File.Info.lDiskOffset;
  DropBufferAt(File, Next);
  const LONG Got = ReadAt(File, File.Info.pchBuffer, RefillCount(File, Next), Next);
  if (Got < 0) return -1;
  File.Info.pchEndRead = File.Info.pchBuffer + Got;
  File.Info.lDiskOffset = Next + Got;
  return 0;
}

// Moves the file to Offset (0 to MaxPosition), keeping the buffer when the
// offset lies within its valid bytes.
void MoveTo(MmioFile& File, std::int64_t Offset) {
  const std::int64_t BufferStart = File.Info.lBufOffset;
  const std::int64_t BufferEnd = File.Info.lDiskOffset;
  if (File.Info.cchBuffer > 0 && Offset >= BufferStart && Offset <= BufferEnd) {
    File.Info.pchNext = File.Info.pchBuffer + (Offset - BufferStart);
  } else {
    DropBufferAt(File, static_cast<LONG>(Offset));
  }
}

LONG ReadInto(MmioFile& File, char* Into, LONG Count) {
  LONG Done = 0;
  while (Done < Count) {
    if (Buffered(File) > 0) {
      const LONG Take = std::min(Count - Done, Buffered(File));
      std::memcpy(Into + Done, File.Info.pchNext, static_cast<size_t>(Take));
      File.Info.pchNext += Take;
      Done += Take;
      continue;
    }
    const LONG Left = Count - Done;
    if (Left >= File.Info.cchBuffer) {
      // More than a buffer's worth: straight into the caller's memory.
      const LONG At = Position(File);
      const LONG Got = ReadAt(
          File, Into + Done, static_cast<LONG>(std::min<std::int64_t>(Left, MaxPosition - At)), At);
      if (Got < 0) return -1;
      DropBufferAt(File, At + Got);
      return Done + Got;
    }
    if (Refill(File) != 0) return -1;
    if (Buffered(File) == 0) break;  // end of file
  }
  return Done;
}

bool ReadDword(MmioFile& File, DWORD& Value) {
  char Bytes[4];
  if (ReadInto(File, Bytes, 4) != 4) return false;
  std::memcpy(&Value, Bytes, 4);  // the file and the stand-in are little-endian
  return true;
}

}  // namespace

// ---- The calls ------------------------------------------------------------------

HMMIO mmioOpenA(LPSTR pszFileName, LPMMIOINFO pmmioinfo, DWORD fdwOpen) {
  if (ShouldFail(Call::MmioOpen)) return nullptr;
  if (pszFileName == nullptr) return nullptr;
  if ((fdwOpen & ~(MMIO_ALLOCBUF | OpenShareMask)) != 0 || (fdwOpen & OpenAccessMask) != 0) {
    return nullptr;  // only reading is offered
  }

  // The buffer: with MMIO_ALLOCBUF one of the size the caller's record names,
  // or of the default size; without it, none. Buffers of the caller's own are
  // not offered.
  if (pmmioinfo != nullptr && (pmmioinfo->pchBuffer != nullptr || pmmioinfo->cchBuffer < 0)) {
    return nullptr;
  }
  LONG Size = 0;
  if ((fdwOpen & MMIO_ALLOCBUF) != 0) {
    Size =
        pmmioinfo != nullptr && pmmioinfo->cchBuffer > 0 ? pmmioinfo->cchBuffer : DefaultBufferSize;
  }

  std::string Path;
  if (!standin::internal::ResolveExistingEntry(pszFileName, Path)) return nullptr;
  // Non-blocking, so that a named pipe or a device in the folder is refused
  // below instead of holding the open for ever; reads of a regular file do
  // not block either way.
  const int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (Descriptor < 0) return nullptr;
  struct stat Status;
  if (::fstat(Descriptor, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    ::close(Descriptor);
    return nullptr;
  }

  auto File = std::make_unique<MmioFile>();
  File->Descriptor = Descriptor;
  if (Size > 0) {
    // A size the memory cannot hold fails the open, as on Windows.
    File->Buffer.reset(new (std::nothrow) char[static_cast<std::size_t>(Size)]);
    if (File->Buffer == nullptr) {
      ::close(Descriptor);
      return nullptr;
    }
  }
  File->Info.dwFlags = fdwOpen;
  File->Info.cchBuffer = Size;
  File->Info.pchBuffer = File->Buffer.get();
  File->Info.pchEndWrite = File->Info.pchBuffer;
  File->Info.hmmio = reinterpret_cast<HMMIO>(File.get());
  DropBufferAt(*File, 0);

  MmioFile* Raw = File.release();
  LiveFiles().insert(Raw);
  standin::internal::CountFileOpened(+1);
  standin::internal::SetLastOpenedFile(pszFileName);
  return reinterpret_cast<HMMIO>(Raw);
}

MMRESULT mmioClose(HMMIO hmmio, UINT /*fuClose*/) {
  MmioFile* File = FileOf(hmmio);
  if (File == nullptr) return MmsyserrInvalidHandle;
  LiveFiles().erase(File);
  ::close(File->Descriptor);
  delete File;
  standin::internal::CountFileOpened(-1);
  return 0;
}

LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch) {
  if (ShouldFail(Call::MmioRead)) return -1;
  MmioFile* File = FileOf(hmmio);
  if (File == nullptr || cch < 0 || (pch == nullptr && cch > 0)) return -1;
  return ReadInto(*File, pch, cch);
}

LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin) {
  MmioFile* File = FileOf(hmmio);
  if (File == nullptr) return -1;
  std::int64_t Base = 0;
  switch (iOrigin) {
    case SEEK_SET:
      Base = 0;
      break;
    case SEEK_CUR:
      Base = Position(*File);
      break;
    case SEEK_END: {
      struct stat Status;
      if (::fstat(File->Descriptor, &Status) != 0) return -1;
      Base = Status.st_size;
      break;
    }
    default:
      return -1;
  }
  const std::int64_t Target = Base + lOffset;
  if (Target < 0 || Target > MaxPosition) return -1;
  MoveTo(*File, Target);
  return static_cast<LONG>(Target);
}

MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, LPCMMCKINFO pmmckiParent, UINT fuDescend) {
  if (ShouldFail(Call::MmioDescend)) return MMIOERR_CANNOTREAD;
  MmioFile* File = FileOf(hmmio);
  if (File == nullptr) return MmsyserrInvalidHandle;
  if (pmmcki == nullptr) return MmsyserrInvalidParameter;

  // What is searched for: any chunk, a chunk id, or a RIFF chunk of a form.
  const bool FindChunk = (fuDescend & MMIO_FINDCHUNK) != 0;
  const bool FindRiff = (fuDescend & MMIO_FINDRIFF) != 0;
  const FOURCC WantedId = FindRiff ? RiffId : (FindChunk ? pmmcki->ckid : 0);
  const FOURCC WantedForm = FindRiff ? pmmcki->fccType : 0;

  // A chunk is inside the parent only if its whole header is.
  std::int64_t ParentEnd = MaxPosition + 1;
  if (pmmckiParent != nullptr) {
    ParentEnd = static_cast<std::int64_t>(pmmckiParent->dwDataOffset) + pmmckiParent->cksize;
  }

  const LONG Start = Position(*File);
  std::int64_t At = Start;
  for (;;) {
    if (At + 8 > ParentEnd || At + 8 > MaxPosition) break;
    MoveTo(*File, At);
    DWORD Id = 0;
    DWORD Size = 0;
    if (!ReadDword(*File, Id) || !ReadDword(*File, Size)) break;
    const std::int64_t DataOffset = At + 8;
    DWORD Form = 0;
    const bool HasForm = Id == RiffId || Id == ListId;
    if (HasForm && !ReadDword(*File, Form)) Form = 0;
    if ((WantedId == 0 || Id == WantedId) && (WantedForm == 0 || Form == WantedForm)) {
      pmmcki->ckid = Id;
      pmmcki->cksize = Size;
      pmmcki->fccType = HasForm ? Form : 0;
      pmmcki->dwDataOffset = static_cast<DWORD>(DataOffset);
      pmmcki->dwFlags = 0;
      // A RIFF or LIST chunk is entered past its form type.
      MoveTo(*File, std::min<std::int64_t>(DataOffset + (HasForm ? 4 : 0), MaxPosition));
      return 0;
    }
    // Step over the data and the pad byte of an odd size.
    At = DataOffset + Size + (Size & 1);
  }
  MoveTo(*File, Start);
  return MMIOERR_CHUNKNOTFOUND;
}

MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT /*fuAscend*/) {
  if (ShouldFail(Call::MmioAscend)) return MMIOERR_CANNOTSEEK;
  MmioFile* File = FileOf(hmmio);
  if (File == nullptr) return MmsyserrInvalidHandle;
  if (pmmcki == nullptr) return MmsyserrInvalidParameter;
  const std::int64_t End =
      static_cast<std::int64_t>(pmmcki->dwDataOffset) + pmmcki->cksize + (pmmcki->cksize & 1);
  if (End > MaxPosition) return MMIOERR_CANNOTSEEK;
  MoveTo(*File, End);
  return 0;
}

MMRESULT mmioGetInfo(HMMIO hmmio, LPMMIOINFO pmmioinfo, UINT /*fuInfo*/) {
  if (ShouldFail(Call::MmioGetInfo)) return MMIOERR_UNBUFFERED;
  MmioFile* File = FileOf(hmmio);
  if (File == nullptr) return MmsyserrInvalidHandle;
  if (pmmioinfo == nullptr) return MmsyserrInvalidParameter;
  *pmmioinfo = File->Info;
  return 0;
}

MMRESULT mmioAdvance(HMMIO hmmio, LPMMIOINFO pmmioinfo, UINT fuAdvance) {
  if (ShouldFail(Call::MmioAdvance)) return MMIOERR_CANNOTREAD;
  MmioFile* File = FileOf(hmmio);
  if (File == nullptr) return MmsyserrInvalidHandle;
  if (File->Info.cchBuffer == 0) return MMIOERR_UNBUFFERED;
  if (fuAdvance != MMIO_READ) return MmsyserrInvalidParameter;  // the file is read-only
  if (pmmioinfo != nullptr && pmmioinfo->pchBuffer != File->Info.pchBuffer) {
    return MmsyserrInvalidParameter;
  }
  // The buffer moves on to the bytes after its valid ones, wherever the
  // caller had got to in it: advancing hands over a fresh buffer.
  if (Refill(*File) != 0) return MMIOERR_CANNOTREAD;
  if (pmmioinfo != nullptr) {
    pmmioinfo->pchBuffer = File->Info.pchBuffer;
    pmmioinfo->pchEndWrite = File->Info.pchEndWrite;
    pmmioinfo->pchNext = File->Info.pchNext;
    pmmioinfo->pchEndRead = File->Info.pchEndRead;
    pmmioinfo->lBufOffset = File->Info.lBufOffset;
    pmmioinfo->lDiskOffset = File->Info.lDiskOffset;
  }
  return 0;
}

MMRESULT mmioSetInfo(HMMIO hmmio, LPCMMIOINFO pmmioinfo, UINT /*fuInfo*/) {
  if (ShouldFail(Call::MmioSetInfo)) return MMIOERR_UNBUFFERED;
  MmioFile* File = FileOf(hmmio);
  if (File == nullptr) return MmsyserrInvalidHandle;
  if (pmmioinfo == nullptr) return MmsyserrInvalidParameter;
  // Only how far the caller got is taken back; the buffer and its valid
  // bytes are the platform's. A record of the buffer as it was before a
  // refill or a seek moved it on names other file bytes, and is refused.
  if (pmmioinfo->pchBuffer != File->Info.pchBuffer ||
      pmmioinfo->lBufOffset != File->Info.lBufOffset || pmmioinfo->pchNext < File->Info.pchBuffer ||
      pmmioinfo->pchNext > File->Info.pchEndRead) {
    return MmsyserrInvalidParameter;
  }
  File->Info.pchNext = pmmioinfo->pchNext;
  return 0;
}
