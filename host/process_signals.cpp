/*
 * Sets SIGXFSZ to ignored process-wide; does nothing where it is undefined.
 */
#include "host/process_signals.h"

#include <csignal>

namespace host {

void TakeFileSizeLimitAsWriteFailure() {
#if defined(SIGXFSZ)
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace host
