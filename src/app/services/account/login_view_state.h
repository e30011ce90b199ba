#pragma once
// What the sign-in page shows and does: the sign-in itself (token, the
// account's stored fields, the account flags), whether the chosen server
// takes registrations, and resending the verification e-mail. Owned by
// the page; GUI thread only; changed() after every change.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

class LoginViewState : public QObject
{
    Q_OBJECT
public:
    explicit LoginViewState(QObject *parent = nullptr);

    bool busy() const { return _busy; }
    QString error() const { return _error; }
    bool registrationOpen() const { return _registrationOpen; }
    // The address of the latest registration query.
    QString registrationAsked() const { return _registrationAsked; }
    bool needsVerification() const { return _needsVerification; }
    QString resendNote() const { return _resendNote; }

    // A failure found before anything is sent.
    void setError(const QString &text);
    // The chosen address changed to `url`: registration is not known there
    // until it has been asked.
    void targetEdited(const QString &url);

    // Signs in on `target` (a bench address is stored as such) and stores
    // the token and the account; true when signed in. A failure is kept as
    // the error; an unverified e-mail also marks needsVerification.
    QCoro::Task<bool> signIn(QString target, bool bench, QString email, QString password);
    // Asks whether `url` takes registrations. The answer applies only while
    // `currentTarget` still gives `url`; registrationAnswered follows.
    QCoro::Task<void> askRegistration(QString url, std::function<QString()> currentTarget);
    // Sends the verification e-mail again; the outcome is the resend note.
    QCoro::Task<void> resend(QString target, QString email);

Q_SIGNALS:
    void changed();
    // The registration query for `url` was answered; `applied` is false when
    // another server was chosen meanwhile and the answer was dropped.
    void registrationAnswered(const QString &url, bool applied);

private:
    bool _busy = false;
    QString _error;
    bool _registrationOpen = false;
    QString _registrationAsked;
    bool _needsVerification = false;
    QString _resendNote;
};
