; A 64-bit installer that leaves a footprint of every kind the sandbox's report tells: a program
; with a version resource and a data file under Program Files, a Start-menu shortcut with
; arguments and a desktop shortcut, an App Paths command, a file association, a URL protocol, a
; program started at logon, keys of its own in the machine's and the user's registry, and an
; Uninstall entry with an UninstallString only (the silent switch is the builder's /S).
; Its uninstaller removes all of it; built with -DSLOPPY it forgets the data file, the user's key
; and the Run value.
; makensis -DOUTFILE=<path> -DPROGRAM=<path of tovalis-fp.exe> [-DSLOPPY] footprint.nsi

Unicode true
Target amd64-unicode
Name "Tovalis Footprint"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\Tovalis Footprint"
SetCompressor /SOLID lzma
SilentInstall silent

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisFootprint"
!define APP_PATHS_KEY "Software\Microsoft\Windows\CurrentVersion\App Paths\tovalis-fp.exe"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Section "Main"
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "/oname=tovalis-fp.exe" "${PROGRAM}"
  File "/oname=readme.txt" "${__FILEDIR__}\footprint.nsi"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Tovalis Footprint"
  CreateShortcut "$SMPROGRAMS\Tovalis Footprint\Tovalis Footprint.lnk" "$INSTDIR\tovalis-fp.exe" "--from-start-menu"
  SetShellVarContext current
  CreateShortcut "$DESKTOP\Tovalis Footprint.lnk" "$INSTDIR\tovalis-fp.exe"

  WriteRegStr HKLM "${APP_PATHS_KEY}" "" "$INSTDIR\tovalis-fp.exe"
  WriteRegStr HKLM "${APP_PATHS_KEY}" "Path" "$INSTDIR"
  WriteRegStr HKLM "Software\Classes\.tvx" "" "Tovalis.Footprint.Document"
  WriteRegStr HKLM "Software\Classes\Tovalis.Footprint.Document" "" "Tovalis footprint document"
  WriteRegStr HKLM "Software\Classes\Tovalis.Footprint.Document\shell\open\command" "" '"$INSTDIR\tovalis-fp.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\tovalis-test" "" "URL:Tovalis test protocol"
  WriteRegStr HKLM "Software\Classes\tovalis-test" "URL Protocol" ""
  WriteRegStr HKLM "Software\Classes\tovalis-test\shell\open\command" "" '"$INSTDIR\tovalis-fp.exe" --open "%1"'
  WriteRegStr HKLM "${RUN_KEY}" "TovalisFootprint" '"$INSTDIR\tovalis-fp.exe" --background'
  WriteRegStr HKLM "Software\Tovalis Footprint" "InstallDir" "$INSTDIR"
  WriteRegDWORD HKCU "Software\Tovalis Footprint" "FirstRun" 1

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tovalis Footprint"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "2.3.4.5"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tovalis Project"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tovalis-fp.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
SectionEnd

Section "Uninstall"
  SetRegView 64
  Delete "$INSTDIR\tovalis-fp.exe"
!ifndef SLOPPY
  Delete "$INSTDIR\readme.txt"
!endif
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\Tovalis Footprint\Tovalis Footprint.lnk"
  RMDir "$SMPROGRAMS\Tovalis Footprint"
  SetShellVarContext current
  Delete "$DESKTOP\Tovalis Footprint.lnk"

  DeleteRegKey HKLM "${APP_PATHS_KEY}"
  DeleteRegKey HKLM "Software\Classes\.tvx"
  DeleteRegKey HKLM "Software\Classes\Tovalis.Footprint.Document"
  DeleteRegKey HKLM "Software\Classes\tovalis-test"
  DeleteRegKey HKLM "Software\Tovalis Footprint"
!ifndef SLOPPY
  DeleteRegValue HKLM "${RUN_KEY}" "TovalisFootprint"
  DeleteRegKey HKCU "Software\Tovalis Footprint"
!endif
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
