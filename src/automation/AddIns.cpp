#include "automation/AddIns.h"

#include <string>
#include <string_view>

#include "files/AddInNames.h"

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

bool AddInMatches(const DispatchPtr& item, const BstrValue& wanted)
{
    const BstrValue name = GetName(item);
    return IsWantedAddIn(
        TextOf(name), [&item] { return std::wstring(TextOf(GetFullName(item))); }, TextOf(wanted));
}

DispatchPtr FindAddIn(const DispatchPtr& addIns, const BstrValue& wanted)
{
    const std::int32_t count = GetCount(addIns);
    for (std::int32_t index = 0; index < count; ++index) {
        DispatchPtr item = GetItem(addIns, index);
        if (AddInMatches(item, wanted)) {
            return item;
        }
    }
    return DispatchPtr();
}

DispatchPtr FindOrAddAddIn(const DispatchPtr& addIns, const BstrValue& wanted, const BstrValue& addPath)
{
    DispatchPtr addIn = FindAddIn(addIns, wanted);
    if (!addIn) {
        addIn = AddAddIn(addIns, addPath);
    }
    return addIn;
}

bool InstallAddIn(const ExcelApp& excel, const BstrValue& wanted, const BstrValue& addPath)
{
    DispatchPtr addIn;
    {
        // The collection goes before any Installed call.
        const DispatchPtr addIns = GetAddIns(excel);
        addIn = FindOrAddAddIn(addIns, wanted, addPath);
    }
    if (!addIn) {
        return false;
    }
    SetInstalled(addIn, true);
    return GetInstalled(addIn);
}

bool UninstallAddIn(const ExcelApp& excel, const BstrValue& wanted)
{
    DispatchPtr addIn = FindAddIn(GetAddIns(excel), wanted);
    if (!addIn) {
        return true;
    }
    SetInstalled(addIn, false);
    return !GetInstalled(addIn);
}

bool IsAddInInstalled(const ExcelApp& excel, const BstrValue& wanted)
{
    DispatchPtr addIn = FindAddIn(GetAddIns(excel), wanted);
    if (!addIn) {
        return false;
    }
    return GetInstalled(addIn);
}

}  // namespace addin
