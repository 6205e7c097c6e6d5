// How the process meets the signals that a write can raise.
#pragma once

namespace mime64 {

// Ignores SIGXFSZ (a write past the file-size limit) and SIGPIPE (a write to a pipe nobody
// reads), whose default is to end the process: the write then fails, and the command reports
// it as any refused write, with the previous output intact.
void IgnoreWriteSignals();

}  // namespace mime64
