#include "automation/ExcelApp.h"

#include "automation/BusyRetry.h"

namespace addin {

namespace {

const wchar_t applicationProgId[] = L"Excel.Application";

// An IUnknown reference that is released when it goes out of scope.
class UnknownRef {
public:
    UnknownRef() noexcept = default;
    UnknownRef(const UnknownRef&) = delete;
    UnknownRef& operator=(const UnknownRef&) = delete;
    // Releases the held reference.
    ~UnknownRef()
    {
        if (pointer != nullptr) {
            pointer->Release();
        }
    }
    // Borrows the pointer.
    IUnknown* get() const noexcept { return pointer; }
    // Hands out the slot for an out-parameter (must be empty).
    IUnknown** put() noexcept { return &pointer; }

private:
    IUnknown* pointer = nullptr;
};

}  // namespace

ExcelApp::~ExcelApp()
{
    if (quitOnRelease && application) {
        QuitApplication();
    }
    application.reset();
}

bool ExcelApp::Connect()
{
    // Attach to a running instance; its absence is the ordinary way into
    // starting one, so nothing here is reported.
    reached = Reached::None;
    CLSID classId = {};
    HRESULT hr = CLSIDFromProgID(applicationProgId, &classId);
    if (SUCCEEDED(hr)) {
        application.reset();
        UnknownRef running;
        if (SUCCEEDED(GetActiveObject(classId, nullptr, running.put())) && running.get() != nullptr) {
            running.get()->QueryInterface(IID_IDispatch, application.put_void());
        }
    }

    quitOnRelease = false;
    if (application) {
        connectFailure = S_OK;
        reached = Reached::RunningObjectTable;
        return true;
    }

    hr = CLSIDFromProgID(applicationProgId, &classId);
    if (SUCCEEDED(hr)) {
        application.reset();
        UnknownRef started;
        hr = CoCreateInstance(classId, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(started.put()));
        if (SUCCEEDED(hr)) {
            hr = OleRun(started.get());
            if (SUCCEEDED(hr)) {
                hr = started.get()->QueryInterface(IID_IDispatch, application.put_void());
            }
        }
    }
    quitOnRelease = true;
    if (!application) {
        // Kept for the first member call, which then reports why.
        connectFailure = FAILED(hr) ? hr : E_NOINTERFACE;
        return false;
    }
    connectFailure = S_OK;
    reached = Reached::Started;

    DispatchPtr workbook = AddWorkbook();
    return true;
}

Reached ExcelApp::HowReached() const noexcept
{
    return reached;
}

const DispatchPtr& ExcelApp::Application() const
{
    if (!application) {
        RaiseComError(FAILED(connectFailure) ? connectFailure : E_POINTER);
    }
    return application;
}

DispatchPtr ExcelApp::GetWorkbooks() const
{
    return ToDispatch(GetProperty(Application(), L"Workbooks"));
}

DispatchPtr ExcelApp::AddWorkbook() const
{
    DispatchPtr workbooks = GetWorkbooks();
    // Add is requested as a property get, which the application answers with
    // a new workbook just as it does a method call.
    return ToDispatch(GetProperty(workbooks, L"Add"));
}

bool ExcelApp::QuitApplication() noexcept
{
    quitOnRelease = false;
    // A hidden instance left running is worse than a longer wait, so a busy
    // application gets the whole limit again for its Quit.
    if (BusyRetry* const busyRetry = BusyRetry::Current()) {
        busyRetry->Renew();
    }
    try {
        CallMethod(application, L"Quit");
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace addin
