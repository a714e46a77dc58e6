/*
 * Binds the About box to its resource template and the given parent.
 */
#include "ui/AboutDlg.h"

#include "app/win32/resource.h"

CAboutDlg::CAboutDlg(CDialog* parent) : CDialog(IDD_ABOUTBOX, parent) {}
