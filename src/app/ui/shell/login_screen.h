#pragma once
// The page on which a user signs in with e-mail and password: the server
// choice (production or a test bench), the links to the service's
// registration and password pages, and resending the verification e-mail.
// A successful sign-in stores the account and replaces the page with the
// signed-in first page.
#include "core/backends.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class ErrorNotice;
class QLabel;
class QLineEdit;
class QPushButton;
class QButtonGroup;
class QVBoxLayout;
class BusyRing;

class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);
    ~LoginScreen() override;

    // The chosen server's address without trailing "/".
    QString targetUrl() const;
    // Base of the web links.
    QString site() const;
    Backend backend() const { return _backend; }
    bool busy() const { return _busy; }
    QString error() const { return _error; }
    bool registrationOpen() const { return _registrationOpen; }
    bool needsVerification() const { return _needsVerification; }
    QString resendNote() const { return _resendNote; }

    // The step of the last sign-in attempt that has run (tests and diagnostics).
    void submit();
    void chooseBackend(const QString &id);

Q_SIGNALS:
    // The registration query for `url` was answered; `applied` is false when
    // another server was chosen meanwhile and the answer was dropped.
    void registrationAnswered(const QString &url, bool applied);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> runSubmit(QString email, QString password);
    QCoro::Task<void> loadOptions();
    QCoro::Task<void> resend();
    void buildServerBlock();
    void refresh();
    void setError(const QString &text);

    Backend _backend;
    bool _busy = false;
    QString _error;
    bool _registrationOpen = false;
    QString _optionsAsked; // the address of the latest registration query
    bool _needsVerification = false;
    QString _resendNote;

    QVBoxLayout *_column = nullptr;
    QWidget *_serverBlock = nullptr;
    QLineEdit *_email = nullptr;
    QLineEdit *_password = nullptr;
    QLineEdit *_benchUrl = nullptr;
    ErrorNotice *_errorNotice = nullptr;
    QPushButton *_resendButton = nullptr;
    QLabel *_resendLabel = nullptr;
    QPushButton *_submit = nullptr;
    BusyRing *_submitRing = nullptr;
    QPushButton *_forgot = nullptr;
    QPushButton *_register = nullptr;
};
