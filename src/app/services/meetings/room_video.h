#pragma once
// What a room client offers when it can draw its video: the last decoded
// frame of a track of a participant (remote or the local one). A frame
// arriving is one of the room's events, so the views that draw redraw on
// every change of the room service. A client without it draws no video.
#include <QImage>
#include <QString>

class RoomVideoSource
{
public:
    virtual ~RoomVideoSource() = default;
    // The track's last frame; a null image when none arrived yet.
    virtual QImage lastFrame(const QString &identity, const QString &trackSid) const = 0;
};
