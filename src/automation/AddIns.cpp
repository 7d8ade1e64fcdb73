#include "automation/AddIns.h"

#include <exception>
#include <string>
#include <string_view>

#include "files/AddInNames.h"
#include "files/SameFile.h"

namespace addin {

namespace {

DispatchPtr NonNullOrRaise(DispatchPtr object)
{
    if (!object) {
        RaiseComError(E_POINTER);
    }
    return object;
}

// A text that holds no string reads as empty.
std::wstring_view TextOf(const BstrValue& text) noexcept
{
    return text.HasString() ? std::wstring_view(text.get(), text.Length()) : std::wstring_view();
}

}  // namespace

DispatchPtr GetAddIns(const ExcelApp& excel)
{
    // The member name goes in as narrow text, converted on the way.
    VariantValue value;
    InvokeByName(excel.Application(), "AddIns", DISPATCH_PROPERTYGET, nullptr, 0, value.put());
    return NonNullOrRaise(ToDispatch(value));
}

std::int32_t GetCount(const DispatchPtr& collection)
{
    return ToInt(GetProperty(collection, L"Count"));
}

DispatchPtr GetItem(const DispatchPtr& collection, std::int32_t index)
{
    VariantValue position = IndexArgument(index + 1);
    return NonNullOrRaise(ToDispatch(GetProperty(collection, L"Item", position)));
}

BstrValue GetName(const DispatchPtr& addIn)
{
    return ToBstr(GetProperty(addIn, L"Name"));
}

BstrValue GetFullName(const DispatchPtr& addIn)
{
    return ToBstr(GetProperty(addIn, L"FullName"));
}

bool GetInstalled(const DispatchPtr& addIn)
{
    const VariantValue value = GetProperty(addIn, L"Installed");
    if (value.Type() == VT_DISPATCH) {
        return V_DISPATCH(&value.get()) != nullptr;
    }
    return ToBool(value);
}

void SetInstalled(const DispatchPtr& addIn, bool installed)
{
    VariantValue flag = FlagArgument(installed);
    PutProperty(addIn, L"Installed", flag);
}

DispatchPtr AddAddIn(const DispatchPtr& addIns, const BstrValue& path)
{
    VariantValue text = TextArgument(path);
    VariantValue copyFile = FlagArgument(true);
    return ToDispatch(CallMethod(addIns, L"Add", text, copyFile));
}

bool EqualsNoCase(const BstrValue& text, const BstrValue& wanted) noexcept
{
    return EqualsNoCase(TextOf(text), TextOf(wanted));
}

std::wstring_view ListedAddIn::Name()
{
    if (!name) {
        name = GetName(item);
    }
    return TextOf(*name);
}

std::wstring_view ListedAddIn::FullName()
{
    if (!fullName) {
        fullName = GetFullName(item);
    }
    return TextOf(*fullName);
}

std::vector<ListedAddIn> FindAddIns(const DispatchPtr& addIns, const BstrValue& wanted)
{
    const std::int32_t count = GetCount(addIns);
    return WantedAddIns(
        count > 0 ? static_cast<std::size_t>(count) : 0,
        [&addIns](std::size_t index) { return ListedAddIn(GetItem(addIns, static_cast<std::int32_t>(index))); },
        WantedAddIn(TextOf(wanted)));
}

namespace {

// Installs again what was set not installed for a failed install; the
// failure that brought us here is the one reported. True when every put
// went through.
bool RestoreInstalled(std::vector<ListedAddIn*>& setAside) noexcept
{
    bool restored = true;
    for (ListedAddIn* addIn : setAside) {
        try {
            SetInstalled(addIn->Item(), true);
        } catch (...) {
            restored = false;
        }
    }
    setAside.clear();
    return restored;
}

// Undoes an install that failed after the others of its name were set not
// installed. The new one is set not installed first, whatever its read said:
// a put may have gone through before a later call failed, and two versions
// installed at once is what the install exists to prevent.
bool RollBack(ListedAddIn* target, std::vector<ListedAddIn*>& setAside) noexcept
{
    if (target != nullptr && !setAside.empty()) {
        try {
            SetInstalled(target->Item(), false);
        } catch (...) {
        }
    }
    return RestoreInstalled(setAside);
}

bool Holds(const std::vector<ListedAddIn*>& items, const ListedAddIn* item) noexcept
{
    for (const ListedAddIn* held : items) {
        if (held == item) {
            return true;
        }
    }
    return false;
}

}  // namespace

InstallOutcome InstallAddIn(const ExcelApp& excel, const BstrValue& path, InstallProgress* progress)
{
    InstallOutcome outcome;
    const std::wstring_view file = TextOf(path);
    // The application's Name of an add-in is its file name.
    const BstrValue fileName(SysAllocStringLen(AddInFileName(file).data(),
                                               static_cast<UINT>(AddInFileName(file).size())));
    if (!fileName.HasString()) {
        RaiseComError(E_OUTOFMEMORY);
    }
    std::vector<ListedAddIn> sameName;
    std::vector<ListedAddIn*> sameFile;  // the file itself, listed once or more
    std::optional<ListedAddIn> added;
    ListedAddIn* target = nullptr;
    {
        // The collection goes before any Installed call.
        const DispatchPtr addIns = GetAddIns(excel);
        sameName = FindAddIns(addIns, fileName);
        for (ListedAddIn& listed : sameName) {
            if (IsSameFile(listed.FullName(), file)) {
                sameFile.push_back(&listed);
            }
        }
        if (sameFile.empty()) {
            DispatchPtr item = AddAddIn(addIns, path);
            if (!item) {
                return outcome;
            }
            added.emplace(std::move(item));
            target = &*added;
        }
    }
    if (target == nullptr) {
        target = sameFile.front();
        // Listed twice: the installed one stays, rather than be unloaded for
        // its twin and loaded again.
        for (std::size_t i = 0; sameFile.size() > 1 && i < sameFile.size(); ++i) {
            if (GetInstalled(sameFile[i]->Item())) {
                target = sameFile[i];
                break;
            }
        }
    }
    // A name-keyed list may hand back the item of another file of that name.
    if (!IsSameFile(target->FullName(), file)) {
        outcome.failure = L"the application's Add gave the add-in '" + std::wstring(target->FullName()) +
                          L"', not '" + std::wstring(file) + L"'";
        return outcome;
    }
    std::vector<ListedAddIn*> setAside;  // set not installed for this one
    std::vector<ListedAddIn*> replaced;  // of them, the other files
    bool targetPut = false;
    // Told only where an other version was set not installed: nothing else
    // needs undoing.
    const auto rolledBack = [&](bool restored) {
        if (progress != nullptr && !replaced.empty()) {
            progress->RolledBack(restored);
        }
    };
    try {
        for (ListedAddIn& other : sameName) {
            if (&other == target || !GetInstalled(other.Item())) {
                continue;
            }
            const bool otherFile = !Holds(sameFile, &other);
            if (otherFile) {
                // Told first: a put that never returns leaves it not installed.
                if (progress != nullptr) {
                    progress->Replacing(other.FullName());
                }
                replaced.push_back(&other);
            }
            // Put back on a failure, even of this put: it may have gone through.
            setAside.push_back(&other);
            SetInstalled(other.Item(), false);
            if (GetInstalled(other.Item())) {
                outcome.failure = L"the add-in '" + std::wstring(other.FullName()) + L"' stays installed";
                rolledBack(RestoreInstalled(setAside));
                return outcome;
            }
        }
        targetPut = true;
        SetInstalled(target->Item(), true);
        outcome.installed = GetInstalled(target->Item());
    } catch (...) {
        rolledBack(RollBack(targetPut ? target : nullptr, setAside));
        throw;
    }
    if (!outcome.installed) {
        rolledBack(RollBack(target, setAside));
        return outcome;
    }
    if (progress != nullptr) {
        progress->Installed();
    }
    for (ListedAddIn* other : replaced) {
        outcome.replaced.emplace_back(other->FullName());
    }
    return outcome;
}

bool UninstallAddIn(const ExcelApp& excel, const BstrValue& wanted)
{
    std::vector<ListedAddIn> found = FindAddIns(GetAddIns(excel), wanted);
    bool noneInstalled = true;
    std::exception_ptr firstFailure;
    for (ListedAddIn& addIn : found) {
        try {
            SetInstalled(addIn.Item(), false);
            noneInstalled = !GetInstalled(addIn.Item()) && noneInstalled;
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
    return noneInstalled;
}

bool IsAddInInstalled(const ExcelApp& excel, const BstrValue& wanted)
{
    for (ListedAddIn& addIn : FindAddIns(GetAddIns(excel), wanted)) {
        if (GetInstalled(addIn.Item())) {
            return true;
        }
    }
    return false;
}

}  // namespace addin
