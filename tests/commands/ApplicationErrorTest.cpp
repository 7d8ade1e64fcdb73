// The application's own account of a failure: the code it puts into the
// exception information of a DISP_E_EXCEPTION answer decides whether the
// call is sent again and which line is printed; its description goes to the
// run log alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/Environment.h"
#include "support/Process.h"
#include "support/RunLogFile.h"
#include "support/StandInTest.h"
#include "support/SystemText.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;
const HRESULT callIgnored = static_cast<HRESULT>(0x800AC472L);  // VBA_E_IGNORE
const HRESULT excelFailure = static_cast<HRESULT>(0x800A03ECL);

// What the tool prints after "Error: ": the system's text, or its own
// naming of a code in the dispatch range.
std::string ShownText(HRESULT hr)
{
    const unsigned long code = static_cast<unsigned long>(hr);
    if (SystemTextOneLine(code).empty() && code > 0x80040200UL && code <= 0x8004FFFFUL) {
        return "IDispatch error #" + std::to_string(code - 0x80040200UL);
    }
    return ErrorText(hr);
}

struct ExceptionCase {
    const char* label;
    HRESULT scode;
    WORD wCode;
    unsigned count;           // calls answered with the exception; 0: all
    const char* description;  // UTF-8; empty: none
    HRESULT reported;         // S_OK: the call goes through in the end
    const char* detail;       // the log's detail; null: no such field
};

void PrintTo(const ExceptionCase& c, std::ostream* out)
{
    *out << c.label;
}

class ApplicationException : public StandInTest, public testing::WithParamInterface<ExceptionCase> {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        const std::string dir = ScratchDir("application-error");
        addInPath = dir + "\\listed.xll";
        logPath = dir + "\\run.log";
        DeleteFileA(logPath.c_str());
    }

    std::string addInPath;
    std::string logPath;
};

TEST_P(ApplicationException, DecidesTheRetryAndTheLineByItsOwnCode)
{
    const ExceptionCase& c = GetParam();
    StandInState state;
    state.addIns.push_back({addInPath, true});
    state.raises.push_back({"AddIns.Count", c.scode, c.wCode, c.count, c.description});
    WriteState(state);

    ProcessResult run;
    {
        const ScopedEnvironmentVariable log("ADDIN_TOOL_LOG", logPath.c_str());
        run = RunTool({"xllTest", addInPath});
    }
    const std::vector<std::string> journal = FinalJournal();
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 1);
    const std::vector<std::string> lines = ReadRunLogLines(logPath);
    ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(logPath);
    std::optional<RunLogFields> fields = ParseRunLogLine(lines[0]);
    ASSERT_TRUE(fields.has_value()) << lines[0];
    if (c.reported == S_OK) {
        // Sent again until it went through, and carried out once.
        EXPECT_EQ(run.output, "Success: add in IS installed");
        EXPECT_EQ(run.exitCode, exitSuccess);
        EXPECT_EQ(CountLines(journal, "raise AddIns.Count"), static_cast<int>(c.count));
        EXPECT_EQ(CountLines(journal, "AddIns.Count get"), 1);
        EXPECT_EQ((*fields)["busyRetries"], std::to_string(c.count));
    } else {
        // A real failure is not sent again.
        EXPECT_EQ(run.output, "Error: " + ShownText(c.reported) + "\r\n");
        EXPECT_EQ(run.exitCode, exitFailed);
        EXPECT_EQ(CountLines(journal, "raise AddIns.Count"), 1);
        EXPECT_EQ(CountLines(journal, "AddIns.Count get"), 0);
    }
    if (c.detail != nullptr) {
        EXPECT_EQ((*fields)["detail"], c.detail);
    } else {
        EXPECT_EQ(fields->count("detail"), 0u) << lines[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ApplicationException,
    testing::Values(
        ExceptionCase{"CallRejected", RPC_E_CALL_REJECTED, 0, 2, "", S_OK, nullptr},
        ExceptionCase{"CallIgnored", callIgnored, 0, 2, "Object model suspended", S_OK, nullptr},
        ExceptionCase{"ExcelsOwnFailure", excelFailure, 0, 0, "Unable to get the Count property of the AddIns class",
                      excelFailure, "excel-standin: Unable to get the Count property of the AddIns class"},
        ExceptionCase{"OnlyWCode", 0, 1004, 0, "", static_cast<HRESULT>(0x80040200UL + 1004), nullptr},
        ExceptionCase{"NeitherCode", 0, 0, 0, "Something went wrong", DISP_E_EXCEPTION,
                      "excel-standin: Something went wrong"}),
    [](const testing::TestParamInfo<ExceptionCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace addin::test
