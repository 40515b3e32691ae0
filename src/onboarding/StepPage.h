#pragma once

#include <QWidget>

class OnboardingWizardState;
class QVBoxLayout;
struct PlatformServices;

// The common frame of a wizard page: a title, a line under it, then the page's
// own content added to layout(). Each page is made from the wizard's values
// (its make()), shows them anew after every change (sync()), and says when
// they let the user go on (canProceed()), looking at its own values only.
class StepPage : public QWidget
{
    Q_OBJECT
public:
    // Makes a page from the wizard's values, its reports bound to the wizard.
    using Maker = StepPage *(*)(OnboardingWizardState &state, const PlatformServices &platform);

    StepPage(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    // The control that takes the focus when the page is shown (null: none).
    virtual QWidget *firstFocus() const { return nullptr; }
    // Whether the primary button may leave this page. A page without a rule always lets the user go on.
    virtual bool canProceed(const OnboardingWizardState &) const { return true; }
    // Shows what changed in the wizard's values; a page that only shows what it was made with does nothing.
    virtual void sync(const OnboardingWizardState &) {}

    // The page sits between equal margins, in line with the wizard's bars;
    // a scroll bar, while one shows, takes its width from the right one.
    static constexpr int sideMargin = 20;
    void setScrollBarWidth(int width);

protected:
    QVBoxLayout *content() const { return _content; }

private:
    QVBoxLayout *_content;
};
