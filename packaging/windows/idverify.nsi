; The Windows installer, made on Linux by scripts/windows.sh package with makensis.
; Defines from the command line: VERSION, STAGE (the folder with idverify.exe, its DLLs and
; Qt's plugins), OUTFILE, DATAID (the per-user data folder's name under %LOCALAPPDATA%),
; UNINSTLIST (an include file that deletes each staged file, then its folders).
; A 64-bit installer: the program is 64-bit, and Wine here runs 64-bit programs only.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "身份证、手机号、银行卡批量核验工具"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\IdVerify"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\IdVerify"
InstallDirRegKey HKLM "${UNINSTKEY}" "InstallLocation"

!include "MUI2.nsh"
!include "x64.nsh"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_TEXT "安装完成。$\r$\n$\r$\n请从开始菜单启动“${PRODUCT}”。核验数据（upload.db）保存在：$\r$\n$LOCALAPPDATA\${DATAID}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "将删除程序文件和开始菜单快捷方式。您的数据文件夹 $LOCALAPPDATA\${DATAID}（核验记录 upload.db、导出的表格）会保留，不会被删除。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "IdVerify 维护者"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "此程序需要 64 位 Windows。" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Section "程序"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The program keeps ./upload.db in its working folder: a folder of the operator's own,
  ; never Program Files.
  CreateDirectory "$LOCALAPPDATA\${DATAID}"
  SetOutPath "$LOCALAPPDATA\${DATAID}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\idverify.exe" "" "$INSTDIR\idverify.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only what the installer put there; the data folder stays.
  !include "${UNINSTLIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTKEY}"
  MessageBox MB_ICONINFORMATION "程序已卸载。您的数据文件夹 $LOCALAPPDATA\${DATAID} 已保留，其中的核验记录和导出文件没有被删除；不再需要时可自行删除该文件夹。" /SD IDOK
SectionEnd
