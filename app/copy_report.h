// What the memo shows after a copy, in the window's words.
#pragma once

#include <string>

#include "commands/file_commands.h"

namespace mime64 {

// The content, or its beginning cut at a character and a line telling how much of it that is;
// then (on a line of its own) a separator of 29 underscores and the two count lines, each line
// ending with "\n". The content stays raw bytes; how the memo shows bytes that are not UTF-8 is
// its own affair.
std::string CopyReport(const CopyResult& copy);

}  // namespace mime64
