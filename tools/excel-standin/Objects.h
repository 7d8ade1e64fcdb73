// The stand-in's automation object model: Application, Workbooks, Workbook,
// AddIns and AddIn, each a late-bound IDispatch without type information.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <string>
#include <vector>

#include "Persist.h"

namespace addin::standin {

// What the objects need from the process around them.
class Host {
public:
    virtual void Log(const std::string& line) = 0;
    // S_OK, or the failure the state file injects for "Object.Member". Takes
    // as long as the state file delays that member first. Does not return
    // when the state file asks the process to die in that call.
    virtual HRESULT InjectedFault(const std::string& target) = 0;
    // The member's call is over, whatever its outcome.
    virtual void CallEnded(const std::string& target) = 0;
    virtual bool IgnoreInstalledPut() const = 0;
    // AddIns.Add gives a listed add-in of the file's name, whatever its folder.
    virtual bool AddByName() const = 0;
    // The add-in's code follows its Installed flag; false when installing
    // could not load it (it then stays not installed).
    virtual bool SetAddInLoaded(const std::wstring& fullName, bool loaded) = 0;
    // Whether a member call is turned away now, unseen by the member.
    virtual bool IgnoresCalls() = 0;
    // Whether this call of "Object.Member" answers DISP_E_EXCEPTION without
    // being carried out; info is then filled (its strings the caller's).
    virtual bool RaisesException(const std::string& target, EXCEPINFO& info) = 0;
    // Whether this query of the Application for IDispatch is refused.
    virtual bool RefusesDispatchQuery() = 0;
    // What the Application's IRunnableObject::Run (OleRun) answers; S_OK:
    // the Application offers no IRunnableObject at all.
    virtual HRESULT RunFailure() const = 0;
    // The main (XLMAIN) window.
    virtual HWND MainWindow() const = 0;
    virtual void AddInsChanged() = 0;
    // Whether the application's main window shows.
    virtual bool MainWindowVisible() const = 0;
    virtual void LastReferenceReleased() = 0;
    virtual void Quit() = 0;

protected:
    ~Host() = default;
};

class DispatchObject;
class ApplicationObject;
class WorkbooksObject;
class AddInsObject;

// Owns every object for the life of the process. The COM reference count of an
// object counts client references only; the model's own ownership is separate,
// so "held" is exactly what clients failed to release.
class ObjectModel {
public:
    ObjectModel(Host& host, const std::vector<AddInRecord>& addIns);
    ~ObjectModel();
    ObjectModel(const ObjectModel&) = delete;
    ObjectModel& operator=(const ObjectModel&) = delete;

    IDispatch* Application() const;  // not AddRef'ed
    IDispatch* WorkbookWindow();  // the Window object of the workbook window; not AddRef'ed
    std::vector<AddInRecord> AddIns() const;
    int Held() const;  // objects with outstanding client references

    template <class T, class... Args> T* Make(Args&&... args)
    {
        auto object = std::make_unique<T>(*this, std::forward<Args>(args)...);
        T* raw = object.get();
        objects_.push_back(std::move(object));
        return raw;
    }

    Host& host;
    WorkbooksObject* workbooks = nullptr;
    AddInsObject* addIns = nullptr;

private:
    std::vector<std::unique_ptr<DispatchObject>> objects_;
    ApplicationObject* application_ = nullptr;
    DispatchObject* window_ = nullptr;
};

}  // namespace addin::standin
