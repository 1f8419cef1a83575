// The stand-in's clock and calendar.
//
// The performance counter is the software sound device's clock: it counts
// output frames, at OutputRate a second, and moves only when the host mixes.
// The host stand-in mixes up to the frame nearest to each update's time, so
// a count taken during an update is that time in frames, and the difference
// of two counts divided by the frequency is the time between them to within
// one frame, exactly when both times fall on whole frames. Both calls can be
// made to fail, as on a machine without a performance counter.
#include <sys/time.h>

#include <ctime>
#include <optional>

#include "platform/posix/internal.h"

namespace {

std::optional<SYSTEMTIME> FixedLocalTime;

}  // namespace

namespace standin {

void FixLocalTime(const SYSTEMTIME* Fixed) {
  if (Fixed == nullptr)
    FixedLocalTime.reset();
  else
    FixedLocalTime = *Fixed;
}

}  // namespace standin

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (standin::internal::ShouldFail(standin::Call::QueryPerformanceCounter)) return FALSE;
  if (lpPerformanceCount == nullptr) {
    standin::internal::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(standin::DeviceClock());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (standin::internal::ShouldFail(standin::Call::QueryPerformanceFrequency)) return FALSE;
  if (lpFrequency == nullptr) {
    standin::internal::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  lpFrequency->QuadPart = standin::OutputRate;
  return TRUE;
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime == nullptr) return;
  if (FixedLocalTime) {
    *lpSystemTime = *FixedLocalTime;
    return;
  }
  timeval Now{};
  ::gettimeofday(&Now, nullptr);
  std::tm Local{};
  const std::time_t Seconds = Now.tv_sec;
  ::localtime_r(&Seconds, &Local);
  *lpSystemTime = SYSTEMTIME{
      .wYear = static_cast<WORD>(Local.tm_year + 1900),
      .wMonth = static_cast<WORD>(Local.tm_mon + 1),
      .wDayOfWeek = static_cast<WORD>(Local.tm_wday),
      .wDay = static_cast<WORD>(Local.tm_mday),
      .wHour = static_cast<WORD>(Local.tm_hour),
      .wMinute = static_cast<WORD>(Local.tm_min),
      // A leap second reads as the last ordinary one, as Windows shows it.
      .wSecond = static_cast<WORD>(Local.tm_sec > 59 ? 59 : Local.tm_sec),
      .wMilliseconds = static_cast<WORD>(Now.tv_usec / 1000),
  };
}
