// Writes a PNG of every state of the main screen (360 by 520) and of every
// wizard page in each of its states (400 by 700) into the screenshot folder,
// drawn as the window shows them: the glass panel over a desktop backdrop.
// Each picture is also checked: not blank, and no label, button or field cut
// off or pushed out of the window.

#include "async/Async.h"
#include "onboarding/OnboardingWizard.h"
#include "platform/qt/QtFolderPicker.h"
#include "platform/qt/QtTrayService.h"
#include "screens/ProjectCard.h"
#include "support/FakeBotApiServer.h"
#include "support/MainScreenFixture.h"
#include "support/ProcessLog.h"
#include "support/TestHome.h"
#include "support/WizardFixture.h"
#include "widgets/ElidedLabel.h"
#include "widgets/GlassPanel.h"
#include "widgets/NoticeBar.h"
#include "widgets/Theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QSize mainSize(360, 520);
const QSize wizardSize(400, 700);

QString screenshotDir()
{
    const QString dir = qEnvironmentVariable("PV_SCREENSHOT_DIR", QStringLiteral(PV_SCREENSHOT_DIR));
    QDir().mkpath(dir);
    return dir;
}

// The window: transparent, with the glass panel that holds one screen, and the
// notice bar over it.
class Window : public QWidget
{
public:
    explicit Window(QSize size)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setFont(Theme::baseFont());
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *panel = new GlassPanel;
        _panelLayout = new QVBoxLayout(panel);
        _panelLayout->setContentsMargins(0, 0, 0, 0);
        _panelLayout->setSpacing(0);
        layout->addWidget(panel);
        notice = new NoticeBar(panel);
        setProperty("expectedSize", size);
        resize(size);
        show();
    }
    void hold(QWidget *screen) { _panelLayout->insertWidget(0, screen); }

    NoticeBar *notice;

private:
    QVBoxLayout *_panelLayout;
};

// Whether widget is inside a scrolling area (then it may lie beyond the window).
bool scrolls(const QWidget *widget, const QWidget *top)
{
    for (const QWidget *w = widget->parentWidget(); w && w != top; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(w))
            return true;
    }
    return false;
}

// Lists what does not fit: labels whose text is wider than they are (wrapped
// and elided labels excepted), buttons narrower than their text, anything
// visible outside the window.
QStringList cutOff(QWidget *window)
{
    QStringList problems;
    const QRect bounds = window->rect();
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->width() == 0)
            continue;
        const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                              : widget->objectName();
        if (!scrolls(widget, window) && !bounds.contains(area))
            problems << QStringLiteral("%1 outside the window (%2,%3 %4x%5)")
                            .arg(name)
                            .arg(area.x())
                            .arg(area.y())
                            .arg(area.width())
                            .arg(area.height());
        auto *label = qobject_cast<QLabel *>(widget);
        if (label && !qobject_cast<ElidedLabel *>(label) && !label->wordWrap() && !label->text().isEmpty()
            && label->pixmap().isNull()) {
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            if (needed > label->contentsRect().width() + 1)
                problems << QStringLiteral("label \"%1\" cut (%2 of %3)").arg(label->text()).arg(label->contentsRect().width()).arg(needed);
        }
        if (label && label->wordWrap() && label->height() < label->heightForWidth(label->width()) - 1)
            problems << QStringLiteral("label \"%1\" cut in height").arg(label->text());
        auto *button = qobject_cast<QPushButton *>(widget);
        if (button && !button->text().isEmpty() && button->width() < button->minimumSizeHint().width())
            problems << QStringLiteral("button \"%1\" cut").arg(button->text());
    }
    return problems;
}

