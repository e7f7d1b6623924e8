; A small real installer for the sandbox tests: one file under Program Files, an uninstaller and
; its Uninstall entry. Without /S it shows its folder page and waits.
; makensis -DOUTFILE=<path> box.nsi

Unicode true
Target amd64-unicode
Name "Tovalis Box"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\Tovalis Box"
SetCompressor /SOLID lzma

Page directory
Page instfiles

Section "Main"
  SetOutPath "$INSTDIR"
  File "/oname=box.txt" "${__FILEDIR__}\box.nsi"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetRegView 64
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisBox" "DisplayName" "Tovalis Box"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisBox" "DisplayVersion" "1.0.0"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisBox" "Publisher" "Tovalis Project"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisBox" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisBox" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisBox" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\box.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetRegView 64
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovalisBox"
SectionEnd
