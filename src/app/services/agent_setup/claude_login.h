#pragma once
// The expired sign-in of Claude Code ("claude") or Codex ("codex"): the
// work that stalled on it, the continuations to run once the user signed in
// again, and the sign-in opened in a terminal window. One episode writes one
// AI-log entry and posts one notice. Emits changed(). GUI thread only.
#include "models/claude_object.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Whether one output line of Claude Code says its sign-in expired.
bool claudeLoginLine(const QString &line);
// The same test of a line that is a JSON object, decoded.
bool claudeLoginObject(const QJsonObject &object);
// The same of a line read into its record.
bool claudeLoginRecord(const ClaudeObject &line);
// Whether a text shorter than 2000 characters names an expired sign-in.
bool isLoginExpiredText(const QString &text);

class ClaudeLogin : public QObject
{
    Q_OBJECT
public:
    using Resume = std::function<QCoro::Task<void>()>;

    // Codex for "codex", Claude Code for any other id.
    static ClaudeLogin *of(const QString &agent);

    QString agent() const { return _agent; }
    QString displayName() const;
    QStringList stalled() const { return _stalled; }
    bool expired() const { return !_stalled.isEmpty(); }
    // Whether the agent's program has ever kept a sign-in on this computer
    // (its credentials file: Claude Code's .credentials.json in its
    // configuration folder, Codex's auth.json); a first run has none, so
    // nothing expired.
    bool signedInBefore() const;
    // Whether the agent's answer says no sign-in ever happened here rather
    // than one that expired; where the answer does not tell, the
    // credentials file decides. Never for Codex.
    bool neverSignedIn(const QString &answer) const;
    // What the answer alone tells: never signed in (true), expired (false),
    // or nothing.
    std::optional<bool> answerSaysNeverSignedIn(const QString &answer) const;
    // What the current (or, before any, a coming) episode is: the answer of
    // its first report where it tells, else the credentials file now.
    bool firstRun() const;
    // "Вход в Claude Code истёк", "Claude Code ещё не вошёл в аккаунт" or
    // "Codex не вошёл в аккаунт", by firstRun().
    QString title() const;
    bool waiting() const { return _waiting; }
    QString status() const { return _status; }
    int inlineCards() const { return _inlineCards; }
    QStringList command() const;

    // answer: the agent's own words, which tell a first sign-in from an
    // expired one.
    void report(const QString &text, const QString &key = {}, Resume resume = {}, const QString &answer = {});
    QCoro::Task<bool> relogin();
    QCoro::Task<void> resume();
    void dismiss();
    void attachInline();
    // An inline card goes (its destructor calls this): counted at once,
    // announced on the next turn of the event loop, so nothing in a window
    // that is being destroyed hears it.
    void detachInline();

Q_SIGNALS:
    void changed();

private:
    explicit ClaudeLogin(QString agent);
    void clear();

    QString _agent;
    QStringList _stalled;
    bool _waiting = false;
    QString _status;
    int _inlineCards = 0;
    QList<QPair<QString, Resume>> _resumes;
    std::optional<bool> _firstRun;
};
