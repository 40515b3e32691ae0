#pragma once

#include <QWidget>

// A centred row of one circle per step with a short line between circles:
// done steps filled with the accent and a check mark, the current one ringed
// in the accent with its number, later ones faint with their numbers.
class StepIndicator : public QWidget
{
    Q_OBJECT
public:
    enum class Circle { done, current, upcoming };

    explicit StepIndicator(int currentStep, int totalSteps, QWidget *parent = nullptr);

    void setCurrentStep(int step);
    int currentStep() const { return _currentStep; }
    int totalSteps() const { return _totalSteps; }
    Circle circle(int index) const;
    // The line after circle index is drawn in the accent colour.
    bool lineIsAccent(int index) const { return circle(index) == Circle::done; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _currentStep;
    int _totalSteps;
};
