#pragma once
// MyTheme: the application's style. It supplies the one embedded CJK font for every text
// style and defers to the default style for colours, icons and sizes. GUI thread only.
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>

namespace mytheme {

class MyTheme : public QProxyStyle {
    Q_OBJECT
public:
    MyTheme();

    // The default style's colour for role in the given variant (dark or light).
    QColor Color(QPalette::ColorRole role, bool dark) const;
    // Always the embedded font, whatever the style asked for.
    QFont Font(bool bold = false, bool italic = false, bool monospace = false) const;
    // The default style's icon.
    QIcon Icon(QStyle::StandardPixmap name) const;
    // The default style's size.
    int Size(QStyle::PixelMetric name) const;

    // Family name of the embedded font ("" when it could not be loaded).
    static QString EmbeddedFamily();
};

// Loads the embedded font, installs a MyTheme as the application style and makes the font
// the application font. Returns false when the font could not be loaded.
bool InstallTheme();

// The embedded 256 x 256 application icon ("Icon.png").
QIcon AppIcon();

}  // namespace mytheme