// Draws the window over a desktop-like backdrop and saves it.
bool save(QWidget *window, const QString &name, QStringList *problems)
{
    QApplication::processEvents();
    // What it shows must fit the window as the controller sizes it, not widen it.
    const QSize expected = window->property("expectedSize").toSize();
    if (window->size() != expected)
        *problems << name + QStringLiteral(": the window was pushed to %1x%2 (%3x%4 expected)")
                                .arg(window->width())
                                .arg(window->height())
                                .arg(expected.width())
                                .arg(expected.height());
    QImage image(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    QPainter painter(&image);
    QLinearGradient desktop(0, 0, window->width(), window->height());
    desktop.setColorAt(0, QColor(0x2b, 0x4c, 0x7e));
    desktop.setColorAt(1, QColor(0x56, 0x7e, 0xb8));
    painter.fillRect(QRect(QPoint(0, 0), window->size()), desktop);
    window->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    for (const QString &problem : cutOff(window))
        *problems << name + QStringLiteral(": ") + problem;
    // Not blank: the panel and its text give many colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    if (colours.size() < 20)
        *problems << name + QStringLiteral(": looks blank");
    return image.save(screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

struct Main : MainScreenFixture
{
    Window window{mainSize};
    Main()
    {
        window.hold(content.get());
        QObject::connect(content.get(), &MainContent::noticeRequested, window.notice, &NoticeBar::show);
        version = QStringLiteral("1.0.0");
    }
    // The window goes first: it must not take the screen with it.
    ~Main() { content->setParent(nullptr); }

    void openDetail(const QString &name)
    {
        auto *card = content->findChild<ProjectCard *>(QStringLiteral("project_") + name);
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(60, 12));
    }
};

QStringList logLines(int count)
{
    const QStringList messages{QStringLiteral("Bot started"), QStringLiteral("Message from 1609506098: What files are in this project?"),
                               QStringLiteral("Claude answered (1,204 characters)"),
                               QStringLiteral("[ERR] Telegram polling failed: Network error - connection reset by peer"),
                               QStringLiteral("Health check passed")};
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("[14:%1:%2] ").arg(59 - i / 60, 2, 10, QLatin1Char('0')).arg(59 - i % 60, 2, 10, QLatin1Char('0'))
                     + messages[i % messages.size()];
    return lines;
}

UpdateCheckResult available()
{
    return UpdateCheckResult{UpdateStatus::updateAvailable,
                             VersionInfo{QStringLiteral("1.3.0"), QStringLiteral("1.0.0"), QStringLiteral("https://example.org"), {}}};
}

} // namespace

class TestScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mainScreen();
    void wizardPages();
    void trayMenu();
    void folderPicker();
    void cleanupTestCase();

private:
    QTemporaryDir _processHome;
    QStringList _problems;
};

void TestScreenshots::initTestCase()
{
    Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    QVERIFY(initProcessLog(_processHome));
}

