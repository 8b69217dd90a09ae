; The installer of OrvaneOS for 64-bit Windows: per user, no administrator
; rights. It installs to %LOCALAPPDATA%\Programs\OrvaneOS (or where an earlier
; version went), makes a Start-menu entry that carries the application id, and
; registers an uninstaller for the user. The user's configuration
; (%APPDATA%\<app id>), vault record and logs (%LOCALAPPDATA%\<app id>) are
; never touched, neither here nor by the uninstaller.
;
; tools/windows/make-installer.sh makes it and passes these defines:
;   PROGRAM_FILE     the program to install (a path on the build machine)
;   VERSION          its version (1.2.3, perhaps with a suffix: 1.2.3-rc.1)
;   VI_VERSION       the version resource's four numbers (1.2.3.0)
;   OUT_FILE         the installer to write
;   ICON             the installer's and the uninstaller's icon
;   WIZARD_BITMAP    the picture of the welcome and finish pages (164 x 314)
;   APP_ID           the application id (com.orvaneos.desktop)
;   WEBVIEW2_LOADER  optional: WebView2Loader.dll, installed beside the program
;   SIGN_UNINSTALLER optional: a command that Authenticode-signs, in place, the
;                    file it is given; run on the uninstaller before it is
;                    packed, so the uninstaller the installer writes is signed
;
; Command line, besides NSIS's own /S (silent) and /D=<folder> (last, unquoted):
;   /PASSIVE         the progress page only: nothing is asked, and the window
;                    closes by itself when done
;   /WAITPID=<pid>   before any file is replaced, wait for that process to end
;                    (the running program, which cannot be replaced while it
;                    runs); fail when it still runs after the time limit
;   /WAITSECS=<n>    that time limit in seconds (default 60)
;   /RESTART         once installed, start the program
; The program updates itself with  setup.exe /PASSIVE /WAITPID=<its pid> /RESTART
; and then exits. Exit status: 0 installed, 1 cancelled by the user, 2 failed
; (a bad switch, the program still running after the time limit, a file that
; could not be written). A failure in passive mode is also shown in a message
; box; a silent one only sets the exit status.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
; A file that cannot be written is never skipped: a silent install fails, the
; others offer Retry and Cancel.
AllowSkipFiles off

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define PRODUCT "OrvaneOS"
!define PUBLISHER "OrvaneOS"
!define PROGRAM_NAME "orvaneos.exe"
!define /ifndef APP_ID "com.orvaneos.desktop"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define DEFAULT_WAIT_SECS 60
!define SYNCHRONIZE 0x00100000
!define ERROR_INVALID_PARAMETER 87
!define WAIT_OBJECT_0 0

!ifndef PROGRAM_FILE | VERSION | VI_VERSION | OUT_FILE | ICON | WIZARD_BITMAP
  !error "make this installer with tools/windows/make-installer.sh"
!endif

!ifdef SIGN_UNINSTALLER
  ; Any exit status but 0 fails the build.
  !uninstfinalize '"${SIGN_UNINSTALLER}" "%1"' = 0
!endif

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_WELCOMEFINISHPAGE_BITMAP_STRETCH AspectFitHeight
!define MUI_ABORTWARNING

Var Passive
Var Restart
Var WaitPid
Var WaitSecs

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for you alone; it needs no administrator rights.$\r$\n$\r$\nIf ${PRODUCT} is running, close it before you continue. Your settings, notes and logs are kept.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_NAME}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Ends the installer with exit status 2 after telling why: in a message box
; unless silent, and in the details list.
!macro Fail message
  DetailPrint "${message}"
  MessageBox MB_OK|MB_ICONSTOP "${message}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

; $R0: the value of a switch that must be a positive decimal number
; (no sign, no leading zero, no hex); $R1: 1 if it is, 0 if not.
Function IsPositiveNumber
  IntOp $R1 $R0 + 0
  ${If} "$R1" == "$R0"
  ${AndIf} $R1 > 0
    StrCpy $R1 1
  ${Else}
    StrCpy $R1 0
  ${EndIf}
FunctionEnd

Function .onInit
  ${GetParameters} $0
  StrCpy $Passive 0
  StrCpy $Restart 0
  ClearErrors
  ${GetOptions} $0 "/PASSIVE" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/RESTART" $1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}

  StrCpy $WaitPid ""
  ClearErrors
  ${GetOptions} $0 "/WAITPID=" $R0
  ${IfNot} ${Errors}
    Call IsPositiveNumber
    ${If} $R1 = 0
      !insertmacro Fail "/WAITPID needs a process id, a positive number; it was given '$R0'."
    ${EndIf}
    StrCpy $WaitPid $R0
  ${EndIf}

  StrCpy $WaitSecs ${DEFAULT_WAIT_SECS}
  ClearErrors
  ${GetOptions} $0 "/WAITSECS=" $R0
  ${IfNot} ${Errors}
    Call IsPositiveNumber
    ${If} $R1 = 0
    ${OrIf} $R0 > 86400
      !insertmacro Fail "/WAITSECS needs a number of seconds from 1 to 86400; it was given '$R0'."
    ${EndIf}
    StrCpy $WaitSecs $R0
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

