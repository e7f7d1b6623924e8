// The window's fields in one table: designer name, caption and the key the command line's JSON
// gives the value under. The window lays its labels out from it and finds each field's control
// by its designer name, the command line prints from it, tests walk it.
#pragma once

#include <array>
#include <string_view>

namespace tovalis {

struct FieldInfo {
    std::string_view designerName;  // the control's name, e.g. "ButtonedEdit4"
    std::u16string_view caption;    // the label over the field, e.g. u"File version:"
    std::string_view jsonKey;       // e.g. "fileVersion"
    // Where the window puts the caption and the field, in pixels at 96 pixels per inch.
    int labelLeft, labelTop, left, top, width;

    // The caption without its colon, as a text report names the field.
    std::u16string_view Name() const { return caption.substr(0, caption.size() - 1); }
    // The field's control on a window model (a template, so that this table needs no window).
    template <typename Form>
    auto& Of(Form& form) const {
        return form.FieldControl(designerName);
    }
};

// In the order the window lists them: left to right, top to bottom.
inline constexpr std::array<FieldInfo, 11> kFields = {{
    {"ButtonedEdit1", u"File:", "file", 12, 5, 8, 20, 442},
    {"ButtonedEdit4", u"File version:", "fileVersion", 461, 5, 456, 20, 120},
    {"ButtonedEdit6", u"Product Name:", "productName", 12, 45, 8, 60, 442},
    {"ButtonedEdit5", u"Product version:", "productVersion", 461, 45, 456, 60, 120},
    {"ButtonedEdit10", u"Company Name:", "companyName", 12, 85, 8, 100, 281},
    {"ButtonedEdit7", u"Legal Copyright:", "legalCopyright", 299, 85, 295, 100, 281},
    {"ButtonedEdit8", u"File Description:", "fileDescription", 12, 125, 8, 140, 442},
    {"ButtonedEdit11", u"File Size (bytes):", "fileSize", 461, 125, 456, 140, 120},
    {"ButtonedEdit9", u"Comments:", "comments", 12, 165, 8, 180, 568},
    {"ButtonedEdit2", u"Installer:", "installer", 12, 205, 8, 220, 568},
    {"ButtonedEdit3", u"Key:", "key", 12, 245, 8, 260, 568},
}};

}  // namespace tovalis
