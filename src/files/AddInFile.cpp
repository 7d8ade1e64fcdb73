#include "files/AddInFile.h"

#include <cwctype>
#include <optional>
#include <vector>

#include "files/AddInPolicy.h"
#include "files/LoaderSearch.h"
#include "files/PeImage.h"
#include "files/Reading.h"
#include "files/RegisteredApplication.h"
#include "files/ZoneMark.h"
#include "windows/Handles.h"
#include "windows/Text.h"

namespace addin {

namespace {

// Opens the file to read, or only to query when reading is denied or another
// process holds it without sharing reading (an editor, a copy in progress): a
// file we may not read still exists. An open for FILE_READ_ATTRIBUTES alone
// is denied by no share mode. A directory does not open without
// FILE_FLAG_BACKUP_SEMANTICS.
HANDLE OpenAddIn(const std::wstring& path, bool& readable)
{
    readable = false;
    if (path.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = OpenForReading(path);
    readable = file != INVALID_HANDLE_VALUE;
    if (!readable) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    }
    return file;
}

// A device (NUL, COM1, CON) opens too but is no disk file. Its attributes
// alone would not tell: GetFileAttributes reports CON as an archive file.
bool IsDiskFile(const UniqueHandle& file)
{
    return file.valid() && GetFileType(file.get()) == FILE_TYPE_DISK;
}

bool EndsWithXll(const std::wstring& path)
{
    if (path.size() < 4) {
        return false;
    }
    const wchar_t* tail = path.c_str() + path.size() - 4;
    return tail[0] == L'.' && std::towlower(tail[1]) == L'x' && std::towlower(tail[2]) == L'l'
           && std::towlower(tail[3]) == L'l';
}

// What the steps share about one file, each read at most once: one open
// serves the disk-file check and the image reads.
class AddInFileFacts {
public:
    AddInFileFacts(const std::wstring& path, HKEY classesRoot, const std::wstring& progId,
                   DependencyCheck dependencies, PolicyCheck policy)
        : path(path), classesRoot(classesRoot), progId(progId), dependencies(dependencies), policy(policy),
          file(OpenAddIn(path, readable))
    {
    }

    const std::wstring path;
    const HKEY classesRoot;
    const std::wstring& progId;
    const DependencyCheck dependencies;
    const PolicyCheck policy;
    bool readable = false;  // set by the open below, before it is used
    const UniqueHandle file;
    std::string missingDll;  // set by the dependency step
    bool dependencyCheckStopped = false;  // set by the dependency step
    std::optional<bool> publisherTrusted;  // set by the policy step
    bool policySkipped = false;            // set by the policy step

    // The add-in's image when it is an .xll whose headers may be read;
    // headers we may not read tell nothing, and the application is left
    // to judge.
    bool IsReadableXll() const { return readable && EndsWithXll(path); }
    const std::optional<PeImage>& Image()
    {
        if (!imageRead) {
            image = PeImage::Read(file.get());
            imageRead = true;
        }
        return image;
    }

    // The add-in's machine when the checks that compare it with the
    // application's apply: an x86 or x64 DLL. Any other machine (ARM64,
    // ARM64EC, an unknown value) is left to the application.
    std::optional<WORD> ComparableMachine()
    {
        if (!IsReadableXll() || !Image() || (Image()->Characteristics() & IMAGE_FILE_DLL) == 0) {
            return std::nullopt;
        }
        const WORD machine = Image()->Machine();
        if (machine != IMAGE_FILE_MACHINE_I386 && machine != IMAGE_FILE_MACHINE_AMD64) {
            return std::nullopt;
        }
        return machine;
    }

