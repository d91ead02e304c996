; The release's installer, PluginOrvantelle-<version>-setup.exe, made by scripts/package:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DSTAGE=<the release's files> -DICON=<.ico>
;            -DWIZARD=<.bmp> -DOUTFILE=<setup.exe> [-DSIGN=<script>] installer.nsi
; A per-user install, without administrator rights, in English or French: the plug-in goes to the
; imaging program's plug-in folder, which the user names (/D= on a silent install) and which must
; exist; everything else to a program folder of its own, and the uninstaller into Add/Remove
; Programs under HKCU. The uninstaller removes what was installed, file by file, and the folders
; the install made once they are empty; never the settings file, the trace log, the maker's
; driver or anything else the user keeps there.
;
; Exit codes beyond NSIS's own (0 installed, 1 cancelled by the user, 2 stopped by the
; installer), told to the user in README-Windows.txt and README.md:
;   3  a silent install named no plug-in folder: no /D=, or one that was not given last and
;      unquoted, which NSIS does not take for /D= at all
;   4  a silent install named a plug-in folder that does not exist
;   5  a newer version is installed: refused in a silent install without /ALLOWDOWNGRADE, or
;      the user said no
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
!ifndef ICON
  !error "makensis -DICON=<the release's .ico, from release/icon/draw_icon.py>"
!endif
!ifndef WIZARD
  !error "makensis -DWIZARD=<the welcome page's .bmp, from release/icon/draw_icon.py>"
!endif
!ifndef OUTFILE
  !define OUTFILE "PluginOrvantelle-${VERSION}-setup.exe"
!endif
!searchparse /noerrors "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "." VERSION_PATCH

!define PRODUCT "PluginOrvantelle"
!define COMPANY "PluginOrvantelle contributors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define EXIT_NO_PLUGIN_FOLDER 3
!define EXIT_PLUGIN_FOLDER_MISSING 4
!define EXIT_NEWER_INSTALLED 5

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; No folder is guessed for the plug-in: the page starts at the last install's folder, or empty.
InstallDir ""
BrandingText "${PRODUCT} ${VERSION}"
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
!include "FileFunc.nsh"
!include "WordFunc.nsh"

Var previousVersion
Var previousPluginFolder
Var previousProgramFolder
Var programFolder
Var startMenuFolder
Var pluginFolder   ; the uninstaller's: where the install put the plug-in

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING
; Shown only when the user's Windows language is neither English nor French.
!define MUI_LANGDLL_WINDOWTITLE "${PRODUCT} ${VERSION}"
!define MUI_LANGDLL_INFO "Choose the installer's language.$\r$\nChoisissez la langue de l'installation."

; Three lines for the title: the French one, with the version, does not fit in two.
!define MUI_WELCOMEPAGE_TITLE_3LINES
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_PAGE_HEADER_TEXT "$(PluginFolderTitle)"
!define MUI_PAGE_HEADER_SUBTEXT "$(PluginFolderSubtitle)"
!define MUI_DIRECTORYPAGE_TEXT_TOP "$(PluginFolderTop)"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "$(PluginFolderBox)"
; Next stays enabled on an empty or missing folder, so that the leave function can say why it
; does not go on, where a greyed button would say nothing.
!define MUI_DIRECTORYPAGE_VERIFYONLEAVE
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE PluginFolderLeave
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "$(ProgramFolderTitle)"
!define MUI_PAGE_HEADER_SUBTEXT "$(ProgramFolderSubtitle)"
!define MUI_DIRECTORYPAGE_TEXT_TOP "$(ProgramFolderTop)"
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "$(ProgramFolderBox)"
!define MUI_DIRECTORYPAGE_VARIABLE $programFolder
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE ProgramFolderLeave
!insertmacro MUI_PAGE_DIRECTORY

!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TITLE_3LINES
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!define MUI_FINISHPAGE_SHOWREADME "$programFolder\$(ReadmeFile)"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "$(ShowReadme)"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(UninstallTop)"
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "$(UninstallLocation)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_RESERVEFILE_LANGDLL
!include /CHARSET=UTF8 "installer_texts.nsh"

