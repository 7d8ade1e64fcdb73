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
