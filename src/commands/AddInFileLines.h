#pragma once

// The result lines of the add-in file checks, and the escaping that keeps a
// repeated argument on one line.

#include <string>

#include "files/AddInFile.h"

namespace addin {

// The text with each byte below 0x20 and 0x7F written as '?', so a line that
// repeats it stays one line. Every other byte is kept as it is.
std::string PrintableText(const std::string& text);

// PrintableText of UTF-8 text, with every character some reader takes as a
// line end written as '?' too: the C1 controls (NEL, U+0085, among them) and
// the Unicode line and paragraph separators (U+2028, U+2029). For a line
// read by programs that split lines by Unicode's rules.
std::string PrintableUtf8Line(const std::string& text);

// A name read from a file, in no known code page: every byte that is not
// printable ASCII written as '?'.
std::string PrintableAscii(const std::string& text);

// The result line for a failed verdict, repeating argument printably; empty
// for Ok. No line end, like every result line.
// missingDll is the name MissingDependency reports, as the file spells it.
std::string AddInFileLine(AddInFileVerdict verdict, const std::string& argument,
                          const std::string& missingDll = std::string());

}  // namespace addin
