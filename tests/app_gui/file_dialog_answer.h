// Answering the desktop's file and folder dialogs from a test (or a picture), as a
// person types a path into the name field and presses the accepting button.
// QFileDialog::selectFile leaves the name field alone once that field has the focus,
// so the field is filled directly. A dialog that does not take the answer is closed
// unanswered (its caller then sees no choice), rather than left waiting for a person
// who never comes.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QtGlobal>

inline void TypePathAndAccept(QFileDialog* dialog, const QString& path) {
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->setText(path);
    } else {
        dialog->selectFile(path);
    }
    static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
    if (dialog->isVisible()) {
        qWarning("the file dialog did not take %s", qPrintable(path));
        static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
    }
}
