/*
 * Creates players through a replaceable factory, which is looked up only after the module has
 * loaded, since loading may register it.
 */
#include "ui/meetings/video_player.h"

#include "core/loaded_module.h"

#include <stdexcept>
#include <utility>

namespace {

VideoPlayerFactory &registered()
{
    // A function-local static is built on first use, so registration during static initialisation
    // finds it ready.
    static VideoPlayerFactory factory;
    return factory;
}

} // namespace

VideoPlayerFactory registerVideoPlayerFactory(VideoPlayerFactory factory)
{
    return std::exchange(registered(), std::move(factory));
}

VideoPlayer *makeVideoPlayer(QObject *parent)
{
    QString why;
    if (!LoadedModule::load("media", &why))
        throw std::runtime_error(why.toStdString());
    if (!registered())
        throw std::runtime_error("в программе нет видеоплеера");
    VideoPlayer *player = registered()(parent);
    if (!player)
        throw std::runtime_error("видеоплеер не создался");
    return player;
}
