#pragma once
// Whether a project whose code already exists may skip the coding stage and
// go straight to build and release, and the skip itself. One per card;
// GUI thread only; changed() after every change.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

// The service's answer to the skip check.
struct SkipCodingOffer
{
    bool available = false;
    // The user may decide it (the project's administrator).
    bool can = false;
    // The stage the project goes to, "" when the service named none.
    QString targetName;

    static SkipCodingOffer read(const QJsonObject &answer);
    bool operator==(const SkipCodingOffer &) const = default;
};

class SkipCodingViewState : public QObject
{
    Q_OBJECT
public:
    explicit SkipCodingViewState(QString projectId, QObject *parent = nullptr);

    // None until the check answered; a failed check leaves it none.
    std::optional<SkipCodingOffer> offer() const { return _offer; }
    bool offered() const { return _offer && _offer->available; }
    bool busy() const { return _busy; }
    QString error() const { return _error; }

    QCoro::Task<void> load();
    // Skips the coding stage when it is offered and no skip runs; true when
    // done (the offer is then withdrawn). `skipped` comes first with the
    // line that names the new stage. A failure is kept as the error.
    QCoro::Task<bool> skip();

Q_SIGNALS:
    void changed();
    void skipped(const QString &text);

private:
    QString _projectId;
    std::optional<SkipCodingOffer> _offer;
    bool _busy = false;
    QString _error;
};
