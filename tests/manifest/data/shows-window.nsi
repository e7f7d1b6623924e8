; An installer that shows its window even when started with /S: its progress page, for about
; two seconds, then it ends by itself with exit code 0.
; makensis -DOUTFILE=<path> shows-window.nsi

Unicode true
Target amd64-unicode
Name "Tovalis Window Setup"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$TEMP\Tovalis Window Setup"
AutoCloseWindow true
VIProductVersion "3.0.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "Tovalis Window Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Tovalis Project"
VIAddVersionKey /LANG=1033 "FileDescription" "A setup that shows its window"
VIAddVersionKey /LANG=1033 "FileVersion" "3.0.0.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "3.0"

Page instfiles

Function .onInit
  SetSilent normal
FunctionEnd

Section "Main"
  Sleep 2000
SectionEnd
