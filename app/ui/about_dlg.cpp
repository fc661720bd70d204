/*
 * Builds the about dialog from its template and adds no behaviour of its own.
 */
#include "app/ui/about_dlg.h"

#include "res/dialog_templates.h"

CAboutDlg::CAboutDlg(QWidget* parent) : KitDialog(DialogTemplateOf(kDialogAbout), parent) {}
