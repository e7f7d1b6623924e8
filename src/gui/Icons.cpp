#include "gui/Icons.h"

#include <array>
#include <cstddef>

namespace tovalis::gui {

namespace {

// Installer icons by index. Indexes 2 and 3 repeat the computer-with-disc picture of index 0;
// index 20 is the certificate badge.
constexpr std::array<const char*, 21> kInstallers = {
    "installer-00", "installer-01", "installer-00", "installer-00", "installer-04", "installer-05",
    "installer-06", "installer-07", "installer-08", "installer-09", "installer-10", "installer-11",
    "installer-12", "installer-13", "installer-14", "installer-15", "installer-16", "installer-17",
    "installer-18", "installer-19", "certificate",
};

constexpr std::array<const char*, 4> kList2 = {
    "copy",
    "copy-grey",
    "certificate",
    "certificate-grey",
};

template <std::size_t N>
QString PathIn(const std::array<const char*, N>& names, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= N)
        return {};
    return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(names[index]));
}

}  // namespace

int ImageCount(ImageList list) {
    switch (list) {
        case ImageList::ImageInstallers:
            return static_cast<int>(kInstallers.size());
        case ImageList::ImageList2:
            return static_cast<int>(kList2.size());
        case ImageList::None:
            break;
    }
    return 0;
}

QString ImagePath(ImageList list, int index) {
    switch (list) {
        case ImageList::ImageInstallers:
            return PathIn(kInstallers, index);
        case ImageList::ImageList2:
            return PathIn(kList2, index);
        case ImageList::None:
            break;
    }
    return {};
}

QIcon ButtonIcon(ImageList list, int index, int pressedIndex) {
    const QString normal = ImagePath(list, index);
    if (normal.isEmpty())
        return {};
    QIcon icon(normal);
    const QString pressed = ImagePath(list, pressedIndex);
    // A pressed line-edit button paints the icon's Active mode (Selected in older Qt).
    for (QIcon::Mode mode : {QIcon::Active, QIcon::Selected}) {
        icon.addFile(pressed.isEmpty() ? normal : pressed, QSize(), mode);
    }
    return icon;
}

QIcon ApplicationIcon() {
    return QIcon(QStringLiteral(":/icons/tovalis.svg"));
}

}  // namespace tovalis::gui
