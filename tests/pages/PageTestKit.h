// What the page tests share: a settings file of the test's own, the sheet that
// glDoSettingDialog shows, and the page of a given class in it.
#pragma once

#include "tests/kit/Settings.h"
#include "tests/model/DeviceTestKit.h"

#include "devext/device/CObjectSettingDlg.h"
#include "platform/ui/CPropertySheet.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace pagetest {

// A settings file mounted at "/etc/tvx" for the object's life, whose text the test reads back.
using SettingsFile = kit::MountedSettings;

// Shows page `className` of the sheet; null when the sheet has none.
inline CObjectSettingDlg *ShowPage(CDialog &dlg, const char *className)
{
    auto &sheet = dynamic_cast<CPropertySheet &>(dlg);
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
        CPropertyPage *page = sheet.GetPage(i);
        if (std::strcmp(page->GetRuntimeClass()->m_lpszClassName, className) != 0) continue;
        if (!sheet.SetActivePage(i)) return nullptr;
        return dynamic_cast<CObjectSettingDlg *>(page);
    }
    return nullptr;
}

// The classes of the sheet's pages, in order.
inline std::vector<std::string> PageClasses(CDialog &dlg)
{
    auto &sheet = dynamic_cast<CPropertySheet &>(dlg);
    std::vector<std::string> classes;
    for (int i = 0; i < sheet.GetPageCount(); ++i)
        classes.emplace_back(sheet.GetPage(i)->GetRuntimeClass()->m_lpszClassName);
    return classes;
}

inline CString Text(CWnd &wnd, int id)
{
    CString text;
    wnd.GetDlgItemText(id, text);
    return text;
}

} // namespace pagetest
