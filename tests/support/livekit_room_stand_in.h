#pragma once
// An in-process room client for SfuConference: records every call in a
// shared log, fails the operations a test names, and holds an enable of a
// source until the test opens its gate. Events are raised by the test.
#include "core/state_error.h"
#include "services/meetings/meeting_wake.h"
#include "services/meetings/sfu_room.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <QMap>
#include <QPointer>

#include "services/meetings/media_devices.h"

#include <memory>

class LiveKitRoomStandIn : public SfuRoom
{
public:
    struct Script
    {
        QStringList log;
        // Failure texts by operation: "connect", "mic", "camera", "screen", "capture".
        QMap<QString, QString> failures;
        // Devices this computer lacks, by operation ("mic", "camera").
        QStringList missing;
        // Enables of these sources wait for the gate.
        QMap<QString, std::shared_ptr<MeetingWake>> gates;
        QList<SfuParticipant> remotes;
        QString metadata;
        bool recording = false;
    };

    explicit LiveKitRoomStandIn(std::shared_ptr<Script> script) : _script(std::move(script)) {}

    static QString nameOf(SfuSource source)
    {
        switch (source) {
        case SfuSource::Microphone:
            return QStringLiteral("mic");
        case SfuSource::Camera:
            return QStringLiteral("camera");
        case SfuSource::ScreenShare:
            return QStringLiteral("screen");
        }
        return {};
    }

    QCoro::Task<void> connect(QString url, QString token) override
    {
        _script->log << QStringLiteral("connect %1 %2").arg(url, token);
        failIf(QStringLiteral("connect"));
        co_return;
    }

    QCoro::Task<void> setSourceEnabled(SfuSource source, bool enabled) override
    {
        const QString name = nameOf(source);
        _script->log << QStringLiteral("%1 %2").arg(name, enabled ? "on" : "off");
        const std::shared_ptr<MeetingWake> gate = _script->gates.value(name);
        if (gate && !gate->fired()) {
            QPointer<LiveKitRoomStandIn> self(this);
            co_await qCoro(gate.get(), &MeetingWake::woke);
            if (!self)
                co_return;
            _script->log << QStringLiteral("%1 %2 done").arg(name, enabled ? "on" : "off");
        }
        if (enabled)
            failIf(name);
        co_return;
    }

    SfuParticipant localParticipant() const override { return {QStringLiteral("me"), QStringLiteral("Я"), {}, false}; }
    QList<SfuParticipant> remoteParticipants() const override { return _script->remotes; }
    bool isRecording() const override { return _script->recording; }
    QString metadata() const override { return _script->metadata; }

    QCoro::Task<QByteArray> captureFrame(QString identity, QString trackSid) override
    {
        _script->log << QStringLiteral("capture %1 %2").arg(identity, trackSid);
        failIf(QStringLiteral("capture"));
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(Qt::green);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "JPEG");
        co_return bytes;
    }

    QCoro::Task<void> disconnect() override
    {
        _script->log << QStringLiteral("disconnect");
        // A real client reports its own disconnect too.
        Q_EMIT disconnected();
        co_return;
    }

    QCoro::Task<void> dispose() override
    {
        _script->log << QStringLiteral("dispose");
        co_return;
    }

    // Raises the events a room would.
    void raiseRecording(bool on) { Q_EMIT recordingChanged(on); }
    void raiseMetadata(const QString &metadata) { Q_EMIT metadataChanged(metadata); }
    void raiseSpeakers(const QStringList &identities) { Q_EMIT activeSpeakersChanged(identities); }
    void raiseDisconnect() { Q_EMIT disconnected(); }
    void raiseOther() { Q_EMIT roomEvent(); }

private:
    void failIf(const QString &operation) const
    {
        if (_script->missing.contains(operation))
            throw MediaDeviceMissing(operation + QStringLiteral(" не найден"));
        if (_script->failures.contains(operation))
            throw StateError(_script->failures.value(operation));
    }

    std::shared_ptr<Script> _script;
};
