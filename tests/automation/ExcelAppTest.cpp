#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "automation/BusyRetry.h"
#include "automation/ExcelApp.h"
#include "support/StandInTest.h"
#include "windows/ExcelWindows.h"

namespace addin {
namespace {

using test::StandInTest;

class ExcelAppTest : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override
    {
        CoUninitialize();
        StandInTest::TearDown();
    }
};

TEST_F(ExcelAppTest, AttachesToARunningInstanceAndLeavesItRunning)
{
    HANDLE running = test::StartUserInstance();
    ASSERT_NE(running, nullptr);
    {
        ExcelApp excel;
        ASSERT_TRUE(excel.Connect());
        EXPECT_FALSE(excel.QuitOnRelease());
        EXPECT_TRUE(excel.Application());
    }
    EXPECT_EQ(WaitForSingleObject(running, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the user's instance ended";
    EXPECT_TRUE(test::StopUserInstance(running));
    // No launch, no workbook, no Quit, and no reference left behind.
    EXPECT_EQ(FinalJournal(),
              (std::vector<std::string>{"start mode=user", "Application.Hwnd get", "exit held=0 reason=close"}));
}

TEST_F(ExcelAppTest, StartsAnInstanceWithOneWorkbookAndQuitsItOnce)
{
    {
        ExcelApp excel;
        ASSERT_TRUE(excel.Connect());
        EXPECT_TRUE(excel.QuitOnRelease());
        EXPECT_EQ(test::ReadJournal().size(), 4u) << "only the Hwnd read and the workbook step happen in Connect";
    }
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=com", "Application.Hwnd get",
                                                        "Application.Workbooks get", "Workbooks.Add get",
                                                        "Application.Quit method", "exit held=0 reason=quit"}));
}

