// Checks the stand-in automation server itself, through the real COM runtime,
// so that failures in the tool's tests can be trusted to be the tool's.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../support/Process.h"
#include "../support/StandIn.h"
#include "automation/Dispatch.h"

namespace addin::test {
namespace {

// Minimal late-bound caller; owns the returned VARIANT.
struct Result {
    HRESULT hr = E_FAIL;
    VARIANT value {};
    Result() { VariantInit(&value); }
    ~Result() { VariantClear(&value); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    IDispatch* object() const { return V_VT(&value) == VT_DISPATCH ? V_DISPATCH(&value) : nullptr; }
};

void Invoke(Result& result, IDispatch* object, const wchar_t* name, WORD flags,
    std::vector<VARIANT> args = {})
{
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
    result.hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(result.hr)) {
        std::reverse(args.begin(), args.end());
        DISPID putId = DISPID_PROPERTYPUT;
        bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        DISPPARAMS params { args.data(), put ? &putId : nullptr, static_cast<UINT>(args.size()),
            put ? 1u : 0u };
        result.hr = object->Invoke(
            id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result.value, nullptr, nullptr);
    }
    for (auto& arg : args)
        VariantClear(&arg);
}

// Invoke alone, with an id got earlier: what a client does once it knows the member.
void InvokeId(Result& result, IDispatch* object, DISPID id, WORD flags)
{
    DISPPARAMS none {};
    result.hr = object->Invoke(
        id, IID_NULL, LOCALE_USER_DEFAULT, flags, &none, &result.value, nullptr, nullptr);
}

DISPID IdOf(IDispatch* object, const wchar_t* name)
{
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = { const_cast<LPOLESTR>(name) };
    object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

ULONGLONG MsSince(ULONGLONG start)
{
    return GetTickCount64() - start;
}

VARIANT Text(const std::string& text)
{
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    std::wstring wide;
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));  // ASCII paths only
    V_BSTR(&v) = SysAllocString(wide.c_str());
    return v;
}

VARIANT Flag(bool on)
{
    VARIANT v;
    V_VT(&v) = VT_BOOL;
    V_BOOL(&v) = on ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT Number(int n)
{
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = n;
    return v;
}

bool Contains(const std::vector<std::string>& journal, const std::string& line)
{
    return std::find(journal.begin(), journal.end(), line) != journal.end();
}

class StandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RegisterStandIn()); }
    static void TearDownTestSuite()
    {
        KillStrayStandIns();
        UnregisterStandIn();
    }
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_TRUE(ClearAddInList());
        WriteState({});
        ClearJournal();
    }
    void TearDown() override
    {
        CoUninitialize();
        KillStrayStandIns();
        ClearAddInList();
    }

    // Owned, so a failed assertion that leaves the test still releases it.
    static DispatchPtr Launch()
    {
        CLSID clsid {};
        DispatchPtr app;
        if (SUCCEEDED(CLSIDFromProgID(L"Excel.Application", &clsid)))
            CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, app.put_void());
        return app;
    }

    static std::string MakeFile(const std::string& name)
    {
        std::string path = StandInDir() + "\\" + name;
        WriteAddIn(path);
        return path;
    }
};

