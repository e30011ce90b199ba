#include "services/account/account.h"

#include "core/app_settings.h"
#include "core/startup.h"
#include "services/api/nolva_api.h"

#include <QDebug>
#include <QPointer>

namespace {
Account *&slot()
{
    static Account *instance = nullptr;
    return instance;
}

QCoro::Task<void> startupRefresh()
{
    auto task = Account::instance()->refresh();
    co_await std::move(task);
}

const bool registered = Startup::registerAsyncStep(Startup::AccountRefresh, QStringLiteral("account refresh"),
                                                   [] { return startupRefresh(); });
} // namespace

Account *Account::instance()
{
    Q_UNUSED(registered);
    if (!slot())
        slot() = new Account();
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
    QPointer<Account> self(this);
    QJsonObject record;
    try {
        auto task = NolvaApi::me();
        record = co_await std::move(task);
    } catch (...) {
        co_return; // the flags keep their values
    }
    if (!self)
        co_return;
    try {
        self->apply(record);
    } catch (...) {
        qWarning() << "account record not applied";
    }
}
