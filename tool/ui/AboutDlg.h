// The About box: template 100, no fields, no data, an empty message map; its
// OK button ends it through the framework's default action.
#pragma once

#include "framework/Dialog.h"

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CDialog* parent = nullptr);
};
