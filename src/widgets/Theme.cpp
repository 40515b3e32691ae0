#include "widgets/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QPalette>
#include <QStyle>
#include <QVariant>
#include <QWidget>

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

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

QString styleSheet()
{
    // A font set for a state (:default, :hover) is drawn but left out of the
    // button's size: only properties (role, tint) change fonts.
    // Placeholders: %1 text, %2 dim, %3 faint, %4 accent start, %5 accent end,
    // %6 accent, %7 green, %8 red, %9 orange, %10 amber, %11 card, %12 card border,
    // %13 dialog background, %14 the fixed-width font family.
    static const QString sheet = QStringLiteral(R"CSS(
QWidget { color: %1; }
QDialog { background: %13; }
QToolTip { color: %1; background: %13; border: 1px solid %12; padding: 4px; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 6px; margin: 2px; }
QScrollBar::handle:vertical { background: rgba(255,255,255,0.18); border-radius: 3px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page { background: none; height: 0; }
QScrollBar:horizontal { height: 0; }

QLabel { background: transparent; }
QLabel[role="title"] { font-size: 20px; font-weight: bold; }
QLabel[role="heading"] { font-size: 14px; font-weight: bold; }
QLabel[role="appTitle"] { font-size: 15px; font-weight: bold; }
QLabel[role="dim"] { color: %2; }
QLabel[role="small"] { color: %2; font-size: 11px; }
QLabel[role="faint"] { color: %3; font-size: 11px; }
QLabel[role="fieldLabel"] { color: %2; font-size: 12px; font-weight: bold; }
QLabel[role="stepNumber"] { color: %6; font-size: 11px; font-weight: bold; background: rgba(118,108,244,0.18);
                            border-radius: 10px; min-width: 20px; max-width: 20px; min-height: 20px; max-height: 20px; }
QLabel[role="badge"] { border: 1px solid rgba(142,142,153,0.35); border-radius: 9px; padding: 2px 9px; font-size: 11px;
                       font-weight: bold; background: rgba(142,142,153,0.18); color: %2; }
QLabel[role="badge"][tint="green"] { border-color: rgba(34,197,94,0.45); background: rgba(34,197,94,0.16); color: %7; }
QLabel[role="unnamed"] { color: %3; font-style: italic; font-weight: bold; }
QLabel[role="projectName"] { font-weight: bold; }
QLabel[tint="green"] { color: %7; }
QLabel[tint="red"] { color: %8; }
QLabel[tint="orange"] { color: %9; }
QLabel[tint="amber"] { color: %10; }
QLabel[role="italic"] { color: %2; font-style: italic; font-size: 12px; }
QLabel[role="command"] { color: %1; font-family: "%14"; font-size: 11px; }
QLabel[role="monoSmall"] { color: %2; font-family: "%14"; font-size: 11px; }

QFrame[role="card"] { background: %11; border: 1px solid %12; border-radius: 12px; }
QFrame[role="card"][tint="green"] { background: rgba(34,197,94,0.10); border-color: rgba(34,197,94,0.45); }
QFrame[role="card"][tint="red"] { background: rgba(239,68,68,0.10); border-color: rgba(239,68,68,0.45); }
QFrame[role="card"][tint="orange"] { background: rgba(249,115,22,0.10); border-color: rgba(249,115,22,0.50); }
QFrame[role="card"][tint="accent"] { background: rgba(118,108,244,0.10); border-color: rgba(118,108,244,0.40); }
QFrame[role="card"][focused="true"] { border: 1px solid %6; }
QFrame[role="commandBox"] { background: rgba(0,0,0,0.35); border: 1px solid %12; border-radius: 8px; }
QFrame[role="separator"] { background: %12; border: none; max-height: 1px; min-height: 1px; }
QFrame[role="banner"] { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 rgba(139,92,246,0.30), stop:1 rgba(59,130,246,0.30));
                        border: 1px solid rgba(118,108,244,0.55); border-radius: 10px; }
QFrame[role="notice"] { background: rgba(40,40,52,0.97); border: 1px solid %12; border-radius: 10px; }

QPushButton { background: rgba(255,255,255,0.08); border: 1px solid %12; border-radius: 8px; padding: 6px 14px; }
QPushButton:hover { background: rgba(255,255,255,0.13); }
QPushButton:focus { border-color: %6; }
QPushButton:disabled { color: %3; background: rgba(255,255,255,0.04); }
QPushButton:default, QPushButton[role="primary"] {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %4, stop:1 %5);
    border: 1px solid transparent; color: white; }
QPushButton[role="primary"] { font-weight: bold; }
QPushButton[role="primary"]:focus { border: 1px solid rgba(255,255,255,0.75); }
QPushButton[role="primary"]:disabled { background: rgba(118,108,244,0.22); color: rgba(255,255,255,0.38); }
QPushButton[compact="true"] { padding: 3px 10px; }
QPushButton[role="danger"] { background: %8; border: 1px solid transparent; color: white; font-weight: bold; }
QPushButton[role="danger"]:focus { border: 1px solid rgba(255,255,255,0.75); }
QPushButton[role="danger"]:disabled { background: rgba(239,68,68,0.25); color: rgba(255,255,255,0.38); }
QPushButton[role="dangerText"] { background: transparent; border: 1px solid rgba(239,68,68,0.55); color: %8; }
QPushButton[role="text"] { background: transparent; border: 1px solid transparent; color: %2; padding: 4px 8px; }
QPushButton[role="text"]:hover { color: %1; }
QPushButton[role="text"]:focus { border: 1px solid %6; }
QPushButton[role="link"] { background: transparent; border: 1px solid transparent; color: %6; font-weight: bold; padding: 4px 8px; }
QPushButton[role="link"]:focus { border: 1px solid %6; }
QPushButton[role="outline"] { background: transparent; border: 1px solid rgba(118,108,244,0.65); color: %1; padding: 7px 14px; }
QPushButton[role="outline"]:hover { background: rgba(118,108,244,0.14); }
QPushButton[role="icon"] { background: transparent; border: 1px solid transparent; border-radius: 8px; padding: 4px; }
QPushButton[role="icon"]:hover { background: rgba(255,255,255,0.10); }
QPushButton[role="icon"]:focus { border: 1px solid %6; }
QPushButton[role="round"] { border-radius: 16px; padding: 0; min-width: 32px; max-width: 32px; min-height: 32px; max-height: 32px;
                            background: rgba(34,197,94,0.16); border: 1px solid rgba(34,197,94,0.45); }
QPushButton[role="round"][tint="red"] { background: rgba(239,68,68,0.16); border-color: rgba(239,68,68,0.50); }
QPushButton[role="round"]:focus { border: 1px solid white; }
QPushButton[role="round"]:disabled { background: rgba(255,255,255,0.04); border-color: %12; }
QPushButton[role="tile"] { background: %11; border: 1px solid %12; border-radius: 12px; padding: 12px; text-align: left; }
QPushButton[role="tile"][tint="green"] { border-color: rgba(34,197,94,0.60); background: rgba(34,197,94,0.07); }
QPushButton[role="tile"]:focus { border: 2px solid %6; }
QPushButton[role="tile"][tint="green"]:focus { border: 2px solid rgba(34,197,94,0.85); }

QLineEdit { background: rgba(0,0,0,0.30); border: 1px solid %12; border-radius: 8px; padding: 7px 9px;
            selection-background-color: %6; }
QLineEdit[role="secret"] { lineedit-password-character: 8226; }
QLineEdit[error="true"] { border-color: %8; }
QLineEdit:focus { border-color: %6; }
QLineEdit[error="true"]:focus { border-color: %6; }
QLineEdit[success="true"]:focus { border-color: %7; }

QTextEdit { background: rgba(0,0,0,0.30); border: 1px solid %12; border-radius: 10px; padding: 4px;
            selection-background-color: %6; }
QMenu { background: %13; border: 1px solid %12; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 6px; }
QMenu::item:selected { background: rgba(239,68,68,0.25); }
QMenu::item:disabled { color: %3; }
)CSS");
    static const QString filled = sheet.arg(css(text), css(textDim), css(textFaint), css(accentStart), css(accentEnd),
                                            css(accent), css(running), css(danger), css(warning), css(advice))
                                      .arg(css(card), css(cardBorder), css(withAlpha(panel, 255)),
                                           QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    return filled;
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
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, textFaint);
    palette.setColor(QPalette::ToolTipBase, withAlpha(panel, 255));
    palette.setColor(QPalette::ToolTipText, text);
    application.setPalette(palette);
    application.setFont(baseFont());
    application.setStyleSheet(styleSheet());
}

void setRole(QWidget *widget, const char *role)
{
    if (widget->property("role").toString() == QLatin1String(role))
        return;
    widget->setProperty("role", QString::fromLatin1(role));
    repolish(widget);
}

void setTint(QWidget *widget, const QString &tint)
{
    if (widget->property("tint").toString() == tint)
        return;
    widget->setProperty("tint", tint);
    repolish(widget);
}

void setFlag(QWidget *widget, const char *name, bool on)
{
    if (widget->property(name).toBool() == on && widget->property(name).isValid())
        return;
    widget->setProperty(name, on);
    repolish(widget);
}

QFont baseFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    return font;
}

QFont monospace(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace Theme
