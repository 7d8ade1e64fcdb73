#include <gtest/gtest.h>

#include <string>

#include "support/Process.h"

namespace addin::test {
namespace {

const DWORD exitSuccess = 0;
const DWORD exitFailed = 0xFFFFFFFE;  // -2
const DWORD exitUsage = 0xFFFFFFFF;   // -1

// The usage text as it reaches a pipe: the run-time writes each line feed as
// CR LF.
std::string UsageText(const std::string& program)
{
    const std::string p = program;
    return "\r\nUsage: "
           "\r\n\t" + p + " xllInstall <addInPath> => Installs Excel add-in"
           "\r\n\t" + p + " xllUninstall <addInName> => Uninstalls Excel add-in"
           "\r\n\t" + p + " xllTest <addInName> => Is Excel add-in installed"
           "\r\n\t" + p + " xllCheck <addInPath> => Checks whether Excel add-in can be installed"
           "\r\n\t" + p + " xlQuit => Attempts to close all Excel instances"
           "\r\n\t" + p + " xlTest => Counts open excel instances";
}

// --help: the usage text, then what its lines leave out.
std::string HelpText(const std::string& program)
{
    return UsageText(program) +
           "\r\n"
           "\r\n<addInName> is a full path (that file, under any spelling) or a file name"
           "\r\n(every add-in of that name, in any folder)."
           "\r\nxllInstall makes the file the installed add-in of its name: an installed"
           "\r\nadd-in of that name in another folder (an older version) is set not installed."
           "\r\nxllCheck runs xllInstall's checks only and reaches no Excel."
           "\r\nxlQuit asks each main window (class XLMAIN) to close; xlTest counts those"
           "\r\nwindows, not processes."
           "\r\nExit codes: 0 success, -2 failure (xllTest: not installed, or no answer),"
           "\r\n-1 command line not understood; with ADDIN_TOOL_RETRY_CODE set, that code"
           "\r\nin place of -2 when Excel stayed busy or is not responding, another run held"
           "\r\nits turn, or a started Excel did not keep the change. More in USAGE.txt.";
}

// Stands for HelpText in a case's expected output.
const char help[] = "<the help text>";

struct CommandLineCase {
    const char* label;
    const char* tail;  // the command line after the program, verbatim
    const char* output;  // nullptr: the usage text
    DWORD exitCode;
};

void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << c.label;
}

class ToolCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(ToolCommandLine, PrintsExactlyAndExitsWithTheFullCode)
{
    const CommandLineCase& c = GetParam();
    const ProcessResult result = RunCommandLine(ToolPath(), c.tail);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.output, c.output == help      ? HelpText("addin-tool")
                             : c.output != nullptr ? std::string(c.output)
                                                   : UsageText("addin-tool"));
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.exitCode, c.exitCode);
}

