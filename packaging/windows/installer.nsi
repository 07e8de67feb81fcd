; The Windows installer: installs for the current user only (no
; administrator rights), adds a Start-menu entry and an uninstaller.
; Built by scripts/build-windows with makensis, which defines VERSION,
; VERSION4 (four numbers), PACK (the folder of the files to install, the
; same as the zip's), SIZE_KB (their size), ICON and OUTFILE.
;
; Nothing is claimed that was not done: while the program runs, its exe can
; be neither replaced nor removed, so both the installer and the uninstaller
; first ask the user to close it (Retry/Cancel); silent (/S), they stop with
; exit code 2 and leave everything as it was.
;
; A 64-bit installer for a 64-bit program (it also runs where only 64-bit
; Windows programs can, as under Debian's wine64).
Target amd64-unicode
!include "MUI2.nsh"

!define APP "QuorbelLogParser"
!define EXE_NAME "quorbel-log-parser.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
; Exit code of a run that stopped and changed nothing (NSIS's own for an
; aborted installation).
!define EXIT_NOT_DONE 2

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma
; Sharp at any display scale, and the product's own name at the bottom.
ManifestDPIAware true
BrandingText "${APP} ${VERSION}"
; A file that cannot be written stops the installation: never "Ignore".
AllowSkipFiles off

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "The ${APP} developers"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 The ${APP} developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${APP}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\LICENSES.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the licences"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!define RUNNING_TEXT "${APP} is running from $INSTDIR.$\r$\n$\r$\nClose it, then choose Retry. Cancel leaves everything as it is."

; Asks until the installed exe can be opened for writing, which Windows
; refuses while the program runs (a rename would not tell: a running exe can
; be renamed). Clicked through, the user closes it and retries, or cancels;
; silent, it stops at once. Either way nothing has been changed yet.
!macro WaitUntilNotRunning
    not_running_check:
        IfFileExists "$INSTDIR\${EXE_NAME}" 0 not_running
        ClearErrors
        FileOpen $0 "$INSTDIR\${EXE_NAME}" a
        IfErrors 0 not_running_close
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDCANCEL IDRETRY not_running_check
        SetErrorLevel ${EXIT_NOT_DONE}
        Abort "${APP} is running: nothing was changed."
    not_running_close:
        FileClose $0
    not_running:
!macroend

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
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The ${APP} developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "$INSTDIR\README.txt"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    ; Run in place (_?=): the process started is the one that uninstalls, so
    ; its exit code tells whether it did. Without it NSIS starts a copy of
    ; the uninstaller and ends at once with 0.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe" _?=$INSTDIR'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstFailed
    Delete "$INSTDIR\${EXE_NAME}.new"
FunctionEnd

; Removes only what the installer put there, the exe first: while it runs
; nothing is removed. The folder goes only when empty; the settings (the
; user's folders, in HKCU\Software\QuorbelLogParser) stay for a later install.
Section "Uninstall"
    SetShellVarContext current
    remove_exe:
        ClearErrors
        Delete "$INSTDIR\${EXE_NAME}"
        IfFileExists "$INSTDIR\${EXE_NAME}" 0 exe_removed
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDCANCEL IDRETRY remove_exe
        SetErrorLevel ${EXIT_NOT_DONE}
        Abort "${APP} is running: nothing was removed."
    exe_removed:
    Delete "$INSTDIR\${EXE_NAME}.new"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\LICENSES.txt"
    Delete "$INSTDIR\README.txt"
    Delete "$SMPROGRAMS\${APP}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    ; A running uninstaller cannot remove its own file (run in place, it is
    ; Uninstall.exe; otherwise NSIS's copy in the temporary folder): a hidden
    ; command removes it once this process has ended, trying for about ten
    ; seconds, then its folder if that is empty. It starts in the temporary
    ; folder: a command whose working folder is the one to remove cannot.
    SetOutPath "$TEMP"
    StrCpy $0 'del /f /q "$EXEPATH" >nul 2>&1 & ping -n 3 127.0.0.1 >nul'
    ExecShell "open" "$SYSDIR\cmd.exe" '/d /q /c $0 & $0 & $0 & $0 & $0 & rmdir "$EXEDIR" >nul 2>&1' SW_HIDE
SectionEnd
