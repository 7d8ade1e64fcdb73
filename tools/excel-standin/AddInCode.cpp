#include "AddInCode.h"

#include <cwctype>

namespace addin::standin {

namespace {

using AutoFunction = int(WINAPI*)();

bool IsXll(const std::wstring& path)
{
    if (path.size() < 4)
        return false;
    std::wstring tail = path.substr(path.size() - 4);
    for (wchar_t& c : tail)
        c = static_cast<wchar_t>(std::towlower(c));
    return tail == L".xll";
}

void CallExport(HMODULE module, const char* name, const Journal& loads, const std::wstring& path)
{
    auto function = reinterpret_cast<AutoFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!function)
        return;
    loads.Write(std::string(name) + " " + ToUtf8(path));
    function();
}

}  // namespace

bool AddInCode::Install(const std::wstring& path)
{
    // The tests list made-up paths freely; the application would complain
    // about a missing file, but that is not what this models.
    if (!IsXll(path) || loaded_.count(path) != 0
        || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return true;
    // The add-in's own folder is searched for the DLLs it imports, as the
    // application finds DLLs shipped beside an add-in; a plain LoadLibrary
    // would search the stand-in's folder instead.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        // The application's "file format and extension don't match" box: a
        // modal loop that answers no automation call until it is dismissed.
        journal_.Write("prompt " + ToUtf8(path));
        Sleep(promptMs_);
        return false;
    }
    loads_.Write("load " + ToUtf8(path));
    loaded_[path] = module;
    CallExport(module, "xlAutoOpen", loads_, path);
    return true;
}

void AddInCode::Uninstall(const std::wstring& path)
{
    auto entry = loaded_.find(path);
    if (entry == loaded_.end())
        return;
    CallExport(entry->second, "xlAutoClose", loads_, path);
    FreeLibrary(entry->second);
    loads_.Write("unload " + ToUtf8(path));
    loaded_.erase(entry);
}

}  // namespace addin::standin
