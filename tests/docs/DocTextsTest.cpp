// What the documentation quotes of the program against what the program
// holds: every result line, setting and run-log field the README, the
// release's USAGE.txt and docs/ name must be one the program prints, reads or
// writes (src/commands/Catalog.h), and every one the program has must be
// documented. A placeholder such as <addInPath> or @PROJECT_VERSION@ stands
// for the program's %s or %d.

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/Catalog.h"
#include "support/DocumentPages.h"

namespace addin::test {
namespace {

// Marks a placeholder in a pattern: a text or number the line repeats.
const char hole = '\x01';

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A program format as a pattern: each %s, %d or %lu one hole, the line end
// dropped (the documentation says in words which lines have one).
std::string CodePattern(const char* format)
{
    std::string pattern;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c == '%' && c[1] != '\0') {
            ++c;
            while (*c == 'l') {
                ++c;
            }
            pattern += hole;
            continue;
        }
        pattern += *c;
    }
    while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == '\r')) {
        pattern.pop_back();
    }
    return pattern;
}

// A quoted line as a pattern: each <words> or @NAME@ one hole.
std::string DocPattern(const std::string& quoted)
{
    std::string pattern;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char close = quoted[i] == '<' ? '>' : quoted[i] == '@' ? '@' : '\0';
        const std::size_t end = close != '\0' ? quoted.find(close, i + 1) : std::string::npos;
        if (end != std::string::npos && end > i + 1 && quoted.find(' ', i + 1) != i + 1) {
            pattern += hole;
            i = end;
            continue;
        }
        pattern += quoted[i];
    }
    return pattern;
}

// A quoted text is a result line when it begins as one does.
bool IsResultLine(const std::string& pattern)
{
    return StartsWith(pattern, "Success") || StartsWith(pattern, "Error: ") || StartsWith(pattern, "Warning: ") ||
           StartsWith(pattern, std::string("addin-tool ") + hole);
}

// What one document names.
struct DocNames {
    std::vector<std::string> lines;     // result lines, as patterns
    std::set<std::string> settings;     // ADDIN_TOOL_ names
    std::set<std::string> fields;       // run-log fields
};

// Inline code spans of Markdown outside fenced blocks; a span may run over
// a line break, which reads as one blank.
std::vector<std::string> CodeSpans(const std::string& text)
{
    std::string prose;
    std::istringstream in(text);
    std::string line;
    bool fenced = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, 3, "```") == 0) {
            fenced = !fenced;
            prose += "\n";
            continue;
        }
        prose += fenced ? std::string() : (start == std::string::npos ? std::string() : line.substr(start));
        prose += "\n";
    }
    std::vector<std::string> spans;
    std::size_t open = prose.find('`');
    while (open != std::string::npos) {
        const std::size_t close = prose.find('`', open + 1);
        if (close == std::string::npos) {
            break;
        }
        std::string span = prose.substr(open + 1, close - open - 1);
        for (char& c : span) {
            if (c == '\n') {
                c = ' ';
            }
        }
        spans.push_back(span);
        open = prose.find('`', close + 1);
    }
    return spans;
}

// The plain-text usage guide: indented lines that begin as a result line
// (the indented lines below one continue it) and result lines in quotes.
std::vector<std::string> PlainTextLines(const std::string& text)
{
    std::vector<std::string> found;
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t start = lines[i].find_first_not_of(' ');
        if (start == 0 || start == std::string::npos || !IsResultLine(DocPattern(lines[i].substr(start)))) {
            continue;
        }
        std::string whole = lines[i].substr(start);
        while (i + 1 < lines.size() && lines[i + 1].find_first_not_of(' ') > start &&
               lines[i + 1].find_first_not_of(' ') != std::string::npos) {
            ++i;
            whole += " " + lines[i].substr(lines[i].find_first_not_of(' '));
        }
        found.push_back(whole);
    }
    std::size_t open = text.find('"');
    while (open != std::string::npos) {
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string::npos) {
            break;
        }
        found.push_back(text.substr(open + 1, close - open - 1));
        open = text.find('"', close + 1);
    }
    return found;
}

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// ADDIN_TOOL_ names, leaving out the build's own (-DADDIN_TOOL_TESTS=OFF,
// @ADDIN_TOOL_ARCH@), which no run reads.
std::set<std::string> SettingNames(const std::string& text)
{
    std::set<std::string> names;
    const std::string prefix = "ADDIN_TOOL_";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        if (at > 0 && (IsNameChar(text[at - 1]) || text[at - 1] == '@')) {
            continue;
        }
        if (at > 1 && text.compare(at - 2, 2, "-D") == 0) {
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && IsNameChar(text[end])) {
            ++end;
        }
        std::string name = text.substr(at, end - at);
        if (name.size() > prefix.size() && name.back() != '_') {
            names.insert(name);
        }
    }
    return names;
}

