// Modal and modeless dialogs from the program's dialog templates (win/resource_table.h).
#pragma once

#include "win/types.h"
#include "win/ui.h"

#define WM_INITDIALOG 0x0110
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Creates the dialog and its controls, sends WM_INITDIALOG and runs a modal loop until
// EndDialog; returns its result (-1 when the template is missing). With no person to answer, a
// test acts on the dialog (win/testing/window_testing.h); without one the dialog ends with
// IDCANCEL once initialised.
INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// The dialog window, shown when its template has WS_VISIBLE; it lives until DestroyWindow.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
