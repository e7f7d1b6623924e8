; Shortcuts as Wine writes them, for the shortcut reader's tests: a program with arguments and a
; working folder, a program whose name is not ASCII, a folder, and a program that is not there.
; makensis -DOUTFILE=<path> shortcuts.nsi, then run it with /S /D=<folder>: the .lnk files are
; written into that folder.

Unicode true
Target amd64-unicode
Name "Tovalis Shortcuts"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "C:\Tovalis Links"
SilentInstall silent

Section "Main"
  SetOutPath "$INSTDIR\App Folder"
  File "/oname=app.exe" "${__FILEDIR__}\shortcuts.nsi"
  File "/oname=$INSTDIR\App Folder\Ünïcödé файл.exe" "${__FILEDIR__}\shortcuts.nsi"
  CreateShortcut "$INSTDIR\program.lnk" "$INSTDIR\App Folder\app.exe" '--flag "quoted arg"'
  CreateShortcut "$INSTDIR\unicode.lnk" "$INSTDIR\App Folder\Ünïcödé файл.exe" "-é"
  SetOutPath "$INSTDIR"
  CreateShortcut "$INSTDIR\folder.lnk" "$INSTDIR\App Folder"
  CreateShortcut "$INSTDIR\missing.lnk" "$INSTDIR\Not There\ghost.exe" "/x"
SectionEnd