; What goes to the program folder, by its path there: the one list that the install and the
; uninstall both read. The folders deepest first, the order in which they can be removed.
!macro ProgramFiles DO
  !insertmacro ${DO} "README-Windows.txt"
  !insertmacro ${DO} "LISEZMOI.txt"
  !insertmacro ${DO} "CAPTURE-MANUAL.txt"
  !insertmacro ${DO} "LICENSE.txt"
  !insertmacro ${DO} "CHANGELOG.txt"
  !insertmacro ${DO} "THIRD-PARTY-NOTICES.txt"
  !insertmacro ${DO} "simulator\CCD_Driver.dll"
  !insertmacro ${DO} "simulator\CCD_Driver.ini"
  !insertmacro ${DO} "tools\orvantelle-capture.exe"
  !insertmacro ${DO} "tools\replay\orvantelle-replay.exe"
  !insertmacro ${DO} "tools\replay\CCD_Driver.dll"
!macroend
!macro ProgramSubfolders DO
  !insertmacro ${DO} "tools\replay"
  !insertmacro ${DO} "tools"
  !insertmacro ${DO} "simulator"
!macroend
; The Start-menu entries under both languages' names: an install in the other language, or its
; uninstall, finds them all.
!macro StartMenuEntries DO
  !insertmacro ${DO} "Read me"
  !insertmacro ${DO} "Lisez-moi"
  !insertmacro ${DO} "Capture host manual"
  !insertmacro ${DO} "Manuel de l'hôte de capture"
  !insertmacro ${DO} "Diagnostics"
!macroend
; The diagnostics tool, packaged apart: installed, with its Start-menu entry, when the release's
; files hold it; always removed, so that an uninstall finds it whichever release put it there.
!define DIAGNOSE "tools\orvantelle-diagnose.exe"
!if /FileExists "${STAGE}\${DIAGNOSE}"
  !define HAVE_DIAGNOSE
!endif

!macro InstallProgramFile PATH
  File "/oname=$programFolder\${PATH}" "${STAGE}\${PATH}"
!macroend
!macro MakeProgramSubfolder PATH
  CreateDirectory "$programFolder\${PATH}"
!macroend
!macro RemoveProgramFile PATH
  Delete "${CLEANED_FOLDER}\${PATH}"
!macroend
!macro RemoveProgramSubfolder PATH
  RMDir "${CLEANED_FOLDER}\${PATH}"
!macroend
!macro RemoveStartMenuEntry NAME
  Delete "$startMenuFolder\${NAME}.lnk"
!macroend

; The program's files and the folders they made, from DIR; the top folder the install made
; (MADE: DIR itself, a folder above it, or empty when DIR was there before) goes when empty, and
; the folders between. A folder that holds anything else stays. UN: "un." in the uninstaller.
!macro RemoveProgram DIR MADE UN
  !define /redef CLEANED_FOLDER "${DIR}"
  !insertmacro ProgramFiles RemoveProgramFile
  Delete "${DIR}\${DIAGNOSE}"
  Delete "${DIR}\uninstall.exe"
  !insertmacro ProgramSubfolders RemoveProgramSubfolder
  Push "${MADE}"
  Push "${DIR}"
  Call ${UN}RemoveMadeFolders
!macroend

; RemoveMadeFolders: the folder on the stack, then the folders above it up to the top one the
; install made (pushed before it), each removed when empty; stops at the first that is not, or
; at the folder alone when the install made none.
!macro RemoveMadeFoldersFunction UN
Function ${UN}RemoveMadeFolders
  Exch $0   ; the folder
  Exch
  Exch $1   ; the top folder the install made, or empty
  Push $2
  ${If} $1 != ""
    ${Do}
      ClearErrors
      RMDir $0
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ${IfThen} $0 == $1 ${|} ${ExitDo} ${|}
      ${GetParent} $0 $2
      ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
      ${IfThen} $2 == $0 ${|} ${ExitDo} ${|}
      StrCpy $0 $2
    ${Loop}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro RemoveMadeFoldersFunction ""
