#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "commands/RunLog.h"
#include "support/RunLogFile.h"

namespace addin {
namespace {

using test::ParseRunLogLine;
using test::RunLogFields;

RunLogEntry SampleEntry()
{
    RunLogEntry entry;
    entry.time = "2026-12-15T13:04:05.123+01:00";
    entry.version = "1.0.0";
    entry.user = L"CONTOSO\\alice";
    entry.session = 1;
    entry.elevated = false;
    entry.commandLine = L"addin-tool.exe xllInstall \"C:\\Add-ins\\Pricing.xll\"";
    entry.reached = Reached::Started;
    entry.busyRetries = 2;
    entry.output = "Success";
    entry.exitCode = 0;
    entry.durationMs = 2143;
    return entry;
}

TEST(RunLogLine, HoldsEveryFieldInItsOrderAndEndsWithCrLf)
{
    EXPECT_EQ(FormatRunLogLine(SampleEntry()),
              "{\"time\":\"2026-12-15T13:04:05.123+01:00\",\"version\":\"1.0.0\",\"user\":\"CONTOSO\\\\alice\","
              "\"session\":1,\"elevated\":false,"
              "\"commandLine\":\"addin-tool.exe xllInstall \\\"C:\\\\Add-ins\\\\Pricing.xll\\\"\","
              "\"reached\":\"started\",\"busyRetries\":2,\"result\":\"Success\",\"exitCode\":0,"
              "\"durationMs\":2143}\r\n");
}

TEST(RunLogLine, RecordsTheDependencyCheckOnlyWhenTurnedOff)
{
    RunLogEntry entry = SampleEntry();
    const std::string on = FormatRunLogLine(entry);
    EXPECT_EQ(on.find("dependencyCheck"), std::string::npos);
    entry.dependencyCheck = false;
    EXPECT_EQ(FormatRunLogLine(entry), on.substr(0, on.size() - 3) + ",\"dependencyCheck\":false}\r\n");
}

// Turned off wins: a check that did not run cannot have stopped.
TEST(RunLogLine, RecordsADependencyCheckThatRanOutOfWork)
{
    RunLogEntry entry = SampleEntry();
    const std::string on = FormatRunLogLine(entry);
    entry.dependencyCheckStopped = true;
    EXPECT_EQ(FormatRunLogLine(entry), on.substr(0, on.size() - 3) + ",\"dependencyCheck\":\"stopped\"}\r\n");
    entry.dependencyCheck = false;
    EXPECT_EQ(FormatRunLogLine(entry), on.substr(0, on.size() - 3) + ",\"dependencyCheck\":false}\r\n");
}

TEST(RunLogLine, RecordsThePolicyCheckAndAnUntrustedPublisherOnlyWhenSo)
{
    RunLogEntry entry = SampleEntry();
    const std::string on = FormatRunLogLine(entry);
    EXPECT_EQ(on.find("policyCheck"), std::string::npos);
    EXPECT_EQ(on.find("publisherTrusted"), std::string::npos);
    entry.publisherTrusted = true;
    EXPECT_EQ(FormatRunLogLine(entry), on);
    entry.publisherTrusted = false;
    EXPECT_EQ(FormatRunLogLine(entry), on.substr(0, on.size() - 3) + ",\"publisherTrusted\":false}\r\n");
    entry.publisherTrusted.reset();
    entry.policyCheckSkipped = true;
    EXPECT_EQ(FormatRunLogLine(entry), on.substr(0, on.size() - 3) + ",\"policyCheck\":\"skipped\"}\r\n");
    // Turned off wins: a check that did not run was not skipped for want
    // of a version.
    entry.policyCheck = false;
    EXPECT_EQ(FormatRunLogLine(entry), on.substr(0, on.size() - 3) + ",\"policyCheck\":false}\r\n");
}

TEST(RunLogLine, ParsesBackToWhatWasRecorded)
{
    RunLogEntry entry = SampleEntry();
    entry.exitCode = -2;
    entry.reached = Reached::RunningObjectTable;
    entry.elevated.reset();
    entry.session.reset();
    entry.user = L"Jos\u00e9 M\u00fcller \u5c71\u7530";
    entry.output = "Error: file 'C:\\\u00e9\t\"x\".xll' not found\n";
    std::string line = FormatRunLogLine(entry);
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    line.resize(line.size() - 2);
    const std::optional<RunLogFields> fields = ParseRunLogLine(line);
    ASSERT_TRUE(fields.has_value()) << line;
    EXPECT_EQ(fields->size(), 11u);
    EXPECT_EQ(fields->at("user"), "Jos\u00e9 M\u00fcller \u5c71\u7530");
    EXPECT_EQ(fields->at("session"), "null");
    EXPECT_EQ(fields->at("elevated"), "null");
    EXPECT_EQ(fields->at("commandLine"), "addin-tool.exe xllInstall \"C:\\Add-ins\\Pricing.xll\"");
    EXPECT_EQ(fields->at("reached"), "runningObjectTable");
    EXPECT_EQ(fields->at("result"), entry.output);
    EXPECT_EQ(fields->at("exitCode"), "-2");
}

TEST(RunLogLine, PlacesTheApplicationsWordsAndAnEndedInstanceWhereThereAreAny)
{
    RunLogEntry entry = SampleEntry();
    entry.output = "Error: Exception occurred.\n";
    entry.detail = L"Microsoft Excel: Cannot find \"Pricing.xll\".\r\nCheck the path.";
    entry.exitCode = -2;
    entry.endedInstance = 4242;
    EXPECT_EQ(FormatRunLogLine(entry),
              "{\"time\":\"2026-12-15T13:04:05.123+01:00\",\"version\":\"1.0.0\",\"user\":\"CONTOSO\\\\alice\","
              "\"session\":1,\"elevated\":false,"
              "\"commandLine\":\"addin-tool.exe xllInstall \\\"C:\\\\Add-ins\\\\Pricing.xll\\\"\","
              "\"reached\":\"started\",\"busyRetries\":2,\"result\":\"Error: Exception occurred.\\n\","
              "\"detail\":\"Microsoft Excel: Cannot find \\\"Pricing.xll\\\".\\r\\nCheck the path.\","
              "\"exitCode\":-2,\"endedInstance\":4242,\"durationMs\":2143}\r\n");
}

// Two replaced add-ins, each its own string in the list; whether they were
// put back follows the list, where there is anything to put back.
TEST(RunLogLine, ListsEveryReplacedAddInAndWhetherItWasPutBack)
{
    RunLogEntry entry = SampleEntry();
    const std::string plain = FormatRunLogLine(entry);
    const std::string head = plain.substr(0, plain.find(",\"exitCode\""));
    const std::string tail = plain.substr(head.size());
    entry.replaced = {L"C:\\Pricing\\1.0\\Pricing.xll", L"C:\\Pricing\\2.0\\Pricing.xll"};
    const std::string list = ",\"replaced\":[\"C:\\\\Pricing\\\\1.0\\\\Pricing.xll\","
                             "\"C:\\\\Pricing\\\\2.0\\\\Pricing.xll\"]";
    EXPECT_EQ(FormatRunLogLine(entry), head + list + tail);
    entry.rolledBack = false;
    EXPECT_EQ(FormatRunLogLine(entry), head + list + ",\"rolledBack\":false" + tail);
    entry.rolledBack = true;
    std::string line = FormatRunLogLine(entry);
    EXPECT_EQ(line, head + list + ",\"rolledBack\":true" + tail);
    line.resize(line.size() - 2);
    const std::optional<RunLogFields> fields = ParseRunLogLine(line);
    ASSERT_TRUE(fields.has_value()) << line;
    EXPECT_EQ(fields->at("replaced"),
              "[\"C:\\\\Pricing\\\\1.0\\\\Pricing.xll\",\"C:\\\\Pricing\\\\2.0\\\\Pricing.xll\"]");
    EXPECT_EQ(fields->at("rolledBack"), "true");
}

// How a started instance closed, what the other instances came to, and
// the turn: each only when there is something to say, in the line's order.
TEST(RunLogLine, PlacesTheCloseTheInstancesAndTheTurnWhereThereAreAny)
{
    RunLogEntry entry = SampleEntry();
    entry.turnTaken = true;
    const std::string plain = FormatRunLogLine(entry);
    EXPECT_EQ(plain.find("\"turn\""), std::string::npos) << "a turn simply held is not written";
    entry.exitCode = -2;
    entry.quitFailed = true;
    entry.leftClosing = true;
    entry.unreachableInstances = 2;
    entry.undoneInstances = {4711, 815};
    entry.closeWaitMs = 30000;
    entry.turn = RunTurn::Outcome::Abandoned;
    EXPECT_EQ(FormatRunLogLine(entry),
              "{\"time\":\"2026-12-15T13:04:05.123+01:00\",\"version\":\"1.0.0\",\"user\":\"CONTOSO\\\\alice\","
              "\"session\":1,\"elevated\":false,"
              "\"commandLine\":\"addin-tool.exe xllInstall \\\"C:\\\\Add-ins\\\\Pricing.xll\\\"\","
              "\"reached\":\"started\",\"busyRetries\":2,\"result\":\"Success\",\"exitCode\":-2,"
              "\"quitFailed\":true,\"leftClosing\":true,\"unreachableInstances\":2,\"undoneInstances\":[4711,815],"
              "\"closeWaitMs\":30000,\"turn\":\"abandoned\",\"durationMs\":2143}\r\n");
    entry.turn = RunTurn::Outcome::TimedOut;
    EXPECT_NE(FormatRunLogLine(entry).find(",\"turn\":\"timedOut\","), std::string::npos);
    entry.turn = RunTurn::Outcome::Unavailable;
    EXPECT_NE(FormatRunLogLine(entry).find(",\"turn\":\"unavailable\","), std::string::npos);
}

struct EscapeCase {
    const char* label;
    const char* output;  // as printed, UTF-8 (the process code page)
    const char* field;   // the result field as written in the line
};

void PrintTo(const EscapeCase& c, std::ostream* out)
{
    *out << c.label;
}

class RunLogEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(RunLogEscape, KeepsTheLineOneLineAndItsTextExact)
{
    RunLogEntry entry = SampleEntry();
    entry.output = GetParam().output;
    const std::string line = FormatRunLogLine(entry);
    const std::string expected = std::string(",\"result\":\"") + GetParam().field + "\",";
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    // The only line break is the one that ends it.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RunLogEscape,
    testing::Values(EscapeCase{"Plain", "Success: Excel count is 2", "Success: Excel count is 2"},
                    EscapeCase{"ErrorLineBreak", "Error: Unspecified\n", "Error: Unspecified\\n"},
                    EscapeCase{"CarriageReturnAndTab", "a\r\tb", "a\\r\\tb"},
                    EscapeCase{"OtherC0", "a\x01z\x1f", "a\\u0001z\\u001f"},
                    EscapeCase{"Delete", "a\x7f", "a\\u007f"},
                    EscapeCase{"C1NextLine", "a\xc2\x85z", "a\\u0085z"},
                    EscapeCase{"LineAndParagraphSeparators", "a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},
                    EscapeCase{"QuoteAndBackslash", "'C:\\x\\\"y\"'", "'C:\\\\x\\\\\\\"y\\\"'"},
                    EscapeCase{"Letters", "\xc3\xa9\xe5\xb1\xb1", "\xc3\xa9\xe5\xb1\xb1"},
                    EscapeCase{"UsageMarker", "usage", "usage"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.label); });

TEST(RunLogTime, IsLocalWithItsOffset)
{
    SYSTEMTIME local = {};
    local.wYear = 2026;
    local.wMonth = 3;
    local.wDay = 9;
    local.wHour = 7;
    local.wMinute = 5;
    local.wSecond = 4;
    local.wMilliseconds = 21;
    EXPECT_EQ(IsoLocalTime(local, 60), "2026-03-09T07:05:04.021+01:00");
    EXPECT_EQ(IsoLocalTime(local, 0), "2026-03-09T07:05:04.021+00:00");
    EXPECT_EQ(IsoLocalTime(local, -210), "2026-03-09T07:05:04.021-03:30");
    EXPECT_EQ(IsoLocalTime(local, 345), "2026-03-09T07:05:04.021+05:45");
    EXPECT_EQ(IsoLocalTime(local, -720), "2026-03-09T07:05:04.021-12:00");
}

}  // namespace
}  // namespace addin
