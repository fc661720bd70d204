// Opening what the person at the desktop asked to see: a volume's files in their file
// manager, the support page in their browser. On a server, or a desktop without a file
// manager or browser, nothing can open them; the person is then told what could not be
// opened and where the files are, instead of nothing happening.
#pragma once

#include <QString>

#include <cstdint>

#include "app/volume/driver_control.h"
#include "app/workflows/common/workflow_user.h"

// The message when what (an access path, "T:") could not be opened; place is the
// folder where its files are.
QString FolderNotOpenedText(const QString& what, const QString& place);
// The message when the web page at address could not be opened.
QString WebPageNotOpenedText(const QString& address);

// Opens folder in the file manager; true when it opened, else the person is told.
bool OpenFolderForUser(const QString& folder, IWorkflowUser& user);
// Opens the drive root of letter in the file manager; true when it opened, else the
// person is told.
bool OpenDriveForUser(CDriverControl& driver, uint8_t letter, IWorkflowUser& user);
// Opens the page at address in the browser; true when it opened, else the person is told.
bool OpenWebPageForUser(const QString& address, IWorkflowUser& user);
