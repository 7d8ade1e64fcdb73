#pragma once

// Everything the run shows a script goes through here: the text reaches
// standard output as printf would write it, and is kept as the run's output
// for the run log. A new line is routed here by calling PrintOutput where
// printf was called.

#include <string>

namespace addin {

// printf to standard output; the text is kept for the run log as well, and
// the format as the line last shown. A line of the catalog is printed with
// its constant as the format, so which line a run ended on can be told.
void PrintOutput(const char* format, ...);
// A line without directives, printed as it is; kept as PrintOutput keeps it.
void PrintLine(const char* line);
// The same, but the run log keeps logged in place of the text: for the
// usage text, whose lines tell a log reader nothing the exit code does not.
void PrintOutputLoggedAs(const char* logged, const char* format, ...);

// printf's text as a string, for a line that is made before it is shown.
std::string FormatText(const char* format, ...);

// The format of the line shown last; null before any. Any thread.
const char* LastLineShown();

// What the run has shown so far, as the run log keeps it. Safe from any
// thread: the lock behind it is never held while output is written.
std::string OutputSoFar();

}  // namespace addin
