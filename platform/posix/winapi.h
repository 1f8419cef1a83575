// Declarations of the Windows names that the module uses, for the stand-in
// platform. Written from what the module needs: only that subset is here,
// with the signatures and method names the module calls on Windows.
//
// Widths follow the 32-bit Windows ABI for every value type (DWORD is 32
// bits, LONG is 32 bits); handles and pointers are native width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#if !defined(QUAV_PLATFORM_API)
// Default visibility keeps these functions callable from outside a library built with hidden
// symbols; the guard lets a build define the macro its own way first.
#define QUAV_PLATFORM_API __attribute__((visibility("default")))
#endif

// ---- Integer and handle types -------------------------------------------

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using SIZE_T = std::size_t;
using FOURCC = DWORD;
using LPSTR = char*;
using HPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using MMRESULT = UINT;

// Declared but never defined here, so HWND and HMMIO are distinct pointer types and passing one
// for the other does not compile. HGLOBAL and HANDLE are plain void pointers and get no such
// check.
struct HWND__;
using HWND = HWND__*;
struct HMMIO__;
using HMMIO = HMMIO__*;
using HGLOBAL = void*;

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using LPGUID = GUID*;
using LPCGUID = const GUID*;

struct IUnknown;
using LPUNKNOWN = IUnknown*;

// The first character lands in the lowest byte, so on a little-endian machine the result equals
// the four bytes as read from a file: 'R','I','F','F' gives 0x46464952. The cast to BYTE comes
// first because a negative char would otherwise sign-extend over the other three.
#define mmioFOURCC(c0, c1, c2, c3)                      \
  (static_cast<FOURCC>(static_cast<BYTE>(c0)) |         \
   (static_cast<FOURCC>(static_cast<BYTE>(c1)) << 8) |  \
   (static_cast<FOURCC>(static_cast<BYTE>(c2)) << 16) | \
   (static_cast<FOURCC>(static_cast<BYTE>(c3)) << 24))

// ---- Global memory --------------------------------------------------------

constexpr UINT GMEM_FIXED = 0x0000;

extern "C" {
QUAV_PLATFORM_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
QUAV_PLATFORM_API HGLOBAL GlobalFree(HGLOBAL hMem);
}

// ---- Window lookup --------------------------------------------------------

extern "C" {
// A null argument matches anything, so two nulls find the newest registered window. The handle
// points at the registration record and is dead after UnregisterWindow.
QUAV_PLATFORM_API HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
}

// ---- Multimedia file I/O --------------------------------------------------

constexpr DWORD MMIO_READ = 0x00000000;
// With this flag mmioDescend searches for the ckid already set in the chunk structure; with
// MMIO_FINDRIFF it searches for a RIFF chunk whose form type is the fccType set there.
constexpr DWORD MMIO_FINDCHUNK = 0x0010;
constexpr DWORD MMIO_FINDRIFF = 0x0020;
// Asks for a buffered file, which mmioGetInfo and mmioAdvance need to give direct access to the
// bytes.
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;
constexpr UINT MMIOERR_BASE = 256;
constexpr UINT MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1;
constexpr UINT MMIOERR_OUTOFMEMORY = MMIOERR_BASE + 2;
constexpr UINT MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3;
constexpr UINT MMIOERR_CANNOTCLOSE = MMIOERR_BASE + 4;
constexpr UINT MMIOERR_CANNOTREAD = MMIOERR_BASE + 5;
constexpr UINT MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7;
constexpr UINT MMIOERR_CANNOTEXPAND = MMIOERR_BASE + 8;
constexpr UINT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;
constexpr UINT MMIOERR_UNBUFFERED = MMIOERR_BASE + 10;

// Filled by mmioDescend and handed back to mmioAscend, which finds the chunk's end from it. RIFF
// chunks are padded to an even length: data at offset 20 with cksize 5 ends at 25, and the next
// chunk starts at 26.
struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;
  DWORD dwDataOffset;
  DWORD dwFlags;
};
using LPMMCKINFO = MMCKINFO*;
using LPCMMCKINFO = const MMCKINFO*;

// The state of a file's I/O buffer as mmioGetInfo hands it out and
// mmioSetInfo takes it back. Bytes [pchNext, pchEndRead) are read but not
// yet taken; lBufOffset is the file offset of pchBuffer[0].
struct MMIOINFO {
  DWORD dwFlags;
  LONG cchBuffer;
  HPSTR pchBuffer;
  // A caller that takes bytes straight from the buffer moves this forward and passes the structure
  // to mmioSetInfo, or the file would hand out the same bytes again.
  HPSTR pchNext;
  HPSTR pchEndRead;
  HPSTR pchEndWrite;
  LONG lBufOffset;
  LONG lDiskOffset;
  DWORD dwReserved1;
  DWORD dwReserved2;
  HMMIO hmmio;
};
using LPMMIOINFO = MMIOINFO*;
using LPCMMIOINFO = const MMIOINFO*;

