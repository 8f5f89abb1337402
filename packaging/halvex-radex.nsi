; The Windows installer: the portable folder installed for the current user only (no
; administrator rights), with a Start-menu entry and an entry in "Installed apps".
;   makensis -DVERSION=1.02 -DSOURCE=<unpacked folder> -DICON=<program .ico> -DOUTFILE=<setup.exe>
; A 64-bit installer for the 64-bit program (it also runs where wine has no 32-bit part).
Target amd64-unicode
SetCompressor /SOLID lzma
!include "FileFunc.nsh"
!include "Sections.nsh"

!define PRODUCT "Halvex - Radex ONE"
!define PUBLISHER "Halvex - Radex ONE developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\halvex-radex"
; The value "Start with the session" writes (platform/autostart).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage components
UninstPage instfiles

; What a build installs; the user's files (config.cfg) are never among them.
!macro RemoveProgramFiles
  Delete "$INSTDIR\halvex-radex.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  RMDir /r "$INSTDIR\platforms"
!macroend

Section "Program"
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; An upgrade leaves nothing of the older build behind.
  !insertmacro RemoveProgramFiles
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\halvex-radex.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\halvex-radex.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "un.Program"
  SectionIn RO
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"
  !insertmacro RemoveProgramFiles
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir "$INSTDIR" ; stays while config.cfg is in it
SectionEnd

; Unticked: the settings (with the protected password) and the history outlive the program.
Section /o "un.Settings and history" SecUserData
  Delete "$INSTDIR\config.cfg"
  RMDir "$INSTDIR"
  RMDir /r "$LOCALAPPDATA\halvex-radex"
SectionEnd

; "uninstall.exe /S /REMOVEDATA" ticks the box without asking, for scripted removal.
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  IfErrors keep
  !insertmacro SelectSection ${SecUserData}
  keep:
FunctionEnd
