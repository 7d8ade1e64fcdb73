// The add-in list the application keeps in the user's registry.
#pragma once

#include <vector>

#include "Persist.h"

namespace addin::standin {

// Writes the installed add-ins, in list order, as OPEN, OPEN1, ... with the
// data /R "<full path>" to HKCU\Software\Microsoft\Office\16.0\Excel\Options,
// and removes the OPEN values it did not write. False when the key could not be
// written.
bool WriteAddInList(const std::vector<AddInRecord>& addIns);

// The add-ins a start loads: state.txt's add-ins, each installed only when an
// OPEN value of the list names its full path (/R "<path>" or the bare path),
// then every other path the list names, installed, in list order.
std::vector<AddInRecord> AddInsAtStart(const std::vector<AddInRecord>& listed);

}  // namespace addin::standin
