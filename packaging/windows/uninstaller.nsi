; The uninstaller, Uninstall.exe in the install folder: an ordinary NSIS
; program, so that the process an administrator's script starts
; (Uninstall.exe /S, or the entry's QuietUninstallString) is the one that
; uninstalls, and its exit code tells whether it did: 0 done, 2 nothing
; removed (the program runs, or this is not the installed uninstaller), 1
; cancelled by the user. Built by scripts/build-windows before the
; installer, which carries it; defines as common.nsh says, and OUTFILE.
!include "common.nsh"
!include "MUI2.nsh"

Name "${APP}"
Caption "${APP} ${VERSION}: Uninstall"
OutFile "${OUTFILE}"
; The folder it runs from is the one it uninstalls.
InstallDir "$EXEDIR"

VIAddVersionKey /LANG=1033 "FileDescription" "${APP} Uninstall"

!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Uninstallation complete"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "${APP} was removed; your settings were kept."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Uninstallation stopped"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "Nothing was removed."
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro OwnManifest

Function .onInit
    StrCpy $INSTDIR $EXEDIR
    ; Only the installed uninstaller removes anything: a copy elsewhere would
    ; take files of the same names in its folder for the program's.
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    StrCmp $0 $EXEDIR installed
        MessageBox MB_OK|MB_ICONSTOP "${APP} is not installed in $EXEDIR: nothing was removed." /SD IDOK
        SetErrorLevel ${EXIT_NOT_DONE}
        Quit
    installed:
    MessageBox MB_OKCANCEL|MB_ICONQUESTION "Remove ${APP} ${VERSION} from $INSTDIR?$\r$\n$\r$\nYour settings (recent folders) are kept." \
        /SD IDOK IDOK confirmed
        SetErrorLevel 1
        Quit
    confirmed:
FunctionEnd

; Removes only what the installer put there, the exe first: while it runs
; nothing is removed. The folder goes only when empty; the settings (the
; user's folders, in HKCU\Software\QuorbelLogParser) stay for a later install.
Section "Remove"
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
    ; A running program cannot delete its own file: a hidden command removes
    ; Uninstall.exe once this process has ended, trying for about ten
    ; seconds, then the folder if that is empty. It starts in the temporary
    ; folder: a command whose working folder is the one to remove cannot.
    SetOutPath "$TEMP"
    StrCpy $0 'del /f /q "$EXEPATH" >nul 2>&1 & ping -n 3 127.0.0.1 >nul'
    ExecShell "open" "$SYSDIR\cmd.exe" '/d /q /c $0 & $0 & $0 & $0 & $0 & rmdir "$EXEDIR" >nul 2>&1' SW_HIDE
SectionEnd