TEST_F(StandInTest, InstallsAnAddInAndQuits)
{
    std::string xll = MakeFile("a.xll");
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result workbooks, workbook, addIns, count, addIn, put, installed, name, quit;
        Invoke(workbooks, app.get(), L"Workbooks", DISPATCH_PROPERTYGET);
        ASSERT_NE(workbooks.object(), nullptr);
        Invoke(workbook, workbooks.object(), L"Add", DISPATCH_PROPERTYGET);
        EXPECT_NE(workbook.object(), nullptr);
        Invoke(addIns, app.get(), L"addins", DISPATCH_PROPERTYGET);
        ASSERT_NE(addIns.object(), nullptr);
        Invoke(count, addIns.object(), L"Count", DISPATCH_PROPERTYGET);
        EXPECT_EQ(V_I4(&count.value), 0);
        Invoke(addIn, addIns.object(), L"Add", DISPATCH_METHOD, { Text(xll), Flag(true) });
        ASSERT_NE(addIn.object(), nullptr);
        Invoke(put, addIn.object(), L"Installed", DISPATCH_PROPERTYPUT, { Flag(true) });
        EXPECT_EQ(put.hr, S_OK);
        Invoke(installed, addIn.object(), L"Installed", DISPATCH_PROPERTYGET);
        EXPECT_EQ(V_BOOL(&installed.value), VARIANT_TRUE);
        Invoke(name, addIn.object(), L"Name", DISPATCH_PROPERTYGET);
        EXPECT_STREQ(V_BSTR(&name.value), L"a.xll");
        Invoke(quit, app.get(), L"Quit", DISPATCH_METHOD);
        EXPECT_EQ(quit.hr, S_OK);
    }
    app.reset();

    auto journal = ReadJournal();
    ASSERT_TRUE(WaitProcessExit(JournalPid(journal), 3000));
    journal = ReadJournal();
    std::vector<std::string> expected = { "Application.Workbooks get", "Workbooks.Add get",
        "Application.AddIns get", "AddIns.Count get", "AddIns.Add method \"" + xll + "\" true",
        "AddIn.Installed put true", "AddIn.Installed get", "AddIn.Name get",
        "Application.Quit method", "exit held=0 reason=quit" };
    ASSERT_EQ(journal.size(), expected.size() + 1);
    EXPECT_EQ(journal[0].rfind("start mode=com pid=", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(journal.begin() + 1, journal.end()), expected);

    StandInState state = ReadState();
    ASSERT_EQ(state.addIns.size(), 1u);
    EXPECT_EQ(state.addIns[0].fullName, xll);
    EXPECT_TRUE(state.addIns[0].installed);
}

TEST_F(StandInTest, AnswersItemsAndRejectsBadCalls)
{
    StandInState setup;
    setup.addIns.push_back({ "C:\\addins\\one.xll", true });
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result addIns, item, fullName, outOfRange, methodOnProperty, putOnReadOnly, unknown;
        Invoke(addIns, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        ASSERT_NE(addIns.object(), nullptr);
        Invoke(item, addIns.object(), L"Item", DISPATCH_PROPERTYGET, { Text("1") });
        ASSERT_NE(item.object(), nullptr);
        Invoke(fullName, item.object(), L"FullName", DISPATCH_PROPERTYGET);
        EXPECT_STREQ(V_BSTR(&fullName.value), L"C:\\addins\\one.xll");
        Invoke(outOfRange, addIns.object(), L"Item", DISPATCH_PROPERTYGET, { Number(2) });
        EXPECT_EQ(outOfRange.hr, DISP_E_BADINDEX);
        Invoke(methodOnProperty, addIns.object(), L"Count", DISPATCH_METHOD);
        EXPECT_EQ(methodOnProperty.hr, DISP_E_MEMBERNOTFOUND);
        Invoke(putOnReadOnly, item.object(), L"Name", DISPATCH_PROPERTYPUT, { Text("x") });
        EXPECT_EQ(putOnReadOnly.hr, DISP_E_MEMBERNOTFOUND);
        Invoke(unknown, app.get(), L"Foo", DISPATCH_METHOD);
        EXPECT_EQ(unknown.hr, DISP_E_UNKNOWNNAME);
    }
    app.reset();
    auto journal = ReadJournal();
    EXPECT_TRUE(Contains(journal, "AddIns.Item get \"1\""));
    EXPECT_TRUE(Contains(journal, "AddIns.Item get 2"));
    EXPECT_TRUE(Contains(journal, "unknown Application.Foo"));
}

TEST_F(StandInTest, ResolvesRelativePathsAgainstItsOwnDirectory)
{
    MakeFile("relative.xll");  // in the state folder, which is not the stand-in's directory
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(StandInDir().c_str());
    DispatchPtr app = Launch();
    SetCurrentDirectoryA(previous);
    ASSERT_TRUE(app);
    {
        Result addIns, added;
        Invoke(addIns, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        Invoke(
            added, addIns.object(), L"Add", DISPATCH_METHOD, { Text("relative.xll"), Flag(false) });
        EXPECT_EQ(added.hr, DISP_E_EXCEPTION);
    }
    app.reset();
}

TEST_F(StandInTest, InjectedFailureIsJournaledAndKeptInState)
{
    std::string xll = MakeFile("b.xll");
    StandInState setup;
    setup.failures.push_back({ "AddIns.Count", E_FAIL });
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result addIns, count, added;
        Invoke(addIns, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        Invoke(count, addIns.object(), L"Count", DISPATCH_PROPERTYGET);
        EXPECT_EQ(count.hr, E_FAIL);
        Invoke(added, addIns.object(), L"Add", DISPATCH_METHOD, { Text(xll), Flag(false) });
        EXPECT_EQ(added.hr, S_OK);
    }
    app.reset();
    EXPECT_TRUE(Contains(ReadJournal(), "AddIns.Count get"));
    StandInState state = ReadState();
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].first, "AddIns.Count");
    EXPECT_EQ(state.failures[0].second, E_FAIL);
    EXPECT_EQ(state.addIns.size(), 1u);
}

