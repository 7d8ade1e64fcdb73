#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/WindowWalkReport.h"
#include "support/CapturedStdout.h"
#include "support/SystemText.h"
#include "windows/WindowEnumerator.h"

namespace addin {
namespace {

// --- Whole texts --------------------------------------------------------------

struct WholeTextCase {
    const char* label;
    const char* call;
    DWORD code;
    const char* systemText;
    const char* expected;
};

void PrintTo(const WholeTextCase& c, std::ostream* os)
{
    *os << c.label;
}

class FailureTextWhole : public testing::TestWithParam<WholeTextCase> {};

TEST_P(FailureTextWhole, IsCallCodeAndText)
{
    const WholeTextCase& c = GetParam();
    char buffer[200];
    FormatFailureText(buffer, sizeof buffer, c.call, c.code, c.systemText);
    EXPECT_STREQ(buffer, c.expected);
}

// Codes print as the signed decimal the program has always shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTextWhole,
    testing::Values(
        WholeTextCase{"ShortText", "EnumWindows", 5, "Access is denied.",
                      "EnumWindows failed with error 5: Access is denied."},
        WholeTextCase{"SystemLineBreakKept", "EnumWindows", 1400, "Invalid window handle.\r\n",
                      "EnumWindows failed with error 1400: Invalid window handle.\r\n"},
        WholeTextCase{"NoSystemText", "EnumWindows", 87, nullptr,
                      "EnumWindows failed with error 87: no description available"},
        WholeTextCase{"EmptySystemText", "EnumWindows", 87, "", "EnumWindows failed with error 87: "},
        WholeTextCase{"CodeZero", "EnumWindows", 0, "Done.", "EnumWindows failed with error 0: Done."},
        WholeTextCase{"LargestPositiveCode", "EnumWindows", 0x7FFFFFFF, "x",
                      "EnumWindows failed with error 2147483647: x"},
        WholeTextCase{"HResultCodeIsNegative", "EnumWindows", 0x80070005, "Access is denied.",
                      "EnumWindows failed with error -2147024891: Access is denied."},
        WholeTextCase{"AllBitsSetIsMinusOne", "EnumWindows", 0xFFFFFFFF, nullptr,
                      "EnumWindows failed with error -1: no description available"},
        WholeTextCase{"LowestCode", "EnumWindows", 0x80000000, "y",
                      "EnumWindows failed with error -2147483648: y"},
        WholeTextCase{"PercentSignsInTextAreText", "EnumWindows", 2, "100% %s %d",
                      "EnumWindows failed with error 2: 100% %s %d"},
        WholeTextCase{"OtherCall", "GetClassNameA", 6, "The handle is invalid.",
                      "GetClassNameA failed with error 6: The handle is invalid."}),
    [](const testing::TestParamInfo<WholeTextCase>& info) { return std::string(info.param.label); });

// --- Cut to fit ---------------------------------------------------------------

const char guardByte = '\x5A';
const std::size_t guardBytes = 64;

struct CutCase {
    const char* label;
    std::size_t size;  // of the buffer handed over
    const char* systemText;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.label;
}

class FailureTextCut : public testing::TestWithParam<CutCase> {};

// The whole text as it would be with room enough.
std::string WholeText(const char* systemText)
{
    return std::string("EnumWindows failed with error 1400: ") +
           (systemText != nullptr ? systemText : "no description available");
}

TEST_P(FailureTextCut, StaysInsideTheBufferAndIsTerminated)
{
    const CutCase& c = GetParam();
    const std::string whole = WholeText(c.systemText);
    ASSERT_GE(whole.size(), c.size) << "the case must not fit";
    std::vector<char> memory(c.size + guardBytes, guardByte);
    FormatFailureText(memory.data(), c.size, "EnumWindows", 1400, c.systemText);

    for (std::size_t i = c.size; i < memory.size(); ++i) {
        ASSERT_EQ(memory[i], guardByte) << "written past the buffer at offset " << i;
    }
    if (c.size == 0) {
        return;
    }
    ASSERT_EQ(memory[c.size - 1], '\0');
    EXPECT_EQ(std::strlen(memory.data()), c.size - 1);
    EXPECT_EQ(std::string(memory.data()), whole.substr(0, c.size - 1));
}

const std::string longText(5000, 'w');
const std::string textOneTooLong(200 - 36, 'v');  // with the 36-char prefix, 200 chars

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTextCut,
    testing::Values(CutCase{"LongTextInTheProgramsBuffer", 200, longText.c_str()},
                    CutCase{"TextOneCharTooLong", 200, textOneTooLong.c_str()},
                    CutCase{"BufferEndsInsideThePrefix", 12, "Access is denied."},
                    CutCase{"BufferEndsInsideTheFixedText", 40, nullptr},
                    CutCase{"RoomForTheTerminatorOnly", 1, longText.c_str()},
                    CutCase{"NoBufferAtAll", 0, longText.c_str()}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.label); });

