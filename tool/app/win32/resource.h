// Resource identifiers of TARVOLIN.exe: dialog templates, string table,
// controls and the application icon. Shared by TARVOLIN.rc and the code that
// loads the resources, so it holds nothing but #define lines.
#pragma once

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_TARVOLIN_DIALOG 102

// Application icon.
#define IDR_MAINFRAME 128

// String table (language 1033). 102..113 double as the tool's result codes.
#define IDS_ABOUTBOX 101
#define IDS_DOWNLOAD_SUCCEED 102
#define IDS_LOAD_FW_DATA_FAIL 103
#define IDS_DETECT_DEVICE_FAIL 104
#define IDS_LOAD_LIB_FAIL 105
#define IDS_LOAD_FUN_FAIL 106
#define IDS_RESET_DEVICE_FAIL 107
#define IDS_NOT_SUPPORT_SCSI_DOWN 108
#define IDS_ERASE_FLASH_FAIL 109
#define IDS_UPDATE_FLASH_FAIL 110
#define IDS_ERASE_SUCCEED 111
#define IDS_GET_0105_PID_FAIL 112
#define IDS_DISABLE_WATCH_DOG_FAIL 113

// Controls of the main dialog.
#define IDC_DOWNLOAD 1000
#define IDC_PROGRESS 1005
#define IDC_BROWSE 1006
#define IDC_FW_PATH 1007
#define IDC_ERASE 1008
#define IDC_KEEP_VENDOR_INFO 1009
#define IDC_GET_REVISION 1010
#define IDC_REVISION_INFO 1011

// Controls that are never addressed.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// System-menu command of the About box (the low four bits stay clear, as the
// system requires of its menu's command IDs).
#define IDM_ABOUTBOX 0x0010

// Resource type of an embedded manifest and its ID for an executable.
#define ORDWEN_RT_MANIFEST 24
#define ORDWEN_MANIFEST_ID 1
