#include "Persist.h"

#include <cstdlib>
#include <sstream>

namespace addin::standin {

std::string ToUtf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(std::string_view text)
{
    if (text.empty())
        return {};
    UINT codePage = CP_UTF8;
    int n = MultiByteToWideChar(
        CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n == 0) {  // not UTF-8: someone wrote the file in the ANSI code page
        codePage = CP_ACP;
        n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

namespace {

bool ReadWholeFile(const std::wstring& path, std::string& content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return true;
}

std::string Trim(const std::string& s)
{
    size_t begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    size_t end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// The keys that shape a user's instance; true when keyword was one.
bool ReadUserInstanceKey(const std::string& keyword, StateFile& state)
{
    const std::pair<const char*, bool StateFile::*> keys[] = {
        { "out-of-table", &StateFile::outOfTable },
        { "refuse-getobject", &StateFile::refuseGetObject },
        { "no-workbook", &StateFile::noWorkbookWindow },
        { "busy-everything", &StateFile::busyEverything },
        { "busy-queries", &StateFile::busyQueries },
        { "multiple-use", &StateFile::multipleUse },
        { "refuse-first-query", &StateFile::refuseFirstQuery },
        { "add-by-name", &StateFile::addByName },
        { "hwnd-none", &StateFile::hwndNone },
    };
    for (const auto& [name, flag] : keys) {
        if (keyword == name) {
            state.*flag = true;
            return true;
        }
    }
    return false;
}

}  // namespace

StateFile LoadState(const std::wstring& path)
{
    StateFile state;
    std::string content;
    if (!ReadWholeFile(path, content))
        return state;
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);

    std::istringstream lines(content);
    std::string raw;
    while (std::getline(lines, raw)) {
        std::string line = Trim(raw);
        if (line.empty())
            continue;
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "addin") {
            std::string flag;
            words >> flag;
            std::string name;
            std::getline(words, name);
            name = Trim(name);
            if ((flag == "0" || flag == "1") && !name.empty()) {
                state.addIns.push_back({ FromUtf8(name), flag == "1" });
                continue;
            }
        } else if (keyword == "fail") {
            std::string target, code;
            words >> target >> code;
            if (!target.empty() && !code.empty()) {
                auto hr = static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 0));
                state.failures.emplace_back(target, hr);
            }
        } else if (keyword == "raise") {
            std::string target, scode, wCode, count;
            words >> target >> scode >> wCode >> count;
            std::string description;
            std::getline(words, description);
            if (!target.empty() && !count.empty()) {
                state.raises.push_back({ target, static_cast<HRESULT>(std::strtoul(scode.c_str(), nullptr, 0)),
                    static_cast<WORD>(std::strtoul(wCode.c_str(), nullptr, 0)),
                    static_cast<unsigned>(std::strtoul(count.c_str(), nullptr, 0)), FromUtf8(Trim(description)) });
            }
        } else if (keyword == "fail-run") {
            std::string code;
            words >> code;
            if (!code.empty())
                state.runFailure = static_cast<HRESULT>(std::strtoul(code.c_str(), nullptr, 0));
        } else if (keyword == "die") {
            std::string target;
            words >> target;
            if (!target.empty())
                state.deaths.push_back(target);
        } else if (keyword == "busy") {
            std::string ms;
            words >> ms;
            if (!ms.empty())
                state.busyMs = static_cast<DWORD>(std::strtoul(ms.c_str(), nullptr, 0));
        } else if (keyword == "busy-after" || keyword == "delay") {
            std::string target, ms;
            words >> target >> ms;
            if (!target.empty() && !ms.empty()) {
                auto& list = keyword == "delay" ? state.delays : state.busyAfter;
                list.emplace_back(target, static_cast<DWORD>(std::strtoul(ms.c_str(), nullptr, 0)));
            }
        } else if (keyword == "prompt-seconds") {
            std::string seconds;
            words >> seconds;
            if (!seconds.empty())
                state.promptSeconds = static_cast<DWORD>(std::strtoul(seconds.c_str(), nullptr, 10));
        } else if (keyword == "quit-grace") {
            std::string ms;
            words >> ms;
            if (!ms.empty())
                state.quitGraceMs = static_cast<DWORD>(std::strtoul(ms.c_str(), nullptr, 0));
        } else if (keyword == "show-after" || keyword == "end-after") {
            std::string ms;
            words >> ms;
            if (!ms.empty())
                (keyword == "show-after" ? state.showAfterMs : state.endAfterMs)
                    = static_cast<DWORD>(std::strtoul(ms.c_str(), nullptr, 0));
        } else if (keyword == "ignore-calls") {
            std::string ms;
            words >> ms;
            if (!ms.empty())
                state.ignoreCallsMs = static_cast<DWORD>(std::strtoul(ms.c_str(), nullptr, 0));
        } else if (keyword == "ignore-close") {
            state.ignoreClose = true;
        } else if (keyword == "ignore-installed-put") {
            state.ignoreInstalledPut = true;
        } else if (keyword == "read-user-list") {
            state.readUserList = true;
        } else if (keyword == "closing") {
            std::string ms;
            words >> ms;
            if (!ms.empty())
                state.closingMs = static_cast<DWORD>(std::strtoul(ms.c_str(), nullptr, 0));
        } else if (ReadUserInstanceKey(keyword, state)) {
        }
        state.otherLines.push_back(line);  // directives, comments and anything unknown
    }
    return state;
}

bool SaveState(const std::wstring& path, const StateFile& state)
{
    std::string text;
    for (const auto& line : state.otherLines)
        text += line + "\r\n";
    for (const auto& addIn : state.addIns)
        text += std::string("addin ") + (addIn.installed ? "1 " : "0 ") + ToUtf8(addIn.fullName)
            + "\r\n";

    // Write aside and swap in, so a reader never sees half a file.
    std::wstring temp = path + L".tmp";
    HANDLE file = CreateFileW(
        temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void Journal::Write(const std::string& line) const
{
    HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace addin::standin
