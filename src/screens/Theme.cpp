#include "screens/Theme.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>

namespace Theme {

namespace {
QString css(const QColor &color)
{
    return color.alpha() == 255 ? color.name(QColor::HexRgb)
                                : QStringLiteral("rgba(%1, %2, %3, %4)")
                                      .arg(color.red())
                                      .arg(color.green())
                                      .arg(color.blue())
                                      .arg(color.alpha());
}
} // namespace

QString styleSheet()
{
    return QStringLiteral("QWidget { color: %1; }\n"
                          "QDialog { background: %2; }\n"
                          "QPushButton { padding: 6px 14px; border-radius: 8px; background: rgba(255,255,255,0.08); }\n"
                          "QPushButton:default { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %3, stop:1 %4); }\n")
        .arg(css(text), css(panel), css(accentStart), css(accentEnd));
}

void apply(QApplication &application)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QPalette palette;
    palette.setColor(QPalette::Window, panel);
    palette.setColor(QPalette::Base, panel.darker(120));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Button, panel.lighter(130));
    palette.setColor(QPalette::Highlight, accentEnd);
    palette.setColor(QPalette::PlaceholderText, textDim);
    application.setPalette(palette);
    application.setStyleSheet(styleSheet());
}

} // namespace Theme
