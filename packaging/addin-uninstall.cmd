@echo off
rem Uninstalls an add-in for the user who runs this script, with the
rem addin-tool.exe beside it, and keeps a run log in that user's profile:
rem   addin-uninstall.cmd "Pricing.xll" (or its full path) ["C:\a\run.log"]
rem Without the second argument the log is
rem %LOCALAPPDATA%\addin-tool\addin-tool.log. Prints the tool's result line
rem and ends with its exit code.
setlocal
if "%~1"=="" (
    echo usage: addin-uninstall.cmd addInName [logFile]
    exit /b -1
)
set "ADDIN_TOOL_LOG=%~2"
if not defined ADDIN_TOOL_LOG set "ADDIN_TOOL_LOG=%LOCALAPPDATA%\addin-tool\addin-tool.log"
for %%F in ("%ADDIN_TOOL_LOG%") do if not exist "%%~dpF" mkdir "%%~dpF"
"%~dp0addin-tool.exe" xllUninstall "%~1"
exit /b %errorlevel%
