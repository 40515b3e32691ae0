#include "platform/qt/ConfirmDialog.h"
#include "async/Async.h"
#include "platform/qt/QtDialogService.h"
#include "platform/qt/QtFolderPicker.h"
#include "platform/qt/QtTrayService.h"
#include "platform/qt/QtWindowService.h"
#include "platform/qt/UpdateRequiredDialog.h"
#include "support/ControllerFixture.h"
#include "widgets/Theme.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

// An image that shows something: not one flat colour, and not mostly empty.
bool showsSomething(const QImage &image, QString *why)
{
    if (image.isNull()) {
        *why = QStringLiteral("null image");
        return false;
    }
    QSet<QRgb> colours;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            colours.insert(pixel);
            opaque += qAlpha(pixel) > 0 ? 1 : 0;
        }
    }
    *why = QStringLiteral("%1 colours, %2 of %3 pixels drawn").arg(colours.size()).arg(opaque).arg(image.width() * image.height());
    return colours.size() > 8 && opaque > image.width() * image.height() / 2;
}

// Saves a screenshot for a person to look at, and checks it is not blank.
bool saveScreenshot(const QImage &image, const QString &name, QString *why)
{
    QDir().mkpath(QStringLiteral(PV_SCREENSHOT_DIR));
    image.save(QStringLiteral(PV_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    return showsSomething(image, why);
}

// What a dialog shows on a dark panel, as the user sees it over the desktop.
QImage onBackground(QWidget *widget, const QColor &background)
{
    const QPixmap grabbed = widget->grab();
    QImage image(grabbed.size(), QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, grabbed);
    return image;
}

QStringList labels(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

QWidget *activeOther()
{
    auto *other = new QWidget;
    other->setWindowTitle(QStringLiteral("another application"));
    other->resize(100, 100);
    other->show();
    other->activateWindow();
    return other;
}

} // namespace

class TestQtPlatform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trayMenu();
    void trayMenuRebuiltFromItsOwnClick();
    void trayMenuChangesOnlyWhatDiffers();
    void trayIcons();
    void window();
    void windowContentIsMadeWhenFirstShown();
    void windowShownBeforeItsContentMakerGetsItAtOnce();
    void windowBlur();
    void folderPicker();
    void confirmDialog_data();
    void confirmDialog();
    void confirmWithoutWindow();
    void updateRequiredDialog();

private:
    QTemporaryDir _processHome;
};

void TestQtPlatform::initTestCase()
{
    Theme::apply(*qApp);
    QVERIFY(initProcessLog(_processHome));
}

void TestQtPlatform::trayMenu()
{
    QtTrayService tray;
    QStringList clicked;
    const auto click = [&](const QString &name) { return [&clicked, name] { clicked << name; }; };
    tray.setMenu({TrayMenuItem::disabled("All bots stopped"), TrayMenuItem::separator(),
                  TrayMenuItem::submenu("○ R&D", {TrayMenuItem::normal("Start", click("start")),
                                                   TrayMenuItem::normal("Edit...", click("edit"))}),
                  TrayMenuItem::checkbox("Skip Permission Prompts", true, click("skip")),
                  TrayMenuItem::checkbox("Auto-start on Login", false, click("auto")),
                  TrayMenuItem::normal("Help & Guides", click("help"))});

    QMenu *menu = tray.menu();
    QCOMPARE(tray.icon()->contextMenu(), menu);
    // "&" is doubled so Qt shows it rather than reading a mnemonic.
    QCOMPARE(labels(menu), (QStringList{"All bots stopped", "---", "○ R&&D", "Skip Permission Prompts",
                                        "Auto-start on Login", "Help && Guides"}));
    const QList<QAction *> actions = menu->actions();
    QVERIFY(!actions[0]->isEnabled());
    QVERIFY(actions[3]->isCheckable() && actions[3]->isChecked());
    QVERIFY(actions[4]->isCheckable() && !actions[4]->isChecked());
    QVERIFY(!actions[5]->isCheckable());
    QMenu *submenu = actions[2]->menu();
    QVERIFY(submenu);
    QCOMPARE(labels(submenu), (QStringList{"Start", "Edit..."}));

    submenu->actions()[1]->trigger();
    actions[4]->trigger();
    actions[5]->trigger();
    actions[0]->trigger(); // disabled: nothing
    QCOMPARE(clicked, (QStringList{"edit", "auto", "help"}));

    // The next menu replaces the whole list.
    tray.setMenu({TrayMenuItem::normal("Quit", click("quit"))});
    QCOMPARE(labels(menu), QStringList{"Quit"});
    tray.setToolTip("Pendrel Vost");
    QCOMPARE(tray.icon()->toolTip(), QStringLiteral("Pendrel Vost"));
}

void TestQtPlatform::trayMenuRebuiltFromItsOwnClick()
{
    QtTrayService tray;
    int rebuilds = 0;
    std::function<void()> rebuild;
    rebuild = [&] {
        ++rebuilds;
        // The second click turns the item into a submenu: the clicked action goes.
        if (rebuilds == 1)
            tray.setMenu({TrayMenuItem::normal(QStringLiteral("Again %1").arg(rebuilds), rebuild)});
        else
            tray.setMenu({TrayMenuItem::submenu(QStringLiteral("Again %1").arg(rebuilds),
                                                {TrayMenuItem::normal("Inside", rebuild)})});
    };
    tray.setMenu({TrayMenuItem::normal("Again", rebuild)});
    QPointer<QAction> first = tray.menu()->actions().first();
    first->trigger();
    QCOMPARE(labels(tray.menu()), QStringList{"Again 1"});
    QCOMPARE(tray.menu()->actions().first(), first.data()); // kept, relabelled
    first->trigger();
    QCOMPARE(labels(tray.menu()), QStringList{"Again 2"});
    QTRY_VERIFY(!first); // freed once its click was handled
    QCOMPARE(rebuilds, 2);
}

void TestQtPlatform::trayMenuChangesOnlyWhatDiffers()
{
    QtTrayService tray;
    QStringList clicked;
    const auto click = [&](const QString &name) { return [&clicked, name] { clicked << name; }; };
    const auto menuWith = [&](const QString &status, bool running, bool skip) {
        return QList<TrayMenuItem>{
            TrayMenuItem::disabled(status),
            TrayMenuItem::normal(running ? "Stop All" : "Start All", click(running ? "stop all" : "start all")),
            TrayMenuItem::separator(),
            TrayMenuItem::submenu(running ? "● Alpha" : "○ Alpha",
                                  {TrayMenuItem::normal(running ? "Stop" : "Start", click(running ? "stop" : "start"))}),
            TrayMenuItem::checkbox("Skip Permission Prompts", skip, click("skip")),
            TrayMenuItem::normal("Quit", click("quit")),
        };
    };
    tray.setMenu(menuWith("All bots stopped", false, true));
    QMenu *menu = tray.menu();
    const QList<QAction *> before = menu->actions();
    QMenu *submenu = before[3]->menu();
    QAction *inner = submenu->actions().first();
    QList<QString> changes;
    for (QAction *action : before + QList<QAction *>{inner})
        connect(action, &QAction::changed, this, [&changes, action] { changes << action->text(); });

    tray.setMenu(menuWith("1/1 bot running", true, true));
    // The same actions, relabelled; only those that differ were touched.
    QCOMPARE(menu->actions(), before);
    QCOMPARE(before[3]->menu(), submenu);
    QCOMPARE(submenu->actions().first(), inner);
    QCOMPARE(labels(menu), (QStringList{"1/1 bot running", "Stop All", "---", "● Alpha", "Skip Permission Prompts", "Quit"}));
    QCOMPARE(labels(submenu), QStringList{"Stop"});
    QCOMPARE(changes, (QList<QString>{"1/1 bot running", "Stop All", "● Alpha", "Stop"}));

    // A reused item runs the handler of the latest menu.
    before[1]->trigger();
    inner->trigger();
    QCOMPARE(clicked, (QStringList{"stop all", "stop"}));

    // A checkbox follows the menu, whatever its own click made of it.
    before[4]->trigger();
    QVERIFY(!before[4]->isChecked());
    tray.setMenu(menuWith("1/1 bot running", true, true));
    QVERIFY(before[4]->isChecked());

    // From the first item of another kind on, the rest is made anew.
    QPointer<QAction> separator = before[2];
    tray.setMenu({TrayMenuItem::disabled("No bots configured"), TrayMenuItem::normal("Add Project...", click("add")),
                  TrayMenuItem::normal("Quit", click("quit"))});
    QCOMPARE(labels(menu), (QStringList{"No bots configured", "Add Project...", "Quit"}));
    QCOMPARE(menu->actions().mid(0, 2), before.mid(0, 2));
    QVERIFY(menu->actions()[2] != before[5]);
    QTRY_VERIFY(!separator);
}

void TestQtPlatform::trayIcons()
{
    for (const QString &asset : {QStringLiteral("assets/tray_icon_running.png"), QStringLiteral("assets/tray_icon_stopped.png")}) {
        const QIcon icon = QtTrayService::iconForAsset(asset);
        QVERIFY2(!icon.isNull(), qPrintable(asset));
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY2(sizes.contains(QSize(18, 18)) && sizes.contains(QSize(36, 36)), qPrintable(asset));

        // Both sizes, on a light and on a dark bar, side by side.
        QImage sheet(2 * (36 + 18 + 24), 36 + 12, QImage::Format_ARGB32);
        QPainter painter(&sheet);
        int x = 0;
        for (const QColor &bar : {QColor(0xee, 0xee, 0xee), QColor(0x20, 0x20, 0x26)}) {
            painter.fillRect(x, 0, 36 + 18 + 24, sheet.height(), bar);
            painter.drawPixmap(x + 6, 6, icon.pixmap(QSize(36, 36)));
            painter.drawPixmap(x + 48, 6 + 9, icon.pixmap(QSize(18, 18)));
            x += 36 + 18 + 24;
        }
        painter.end();
        QString why;
        const QString name = QFileInfo(asset).completeBaseName();
        QVERIFY2(saveScreenshot(sheet, name, &why), qPrintable(name + ": " + why));
        QVERIFY2(showsSomething(icon.pixmap(QSize(18, 18)).toImage(), &why), qPrintable(why));
    }

    QtTrayService tray;
    tray.setIcon("assets/tray_icon_running.png");
    QVERIFY(!tray.icon()->icon().isNull());
    tray.destroy();
    QVERIFY(!tray.isIconShown());
    // Once removed, a late rebuild does not bring the icon back.
    tray.setIcon("assets/tray_icon_stopped.png");
    QVERIFY(!tray.isIconShown());
}

void TestQtPlatform::window()
{
    QtWindowService service;
    QWidget *window = service.window();
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!window->isVisible());

    auto *content = new QLabel(QStringLiteral("content"));
    service.setContent(content);
    service.setSize(QSize(360, 520));
    service.setPosition(QPoint(100, 30));
    service.show();
    service.focus();
    QVERIFY(window->isVisible());
    QCOMPARE(window->pos(), QPoint(100, 30));
    QCOMPARE(window->size(), QSize(360, 520));
    QTRY_COMPARE(content->geometry(), window->rect());
    // Content that asks for more room does not widen the window.
    content->setMinimumWidth(400);
    service.setSize(QSize(360, 520));
    QTest::qWait(10);
    QCOMPARE(window->size(), QSize(360, 520));
    content->setMinimumWidth(0);

    // A minimised window comes back when shown.
    window->setWindowState(Qt::WindowMinimized);
    service.show();
    QVERIFY(!(window->windowState() & Qt::WindowMinimized));

    // Close is reported and ignored.
    QSignalSpy closes(&service, &WindowService::closeRequested);
    QVERIFY(!window->close());
    QCOMPARE(closes.size(), 1);
    QVERIFY(window->isVisible());

    service.hide();
    QVERIFY(!window->isVisible());

    // Without a tray: a plain window with a title bar, not kept above the others.
    service.show();
    service.setTitleBarShown(true);
    QVERIFY(!(window->windowFlags() & Qt::FramelessWindowHint));
    QVERIFY(!(window->windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(window->isVisible());
    QCOMPARE(service.content(), content);
}

void TestQtPlatform::windowContentIsMadeWhenFirstShown()
{
    QtWindowService service;
    int made = 0;
    QPointer<QLabel> content;
    service.setContentMaker([&] {
        ++made;
        return content = new QLabel(QStringLiteral("content"));
    });
    // Hidden, resized and moved: nothing built yet.
    service.setSize(QSize(360, 520));
    service.setPosition(QPoint(100, 30));
    service.hide();
    QCOMPARE(made, 0);

    service.show();
    QCOMPARE(made, 1);
    QVERIFY(content && content->isVisible());
    QCOMPARE(service.content(), content.data());
    service.hide();
    service.show();
    QCOMPARE(made, 1);
}

void TestQtPlatform::windowShownBeforeItsContentMakerGetsItAtOnce()
{
    // Start-up with no tray and no project shows the window before the
    // program has handed over how to make what it shows.
    QtWindowService service;
    service.setTitleBarShown(true);
    service.show();
    QPointer<QLabel> content;
    service.setContentMaker([&] { return content = new QLabel(QStringLiteral("content")); });
    QVERIFY(content && content->isVisible());
    QCOMPARE(service.content(), content.data());
}

void TestQtPlatform::windowBlur()
{
    QtWindowService service;
    QSignalSpy blurs(&service, &WindowService::blurred);
    service.setSize(QSize(360, 520));
    service.show();
    service.focus();
    QTRY_VERIFY(service.window()->isActiveWindow());

    QTest::qWait(100);

    // Its own dialog taking the focus is no blur.
    auto *dialog = new QDialog(service.window());
    dialog->show();
    dialog->activateWindow();
    QTRY_VERIFY(dialog->isActiveWindow());
    QTest::qWait(100);
    QCOMPARE(blurs.size(), 0);

    // Another application's window taking it from there is, once.
    std::unique_ptr<QWidget> other(activeOther());
    QTRY_COMPARE(blurs.size(), 1);
    QTest::qWait(100);
    QCOMPARE(blurs.size(), 1);
}

void TestQtPlatform::folderPicker()
{
    TestHome home;
    const QString chosen = home.filePath(QStringLiteral("code/weather-app"));
    QVERIFY(QDir().mkpath(chosen));
    QtWindowService service;
    service.setSize(QSize(400, 700));
    service.setPosition(QPoint(100, 30));
    service.show();
    QtFolderPicker picker(service.window());
    const auto openDialog = [&](std::optional<QString> *answer) -> QFileDialog * {
        Async::startDetached([](QtFolderPicker *picker, std::optional<QString> *answer) -> QCoro::Task<> {
            *answer = co_await picker->pickFolder();
        }(&picker, answer), QStringLiteral("picking"));
        QFileDialog *dialog = nullptr;
        (void)QTest::qWaitFor([&] {
            dialog = qApp->activeModalWidget() ? qobject_cast<QFileDialog *>(qApp->activeModalWidget()) : nullptr;
            return dialog && dialog->isVisible();
        });
        return dialog;
    };

    std::optional<QString> first = QStringLiteral("<unanswered>");
    QFileDialog *dialog = openDialog(&first);
    QVERIFY(dialog);
    // Over the window, centred on it, at first in the home folder.
    // (the window system may add its frame around the dialog)
    const QPoint offCentre = dialog->geometry().center() - service.window()->geometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 6, qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    QVERIFY(dialog->screen()->availableGeometry().contains(dialog->geometry()));
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(home.path()).canonicalPath());
    dialog->setDirectory(chosen); // the user went into the folder
    static_cast<QDialog *>(dialog)->accept(); // as "Choose" does
    QTRY_VERIFY(first != std::optional<QString>(QStringLiteral("<unanswered>")));
    QCOMPARE(first.value_or(QStringLiteral("<cancelled>")), chosen);

    // The next one opens where the last choice was; a cancel changes nothing.
    std::optional<QString> second = QStringLiteral("<unanswered>");
    dialog = openDialog(&second);
    QVERIFY(dialog);
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(chosen).canonicalPath());
    dialog->reject();
    QTRY_VERIFY(!second);
}

