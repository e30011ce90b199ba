#pragma once
// The pictures of a design layout: the entries its "images.json" lists are
// drawn by an external model over the OpenAI Images API, or by a second
// pass of an agent that the caller runs. Static operations, no state
// between calls; GUI thread only. ImageGen::engine is also what the agent
// tune and the AI settings show as the engine of pictures.
// A picture given by address is fetched only over http(s), at most 25 MB
// and 60 s.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

struct ImageEntry
{
    QString file; // relative to the layout, "/" between folders
    QString prompt;
    QString size;
    bool operator==(const ImageEntry &) const = default;
};

struct ImageOutcome
{
    int made = 0;
    QStringList problems;
};

// One agent pass as the caller runs it on its own runner.
struct ImageAgentPass
{
    QString prompt;
    QString folder;        // the design's working folder
    QString context;       // the run's label
    QString engine;        // the runner's engine; "" lets it choose
    bool platform = false; // over the service's model connection
};
// Completes with none when the agent finished, else its error text.
using ImageAgentRun = std::function<QCoro::Task<std::optional<QString>>(ImageAgentPass pass)>;

class ImageGen
{
public:
    // Limits: the model's answer, a picture fetched from its address.
    static constexpr std::chrono::seconds answerLimit{180};
    static constexpr std::chrono::seconds fetchLimit{60};
    static constexpr qint64 maxPictureBytes = 25LL * 1024 * 1024;
    // Only this many entries of the list are read.
    static constexpr int maxEntries = 12;

    // "nolva", "claude", "codex", "kimi", "remote", or "" for the agent that
    // builds the designs.
    static QString engine();
    // The external image model is configured.
    static bool ready();

    // Makes the missing pictures of folder/images.json; never fails: every
    // failure is a problem text.
    static QCoro::Task<ImageOutcome> fulfil(QString folder, std::function<void(const QString &)> stage,
                                            ImageAgentRun agent);
    // One picture from the external model; throws ModelError with the text.
    static QCoro::Task<QByteArray> generate(QString prompt, QString size);

    // The size to request for a wanted size such as "1600x900".
    static QString size(const QString &text);
    // The generations address of a base address.
    static QUrl address(const QString &base);
    // The request body for one picture.
    static QByteArray requestBody(const QString &model, const QString &prompt, const QString &size);
    // The agent's task for these entries.
    static QString agentTask(const QList<ImageEntry> &entries);

    struct Listed
    {
        QList<ImageEntry> entries;
        int total = 0;   // elements of the whole list
        QString problem; // the list could not be read
    };
    static Listed readList(const QByteArray &json);
    // The entry's picture, or its vector replacement, exists in the folder.
    static bool made(const QString &folder, const ImageEntry &entry);
};
