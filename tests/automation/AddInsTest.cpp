#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "automation/AddIns.h"
#include "support/FakeDispatch.h"


namespace addin {
namespace {

using test::Call;
using test::FakeAddIn;
using test::FakeAddIns;
using test::FakeDispatch;
using test::FakeUnknown;
using test::FakeVariant;
using test::Hold;
using test::Journal;
using test::RaisedBy;

BstrValue Bstr(const std::wstring& text)
{
    return BstrValue(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

const char* const kCount = "AddIns.Count get";
const char* const kName = "AddIn.Name get";
const char* const kFullName = "AddIn.FullName get";
const char* const kInstalledGet = "AddIn.Installed get";

std::string ItemCall(int index)
{
    return "AddIns.Item get " + std::to_string(index);
}

// A collection over listed add-ins; every member call lands in one journal.
class AddInList : public testing::Test {
protected:
    AddInList()
    {
        // Each item must be released before the collection is asked again,
        // unless it is one the lookup keeps as wanted.
        addIns.BeforeEachCall([this](const Call& call) {
            for (const FakeAddIn& item : items) {
                if (kept.count(&item) == 0) {
                    EXPECT_EQ(item.RefCount(), 1u) << Utf8(item.name) << " still held at " << addIns.Describe(call);
                }
            }
        });
    }

    static std::string Utf8(const std::wstring& text) { return test::Utf8(text.data(), text.size()); }

    FakeAddIn& List(const std::wstring& name, const std::wstring& fullName, bool installed = false)
    {
        items.emplace_back(journal, name, fullName, installed);
        addIns.Append(items.back());
        return items.back();
    }

    void ExpectAtRest()
    {
        EXPECT_EQ(addIns.RefCount(), 1u);
        EXPECT_EQ(added.RefCount(), 1u);
        for (const FakeAddIn& item : items) {
            EXPECT_EQ(item.RefCount(), 1u) << Utf8(item.name);
        }
    }

    Journal journal;
    std::deque<FakeAddIn> items;
    std::set<const FakeAddIn*> kept;  // wanted items, held while the walk goes on
    FakeAddIns addIns{journal};
    FakeAddIn added{journal, L"x.xll", L"C:\\x.xll"};  // what Add hands out, when asked to
};

// ---- The three operations on an application ------------------------------------

// An application object whose AddIns is the fake collection; the collection
// must be let go before any Installed call.
class AddInOperations : public AddInList {
protected:
    AddInOperations()
    {
        application.JournalTo(journal, "Application");
        application.On(L"AddIns", [this](const Call&, FakeVariant& result) {
            result = FakeVariant::Object(&addIns);
            return S_OK;
        });
        added.BeforeEachCall([this](const Call& call) { ExpectCollectionGoneBeforeInstalled(added, call); });
    }

    void ExpectCollectionGoneBeforeInstalled(const FakeAddIn& addIn, const Call& call)
    {
        const std::string described = addIn.Describe(call);
        if (described.find(".Installed ") != std::string::npos) {
            EXPECT_EQ(addIns.RefCount(), 1u) << "collection still held at " << described;
        }
    }

    FakeDispatch application;
};

TEST_F(AddInOperations, InstallOfANewFileAddsItWithTheGivenPath)
{
    List(L"Other.xll", L"C:\\Lib\\Other.xll");
    addIns.added = FakeVariant::Object(&added);
    {
        const ExcelApp excel(Hold(&application));
        EXPECT_TRUE(InstallAddIn(excel, Bstr(L"C:\\x.xll")).installed);
    }
    EXPECT_EQ(journal, (Journal{"Application.AddIns get", kCount, ItemCall(1), kName, kFullName,
                                "AddIns.Add method \"C:\\x.xll\" true", kFullName, "AddIn.Installed put true",
                                kInstalledGet}));
    EXPECT_EQ(application.RefCount(), 1u);
    ExpectAtRest();
}

// ---- Installing a file not yet listed -------------------------------------------

class InstallNotListed : public AddInOperations, public testing::WithParamInterface<int> {};

TEST_P(InstallNotListed, WalksEveryItemThenAddsAndInstalls)
{
    const int listed = GetParam();
    Journal expected{"Application.AddIns get", kCount};
    for (int i = 1; i <= listed; ++i) {
        List(L"Other" + std::to_wstring(i) + L".xll", L"C:\\Lib\\Other" + std::to_wstring(i) + L".xll");
        expected.insert(expected.end(), {ItemCall(i), kName, kFullName});
    }
    expected.insert(expected.end(),
                    {"AddIns.Add method \"C:\\x.xll\" true", kFullName, "AddIn.Installed put true", kInstalledGet});
    addIns.added = FakeVariant::Object(&added);
    {
        const ExcelApp excel(Hold(&application));
        EXPECT_TRUE(InstallAddIn(excel, Bstr(L"C:\\x.xll")).installed);
    }
    EXPECT_TRUE(added.installed) << "the added item was not the one installed";
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(application.RefCount(), 1u);
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(ListLengths, InstallNotListed, testing::Values(0, 1, 3));

// ---- No collection -----------------------------------------------------------------

struct MissingAddInsCase {
    const char* label;
    FakeVariant (*addIns)(FakeUnknown& plain);
};

void PrintTo(const MissingAddInsCase& c, std::ostream* out)
{
    *out << c.label;
}

class MissingAddIns : public AddInOperations, public testing::WithParamInterface<MissingAddInsCase> {};

TEST_P(MissingAddIns, IsRaisedAsEPointerByEveryOperation)
{
    FakeUnknown plain;
    application.On(L"AddIns", [this, &plain](const Call&, FakeVariant& result) {
        result = GetParam().addIns(plain);
        return S_OK;
    });
    {
        const ExcelApp excel(Hold(&application));
        EXPECT_EQ(RaisedBy([&] { GetAddIns(excel); }), E_POINTER);
        EXPECT_EQ(RaisedBy([&] { InstallAddIn(excel, Bstr(L"C:\\x.xll")); }), E_POINTER);
        EXPECT_EQ(RaisedBy([&] { UninstallAddIn(excel, Bstr(L"x.xll")); }), E_POINTER);
        EXPECT_EQ(RaisedBy([&] { IsAddInInstalled(excel, Bstr(L"x.xll")); }), E_POINTER);
    }
    EXPECT_EQ(journal, Journal(4, "Application.AddIns get"));
    EXPECT_EQ(plain.RefCount(), 1u);
    EXPECT_EQ(application.RefCount(), 1u);
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(Results, MissingAddIns,
                         testing::Values(MissingAddInsCase{"VT_DISPATCH null",
                                                           [](FakeUnknown&) { return FakeVariant::Object(nullptr); }},
                                         MissingAddInsCase{"object without IDispatch", [](FakeUnknown& plain) {
                                                               return FakeVariant::Unknown(&plain);
                                                           }}));

struct OperationCase {
    const char* label;
    bool listed;
    bool installedBefore;
    bool (*operation)(const ExcelApp&, const BstrValue&);
    bool result;
    std::vector<std::string> tail;  // calls after the lookup
};

void PrintTo(const OperationCase& c, std::ostream* out)
{
    *out << c.label;
}

// An install is of a file: the wanted text is its name, the path its own.
bool Install(const ExcelApp& excel, const BstrValue&)
{
    return InstallAddIn(excel, Bstr(L"C:\\Lib\\Tool.xll")).installed;
}

class AddInOperation : public AddInOperations, public testing::WithParamInterface<OperationCase> {};

TEST_P(AddInOperation, ChangesAndReadsBackTheListedAddIn)
{
    if (GetParam().listed) {
        FakeAddIn& tool = List(L"Tool.xll", L"C:\\Lib\\Tool.xll", GetParam().installedBefore);
        tool.BeforeEachCall([this, &tool](const Call& call) { ExpectCollectionGoneBeforeInstalled(tool, call); });
    }
    {
        const ExcelApp excel(Hold(&application));
        EXPECT_EQ(GetParam().operation(excel, Bstr(L"TOOL.XLL")), GetParam().result);
    }
    Journal expected{"Application.AddIns get", kCount};
    if (GetParam().listed) {
        expected.insert(expected.end(), {ItemCall(1), kName});
    }
    expected.insert(expected.end(), GetParam().tail.begin(), GetParam().tail.end());
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(application.RefCount(), 1u);
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, AddInOperation,
    testing::Values(
        OperationCase{"InstallListed", true, false, &Install, true, {kFullName, "AddIn.Installed put true", kInstalledGet}},
        OperationCase{"ReinstallInstalled", true, true, &Install, true,
                      {kFullName, "AddIn.Installed put true", kInstalledGet}},
        OperationCase{"UninstallListed", true, true, &UninstallAddIn, true, {"AddIn.Installed put false", kInstalledGet}},
        OperationCase{"UninstallUnlisted", false, false, &UninstallAddIn, true, {}},
        OperationCase{"TestInstalled", true, true, &IsAddInInstalled, true, {kInstalledGet}},
        OperationCase{"TestNotInstalled", true, false, &IsAddInInstalled, false, {kInstalledGet}},
        OperationCase{"TestUnlisted", false, false, &IsAddInInstalled, false, {}}),
    [](const testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.label); });

// ---- Finding a listed add-in -----------------------------------------------------

struct Listed {
    std::wstring name;
    std::wstring fullName;
};

struct LookupCase {
    const char* label;
    std::vector<Listed> listed;
    std::wstring wanted;
    std::vector<int> found;  // indexes into listed
    Journal journal;
};

void PrintTo(const LookupCase& c, std::ostream* out)
{
    *out << c.label;
}

class FindListed : public AddInList, public testing::WithParamInterface<LookupCase> {};

TEST_P(FindListed, KeepsEveryMatchingNameOrFullName)
{
    const LookupCase& c = GetParam();
    for (const Listed& listed : c.listed) {
        List(listed.name, listed.fullName);
    }
    std::vector<IDispatch*> expected;
    for (const int index : c.found) {
        kept.insert(&items[static_cast<std::size_t>(index)]);
        expected.push_back(&items[static_cast<std::size_t>(index)]);
    }
    {
        std::vector<IDispatch*> found;
        for (const ListedAddIn& addIn : FindAddIns(Hold(&addIns), Bstr(c.wanted))) {
            found.push_back(addIn.Item().get());
        }
        EXPECT_EQ(found, expected);
    }
    EXPECT_EQ(journal, c.journal);
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FindListed,
    testing::Values(
        LookupCase{"name in other ASCII case",
                   {{L"Other.xll", L"C:\\Other.xll"}, {L"Tool.XLL", L"C:\\Lib\\Tool.XLL"}},
                   L"tool.xll",
                   {1},
                   {kCount, ItemCall(1), kName, kFullName, ItemCall(2), kName}},
        // Names are compared as the file system compares them: a letter
        // outside ASCII in other case is the same name, as it is one file.
        LookupCase{"a non-ASCII letter in other case",
                   {{L"caf\u00E9.xll", L"C:\\caf\u00E9.xll"}},
                   L"CAF\u00C9.xll",
                   {0},
                   {kCount, ItemCall(1), kName}},
        LookupCase{"a non-ASCII letter in other case in a full path",
                   {{L"Tool.xll", L"C:\\Caf\u00E9\\Tool.xll"}},
                   L"c:\\CAF\u00C9\\tool.xll",
                   {0},
                   {kCount, ItemCall(1), kName, kFullName}},
        LookupCase{"a name with the blanks and dots a file name cannot end with",
                   {{L"Tool.xll", L"C:\\Lib\\Tool.xll"}},
                   L"Tool.xll. ",
                   {0},
                   {kCount, ItemCall(1), kName, kFullName}},
        LookupCase{"a path with slashes and a trailing blank, of a file that is gone",
                   {{L"Tool.xll", L"C:\\Gone\\Tool.xll"}, {L"Tool.xll", L"C:\\Other\\Tool.xll"}},
                   L"C:/Gone/Tool.xll ",
                   {0},
                   {kCount, ItemCall(1), kName, kFullName, ItemCall(2), kName, kFullName}},
        LookupCase{"full name after the name failed",
                   {{L"Tool", L"C:\\Lib\\Tool.xll"}},
                   L"c:\\lib\\TOOL.XLL",
                   {0},
                   {kCount, ItemCall(1), kName, kFullName}},
        LookupCase{"both of two matches, and what follows them",
                   {{L"A.xll", L"C:\\A.xll"}, {L"Tool.xll", L"C:\\1\\Tool.xll"}, {L"TOOL.XLL", L"C:\\2\\Tool.xll"},
                    {L"B.xll", L"C:\\B.xll"}},
                   L"Tool.xll",
                   {1, 2},
                   {kCount, ItemCall(1), kName, kFullName, ItemCall(2), kName, ItemCall(3), kName, ItemCall(4), kName,
                    kFullName}},
        LookupCase{"a name and another item's full name",
                   {{L"Tool.xll", L"C:\\1\\Tool.xll"}, {L"Other", L"Tool.XLL"}},
                   L"tool.xll",
                   {0, 1},
                   {kCount, ItemCall(1), kName, ItemCall(2), kName, kFullName}},
        LookupCase{"empty list", {}, L"Tool.xll", {}, {kCount}},
        LookupCase{"empty text matches an empty name",
                   {{L"A.xll", L"C:\\A.xll"}, {L"", L"C:\\B.xll"}},
                   L"",
                   {1},
                   {kCount, ItemCall(1), kName, kFullName, ItemCall(2), kName}},
        LookupCase{"empty text matches an empty full name",
                   {{L"A.xll", L""}},
                   L"",
                   {0},
                   {kCount, ItemCall(1), kName, kFullName}},
        LookupCase{"empty text matches nothing else",
                   {{L"A.xll", L"C:\\A.xll"}},
                   L"",
                   {},
                   {kCount, ItemCall(1), kName, kFullName}},
        LookupCase{"a prefix is no match",
                   {{L"Tool.xll", L"C:\\Tool.xll"}},
                   L"Tool",
                   {},
                   {kCount, ItemCall(1), kName, kFullName}}));

// ---- Two versions of one add-in -------------------------------------------------

const wchar_t v1[] = L"C:\\Pricing\\1.0\\Pricing.xll";
const wchar_t v2[] = L"C:\\Pricing\\2.0\\Pricing.xll";

// An install of 2.0 where 1.0 may be listed and installed. The walk reads
// every item's name (and full name where the name differs); the collection is
// let go before any Installed call.
struct UpgradeCase {
    const char* label;
    bool v1Installed;
    bool v2Listed;            // else Add gives it
    bool addGivesV1;          // Add answers with 1.0's item (a list keyed by name)
    bool v1RefusesUninstall;  // its Installed put changes nothing
    bool v2RefusesInstall;
    HRESULT v2PutFails;       // S_OK: none
    bool installed;
    HRESULT raised;
    std::vector<std::wstring> replaced;
    bool v1InstalledAfter;
    bool v2InstalledAfter;
    Journal tail;             // after "AddIns get", Count and the walk over 1.0 and 2.0 (when listed)
    bool v2PutGoesThroughReadSaysNot = false;  // its put installs it, its read says it did not
    // 2.0 listed twice: a twin of it listed between 1.0 and it.
    bool v2Twin = false;
    bool v2TwinInstalled = false;
    bool v2Installed = false;  // before the run, where listed
    bool v2TwinInstalledAfter = false;
};

void PrintTo(const UpgradeCase& c, std::ostream* out)
{
    *out << c.label;
}

// What the install tells as it goes, in the journal of the calls: each step
// must come before the call that may not return.
class JournaledProgress final : public InstallProgress {
public:
    explicit JournaledProgress(Journal& journal) : journal(journal) {}
    void Replacing(std::wstring_view fullName) noexcept override
    {
        journal.push_back("told replacing " + test::Utf8(fullName.data(), fullName.size()));
    }
    void Installed() noexcept override { journal.push_back("told installed"); }
    void RolledBack(bool restored) noexcept override
    {
        journal.push_back(restored ? "told rolled back" : "told not all rolled back");
    }

private:
    Journal& journal;
};

class Upgrade : public AddInOperations, public testing::WithParamInterface<UpgradeCase> {};

TEST_P(Upgrade, MakesTheFileTheInstalledAddInOfItsName)
{
    const UpgradeCase& c = GetParam();
    FakeAddIn& old = List(L"Pricing.xll", v1, c.v1Installed);
    old.ignorePuts = c.v1RefusesUninstall;
    kept.insert(&old);
    FakeAddIn* twin = nullptr;
    if (c.v2Twin) {
        twin = &List(L"Pricing.xll", v2, c.v2TwinInstalled);
        kept.insert(twin);
    }
    FakeAddIn* fresh = &added;
    if (c.v2Listed) {
        fresh = &List(L"Pricing.xll", v2, c.v2Installed);
        kept.insert(fresh);
    } else if (c.addGivesV1) {
        addIns.added = FakeVariant::Object(&old);
    } else {
        added.name = L"Pricing.xll";
        added.fullName = v2;
        addIns.added = FakeVariant::Object(&added);
    }
    fresh->ignorePuts = c.v2RefusesInstall;
    if (c.v2PutGoesThroughReadSaysNot) {
        fresh->reportInstalled = FakeVariant::Bool(false);
    }
    if (FAILED(c.v2PutFails)) {
        fresh->Fail(L"Installed", c.v2PutFails);
    }
    InstallOutcome outcome;
    JournaledProgress progress(journal);
    EXPECT_EQ(RaisedBy([&] {
                  const ExcelApp excel(Hold(&application));
                  outcome = InstallAddIn(excel, Bstr(v2), &progress);
              }),
              c.raised);
    EXPECT_EQ(outcome.installed, c.installed);
    EXPECT_EQ(outcome.replaced, c.replaced);
    EXPECT_EQ(outcome.failure.empty(), c.installed || FAILED(c.raised) || (!c.v1RefusesUninstall && !c.addGivesV1))
        << test::Utf8(outcome.failure.data(), outcome.failure.size());
    EXPECT_EQ(old.installed, c.v1InstalledAfter);
    EXPECT_EQ(fresh->installed, c.v2InstalledAfter);
    if (twin != nullptr) {
        EXPECT_EQ(twin->installed, c.v2TwinInstalledAfter);
    }
    Journal expected{"Application.AddIns get", kCount, ItemCall(1), kName};
    if (c.v2Twin) {
        expected.insert(expected.end(), {ItemCall(2), kName});
    }
    if (c.v2Listed) {
        expected.insert(expected.end(), {ItemCall(c.v2Twin ? 3 : 2), kName});
    }
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(application.RefCount(), 1u);
    ExpectAtRest();
}

const char* const kPutTrue = "AddIn.Installed put true";
const char* const kPutFalse = "AddIn.Installed put false";
const std::string kAddV2 = "AddIns.Add method \"C:\\Pricing\\2.0\\Pricing.xll\" true";

const std::string kToldReplacingV1 = "told replacing C:\\Pricing\\1.0\\Pricing.xll";
const char* const kToldInstalled = "told installed";
const char* const kToldRolledBack = "told rolled back";

INSTANTIATE_TEST_SUITE_P(
    Cases, Upgrade,
    testing::Values(
        UpgradeCase{"ListedOverInstalled", true, true, false, false, false, S_OK, true, S_OK, {v1}, false, true,
                    {kFullName, kFullName, kInstalledGet, kToldReplacingV1, kPutFalse, kInstalledGet, kPutTrue,
                     kInstalledGet, kToldInstalled}},
        UpgradeCase{"AddedOverInstalled", true, false, false, false, false, S_OK, true, S_OK, {v1}, false, true,
                    {kFullName, kAddV2, kFullName, kInstalledGet, kToldReplacingV1, kPutFalse, kInstalledGet,
                     kPutTrue, kInstalledGet, kToldInstalled}},
        UpgradeCase{"ListedOverNotInstalled", false, true, false, false, false, S_OK, true, S_OK, {}, false, true,
                    {kFullName, kFullName, kInstalledGet, kPutTrue, kInstalledGet, kToldInstalled}},
        UpgradeCase{"AddedOverNotInstalled", false, false, false, false, false, S_OK, true, S_OK, {}, false, true,
                    {kFullName, kAddV2, kFullName, kInstalledGet, kPutTrue, kInstalledGet, kToldInstalled}},
        UpgradeCase{"AddGivesTheOtherFilesItem", true, false, true, false, false, S_OK, false, S_OK, {}, true, false,
                    {kFullName, kAddV2, kFullName}},
        UpgradeCase{"NewOneRefusesSoTheOldIsInstalledAgain", true, true, false, false, true, S_OK, false, S_OK, {},
                    true, false,
                    {kFullName, kFullName, kInstalledGet, kToldReplacingV1, kPutFalse, kInstalledGet, kPutTrue,
                     kInstalledGet, kPutFalse, kPutTrue, kToldRolledBack}},
        UpgradeCase{"NewOneFailsSoTheOldIsInstalledAgain", true, true, false, false, false, E_FAIL, false, E_FAIL, {},
                    true, false,
                    {kFullName, kFullName, kInstalledGet, kToldReplacingV1, kPutFalse, kInstalledGet, kPutTrue,
                     kPutFalse, kPutTrue, kToldRolledBack}},
        // Whatever its read says, the new one is not left installed beside the old.
        UpgradeCase{"NewOnesReadSaysNotInstalledSoItIsUndone", true, true, false, false, false, S_OK, false, S_OK, {},
                    true, false,
                    {kFullName, kFullName, kInstalledGet, kToldReplacingV1, kPutFalse, kInstalledGet, kPutTrue,
                     kInstalledGet, kPutFalse, kPutTrue, kToldRolledBack},
                    true},
        UpgradeCase{"OldOneStaysInstalled", true, true, false, true, false, S_OK, false, S_OK, {}, true, false,
                    {kFullName, kFullName, kInstalledGet, kToldReplacingV1, kPutFalse, kInstalledGet, kPutTrue,
                     kToldRolledBack}},
        // The file listed twice, the second copy installed: that copy is the
        // target, left loaded; the first is no other version to replace.
        UpgradeCase{"ListedTwiceTheInstalledCopyStays", true, true, false, false, false, S_OK, true, S_OK, {v1}, false,
                    true,
                    {kFullName, kFullName, kFullName, kInstalledGet, kInstalledGet, kInstalledGet, kToldReplacingV1,
                     kPutFalse, kInstalledGet, kInstalledGet, kPutTrue, kInstalledGet, kToldInstalled},
                    false, true, false, true, false},
        // Both copies installed: the first stays, the second is set not
        // installed, and neither is told as replaced by the other.
        UpgradeCase{"ListedTwiceBothInstalled", false, true, false, false, false, S_OK, true, S_OK, {}, false, false,
                    {kFullName, kFullName, kFullName, kInstalledGet, kInstalledGet, kInstalledGet, kPutFalse,
                     kInstalledGet, kPutTrue, kInstalledGet, kToldInstalled},
                    false, true, true, true, true}),
    [](const testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.label); });

// Uninstalling by name goes on past an add-in whose change fails, and the
// first failure is reported at the end.
TEST_F(AddInOperations, UninstallGoesOnPastAFailureAndRaisesIt)
{
    FakeAddIn& first = List(L"Pricing.xll", v1, true);
    FakeAddIn& second = List(L"Pricing.xll", v2, true);
    kept = {&first, &second};
    first.Fail(L"Installed", RPC_E_DISCONNECTED);
    EXPECT_EQ(RaisedBy([&] {
                  const ExcelApp excel(Hold(&application));
                  UninstallAddIn(excel, Bstr(L"pricing.xll"));
              }),
              RPC_E_DISCONNECTED);
    EXPECT_FALSE(second.installed) << "the second was not uninstalled";
    EXPECT_EQ(journal, (Journal{"Application.AddIns get", kCount, ItemCall(1), kName, ItemCall(2), kName, kPutFalse,
                                kPutFalse, kInstalledGet}));
    ExpectAtRest();
}

// ---- Installed state ---------------------------------------------------------------

TEST_F(AddInList, ReinstallingAListedAddInPutsAndReadsAgain)
{
    FakeAddIn& tool = List(L"Tool.xll", L"C:\\Tool.xll", true);
    {
        const std::vector<ListedAddIn> found = FindAddIns(Hold(&addIns), Bstr(L"TOOL.xll"));
        ASSERT_EQ(found.size(), 1u);
        const DispatchPtr& addIn = found[0].Item();
        ASSERT_EQ(addIn.get(), static_cast<IDispatch*>(&tool));
        EXPECT_EQ(tool.RefCount(), 2u);
        SetInstalled(addIn, true);
        EXPECT_TRUE(GetInstalled(addIn));
    }
    EXPECT_EQ(journal, (Journal{kCount, ItemCall(1), kName, "AddIn.Installed put true", kInstalledGet}));
    ExpectAtRest();
}

struct ReadBackCase {
    const char* label;
    bool before;
    bool put;
    bool ignorePuts;
    bool readBack;
};

void PrintTo(const ReadBackCase& c, std::ostream* out)
{
    *out << c.label;
}

class InstalledReadBack : public AddInList, public testing::WithParamInterface<ReadBackCase> {};

TEST_P(InstalledReadBack, IsWhatTheApplicationReportsNotWhatWasPut)
{
    const ReadBackCase& c = GetParam();
    FakeAddIn& tool = List(L"Tool.xll", L"C:\\Tool.xll", c.before);
    tool.ignorePuts = c.ignorePuts;
    {
        const DispatchPtr addIn = Hold(&tool);
        SetInstalled(addIn, c.put);
        EXPECT_EQ(GetInstalled(addIn), c.readBack);
    }
    EXPECT_EQ(journal, (Journal{c.put ? "AddIn.Installed put true" : "AddIn.Installed put false", kInstalledGet}));
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(States, InstalledReadBack,
                         testing::Values(ReadBackCase{"install", false, true, false, true},
                                         ReadBackCase{"install refused", false, true, true, false},
                                         ReadBackCase{"uninstall", true, false, false, false},
                                         ReadBackCase{"uninstall refused", true, false, true, true}));

struct ReportCase {
    const char* label;
    FakeVariant (*report)(FakeDispatch& someObject);
    int installed;  // 1 / 0; -1: as VariantChangeType to VT_BOOL says
};

void PrintTo(const ReportCase& c, std::ostream* out)
{
    *out << c.label;
}

class InstalledReport : public AddInList, public testing::WithParamInterface<ReportCase> {};

TEST_P(InstalledReport, ReadsAsTruth)
{
    FakeDispatch someObject;
    const FakeVariant report = GetParam().report(someObject);
    HRESULT expectedError = S_OK;
    bool expected = GetParam().installed == 1;
    if (GetParam().installed < 0) {
        VARIANT converted;
        VariantInit(&converted);
        expectedError = VariantChangeType(&converted, const_cast<VARIANT*>(&report.get()), 0, VT_BOOL);
        expected = SUCCEEDED(expectedError) && V_BOOL(&converted) != VARIANT_FALSE;
        VariantClear(&converted);
    }
    FakeAddIn& tool = List(L"Tool.xll", L"C:\\Tool.xll", !expected);
    tool.reportInstalled = report;
    bool installed = !expected;
    EXPECT_EQ(RaisedBy([&] { installed = GetInstalled(Hold(&tool)); }), expectedError);
    if (SUCCEEDED(expectedError)) {
        EXPECT_EQ(installed, expected);
    }
    EXPECT_EQ(journal, Journal{kInstalledGet});
    EXPECT_EQ(someObject.RefCount(), 1u);
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(
    Reports, InstalledReport,
    testing::Values(ReportCase{"VT_BOOL true", [](FakeDispatch&) { return FakeVariant::Bool(true); }, 1},
                    ReportCase{"VT_BOOL false", [](FakeDispatch&) { return FakeVariant::Bool(false); }, 0},
                    ReportCase{"VT_BOOL 1", [](FakeDispatch&) { return FakeVariant::BoolBits(1); }, 1},
                    ReportCase{"VT_I4 1", [](FakeDispatch&) { return FakeVariant::I4(1); }, 1},
                    ReportCase{"VT_I4 0", [](FakeDispatch&) { return FakeVariant::I4(0); }, 0},
                    ReportCase{"VT_EMPTY", [](FakeDispatch&) { return FakeVariant::Empty(); }, 0},
                    ReportCase{"VT_DISPATCH null", [](FakeDispatch&) { return FakeVariant::Object(nullptr); }, 0},
                    ReportCase{"VT_DISPATCH object", [](FakeDispatch& o) { return FakeVariant::Object(&o); }, 1},
                    ReportCase{"VT_BSTR True", [](FakeDispatch&) { return FakeVariant::Text(L"True"); }, -1},
                    ReportCase{"VT_BSTR no", [](FakeDispatch&) { return FakeVariant::Text(L"no"); }, -1}));

// ---- Single member calls -------------------------------------------------------------

TEST_F(AddInList, GetItemCountsFromZeroAndGetCountReadsCount)
{
    List(L"A.xll", L"C:\\A.xll");
    List(L"B.xll", L"C:\\B.xll");
    FakeAddIn& third = List(L"C.xll", L"C:\\C.xll");
    {
        const DispatchPtr collection = Hold(&addIns);
        EXPECT_EQ(GetCount(collection), 3);
        EXPECT_EQ(GetItem(collection, 2).get(), static_cast<IDispatch*>(&third));
    }
    EXPECT_EQ(journal, (Journal{kCount, ItemCall(3)}));
    ExpectAtRest();
}

struct MissingItemCase {
    const char* label;
    FakeVariant (*item)(FakeUnknown& plain);
    bool fromSystem;  // the system's conversion to an object may refuse it first
};

void PrintTo(const MissingItemCase& c, std::ostream* out)
{
    *out << c.label;
}

class MissingItem : public AddInList, public testing::WithParamInterface<MissingItemCase> {};

TEST_P(MissingItem, IsRaisedNeverCalledThrough)
{
    FakeUnknown plain;
    addIns.items.push_back(GetParam().item(plain));
    HRESULT expected = GetParam().fromSystem ? test::SystemNoObjectConversion(addIns.items.back().get()) : S_OK;
    if (expected == S_OK) {
        expected = E_POINTER;
    }
    EXPECT_EQ(RaisedBy([&] { GetItem(Hold(&addIns), 0); }), expected);
    EXPECT_EQ(RaisedBy([&] { FindAddIns(Hold(&addIns), Bstr(L"Tool.xll")); }), expected);
    EXPECT_EQ(journal, (Journal{ItemCall(1), kCount, ItemCall(1)}));
    EXPECT_EQ(plain.RefCount(), 1u);
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(Items, MissingItem,
                         testing::Values(MissingItemCase{"VT_EMPTY", [](FakeUnknown&) { return FakeVariant::Empty(); }, true},
                                         MissingItemCase{"VT_DISPATCH null",
                                                         [](FakeUnknown&) { return FakeVariant::Object(nullptr); },
                                                         false},
                                         MissingItemCase{"object without IDispatch",
                                                         [](FakeUnknown& plain) { return FakeVariant::Unknown(&plain); },
                                                         false}));

// What Add hands back when it is no usable add-in. A null object, or one
// without IDispatch, is no add-in (null); any other value, nothing at all
// included, is refused as the system's conversion to an object refuses it.
struct AddResultCase {
    const char* label;
    FakeVariant (*result)(FakeUnknown& plain);
    bool fromSystem;
};

void PrintTo(const AddResultCase& c, std::ostream* out)
{
    *out << c.label;
}

class AddGivesNoAddIn : public AddInOperations, public testing::WithParamInterface<AddResultCase> {};

TEST_P(AddGivesNoAddIn, LeavesNothingToInstall)
{
    FakeUnknown plain;
    addIns.added = GetParam().result(plain);
    const HRESULT expectedError =
        GetParam().fromSystem ? test::SystemNoObjectConversion(addIns.added.get()) : S_OK;
    InstallOutcome outcome;
    outcome.installed = true;
    EXPECT_EQ(RaisedBy([&] {
                  const ExcelApp excel(Hold(&application));
                  outcome = InstallAddIn(excel, Bstr(L"C:\\x.xll"));
              }),
              expectedError);
    EXPECT_FALSE(outcome.installed && SUCCEEDED(expectedError));
    EXPECT_EQ(journal, (Journal{"Application.AddIns get", kCount, "AddIns.Add method \"C:\\x.xll\" true"}));
    EXPECT_EQ(plain.RefCount(), 1u);
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(
    Results, AddGivesNoAddIn,
    testing::Values(AddResultCase{"VT_EMPTY", [](FakeUnknown&) { return FakeVariant::Empty(); }, true},
                    AddResultCase{"VT_DISPATCH null", [](FakeUnknown&) { return FakeVariant::Object(nullptr); }, false},
                    AddResultCase{"object without IDispatch",
                                  [](FakeUnknown& plain) { return FakeVariant::Unknown(&plain); }, false},
                    AddResultCase{"VT_BSTR", [](FakeUnknown&) { return FakeVariant::Text(L"C:\\x.xll"); }, true},
                    AddResultCase{"VT_I4", [](FakeUnknown&) { return FakeVariant::I4(1); }, true}));

// ---- A failing member ------------------------------------------------------------------

enum class Target { Collection, ListedItems, AddedItem };

struct FailingMemberCase {
    const char* label;
    Target target;
    const wchar_t* member;
    HRESULT hr;
    std::size_t calls;  // journal entries up to the failing one
};

void PrintTo(const FailingMemberCase& c, std::ostream* out)
{
    *out << c.label;
}

class FailingMember : public AddInOperations, public testing::WithParamInterface<FailingMemberCase> {};

TEST_P(FailingMember, RaisesItsHresultAndReleasesEveryReference)
{
    const FailingMemberCase& c = GetParam();
    List(L"A.xll", L"C:\\A.xll");
    List(L"B.xll", L"C:\\B.xll");
    addIns.added = FakeVariant::Object(&added);
    switch (c.target) {
    case Target::Collection:
        addIns.Fail(c.member, c.hr);
        break;
    case Target::ListedItems:
        for (FakeAddIn& item : items) {
            item.Fail(c.member, c.hr);
        }
        break;
    case Target::AddedItem:
        added.Fail(c.member, c.hr);
        break;
    }
    EXPECT_EQ(RaisedBy([&] {
                  const ExcelApp excel(Hold(&application));
                  InstallAddIn(excel, Bstr(L"C:\\x.xll"));
              }),
              c.hr);
    const Journal all{"Application.AddIns get",
                      kCount,
                      ItemCall(1),
                      kName,
                      kFullName,
                      ItemCall(2),
                      kName,
                      kFullName,
                      "AddIns.Add method \"C:\\x.xll\" true",
                      kFullName,
                      "AddIn.Installed put true",
                      kInstalledGet};
    EXPECT_EQ(journal, Journal(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.calls)));
    EXPECT_EQ(application.RefCount(), 1u);
    ExpectAtRest();
}

INSTANTIATE_TEST_SUITE_P(
    Members, FailingMember,
    testing::Values(FailingMemberCase{"Count", Target::Collection, L"Count", E_FAIL, 2},
                    FailingMemberCase{"Item", Target::Collection, L"Item", DISP_E_BADINDEX, 3},
                    FailingMemberCase{"Name", Target::ListedItems, L"Name", RPC_E_DISCONNECTED, 4},
                    FailingMemberCase{"FullName", Target::ListedItems, L"FullName", E_ACCESSDENIED, 5},
                    FailingMemberCase{"Add", Target::Collection, L"Add", DISP_E_EXCEPTION, 9},
                    FailingMemberCase{"AddedFullName", Target::AddedItem, L"FullName", E_FAIL, 10},
                    FailingMemberCase{"Installed", Target::AddedItem, L"Installed", E_FAIL, 11}));

// ---- Comparing names ---------------------------------------------------------------------

struct CompareCase {
    const char* label;
    const wchar_t* text;  // nullptr: no string
    std::size_t textLength;
    const wchar_t* wanted;
    std::size_t wantedLength;
    bool equal;
};

void PrintTo(const CompareCase& c, std::ostream* out)
{
    *out << c.label;
}

BstrValue Optional(const wchar_t* text, std::size_t length)
{
    return text == nullptr ? BstrValue() : Bstr(std::wstring(text, length));
}

class NoCaseComparison : public testing::TestWithParam<CompareCase> {};

// As the file system compares names: every letter by its upper case in the
// system's table, not ASCII letters alone.
TEST_P(NoCaseComparison, ComparesAsTheFileSystemComparesNamesBothWays)
{
    const CompareCase& c = GetParam();
    const BstrValue text = Optional(c.text, c.textLength);
    const BstrValue wanted = Optional(c.wanted, c.wantedLength);
    EXPECT_EQ(EqualsNoCase(text, wanted), c.equal);
    EXPECT_EQ(EqualsNoCase(wanted, text), c.equal);
}

// Two literals with their whole lengths, embedded NULs included.
template <std::size_t N, std::size_t M>
CompareCase Texts(const char* label, const wchar_t (&text)[N], const wchar_t (&wanted)[M], bool equal)
{
    return CompareCase{label, text, N - 1, wanted, M - 1, equal};
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NoCaseComparison,
    testing::Values(Texts("ASCII letters in other case", L"Tool.XLL", L"tool.xll", true),
                    Texts("a and z at the ends of the range", L"azAZ", L"AZaz", true),
                    Texts("other letters", L"abc", L"abd", false),
                    Texts("a prefix", L"ab", L"abc", false),
                    Texts("both empty", L"", L"", true),
                    CompareCase{"no string and empty", nullptr, 0, L"", 0, true},
                    CompareCase{"no string at all", nullptr, 0, nullptr, 0, true},
                    CompareCase{"no string and text", nullptr, 0, L"a", 1, false},
                    Texts("non-ASCII letter in other case", L"caf\u00E9", L"CAF\u00C9", true),
                    Texts("non-ASCII letter in the same case", L"caf\u00E9", L"CAF\u00E9", true),
                    Texts("y with diaeresis", L"\u00FF", L"\u0178", true),
                    // The table gives dotless i no upper case of its own: it stays apart.
                    Texts("dotless i", L"\u0131", L"I", false),
                    Texts("Kelvin sign, an upper case of its own", L"\u212A", L"k", false),
                    Texts("Cyrillic in other case", L"\u0444\u0430\u0439\u043B", L"\u0424\u0410\u0419\u041B", true),
                    Texts("brackets 0x20 apart", L"[a]", L"{A}", false),
                    Texts("at sign and grave accent 0x20 apart", L"@", L"`", false),
                    Texts("embedded NUL counts", L"a\0b", L"A\0B", true),
                    Texts("after an embedded NUL", L"a\0b", L"a\0c", false)));

}  // namespace
}  // namespace addin
