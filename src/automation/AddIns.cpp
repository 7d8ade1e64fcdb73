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
        TextOf(wanted));
}

namespace {

// Installs again what was set not installed for a failed install; the
// failure that brought us here is the one reported.
void RestoreInstalled(std::vector<ListedAddIn*>& replaced) noexcept
{
    for (ListedAddIn* addIn : replaced) {
        try {
            SetInstalled(addIn->Item(), true);
        } catch (...) {
        }
    }
    replaced.clear();
}

// Undoes an install that failed after the others of its name were set not
// installed. The new one is set not installed first, whatever its read said:
// a put may have gone through before a later call failed, and two versions
// installed at once is what the install exists to prevent.
void RollBack(ListedAddIn* target, std::vector<ListedAddIn*>& replaced) noexcept
{
    if (target != nullptr && !replaced.empty()) {
        try {
            SetInstalled(target->Item(), false);
        } catch (...) {
        }
    }
    RestoreInstalled(replaced);
}

}  // namespace

InstallOutcome InstallAddIn(const ExcelApp& excel, const BstrValue& path)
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
    std::optional<ListedAddIn> added;
    ListedAddIn* target = nullptr;
    {
        // The collection goes before any Installed call.
        const DispatchPtr addIns = GetAddIns(excel);
        sameName = FindAddIns(addIns, fileName);
        for (ListedAddIn& listed : sameName) {
            if (IsSameFile(listed.FullName(), file)) {
                target = &listed;
                break;
            }
        }
        if (target == nullptr) {
            DispatchPtr item = AddAddIn(addIns, path);
            if (!item) {
                return outcome;
            }
            added.emplace(std::move(item));
            target = &*added;
        }
    }
    // A name-keyed list may hand back the item of another file of that name.
    if (!IsSameFile(target->FullName(), file)) {
        outcome.failure = L"the application's Add gave the add-in '" + std::wstring(target->FullName()) +
                          L"', not '" + std::wstring(file) + L"'";
        return outcome;
    }
    std::vector<ListedAddIn*> replaced;
    bool targetPut = false;
    try {
        for (ListedAddIn& other : sameName) {
            if (&other == target || !GetInstalled(other.Item())) {
                continue;
            }
            SetInstalled(other.Item(), false);
            replaced.push_back(&other);
            if (GetInstalled(other.Item())) {
                outcome.failure = L"the add-in '" + std::wstring(other.FullName()) + L"' stays installed";
                RestoreInstalled(replaced);
                return outcome;
            }
        }
        targetPut = true;
        SetInstalled(target->Item(), true);
        outcome.installed = GetInstalled(target->Item());
    } catch (...) {
        RollBack(targetPut ? target : nullptr, replaced);
        throw;
    }
    if (!outcome.installed) {
        RollBack(target, replaced);
        return outcome;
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
