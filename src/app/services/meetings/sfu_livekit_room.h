#pragma once
// The room client over the LiveKit client library: connects with the
// address and token, keeps the participants and their video publications
// from the connect result and the room's events, and forwards the events
// SfuConference reads. Publishing local media and frame capture are not
// there yet: they fail with a message.
#include "services/meetings/sfu_room.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

class LiveKitClient;

class LiveKitRoom : public SfuRoom
{
    Q_OBJECT
public:
    explicit LiveKitRoom(LiveKitClient *client);
    ~LiveKitRoom() override;

    QCoro::Task<void> connect(QString url, QString token) override;
    QCoro::Task<void> setSourceEnabled(SfuSource source, bool enabled) override;
    SfuParticipant localParticipant() const override { return _local; }
    QList<SfuParticipant> remoteParticipants() const override { return _remotes; }
    bool isRecording() const override { return _recording; }
    QString metadata() const override { return _metadata; }
    QCoro::Task<QByteArray> captureFrame(QString identity, QString trackSid) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;

private:
    void onEvent(const QByteArray &encoded);
    SfuParticipant *remote(const QString &identity);
    // Waits for the callback of an asynchronous request; its encoded FfiEvent.
    QCoro::Task<QByteArray> callback(std::uint64_t asyncId, int kind);
    void dropHandles();

    LiveKitClient *_client;
    std::uint64_t _roomHandle = 0;
    QList<std::uint64_t> _handles;
    SfuParticipant _local;
    QList<SfuParticipant> _remotes;
    bool _recording = false;
    QString _metadata;
};
