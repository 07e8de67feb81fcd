; What the installer (installer.nsi) and the uninstaller (uninstaller.nsi)
; share: names, the registry entry, the exit code of a run that changed
; nothing, their own manifest and version information, and the check that
; the program is not running. scripts/build-windows defines VERSION,
; VERSION4 (four numbers), MANIFEST (setup.manifest, filled in), ICON and
; WIZARD_BITMAP (the program's picture for the wizard's side panel).

; A 64-bit installer for a 64-bit program (it also runs where only 64-bit
; Windows programs can, as under Debian's wine64).
Target amd64-unicode

!define APP "QuorbelLogParser"
!define PUBLISHER "The ${APP} developers"
!define EXE_NAME "quorbel-log-parser.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
; Exit code of a run that stopped and changed nothing (NSIS's own for an
; aborted installation).
!define EXIT_NOT_DONE 2

SetCompressor /SOLID lzma
; The product's own name at the bottom of every page.
BrandingText "${APP} ${VERSION}"

; The manifest names the product, not NSIS: makensis writes its own only
; when one of these asks for it, so with all of them off ours stays. Ours
; asks for no elevation, the common controls 6 and system DPI awareness.
; Inserted after the pages: Modern UI turns XPStyle on with them.
!macro OwnManifest
    XPStyle off
    ManifestSupportedOS none
    RequestExecutionLevel none
    PEAddResource /OVERWRITE "${MANIFEST}" "#24" "#1"
!macroend

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"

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
