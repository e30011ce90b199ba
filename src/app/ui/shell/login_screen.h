#pragma once
// The page on which a user signs in with e-mail and password: the server
// choice (production or a test bench), the links to the service's
// registration and password pages, and resending the verification e-mail.
// A successful sign-in stores the account and replaces the page with the
// signed-in first page.
#include "core/backends.h"
#include "services/account/login_view_state.h"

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
    bool busy() const { return _state->busy(); }
    QString error() const { return _state->error(); }
    bool registrationOpen() const { return _state->registrationOpen(); }
    bool needsVerification() const { return _state->needsVerification(); }
    QString resendNote() const { return _state->resendNote(); }
    LoginViewState *state() const { return _state; }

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
    bool _optionsAsked = false;
    QCoro::Task<void> runSubmit(QString email, QString password);
    void loadOptions();
    void buildServerBlock();
    void refresh();

    Backend _backend;
    LoginViewState *_state = nullptr;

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
