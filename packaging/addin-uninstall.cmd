@echo off
rem Uninstalls an add-in for the user who runs this script, with the
rem addin-tool.exe beside it, and keeps a run log in that user's profile:
rem   addin-uninstall.cmd "C:\full\path\of\the\add-in.xll" ["C:\a\run.log"]
rem A full path uninstalls that file only; a bare file name ("Pricing.xll")
rem uninstalls every add-in of that name, in any folder. Without the second
rem argument the log is %LOCALAPPDATA%\addin-tool\addin-tool.log. Prints the
rem tool's result line and ends with its exit code: 0 done, -2 failed, -1 no
rem argument; 1618 when Excel was busy or not responding, another run held
rem its turn, or a started Excel did not keep the change, which deployment
rem agents retry later (ADDIN_TOOL_RETRY_CODE; set it to another code before
rem calling, or to "off" for the tool's own -2).
setlocal
if "%~1"=="" (
    echo usage: addin-uninstall.cmd addInName [logFile]
    exit /b -1
)
set "ADDIN_TOOL_LOG=%~2"
if not defined ADDIN_TOOL_LOG set "ADDIN_TOOL_LOG=%LOCALAPPDATA%\addin-tool\addin-tool.log"
if not defined ADDIN_TOOL_RETRY_CODE set "ADDIN_TOOL_RETRY_CODE=1618"
for %%F in ("%ADDIN_TOOL_LOG%") do if not exist "%%~dpF" mkdir "%%~dpF"
"%~dp0addin-tool.exe" xllUninstall "%~1"
exit /b %errorlevel%