    const std::wstring& Application()
    {
        if (!applicationRead) {
            application = RegisteredServerExecutable(classesRoot, progId);
            applicationMachine = ExecutableMachine(application);
            applicationRead = true;
        }
        return application;
    }
    std::optional<WORD> ApplicationMachine()
    {
        Application();
        return applicationMachine;
    }

private:
    bool imageRead = false;
    std::optional<PeImage> image;
    bool applicationRead = false;
    std::wstring application;
    std::optional<WORD> applicationMachine;
};

// ---- The steps, in the order of refusals; each says Ok where it does not
// apply, so a step added at the end sees every earlier one passed. ----

AddInFileVerdict OnADisk(AddInFileFacts& facts)
{
    return IsDiskFile(facts.file) ? AddInFileVerdict::Ok : AddInFileVerdict::NotFound;
}

AddInFileVerdict NotFromTheInternet(AddInFileFacts& facts)
{
    const std::optional<DWORD> zone = ReadZoneId(facts.path);
    return zone && (*zone == 3 || *zone == 4) ? AddInFileVerdict::FromInternet : AddInFileVerdict::Ok;
}

AddInFileVerdict ADll(AddInFileFacts& facts)
{
    if (!facts.IsReadableXll()) {
        return AddInFileVerdict::Ok;
    }
    const std::optional<PeImage>& image = facts.Image();
    return image && (image->Characteristics() & IMAGE_FILE_DLL) != 0 ? AddInFileVerdict::Ok
                                                                      : AddInFileVerdict::NotADll;
}

// Only the two clear cases refuse.
AddInFileVerdict TheApplicationsBitness(AddInFileFacts& facts)
{
    const std::optional<WORD> machine = facts.ComparableMachine();
    if (!machine) {
        return AddInFileVerdict::Ok;
    }
    const std::optional<WORD> applicationMachine = facts.ApplicationMachine();
    if (*machine == IMAGE_FILE_MACHINE_I386 && applicationMachine == IMAGE_FILE_MACHINE_AMD64) {
        return AddInFileVerdict::Is32BitOn64Bit;
    }
    if (*machine == IMAGE_FILE_MACHINE_AMD64 && applicationMachine == IMAGE_FILE_MACHINE_I386) {
        return AddInFileVerdict::Is64BitOn32Bit;
    }
    return AddInFileVerdict::Ok;
}

AddInFileVerdict ItsDllsFound(AddInFileFacts& facts)
{
    const std::optional<WORD> machine = facts.ComparableMachine();
    // Without the application's real folders a refusal could be wrong.
    if (facts.dependencies == DependencyCheck::Off || !machine || facts.ApplicationMachine() != machine
        || IsStorePackage(facts.Application())) {
        return AddInFileVerdict::Ok;
    }
    const DependencyFinding finding =
        FindMissingDependency(facts.path, *facts.Image(), facts.Application(), *machine);
    facts.dependencyCheckStopped = finding.stopped;
    if (!finding.missing) {
        return AddInFileVerdict::Ok;
    }
    facts.missingDll = *finding.missing;
    return AddInFileVerdict::MissingDependency;
}

// The policies of the version that runs; with no version known there are
// none to read, and that is noted.
AddInFileVerdict TheUsersPolicy(AddInFileFacts& facts)
{
    if (facts.policy == PolicyCheck::Off) {
        return AddInFileVerdict::Ok;
    }
    const std::wstring version = PolicyVersionKey(facts.classesRoot, facts.progId);
    if (version.empty()) {
        facts.policySkipped = true;
        return AddInFileVerdict::Ok;
    }
    return CheckAddInPolicy(facts.path, ReadAddInPolicy(HKEY_CURRENT_USER, version, facts.path),
                            &facts.publisherTrusted);
}

using Step = AddInFileVerdict (*)(AddInFileFacts&);

const Step steps[] = {OnADisk, NotFromTheInternet, ADll, TheApplicationsBitness, ItsDllsFound, TheUsersPolicy};

}  // namespace

std::wstring AbsoluteWidePath(const std::string& argument)
{
    if (argument.empty()) {
        return {};
    }
    const std::wstring wide = WideFromCodePage(argument);
    if (wide.empty()) {
        return {};
    }
    if (wide.find(L'\0') != std::wstring::npos) {
        return {};
    }
    // Full already, and whatever it names only as written (a trailing blank
    // or dot) must reach the canonical form untouched.
    if (wide.rfind(L"\\\\?\\", 0) == 0) {
        return wide;
    }
    DWORD size = MAX_PATH;
    for (;;) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            return std::wstring(buffer.data(), length);
        }
        size = length + 1;
    }
}

bool IsDiskFile(const std::wstring& path)
{
    bool readable = false;
    return IsDiskFile(UniqueHandle(OpenAddIn(path, readable)));
}

AddInFileVerdict CheckAddInFile(const std::wstring& path, HKEY classesRoot, const std::wstring& progId,
                                DependencyCheck dependencies, std::string* missingDll, PolicyCheck policy,
                                std::optional<bool>* publisherTrusted, bool* dependencyCheckStopped,
                                bool* policySkipped)
{
    AddInFileFacts facts(path, classesRoot, progId, dependencies, policy);
    AddInFileVerdict verdict = AddInFileVerdict::Ok;
    for (const Step step : steps) {
        verdict = step(facts);
        if (verdict != AddInFileVerdict::Ok) {
            break;
        }
    }
    if (verdict == AddInFileVerdict::MissingDependency && missingDll != nullptr) {
        *missingDll = facts.missingDll;
    }
    if (publisherTrusted != nullptr) {
        *publisherTrusted = facts.publisherTrusted;
    }
    if (dependencyCheckStopped != nullptr) {
        *dependencyCheckStopped = facts.dependencyCheckStopped;
    }
    if (policySkipped != nullptr) {
        *policySkipped = facts.policySkipped;
    }
    return verdict;
}

}  // namespace addin
