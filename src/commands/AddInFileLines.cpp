#include "commands/AddInFileLines.h"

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
        return "Error: file '" + shown + "' not found";
    case AddInFileVerdict::FromInternet:
        return "Error: file '" + shown + "' came from the internet; unblock it first";
    case AddInFileVerdict::NotADll:
        return "Error: file '" + shown + "' is not a Windows DLL";
    case AddInFileVerdict::Is32BitOn64Bit:
        return "Error: add-in '" + shown + "' is 32-bit and Excel is 64-bit";
    case AddInFileVerdict::Is64BitOn32Bit:
        return "Error: add-in '" + shown + "' is 64-bit and Excel is 32-bit";
    case AddInFileVerdict::MissingDependency:
        return "Error: add-in '" + shown + "' needs '" + PrintableAscii(missingDll) + "', which was not found";
    case AddInFileVerdict::BlockedByPolicy:
        return "Error: add-in '" + shown + "' is blocked by Excel's policy";
    case AddInFileVerdict::NotSignedByTrustedPublisher:
        return "Error: add-in '" + shown + "' is not signed by a trusted publisher, which Excel's policy requires";
    }
    return {};
}

}  // namespace addin
