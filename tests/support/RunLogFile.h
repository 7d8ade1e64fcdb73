#pragma once

// Reads the run log back as a script would: one JSON object per line, each
// field a string, number, true, false or null.

#include <windows.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "windows/Text.h"

namespace addin::test {

// One line's fields; strings unescaped (UTF-8), other values as written.
using RunLogFields = std::map<std::string, std::string>;

// The fields of one line, or nothing when it is not one flat JSON object.
inline std::optional<RunLogFields> ParseRunLogLine(const std::string& line)
{
    RunLogFields fields;
    std::size_t i = 0;
    auto skip = [&] { while (i < line.size() && line[i] == ' ') ++i; };
    auto readString = [&](std::string& out) -> bool {
        if (i >= line.size() || line[i] != '"') return false;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != '\\') { out += static_cast<char>(c); continue; }
            if (++i >= line.size()) return false;
            switch (line[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 4 >= line.size()) return false;
                const wchar_t code = static_cast<wchar_t>(std::stoul(line.substr(i + 1, 4), nullptr, 16));
                out += ToUtf8(std::wstring(1, code));
                i += 4;
                break;
            }
            default: return false;
            }
        }
        if (i >= line.size()) return false;
        ++i;
        return true;
    };
    skip();
    if (i >= line.size() || line[i++] != '{') return std::nullopt;
    for (;;) {
        skip();
        std::string name;
        if (!readString(name)) return std::nullopt;
        skip();
        if (i >= line.size() || line[i++] != ':') return std::nullopt;
        skip();
        std::string value;
        if (i < line.size() && line[i] == '"') {
            if (!readString(value)) return std::nullopt;
        } else if (i < line.size() && line[i] == '[') {
            // An array of strings, kept as its text: [] or ["a","b"].
            value += line[i++];
            while (i < line.size() && line[i] != ']') {
                if (line[i] == '"') {
                    const std::size_t start = i++;
                    while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
                    if (i >= line.size()) return std::nullopt;
                    value += line.substr(start, ++i - start);
                } else {
                    value += line[i++];
                }
            }
            if (i >= line.size()) return std::nullopt;
            value += line[i++];
        } else {
            while (i < line.size() && line[i] != ',' && line[i] != '}') value += line[i++];
            if (value.empty()) return std::nullopt;
        }
        if (!fields.emplace(name, value).second) return std::nullopt;
        skip();
        if (i < line.size() && line[i] == ',') { ++i; continue; }
        if (i < line.size() && line[i] == '}') { ++i; break; }
        return std::nullopt;
    }
    return i == line.size() ? std::optional<RunLogFields>(fields) : std::nullopt;
}

// The file's bytes.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The file's lines without their CR LF; a last line without one is kept
// as it is, so a cut line shows.
inline std::vector<std::string> ReadRunLogLines(const std::string& path)
{
    const std::string content = ReadWholeFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace addin::test
