// The window's pictures: the installer icon list, the list of the File and Key fields' buttons
// (copy glyph and certificate badge, each normal and greyed) and the application icon, drawn as
// small SVG files compiled into the program's resources.
#pragma once

#include <QIcon>
#include <QString>

namespace tovalis::gui {

enum class ImageList {
    None,             // the field shows no pictures
    ImageInstallers,  // 21 installer-family icons; index 20 is the certificate badge
    ImageList2,       // 0 copy, 1 copy greyed, 2 certificate badge, 3 certificate badge greyed
};

// Number of pictures in a list.
int ImageCount(ImageList list);

// Resource path of a picture; empty for an index outside the list.
QString ImagePath(ImageList list, int index);

// The icon for a field button: `index` normally, `pressedIndex` (when valid) while pressed.
// A null icon when `index` is outside the list.
QIcon ButtonIcon(ImageList list, int index, int pressedIndex = -1);

// The application icon of the window and the taskbar.
QIcon ApplicationIcon();

}  // namespace tovalis::gui
