// How the host's programs take the signals a failed output raises.
#pragma once

namespace host {

// A write past the process's file size limit (RLIMIT_FSIZE) fails with
// EFBIG, the way a full disk fails a write, instead of killing the process
// with SIGXFSZ: the writer, a gauge's file layer or a tool's output, deals
// with it as it deals with a full disk, and every other module goes on.
// Nothing to do where the system has no such signal.
void TakeFileSizeLimitAsWriteFailure();

}  // namespace host
