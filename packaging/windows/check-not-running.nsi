; A small program the MSI runs before it changes anything: ends with exit
; code 1 while the file named on its command line cannot be opened for
; writing (Windows refuses that while the program runs from it), 0 otherwise
; or when there is no such file. Opening for appending changes nothing.
; Built by packaging/windows/make-msi; defines OUTFILE.
Target amd64-unicode
!include "FileFunc.nsh"
Name "QuorbelLogParser check"
OutFile "${OUTFILE}"
SilentInstall silent
RequestExecutionLevel user
XPStyle off
ManifestSupportedOS none
VIProductVersion "1.0.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "QuorbelLogParser"
VIAddVersionKey /LANG=1033 "FileDescription" "QuorbelLogParser: is the program running"
VIAddVersionKey /LANG=1033 "FileVersion" "1.0"

Section
    ${GetParameters} $1
    ; The path, without the quotes around it.
    StrCpy $2 $1 1
    StrCmp $2 '"' 0 unquoted
        StrCpy $1 $1 "" 1
        StrCpy $1 $1 -1
    unquoted:
    IfFileExists "$1" 0 done
    ClearErrors
    FileOpen $0 "$1" a
    IfErrors 0 close
        SetErrorLevel 1
        Goto done
    close:
    FileClose $0
    done:
SectionEnd
