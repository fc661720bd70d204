// The pages of a wizard dialog. Each page is a child page (a template with kDialogChild)
// placed at the top-left corner of the wizard's hidden placeholder 1021 and keeping its
// own size; one page shows at a time. The wizard's button 1029 reads "下一步" (next)
// before the last page and "确定" (OK) on it, and its button 1028 (back) shows from the
// second page on. What the buttons do is the wizard's: it checks the page it is on and
// then moves with ShowPage.
//
//   CWizardPages pages(*this);          // in the wizard's OnInitDialog
//   pages.AddPage(containerPage_);      // children of the wizard, in order
//   pages.AddPage(passwordPage_);
//   pages.ShowPage(0);
#pragma once

#include <vector>

#include "platform/ui/kit_dialog.h"
#include "res/control_ids.h"

class CWizardPages {
public:
    static constexpr int kPlaceholderId = control_ids::kWizardPlaceholder;
    static constexpr int kNextId = control_ids::kWizardNextButton;
    static constexpr int kBackId = control_ids::kWizardBackButton;

    explicit CWizardPages(ui::KitDialog& wizard) : wizard_(wizard) {}

    // Initialises the page (a child of the wizard), moves it to the placeholder and
    // hides it until ShowPage shows it.
    void AddPage(ui::KitDialog& page);

    // Shows page index, hides the others and sets the buttons.
    void ShowPage(int index);

    int Current() const { return current_; }
    bool OnLastPage() const { return current_ == static_cast<int>(pages_.size()) - 1; }
    ui::KitDialog& Page(int index) const { return *pages_.at(index); }

private:
    ui::KitDialog& wizard_;
    std::vector<ui::KitDialog*> pages_;
    int current_ = -1;
};