void TestQtPlatform::confirmDialog_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("answer");

    QTest::newRow("Stop Bot") << "confirmButton" << true;
    QTest::newRow("Cancel") << "cancelButton" << false;
    QTest::newRow("a click outside") << "outside" << false;
    QTest::newRow("Escape") << "escape" << false;
}

void TestQtPlatform::confirmDialog()
{
    QFETCH(QString, action);
    QFETCH(bool, answer);

    QtWindowService window;
    window.setContent(new QWidget);
    window.setSize(QSize(360, 520));
    window.show();
    window.focus();
    QtDialogService dialogs(window.window());
    auto outcome = AsyncTest::start(dialogs.confirm("Bot is running", "Stop the bot to change project settings.",
                                                    "Cancel", "Stop Bot"));
    ConfirmDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.window()->findChild<ConfirmDialog *>()) && dialog->isVisible());
    QTRY_VERIFY(dialog->isActiveWindow());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->findChild<QLabel *>("title")->text(), QStringLiteral("Bot is running"));
    QCOMPARE(dialog->findChild<QLabel *>("message")->text(), QStringLiteral("Stop the bot to change project settings."));
    auto *cancel = dialog->findChild<QPushButton *>("cancelButton");
    auto *confirm = dialog->findChild<QPushButton *>("confirmButton");
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(confirm->text(), QStringLiteral("Stop Bot"));
    QVERIFY(cancel->x() < confirm->x()); // Cancel first, then the highlighted Stop Bot
    QVERIFY(confirm->isDefault() && !cancel->isDefault());
    if (action == QLatin1String("confirmButton")) {
        QString why;
        QVERIFY2(saveScreenshot(onBackground(dialog, QColor(0x40, 0x40, 0x48)).convertToFormat(QImage::Format_ARGB32),
                                "dialog_bot_running", &why),
                 qPrintable(why));
    }

    std::unique_ptr<QWidget> other;
    if (action == QLatin1String("outside"))
        other.reset(activeOther());
    else if (action == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(dialog->findChild<QPushButton *>(action), Qt::LeftButton);
    QVERIFY(AsyncTest::waitFor(outcome, 2000));
    QCOMPARE(*outcome->value, answer);
}