// --- From the thread's last error ---------------------------------------------

using test::SystemText;

TEST(FormatLastError, NamesTheWalkTheCodeAndTheSystemText)
{
    const std::string systemText = SystemText(ERROR_INVALID_WINDOW_HANDLE);
    ASSERT_FALSE(systemText.empty()) << "the system has no text for the code";
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    const std::string text = FormatLastError();
    const std::string expected = "EnumWindows failed with error " +
                                 std::to_string(ERROR_INVALID_WINDOW_HANDLE) + ": " + systemText;
    // Cut to the program's 200-char buffer.
    EXPECT_EQ(text, expected.substr(0, 199));
}

TEST(FormatLastError, CodeWithoutSystemTextGetsTheFixedText)
{
    // A customer code (bit 29) the system has no text for.
    const DWORD code = 0x2000ABCD;
    ASSERT_TRUE(SystemText(code).empty());
    SetLastError(code);
    EXPECT_STREQ(FormatLastError(), "EnumWindows failed with error 536914893: no description available");
}

// --- A walk that fails ---------------------------------------------------------

// Records Begin, each visit and End; the first visit sets the last error and
// stops the walk, as a failing visitor would.
class StoppingEnumerator final : public WindowEnumerator {
public:
    explicit StoppingEnumerator(DWORD code) : code(code) {}
    std::vector<std::string> events;

protected:
    bool OnWindow(HWND) override
    {
        events.push_back("visit");
        SetLastError(code);
        return false;
    }
    void Begin() override { events.push_back("Begin"); }
    void End() override { events.push_back("End"); }

private:
    DWORD code;
};

class FailedWalk : public testing::TestWithParam<DWORD> {
protected:
    // A window of this test's own, so the walk has one to visit.
    void SetUp() override
    {
        window = CreateWindowExA(0, "STATIC", "failed walk", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        if (window != nullptr) {
            DestroyWindow(window);
        }
    }
    HWND window = nullptr;
};

TEST_P(FailedWalk, EndsAfterTheStoppingVisitAndReportsTheVisitorsError)
{
    const DWORD code = GetParam();
    const std::string systemText = SystemText(code);
    StoppingEnumerator enumerator(code);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(enumerator.Enumerate());
    EXPECT_EQ(enumerator.events, (std::vector<std::string>{"Begin", "visit", "End"}));
    const std::string expected = "EnumWindows failed with error " + std::to_string(static_cast<int>(code)) + ": " +
                                 (systemText.empty() ? "no description available" : systemText);
    // What the command prints after "Error: ", cut to the program's buffer.
    EXPECT_EQ(FormatLastError(), expected.substr(0, 199));
}

TEST_P(FailedWalk, IsTheWindowCommandsResultLine)
{
    const DWORD code = GetParam();
    const std::string systemText = SystemText(code);
    StoppingEnumerator enumerator(code);
    test::CapturedStdout output;
    const bool walked = EnumerateOrReport(enumerator);
    const std::string printed = output.Take();
    EXPECT_FALSE(walked);
    EXPECT_EQ(enumerator.events, (std::vector<std::string>{"Begin", "visit", "End"}));
    const std::string text = "EnumWindows failed with error " + std::to_string(static_cast<int>(code)) + ": " +
                             (systemText.empty() ? "no description available" : systemText);
    // stdout is in text mode, which the run-time may turn a line break of the
    // system's text into: the same text written by the run-time here is
    // what the command must have written.
    test::CapturedStdout reference;
    std::printf("Error: %s", text.substr(0, 199).c_str());
    const std::string expected = reference.Take();
    EXPECT_EQ(printed, expected);
}

// One code with a system text, one without.
INSTANTIATE_TEST_SUITE_P(Codes, FailedWalk, testing::Values(DWORD(ERROR_ACCESS_DENIED), DWORD(0x2000ABCD)));

}  // namespace
}  // namespace addin
