#pragma once
// A large dialog that shows one file or one Markdown text: pictures,
// Markdown, recordings and plain text inside it, any other local file
// handed to the system (after a question when the desktop would run it).
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct PreviewAction
{
    QString icon;
    QString label;
    std::function<QCoro::Task<void>()> run;
};

struct PreviewSpec
{
    QString title;
    std::optional<QString> file;
    std::optional<QString> markdown;
    QString audioUrl;
    int audioSeconds = 0;
    QString subtitle;
    std::optional<PreviewAction> lead;
    QList<PreviewAction> actions;
    std::function<QCoro::Task<void>()> onDownload;
};

namespace FilePreview {
// Completes when the dialog closes, or at once when none is shown. The
// spec's lead, actions and download act for `context`: they run only while
// it lives, and their buttons go when it goes (the dialog, on the window,
// may outlive it).
QCoro::Task<void> show(QWidget *context, PreviewSpec spec);
// Hands a local file to the system; a file the desktop would run only after
// the user confirms. False when it was not opened.
QCoro::Task<bool> openInSystem(QWidget *context, QString file);
// The recording behind a service path in the audio folder, fetched once.
QCoro::Task<std::optional<QString>> fetchAudio(QString servicePath);
} // namespace FilePreview
