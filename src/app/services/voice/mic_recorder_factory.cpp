/*
 * Gives the program its recorders and input list by loading the media module on demand and calling
 * the functions it registered. Every query goes through mediaLoaded(), which also supplies the
 * reason shown to the user when loading fails.
 */
#include "core/loaded_module.h"
#include "services/voice/mic_recorder.h"

#include <stdexcept>

namespace {

const char *const noAccess = "Нет доступа к микрофону";

// A function-local static is built on first use, so it is ready even when the module registers
// from its own static initializer.
MicBackend &backend()
{
    static MicBackend registered;
    return registered;
}

// The media module once loaded; false with its reason when missing.
bool mediaLoaded(QString *why = nullptr)
{
    if (!LoadedModule::load("media", why))
        return false;
    // Loading alone is not enough: the module must also have registered both functions, or the
    // calls below would hit an empty std::function.
    if (backend().make && backend().inputs)
        return true;
    if (why)
        *why = QStringLiteral("модуль программы media не дал записи звука");
    return false;
}

// In place of the media module's recorder when it is missing.
class AbsentMicRecorder final : public MicRecorder
{
public:
    AbsentMicRecorder(QString why, QObject *parent) : MicRecorder(parent), _why(std::move(why)) {}

    void start(const QString &, const RecorderConfig &) override
    {
        // The reason surfaces here and not at creation, so callers get a recorder either way and
        // handle one kind of failure.
        throw std::runtime_error((QString::fromUtf8(noAccess) + QStringLiteral(": ") + _why).toStdString());
    }
    void pause() override {}
    void resume() override {}
    QString stop() override { return {}; }
    bool recording() const override { return false; }
    bool paused() const override { return false; }
    qint64 bytesWritten() const override { return 0; }

private:
    QString _why;
};

} // namespace

void registerMicBackend(MicBackend registered)
{
    backend() = std::move(registered);
}

std::unique_ptr<MicRecorder> makeMicRecorder(QObject *parent)
{
    QString why;
    if (!mediaLoaded(&why))
        return std::make_unique<AbsentMicRecorder>(why, parent);
    return backend().make(parent);
}

QList<AudioInput> MicRecorder::inputs()
{
    if (!mediaLoaded())
        return {};
    return backend().inputs();
}

std::optional<AudioInput> MicRecorder::findInput(const QString &id)
{
    const QList<AudioInput> all = inputs();
    // With "" the match is the input marked as default; if none is marked, nothing is found even
    // though inputs exist.
    for (const AudioInput &input : all)
        if (id.isEmpty() ? input.isDefault : input.id == id)
            return input;
    return std::nullopt;
}

bool MicRecorder::hasAccess()
{
    return !inputs().isEmpty();
}

QString MicRecorder::missingReason()
{
    QString why;
    return mediaLoaded(&why) ? QString() : why;
}

QString MicRecorder::noAccessText()
{
    // The module's reason is added only when loading failed; with the module present but no input,
    // the plain sentence stands alone.
    const QString why = missingReason();
    if (!why.isEmpty())
        return QString::fromUtf8(noAccess) + QStringLiteral(": ") + why;
    return QString::fromUtf8(noAccess);
}
