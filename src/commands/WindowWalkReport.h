#pragma once

#include "windows/WindowEnumerator.h"

namespace addin {

// Walks the windows for a window command; a failed walk becomes the
// command's result line, "Error: " and the system's reason. True when the
// walk succeeded.
bool EnumerateOrReport(WindowEnumerator& enumerator);

}  // namespace addin