TEST_F(StandInTest, IgnoresInstalledPutAndFailsQuitWhenToldTo)
{
    StandInState setup;
    setup.addIns.push_back({ "C:\\addins\\one.xll", false });
    setup.ignoreInstalledPut = true;
    setup.failures.push_back({ "Application.Quit", RPC_E_CALL_REJECTED });
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result workbooks, workbook, addIns, item, put, installed, quit;
        Invoke(workbooks, app.get(), L"Workbooks", DISPATCH_PROPERTYGET);
        Invoke(workbook, workbooks.object(), L"Add", DISPATCH_METHOD);
        EXPECT_NE(workbook.object(), nullptr);
        Invoke(addIns, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        Invoke(item, addIns.object(), L"Item", DISPATCH_PROPERTYGET, { Number(1) });
        ASSERT_NE(item.object(), nullptr);
        Invoke(put, item.object(), L"Installed", DISPATCH_PROPERTYPUT, { Flag(true) });
        EXPECT_EQ(put.hr, S_OK);
        Invoke(installed, item.object(), L"Installed", DISPATCH_PROPERTYGET);
        EXPECT_EQ(V_BOOL(&installed.value), VARIANT_FALSE);
        Invoke(quit, app.get(), L"Quit", DISPATCH_METHOD);
        EXPECT_EQ(quit.hr, RPC_E_CALL_REJECTED);
    }
    app.reset();
    auto journal = ReadJournal();
    EXPECT_TRUE(Contains(journal, "Workbooks.Add method"));
    EXPECT_TRUE(Contains(journal, "Application.Quit method"));
    ASSERT_FALSE(ReadState().addIns.empty());
    EXPECT_FALSE(ReadState().addIns[0].installed);
}

TEST_F(StandInTest, DiesInTheMiddleOfACall)
{
    StandInState setup;
    setup.addIns.push_back({ "C:\\addins\\one.xll", false });
    setup.deaths.push_back("AddIn.Installed");
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result addIns, item, put;
        Invoke(addIns, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        Invoke(item, addIns.object(), L"Item", DISPATCH_PROPERTYGET, { Number(1) });
        ASSERT_NE(item.object(), nullptr);
        Invoke(put, item.object(), L"Installed", DISPATCH_PROPERTYPUT, { Flag(true) });
        EXPECT_TRUE(FAILED(put.hr));
    }
    app.reset();
    auto journal = ReadJournal();
    EXPECT_TRUE(WaitProcessExit(JournalPid(journal), 3000));
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "die AddIn.Installed");
    EXPECT_FALSE(ReadState().addIns[0].installed);
}

using ListValues = std::vector<std::pair<std::wstring, std::wstring>>;

ListValues Sorted(ListValues values)
{
    std::sort(values.begin(), values.end());
    return values;
}

TEST_F(StandInTest, RegistrationNamesItsVersion)
{
    wchar_t text[64] = {};
    DWORD bytes = sizeof text;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, L"Excel.Application\\CurVer", nullptr, RRF_RT_REG_SZ, nullptr, text,
                  &bytes),
        ERROR_SUCCESS);
    EXPECT_STREQ(text, L"Excel.Application.16");
    CLSID byName {};
    CLSID byVersion {};
    ASSERT_EQ(CLSIDFromProgID(L"Excel.Application", &byName), S_OK);
    ASSERT_EQ(CLSIDFromProgID(L"Excel.Application.16", &byVersion), S_OK);
    EXPECT_TRUE(IsEqualCLSID(byName, byVersion));
}