extern "C" {
QUAV_PLATFORM_API HMMIO mmioOpenA(LPSTR pszFileName, LPMMIOINFO pmmioinfo, DWORD fdwOpen);
QUAV_PLATFORM_API MMRESULT mmioClose(HMMIO hmmio, UINT fuClose);
// Returns the number of bytes read, 0 at the end of the file and -1 on failure, so the result must
// stay signed until it has been checked.
QUAV_PLATFORM_API LONG mmioRead(HMMIO hmmio, HPSTR pch, LONG cch);
QUAV_PLATFORM_API LONG mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin);
QUAV_PLATFORM_API MMRESULT mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, LPCMMCKINFO pmmckiParent,
                                       UINT fuDescend);
QUAV_PLATFORM_API MMRESULT mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT fuAscend);
QUAV_PLATFORM_API MMRESULT mmioGetInfo(HMMIO hmmio, LPMMIOINFO pmmioinfo, UINT fuInfo);
QUAV_PLATFORM_API MMRESULT mmioSetInfo(HMMIO hmmio, LPCMMIOINFO pmmioinfo, UINT fuInfo);
QUAV_PLATFORM_API MMRESULT mmioAdvance(HMMIO hmmio, LPMMIOINFO pmmioinfo, UINT fuAdvance);
}

// ---- Wave format ------------------------------------------------------------

constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
// Packed because the fields add up to 18 bytes, while the DWORD members would otherwise round the
// size up to 20 and break copies sized by sizeof.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  // One frame across all channels: 16-bit stereo gives 2 x 2 = 4, and at 44100 frames a second
  // nAvgBytesPerSec is then 176400.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Counts the bytes that follow this structure, not the structure itself.
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");
using LPWAVEFORMATEX = WAVEFORMATEX*;

// ---- DirectSound ------------------------------------------------------------

constexpr HRESULT DS_OK = 0;
// These values have the top bit set, so as a signed HRESULT they are negative and a test for a
// result below zero catches them.
constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
// Not the same bit as DSBPLAY_LOOPING: a buffer playing in a loop reports 1 | 4 = 5, so play flags
// and status bits can't be compared directly.
constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

// The pointer has native width, so the size is 20 bytes in a 32-bit build and 24 in a 64-bit one;
// dwSize should come from sizeof.
struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
};
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

// Method tables stay method tables: the module calls these through the
// object exactly as it calls the COM interfaces on Windows.
struct IUnknown {
  virtual ULONG Release() = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile and Release is the way to
  // give up an object.
  ~IUnknown() = default;
};

struct IDirectSoundBuffer : IUnknown {
  virtual HRESULT GetStatus(LPDWORD pdwStatus) = 0;
  // The buffer is circular, so a range running past its end comes back as two regions: 300 bytes
  // from offset 900 of a 1000-byte buffer give 100 bytes at the end and 200 at the start. Both
  // must be filled, then passed to Unlock.
  virtual HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1,
                       LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2, DWORD dwFlags) = 0;
  virtual HRESULT Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD dwNewPosition) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                         DWORD dwAudioBytes2) = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

struct IDirectSound : IUnknown {
  virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC pcDSBufferDesc, LPDIRECTSOUNDBUFFER* ppDSBuffer,
                                    LPUNKNOWN pUnkOuter) = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) = 0;

 protected:
  ~IDirectSound() = default;
};
using LPDIRECTSOUND = IDirectSound*;

extern "C" {
QUAV_PLATFORM_API HRESULT DirectSoundCreate(LPCGUID pcGuidDevice, LPDIRECTSOUND* ppDS,
                                            LPUNKNOWN pUnkOuter);
}

// ---- Files, clock and local time (the recorder gauge) ---------------------
// Writing new files, the performance counter and the local date and time,
// with the Windows names, values and signatures the recorder calls.

using LONGLONG = std::int64_t;
using LPCVOID = const void*;
using HANDLE = void*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// A macro because a reinterpret_cast can't initialise a constexpr. CreateFileA reports failure
// with this value, so a null check would miss it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
// What CreateFileA reports when CREATE_NEW meets an existing file; CreateDirectoryA uses
// ERROR_ALREADY_EXISTS for the same case.
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// Both views share the same eight bytes, low half first: a QuadPart of 4294967298 reads as
// HighPart 1 and LowPart 2.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

struct SYSTEMTIME {
  WORD wYear;
  // Runs from 1 to 12, unlike the zero-based month of the C library's tm.
  WORD wMonth;
  WORD wDayOfWeek;  // 0 Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

extern "C" {
// Read it straight after the failing call, since a later call may replace the code.
QUAV_PLATFORM_API DWORD GetLastError();
QUAV_PLATFORM_API BOOL CreateDirectoryA(LPCSTR lpPathName,
                                        LPSECURITY_ATTRIBUTES lpSecurityAttributes);
QUAV_PLATFORM_API HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile);
// Success alone does not mean everything was written: a short write of 7 bytes can return TRUE
// with a count of 3, so the count must be compared with the request.
QUAV_PLATFORM_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
QUAV_PLATFORM_API BOOL CloseHandle(HANDLE hObject);
// Elapsed seconds are the difference of two readings divided by the frequency: at 44100, a
// difference of 22050 is half a second.
QUAV_PLATFORM_API BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
QUAV_PLATFORM_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
QUAV_PLATFORM_API void GetLocalTime(LPSYSTEMTIME lpSystemTime);
}
