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

// OPEN, or OPEN followed by digits only; value names compared without case,
// as the registry does.
bool IsOpenValueName(std::wstring_view name) noexcept;

// The path an OPEN value's data names. Leading switches (a slash and letters,
// each followed by blanks) are skipped; then comes the quoted path, or the
// rest of the text when it is not quoted. A bare file name is taken as a file
// in addInsFolder. None for an automation add-in (/A) and for data that names
// no path: nothing after the switches, or a quote that is never closed.
std::optional<std::wstring> ParseOpenValue(std::wstring_view data, const std::wstring& addInsFolder);

// The paths of every OPEN value of the open key that holds a string and
// parses; other values are passed over. None when the key cannot be read.
std::optional<std::vector<std::wstring>> ReadOpenAddIns(HKEY options, const std::wstring& addInsFolder);

// Whether one of the paths is the wanted add-in, by its file name or its full
// path, as the application's own list is searched.
bool ListsAddIn(const std::vector<std::wstring>& paths, std::wstring_view wanted);

// The version key of the application's registration ("16.0"), from the
// ProgID's CurVer ("Excel.Application.16") under classesRoot. Empty when
// there is no CurVer or it names another form.
std::wstring ApplicationVersionKey(HKEY classesRoot, const std::wstring& progId);

// The key under HKEY_CURRENT_USER that holds the list for a version key.
std::wstring AddInListKeyPath(const std::wstring& versionKey);

// The user's own add-ins folder, %APPDATA%\Microsoft\AddIns, where the
// application looks for an add-in listed by its file name alone. Empty when
// APPDATA is not set.
std::wstring UserAddInsFolder();

}  // namespace addin
