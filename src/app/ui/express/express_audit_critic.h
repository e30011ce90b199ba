#pragma once
// The critic block of the express interview step: the shared critic card
// for the express brief, and the critic's next step carried out for it
// (ask for a review, have the fixes checked, open the proposal or the
// findings, review the whole brief again). The critic dialog comes from
// the reviews' views port: without it the card is not tappable and the
// steps that open the dialog are disabled. Its runner marks the screen
// busy with "critic" while one request runs, keeps the failure text for
// the card and reloads the express record afterwards, after a failure too.
#include "services/critic/critic_records.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QWidget>

#include <functional>
#include <optional>

class CriticCard;
class QVBoxLayout;

class ExpressCriticBlock : public QWidget
{
    Q_OBJECT
public:
    struct Host
    {
        QString project;
        std::function<void(QString busy)> setBusy; // "critic" while a request runs, "" after
        std::function<QCoro::Task<void>()> reload; // the express record
    };
    explicit ExpressCriticBlock(Host host, QWidget *parent = nullptr);

    // Rebuilds from the record's "critic" and the screen-wide operation in
    // progress ("" none); the same inputs as last time change nothing.
    // Hidden without a critic or its document id.
    void update(const QJsonValue &critic, const QString &busy);

    QString error() const { return _error; }
    CriticCard *card() const { return _card; }

    void next(const CriticSummary &summary, const QString &action);
    void fullReview(const CriticSummary &summary);

private:
    QCoro::Task<void> act(std::function<QCoro::Task<void>()> operation);
    QCoro::Task<void> confirmAndReview(CriticSummary summary);
    // Opens the critic dialog ("" no focus, "proposal", "findings"); reloads
    // the record when the dialog changed something.
    void openCritic(const CriticSummary &summary, const QString &focus);
    QCoro::Task<void> showCritic(CriticSummary summary, QString focus);
    void rebuild();

    Host _host;
    bool _updated = false;
    QJsonValue _critic;
    std::optional<CriticSummary> _summary;
    QString _busy;
    QString _error;
    CriticCard *_card = nullptr;
    QVBoxLayout *_column = nullptr;
};
