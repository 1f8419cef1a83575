// The one door through which the module sees the platform it runs on.
//
// On Windows this is the real system: the SDK headers for the multimedia
// file I/O, global memory, window lookup and DirectSound. Everywhere else it
// is our stand-in platform, which declares the same names with the same
// signatures so that gear/, sound/ and gauge/ compile unchanged.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Order matters: each system header builds on the one before it.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
// clang-format on
#else
#include "platform/posix/winapi.h"
#endif

// The host's calling convention: the callee pops its arguments on 32-bit
// Windows; other targets have one convention only.
#if defined(_WIN32) && defined(__i386__)
#define HOSTCALL __stdcall
#else
#define HOSTCALL
#endif
