; An installer whose uninstaller removes everything but starts a program that never ends, as
; uninstallers that open a page or a survey afterwards do. Both are silent.
; makensis -DOUTFILE=<path> -DLINGER=<linger.exe> linger.nsi

Unicode true
Target amd64-unicode
Name "Tovalis Linger"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\Tovalis Linger"
SetCompressor /SOLID lzma
SilentInstall silent

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisLinger"

Section "Main"
  SetOutPath "$INSTDIR"
  File "/oname=linger.exe" "${LINGER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetRegView 64
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tovalis Linger"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
SectionEnd

Section "Uninstall"
  CopyFiles /SILENT "$INSTDIR\linger.exe" "$TEMP\linger.exe"
  Exec '"$TEMP\linger.exe"'
  Delete "$INSTDIR\linger.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
