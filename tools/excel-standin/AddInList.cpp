#include "AddInList.h"

#include <string>

#include "windows/Handles.h"

namespace addin::standin {

namespace {

const wchar_t kOptionsKey[] = L"Software\\Microsoft\\Office\\16.0\\Excel\\Options";

std::wstring OpenValueName(size_t index)
{
    return index == 0 ? std::wstring(L"OPEN") : L"OPEN" + std::to_wstring(index);
}

// OPEN or OPEN followed by digits, any case, as the registry compares names.
bool IsOpenValueName(const std::wstring& name)
{
    if (name.size() < 4 || CompareStringOrdinal(name.c_str(), 4, L"OPEN", 4, TRUE) != CSTR_EQUAL)
        return false;
    for (size_t i = 4; i < name.size(); ++i)
        if (name[i] < L'0' || name[i] > L'9')
            return false;
    return true;
}

// The path of one OPEN value's data: after /R and blanks, unquoted.
std::wstring OpenValuePath(std::wstring data)
{
    if (data.size() >= 2 && data[0] == L'/' && (data[1] == L'R' || data[1] == L'r'))
        data.erase(0, 2);
    const size_t first = data.find_first_not_of(L' ');
    data.erase(0, first == std::wstring::npos ? data.size() : first);
    if (data.size() >= 2 && data.front() == L'"' && data.back() == L'"')
        data = data.substr(1, data.size() - 2);
    return data;
}

// The OPEN values' paths in the order of their numbers.
std::vector<std::wstring> ReadListedPaths()
{
    std::vector<std::wstring> paths;
    UniqueKey options;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, KEY_QUERY_VALUE, options.put()) != ERROR_SUCCESS)
        return paths;
    for (size_t index = 0;; ++index) {
        wchar_t data[4096];
        DWORD size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(options.get(), OpenValueName(index).c_str(), nullptr, &type,
                reinterpret_cast<BYTE*>(data), &size)
                != ERROR_SUCCESS
            || type != REG_SZ)
            break;
        data[size / sizeof(wchar_t)] = L'\0';
        paths.push_back(OpenValuePath(data));
    }
    return paths;
}

}  // namespace

std::vector<AddInRecord> AddInsAtStart(const std::vector<AddInRecord>& listed)
{
    std::vector<AddInRecord> addIns = listed;
    for (AddInRecord& addIn : addIns)
        addIn.installed = false;
    for (const std::wstring& path : ReadListedPaths()) {
        bool found = false;
        for (AddInRecord& addIn : addIns) {
            if (CompareStringOrdinal(addIn.fullName.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL) {
                addIn.installed = true;
                found = true;
            }
        }
        if (!found)
            addIns.push_back({path, true});
    }
    return addIns;
}

bool WriteAddInList(const std::vector<AddInRecord>& addIns)
{
    UniqueKey options;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kOptionsKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
            options.put(), nullptr)
        != ERROR_SUCCESS)
        return false;
    bool ok = true;
    std::vector<std::wstring> written;
    for (const AddInRecord& addIn : addIns) {
        if (!addIn.installed)
            continue;
        const std::wstring name = OpenValueName(written.size());
        const std::wstring data = L"/R \"" + addIn.fullName + L"\"";
        ok = RegSetValueExW(options.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)))
                == ERROR_SUCCESS
            && ok;
        written.push_back(name);
    }
    // Collected first: deleting while enumerating shifts the indexes.
    std::vector<std::wstring> stale;
    wchar_t name[16384];
    for (DWORD index = 0;; ++index) {
        DWORD length = 16384;
        const LONG rc = RegEnumValueW(options.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            return false;
        const std::wstring value(name, length);
        bool kept = false;
        for (const std::wstring& own : written)
            kept = kept || CompareStringOrdinal(own.c_str(), -1, value.c_str(), -1, TRUE) == CSTR_EQUAL;
        if (!kept && IsOpenValueName(value))
            stale.push_back(value);
    }
    for (const std::wstring& value : stale)
        ok = RegDeleteValueW(options.get(), value.c_str()) == ERROR_SUCCESS && ok;
    return ok;
}

}  // namespace addin::standin
