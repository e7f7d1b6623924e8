; A second small NSIS installer for the window tests, with values longer than their fields.
Unicode true
Name "Tovalis Long Values Test"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$TEMP\tovalis-window-long-test"
SilentInstall silent
VIProductVersion "10.20.30.40"
VIAddVersionKey "ProductName" "Start of a product name long enough to overflow its field, with words and more words and still more words until it ends here at the END"
VIAddVersionKey "CompanyName" "Long Values Makers of Extremely Lengthy Company Names Incorporated"
VIAddVersionKey "FileVersion" "10.20.30.40 (built from the long-values branch on a quiet afternoon)"
VIAddVersionKey "ProductVersion" "10.20 preview build with a long version string"
VIAddVersionKey "LegalCopyright" "(c) Long Values Makers, all rights reserved in every known place"
VIAddVersionKey "FileDescription" "Long values setup"
VIAddVersionKey "Comments" "Comments long enough to be cut off at the right edge of the widest field in the window, so that only a tooltip shows them whole"
Section
SectionEnd
