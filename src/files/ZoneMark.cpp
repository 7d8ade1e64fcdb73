#include "files/ZoneMark.h"

#include <objbase.h>
#include <urlmon.h>

#include <cctype>
#include <cstring>

#include "files/Reading.h"
#include "windows/Handles.h"

namespace addin {

namespace {

// The system's reader of the mark; urlmon.h declares the interface, but not
// every import library carries the class.
const CLSID persistentZoneIdentifier = {0x0968e258, 0x16c7, 0x4dba, {0xaa, 0x86, 0x46, 0x2d, 0xd6, 0x1e, 0x31, 0xa3}};
const IID zoneIdentifierInterface = {0xcd45f185, 0x1b21, 0x48e2, {0x96, 0x7b, 0xea, 0xd7, 0x43, 0xa8, 0x91, 0x4e}};

// What the system's reader says: no mark, a zone, or nothing usable (the
// reader is missing or failed otherwise), when our own reader decides.
struct SystemZone {
    bool answered = false;
    std::optional<DWORD> zone;
};

SystemZone ReadSystemZone(const std::wstring& path)
{
    SystemZone result;
    UniqueInterface<IPersistFile> file;
    if (FAILED(CoCreateInstance(persistentZoneIdentifier, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                reinterpret_cast<void**>(file.put())))) {
        return result;
    }
    const HRESULT loaded = file.get()->Load(path.c_str(), STGM_READ);
    if (loaded == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        result.answered = true;
        return result;
    }
    UniqueInterface<IZoneIdentifier> identifier;
    if (FAILED(loaded)
        || FAILED(file.get()->QueryInterface(zoneIdentifierInterface, reinterpret_cast<void**>(identifier.put())))) {
        return result;
    }
    DWORD zone = 0;
    const HRESULT got = identifier.get()->GetId(&zone);
    if (SUCCEEDED(got)) {
        result = {true, zone};
    } else if (got == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        result.answered = true;
    } else if (got == E_ACCESSDENIED) {
        // Documented as "an untrusted zone".
        result = {true, static_cast<DWORD>(URLZONE_UNTRUSTED)};
    }
    return result;
}

// The stream is a few lines of INI text; more than this is not read.
constexpr DWORD maxZoneStreamBytes = 64 * 1024;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text)
{
    size_t first = 0;
    size_t end = text.size();
    while (first < end && IsBlank(text[first])) {
        ++first;
    }
    while (end > first && (IsBlank(text[end - 1]) || text[end - 1] == '\r')) {
        --end;
    }
    return text.substr(first, end - first);
}

}  // namespace

std::optional<DWORD> ReadZoneIdText(const std::string& bytes)
{
    // The section and key names are ASCII, so UTF-16 text is narrowed to
    // the bytes that matter; anything else cannot spell them.
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF
        && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    // Only the [ZoneTransfer] section counts, as the system reads it; a
    // ZoneId elsewhere is no mark.
    bool inZoneTransfer = false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = Trimmed(text.substr(begin, end - begin));
        begin = end + 1;
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            inZoneTransfer = close == 13 && _strnicmp(line.c_str(), "[ZoneTransfer]", 14) == 0;
            continue;
        }
        const size_t equals = line.find('=');
        if (!inZoneTransfer || equals == std::string::npos) {
            continue;
        }
        const std::string key = Trimmed(line.substr(0, equals));
        if (key.size() != 6 || _strnicmp(key.c_str(), "ZoneId", 6) != 0) {
            continue;
        }
        // The profile reader reads the number as RtlCharToInteger does in
        // base 0: an optional sign, 0x, 0o or 0b for another base, then the
        // digits the value starts with; what follows them is ignored. A
        // negative number reads as 0.
        std::string value = Trimmed(line.substr(equals + 1));
        // The string reader under it drops quotes around the whole value.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        size_t at = 0;
        bool negative = false;
        if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
            negative = value[at] == '-';
            ++at;
        }
        unsigned base = 10;
        if (at + 1 < value.size() && value[at] == '0') {
            const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(value[at + 1])));
            base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
            at += base == 10 ? 0 : 2;
        }
        DWORD zone = 0;
        for (; at < value.size(); ++at) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[at])));
            const unsigned digit = c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
                                   : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                          : base;
            if (digit >= base) {
                break;
            }
            zone = zone * base + digit;
        }
        return negative ? 0 : zone;
    }
    return std::nullopt;
}

std::optional<DWORD> ReadZoneId(const std::wstring& path)
{
    const SystemZone system = ReadSystemZone(path);
    if (system.answered) {
        return system.zone;
    }
    // Opened by name rather than found by enumerating streams: Wine keeps the
    // stream as a file of that name beside the add-in and enumerates none.
    UniqueHandle stream(OpenForReading(path + L":Zone.Identifier"));
    if (!stream.valid()) {
        return std::nullopt;
    }
    std::string bytes(maxZoneStreamBytes, '\0');
    DWORD total = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(stream.get(), &bytes[total], maxZoneStreamBytes - total, &read, nullptr)) {
            return std::nullopt;
        }
        total += read;
        if (read == 0 || total == maxZoneStreamBytes) {
            break;
        }
    }
    bytes.resize(total);
    return ReadZoneIdText(bytes);
}

}  // namespace addin
