#include "files/PeImage.h"

#include <cstring>
#include <string_view>

#include <cstddef>

namespace addin {

namespace {

// A manifest is a few kilobytes; more than this is not read.
constexpr DWORD maxManifestBytes = 64 * 1024;
// Entries looked at on each level of the resource tree.
constexpr DWORD maxResourceEntries = 64;

// The fields of the optional header up to its data directory count, for
// either form; the directories follow at a known offset.
constexpr DWORD pe32DirectoriesAt = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
constexpr DWORD pe32PlusDirectoriesAt = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
constexpr DWORD pe32CountAt = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
constexpr DWORD pe32PlusCountAt = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);

// A manifest's text as bytes in which ASCII names can be found: UTF-16 in
// either byte order (told by its byte-order mark, or by the zero byte
// beside its first character) narrowed to one byte a character; UTF-8, with
// or without its byte-order mark, as it is.
std::string NarrowedManifest(const std::string& bytes)
{
    if (bytes.size() < 2) {
        return bytes;
    }
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    const unsigned char second = static_cast<unsigned char>(bytes[1]);
    const bool littleEndian = (first == 0xFF && second == 0xFE) || (first != 0 && second == 0);
    const bool bigEndian = (first == 0xFE && second == 0xFF) || (first == 0 && second != 0);
    if (!littleEndian && !bigEndian) {
        return bytes;
    }
    std::string narrowed;
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const unsigned char low = static_cast<unsigned char>(bytes[littleEndian ? at : at + 1]);
        const unsigned char high = static_cast<unsigned char>(bytes[littleEndian ? at + 1 : at]);
        narrowed += high == 0 && low < 0x80 ? static_cast<char>(low) : '?';
    }
    return narrowed;
}

}  // namespace

