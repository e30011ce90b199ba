#pragma once
// A microphone of one test on the private sound server of scripts/test: a
// null sink "feed-<tag>" (16 kHz mono) whose monitor is remapped into the
// input "vmic-<tag>", so tests running at once never hear each other.
// Sound played into the feed is what the input hears. skipReason() is
// non-empty when there is no sound server or a tool is missing.
#include "services/voice/mic_recorder.h"
#include "support/spin.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

class PrivateMic
{
public:
    PrivateMic()
    {
        _skip = qEnvironmentVariable("NOLVA_TEST_PULSE_SKIP");
        for (const char *tool : {"pactl", "paplay", "espeak-ng"})
            if (_skip.isEmpty() && QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                _skip = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        if (!_skip.isEmpty())
            return;
        const QString tag = QString::number(QCoreApplication::applicationPid());
        _feed = QStringLiteral("feed-") + tag;
        _device = QStringLiteral("vmic-") + tag;
        _sink = pactl({"load-module", "module-null-sink", "sink_name=" + _feed, "rate=16000", "channels=1"});
        _remap
            = pactl({"load-module", "module-remap-source", "source_name=" + _device, "master=" + _feed + ".monitor"});
        if (_sink.isEmpty() || _remap.isEmpty()) {
            _skip = QStringLiteral("the sound server did not make a test input");
            return;
        }
        if (!spinUntil([this] { return listed(); }, 20000))
            _skip = QStringLiteral("the test input did not appear");
    }
    ~PrivateMic()
    {
        stopPlaying();
        if (!_remap.isEmpty())
            pactl({"unload-module", _remap});
        if (!_sink.isEmpty())
            pactl({"unload-module", _sink});
    }
    PrivateMic(const PrivateMic &) = delete;
    PrivateMic &operator=(const PrivateMic &) = delete;

    QString skipReason() const { return _skip; }
    QString device() const { return _device; }

    // Speech in Russian, written by espeak-ng into `file`; false on failure.
    static bool speak(const QString &text, const QString &file)
    {
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"),
                     {QStringLiteral("-v"), QStringLiteral("ru"), QStringLiteral("-w"), file, text});
        return espeak.waitForFinished(30000) && espeak.exitCode() == 0;
    }
    // Why nothing can be played here (empty when a sound server answers):
    // the players the program tries all need one.
    static QString playbackSkipReason()
    {
        QString skip = qEnvironmentVariable("NOLVA_TEST_PULSE_SKIP");
        if (skip.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            skip = QStringLiteral("pactl is not installed");
        if (skip.isEmpty() && pactl({QStringLiteral("info")}).isEmpty())
            skip = QStringLiteral("no sound server answers");
        return skip;
    }

    // Plays a file into the feed; it ends with the mic at the latest.
    void play(const QString &file)
    {
        auto *player = new QProcess;
        player->start(QStringLiteral("paplay"), {QStringLiteral("-d"), _feed, file});
        player->waitForStarted();
        _players << player;
    }

    // Ends every player started by play().
    void stopPlaying()
    {
        for (QProcess *player : std::as_const(_players)) {
            player->kill();
            player->waitForFinished();
            delete player;
        }
        _players.clear();
    }

private:
    bool listed() const { return MicRecorder::findInput(_device).has_value(); }
    static QString pactl(const QStringList &arguments)
    {
        QProcess run;
        run.start(QStringLiteral("pactl"), arguments);
        if (!run.waitForFinished(20000) || run.exitCode() != 0)
            return {};
        return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
    }

    QString _skip;
    QString _feed;
    QString _device;
    QString _sink;
    QString _remap;
    QList<QProcess *> _players;
};
