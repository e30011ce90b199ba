#pragma once
// The spoken idea's microphone: the voice engine's recorder (16 kHz mono
// PCM through our own WAV writer) on the main track's input, its level
// the loudest sample of each half second. GUI thread only.
#include "ui/shell/spoken_idea.h"

#include <memory>
#include <optional>

class MicRecorder;

class IdeaMicrophone final : public IdeaRecorder
{
    Q_OBJECT
public:
    explicit IdeaMicrophone(QObject *parent = nullptr);
    ~IdeaMicrophone() override;

    bool hasDevice() const override;
    void start(const QString &file) override;
    QCoro::Task<QString> stop() override;
    std::optional<double> levelDbfs() override { return _level; }

private:
    std::unique_ptr<MicRecorder> _mic;
    std::optional<double> _level;
};