void TestScreenshots::mainScreen()
{
    {
        Main main;
        main.loading = true;
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_01_loading"), &_problems));
        main.loading = false;
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_02_empty"), &_problems));
    }
    {
        Main main;
        QVERIFY(main.addProject(QStringLiteral("weather-app")));
        QVERIFY(main.addProject(QStringLiteral("api-server")));
        QVERIFY(main.addProject(ProjectConfig{QString(), QString(), QString(), QString()}));
        QVERIFY(main.addProject(ProjectConfig{QStringLiteral("a-project-with-a-rather-long-name-indeed"),
                                              main.projectPath(QStringLiteral("some/deeply/nested/folder-with-a-long-name")),
                                              FakeBotApiServer::defaultToken, QStringLiteral("1")}));
        QVERIFY(main.startBot(QStringLiteral("weather-app")));
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_03_list_running_and_stopped"), &_problems));

        // A card half swiped, showing the delete background.
        auto *card = main.content->findChild<ProjectCard *>(QStringLiteral("project_api-server"));
        const QPoint start(card->width() - 30, card->height() / 2);
        QTest::mousePress(card, Qt::LeftButton, {}, start);
        QTest::mouseMove(card, start - QPoint(60, 0));
        QTest::mouseMove(card, start - QPoint(110, 0));
        QVERIFY(save(&main.window, QStringLiteral("main_04_list_swipe"), &_problems));
        QTest::mouseMove(card, start - QPoint(10, 0));
        QTest::mouseRelease(card, Qt::LeftButton, {}, start - QPoint(10, 0));
        QTRY_COMPARE(card->swipeOffset(), 0);

        main.claudeInstalled = false;
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_05_claude_warning"), &_problems));
        main.claudeInstalled = true;
        main.update = available();
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_06_update_banner"), &_problems));
        main.claudeInstalled = false;
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_07_banner_and_warning"), &_problems));
        main.claudeInstalled = true;
        main.update.reset();

        main.logs.insert(QStringLiteral("weather-app"), logLines(40));
        main.refresh();
        main.openDetail(QStringLiteral("weather-app"));
        QVERIFY(save(&main.window, QStringLiteral("main_08_detail_with_log"), &_problems));
        main.content->findChild<QWidget *>(QStringLiteral("detailBackButton"))->setFocus();
        QTest::keyClick(main.content->findChild<QWidget *>(QStringLiteral("detailBackButton")), Qt::Key_Escape);
        main.openDetail(QStringLiteral("a-project-with-a-rather-long-name-indeed"));
        QVERIFY(save(&main.window, QStringLiteral("main_09_detail_empty_log"), &_problems));

        main.editing = ProjectConfig{};
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_10_form_add"), &_problems));
        QTest::mouseClick(main.content->findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
        QVERIFY(save(&main.window, QStringLiteral("main_11_form_notice"), &_problems));
        main.editing = main.settings->settings().projects().first();
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_12_form_edit"), &_problems));
    }
    {
        Main main;
        for (int i = 1; i <= 20; ++i)
            QVERIFY(main.addProject(QStringLiteral("project-%1").arg(i, 2, 10, QLatin1Char('0')), i <= 6));
        QVERIFY(main.startBot(QStringLiteral("project-02")));
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_13_twenty_projects"), &_problems));
    }
    {
        // Starts that failed: Telegram refused one token, the other project has none.
        Main main;
        QVERIFY(main.addProject(ProjectConfig{QStringLiteral("weather-app"), main.projectPath(QStringLiteral("weather-app")),
                                              QStringLiteral("987654321:AAEwrong-token_value"), QStringLiteral("1609506098")}));
        QVERIFY(main.addProject(ProjectConfig{QStringLiteral("api-server"), main.projectPath(QStringLiteral("api-server")),
                                              QString(), QStringLiteral("1609506098")}));
        QVERIFY(main.addProject(QStringLiteral("notes")));
        for (const QString &name : {QStringLiteral("weather-app"), QStringLiteral("api-server")})
            QVERIFY(!main.startBot(name));
        // And claude asks before it changes anything.
        QVERIFY(AsyncTest::succeeds(main.settings->updateSkipPermissions(false)));
        main.refresh();
        main.window.notice->show(main.managers.value(QStringLiteral("weather-app"))->startProblem());
        QVERIFY(save(&main.window, QStringLiteral("main_14_list_start_failed"), &_problems));
        main.openDetail(QStringLiteral("weather-app"));
        QVERIFY(save(&main.window, QStringLiteral("main_15_detail_start_failed"), &_problems));

        main.window.notice->hide();
        main.editing = ProjectConfig{};
        main.refresh();
        QTest::keyClicks(main.content->findChild<QLineEdit *>(QStringLiteral("nameField")), QStringLiteral("weather-app"));
        QTest::keyClicks(main.content->findChild<QLineEdit *>(QStringLiteral("tokenField")), QStringLiteral("123:bad"));
        QTest::keyClicks(main.content->findChild<QLineEdit *>(QStringLiteral("userIdField")), QStringLiteral("abc"));
        QTest::mouseClick(main.content->findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
        QVERIFY(save(&main.window, QStringLiteral("main_16_form_field_errors"), &_problems));
    }
    {
        // The bots start by themselves; one start at launch failed and is tried again.
        Main main;
        QVERIFY(main.addProject(QStringLiteral("weather-app")));
        QVERIFY(main.addProject(ProjectConfig{QStringLiteral("api-server"), main.projectPath(QStringLiteral("api-server")),
                                              QStringLiteral("987654321:AAEwrong-token_value"), QStringLiteral("1609506098")}));
        QVERIFY(main.startBot(QStringLiteral("weather-app")));
        QVERIFY(!main.startBot(QStringLiteral("api-server")));
        main.retrying << QStringLiteral("api-server");
        QVERIFY(AsyncTest::succeeds(main.settings->updateStartBotsAtLaunch(true)));
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_17_start_at_launch_retrying"), &_problems));
        main.openDetail(QStringLiteral("api-server"));
        QVERIFY(save(&main.window, QStringLiteral("main_18_detail_retrying"), &_problems));
    }
    {
        // Started at login, but the bots will not start by themselves.
        Main main;
        QVERIFY(main.addProject(QStringLiteral("weather-app")));
        QVERIFY(AsyncTest::succeeds(main.settings->updateAutoStart(true)));
        main.refresh();
        QVERIFY(save(&main.window, QStringLiteral("main_19_autostart_without_start_at_launch"), &_problems));
    }
}

void TestScreenshots::wizardPages()
{
    const auto shoot = [this](WizardFixture &wizard, const QString &name) {
        Window window(wizardSize);
        window.hold(wizard.widget.get());
        wizard.widget->show();
        const bool saved = save(&window, QStringLiteral("wizard_") + name, &_problems);
        wizard.widget->setParent(nullptr);
        return saved;
    };
    QTemporaryDir root;
    const QString gitFolder = root.filePath(QStringLiteral("weather-app"));
    QDir().mkpath(gitFolder + QStringLiteral("/.git"));
    const QString plainFolder =
        root.filePath(QStringLiteral("Documents/Client Work/2024/an-unusually-long-project-folder-name-for-testing"));
    QDir().mkpath(plainFolder);

    {
        WizardFixture wizard;
        wizard.holdClaude = true;
        wizard.open();
        QVERIFY(shoot(wizard, QStringLiteral("0_welcome")));
        wizard.clickContinue();
        QVERIFY(shoot(wizard, QStringLiteral("1a_prerequisites_checking")));
        wizard.holdClaude = false;
        QTRY_VERIFY(wizard.primary()->isEnabled());
        QVERIFY(shoot(wizard, QStringLiteral("1b_prerequisites_found")));
    }
    {
        WizardFixture wizard;
        wizard.claude = ClaudeInstallCheck{true, std::nullopt, {}};
        wizard.open();
        wizard.clickContinue();
        QTRY_VERIFY(wizard.primary()->isEnabled());
        QVERIFY(shoot(wizard, QStringLiteral("1c_prerequisites_found_system_path")));
    }
    {
        WizardFixture wizard;
        wizard.claude = ClaudeInstallCheck{false, std::nullopt, {}};
        wizard.open();
        wizard.clickContinue();
        QTRY_VERIFY(!wizard.state().isCheckingClaude());
        QVERIFY(shoot(wizard, QStringLiteral("1d_prerequisites_not_found")));
    }
    {
        WizardFixture wizard;
        wizard.open();
        QVERIFY(wizard.advanceTo(2));
        QVERIFY(shoot(wizard, QStringLiteral("2a_bot_empty")));
        auto *field = wizard.find<QLineEdit>(QStringLiteral("tokenField"));
        wizard.server.injectFault(QStringLiteral("getMe"), FakeBotApiServer::Fault::hang());
        WizardFixture::paste(field, FakeBotApiServer::defaultToken);
        QVERIFY(shoot(wizard, QStringLiteral("2b_bot_checking")));
        WizardFixture::paste(field, QStringLiteral("987654321:AAHrevoked-Token_for_tests000000000"));
        QTRY_VERIFY(wizard.state().tokenError());
        QVERIFY(shoot(wizard, QStringLiteral("2c_bot_rejected")));
        WizardFixture::paste(field, QStringLiteral("123456789 AAHfake-Token_for_tests0123456789"));
        QVERIFY(shoot(wizard, QStringLiteral("2d_bot_bad_format")));
        WizardFixture::paste(field, FakeBotApiServer::defaultToken);
        QTRY_VERIFY(wizard.state().botUsername());
        QVERIFY(shoot(wizard, QStringLiteral("2e_bot_connected")));
        wizard.clickContinue();
        QVERIFY(shoot(wizard, QStringLiteral("3a_user_id_empty")));
        auto *userId = wizard.find<QLineEdit>(QStringLiteral("userIdField"));
        QTest::keyClicks(userId, QStringLiteral("16095o6098"));
        QVERIFY(shoot(wizard, QStringLiteral("3b_user_id_invalid")));
        userId->clear();
        QTest::keyClicks(userId, QStringLiteral("1609506098"));
        QVERIFY(shoot(wizard, QStringLiteral("3c_user_id_valid")));
        wizard.clickContinue();
        QVERIFY(shoot(wizard, QStringLiteral("4a_project_none")));
        wizard.platform.folderPicker.nextFolder = gitFolder;
        QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("folderTile")), Qt::LeftButton);
        QTRY_VERIFY(wizard.primary()->isEnabled());
        QVERIFY(shoot(wizard, QStringLiteral("4b_project_git")));
        wizard.platform.folderPicker.nextFolder = plainFolder;
        QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("folderTile")), Qt::LeftButton);
        QTRY_COMPARE(wizard.state().projectPath(), plainFolder);
        QVERIFY(shoot(wizard, QStringLiteral("4c_project_not_git")));
        wizard.clickContinue();
        QVERIFY(shoot(wizard, QStringLiteral("5a_review")));
    }
    {
        WizardFixture wizard;
        wizard.server.injectFault(QStringLiteral("getMe"),
                                  FakeBotApiServer::Fault::rawAnswer(200, R"({"ok":true,"result":{"id":1,"first_name":"B"}})"),
                                  -1);
        wizard.open();
        QVERIFY(wizard.advanceTo(2));
        WizardFixture::paste(wizard.find<QLineEdit>(QStringLiteral("tokenField")), FakeBotApiServer::defaultToken);
        QTRY_VERIFY(!wizard.state().isValidatingToken());
        QVERIFY(shoot(wizard, QStringLiteral("2f_bot_without_username")));
    }
}

