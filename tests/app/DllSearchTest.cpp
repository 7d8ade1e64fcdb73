#include <windows.h>

#include <gtest/gtest.h>

#include "app/DllSearch.h"

namespace addin {
namespace {

// Each case runs in a process of its own, so the search order it changes
// ends with it.
TEST(DllSearch, NoLongerFindsADllPlantedBesideTheProgram)
{
    // Found by name before: the program's own folder is searched first.
    HMODULE planted = LoadLibraryA("planted.dll");
    ASSERT_NE(planted, nullptr) << "the planted DLL is not beside the test program";
    EXPECT_NE(GetProcAddress(planted, "PlantedMarker"), nullptr);
    FreeLibrary(planted);

    ASSERT_TRUE(RestrictDllSearch());

    planted = LoadLibraryA("planted.dll");
    EXPECT_EQ(planted, nullptr);
    if (planted != nullptr) {
        FreeLibrary(planted);
    }
    // System DLLs still load.
    const HMODULE system = LoadLibraryA("version.dll");
    EXPECT_NE(system, nullptr);
    if (system != nullptr) {
        FreeLibrary(system);
    }
}

}  // namespace
}  // namespace addin
