; The release's installer, PluginOrvantelle-<version>-setup.exe, made by scripts/package:
;   makensis -DVERSION=1.0.0 -DSTAGE=<the release's files> -DOUTFILE=<setup.exe> [-DSIGN=<script>] installer.nsi
; A per-user install, without administrator rights: the plug-in goes to the folder the user
; names (the imaging program's plug-in folder; /D= on a silent install), everything else to a
; folder of its own in the user's programs, and the uninstaller into Add/Remove Programs under
; HKCU. The uninstaller removes what was installed, file by file, and never the settings file,
; the trace log or the maker's driver that the user keeps beside the plug-in.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "makensis -DVERSION=<major.minor.patch>"
!endif
!ifndef STAGE
  !error "makensis -DSTAGE=<the folder of the release's files>"
!endif
!ifndef OUTFILE
  !define OUTFILE "PluginOrvantelle-${VERSION}-setup.exe"
!endif

!define PRODUCT "PluginOrvantelle"
!define COMPANY "PluginOrvantelle contributors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PROGRAM_DIR "$LOCALAPPDATA\Programs\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; The plug-in's folder: the one of the last install, else a folder the user replaces on the page.
InstallDir "${PROGRAM_DIR}\plug-in"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "PluginFolder"
ShowInstDetails show
ShowUninstDetails show

; The installer's own version resource, as every binary of the release has.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2027 ${COMPANY}. MIT License."
VIAddVersionKey /LANG=1033 "OriginalFilename" "PluginOrvantelle-${VERSION}-setup.exe"

; Signing, when scripts/package is given a certificate: the uninstaller as makensis writes it,
; then the installer itself.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"'
  !finalize '"${SIGN}" "%1"'
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_DIRECTORYPAGE_TEXT_TOP "Choose the folder where your imaging program looks for camera plug-ins. PluginOrvantelle.dll goes there; the simulator, the tools and the documents go to ${PROGRAM_DIR}."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "The imaging program's plug-in folder"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var previousPluginFolder

Function .onInit
  SetShellVarContext current
  ReadRegStr $previousPluginFolder HKCU "${UNINSTALL_KEY}" "PluginFolder"
FunctionEnd

Section "PluginOrvantelle (required)" SecMain
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\PluginOrvantelle.dll"

  ; An older version installed into another plug-in folder: its plug-in goes, so that one copy
  ; is installed. Only that file: the folder holds the user's settings and trace there.
  ${If} $previousPluginFolder != ""
  ${AndIf} $previousPluginFolder != $INSTDIR
    Delete "$previousPluginFolder\PluginOrvantelle.dll"
  ${EndIf}

  SetOutPath "${PROGRAM_DIR}"
  File "${STAGE}\README-Windows.txt"
  File "${STAGE}\LICENSE"
  File "${STAGE}\THIRD-PARTY-NOTICES.txt"
  File "${STAGE}\CHANGELOG.md"
  SetOutPath "${PROGRAM_DIR}\simulator"
  File "${STAGE}\simulator\CCD_Driver.dll"
  File "${STAGE}\simulator\CCD_Driver.ini"
  SetOutPath "${PROGRAM_DIR}\tools"
  File "${STAGE}\tools\orvantelle-capture.exe"
  SetOutPath "${PROGRAM_DIR}\tools\replay"
  File "${STAGE}\tools\replay\orvantelle-replay.exe"
  File "${STAGE}\tools\replay\CCD_Driver.dll"

  WriteUninstaller "${PROGRAM_DIR}\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "${PROGRAM_DIR}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "PluginFolder" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"${PROGRAM_DIR}\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"${PROGRAM_DIR}\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start-menu entry for the README" SecStartMenu
  SetShellVarContext current
  CreateShortCut "$SMPROGRAMS\${PRODUCT} README.lnk" "${PROGRAM_DIR}\README-Windows.txt"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "The plug-in, the simulator, the tools and the documents."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStartMenu} "A Start-menu entry that opens README-Windows.txt."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  SetShellVarContext current
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "PluginFolder"
  ; The plug-in alone: PluginOrvantelle.ini, SpyOrvantelle.log and the maker's CCD_Driver.dll
  ; stay where the user has them, and so does the folder.
  ${If} $0 != ""
    Delete "$0\PluginOrvantelle.dll"
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT} README.lnk"
  Delete "${PROGRAM_DIR}\tools\replay\orvantelle-replay.exe"
  Delete "${PROGRAM_DIR}\tools\replay\CCD_Driver.dll"
  RMDir "${PROGRAM_DIR}\tools\replay"
  Delete "${PROGRAM_DIR}\tools\orvantelle-capture.exe"
  RMDir "${PROGRAM_DIR}\tools"
  Delete "${PROGRAM_DIR}\simulator\CCD_Driver.dll"
  Delete "${PROGRAM_DIR}\simulator\CCD_Driver.ini"
  RMDir "${PROGRAM_DIR}\simulator"
  Delete "${PROGRAM_DIR}\README-Windows.txt"
  Delete "${PROGRAM_DIR}\LICENSE"
  Delete "${PROGRAM_DIR}\THIRD-PARTY-NOTICES.txt"
  Delete "${PROGRAM_DIR}\CHANGELOG.md"
  Delete "${PROGRAM_DIR}\uninstall.exe"
  ; Only when empty: a frame or a trace the user left there keeps the folder.
  RMDir "${PROGRAM_DIR}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
