; The sample installer that the build makes: a real NSIS setup with a version resource. It
; installs nothing; run silently (/S) it ends at once with exit code 0.
; makensis -DOUTFILE=<path> sample.nsi

!ifndef OUTFILE
  !define OUTFILE "tovalis-sample-setup.exe"
!endif

Unicode true
Target amd64-unicode
Name "Tovalis Sample"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$TEMP\Tovalis Sample"
SilentInstall normal
SetCompressor /SOLID lzma

VIProductVersion "1.2.3.4"
VIFileVersion "1.2.3.4"
VIAddVersionKey /LANG=1033 "ProductName" "Tovalis Sample"
VIAddVersionKey /LANG=1033 "CompanyName" "Tovalis Project"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 Tovalis Project"
VIAddVersionKey /LANG=1033 "FileDescription" "Tovalis Sample Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "1.2.3.4"
VIAddVersionKey /LANG=1033 "ProductVersion" "1.2.3"
VIAddVersionKey /LANG=1033 "Comments" "A tiny installer that installs nothing"

Page instfiles

Section "Main"
  DetailPrint "Nothing to install."
SectionEnd