// Installed add-ins in list order, stale OPEN values gone, other values kept.
TEST_F(StandInTest, WritesItsInstalledAddInsToTheUsersListWhenItQuits)
{
    StandInState setup;
    setup.addIns.push_back({ "C:\\addins\\one.xll", true });
    setup.addIns.push_back({ "C:\\addins\\two.xll", false });
    setup.addIns.push_back({ "C:\\add ins\\three.xll", true });
    WriteState(setup);
    ASSERT_TRUE(WriteAddInListText(L"OPEN", L"/R \"C:\\old\\a.xll\""));
    ASSERT_TRUE(WriteAddInListText(L"OPEN7", L"/R \"C:\\old\\b.xll\""));
    ASSERT_TRUE(WriteAddInListText(L"open2", L"C:\\old\\c.xll"));
    ASSERT_TRUE(WriteAddInListText(L"OPENX", L"kept"));
    ASSERT_TRUE(WriteAddInListText(L"Options", L"kept"));
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result quit;
        Invoke(quit, app.get(), L"Quit", DISPATCH_METHOD);
        EXPECT_EQ(quit.hr, S_OK);
    }
    app.reset();
    ASSERT_TRUE(WaitProcessExit(JournalPid(ReadJournal()), 10000));
    EXPECT_EQ(Sorted(ReadAddInList()),
        Sorted({ { L"OPEN", L"/R \"C:\\addins\\one.xll\"" }, { L"OPEN1", L"/R \"C:\\add ins\\three.xll\"" },
            { L"OPENX", L"kept" }, { L"Options", L"kept" } }));
}

TEST_F(StandInTest, ClosedUserInstanceWritesTheListAndNoneInstalledLeavesNoOpenValue)
{
    StandInState setup;
    setup.addIns.push_back({ "C:\\addins\\one.xll", false });
    WriteState(setup);
    ASSERT_TRUE(WriteAddInListText(L"OPEN", L"/R \"C:\\addins\\one.xll\""));
    HANDLE user = StartUserInstance();
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(StopUserInstance(user));
    EXPECT_EQ(ReadAddInList(), ListValues());
}

TEST_F(StandInTest, KilledInstanceWritesNoList)
{
    StandInState setup;
    setup.addIns.push_back({ "C:\\addins\\one.xll", true });
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    KillStrayStandIns();
    app.reset();
    EXPECT_EQ(ReadAddInList(), ListValues());
}

TEST_F(StandInTest, UserInstanceIsFoundAndReportsHeldReferences)
{
    HANDLE user = StartUserInstance();
    ASSERT_NE(user, nullptr);
    CLSID clsid {};
    ASSERT_EQ(CLSIDFromProgID(L"Excel.Application", &clsid), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(GetActiveObject(clsid, nullptr, &unknown), S_OK);
    IDispatch* app = nullptr;
    unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&app));
    unknown->Release();
    ASSERT_NE(app, nullptr);
    Result addIns;  // deliberately still held when the window closes
    Invoke(addIns, app, L"AddIns", DISPATCH_PROPERTYGET);
    app->Release();
    EXPECT_TRUE(StopUserInstance(user));
    auto journal = ReadJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front().rfind("start mode=user pid=", 0), 0u);
    EXPECT_EQ(journal.back(), "exit held=1 reason=close");
}

TEST_F(StandInTest, IgnoresCloseWhenToldTo)
{
    StandInState setup;
    setup.ignoreClose = true;
    WriteState(setup);
    const UniqueHandle user(StartUserInstance());
    ASSERT_TRUE(user.valid());
    HWND window = FindWindowA("XLMAIN", nullptr);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(user.get(), 1000), static_cast<DWORD>(WAIT_TIMEOUT));

    CLSID clsid {};
    IUnknown* unknown = nullptr;
    CLSIDFromProgID(L"Excel.Application", &clsid);
    ASSERT_EQ(GetActiveObject(clsid, nullptr, &unknown), S_OK);
    IDispatch* app = nullptr;
    unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&app));
    unknown->Release();
    ASSERT_NE(app, nullptr);
    {
        Result quit;
        Invoke(quit, app, L"Quit", DISPATCH_METHOD);
        EXPECT_EQ(quit.hr, S_OK);
    }
    app->Release();
    EXPECT_EQ(WaitForSingleObject(user.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0));
    const std::vector<std::string> written = ReadJournal();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "exit held=0 reason=quit");
}

