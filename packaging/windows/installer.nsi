; The Windows installer: installs for the current user only (no
; administrator rights), adds a Start-menu entry, the uninstaller and the
; entry in Apps and Features. Built by scripts/build-windows with makensis,
; which defines, beside those common.nsh names, VERSION_MAJOR and
; VERSION_MINOR, PACK (the folder of the files to install, the same as the
; zip's), UNINSTALLER (Uninstall.exe, built from uninstaller.nsi), SIZE_KB
; (their size), HELP_URL (where the release is published; may be empty) and
; OUTFILE.
;
; Nothing is claimed that was not done: while the program runs, its exe can
; be neither replaced nor removed, so both the installer and the uninstaller
; first ask the user to close it (Retry/Cancel); silent (/S), they stop with
; exit code 2 and leave everything as it was.
!include "common.nsh"
!include "MUI2.nsh"
!include "FileFunc.nsh"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
; A file that cannot be written stops the installation: never "Ignore".
AllowSkipFiles off

VIAddVersionKey /LANG=1033 "FileDescription" "${APP} Setup"

!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${APP}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\LICENSES.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the licences"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"
!insertmacro OwnManifest

Section "Install"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    !insertmacro WaitUntilNotRunning
    ; The new exe goes in whole beside the old one, and replaces it only then.
    File "/oname=${EXE_NAME}.new" "${PACK}\${EXE_NAME}"
    replace_exe:
        ClearErrors
        Delete "$INSTDIR\${EXE_NAME}"
        IfFileExists "$INSTDIR\${EXE_NAME}" 0 exe_replaceable
        ; Started again since the check above.
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDCANCEL IDRETRY replace_exe
        Delete "$INSTDIR\${EXE_NAME}.new"
        SetErrorLevel ${EXIT_NOT_DONE}
        Abort "${APP} is running: nothing was changed."
    exe_replaceable:
    Rename "$INSTDIR\${EXE_NAME}.new" "$INSTDIR\${EXE_NAME}"
    ; Never an entry for a program that is not in place.
    IfFileExists "$INSTDIR\${EXE_NAME}" exe_in_place
        SetErrorLevel ${EXIT_NOT_DONE}
        Abort "The new ${EXE_NAME} could not be put in place."
    exe_in_place:
    File "${PACK}\LICENSE.txt"
    File "${PACK}\LICENSES.txt"
    File "${PACK}\README.txt"
    ; An uninstaller that is an ordinary program: started as Uninstall.exe
    ; /S it does the work itself and its exit code tells whether it did (one
    ; written by WriteUninstaller starts a copy of itself in the temporary
    ; folder and ends at once with 0).
    File "/oname=Uninstall.exe" "${UNINSTALLER}"
    CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    ; English (United States): the program's only language.
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "Language" 1033
    ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
    ; Where the release is published: an address anyone can open, never a
    ; file of the machine the installer was built on.
    !if "${HELP_URL}" != ""
        WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${HELP_URL}"
        WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HELP_URL}"
    !else
        DeleteRegValue HKCU "${UNINSTALL_KEY}" "HelpLink"
        DeleteRegValue HKCU "${UNINSTALL_KEY}" "URLInfoAbout"
    !endif
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstFailed
    Delete "$INSTDIR\${EXE_NAME}.new"
FunctionEnd
