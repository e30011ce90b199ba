#include "services/account/account.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/startup.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/account/account_area.h"
#include "services/api/nolva_api_account.h"

#include <QDebug>

namespace {
Account *&slot()
{
    static Account *instance = nullptr;
    return instance;
}

bool installed = false;
} // namespace

void AccountArea::install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("account area"), [] { installed = false; });
    Startup::registerAsyncStep(Startup::AccountRefresh, QStringLiteral("account refresh"),
                               [] { return Account::instance()->refresh(); });
}

Account *Account::instance()
{
    if (!slot()) {
        slot() = new Account();
        TestResets::add(QStringLiteral("account"), [] { Account::resetForTests(); });
    }
    return slot();
}

void Account::resetForTests()
{
    delete slot();
    slot() = nullptr;
}

void Account::apply(const QJsonObject &record)
{
    _express = record.value(QStringLiteral("express")) == QJsonValue(true);
    _platformAdmin = record.value(QStringLiteral("platform_admin")) == QJsonValue(true);
    Q_EMIT changed();
}

void Account::reset()
{
    _express = false;
    _platformAdmin = false;
    Q_EMIT changed();
}

QCoro::Task<void> Account::refresh()
{
    AppSettings *settings = AppSettings::instance();
    if (!settings || settings->token().isEmpty()) {
        reset();
        co_return;
    }
    const CoGuard guard(this);
    const QString token = settings->token();
    QJsonObject record;
    try {
        auto task = NolvaApi::me();
        QJsonObject fetched = co_await guard(task);
        record = std::move(fetched);
    } catch (...) {
        co_return; // the flags keep their values
    }
    if (!guard)
        co_return;
    // Signed out or switched accounts meanwhile: the record is someone else's.
    if (!AppSettings::instance() || AppSettings::instance()->token() != token)
        co_return;
    try {
        apply(record);
    } catch (...) {
        qWarning() << "account record not applied";
    }
    // The name and id of an account signed in before (or whose record could
    // not be read at sign-in) are stored now; a record without them changes
    // nothing.
    AppSettings *current = AppSettings::instance();
    const QString name = json_read::text(record.value(QStringLiteral("full_name"))).trimmed();
    if (!name.isEmpty() && current->userName() != name) {
        auto write = current->setUserName(name);
        co_await guard(write);
    }
    const QString id = json_read::text(record.value(QStringLiteral("id")));
    current = AppSettings::instance();
    if (!id.isEmpty() && current && current->token() == token && current->userId() != id) {
        auto write = current->setUserId(id);
        co_await guard(write);
    }
}