TEST_F(StandInTest, BusyRejectsOnlyAutomationCallsUntilItsTimeIsOver)
{
    StandInState setup;
    setup.busyMs = 1500;
    WriteState(setup);
    DispatchPtr app = Launch();  // activation and reference counting go through
    ASSERT_TRUE(app);
    {
        // The busy time starts with this first call, however slow the start.
        Result early;
        Invoke(early, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        const ULONGLONG answered = GetTickCount64();  // the busy time began before this
        EXPECT_EQ(early.hr, RPC_E_CALL_REJECTED);
        auto journal = ReadJournal();
        EXPECT_TRUE(Contains(journal, "reject IDispatch.GetIDsOfNames"));
        EXPECT_FALSE(Contains(journal, "Application.AddIns get"));

        Sleep(static_cast<DWORD>(1700 - (std::min)(MsSince(answered), 1700ull)));
        Result late, quit;
        Invoke(late, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        EXPECT_EQ(late.hr, S_OK);
        EXPECT_NE(late.object(), nullptr);
        Invoke(quit, app.get(), L"Quit", DISPATCH_METHOD);
        EXPECT_EQ(quit.hr, S_OK);
    }
    app.reset();
    auto journal = ReadJournal();
    ASSERT_TRUE(WaitProcessExit(JournalPid(journal), 10000));
    journal = ReadJournal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "Application.AddIns get"), 1);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
}

TEST_F(StandInTest, IgnoresMemberCallsUntilItsTimeIsOver)
{
    const HRESULT callIgnored = static_cast<HRESULT>(0x800AC472L);
    StandInState setup;
    setup.ignoreCallsMs = 1500;
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        // The lookup goes through; the call is answered without being carried
        // out. The time of ignored calls starts with it, however slow the start.
        Result early;
        Invoke(early, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        const ULONGLONG answered = GetTickCount64();  // the time began before this
        EXPECT_EQ(early.hr, callIgnored);
        EXPECT_EQ(early.object(), nullptr);
        auto journal = ReadJournal();
        EXPECT_TRUE(Contains(journal, "ignore Application.AddIns"));
        EXPECT_FALSE(Contains(journal, "Application.AddIns get"));

        Sleep(static_cast<DWORD>(1700 - (std::min)(MsSince(answered), 1700ull)));
        Result late, quit;
        Invoke(late, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        EXPECT_EQ(late.hr, S_OK);
        EXPECT_NE(late.object(), nullptr);
        Invoke(quit, app.get(), L"Quit", DISPATCH_METHOD);
        EXPECT_EQ(quit.hr, S_OK);
    }
    app.reset();
    auto journal = ReadJournal();
    ASSERT_TRUE(WaitProcessExit(JournalPid(journal), 10000));
    journal = ReadJournal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "ignore Application.AddIns"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "Application.AddIns get"), 1);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
}

TEST_F(StandInTest, BusyAfterAMemberCountsFromTheEndOfItsFirstCall)
{
    // The call itself takes longer than the busy time that follows it.
    StandInState setup;
    setup.delays.push_back({ "AddIns.Count", 1000 });
    setup.busyAfter.push_back({ "AddIns.Count", 800 });
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result addIns;
        Invoke(addIns, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        ASSERT_NE(addIns.object(), nullptr);
        const DISPID count = IdOf(addIns.object(), L"Count");

        Result slow, byId, byName;
        ULONGLONG start = GetTickCount64();
        InvokeId(slow, addIns.object(), count, DISPATCH_PROPERTYGET);
        EXPECT_EQ(slow.hr, S_OK);
        EXPECT_GE(MsSince(start), 1000u) << "the delay was not kept";
        start = GetTickCount64();
        InvokeId(byId, addIns.object(), count, DISPATCH_PROPERTYGET);
        EXPECT_EQ(byId.hr, RPC_E_CALL_REJECTED);
        Invoke(byName, addIns.object(), L"Count", DISPATCH_PROPERTYGET);
        EXPECT_EQ(byName.hr, RPC_E_CALL_REJECTED);
        ASSERT_LT(MsSince(start), 800u) << "too slow to see the busy time";

        Sleep(1000);
        Result again;  // busy only once, so no second busy time and no delay
        InvokeId(again, addIns.object(), count, DISPATCH_PROPERTYGET);
        EXPECT_EQ(again.hr, S_OK);
    }
    app.reset();
    auto journal = ReadJournal();
    const std::vector<std::string> counts = { "AddIns.Count get", "reject IDispatch.Invoke",
        "reject IDispatch.GetIDsOfNames", "AddIns.Count get" };
    auto first = std::find(journal.begin(), journal.end(), counts.front());
    ASSERT_NE(first, journal.end());
    EXPECT_EQ(std::vector<std::string>(first, journal.end()), counts);
}

