' What `addin-tool xllTest <name>` does, as an install script would write it
' without the tool:  cscript //nologo xlltest.vbs <addInName>
' Exit code 0 when the add-in is installed, 2 when it is not (or not listed).
Option Explicit
Dim wanted, app, addIns, addIn, i, found, installed

If WScript.Arguments.Count <> 1 Then WScript.Quit 1
wanted = LCase(WScript.Arguments(0))

' Wine's VBScript has no GetObject(, progid): this always starts an instance.
Set app = CreateObject("Excel.Application")
app.Workbooks.Add

Set addIns = app.AddIns
found = False
For i = 1 To addIns.Count
    Set addIn = addIns.Item(i)
    If LCase(addIn.Name) = wanted Then
        found = True
    ElseIf LCase(addIn.FullName) = wanted Then
        found = True
    End If
    If found Then Exit For
Next

installed = False
If found Then installed = CBool(addIn.Installed)
Set addIn = Nothing
Set addIns = Nothing
app.Quit
Set app = Nothing

If installed Then
    WScript.Echo "Success: add in IS installed"
    WScript.Quit 0
End If
WScript.Echo "Success: add in IS NOT installed"
WScript.Quit 2
