#pragma once

// A bounded reader of a PE image in one open file: the file header, the
// section table, the import names and whether a manifest names a dependent
// assembly. Every read is checked against the file's size and sane limits,
// so a hostile table ends a read rather than running away or crashing; what
// cannot be read is reported as unknown, and the caller decides.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace addin {

class PeImage final {
public:
    // Reads the headers of the file (not owned; it must stay open while the
    // image is used): an MZ header whose e_lfanew leads to a PE signature, a
    // whole file header, optional header and section table, and a file at
    // least as long as its sections' raw data. None for anything else, a
    // copy cut short included.
    static std::optional<PeImage> Read(HANDLE file);

    WORD Machine() const { return fileHeader.Machine; }
    WORD Characteristics() const { return fileHeader.Characteristics; }

    // Exactly size bytes at offset; false for anything past the end of the
    // file.
    bool ReadAt(ULONGLONG offset, void* into, DWORD size) const;

    // The file offset of size bytes at rva, when one section's raw data, as
    // far as the loader maps it (its virtual size, 0 meaning its raw size),
    // holds them all; none otherwise (headers included: no section holds
    // them).
    std::optional<ULONGLONG> RvaToOffset(DWORD rva, DWORD size) const;

    // The names of the DLLs the import directory lists, in its order (delay
    // loads are not in it), up to an entry without a name or without an
    // address table (FirstThunk 0): empty when it has none. None when the directory
    // cannot be read whole: outside every section, no terminating entry
    // within the limit or the file, a name without its terminator.
    std::optional<std::vector<std::string>> ImportNames() const;

    // An RT_MANIFEST resource whose text, in UTF-8 or UTF-16 of either byte
    // order, contains "dependentAssembly". No XML is parsed; an unreadable
    // resource tree counts as none.
    bool ManifestNamesDependentAssembly() const;

    // The security directory: its VirtualAddress is a file offset, not an
    // RVA. A zero entry when the header has none.
    IMAGE_DATA_DIRECTORY SecurityDirectory() const { return Directory(IMAGE_DIRECTORY_ENTRY_SECURITY); }

    static constexpr DWORD maxImports = 1024;
    // The most of the import table's section read at once.
    static constexpr DWORD maxCachedSectionBytes = 4 * 1024 * 1024;
    static constexpr DWORD maxNameBytes = 260;

private:
    PeImage(HANDLE file, ULONGLONG fileSize) : file(file), fileSize(fileSize) {}

    // The data directory entry, or a zero one when the header has none.
    IMAGE_DATA_DIRECTORY Directory(DWORD index) const;
    // A NUL-terminated name of at most maxNameBytes at rva, within one
    // section.
    std::optional<std::string> NameAt(DWORD rva) const;

    HANDLE file;  // not owned
    ULONGLONG fileSize;
    IMAGE_FILE_HEADER fileHeader = {};
    std::vector<IMAGE_DATA_DIRECTORY> directories;
    std::vector<IMAGE_SECTION_HEADER> sections;
};

}  // namespace addin