TEST_F(StandInTest, DelayedQuitAnswersLateAndStillEndsTheProcess)
{
    StandInState setup;
    setup.delays.push_back({ "Application.Quit", 1500 });
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    const ULONGLONG start = GetTickCount64();
    {
        Result quit;
        Invoke(quit, app.get(), L"Quit", DISPATCH_METHOD);
        EXPECT_EQ(quit.hr, S_OK);
    }
    EXPECT_GE(MsSince(start), 1500u);
    app.reset();
    auto journal = ReadJournal();
    ASSERT_TRUE(WaitProcessExit(JournalPid(journal), 10000));
    journal = ReadJournal();
    EXPECT_TRUE(Contains(journal, "Application.Quit method"));
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "exit held=0 reason=quit");
}


// Hwnd: the main window's handle as a VT_I4, which another process turns
// back into the handle of the stand-in's own XLMAIN window.
TEST_F(StandInTest, AnswersHwndWithItsMainWindow)
{
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result hwnd, quit;
        Invoke(hwnd, app.get(), L"Hwnd", DISPATCH_PROPERTYGET);
        ASSERT_EQ(hwnd.hr, S_OK);
        ASSERT_EQ(V_VT(&hwnd.value), VT_I4);
        const HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(V_I4(&hwnd.value)));
        DWORD owner = 0;
        EXPECT_NE(GetWindowThreadProcessId(window, &owner), 0u);
        EXPECT_EQ(owner, JournalPid(ReadJournal()));
        char className[16] = {};
        GetClassNameA(window, className, sizeof className);
        EXPECT_STREQ(className, "XLMAIN");
        EXPECT_FALSE(IsWindowVisible(window)) << "started by COM, it stays hidden";
        Invoke(quit, app.get(), L"Quit", DISPATCH_METHOD);
    }
    app.reset();
    EXPECT_TRUE(WaitProcessExit(JournalPid(ReadJournal()), 10000));
}

// A raise line: the first calls answer DISP_E_EXCEPTION with the exception
// information filled, are journaled and not carried out; later ones are.
// The run-time hands the stand-in an EXCEPINFO even when the caller passes
// none, and hands the caller's one back filled.
TEST_F(StandInTest, RaisesWithItsExceptionInformation)
{
    StandInState setup;
    setup.raises.push_back({ "AddIns.Count", static_cast<HRESULT>(0x800A03ECL), 0, 2, "Count failed here" });
    WriteState(setup);
    DispatchPtr app = Launch();
    ASSERT_TRUE(app);
    {
        Result addIns, withoutInfo, withInfo, carriedOut, quit;
        Invoke(addIns, app.get(), L"AddIns", DISPATCH_PROPERTYGET);
        ASSERT_NE(addIns.object(), nullptr);
        const DISPID count = IdOf(addIns.object(), L"Count");
        InvokeId(withoutInfo, addIns.object(), count, DISPATCH_PROPERTYGET);
        EXPECT_EQ(withoutInfo.hr, DISP_E_EXCEPTION);
        EXCEPINFO info = {};
        DISPPARAMS none {};
        withInfo.hr = addIns.object()->Invoke(
            count, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &withInfo.value, &info, nullptr);
        EXPECT_EQ(withInfo.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(info.scode, static_cast<SCODE>(0x800A03ECL));
        EXPECT_EQ(info.wCode, 0);
        EXPECT_EQ(info.pfnDeferredFillIn, nullptr);
        EXPECT_STREQ(info.bstrSource, L"excel-standin");
        EXPECT_STREQ(info.bstrDescription, L"Count failed here");
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        InvokeId(carriedOut, addIns.object(), count, DISPATCH_PROPERTYGET);
        EXPECT_EQ(carriedOut.hr, S_OK);
        Invoke(quit, app.get(), L"Quit", DISPATCH_METHOD);
    }
    app.reset();
    const DWORD pid = JournalPid(ReadJournal());
    EXPECT_TRUE(WaitProcessExit(pid, 10000));
    const std::vector<std::string> journal = ReadJournal();
    ASSERT_GE(journal.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(journal.begin() + 1, journal.end()),
        (std::vector<std::string> { "Application.AddIns get", "raise AddIns.Count", "raise AddIns.Count",
            "AddIns.Count get", "Application.Quit method", "exit held=0 reason=quit" }));
}

}  // namespace
}  // namespace addin::test
