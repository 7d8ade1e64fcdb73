@echo off
rem Installs an add-in for the user who runs this script, with the
rem addin-tool.exe beside it, and keeps a run log in that user's profile:
rem   addin-install.cmd "C:\full\path\of\the\add-in.xll" ["C:\a\run.log"]
rem An installed add-in of the same file name in another folder (an older
rem version) is set not installed. Without the second argument the log is
rem %LOCALAPPDATA%\addin-tool\addin-tool.log. Prints the tool's result line
rem and ends with its exit code: 0 done, -2 failed, -1 no argument; 1618
rem when Excel was busy or not responding, another run held its turn, or a
rem started Excel did not keep the change, which deployment agents retry
rem later (ADDIN_TOOL_RETRY_CODE; set it to another code before calling, or
rem to "off" for the tool's own -2).
setlocal
if "%~1"=="" (
    echo usage: addin-install.cmd addInPath [logFile]
    exit /b -1
)
set "ADDIN_TOOL_LOG=%~2"
if not defined ADDIN_TOOL_LOG set "ADDIN_TOOL_LOG=%LOCALAPPDATA%\addin-tool\addin-tool.log"
if not defined ADDIN_TOOL_RETRY_CODE set "ADDIN_TOOL_RETRY_CODE=1618"
for %%F in ("%ADDIN_TOOL_LOG%") do if not exist "%%~dpF" mkdir "%%~dpF"
"%~dp0addin-tool.exe" xllInstall "%~1"
exit /b %errorlevel%
