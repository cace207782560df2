; SPDX-License-Identifier: MIT
; The Windows installer, made by scripts/build-windows.sh with makensis:
;   makensis -DVERSION=... -DSOURCE=DIR -DFILES=FILES.nsh -DUNFILES=UNFILES.nsh -DOUTFILE=... installer.nsi
; SOURCE is the folder that cmake --install filled; FILES and UNFILES list
; its files, to install and to remove, so that the uninstaller removes only
; what this installer put there. They install and remove jtag_atlantic.dll
; through the macros InstallLinkLibrary and RemoveLinkLibrary below.
Unicode true
; A 64-bit installer for 64-bit programs: it installs into the 64-bit
; Program Files and needs no 32-bit Windows layer.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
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

; Our jtag_atlantic.dll names this product in its version resource (see
; cmake/jtag_atlantic_version.rc.in); the vendor's, which the user may have
; copied over ours, does not.
!define OUR_PRODUCT_NAME "JTAG UART Sender"

; Sets $R0 to 1 when the folder holds a jtag_atlantic.dll that is not ours,
; else to 0. Uses $R1 to $R5.
!macro FOREIGN_LINK_LIBRARY_FUNCTION UN
Function ${UN}IsForeignLinkLibrary
    StrCpy $R0 0
    IfFileExists "$INSTDIR\jtag_atlantic.dll" 0 done
    StrCpy $R0 1
    System::Call 'version::GetFileVersionInfoSizeW(w "$INSTDIR\jtag_atlantic.dll", *i 0) i .R1'
    ${If} $R1 > 0
        System::Alloc $R1
        Pop $R2
        System::Call 'version::GetFileVersionInfoW(w "$INSTDIR\jtag_atlantic.dll", i 0, i R1, p R2) i .R3'
        ${If} $R3 <> 0
            System::Call 'version::VerQueryValueW(p R2, w "\StringFileInfo\040904B0\ProductName", *p .R4, *i .R5) i .R3'
            ${If} $R3 <> 0
                System::Call 'kernel32::lstrcpynW(w .R5, p R4, i ${NSIS_MAX_STRLEN})'
                ${If} $R5 == "${OUR_PRODUCT_NAME}"
                    StrCpy $R0 0
                ${EndIf}
            ${EndIf}
        ${EndIf}
        System::Free $R2
    ${EndIf}
done:
FunctionEnd
!macroend
!insertmacro FOREIGN_LINK_LIBRARY_FUNCTION ""
!insertmacro FOREIGN_LINK_LIBRARY_FUNCTION "un."

; Says that a jtag_atlantic.dll that is not ours was kept: in the details,
; in a box when setup is seen, and on setup's standard error when it was
; given one (setup.exe /S 2> log.txt).
!define KEPT_DETAIL "Conservé : $INSTDIR\jtag_atlantic.dll (ce n'est pas celui de ${OUR_PRODUCT_NAME})"
!define KEPT_BOX "Le fichier jtag_atlantic.dll de $INSTDIR n'est pas celui de ${OUR_PRODUCT_NAME} : c'est sans doute celui du fabricant de la carte. Il a été conservé, et l'outil continuera de l'utiliser."
!define KEPT_LINE "setup: kept $INSTDIR\jtag_atlantic.dll, which is not ${OUR_PRODUCT_NAME}'s (the board vendor's?)"
Function SayLinkLibraryKept
    DetailPrint "${KEPT_DETAIL}"
    MessageBox MB_OK|MB_ICONINFORMATION "${KEPT_BOX}" /SD IDOK
    System::Call 'kernel32::GetStdHandle(i -12) p .R1'
    ${If} $R1 P<> 0
    ${AndIf} $R1 P<> -1
        StrCpy $R2 "${KEPT_LINE}$\r$\n"
        StrLen $R3 $R2
        System::Call 'kernel32::WriteFile(p R1, m R2, i R3, *i .R4, p 0)'
    ${EndIf}
FunctionEnd

; Our jtag_atlantic.dll, unless the folder holds one that is not ours: the
; user put that one there, so setup (installing again, repairing,
; upgrading) keeps it.
!macro InstallLinkLibrary SOURCE
    Call IsForeignLinkLibrary
    ${If} $R0 = 1
        Call SayLinkLibraryKept
    ${Else}
        File "/oname=jtag_atlantic.dll" "${SOURCE}"
    ${EndIf}
!macroend

; Removes jtag_atlantic.dll only when it is ours.
!macro RemoveLinkLibrary
    Call un.IsForeignLinkLibrary
    ${If} $R0 = 1
        DetailPrint "${KEPT_DETAIL}"
    ${Else}
        Delete "$INSTDIR\jtag_atlantic.dll"
    ${EndIf}
!macroend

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
    CreateShortcut "$SMPROGRAMS\JTAG UART Sender - guide.lnk" "$INSTDIR\guide.txt"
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
    Delete "$SMPROGRAMS\JTAG UART Sender - guide.lnk"
    !include "${UNFILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
