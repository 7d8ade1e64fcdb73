#include "commands/AddInFileLines.h"

#include "commands/Catalog.h"
#include "commands/Output.h"

namespace addin {

std::string PrintableText(const std::string& text)
{
    std::string printable = text;
    for (char& c : printable) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return printable;
}

std::string PrintableUtf8Line(const std::string& text)
{
    const std::string printable = PrintableText(text);
    std::string line;
    line.reserve(printable.size());
    for (std::size_t i = 0; i < printable.size(); ++i) {
        const unsigned char first = static_cast<unsigned char>(printable[i]);
        const unsigned char second = i + 1 < printable.size() ? static_cast<unsigned char>(printable[i + 1]) : 0;
        const unsigned char third = i + 2 < printable.size() ? static_cast<unsigned char>(printable[i + 2]) : 0;
        if (first == 0xC2 && second >= 0x80 && second <= 0x9F) {  // U+0080 to U+009F
            line += '?';
            i += 1;
        } else if (first == 0xE2 && second == 0x80 && (third == 0xA8 || third == 0xA9)) {  // U+2028, U+2029
            line += '?';
            i += 2;
        } else {
            line += printable[i];
        }
    }
    return line;
}

std::string PrintableAscii(const std::string& text)
{
    std::string printable = text;
    for (char& c : printable) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            c = '?';
        }
    }
    return printable;
}

std::string AddInFileLine(AddInFileVerdict verdict, const std::string& argument, const std::string& missingDll)
{
    const std::string shown = PrintableText(argument);
    switch (verdict) {
    case AddInFileVerdict::Ok:
        return {};
    case AddInFileVerdict::NotFound:
        return FormatText(fileNotFoundLine, shown.c_str());
    case AddInFileVerdict::FromInternet:
        return FormatText(fileFromInternetLine, shown.c_str());
    case AddInFileVerdict::NotADll:
        return FormatText(notADllLine, shown.c_str());
    case AddInFileVerdict::Is32BitOn64Bit:
        return FormatText(is32BitOn64BitLine, shown.c_str());
    case AddInFileVerdict::Is64BitOn32Bit:
        return FormatText(is64BitOn32BitLine, shown.c_str());
    case AddInFileVerdict::MissingDependency:
        return FormatText(missingDependencyLine, shown.c_str(), PrintableAscii(missingDll).c_str());
    case AddInFileVerdict::BlockedByPolicy:
        return FormatText(blockedByPolicyLine, shown.c_str());
    case AddInFileVerdict::NotSignedByTrustedPublisher:
        return FormatText(notSignedByTrustedPublisherLine, shown.c_str());
    }
    return {};
}

}  // namespace addin
