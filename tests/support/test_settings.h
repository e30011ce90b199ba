#pragma once
// A settings store of its own for one test: a temporary folder for the file
// and a unique credential-store service. Opens the store and makes it the
// instance; the destructor waits for queued writes, deletes the secrets it
// created and drops the instance. Only the settings store is replaced; other
// services keep their state (TestResets::resetAll() resets them all, the
// store included, after its writes and secrets are done).
#include "core/app_settings.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

class TempSettings
{
public:
    // `values` are written into the file before it is opened (secrets among
    // them are moved into the credential store by the opening).
    explicit TempSettings(const QVariantMap &values = {});
    ~TempSettings();
    TempSettings(const TempSettings &) = delete;
    TempSettings &operator=(const TempSettings &) = delete;

    AppSettings *settings() const { return AppSettings::instance(); }
    AppSettings *operator->() const { return settings(); }
    QString folder() const { return _dir.path(); }
    QString filePath() const { return _file; }
    QString service() const { return _service; }

    // Waits for queued writes, then closes the store and opens it again over
    // the same file and service, as a restart of the program would.
    AppSettings *reopen();
    // The file's content as JSON (an empty map when there is none).
    QVariantMap fileValues() const;

private:
    // Waits for queued writes and deletes the secrets of the open store.
    void finish();

    QTemporaryDir _dir;
    QString _file;
    QString _service;
};
