#pragma once
// The conferences' dialogs: a new conference's topic, the end of the joined
// one, and a frame of the room kept as a reference for the agent.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace ConferenceDialogs {

// "Новая конференция": the topic typed, trimmed; empty when cancelled.
QCoro::Task<QString> askTitle(QWidget *parent);
// "Завершить конференцию?": true when confirmed.
QCoro::Task<bool> confirmEnd(QWidget *parent);

struct Reference
{
    QString title;
    QString note;
};
// "Эталон из конференции" for the frame `bytes`: what the screen is and a
// note for the agent, trimmed; none when cancelled.
QCoro::Task<std::optional<Reference>> askReference(QWidget *parent, QByteArray bytes);

} // namespace ConferenceDialogs
