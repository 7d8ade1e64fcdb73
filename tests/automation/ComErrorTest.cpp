#include <gtest/gtest.h>

#include <string>

#include "automation/ComError.h"
#include "support/SystemText.h"

namespace addin {
namespace {

using test::SystemText;

struct FallbackCase {
    HRESULT hr;
    const char* text;
};

void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << c.text;
}

const FallbackCase fallbackCases[] = {
    {static_cast<HRESULT>(0x80040201), "IDispatch error #1"},
    {static_cast<HRESULT>(0x8004FFFF), "IDispatch error #65023"},
    {static_cast<HRESULT>(0x80040200), "Unknown error 0x80040200"},
    {static_cast<HRESULT>(0x80050000), "Unknown error 0x80050000"},
    {static_cast<HRESULT>(0x00000001), "Unknown error 0x1"},
    {static_cast<HRESULT>(0x800401FF), "Unknown error 0x800401FF"},
};

class FallbackText : public testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackText, NamesTheCode)
{
    char buffer[32];
    FormatFallbackText(GetParam().hr, buffer);
    EXPECT_STREQ(buffer, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, FallbackText, testing::ValuesIn(fallbackCases));

// The error object itself falls back for codes the system has no text for
// (code 1 is left out: it is also a system error number with a text).
class ComErrorWithoutSystemText : public testing::TestWithParam<FallbackCase> {};

TEST_P(ComErrorWithoutSystemText, UsesTheFallbackText)
{
    ASSERT_EQ(SystemText(static_cast<DWORD>(GetParam().hr)), "") << "the system has a text for this code";
    const _com_error error(GetParam().hr);
    EXPECT_STREQ(error.ErrorMessage(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, ComErrorWithoutSystemText,
                         testing::Values(fallbackCases[0], fallbackCases[1], fallbackCases[2],
                                         fallbackCases[3], fallbackCases[5]));

TEST(ComErrorMessage, SystemTextLosesItsTrailingCrLfOnly)
{
    const std::string system = SystemText(static_cast<DWORD>(E_OUTOFMEMORY));
    ASSERT_GE(system.size(), 3u);
    ASSERT_EQ(system.substr(system.size() - 2), "\r\n") << "expected a system text ending in CR LF";
    const _com_error error(E_OUTOFMEMORY);
    EXPECT_EQ(error.ErrorMessage(), system.substr(0, system.size() - 2));
}

TEST(ComErrorMessage, IsFormedOnceAndStaysValid)
{
    const _com_error error(E_FAIL);
    const char* first = error.ErrorMessage();
    EXPECT_EQ(first, error.ErrorMessage());
    const _com_error copy(error);
    EXPECT_STREQ(copy.ErrorMessage(), first);
    EXPECT_EQ(copy.Error(), E_FAIL);
}

struct TrimCase {
    const char* input;
    const char* trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.input));
}

class TrimOneLineBreakCases : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimOneLineBreakCases, RemovesAtMostOneLineBreak)
{
    std::string text = GetParam().input;
    TrimOneLineBreak(&text[0]);
    EXPECT_STREQ(text.c_str(), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Texts, TrimOneLineBreakCases,
                         testing::Values(TrimCase{"Failed.\r\n", "Failed."}, TrimCase{"Failed.\n", "Failed."},
                                         TrimCase{"Failed.\r\n\r\n", "Failed.\r\n"},
                                         TrimCase{"Failed.\r", "Failed.\r"}, TrimCase{"Failed. ", "Failed. "},
                                         // A text of one character keeps it.
                                         TrimCase{"\n", "\n"}, TrimCase{"\r\n", ""}, TrimCase{"", ""}));

}  // namespace
}  // namespace addin
