#include "commands/Output.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace addin {

namespace {

// The watchdog's thread reads it while the command's thread may be writing.
SRWLOCK keptLock = SRWLOCK_INIT;
std::string kept;  // guarded by keptLock
std::atomic<const char*> lastFormat{nullptr};

std::string Format(const char* format, std::va_list arguments)
{
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void Keep(const std::string& text)
{
    AcquireSRWLockExclusive(&keptLock);
    kept += text;
    ReleaseSRWLockExclusive(&keptLock);
}

// Kept before it is written: a write to a pipe nobody reads can block, and
// the log must still say what the run meant to show.
void Show(const std::string& text, const std::string& logged)
{
    Keep(logged);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

void PrintOutput(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = Format(format, arguments);
    va_end(arguments);
    lastFormat = format;
    Show(text, text);
}

void PrintLine(const char* line)
{
    const std::string text = line;
    lastFormat = line;
    Show(text, text);
}

void PrintOutputLoggedAs(const char* logged, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = Format(format, arguments);
    va_end(arguments);
    lastFormat = format;
    Show(text, logged);
}

std::string FormatText(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = Format(format, arguments);
    va_end(arguments);
    return text;
}

const char* LastLineShown()
{
    return lastFormat;
}

std::string OutputSoFar()
{
    AcquireSRWLockShared(&keptLock);
    std::string copy = kept;
    ReleaseSRWLockShared(&keptLock);
    return copy;
}

}  // namespace addin