!insertmacro RemoveMadeFoldersFunction "un."

Function .onInit
  SetShellVarContext current
  ReadRegStr $previousVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $previousPluginFolder HKCU "${UNINSTALL_KEY}" "PluginFolder"
  ReadRegStr $previousProgramFolder HKCU "${UNINSTALL_KEY}" "InstallLocation"

  ; English or French after the user's Windows language, whatever its country; a page to
  ; choose when it is neither. A silent install shows nothing, and is in English.
  ${IfNot} ${Silent}
    System::Call "kernel32::GetUserDefaultUILanguage() i .r0"
    IntOp $0 $0 & 0x3FF
    ${If} $0 = 0x09
      StrCpy $LANGUAGE ${LANG_ENGLISH}
    ${ElseIf} $0 = 0x0C
      StrCpy $LANGUAGE ${LANG_FRENCH}
    ${Else}
      !insertmacro MUI_LANGDLL_DISPLAY
    ${EndIf}
  ${EndIf}

  ; The plug-in folder: /D= or nothing at all. NSIS sets $INSTDIR from /D= only when it is the
  ; last parameter and unquoted; a silent install without it, or with a quoted one, would
  ; otherwise go to a folder the user did not name.
  ${If} $INSTDIR == ""
    ${If} ${Silent}
      SetErrorLevel ${EXIT_NO_PLUGIN_FOLDER}
      Quit
    ${EndIf}
    StrCpy $INSTDIR $previousPluginFolder
  ${ElseIf} ${Silent}
  ${AndIfNot} ${FileExists} "$INSTDIR\*.*"
    SetErrorLevel ${EXIT_PLUGIN_FOLDER_MISSING}
    Quit
  ${EndIf}

  ${If} $previousProgramFolder != ""
    StrCpy $programFolder $previousProgramFolder
  ${Else}
    StrCpy $programFolder "$LOCALAPPDATA\Programs\${PRODUCT}"
  ${EndIf}

  ; A newer version installed: asked, or, in a silent install, refused unless the user said so.
  ${If} $previousVersion != ""
    ${VersionCompare} $previousVersion "${VERSION}" $0
    ${If} $0 = 1
      ${If} ${Silent}
        ${GetParameters} $1
        ClearErrors
        ${GetOptions} $1 "/ALLOWDOWNGRADE" $2
        ${If} ${Errors}
          SetErrorLevel ${EXIT_NEWER_INSTALLED}
          Quit
        ${EndIf}
      ${Else}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(Downgrade)" IDYES downgrade
        SetErrorLevel ${EXIT_NEWER_INSTALLED}
        Quit
        downgrade:
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function PluginFolderLeave
  ${If} $INSTDIR == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PluginFolderNone)"
    Abort
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PluginFolderMissing)"
    Abort
  ${EndIf}
FunctionEnd

Function ProgramFolderLeave
  ${If} $programFolder == $INSTDIR
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(ProgramFolderIsPluginFolder)"
    Abort
  ${EndIf}
FunctionEnd

; The topmost of the program folder and the folders above it that do not exist yet, in $0:
; what the install makes, and the uninstall may take away again. Empty when the folder exists.
Function FolderToMake
  StrCpy $0 ""
  StrCpy $1 $programFolder
  ${DoUntil} ${FileExists} "$1\*.*"
    StrCpy $0 $1
    ${GetParent} $1 $2
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${IfThen} $2 == $1 ${|} ${ExitDo} ${|}
    StrCpy $1 $2
  ${Loop}
FunctionEnd

