/*
 * Builds the error texts shown to the user and keeps the details each error kind carries beside
 * its text.
 */
#include "services/git_sync/git_errors.h"

// _what is made from the stored _message, since the parameter has been moved from by then. This
// relies on _message being declared first. Keeping the bytes lets what() return a pointer valid as
// long as the exception.
GitSyncException::GitSyncException(QString message, QList<GitFix> fixes, QStringList files)
    : _message(std::move(message)), _fixes(std::move(fixes)), _files(std::move(files)), _what(_message.toUtf8())
{}

GitSyncException::~GitSyncException() = default;

// The base is initialised before the members, so messageFor() reads both addresses before they are
// moved.
GitForeignOrigin::GitForeignOrigin(QString currentUrl, QString projectUrl)
    : GitSyncException(messageFor(currentUrl, projectUrl)), _currentUrl(std::move(currentUrl)),
      _projectUrl(std::move(projectUrl))
{}

QString GitForeignOrigin::messageFor(const QString &currentUrl, const QString &projectUrl)
{
    const QString closing = QStringLiteral(") можно только с вашего разрешения: «Файлы» → «Синхронизация».");
    // An empty address means the folder's git has no remote.
    if (currentUrl.isEmpty())
        return QStringLiteral("В папке свой git без удалённого репозитория. Подключить его к репозиторию проекта в "
                              "Nolva (")
            + projectUrl + closing;
    return QStringLiteral("Папка подключена к другому репозиторию: ") + currentUrl
        + QStringLiteral(". Переключить её на репозиторий проекта в Nolva (") + projectUrl + closing;
}

GitAccessNeeded::GitAccessNeeded(QString url, bool hadToken, QString message)
    : GitSyncException(std::move(message)), _url(std::move(url)), _hadToken(hadToken)
{}

ExpressMaterialsOnly::ExpressMaterialsOnly(QString commit)
    : GitSyncException(QStringLiteral("В коммите ") + commit
                       + QStringLiteral(" пока только материалы проекта и служебные файлы. После первого "
                                        "опубликованного изменения продукта проверьте снова.")),
      _commit(std::move(commit))
{}
