; The Windows installer, built by scripts/build-windows.sh with Debian's makensis:
;   makensis -DVERSION=... -DARCH=x86_64|i686 -DSTAGE=DIR -DOUTFILE=FILE installer.nsi
; It installs both programs and the README into Program Files, a Start menu folder, and a
; shortcut in the Startup folder of all users, so the driver starts at every logon (one driver
; per session). A Sonquel.Ini with the example frequencies goes into the Windows directory only
; where there is none: a file a shop already has is never touched. "/S" installs silently.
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

; A running driver keeps its program file: ask it to end first. Only where the profile file is
; there, as a driver runs only then, and the request would make the file.
!macro EndRunningDriver
  IfFileExists "$WINDIR\Sonquel.Ini" 0 +4
  IfFileExists "$INSTDIR\tillora-ctl.exe" 0 +3
    nsExec::Exec '"$INSTDIR\tillora-ctl.exe" exit'
    Sleep 1000
!macroend

Section "Install"
  !insertmacro EndRunningDriver
  SetOutPath "$INSTDIR"
  File "${STAGE}\tillora-sound.exe"
  File "${STAGE}\tillora-ctl.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  IfFileExists "$WINDIR\Sonquel.Ini" +2 0
    File "/oname=$WINDIR\Sonquel.Ini" "${STAGE}\Sonquel.Ini"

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
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The profile file stays: it is the point-of-sale program's as much as ours.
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
