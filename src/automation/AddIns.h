#pragma once

// Finding an add-in in the application's AddIns collection by name or full
// path, and changing or reading its installed state.

#include <cstdint>

#include "automation/Dispatch.h"
#include "automation/ExcelApp.h"

namespace addin {

// Finds the add-in, or adds it from addPath when none matches, and installs
// it. The result is the installed state read back. addPath is what the
// application is asked to load; the lookup compares wanted as given.
bool InstallAddIn(const ExcelApp& excel, const BstrValue& wanted, const BstrValue& addPath);
// An add-in that is not listed counts as uninstalled.
bool UninstallAddIn(const ExcelApp& excel, const BstrValue& wanted);
bool IsAddInInstalled(const ExcelApp& excel, const BstrValue& wanted);

// The first item whose Name, else FullName, equals wanted; null when none.
DispatchPtr FindAddIn(const DispatchPtr& addIns, const BstrValue& wanted);
bool AddInMatches(const DispatchPtr& item, const BstrValue& wanted);
// Equal lengths and equal code units, ASCII letters compared without case.
bool EqualsNoCase(const BstrValue& text, const BstrValue& wanted) noexcept;
DispatchPtr FindOrAddAddIn(const DispatchPtr& addIns, const BstrValue& wanted, const BstrValue& addPath);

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
