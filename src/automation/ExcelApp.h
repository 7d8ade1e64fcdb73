#pragma once

#include <utility>

#include "automation/ApplicationUnreachable.h"
#include "automation/Dispatch.h"

namespace addin {

// How Connect came to the application it holds; Registry: a command answered
// from the user's add-in list without reaching it at all.
enum class Reached { None, RunningObjectTable, Window, Started, Registry };

// The connection of one add-in command to the spreadsheet application's
// Application object. It attaches to a running instance, or starts one with
// a new workbook; an instance it started is asked to quit when it goes away,
// a running one never is. A running instance is looked for first in the
// running object table, then through the visible main windows; only when
// neither has one is an instance started.
class ExcelApp {
public:
    // Makes no COM call.
    ExcelApp() noexcept = default;
    // Works with an application the caller already holds, as if attached to
    // it: it is never asked to quit. Makes no COM call.
    explicit ExcelApp(DispatchPtr attached) noexcept : application(std::move(attached)) {}
    ExcelApp(const ExcelApp&) = delete;
    ExcelApp& operator=(const ExcelApp&) = delete;
    // Quits a started application (failures swallowed), then releases it.
    ~ExcelApp();

    // True when an application is held afterwards, attached or started;
    // false when the application is not registered or could not be started
    // (Application() then raises why). Raises _com_error when looking for a
    // running instance failed other than by finding none, and
    // ApplicationUnreachable (above); nothing is started then. Raises from
    // the workbook step of a start.
    bool Connect();

    // The application, for member calls. When Connect got none, raises the
    // failure that stopped it, so the command ends with that reason.
    const DispatchPtr& Application() const;

    DispatchPtr GetWorkbooks() const;
    DispatchPtr AddWorkbook() const;
    // Asks the application to quit; false when that failed. Never raises.
    bool QuitApplication() noexcept;

    bool QuitOnRelease() const noexcept { return quitOnRelease; }
    Reached HowReached() const noexcept;

private:
    DispatchPtr application;      // the one reference to the application
    bool quitOnRelease = false;   // set once Connect has gone on to start one
    HRESULT connectFailure = S_OK;  // why the last Connect step gave nothing
    Reached reached = Reached::None;  // how application was got

    // The last way: starts an instance and adds a workbook to it.
    bool StartApplication(const CLSID& classId);
};

}  // namespace addin
