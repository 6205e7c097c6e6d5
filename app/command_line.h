// The program's command line, which only asks about the program: it opens no window.
#pragma once

#include <optional>

namespace mime64 {

// Answers a command line that holds anything beyond the program's name: --help (-h) and
// --version (-v) print to standard output, in Russian, as GNU programs do (the help ends with
// where to report bugs, the version gives the copyright and the licence); an unknown option or
// any other argument prints one line to standard error. Returns the exit status then: 0 after
// --help or --version, 1 when their answer could not be written (one line on standard error
// says why), 2 for a wrong command line. Returns nothing when the window is to open: for a
// bare command line, or one of no more than "--".
std::optional<int> AnswerCommandLine(int argc, char* argv[]);

}  // namespace mime64
