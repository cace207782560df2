; SPDX-License-Identifier: MIT
; The Windows installer, made by scripts/build-windows.sh with makensis:
;   makensis -DVERSION=... -DSOURCE=DIR -DFILES=FILES.nsh -DUNFILES=UNFILES.nsh -DOUTFILE=... installer.nsi
; SOURCE is the folder that cmake --install filled; FILES and UNFILES list
; its files, to install and to remove, so that the uninstaller removes only
; what this installer put there.
Unicode true
; A 64-bit installer for 64-bit programs: it installs into the 64-bit
; Program Files and needs no 32-bit Windows layer.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define APP "jtag-uart-sender"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "JTAG UART Sender ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin

!define MUI_ICON "${SOURCE}\${APP}.ico"
!define MUI_UNICON "${SOURCE}\${APP}.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Function .onInit
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section
    ; The Start-menu entry is every user's, as the folder in Program Files is.
    SetShellVarContext all
    !include "${FILES}"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\JTAG UART Sender.lnk" "$INSTDIR\${APP}.exe" "" "$INSTDIR\${APP}.ico" 0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "JTAG UART Sender"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP}.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\JTAG UART Sender.lnk"
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
