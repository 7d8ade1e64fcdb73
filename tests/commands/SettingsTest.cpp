#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "commands/Settings.h"

namespace addin {
namespace {

const char variable[] = "ADDIN_TOOL_TEST_SECONDS";

struct SettingCase {
    const char* label;
    const char* value;  // null: unset
    DWORD expectedMs;   // with a fallback of 60 s
};

void PrintTo(const SettingCase& c, std::ostream* out)
{
    *out << c.label;
}

// Values as long as a setting may be, and one character longer: blanks
// after the digits count.
const std::string fiveIn31 = "5" + std::string(30, ' ');
const std::string fiveIn32 = "5" + std::string(31, ' ');

class SecondsSetting : public testing::TestWithParam<SettingCase> {
protected:
    void TearDown() override { SetEnvironmentVariableA(variable, nullptr); }
};

TEST_P(SecondsSetting, IsReadAsWholeSecondsOrFallsBack)
{
    ASSERT_TRUE(SetEnvironmentVariableA(variable, GetParam().value) || GetParam().value == nullptr);
    EXPECT_EQ(SecondsSettingMs(variable, 60), GetParam().expectedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SecondsSetting,
    testing::Values(SettingCase{"Unset", nullptr, 60000}, SettingCase{"Empty", "", 60000},
                    SettingCase{"Zero", "0", 0}, SettingCase{"Five", "5", 5000},
                    SettingCase{"LeadingZeros", "007", 7000}, SettingCase{"Negative", "-1", 60000},
                    SettingCase{"Fraction", "1.5", 60000}, SettingCase{"LeadingBlank", " 5", 5000},
                    SettingCase{"TrailingBlankOfCmdSet", "0 ", 0}, SettingCase{"OnlyBlanks", "  ", 60000},
                    SettingCase{"InnerBlank", "1 0", 60000},
                    SettingCase{"Word", "ten", 60000}, SettingCase{"Suffix", "5s", 60000},
                    SettingCase{"LargestKept", "2147483", 2147483000u},
                    SettingCase{"TooLargeIsCut", "99999999999", 2147483000u},
                    SettingCase{"LongerThanAnyNumber", "0000000000000000000000000000000000000001", 60000},
                    SettingCase{"BlanksUpTo31Characters", fiveIn31.c_str(), 5000},
                    SettingCase{"BlanksPast31Characters", fiveIn32.c_str(), 60000}),
    [](const testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.label); });

TEST(NamedSettings, TheDependencyAndPolicyChecksAreOffOnlyForZero)
{
    const std::string zeroIn31 = "0" + std::string(30, ' ');
    const std::string zeroIn32 = "0" + std::string(31, ' ');
    const struct {
        const char* value;
        bool enabled;
    } cases[] = {{nullptr, true}, {"", true}, {"0", false}, {"0 ", false}, {" 0", false}, {"\t0\t", false},
                 {"1", true}, {"00", true}, {"off", true}, {"false", true}, {"0 1", true},
                 {zeroIn31.c_str(), false}, {zeroIn32.c_str(), true}};
    const struct {
        const char* variable;
        bool (*enabled)();
    } settings[] = {{"ADDIN_TOOL_DEPENDENCY_CHECK", &DependencyCheckEnabled},
                    {"ADDIN_TOOL_POLICY_CHECK", &PolicyCheckEnabled}};
    for (const auto& setting : settings) {
        for (const auto& c : cases) {
            SetEnvironmentVariableA(setting.variable, c.value);
            EXPECT_EQ(setting.enabled(), c.enabled) << setting.variable << "=" << (c.value ? c.value : "(unset)");
        }
        // Each reads its own variable alone.
        SetEnvironmentVariableA(setting.variable, "0");
        for (const auto& other : settings) {
            EXPECT_EQ(other.enabled(), &other != &setting) << setting.variable << " read by " << other.variable;
        }
        SetEnvironmentVariableA(setting.variable, nullptr);
    }
}

TEST(NamedSettings, DetectionThroughAutomationIsOnlyThatWordInAnyCase)
{
    const std::string wordIn31 = "automation" + std::string(21, ' ');
    const std::string wordIn32 = "automation" + std::string(22, ' ');
    const struct {
        const char* value;
        bool automationOnly;
    } cases[] = {{nullptr, false}, {"", false}, {"automation", true}, {" AutoMation\t", true}, {"auto", false},
                 {"automation1", false}, {"registry", false}, {wordIn31.c_str(), true}, {wordIn32.c_str(), false}};
    for (const auto& c : cases) {
        SetEnvironmentVariableA("ADDIN_TOOL_DETECT", c.value);
        EXPECT_EQ(DetectThroughAutomationOnly(), c.automationOnly) << "'" << (c.value ? c.value : "(unset)") << "'";
    }
    SetEnvironmentVariableA("ADDIN_TOOL_DETECT", nullptr);
}

TEST(NamedSettings, TheRetryCodeIsAWholeNumberOtherThanZero)
{
    const std::string codeIn31 = "1618" + std::string(27, ' ');
    const std::string codeIn32 = "1618" + std::string(28, ' ');
    const struct {
        const char* value;
        std::optional<int> code;
    } cases[] = {{nullptr, std::nullopt}, {"", std::nullopt}, {"1618", 1618}, {" 1618 ", 1618},
                 {"+1618", 1618}, {"01618", 1618}, {"-3", -3}, {"4294967294", -2}, {"-2147483648", INT_MIN},
                 {"0", std::nullopt}, {"-0", std::nullopt}, {"4294967296", std::nullopt},
                 {"-2147483649", std::nullopt}, {"off", std::nullopt}, {"16 18", std::nullopt}, {"-", std::nullopt},
                 {"1618s", std::nullopt}, {codeIn31.c_str(), 1618}, {codeIn32.c_str(), std::nullopt}};
    for (const auto& c : cases) {
        SetEnvironmentVariableA("ADDIN_TOOL_RETRY_CODE", c.value);
        EXPECT_EQ(RetryExitCode(), c.code) << "'" << (c.value ? c.value : "(unset)") << "'";
    }
    SetEnvironmentVariableA("ADDIN_TOOL_RETRY_CODE", nullptr);
}

TEST(NamedSettings, ReadTheirOwnVariablesWithTheirDefaults)
{
    SetEnvironmentVariableA("ADDIN_TOOL_BUSY_TIMEOUT", nullptr);
    SetEnvironmentVariableA("ADDIN_TOOL_CALL_TIMEOUT", nullptr);
    EXPECT_EQ(BusyTimeoutMs(), 60000u);
    EXPECT_EQ(CallTimeoutMs(), 300000u);
    SetEnvironmentVariableA("ADDIN_TOOL_BUSY_TIMEOUT", "3");
    SetEnvironmentVariableA("ADDIN_TOOL_CALL_TIMEOUT", "4");
    EXPECT_EQ(BusyTimeoutMs(), 3000u);
    EXPECT_EQ(CallTimeoutMs(), 4000u);
    SetEnvironmentVariableA("ADDIN_TOOL_BUSY_TIMEOUT", nullptr);
    SetEnvironmentVariableA("ADDIN_TOOL_CALL_TIMEOUT", nullptr);
}

}  // namespace
}  // namespace addin