; Waits for the process /WAITPID names to end, at most /WAITSECS seconds. A
; process that has ended already (its id is no longer in use) needs no wait.
Function WaitForProgram
  ${If} $WaitPid == ""
    Return
  ${EndIf}
  DetailPrint "Waiting for ${PRODUCT} (process $WaitPid) to close..."
  System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i $WaitPid) p.r0 ?e'
  Pop $1
  ${If} $0 P= 0
    ${If} $1 = ${ERROR_INVALID_PARAMETER}
      DetailPrint "Process $WaitPid has ended."
      Return
    ${EndIf}
    !insertmacro Fail "Cannot wait for ${PRODUCT} (process $WaitPid) to close: Windows error $1. Nothing was changed."
  ${EndIf}
  IntOp $2 $WaitSecs * 1000
  System::Call 'kernel32::WaitForSingleObject(p r0, i r2) i.r3'
  System::Call 'kernel32::CloseHandle(p r0)'
  ${If} $3 <> ${WAIT_OBJECT_0}
    !insertmacro Fail "${PRODUCT} (process $WaitPid) did not close within the time limit ($WaitSecs s). Close it and run the installer again. Nothing was changed."
  ${EndIf}
  DetailPrint "Process $WaitPid has ended."
FunctionEnd

; The Start-menu entry. It carries the application id (the property store's
; System.AppUserModel.ID) that the program gives its windows, so the taskbar
; groups them under the entry and its icon. Where the shell link offers no
; property store, the entry is made without the id.
Function MakeShortcut
  Delete "${SHORTCUT}"
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
  ${If} $0 P<> 0
    ${IShellLink::SetPath} $0 '("$INSTDIR\${PROGRAM_NAME}")'
    ${IShellLink::SetWorkingDirectory} $0 '("$INSTDIR")'
    ${IShellLink::SetIconLocation} $0 '("$INSTDIR\${PROGRAM_NAME}",0)'
    ${IShellLink::SetDescription} $0 '("${PRODUCT}")'
    ${IUnknown::QueryInterface} $0 '("${IID_IPropertyStore}",.r1)'
    ${If} $1 P<> 0
      System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r2'
      System::Call '*(&w${NSIS_MAX_STRLEN} "${APP_ID}")p.r3'
      ; PROPVARIANT: VT_LPWSTR, three reserved words, the string, padding.
      System::Call '*(&i2 ${VT_LPWSTR}, &i2 0, &i2 0, &i2 0, p r3, p 0)p.r4'
      ${IPropertyStore::SetValue} $1 '(r2,r4).r5'
      ${IPropertyStore::Commit} $1 '().r6'
      DetailPrint "Application id ${APP_ID} on the shortcut: $5, $6 (0 is success)"
      System::Free $4
      System::Free $3
      System::Free $2
      ${IUnknown::Release} $1 ""
    ${EndIf}
    ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}",.r1)'
    ${If} $1 P<> 0
      ${IPersistFile::Save} $1 '("${SHORTCUT}",1)'
      ${IUnknown::Release} $1 ""
    ${EndIf}
    ${IUnknown::Release} $0 ""
  ${EndIf}
  ${IfNot} ${FileExists} "${SHORTCUT}"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_NAME}" "" "$INSTDIR\${PROGRAM_NAME}" 0
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  ${If} $Passive = 1
    SetAutoClose true
    SetDetailsView hide
  ${EndIf}
  Call WaitForProgram

  ClearErrors
  File "/oname=${PROGRAM_NAME}" "${PROGRAM_FILE}"
  !ifdef WEBVIEW2_LOADER
    File "/oname=WebView2Loader.dll" "${WEBVIEW2_LOADER}"
  !endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    !insertmacro Fail "${PRODUCT} could not be written to $INSTDIR."
  ${EndIf}

  Call MakeShortcut

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_NAME},0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; After the window has closed: the update's restart.
Function .onInstSuccess
  ${If} $Restart = 1
    Exec '"$INSTDIR\${PROGRAM_NAME}"'
  ${EndIf}
FunctionEnd

; Removes what the installer wrote and nothing else: the folder goes only
; when it is empty (a folder the user chose may hold other files). A running
; program cannot be removed: then nothing is.
Section "Uninstall"
  Delete "$INSTDIR\${PROGRAM_NAME}"
  ${If} ${FileExists} "$INSTDIR\${PROGRAM_NAME}"
    !insertmacro Fail "${PRODUCT} is running. Close it and uninstall again. Nothing was changed."
  ${EndIf}
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
