/*
 * Keeps a wizard's pages in the order they were added and shows one at a time. AddPage
 * initialises, places and hides each page. ShowPage sets current_ first, because OnLastPage reads
 * it to label the next button; it then shows back from the second page on and focuses the page's
 * first line edit.
 */
#include "app/ui/common/wizard_pages.h"

#include <QAbstractButton>
#include <QLineEdit>

void CWizardPages::AddPage(ui::KitDialog& page) {
    page.InitDialog();
    QWidget* placeholder = wizard_.Control(kPlaceholderId);
    // Without a placeholder the page goes to the wizard's top-left corner.
    page.move(placeholder != nullptr ? placeholder->pos() : QPoint());
    page.hide();
    pages_.push_back(&page);
}

void CWizardPages::ShowPage(int index) {
    current_ = index;
    for (int i = 0; i < static_cast<int>(pages_.size()); ++i) {
        pages_[i]->setVisible(i == index);
    }
    if (auto* next = wizard_.Control<QAbstractButton>(kNextId)) {
        next->setText(OnLastPage() ? QStringLiteral("确定") : QStringLiteral("下一步"));
    }
    if (QWidget* back = wizard_.Control(kBackId)) {
        back->setVisible(index > 0);
    }
    // The focus goes with the page, to its first field.
    if (index >= 0 && index < static_cast<int>(pages_.size())) {
        if (auto* field = pages_[index]->findChild<QLineEdit*>()) {
            field->setFocus();
        }
    }
}