TEST_F(ExcelAppTest, UnregisteredApplicationGivesNoConnectionAndRaisesItsReason)
{
    ASSERT_TRUE(test::UnregisterStandIn());
    CLSID unused;
    const HRESULT expected = CLSIDFromProgID(L"Excel.Application", &unused);
    ASSERT_TRUE(FAILED(expected));
    HANDLE running = nullptr;
    {
        ExcelApp excel;
        EXPECT_FALSE(excel.Connect());
        try {
            excel.Application();
            ADD_FAILURE() << "no error raised";
        } catch (const _com_error& error) {
            EXPECT_EQ(error.Error(), expected);
        }
        // Installed again, with an instance running, before the destructor
        // runs: whatever it tried (start, attach, quit) would now land in the
        // journal.
        ASSERT_TRUE(test::RegisterStandIn());
        running = test::StartUserInstance();
        ASSERT_NE(running, nullptr);
    }
    EXPECT_EQ(WaitForSingleObject(running, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "the user's instance ended";
    EXPECT_TRUE(test::StopUserInstance(running));
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=user", "exit held=0 reason=close"}))
        << "the destructor of a connection that never got one called the application";
}

TEST_F(ExcelAppTest, FailingQuitIsSwallowed)
{
    test::StandInState state;
    state.failures.push_back({"Application.Quit", E_FAIL});
    test::WriteState(state);
    {
        ExcelApp excel;
        ASSERT_TRUE(excel.Connect());
        EXPECT_FALSE(excel.QuitApplication());
        EXPECT_FALSE(excel.QuitOnRelease());
    }
    const std::vector<std::string> journal = test::ReadJournal();
    EXPECT_EQ(CountLines(journal, "Application.Quit method"), 1) << "the destructor must not ask again";
    test::KillStrayStandIns();
}

TEST_F(ExcelAppTest, FailingWorkbookStepLeavesConnectAndStillQuits)
{
    test::StandInState state;
    state.failures.push_back({"Workbooks.Add", E_FAIL});
    test::WriteState(state);
    try {
        ExcelApp excel;
        excel.Connect();
        ADD_FAILURE() << "no error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_FAIL);
    }
    EXPECT_EQ(FinalJournal(), (std::vector<std::string>{"start mode=com", "Application.Hwnd get",
                                                        "Application.Workbooks get", "Workbooks.Add get",
                                                        "Application.Quit method", "exit held=0 reason=quit"}));
}

// A start whose IDispatch query is refused still tries to ask the started
// instance to quit: the query is made again, with the busy limit afresh.
// Wine answers a refused query with E_NOINTERFACE, which is not retried, so
// here the instance stays busy throughout and no Quit can be sent; what is
// left is to release every reference, which ends an instance started by
// automation.
TEST_F(ExcelAppTest, FailedStartQueriesAgainForTheQuitAndReleasesEverything)
{
    test::StandInState state;
    state.busyMs = 10000;
    state.busyQueries = true;
    test::WriteState(state);
    {
        BusyRetry scope(2000);
        ExcelApp excel;
        EXPECT_FALSE(excel.Connect());
        EXPECT_THROW(excel.Application(), _com_error);
    }
    std::vector<std::string> journal = FinalJournal();
    // OleRun's query for IRunnableObject, the query for IDispatch, and the
    // same query again for the Quit.
    EXPECT_EQ(CountLines(journal, "reject {00000131-0000-0000-C000-000000000046}.3"), 3);
    const auto refusal = [](const std::string& line) { return line.rfind("reject ", 0) == 0; };
    journal.erase(std::remove_if(journal.begin(), journal.end(), refusal), journal.end());
    EXPECT_EQ(journal, (std::vector<std::string>{"start mode=com", "exit held=0 reason=idle"}));
}

// The stand-in's class id, under which the application is registered.
const CLSID applicationClass = {0x64c66fd9, 0x1268, 0x4da3, {0x83, 0x07, 0x01, 0x19, 0xeb, 0x20, 0x12, 0xf9}};
// A class of this test's own that makes the unmarshaler of the object below.
const CLSID failingUnmarshalerClass = {0x0b7e5c2a, 0x41d3, 0x4f6e, {0x9a, 0x51, 0x3c, 0x27, 0x8e, 0x60, 0xd4, 0x19}};

// Makes no unmarshaler: every CreateInstance fails with E_FAIL.
class FailingUnmarshalerFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack, past its registration.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** object) override
    {
        *object = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// An object whose marshaled form names that unmarshaler: whoever looks it up
// in the running object table gets E_FAIL instead of the object.
class UnmarshalsToAFailure final : public IMarshal {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMarshal)) {
            *object = static_cast<IMarshal*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* unmarshaler) override
    {
        *unmarshaler = failingUnmarshalerClass;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override
    {
        *size = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream*, REFIID, void** object) override
    {
        *object = nullptr;
        return E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD) override { return S_OK; }
};

// The table lookup failing other than by finding nothing is no reason to
// start an instance: with no window showing, its failure ends the command.
TEST_F(ExcelAppTest, FailedTableLookupWithoutAWindowGivesItsErrorAndStartsNothing)
{
    std::vector<HWND> windows;
    ASSERT_TRUE(FindVisibleExcelMainWindows(windows));
    ASSERT_TRUE(windows.empty()) << "a main window is showing";
    FailingUnmarshalerFactory factory;
    DWORD classCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(failingUnmarshalerClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &classCookie),
              S_OK);
    UnmarshalsToAFailure planted;
    DWORD tableCookie = 0;
    ASSERT_EQ(RegisterActiveObject(&planted, applicationClass, ACTIVEOBJECT_WEAK, &tableCookie), S_OK);
    IUnknown* found = nullptr;
    const HRESULT lookup = GetActiveObject(applicationClass, nullptr, &found);
    EXPECT_EQ(lookup, E_FAIL) << "the planted object does not fail the lookup as meant";
    if (found != nullptr) {
        found->Release();
    }
    {
        BusyRetry scope(1000);
        ExcelApp excel;
        try {
            excel.Connect();
            ADD_FAILURE() << "no error raised";
        } catch (const _com_error& error) {
            EXPECT_EQ(error.Error(), E_FAIL);
        }
        EXPECT_EQ(excel.HowReached(), Reached::None);
    }
    RevokeActiveObject(tableCookie, nullptr);
    CoRevokeClassObject(classCookie);
    EXPECT_TRUE(test::ReadJournal().empty()) << "an instance was started";
}

}  // namespace
}  // namespace addin
