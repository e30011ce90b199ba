#pragma once
// How every screen shows a failure: a red title, an optional hint, detail
// lines behind "Подробнее", retry and copy; a service too old for the
// operation gets the one amber "platform not updated" notice instead. describeError tells failures to
// reach the service (with an explanation built from the error text and the
// configured address) from every other error (shown by its message).
#include "services/api/error_text.h"

#include <QFrame>
#include <QString>
#include <QStringList>
#include <functional>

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
