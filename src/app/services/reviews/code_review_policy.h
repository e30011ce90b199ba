#pragma once
// The project's code-review policy as the administration reads and sets it:
// the mode ("off", "advisory", "required"; none until the first read), the
// legacy flag of a service that does not offer the policy, busy and the
// error of the last read or change. A change is always read back, so a
// refused one keeps the mode read before.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class CodeReviewPolicyState : public QObject
{
    Q_OBJECT
public:
    explicit CodeReviewPolicyState(QString projectId, QObject *parent = nullptr);

    std::optional<QString> mode() const { return _mode; }
    bool legacy() const { return _legacy; }
    bool busy() const { return _busy; }
    QString error() const { return _error; }

    // Sets `mode` first when given, then reads the policy.
    QCoro::Task<void> load(std::optional<QString> mode = std::nullopt);

    // "Выкл.", "Рекомендации", … for the modes and run states; others unchanged.
    static QString label(const QString &value);
    // What the mode means for the acceptance.
    static QString meaning(const std::optional<QString> &mode);

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    std::optional<QString> _mode;
    bool _legacy = false;
    bool _busy = false;
    QString _error;
};
