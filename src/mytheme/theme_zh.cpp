#include "mytheme/theme_zh.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyleFactory>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initMyThemeResources()
{
    Q_INIT_RESOURCE(mytheme);
}

namespace mytheme {
namespace {
QString g_family;

// Resources compiled into a static library are registered only when asked for by name.
void initResources()
{
    static const bool done = [] {
        initMyThemeResources();
        return true;
    }();
    Q_UNUSED(done);
}

QString loadFont()
{
    initResources();
    if (!g_family.isEmpty())
        return g_family;
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/cjkfont.ttc"));
    if (id < 0)
        return QString();
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    g_family = families.isEmpty() ? QString() : families.first();
    return g_family;
}
}  // namespace

MyTheme::MyTheme()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

QColor MyTheme::Color(QPalette::ColorRole role, bool dark) const
{
    // The default style has one palette; both variants take it.
    Q_UNUSED(dark);
    return baseStyle()->standardPalette().color(QPalette::Active, role);
}

QFont MyTheme::Font(bool, bool, bool) const
{
    // Bold, italic and monospaced text all use the one face: it is the only one with
    // Chinese glyphs on a machine that has no CJK font installed.
    QFont font(EmbeddedFamily());
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

QIcon MyTheme::Icon(QStyle::StandardPixmap name) const
{
    return baseStyle()->standardIcon(name);
}

int MyTheme::Size(QStyle::PixelMetric name) const
{
    return baseStyle()->pixelMetric(name);
}

QString MyTheme::EmbeddedFamily()
{
    return loadFont();
}

bool InstallTheme()
{
    const QString family = loadFont();
    auto* theme = new MyTheme;
    QApplication::setStyle(theme);
    if (family.isEmpty())
        return false;
    QFont font = theme->Font();
    font.setPointSize(QApplication::font().pointSize() > 0 ? QApplication::font().pointSize() : 10);
    QApplication::setFont(font);
    return true;
}

QIcon AppIcon()
{
    initResources();
    return QIcon(QStringLiteral(":/Icon.png"));
}

}  // namespace mytheme
