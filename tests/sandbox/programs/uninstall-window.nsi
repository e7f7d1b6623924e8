; An installer whose uninstaller asks before it starts, even when run with /S: a message box
; without /SD is shown in silent mode as well. The install itself is silent.
; makensis -DOUTFILE=<path> uninstall-window.nsi

Unicode true
Target amd64-unicode
Name "Tovalis Window"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\Tovalis Window"
SetCompressor /SOLID lzma
SilentInstall silent

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisWindow"

Section "Main"
  SetOutPath "$INSTDIR"
  File "/oname=window.txt" "${__FILEDIR__}\uninstall-window.nsi"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetRegView 64
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tovalis Window"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
SectionEnd

Function un.onInit
  MessageBox MB_YESNO|MB_ICONQUESTION "Remove Tovalis Window and all of its parts?" IDYES +2
  Abort
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\window.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
