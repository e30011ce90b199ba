#pragma once
// Tests of the AI connections without spending model tokens: a model server
// is asked for its model list, an agent program for its version and its
// sign-in state. Every expected failure is a graded result; and which
// kinds of work use which connection.
#include "services/ai_checks/ai_links.h"
#include "services/ports/agent_setup.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>

// A model-list request that got no answer.
struct RequestFailure
{
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString text;
    bool timedOut = false;
};

// What the fields of a server's card hold: its address, key or token and
// model, ahead of their writes to the settings.
struct AiTyped
{
    QString address;
    QString secret;
    QString model;
};

class AiChecks
{
public:
    static constexpr std::chrono::milliseconds requestLimit{10000};
    static constexpr std::chrono::milliseconds versionLimit{15000};

    static QCoro::Task<AiCheck> test(AiLink link);
    // A server link tested with what its card's fields hold (an empty address
    // is the link's default); the programs as test(link).
    static QCoro::Task<AiCheck> test(AiLink link, AiTyped typed);
    static QCoro::Task<AiCheck> testProgram(AiLink link);
    static QCoro::Task<AiCheck> testModels(QString base, QString key, QString model = {}, bool nolva = false);

    static AiCheck modelsResult(const QString &body, const QString &model, bool nolva, int status,
                                std::chrono::milliseconds elapsed, const QString &address);
    static AiCheck errorResult(const RequestFailure &error, const QString &address, std::chrono::milliseconds elapsed);
    static QString errorDetail(const QString &body);
    static AiCheck versionResult(int code, const QString &output, std::chrono::milliseconds elapsed);
    static AiCheck withLogin(const AiCheck &result, const std::optional<AgentSignIn> &signIn,
                             std::chrono::milliseconds elapsed);

    static QList<AiLink> linksOf(const QString &engine);
    // Ordered: role name, the links it uses.
    static QList<QPair<QString, QList<AiLink>>> roles();
    static QStringList usesOf(AiLink link);
    static QString summary();
    static QString workLabel();
};
