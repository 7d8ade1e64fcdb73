#pragma once

// Finding add-ins in the application's AddIns collection by name or full
// path, and changing or reading their installed state. A name means every
// add-in of that name; a full path means that one file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/ExcelApp.h"

namespace addin {

// An item of the application's list and what has been read of it; each text
// is asked for once, when first wanted.
class ListedAddIn final {
public:
    explicit ListedAddIn(DispatchPtr item) noexcept : item(std::move(item)) {}

    const DispatchPtr& Item() const noexcept { return item; }
    std::wstring_view Name();
    std::wstring_view FullName();

private:
    DispatchPtr item;
    std::optional<BstrValue> name;
    std::optional<BstrValue> fullName;
};

// What an install did.
struct InstallOutcome {
    bool installed = false;              // the file's add-in reads back as installed
    std::vector<std::wstring> replaced;  // full names of the add-ins of its name set not installed for it
    std::wstring failure;                // why it failed where the application said nothing; empty: none
};

// What an install tells as it goes, each step before the call that may not
// return: a run its time limit ends midway can still say what it left.
class InstallProgress {
public:
    // Another version, by its full name, is about to be set not installed.
    virtual void Replacing(std::wstring_view fullName) noexcept = 0;
    // The file's add-in reads back as installed: what was replaced stays so.
    virtual void Installed() noexcept = 0;
    // The install failed after Replacing, and what it had set not installed
    // was set installed again (restored), or not all of it.
    virtual void RolledBack(bool restored) noexcept = 0;

protected:
    ~InstallProgress() = default;
};

// Makes the file at path (canonical, checked) the installed add-in of its
// name: the listed item that is that file (an installed one, when the file
// is listed twice), else the one Add gives (which must be that file, or
// nothing is changed); every other installed add-in of the same file name
// is set not installed first, and installed again when this one does not
// read back as installed. Two add-ins of one file name are one add-in to
// the application's name-keyed list. Another item of the same file is set
// not installed too, but is no other version: it is not told as replaced.
InstallOutcome InstallAddIn(const ExcelApp& excel, const BstrValue& path, InstallProgress* progress = nullptr);
// Sets every add-in that is the wanted one not installed, going on past one
// that fails; true when none reads back as installed. The first failure
// raised is raised again at the end. None listed counts as uninstalled.
bool UninstallAddIn(const ExcelApp& excel, const BstrValue& wanted);
// Whether any add-in that is the wanted one is installed.
bool IsAddInInstalled(const ExcelApp& excel, const BstrValue& wanted);

// Every item that is the wanted add-in (files/AddInNames), in list order.
std::vector<ListedAddIn> FindAddIns(const DispatchPtr& addIns, const BstrValue& wanted);
// Equal as the file system compares names (files/AddInNames).
bool EqualsNoCase(const BstrValue& text, const BstrValue& wanted) noexcept;

// One member call each. GetAddIns and GetItem never hand out a null
// reference: the application always has one, so null is raised as E_POINTER.
DispatchPtr GetAddIns(const ExcelApp& excel);
std::int32_t GetCount(const DispatchPtr& collection);
DispatchPtr GetItem(const DispatchPtr& collection, std::int32_t index);
BstrValue GetName(const DispatchPtr& addIn);
BstrValue GetFullName(const DispatchPtr& addIn);
bool GetInstalled(const DispatchPtr& addIn);
void SetInstalled(const DispatchPtr& addIn, bool installed);
DispatchPtr AddAddIn(const DispatchPtr& addIns, const BstrValue& path);

}  // namespace addin