Section "$(SecMainName)" SecMain
  SectionIn RO
  SetShellVarContext current

  ; What the install makes, kept for the uninstall: this install's own, or the earlier one's
  ; when it installs into the same folder again.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "MadeFolder"
  ${If} $previousProgramFolder != $programFolder
    Call FolderToMake
    StrCpy $R0 $0
  ${EndIf}
  ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "MadeStartMenuFolder"
  ${IfNot} ${FileExists} "$SMPROGRAMS\${PRODUCT}\*.*"
    StrCpy $R1 "1"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}\PluginOrvantelle.dll"
  ; An older version in another plug-in folder: its plug-in goes, so that one copy is
  ; installed. Only that file: the folder holds the user's settings and traces there.
  ${If} $previousPluginFolder != ""
  ${AndIf} $previousPluginFolder != $INSTDIR
    Delete "$previousPluginFolder\PluginOrvantelle.dll"
  ${EndIf}
  ; An older version in another program folder: its files go, and the folders it made.
  ${If} $previousProgramFolder != ""
  ${AndIf} $previousProgramFolder != $programFolder
    ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "MadeFolder"
    !insertmacro RemoveProgram "$previousProgramFolder" "$R2" ""
  ${EndIf}

  !insertmacro ProgramSubfolders MakeProgramSubfolder
  SetOutPath "$programFolder"
  !insertmacro ProgramFiles InstallProgramFile
!ifdef HAVE_DIAGNOSE
  !insertmacro InstallProgramFile "${DIAGNOSE}"
!endif
  ; The names of the first release's files, replaced by these.
  Delete "$programFolder\LICENSE"
  Delete "$programFolder\CHANGELOG.md"
  Delete "$SMPROGRAMS\${PRODUCT} README.lnk"

  WriteUninstaller "$programFolder\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$programFolder\uninstall.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "$programFolder\$(ReadmeFile)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Readme" "$programFolder\$(ReadmeFile)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$programFolder"
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$programFolder\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$programFolder\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The installed files' size, in KiB, as Add/Remove Programs shows it.
  SectionGetSize ${SecMain} $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ; The uninstaller's own: where the plug-in went, what the install made, in which language.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "PluginFolder" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "MadeFolder" "$R0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "MadeStartMenuFolder" "$R1"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallerLanguage" "$LANGUAGE"
SectionEnd

Section "$(SecStartMenuName)" SecStartMenu
  SetShellVarContext current
  StrCpy $startMenuFolder "$SMPROGRAMS\${PRODUCT}"
  !insertmacro StartMenuEntries RemoveStartMenuEntry
  CreateDirectory "$startMenuFolder"
  CreateShortCut "$startMenuFolder\$(ShortcutReadme).lnk" "$programFolder\$(ReadmeFile)"
  CreateShortCut "$startMenuFolder\$(ShortcutManual).lnk" "$programFolder\CAPTURE-MANUAL.txt"
!ifdef HAVE_DIAGNOSE
  ; The report where README-Windows.txt says it goes: on the user's Desktop.
  CreateShortCut "$startMenuFolder\Diagnostics.lnk" "$programFolder\${DIAGNOSE}" \
      '--connect --report "$DESKTOP\orvantelle-report.zip"'
!endif
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "$(SecMainText)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecStartMenu} "$(SecStartMenuText)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetShellVarContext current
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallerLanguage"
  ${IfThen} $0 != "" ${|} StrCpy $LANGUAGE $0 ${|}
  ReadRegStr $pluginFolder HKCU "${UNINSTALL_KEY}" "PluginFolder"
  StrCpy $startMenuFolder "$SMPROGRAMS\${PRODUCT}"
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The plug-in alone: PluginOrvantelle.ini, SpyOrvantelle.log and the maker's CCD_Driver.dll
  ; stay where the user has them, and so does the folder, which the install did not make.
  ${If} $pluginFolder != ""
    DetailPrint "$(RemovingFrom) $pluginFolder"
    Delete "$pluginFolder\PluginOrvantelle.dll"
  ${EndIf}

  DetailPrint "$(RemovingFrom) $startMenuFolder"
  !insertmacro StartMenuEntries RemoveStartMenuEntry
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "MadeStartMenuFolder"
  ${IfThen} $0 == "1" ${|} RMDir "$startMenuFolder" ${|}

  DetailPrint "$(RemovingFrom) $INSTDIR"
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "MadeFolder"
  !insertmacro RemoveProgram "$INSTDIR" "$1" "un."
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