// No spreadsheet window exists while these run, so xlTest counts 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCommandLine,
    testing::Values(
        CommandLineCase{"NoArguments", "", nullptr, exitUsage},
        CommandLineCase{"UnknownWord", " xlStart", nullptr, exitUsage},
        CommandLineCase{"AbbreviatedWord", " xllInst a.xll", nullptr, exitUsage},
        CommandLineCase{"WordWithSuffix", " xlTests", nullptr, exitUsage},
        CommandLineCase{"InstallWithoutArgument", " xllInstall", nullptr, exitUsage},
        CommandLineCase{"InstallWithTwoArguments", " xllInstall a.xll b.xll", nullptr, exitUsage},
        CommandLineCase{"UninstallWithoutArgument", " xllUninstall", nullptr, exitUsage},
        CommandLineCase{"TestAddInWithoutArgument", " xllTest", nullptr, exitUsage},
        CommandLineCase{"QuitWithArgument", " xlQuit now", nullptr, exitUsage},
        CommandLineCase{"CountWithArgument", " xlTest a.xll", nullptr, exitUsage},
        CommandLineCase{"UnquotedBlanksSplitTheArgument", " xllInstall C:\\no such\\a.xll", nullptr, exitUsage},
        CommandLineCase{"QuotedBlanksStayOneArgument", " xllInstall \"C:\\no such\\a.xll\"",
                        "Error: file 'C:\\no such\\a.xll' not found", exitFailed},
        CommandLineCase{"EmptyQuotedArgument", " xllInstall \"\"", "Error: file '' not found", exitFailed},
        CommandLineCase{"InstallInCapitals", " XLLINSTALL missing.xll", "Error: file 'missing.xll' not found",
                        exitFailed},
        CommandLineCase{"InstallInLowerCase", " xllinstall missing.xll", "Error: file 'missing.xll' not found",
                        exitFailed},
        CommandLineCase{"QuitInCapitals", " XLQUIT", "Success: 0 quit requests sent", exitSuccess},
        CommandLineCase{"CountInMixedCase", " XlTeSt", "Success: Excel count is 0", exitFailed},
        // Questions about the tool itself: written exactly so, and alone.
        CommandLineCase{"Version", " --version", "addin-tool " ADDIN_TOOL_EXPECTED_VERSION "\r\n", exitSuccess},
        CommandLineCase{"Help", " --help", help, exitSuccess},
        CommandLineCase{"HelpShort", " -h", help, exitSuccess},
        CommandLineCase{"HelpSlashQuestion", " /?", help, exitSuccess},
        CommandLineCase{"VersionInOtherCase", " --Version", nullptr, exitUsage},
        CommandLineCase{"VersionInCapitals", " --VERSION", nullptr, exitUsage},
        CommandLineCase{"HelpInCapitals", " --HELP", nullptr, exitUsage},
        CommandLineCase{"HelpShortInCapitals", " -H", nullptr, exitUsage},
        CommandLineCase{"HelpWithMore", " --help extra", nullptr, exitUsage},
        CommandLineCase{"VersionWithMore", " --version now", nullptr, exitUsage},
        CommandLineCase{"DashQuestion", " -?", nullptr, exitUsage},
        CommandLineCase{"SingleDashVersion", " -version", nullptr, exitUsage},
        CommandLineCase{"SlashH", " /h", nullptr, exitUsage},
        CommandLineCase{"CommandThenHelp", " xlTest --help", nullptr, exitUsage}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.label); });

struct ProgramNameCase {
    const char* fileName;
    const char* programName;
};

void PrintTo(const ProgramNameCase& c, std::ostream* os)
{
    *os << c.fileName;
}

class ToolProgramName : public testing::TestWithParam<ProgramNameCase> {};

TEST_P(ToolProgramName, ComesFromTheExecutableFile)
{
    const std::string dir = ScratchDir("renamed");
    const std::string copy = dir + "\\" + GetParam().fileName;
    ASSERT_TRUE(CopyFileA(ToolPath().c_str(), copy.c_str(), FALSE)) << copy;
    // argv[0] says something else: the name comes from the file, not from it.
    const ProcessResult result = RunCommandLine(copy, "");
    DeleteFileA(copy.c_str());
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.output, UsageText(GetParam().programName));
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_EQ(result.exitCode, exitUsage);
}

INSTANTIATE_TEST_SUITE_P(Copies, ToolProgramName,
                         testing::Values(ProgramNameCase{"my.addin.tool.exe", "my.addin.tool"},
                                         ProgramNameCase{"installer helper.exe", "installer helper"},
                                         ProgramNameCase{"noextension", "noextension"},
                                         ProgramNameCase{".exe", ""},
                                         ProgramNameCase{"установка-設定.exe", "установка-設定"}));

TEST(ToolProgramName, ArgvZeroIsNotUsed)
{
    // The command line's first word names another program.
    const ProcessResult result = RunFullCommandLine(ToolPath(), "C:\\other\\setup.exe");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.output, UsageText("addin-tool"));
    EXPECT_EQ(result.errorOutput, "");
}

TEST(ToolProgramName, LongModulePathIsShownWhole)
{
    // A folder path well past MAX_PATH characters.
    std::string dir = ScratchDir("long");
    const std::string segment(60, 'd');
    while (dir.size() < 300) {
        dir += "\\" + segment;
        CreateDirectoryW(WideFromCodePage("\\\\?\\" + dir).c_str(), nullptr);
    }
    const std::string copy = dir + "\\deep-tool.exe";
    ASSERT_TRUE(CopyFileW(WideFromCodePage(ToolPath()).c_str(), WideFromCodePage("\\\\?\\" + copy).c_str(), FALSE));
    ProcessResult result = RunCommandLine(copy, "");
    if (!result.started) {
        result = RunCommandLine("\\\\?\\" + copy, "");
    }
    if (!result.started) {
        GTEST_SKIP() << "this system cannot start a program from a path of " << copy.size() << " characters";
    }
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.output, UsageText("deep-tool"));
    EXPECT_EQ(result.errorOutput, "");
}

}  // namespace
}  // namespace addin::test
