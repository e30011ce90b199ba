#pragma once
// The flag probe shared by the Codex and Kimi capability caches: one run of
// the program's help with the login shell's search path, and the
// process-wide cache of its answers by binary path.
#include "core/test_resets.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Standard output, a line break and standard error of one run of program
// with arguments (at most 15 s), extra laid over the login shell's search
// path; nothing when it could not start or ran out of time. Never throws.
QCoro::Task<std::optional<QString>> agentHelpText(QString program, QStringList arguments,
                                                  QMap<QString, QString> extra = {});

// The flags of each binary path, probed once; the answer to a failed probe
// (the fallback) is kept too, until forget(). Lives as a function-local
// static, so its coroutines never outlive it. Registers its reset.
template<typename Caps>
class CapsCache
{
public:
    // Reads a help text, or nothing after a failed probe, into flags.
    using Read = Caps (*)(const std::optional<QString> &help);

    CapsCache(const QString &name, QStringList helpArguments, Read read)
        : _helpArguments(std::move(helpArguments)), _read(read)
    {
        TestResets::add(name, [this] { forget(); });
    }

    QCoro::Task<Caps> of(QString path, QMap<QString, QString> extra = {})
    {
        if (const auto hit = _known.constFind(path); hit != _known.constEnd())
            co_return *hit;
        auto probe = agentHelpText(path, _helpArguments, std::move(extra));
        const std::optional<QString> help = co_await std::move(probe);
        const Caps caps = _read(help);
        // Overlapping probes of one path: the later answer stays.
        _known.insert(path, caps);
        co_return caps;
    }

    void forget() { _known.clear(); }

private:
    QHash<QString, Caps> _known;
    QStringList _helpArguments;
    Read _read;
};
