// Resource and control identifiers of the Windows stub. Included by the
// resource script and by the dialog code. Dialog templates are named
// resources ("STARTDLG", ...), not numbers.
#pragma once

#define IDI_SFX 100
#define IDB_SFX 101

// STARTDLG
#define IDC_DEST 101
#define IDC_BROWSE 102
#define IDC_TEXT 103
#define IDC_PROGRESS 104
#define IDC_STARTBITMAP 105

// GETPASSWORD1
#define IDC_PASSWORD 101
#define IDC_PASSWORDNAME 102

// ASKNEXTVOL
#define IDC_VOLUMENAME 101
#define IDC_VOLUMEBROWSE 102

// LICENSEDLG
#define IDC_LICENSETEXT 101
#define IDC_LICENSEBITMAP 102

// REPLACEFILEDLG (IDC_YES and IDC_NO are taken by the system headers)
#define IDC_REPLACENAME 101
#define IDC_OLDICON 102
#define IDC_NEWICON 103
#define IDC_OLDSIZE 104
#define IDC_NEWSIZE 105
#define IDC_OLDTIME 106
#define IDC_NEWTIME 107
#define IDC_ANSWERYES 108
#define IDC_ANSWERNO 109
#define IDC_ANSWERRENAME 110
#define IDC_ANSWERYESALL 111
#define IDC_ANSWERNOALL 112
#define IDC_ANSWERCANCEL 113

// RENAMEDLG
#define IDC_OLDNAME 101
#define IDC_NEWNAME 102
