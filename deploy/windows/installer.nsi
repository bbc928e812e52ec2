; The Windows installer, built by scripts/build-windows.sh with Debian's makensis:
;   makensis -DVERSION=... -DARCH=x86_64|i686 -DSTAGE=DIR -DOUTFILE=FILE installer.nsi
; It installs both programs and the README into Program Files, a Start menu folder, and a
; shortcut in the Startup folder of all users, so the driver starts at every logon (one driver
; per session). A Sonquel.Ini with the example frequencies goes into the Windows directory only
; where there is none: a file a shop already has is never touched, except that the terminal's
; accounts are given the right to modify it (the Windows directory lets its users only read):
; the Users group by its SID, or the group "/GROUP=NAME" names. "/S" installs silently.
; A running driver is asked to end and waited for (10 s at most), then stopped; the program is
; replaced or the install fails with a message, never reports success over an old program; a
; driver that ran before an upgrade is started again, unelevated, in the installing session.
!if "${ARCH}" == "x86_64"
  Target amd64-unicode ; a 64-bit installer: it runs where the 64-bit programs do
!else
  Unicode true
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "Tillora Sound Driver"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TilloraSoundDriver"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
!if "${ARCH}" == "x86_64"
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!include "x64.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
!if "${ARCH}" == "x86_64"
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "This is the 64-bit ${PRODUCT}; this Windows is 32-bit. Use the i686 installer." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
!endif
FunctionEnd

Function un.onInit
!if "${ARCH}" == "x86_64"
  SetRegView 64
!endif
FunctionEnd

; A running driver keeps its program file. This session's driver is asked to end through its
; file and waited for, 10 s at most; the exit request is then taken back, so the kept file's
; flags are as the driver leaves them. Whatever still runs the program after that (another
; session's driver, one serving another directory, one that did not end) is stopped. $R9 is 1
; where this session's driver was running.
!macro EndRunningDriver
  StrCpy $R9 0
  ${If} ${FileExists} "$INSTDIR\tillora-ctl.exe"
    nsExec::Exec '"$INSTDIR\tillora-ctl.exe" status'
    Pop $0
    ${If} $0 == 0
      StrCpy $R9 1
      nsExec::Exec '"$INSTDIR\tillora-ctl.exe" exit'
      Pop $0
      StrCpy $1 0
      ${Do}
        Sleep 250
        IntOp $1 $1 + 1
        nsExec::Exec '"$INSTDIR\tillora-ctl.exe" status'
        Pop $0
        ${If} $0 != 0
        ${OrIf} $1 >= 40
          ${ExitDo}
        ${EndIf}
      ${Loop}
      nsExec::Exec '"$INSTDIR\tillora-ctl.exe" set Main Endprogram 0'
      Pop $0
    ${EndIf}
  ${EndIf}
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM tillora-sound.exe'
  Pop $0
  ${If} $0 == 0
    ; the system lets go of the program file
    Sleep 1000
  ${EndIf}
!macroend

; Copies a program, or fails the install with a message: an old program must not stay behind a
; reported success.
!macro InstallProgram NAME
  ClearErrors
  File "${STAGE}\${NAME}"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "$INSTDIR\${NAME} could not be replaced: a program still uses it. End it (or log off the other users) and run the installer again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

; Gives the terminal's accounts the right to modify the profile file, and the file only: the
; Users group by its SID (the same on every language of Windows), or the group /GROUP= names.
Function GrantProfileFile
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/GROUP=" $1
  ${If} ${Errors}
  ${OrIf} $1 == ""
    StrCpy $1 "*S-1-5-32-545"
  ${EndIf}
  DetailPrint "Granting $1 the right to modify $WINDIR\Sonquel.Ini"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$WINDIR\Sonquel.Ini" /grant "$1:M"'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONEXCLAMATION "The accounts could not be given the right to modify $WINDIR\Sonquel.Ini (icacls ended with $0). Grant it by hand: icacls $\"$WINDIR\Sonquel.Ini$\" /grant *S-1-5-32-545:M" /SD IDOK
  ${EndIf}
FunctionEnd

Section "Install"
  ; Whether the shop has a profile file, looked at before the driver is asked to end (the request
  ; goes through the file and would make one).
  StrCpy $R8 0
  ${IfNot} ${FileExists} "$WINDIR\Sonquel.Ini"
    StrCpy $R8 1
  ${EndIf}
  !insertmacro EndRunningDriver
  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro InstallProgram "tillora-sound.exe"
  !insertmacro InstallProgram "tillora-ctl.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $R8 == 1
    File "/oname=$WINDIR\Sonquel.Ini" "${STAGE}\Sonquel.Ini"
  ${EndIf}
  Call GrantProfileFile

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\tillora-sound.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\README.lnk" "$INSTDIR\README.txt"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\Uninstall.lnk" "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMSTARTUP\${PRODUCT}.lnk" "$INSTDIR\tillora-sound.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tillora-sound.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Tillora Sound Driver developers"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; The driver that ran before the upgrade runs again, in this session and unelevated: started
  ; through the shell, not as a child of this elevated installer.
  ${If} $R9 == 1
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\tillora-sound.exe"'
  ${EndIf}
SectionEnd

; The profile file stays, with its rights: it is the point-of-sale program's as much as ours.
Section "Uninstall"
  !insertmacro EndRunningDriver
  SetShellVarContext all
  Delete "$SMSTARTUP\${PRODUCT}.lnk"
  RMDir /r "$SMPROGRAMS\${PRODUCT}"
  Delete "$INSTDIR\tillora-sound.exe"
  Delete "$INSTDIR\tillora-ctl.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