void TestScreenshots::trayMenu()
{
    // The menu as Qt draws it where the desktop's panel does not (a tray
    // without a menu service of its own): the status lines must look disabled.
    QtTrayService tray;
    const auto nothing = [] {};
    tray.setMenu(
        {TrayMenuItem::disabled(QStringLiteral("Update required: version 2.0.0")),
         TrayMenuItem::disabled(QStringLiteral("All bots stopped")), TrayMenuItem::normal(QStringLiteral("Start All"), nothing),
         TrayMenuItem::separator(),
         TrayMenuItem::submenu(QStringLiteral("○ weather-app"), {TrayMenuItem::normal(QStringLiteral("Start"), nothing)}),
         TrayMenuItem::separator(), TrayMenuItem::normal(QStringLiteral("Add Project..."), nothing), TrayMenuItem::separator(),
         TrayMenuItem::checkbox(QStringLiteral("Skip Permission Prompts"), true, nothing),
         TrayMenuItem::checkbox(QStringLiteral("Auto-start on Login"), false, nothing), TrayMenuItem::separator(),
         TrayMenuItem::normal(QStringLiteral("Show Window"), nothing), TrayMenuItem::normal(QStringLiteral("Quit"), nothing)});
    QMenu *menu = tray.menu();
    menu->adjustSize();
    const QImage image = menu->grab().toImage();
    QVERIFY(image.save(screenshotDir() + QStringLiteral("/tray_menu_update_required.png")));

    // The brightest text of a line, as the user reads it.
    const auto brightest = [&](QAction *action) {
        const QRect line = menu->actionGeometry(action);
        int best = 0;
        for (int y = line.top(); y <= line.bottom(); ++y)
            for (int x = line.left(); x <= line.right(); ++x)
                best = std::max(best, qGray(image.pixel(x * image.width() / menu->width(), y * image.height() / menu->height())));
        return best;
    };
    const QList<QAction *> actions = menu->actions();
    const int update = brightest(actions[0]);
    const int status = brightest(actions[1]);
    const int startAll = brightest(actions[2]);
    QVERIFY2(update < startAll - 40 && status < startAll - 40,
             qPrintable(QStringLiteral("disabled %1 and %2, enabled %3").arg(update).arg(status).arg(startAll)));
}

void TestScreenshots::folderPicker()
{
    // Qt's own folder chooser, where the platform has none: over the
    // wizard's window, in the application's style, none of its buttons cut.
    TestHome home; // what it lists
    Window window(wizardSize);
    window.move(100, 30);
    QtFolderPicker picker(&window);
    std::optional<QString> answer = QStringLiteral("<unanswered>");
    Async::startDetached([](QtFolderPicker *picker, std::optional<QString> *answer) -> QCoro::Task<> {
        *answer = co_await picker->pickFolder();
    }(&picker, &answer), QStringLiteral("picking"));
    QFileDialog *dialog = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (dialog = qobject_cast<QFileDialog *>(qApp->activeModalWidget())); }));
    dialog->setProperty("expectedSize", dialog->size());
    QVERIFY(save(dialog, QStringLiteral("folder_picker"), &_problems));
    dialog->reject();
    QTRY_VERIFY(!answer);
}

void TestScreenshots::cleanupTestCase()
{
    QVERIFY2(_problems.isEmpty(), qPrintable(_problems.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