void TestQtPlatform::confirmWithoutWindow()
{
    QtDialogService dialogs(nullptr);
    auto outcome = AsyncTest::settle(dialogs.confirm("Bot is running", "text", "Cancel", "Stop Bot"));
    QVERIFY(outcome.succeeded());
    QCOMPARE(*outcome.value, false);
    QVERIFY(!dialogs.showUpdateRequired({}));
    QVERIFY(QApplication::topLevelWidgets().isEmpty() || !QApplication::activeModalWidget());
}

void TestQtPlatform::updateRequiredDialog()
{
    QtWindowService window;
    window.setContent(new QWidget);
    window.setSize(QSize(360, 520));
    QtDialogService dialogs(window.window());
    int downloads = 0;
    int quits = 0;
    QVERIFY(dialogs.showUpdateRequired({QStringLiteral("This version fixes the bot's long polling."),
                                        [&] { ++downloads; }, [&] { ++quits; }}));

    // Waits for the window: the dialog does not show it by itself.
    auto *dialog = window.window()->findChild<UpdateRequiredDialog *>();
    QVERIFY(dialog);
    QTest::qWait(20);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!window.window()->isVisible());
    window.show();
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());

    auto *title = dialog->findChild<QLabel *>("title");
    QCOMPARE(title->text(), QStringLiteral("Update Required"));
    QVERIFY(dialog->findChild<QLabel *>("titleIcon"));
    QCOMPARE(dialog->findChild<QLabel *>("message")->text(),
             QStringLiteral("A new version is required to continue using Pendrel Vost."));
    auto *notes = dialog->findChild<QLabel *>("releaseNotes");
    QVERIFY(notes);
    QVERIFY(QFontInfo(notes->font()).pixelSize() < QFontInfo(dialog->findChild<QLabel *>("message")->font()).pixelSize());
    auto *quit = dialog->findChild<QPushButton *>("quitButton");
    auto *download = dialog->findChild<QPushButton *>("downloadButton");
    QCOMPARE(quit->text(), QStringLiteral("Quit"));
    QCOMPARE(download->text(), QStringLiteral("Download Update"));
    QVERIFY(quit->x() < download->x());
    QVERIFY(download->isDefault());
    QString why;
    QVERIFY2(saveScreenshot(onBackground(dialog, QColor(0x40, 0x40, 0x48)), "dialog_update_required", &why),
             qPrintable(why));

    // Download leaves it open; Escape and a click outside do not close it.
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(downloads, 1);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(!dialog->close());
    std::unique_ptr<QWidget> other(activeOther());
    QTest::qWait(20);
    QVERIFY(dialog->isVisible());
    QTest::mouseClick(quit, Qt::LeftButton);
    QCOMPARE(quits, 1);

    // Without release notes, only the fixed sentence.
    QVERIFY(dialogs.showUpdateRequired({std::nullopt, {}, {}}));
    QTRY_COMPARE(window.window()->findChildren<UpdateRequiredDialog *>().size(), 2);
    QVERIFY(!window.window()->findChildren<UpdateRequiredDialog *>().last()->findChild<QLabel *>("releaseNotes"));
}

QTEST_MAIN(TestQtPlatform)
#include "tst_qtplatform.moc"
