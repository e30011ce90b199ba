/*
 * Turns each dialog request into a method call on the pickers channel and the answer into paths.
 * The pickers share one helper that sends the call, and those for a single path share one
 * conversion. Channel errors reach the awaiting caller, except that pickFiles handles a missing
 * method itself.
 */
#include "core/native_picker.h"

#include "core/method_channel.h"

namespace {

// An empty string stays a present path; an answer of another type, null included, gives none.
std::optional<QString> pathOrNone(const QVariant &answer)
{
    if (answer.typeId() == QMetaType::QString)
        return answer.toString();
    return std::nullopt;
}

// The channel takes the default App side, so the call goes to the host's handler.
QCoro::Task<QVariant> call(QString method, QVariant arguments = {})
{
    MethodChannel channel(QString::fromLatin1(NativePicker::channelName));
    auto task = channel.invokeMethod(method, arguments);
    QVariant answer = co_await std::move(task);
    co_return answer;
}

} // namespace

QCoro::Task<std::optional<QString>> NativePicker::pickFile()
{
    auto task = call(QStringLiteral("pickFile"));
    const QVariant answer = co_await std::move(task);
    co_return pathOrNone(answer);
}

QCoro::Task<std::optional<QString>> NativePicker::pickDirectory()
{
    auto task = call(QStringLiteral("pickDirectory"));
    const QVariant answer = co_await std::move(task);
    co_return pathOrNone(answer);
}

QCoro::Task<QStringList> NativePicker::pickFiles()
{
    QVariant answer;
    // co_await is not allowed inside a catch block, so the handler only sets this flag and the
    // fallback runs after it.
    bool fallBack = false;
    try {
        auto task = call(QStringLiteral("pickFiles"));
        answer = co_await std::move(task);
    } catch (const MethodCallError &e) {
        if (!e.notImplemented())
            throw;
        fallBack = true;
    }
    if (fallBack) {
        auto single = pickFile();
        const std::optional<QString> path = co_await std::move(single);
        // Here an empty path counts as cancelled too, so the list never holds an empty entry.
        if (!path || path->isEmpty())
            co_return QStringList();
        co_return QStringList{*path};
    }
    QStringList paths;
    const QVariantList items = answer.toList();
    // Items that aren't strings are skipped without an error.
    for (const QVariant &item : items)
        if (item.typeId() == QMetaType::QString)
            paths << item.toString();
    co_return paths;
}

QCoro::Task<std::optional<QString>> NativePicker::saveFile(QString name, QString title, QString directory,
                                                           QStringList extensions)
{
    // The directory is sent even when empty. Of the extensions only the first goes along: "pdf",
    // "txt" sends "pdf".
    QVariantMap arguments{
        {QStringLiteral("title"), title}, {QStringLiteral("name"), name}, {QStringLiteral("directory"), directory}};
    // The dialog adds the first extension to a name typed without one, so its
    // overwrite question already sees the final name.
    if (!extensions.isEmpty() && !extensions.first().isEmpty())
        arguments.insert(QStringLiteral("defaultSuffix"), extensions.first());
    auto task = call(QStringLiteral("saveFile"), arguments);
    const QVariant answer = co_await std::move(task);
    co_return pathOrNone(answer);
}
