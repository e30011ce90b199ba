#pragma once
// How every screen shows a failure: a red title, an optional hint, detail
// lines behind "Подробнее", retry and copy; a service too old for the
// operation gets the one amber "platform not updated" notice instead. describeError tells failures to
// reach the service (with an explanation built from the error text and the
// configured address) from every other error (shown by its message).
#include <QFrame>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

class ApiError;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

struct ErrorInfo
{
    QString title;
    QString hint;
    QStringList details;
    QString raw;
    bool network = false;
    // The service is older than this program and lacks the operation: one
    // notice for it everywhere, in amber, without retry.
    bool platformBehind = false;

    bool operator==(const ErrorInfo &) const = default;
};

// What a screen caught: usually only its text, sometimes the error itself.
struct CaughtError
{
    QString text;
    // Set for an ApiError: its own message ("" when the service gave none) and status.
    std::optional<QString> apiMessage;
    int apiStatus = 0;
    // The ApiError's code ("PLATFORM_BEHIND", ...), "" for other failures.
    QString apiCode;
    // The failure is a connection failure by its type (refused, unreachable,
    // timed out, TLS handshake), whatever its text says.
    bool connectionByType = false;
    // Set by a screen that knows what the failure means better than its
    // text does: the title shown instead of the text's first line, and a
    // hint under it. The text then goes to the details.
    QString title;
    QString hint;

    CaughtError() = default;
    CaughtError(const QString &t) : text(t) {}
    CaughtError(const char *t) : text(QString::fromUtf8(t)) {}
    CaughtError(const ApiError &error);
    // Any exception: ApiError as above, others by what().
    static CaughtError fromException(std::exception_ptr error);
};

// The configured service address: "" when none is known (settings not open).
QString configuredServerUrl();

ErrorInfo describeError(const CaughtError &error);
// Same, with the configured address given.
ErrorInfo describeError(const CaughtError &error, const QString &configuredUrl);

class ErrorNotice : public QFrame
{
    Q_OBJECT
public:
    explicit ErrorNotice(QWidget *parent = nullptr);
    ErrorNotice(const CaughtError &error, std::function<void()> onRetry, bool compact, QWidget *parent = nullptr);

    // A new error in the same place keeps the details panel open or closed.
    void setError(const CaughtError &error);
    void setOnRetry(std::function<void()> onRetry);
    void setCompact(bool compact);

    ErrorInfo info() const { return _info; }
    bool expanded() const { return _expanded; }
    bool compact() const { return _compact; }
    // Text the copy button puts on the clipboard.
    QString copyText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void refresh();
    // The wrapped text's height at the current width is the least the
    // notice takes, so a crowded page cannot squash its lines.
    void holdTextHeight();

    CaughtError _error;
    ErrorInfo _info;
    std::function<void()> _onRetry;
    bool _compact = false;
    bool _expanded = false;

    QFrame *_box = nullptr;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QLabel *_hint = nullptr;
    QWidget *_buttons = nullptr;
    QToolButton *_detailsButton = nullptr;
    QPushButton *_retry = nullptr;
    QFrame *_panel = nullptr;
    QVBoxLayout *_detailLines = nullptr;
    QList<QLabel *> _detailLabels;
    QLabel *_raw = nullptr;
    QToolButton *_copy = nullptr;
    QHBoxLayout *_outer = nullptr;
};
