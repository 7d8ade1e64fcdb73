#pragma once

// The user's list of installed add-ins as the application keeps it in the
// registry, under the key
//
//     HKEY_CURRENT_USER\Software\Microsoft\Office\<version>\Excel\Options
//
// one value per installed add-in, named OPEN, OPEN1, OPEN2, ..., whose data
// is the add-in's path after optional switches:
//
//     /R "C:\Add-ins\Pricing.xll"    a path, quoted
//     Pricing.xll                    a file in the user's add-ins folder
//     /A "Contoso.Functions"         an automation add-in: a ProgID, no path
//
// The application writes the list when it closes and loads what it names at
// its next start, so while none runs the list is what the next start loads.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace addin {

// What a value name is to the list. The application numbers its values
// OPEN, OPEN1, OPEN2, ... without leading zeros; names compared without case,
// as the registry does. OPEN followed by a letter (OPENX) is another
// setting; OPEN followed by anything else in another form (OPEN01, OPEN_x,
// OPEN1X) is not known to be the application's, nor known not to be read.
struct OpenValueName {
    enum class Kind { Other, Listed, Doubtful };
    Kind kind = Kind::Other;
    unsigned long number = 0;  // of a Listed name: 0 for OPEN
};
OpenValueName ClassifyOpenValueName(std::wstring_view name) noexcept;

// An OPEN value's data in the shape the application writes it: switches (a
// slash and letters), each followed by blanks, then a quoted path or a bare
// one, and nothing after it; blanks around the whole are dropped. After /A
// comes a ProgID (an automation add-in), never a file.
struct OpenValueData {
    bool automation = false;
    std::wstring path;  // as stored: not resolved, not checked for its form
};
// None for data in any other shape: nothing after the switches, a switch not
// parted by a blank (/R/F), a quote that is never closed, text after the
// closing quote.
std::optional<OpenValueData> ParseOpenValue(std::wstring_view data);

// A plain absolute path (C:\dir\file, \\server\share\file) or a bare file
// name: nothing that names one file in several spellings or depends on the
// reader (%, ~, /, . and .. parts, \\?\ and \\.\, blanks or dots a part ends
// with, blanks a part starts with, a relative path with a folder).
bool IsPlainStoredPath(std::wstring_view path) noexcept;

// The paths of the add-ins the open key lists, in the order read (automation
// add-ins left out). None when the key cannot be read or the list is not in
// the shape the application writes: a doubtful value name, a gap in the
// numbers, a value of another type than REG_SZ, data that does not parse or
// a path that is not plain. The caller then asks the application.
std::optional<std::vector<std::wstring>> ReadOpenAddIns(HKEY options);

// Whether one of the paths is the wanted add-in, by its file name or its full
// path, as the application's own list is searched. None when wanted is a
// full path and a bare file name of the same name is listed: the
// application may keep bare names for the add-ins of its own folders.
std::optional<bool> ListsAddIn(const std::vector<std::wstring>& paths, std::wstring_view wanted);

// The version key of the application's registration ("16.0"), from the
// ProgID's CurVer ("Excel.Application.16") under classesRoot. Empty when
// there is no CurVer or it names another form.
std::wstring ApplicationVersionKey(HKEY classesRoot, const std::wstring& progId);

// The key under HKEY_CURRENT_USER that holds the list for a version key.
std::wstring AddInListKeyPath(const std::wstring& versionKey);

// The user's list for a version key, as ReadOpenAddIns reads it; none when
// the key cannot be opened either.
std::optional<std::vector<std::wstring>> ReadUserAddInList(const std::wstring& versionKey);

}  // namespace addin
