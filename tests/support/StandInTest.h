#pragma once

// A fixture for tests against the stand-in automation server: registered,
// a clean state and journal, no user's add-in list in the registry, and no
// instance left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/StandIn.h"

namespace addin::test {

class StandInTest : public testing::Test {
protected:
    void SetUp() override
    {
        KillStrayStandIns();
        ASSERT_TRUE(ClearAddInList());
        ASSERT_TRUE(RegisterStandIn());
        WriteState(StandInState());
        ClearJournal();
        ClearLoads();
    }

    void TearDown() override
    {
        KillStrayStandIns();
        ClearAddInList();
        RegisterStandIn();
    }

    // The journal once the instance in it has ended (it writes its last line
    // at exit), with the start line's process id left out.
    static std::vector<std::string> FinalJournal()
    {
        std::vector<std::string> journal = ReadJournal();
        const DWORD pid = JournalPid(journal);
        if (pid != 0) {
            EXPECT_TRUE(WaitProcessExit(pid, 30000)) << "the started instance is still running";
            journal = ReadJournal();
        }
        for (std::string& line : journal) {
            if (line.rfind("start ", 0) == 0) {
                line = line.substr(0, line.find(" pid="));
            }
        }
        return journal;
    }

    static int CountLines(const std::vector<std::string>& journal, const std::string& line)
    {
        return static_cast<int>(std::count(journal.begin(), journal.end(), line));
    }

    static bool HasLinePrefix(const std::vector<std::string>& journal, const std::string& prefix)
    {
        return std::any_of(journal.begin(), journal.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }
};

}  // namespace addin::test
