#pragma once
// The import of the customer's own git repository into the project's
// repository on the service: the state of its dialog (the request running,
// the last failure) and the sentence made of the service's answer. The
// token lives only in the dialog's field and in the one request.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

class RepoImport : public QObject
{
    Q_OBJECT
public:
    explicit RepoImport(QString projectId, QObject *parent = nullptr);

    bool busy() const { return _busy; }
    const QString &error() const { return _error; }

    // A clone address the service takes: "https://…" ending in ".git".
    static bool valid(const QString &url);
    // The host of the service's git server named in the dialog.
    static QString gitHost();
    // The sentence the files tab shows after an import.
    static QString result(const QJsonObject &answer);

    // Asks the service to import; the answer, or none on a failure (then
    // error() says why, without the token).
    QCoro::Task<std::optional<QJsonObject>> run(QString url, QString login, QString token);

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    bool _busy = false;
    QString _error;
};
