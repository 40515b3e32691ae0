#pragma once

#include "FakeBotApiServer.h"
#include "FakePlatform.h"

#include "onboarding/OnboardingWizard.h"
#include "onboarding/OnboardingWizardState.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>

// One wizard on screen with its fakes: the Bot API server, the platform
// services, and a claude check whose answer the test sets (and may hold back).
struct WizardFixture
{
    FakeBotApiServer server;
    FakePlatform platform;
    OnboardingEnvironment environment;
    ClaudeInstallCheck claude{true, QStringLiteral("/home/dev/.local/bin/claude"), {}};
    bool holdClaude = false;
    int claudeChecks = 0;
    QList<ProjectConfig> completed;
    int skipped = 0;
    std::unique_ptr<OnboardingWizard> widget;

    // Announces the network's return when the test says so.
    std::shared_ptr<NetworkReturn> networkReturn = std::make_shared<NetworkReturn>();

    WizardFixture()
    {
        environment.telegramApiServer = server.url();
        environment.networkReturn = networkReturn;
        environment.checkClaude = [this]() -> QCoro::Task<ClaudeInstallCheck> {
            ++claudeChecks;
            while (holdClaude)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return claude;
        };
    }

    OnboardingWizard &open()
    {
        widget = std::make_unique<OnboardingWizard>(
            environment, QStringLiteral("install-id"), [this](ProjectConfig project) { completed << project; },
            [this] { ++skipped; }, platform.services());
        widget->resize(400, 700);
        widget->show();
        return *widget;
    }

    OnboardingWizardState &state() const { return widget->state(); }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return widget->findChild<T *>(name);
    }
    QString text(const QString &label) const
    {
        auto *found = find<QLabel>(label);
        return found ? found->text() : QStringLiteral("<no %1>").arg(label);
    }
    bool shown(const QString &name) const
    {
        QWidget *found = find(name);
        return found && found->isVisibleTo(widget.get());
    }
    // The error line of that message shows its icon, left of the text.
    bool errorIconShown(const QString &message) const
    {
        QWidget *line = find(message + QStringLiteral("Line"));
        QWidget *text = find(message);
        if (!line || !text || !line->isVisibleTo(widget.get()))
            return false;
        for (QLabel *icon : line->findChildren<QLabel *>()) {
            if (!icon->pixmap().isNull() && icon->isVisibleTo(widget.get()) && icon->geometry().right() < text->geometry().left())
                return true;
        }
        return false;
    }
    QPushButton *primary() const { return find<QPushButton>(QStringLiteral("continueButton")); }
    void clickContinue() const { QTest::mouseClick(primary(), Qt::LeftButton); }
    void clickBack() const { QTest::mouseClick(find<QPushButton>(QStringLiteral("wizardBackButton")), Qt::LeftButton); }

    // Pastes text over the whole field: one edit, as a paste from the clipboard is.
    static void paste(QLineEdit *field, const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }

    // Walks forward with valid answers until the wizard shows step.
    bool advanceTo(int step, const QString &folder = QString())
    {
        while (state().currentStep() < step) {
            switch (state().currentStep()) {
            case 1:
                if (!QTest::qWaitFor([this] { return state().claudeInstalled(); }))
                    return false;
                break;
            case 2:
                paste(find<QLineEdit>(QStringLiteral("tokenField")), FakeBotApiServer::defaultToken);
                if (!QTest::qWaitFor([this] { return state().botUsername().has_value(); }))
                    return false;
                break;
            case 3:
                QTest::keyClicks(find<QLineEdit>(QStringLiteral("userIdField")), QStringLiteral("1609506098"));
                break;
            case 4:
                platform.folderPicker.nextFolder = folder.isEmpty() ? QDir::tempPath() : folder;
                QTest::mouseClick(find<QPushButton>(QStringLiteral("folderTile")), Qt::LeftButton);
                if (!QTest::qWaitFor([this] { return !state().projectPath().isEmpty(); }))
                    return false;
                break;
            default:
                break;
            }
            const int before = state().currentStep();
            clickContinue();
            if (state().currentStep() != before + 1)
                return false;
        }
        return true;
    }
};

