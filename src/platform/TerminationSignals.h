#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the event loop: the
// system asking the application to end (logging out, a service manager, Ctrl+C
// in a terminal) then quits it the orderly way, bots first. One per process.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier *_notifier = nullptr;
};