std::optional<PeImage> PeImage::Read(HANDLE file)
{
    LARGE_INTEGER size;
    if (file == nullptr || file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        return std::nullopt;
    }
    PeImage image(file, static_cast<ULONGLONG>(size.QuadPart));
    IMAGE_DOS_HEADER dos {};
    if (!image.ReadAt(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) {
        return std::nullopt;
    }
    DWORD signature = 0;
    const ULONGLONG headerAt = static_cast<ULONGLONG>(dos.e_lfanew);
    if (!image.ReadAt(headerAt, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE
        || !image.ReadAt(headerAt + sizeof signature, &image.fileHeader, sizeof image.fileHeader)) {
        return std::nullopt;
    }
    const ULONGLONG optionalAt = headerAt + sizeof signature + sizeof image.fileHeader;
    const DWORD optionalSize = image.fileHeader.SizeOfOptionalHeader;

    // The section table follows the optional header; a table past the end of
    // the file (65,535 sections in a small one) is refused by the read.
    image.sections.resize(image.fileHeader.NumberOfSections);
    if (!image.sections.empty()
        && !image.ReadAt(optionalAt + optionalSize, image.sections.data(),
                         static_cast<DWORD>(image.sections.size() * sizeof(IMAGE_SECTION_HEADER)))) {
        return std::nullopt;
    }
    // A copy cut short keeps whole headers; only its length against where
    // the sections' raw data ends tells it.
    for (const IMAGE_SECTION_HEADER& section : image.sections) {
        if (section.SizeOfRawData != 0
            && static_cast<ULONGLONG>(section.PointerToRawData) + section.SizeOfRawData > image.fileSize) {
            return std::nullopt;
        }
    }

    // The data directories, as far as the optional header holds them. An
    // optional header too short for them leaves none: the headers still
    // tell machine and kind.
    WORD magic = 0;
    if (optionalSize >= sizeof magic && image.ReadAt(optionalAt, &magic, sizeof magic)) {
        const bool plus = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
        const DWORD countAt = plus ? pe32PlusCountAt : pe32CountAt;
        const DWORD directoriesAt = plus ? pe32PlusDirectoriesAt : pe32DirectoriesAt;
        DWORD count = 0;
        if ((magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC || plus) && optionalSize >= countAt + sizeof count
            && image.ReadAt(optionalAt + countAt, &count, sizeof count)) {
            if (count > IMAGE_NUMBEROF_DIRECTORY_ENTRIES) {
                count = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
            }
            const DWORD room = optionalSize > directoriesAt
                                   ? (optionalSize - directoriesAt) / sizeof(IMAGE_DATA_DIRECTORY)
                                   : 0;
            if (count > room) {
                count = room;
            }
            image.directories.resize(count);
            if (count > 0
                && !image.ReadAt(optionalAt + directoriesAt, image.directories.data(),
                                 static_cast<DWORD>(count * sizeof(IMAGE_DATA_DIRECTORY)))) {
                image.directories.clear();
            }
        }
    }
    return image;
}

bool PeImage::ReadAt(ULONGLONG offset, void* into, DWORD size) const
{
    if (offset > fileSize || size > fileSize - offset) {
        return false;
    }
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, into, size, &read, nullptr)
           && read == size;
}

namespace {

// The bytes of a section that the file holds at their RVA: the loader maps
// raw data only as far as the section's virtual size (0 meaning the raw
// size), and fills the rest of a larger raw size with nothing of the file.
DWORD MappedRawSize(const IMAGE_SECTION_HEADER& section)
{
    const DWORD virtualSize = section.Misc.VirtualSize;
    return virtualSize == 0 || virtualSize > section.SizeOfRawData ? section.SizeOfRawData : virtualSize;
}

}  // namespace

std::optional<ULONGLONG> PeImage::RvaToOffset(DWORD rva, DWORD size) const
{
    for (const IMAGE_SECTION_HEADER& section : sections) {
        const DWORD mapped = MappedRawSize(section);
        if (rva >= section.VirtualAddress) {
            const ULONGLONG into = rva - section.VirtualAddress;
            if (into < mapped && size <= mapped - into) {
                return section.PointerToRawData + into;
            }
        }
    }
    return std::nullopt;
}

IMAGE_DATA_DIRECTORY PeImage::Directory(DWORD index) const
{
    return index < directories.size() ? directories[index] : IMAGE_DATA_DIRECTORY {};
}

std::optional<std::string> PeImage::NameAt(DWORD rva) const
{
    // The name may end near its section's end: the bytes left in the
    // section bound the read as well as maxNameBytes.
    for (const IMAGE_SECTION_HEADER& section : sections) {
        const DWORD mapped = MappedRawSize(section);
        if (rva < section.VirtualAddress || rva - section.VirtualAddress >= mapped) {
            continue;
        }
        const DWORD left = mapped - (rva - section.VirtualAddress);
        const DWORD length = left < maxNameBytes + 1 ? left : maxNameBytes + 1;
        std::string bytes(length, '\0');
        if (!ReadAt(static_cast<ULONGLONG>(section.PointerToRawData) + (rva - section.VirtualAddress), &bytes[0],
                    length)) {
            return std::nullopt;
        }
        const size_t end = bytes.find('\0');
        if (end == std::string::npos || end == 0) {
            return std::nullopt;
        }
        return bytes.substr(0, end);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> PeImage::ImportNames() const
{
    const IMAGE_DATA_DIRECTORY directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    std::vector<std::string> names;
    if (directory.VirtualAddress == 0) {
        return names;
    }
    // The section that holds the table, read once (up to a bound): its
    // entries and the names beside them come from memory, not from two
    // file reads each. Anything outside it is read as before.
    DWORD cachedRva = 0;
    bool cachedWhole = false;
    std::string cached;
    for (const IMAGE_SECTION_HEADER& section : sections) {
        const DWORD mapped = MappedRawSize(section);
        if (directory.VirtualAddress >= section.VirtualAddress
            && directory.VirtualAddress - section.VirtualAddress < mapped) {
            const DWORD size = mapped < maxCachedSectionBytes ? mapped : maxCachedSectionBytes;
            cached.resize(size);
            if (!ReadAt(section.PointerToRawData, &cached[0], size)) {
                cached.clear();
            }
            cachedRva = section.VirtualAddress;
            cachedWhole = size == mapped;
            break;
        }
    }
    // The bytes at rva within the cached section; how many there are.
    auto cachedAt = [&](DWORD rva, DWORD& available) -> const char* {
        if (cached.empty() || rva < cachedRva || rva - cachedRva >= cached.size()) {
            return nullptr;
        }
        available = static_cast<DWORD>(cached.size() - (rva - cachedRva));
        return cached.data() + (rva - cachedRva);
    };
    // The table ends with an entry whose name is zero, whatever the
    // directory's size says: the loader reads it that way.
    for (DWORD index = 0; index <= maxImports; ++index) {
        const DWORD rva = directory.VirtualAddress + index * sizeof(IMAGE_IMPORT_DESCRIPTOR);
        if (rva < directory.VirtualAddress) {
            return std::nullopt;
        }
        IMAGE_IMPORT_DESCRIPTOR descriptor {};
        DWORD available = 0;
        const char* bytes = cachedAt(rva, available);
        if (bytes != nullptr && available >= sizeof descriptor) {
            std::memcpy(&descriptor, bytes, sizeof descriptor);
        } else {
            const std::optional<ULONGLONG> offset = RvaToOffset(rva, sizeof(IMAGE_IMPORT_DESCRIPTOR));
            if (!offset || !ReadAt(*offset, &descriptor, sizeof descriptor)) {
                return std::nullopt;
            }
        }
        // The loader stops at an entry without an address table too (Wine
        // does; Windows is not documented): what follows it is not read, so
        // it counts as found.
        if (descriptor.Name == 0 || descriptor.FirstThunk == 0) {
            return names;
        }
        if (index == maxImports) {
            break;
        }
        std::optional<std::string> name;
        const char* text = cachedAt(descriptor.Name, available);
        if (text != nullptr && (cachedWhole || available > maxNameBytes)) {
            // As NameAt: a terminator within maxNameBytes and the section.
            const DWORD length = available < maxNameBytes + 1 ? available : maxNameBytes + 1;
            const std::string_view candidate(text, length);
            const size_t end = candidate.find('\0');
            if (end != std::string_view::npos && end != 0) {
                name = std::string(candidate.substr(0, end));
            }
        } else {
            name = NameAt(descriptor.Name);
        }
        if (!name) {
            return std::nullopt;
        }
        names.push_back(std::move(*name));
    }
    return std::nullopt;
}

bool PeImage::ManifestNamesDependentAssembly() const
{
    const IMAGE_DATA_DIRECTORY resources = Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    if (resources.VirtualAddress == 0) {
        return false;
    }
    // The entries of one directory of the tree, at an offset from its root.
    const auto entries = [this, &resources](DWORD at) {
        std::vector<IMAGE_RESOURCE_DIRECTORY_ENTRY> list;
        IMAGE_RESOURCE_DIRECTORY header {};
        const std::optional<ULONGLONG> offset = RvaToOffset(resources.VirtualAddress + at, sizeof header);
        if (!offset || !ReadAt(*offset, &header, sizeof header)) {
            return list;
        }
        DWORD count = static_cast<DWORD>(header.NumberOfNamedEntries) + header.NumberOfIdEntries;
        count = count > maxResourceEntries ? maxResourceEntries : count;
        list.resize(count);
        const std::optional<ULONGLONG> first = RvaToOffset(resources.VirtualAddress + at + sizeof header,
                                                           count * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY));
        if (count == 0 || !first
            || !ReadAt(*first, list.data(), count * static_cast<DWORD>(sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY)))) {
            list.clear();
        }
        return list;
    };
    const DWORD subdirectory = 0x80000000;
    for (const IMAGE_RESOURCE_DIRECTORY_ENTRY& type : entries(0)) {
        if ((type.Name & subdirectory) != 0 || type.Name != 24 || (type.OffsetToData & subdirectory) == 0) {
            continue;  // RT_MANIFEST is 24, an ID
        }
        for (const IMAGE_RESOURCE_DIRECTORY_ENTRY& name : entries(type.OffsetToData & ~subdirectory)) {
            if ((name.OffsetToData & subdirectory) == 0) {
                continue;
            }
            for (const IMAGE_RESOURCE_DIRECTORY_ENTRY& language : entries(name.OffsetToData & ~subdirectory)) {
                if ((language.OffsetToData & subdirectory) != 0) {
                    continue;
                }
                IMAGE_RESOURCE_DATA_ENTRY data {};
                const std::optional<ULONGLONG> at = RvaToOffset(resources.VirtualAddress + language.OffsetToData,
                                                                sizeof data);
                if (!at || !ReadAt(*at, &data, sizeof data)) {
                    continue;
                }
                const DWORD size = data.Size > maxManifestBytes ? maxManifestBytes : data.Size;
                const std::optional<ULONGLONG> bytesAt = RvaToOffset(data.OffsetToData, size);
                std::string bytes(size, '\0');
                if (size == 0 || !bytesAt || !ReadAt(*bytesAt, &bytes[0], size)) {
                    continue;
                }
                if (NarrowedManifest(bytes).find("dependentAssembly") != std::string::npos) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace addin
