#pragma once
// The repository card's reading of the service's repository record and its
// actions: the creation, the publication of documents into "docs/", the
// move of an external repository onto the built-in git host and the
// personal git token (kept in the credential store).
#include "models/infra_records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

class InfraState;

namespace InfraRepo {

// The name of the service's built-in git host.
QString builtInHost();

// "ветка по умолчанию: main · коммитов показано: 12".
QString branchLine(const RepoStatus &repo);
// The hash padded or cut to 8 characters, two blanks, the message on one line.
QString commitLine(const RepoCommit &commit);
// `git clone` of the address with the e-mail (URI-encoded) as the user;
// an address without "://" stays as it is; the address is quoted for the shell
// when it holds anything but plain URL characters.
QString cloneCommand(const QString &url, const QString &email);
// Whether this member may move the repository onto the built-in host.
bool mayMove(const InfraState &state);
// "Перенесено в Gitea: <repo>, веток N, файлов документов M".
QString moveNote(const QJsonObject &result);

QCoro::Task<void> create(InfraState *state);
QCoro::Task<void> publishDocs(InfraState *state);
QCoro::Task<void> moveToBuiltIn(InfraState *state);
// Issues a new token and stores it; the token.
QCoro::Task<QString> issueToken();

} // namespace InfraRepo
