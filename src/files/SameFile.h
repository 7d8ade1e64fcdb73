#pragma once

// Whether two paths name one file: the question behind "the application
// lists this very file", asked of a path the application gives back.

#include <string_view>

namespace addin {

// Equal as the file system compares names (CompareStringOrdinal, ignoring
// case), or else two files that both open and have the same volume serial
// number and file index (GetFileInformationByHandle): an 8.3 spelling or
// another path to one file is the same file. False when either cannot be
// opened and the texts differ.
bool IsSameFile(std::wstring_view first, std::wstring_view second);

}  // namespace addin