// Run-log fields: a JSON key ("name": with a value right after it), and the
// first column of the run log's field table ("| Field |").
std::set<std::string> FieldNames(const std::string& text)
{
    std::set<std::string> names;
    for (std::size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
        std::size_t end = open + 1;
        while (end < text.size() && IsNameChar(text[end])) {
            ++end;
        }
        if (end > open + 1 && end + 2 < text.size() && text[end] == '"' && text[end + 1] == ':' &&
            text[end + 2] != ' ') {
            names.insert(text.substr(open + 1, end - open - 1));
        }
    }
    std::istringstream in(text);
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (StartsWith(line, "| Field |")) {
            inTable = true;
            continue;
        }
        if (!inTable || StartsWith(line, "|---")) {
            continue;
        }
        if (!StartsWith(line, "| ")) {
            inTable = false;
            continue;
        }
        const std::string cell = line.substr(2, line.find(" |", 2) - 2);
        for (const std::string& span : CodeSpans(cell)) {
            names.insert(span);
        }
    }
    return names;
}

DocNames ScanText(const std::string& text, bool markdown)
{
    DocNames names;
    for (const std::string& quoted : markdown ? CodeSpans(text) : PlainTextLines(text)) {
        const std::string pattern = DocPattern(quoted);
        if (IsResultLine(pattern)) {
            names.lines.push_back(pattern);
        }
    }
    names.settings = SettingNames(text);
    if (markdown) {
        names.fields = FieldNames(text);
    }
    return names;
}

