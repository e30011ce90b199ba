#pragma once
// Runs a test under another local time zone (TZ), restoring the old one.
#include <QByteArray>
#include <QtGlobal>

#include <ctime>

class TimeZoneScope
{
public:
    explicit TimeZoneScope(const QByteArray &zone) : _old(qgetenv("TZ")), _had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (_had)
            qputenv("TZ", _old);
        else
            qunsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope &) = delete;
    TimeZoneScope &operator=(const TimeZoneScope &) = delete;

private:
    QByteArray _old;
    bool _had;
};
