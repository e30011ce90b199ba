/*
 * Keeps the latest picture of a stream behind a mutex and makes the meeting's media objects
 * through factories that a separately loaded module registers. Frames come in through present()
 * from any thread, and readers take a copy of the last one. Both makers and the readiness check go
 * through loaded(), which loads the module and then looks in the one factories() table, so the
 * module must have called registerConferenceMedia() by the time loading returns.
 */
#include "services/meetings/conference_streams.h"

#include "core/loaded_module.h"
#include "core/state_error.h"

#include <QMutexLocker>

QImage ConferenceRenderer::frame() const
{
    QMutexLocker lock(&_lock);
    return _frame;
}

bool ConferenceRenderer::hasFrame() const
{
    QMutexLocker lock(&_lock);
    return !_frame.isNull();
}

int ConferenceRenderer::frames() const
{
    QMutexLocker lock(&_lock);
    return _frames;
}

void ConferenceRenderer::clear()
{
    {
        // The lock ends before the signal goes out: a directly connected slot may call frame(),
        // and this mutex is not recursive.
        QMutexLocker lock(&_lock);
        _frame = QImage();
    }
    Q_EMIT frameChanged();
}

void ConferenceRenderer::present(const QImage &image)
{
    {
        QMutexLocker lock(&_lock);
        _frame = image;
        ++_frames;
    }
    // Queued, so the signal is emitted on the renderer's own thread, whichever thread presented
    // the image.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT frameChanged(); }, Qt::QueuedConnection);
}

// ---- The media module ----

namespace {

ConferenceMediaFactories &factories()
{
    static ConferenceMediaFactories registered;
    return registered;
}

// The registered factories once the module is loaded; throws with the reason when it is not.
const ConferenceMediaFactories &loaded()
{
    QString why;
    if (!LoadedModule::load("media", &why))
        throw StateError(why);
    // Calling an empty std::function would throw std::bad_function_call, so an incomplete
    // registration becomes a StateError here.
    if (!factories().capture || !factories().link || !factories().ready)
        throw StateError(QStringLiteral("в модуле программы media нет звука и видео встреч"));
    return factories();
}

} // namespace

void registerConferenceMedia(ConferenceMediaFactories made)
{
    factories() = std::move(made);
}

std::unique_ptr<ConferenceCapture> makeConferenceCapture(ConferenceSources sources, ConferenceRenderer *preview,
                                                         QObject *parent)
{
    return loaded().capture(std::move(sources), preview, parent);
}

std::unique_ptr<ConferenceLink> makeConferenceLink(std::shared_ptr<ConferenceFanout> fanout,
                                                   const ConferenceSources &sources, ConferenceRenderer *remote,
                                                   QObject *parent)
{
    return loaded().link(std::move(fanout), sources, remote, parent);
}

bool conferenceMediaReady(QString *why)
{
    try {
        return loaded().ready(why);
    } catch (const StateError &e) {
        if (why)
            *why = e.message();
        return false;
    }
}
