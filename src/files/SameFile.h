#pragma once

// Whether two paths name one file: the question behind "the application
// lists this very file", asked of a path the application gives back.

#include <array>
#include <optional>
#include <string_view>

namespace addin {

// Which file a handle reaches, as the file system numbers it: the 128-bit
// file id with the 64-bit volume serial (FileIdInfo) where the system gives
// them, else the 64-bit file index with the 32-bit serial
// (GetFileInformationByHandle). The two kinds are never compared with each
// other: their serials need not agree.
struct FileIdentity {
    enum class Kind { Index64, Id128 };
    Kind kind = Kind::Index64;
    unsigned long long volume = 0;
    std::array<unsigned char, 16> id = {};  // an index fills the first 8 bytes

    // A serial or an id of zero is no number at all: some file systems (FAT
    // on some drivers, SMB servers) give zero, or one value for every file.
    bool Known() const noexcept;
};

// One file, another, or unknown (either identity unknown, or of two kinds):
// then only the paths' texts can tell.
std::optional<bool> SameIdentity(const FileIdentity& one, const FileIdentity& other) noexcept;

// The identity of the file at path, opened with no access asked; none when
// it does not open or the system gives neither number.
std::optional<FileIdentity> ReadFileIdentity(std::wstring_view path);

// One file: the canonical paths (files/CanonicalPath) are equal as the file
// system compares names (CompareStringOrdinal, ignoring case), or else both
// files open and their identities are known and equal. A hard link or a
// path through another share is thus the same file; a file that is gone is
// the same only by its text, and so is one whose identity is unknown (the
// 64-bit index is not guaranteed unique on ReFS, and servers may give any
// number).
bool IsSameFile(std::wstring_view first, std::wstring_view second);

}  // namespace addin
