#pragma once
// The confirmation shown when the user closes the application while work
// runs: lists the work lines and offers to stay or to close anyway.
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>
#include <optional>

class QPushButton;

class ExitDialog : public QDialog
{
    Q_OBJECT
public:
    ExitDialog(const QStringList &lines, QWidget *parent = nullptr);

    // Shows the dialog over `parent`: true to close, false to stay, none when
    // dismissed (Escape, closed) or its parent went away.
    static QCoro::Task<std::optional<bool>> ask(QWidget *parent, QStringList lines);

    QPushButton *stayButton() const { return _stay; }
    QPushButton *closeButton() const { return _close; }

    static constexpr int StayCode = 2;

    // Tells the user, before the program ends, what could not be finished
    // (for example settings that could not be saved); completes when the
    // notice is closed or its parent went away.
    static QCoro::Task<void> tellFailures(QWidget *parent, QStringList texts);

private:
    QPushButton *_stay = nullptr;
    QPushButton *_close = nullptr;
};
