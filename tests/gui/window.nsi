; A small real NSIS installer for the window tests: version strings set, Comments left out.
Unicode true
Name "Tovalis Window Test"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$TEMP\tovalis-window-test"
SilentInstall silent
VIProductVersion "2.5.0.7"
VIAddVersionKey "ProductName" "Tovalis Window Test"
VIAddVersionKey "CompanyName" "Window Test Makers"
VIAddVersionKey "FileVersion" "2.5.0.7"
VIAddVersionKey "ProductVersion" "2.5"
VIAddVersionKey "LegalCopyright" "(c) Window Test Makers"
VIAddVersionKey "FileDescription" "Window test setup"
VIAddVersionKey "OriginalFilename" "window-setup.exe"
VIAddVersionKey "InternalName" "window-setup"
Section
SectionEnd
