// Dialog and menu templates as plain tables: what res/ holds and the dialog kit
// (platform/ui) builds windows from. Positions and sizes are in dialog units, which the kit converts with the dialog
// font's own base units when the dialog is built (a quarter of the font's average
// character width across, an eighth of its height down), so a template keeps its
// proportions with whatever font the desktop gives.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ui {

// A control without an id of its own (labels, group boxes): no object name.
inline constexpr int kNoControlId = -1;

enum class ControlKind {
    PushButton,   // text, or image and text (KitButton)
    CheckBox,     // an automatic check box
    RadioButton,  // an automatic radio button; those of one dialog exclude each other
    GroupBox,     // a frame, with or without a title
    Label,        // static text
    Icon,         // static picture: ControlTemplate::image names an icon, shown at 32 x 32
    Bitmap,       // static picture: ControlTemplate::image names a bitmap, at its own size
    Edit,         // a text field
    ComboBox,     // a drop-down list
    ProgressBar,
    ListView,     // a report list: rows of columns under a header
};

// Styles of a control; each applies to the kinds named.
enum ControlStyle : uint32_t {
    kStyleNone = 0,
    kStyleDefaultButton = 1u << 0,  // PushButton: pressed by Enter
    kStyleMultiLine = 1u << 1,      // PushButton: the text breaks at '\n'; Edit: several lines
    kStyleBorder = 1u << 2,         // Label, ProgressBar, ListView: a sunken frame
    kStyleMarquee = 1u << 3,        // ProgressBar: runs to and fro while nothing is measured
    kStylePassword = 1u << 4,       // Edit: shows dots
    kStyleReadOnly = 1u << 5,       // Edit
    kStyleCentre = 1u << 6,         // Label: centred text
    kStyleRight = 1u << 7,          // Label: right-aligned text
    kStyleHidden = 1u << 8,         // any: not shown until the dialog shows it
    kStyleDisabled = 1u << 9,       // any: greyed
    kStyleSingleSelection = 1u << 10,  // ListView: one row at a time
    kStyleShowSelectionAlways = 1u << 11,  // ListView: the selection shows without focus
};

struct ControlTemplate {
    int id = kNoControlId;
    ControlKind kind = ControlKind::Label;
    std::u16string_view text;  // "&" marks a mnemonic, except in labels
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = kStyleNone;
    int image = 0;             // Icon and Bitmap: the picture's resource id
};

enum DialogStyle : uint32_t {
    kDialogModalFrame = 0,            // a fixed-size dialog with a close box
    kDialogMinimizeBox = 1u << 0,     // can be minimised
    kDialogOwnTaskbarEntry = 1u << 1, // listed on the taskbar as a window of its own
    kDialogChild = 1u << 2,           // a page inside another dialog: no caption, no frame
    kDialogNoCloseBox = 1u << 3,      // no system menu and no close box: only the program ends it
};

struct DialogTemplate {
    int id = 0;
    std::u16string_view caption;
    int cx = 0, cy = 0;
    // The font the template was laid out for. Its size is kept; its face stands for
    // "the desktop's dialog font", which is what the kit uses.
    std::u16string_view fontName = u"MS Shell Dlg";
    int fontPoints = 8;
    uint32_t style = kDialogModalFrame;
    std::span<const ControlTemplate> controls = {};
};

// A menu item: a command with its text, a separator (command 0 and no text), or a popup
// (items not empty; its command is 0).
struct MenuItemTemplate {
    int command = 0;
    std::u16string_view text;
    std::span<const MenuItemTemplate> items = {};

    bool IsSeparator() const { return command == 0 && text.empty(); }
    bool IsPopup() const { return !items.empty(); }
};

struct MenuTemplate {
    int id = 0;
    std::span<const MenuItemTemplate> items = {};  // the top level: popups
};

}  // namespace ui
