#include "support/test_settings.h"

#include "support/await.h"

#include "core/test_resets.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <cstdio>

namespace {

void waitForWrites()
{
    if (AppSettings *settings = AppSettings::instance()) {
        try {
            awaitTask(settings->waitDrained(std::chrono::seconds(10)), 15000);
        } catch (...) {
        }
    }
}

// The store opened last, which TestResets::resetAll() closes.
TempSettings *g_open = nullptr;

// Only the settings store: the test's other services keep their state.
void closeStore()
{
    waitForWrites();
    AppSettings::resetForTests();
}

} // namespace

TempSettings::TempSettings(const QVariantMap &values)
{
    _file = _dir.filePath(QStringLiteral("config/settings.json"));
    _service = QStringLiteral("Nolva Helper test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    closeStore();
    if (!values.isEmpty()) {
        QDir(_dir.path()).mkpath(QStringLiteral("config"));
        QFile file(_file);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject::fromVariantMap(values)).toJson());
    }
    awaitTask(AppSettings::open(_file, _service));
    g_open = this;
    // Registered after the store's own reset, so it runs first: a reset of
    // every service lets the store finish its writes and forget its secrets.
    TestResets::add(QStringLiteral("test settings"), [] {
        const AppSettings *settings = AppSettings::instance();
        if (g_open && settings && settings->credentialService() == g_open->service())
            g_open->finish();
    });
}

TempSettings::~TempSettings()
{
    if (g_open == this)
        g_open = nullptr;
    finish();
    AppSettings::resetForTests();
}

void TempSettings::finish()
{
    waitForWrites();
    if (AppSettings *settings = AppSettings::instance()) {
        try {
            awaitTask(settings->forgetSecretsForTests());
        } catch (const std::exception &error) {
            std::fprintf(stderr, "Test secrets not removed: %s\n", error.what());
        }
    }
}

AppSettings *TempSettings::reopen()
{
    closeStore();
    return awaitTask(AppSettings::open(_file, _service));
}

QVariantMap TempSettings::fileValues() const
{
    QFile file(_file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}