std::string ReadSource(const std::string& relative)
{
    std::ifstream in(std::string(ADDIN_TOOL_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Documents()
{
    std::vector<std::string> documents = DocumentPages();
    documents.push_back("packaging/USAGE.txt.in");
    return documents;
}

std::string Printable(const std::string& pattern)
{
    std::string shown;
    for (const char c : pattern) {
        shown += c == hole ? std::string("<…>") : std::string(1, c);
    }
    return shown;
}

// Texts the documentation quotes as examples of the system's own words in
// "Error: %s": they come from Windows or Wine, not from the program.
const char* const systemTextExamples[] = {
    "Error: Invalid class string",                       // CO_E_CLASSSTRING on Windows
    "Error: Unknown error 0x800401F3",                   // the same under Wine
    "Error: Unknown error 0x<code>",                     // a code without a text
    "Error: Accès refusé.",                              // a French Windows
    "Error: EnumWindows failed with error <code>: <system text>",  // a failed window walk
};

TEST(DocTexts, ScanFindsLinesSettingsAndFields)
{
    const std::string markdown =
        "Prints `Success: <n> quit requests sent` or\n"
        "`Error: file '<addInPath>'\n   not found`; `xllTest` is a command.\n"
        "```powershell\n`Error: in a fence`\n```\n"
        "Set `ADDIN_TOOL_LOG` (built with -DADDIN_TOOL_TESTS=OFF); `\"reached\":\"registry\"`, \"Constants\": the.\n"
        "| Field | Meaning |\n|---|---|\n| `time` | when |\n| `user`, `session` | who |\n\nAfter.\n";
    const DocNames md = ScanText(markdown, true);
    EXPECT_EQ(md.lines, (std::vector<std::string>{std::string("Success: ") + hole + " quit requests sent",
                                                  std::string("Error: file '") + hole + "' not found"}));
    EXPECT_EQ(md.settings, (std::set<std::string>{"ADDIN_TOOL_LOG"}));
    EXPECT_EQ(md.fields, (std::set<std::string>{"reached", "time", "user", "session"}));

    const std::string plain =
        "print \"addin-tool @PROJECT_VERSION@\" here, Windows @ADDIN_TOOL_ARCH@\n"
        "  Error: Excel is open but cannot be reached; run this as\n"
        "         the same user\n"
        "Error: not indented, so prose\n";
    const DocNames text = ScanText(plain, false);
    EXPECT_EQ(text.lines, (std::vector<std::string>{"Error: Excel is open but cannot be reached; run this as the same user",
                                                    std::string("addin-tool ") + hole}));
    EXPECT_TRUE(text.settings.empty());

    EXPECT_EQ(CodePattern("Warning: run log '%s' not written: %s failed with error %lu: %s\r\n"),
              DocPattern("Warning: run log '<path>' not written: <call> failed with error <code>: <system text>"));
    EXPECT_NE(CodePattern("Error: file '%s' not found"), DocPattern("Error: file '<addInPath>' is not found"));
}

TEST(DocTexts, DocumentsNameOnlyWhatTheProgramHasAndAllOfIt)
{
    std::set<std::string> codeLines;
    for (const char* format : resultLineFormats) {
        codeLines.insert(CodePattern(format));
    }
    std::set<std::string> examples;
    for (const char* example : systemTextExamples) {
        examples.insert(DocPattern(example));
    }
    const std::set<std::string> codeSettings(std::begin(settingNames), std::end(settingNames));
    const std::set<std::string> codeFields(std::begin(runLogFieldNames), std::end(runLogFieldNames));

    std::set<std::string> documentedLines;
    std::set<std::string> documentedFields;
    for (const std::string& document : Documents()) {
        const DocNames names = ScanText(ReadSource(document), document.size() > 3 &&
                                                                  document.compare(document.size() - 3, 3, ".md") == 0);
        for (const std::string& line : names.lines) {
            documentedLines.insert(line);
            EXPECT_TRUE(codeLines.count(line) == 1 || examples.count(line) == 1)
                << document << " quotes a line the program never prints: " << Printable(line);
        }
        for (const std::string& setting : names.settings) {
            EXPECT_EQ(codeSettings.count(setting), 1u) << document << " names a setting the program never reads: "
                                                       << setting;
        }
        for (const std::string& field : names.fields) {
            documentedFields.insert(field);
            EXPECT_EQ(codeFields.count(field), 1u) << document << " names a run-log field the program never writes: "
                                                   << field;
        }
    }
    for (const std::string& line : codeLines) {
        EXPECT_EQ(documentedLines.count(line), 1u) << "no document quotes the line " << Printable(line);
    }
    for (const std::string& field : codeFields) {
        EXPECT_EQ(documentedFields.count(field), 1u) << "no document names the run-log field " << field;
    }
    // The settings are listed where an administrator looks: the README and
    // the release's USAGE.txt.
    for (const char* document : {"README.md", "packaging/USAGE.txt.in"}) {
        const std::set<std::string> named = SettingNames(ReadSource(document));
        for (const std::string& setting : codeSettings) {
            EXPECT_EQ(named.count(setting), 1u) << document << " does not name the setting " << setting;
        }
    }
}

// The release's USAGE.txt is all an administrator may have: it names every
// run-log field, each as a word of its own, and the wrappers' retry code.
TEST(DocTexts, UsageTextNamesEveryLogFieldAndTheRetryCode)
{
    const std::string usage = ReadSource("packaging/USAGE.txt.in");
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (const char* field : runLogFieldNames) {
        const std::string name = field;
        bool found = false;
        for (std::size_t at = usage.find(name); at != std::string::npos && !found; at = usage.find(name, at + 1)) {
            const bool startsWord = at == 0 || !isNameChar(usage[at - 1]);
            const std::size_t end = at + name.size();
            found = startsWord && (end == usage.size() || !isNameChar(usage[end]));
        }
        EXPECT_TRUE(found) << "USAGE.txt does not name the run-log field " << name;
    }
    EXPECT_NE(usage.find("\"stopped\""), std::string::npos) << "the dependency check's \"stopped\"";
    EXPECT_NE(usage.find("1618"), std::string::npos) << "the wrappers' retry code";
}

}  // namespace
}  // namespace addin::test
