/*
 * Turns the picture list of a layout folder into files on disk, either through an images endpoint
 * or through one agent run. Fulfilment reads and filters the list, then picks a path by the
 * configured engine: "remote" draws picture by picture, while the other values, "" included, hand
 * the whole set of missing pictures to the agent. On the remote path a prompt becomes a JSON
 * request, the answer yields Base64 or an address to fetch, and the bytes are written below the
 * folder. Failures inside these steps travel as StateError and become problem texts in the
 * outcome. Nothing is kept between calls: what exists on disk decides what is still to be drawn.
 */
#include "services/image_gen/image_gen.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "core/folder_links.h"
#include "core/state_error.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/error_text.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>

#include <exception>
#include <memory>

namespace {

// Calls the getter passed as a member pointer. Without a settings object the text is empty, so
// ready() answers false and generate() falls back to its default model.
QString settingsText(QString (AppSettings::*read)() const)
{
    const AppSettings *s = AppSettings::instance();
    return s ? (s->*read)() : QString();
}

QString plainFile(QString file)
{
    return file.replace(u'\\', u'/');
}

// What one exchange left behind. Test `timedOut` and `tooLarge` before `error`: both lead to an
// abort, which shows up in `error` as a cancelled operation and would hide the real cause.
struct Fetched
{
    int status = 0;
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
};

// One exchange limited on the clock as a whole; bodies above maxBytes are cut.
QCoro::Task<Fetched> exchange(QNetworkRequest request, QByteArray body, bool post, std::chrono::milliseconds limit,
                              qint64 maxBytes)
{
    // The manager belongs to this one exchange and stays alive in the coroutine's frame until the
    // reply has been read; destroying it earlier would destroy the reply, its child.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkReply *reply = post ? manager->post(request, body) : manager->get(request);
    Fetched out;
    ClockTimer timer;
    timer.setSingleShot(true);
    // The flag is set at once, but the abort is queued, so it runs from the event loop and not
    // inside the signal handler. `out` is captured by reference and lives in the coroutine's
    // frame.
    QObject::connect(&timer, &ClockTimer::timeout, reply, [reply, &out] {
        out.timedOut = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    if (maxBytes > 0) {
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply, &out, maxBytes](qint64 got, qint64 all) {
                             // `all` is the announced length, or -1 when the server names none. An
                             // announced 30 MB therefore stops a 25 MB fetch at the first progress
                             // signal, while an unannounced body stops once `got` passes the
                             // limit.
                             if (got > maxBytes || all > maxBytes) {
                                 out.tooLarge = true;
                                 QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
                             }
                         });
    }
    timer.start(limit);
    auto waiting = qCoro(reply).waitForFinished();
    co_await std::move(waiting);
    timer.stop();
    // Without an HTTP response the attribute is missing and the status becomes 0, which generate()
    // treats as no connection.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply is closed and can't be read; the body then stays empty.
    if (reply->isOpen())
        out.body = reply->readAll();
    out.error = reply->error();
    out.errorText = reply->errorString();
    reply->deleteLater();
    // Checks the size once more on the bytes really read, because the transfer may finish before
    // the queued abort gets its turn.
    if (maxBytes > 0 && out.body.size() > maxBytes)
        out.tooLarge = true;
    co_return out;
}

// Downloads the picture an answer points to. It is a request of its own without the Authorization
// header, so the API key isn't passed on to the host of the picture.
QCoro::Task<QByteArray> fetchPicture(QString address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    // Relative addresses and schemes such as data: or file: are refused before any request is
    // made. The message quotes at most 80 characters, as an inline picture could make the address
    // huge.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw StateError(QStringLiteral("адрес картинки не http(s): %1").arg(address.left(80)));
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    auto fetching = exchange(request, {}, false, ImageGen::fetchLimit, ImageGen::maxPictureBytes);
    const Fetched got = co_await std::move(fetching);
    // The order matters: the limits come first, because their abort also sets `error`, then the
    // HTTP status, which tells more than the network error that accompanies it.
    if (got.tooLarge)
        throw StateError(QStringLiteral("картинка по адресу больше 25 МБ"));
    if (got.timedOut)
        throw StateError(QStringLiteral("картинка по адресу не скачалась за %1 с").arg(ImageGen::fetchLimit.count()));
    if (got.status >= 300)
        throw StateError(QStringLiteral("картинка по адресу не скачалась: HTTP %1").arg(got.status));
    if (got.error != QNetworkReply::NoError)
        throw StateError(QStringLiteral("картинка по адресу не скачалась: %1").arg(got.errorText));
    if (got.body.isEmpty())
        throw StateError(QStringLiteral("картинка по адресу пустая"));
    co_return got.body;
}

// Writes the bytes to folder/relative; a path that leads out of the folder is refused.
void writePicture(const QString &folder, const QString &relative, const QByteArray &bytes)
{
    if (FolderLinks::linkOut(folder, relative))
        throw StateError(QStringLiteral("путь ведёт за пределы макета, картинка не записана"));
    const QString target = folder + u'/' + relative;
    const QString parent = QFileInfo(target).path();
    // The link check is repeated after the folders have been created and right before the file is
    // opened; it runs only when mkpath succeeded.
    if (!QDir().mkpath(parent) || FolderLinks::linkOut(folder, relative))
        throw StateError(QStringLiteral("не удалось создать папку %1").arg(parent));
    // QSaveFile writes to a temporary file and renames it on commit, so a short write or a full
    // disk leaves an existing target as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateError(QStringLiteral("не удалось записать %1").arg(target));
}

// Success is measured on disk, not by what the agent reports: made() is asked before the run to
// find the missing pictures and again after it to count the new ones. With 3 missing and 2 drawn,
// a run without an error gives made = 2 and one problem.
QCoro::Task<ImageOutcome> byAgent(QString folder, QList<ImageEntry> entries, std::function<void(const QString &)> stage,
                                  ImageAgentRun agent)
{
    QList<ImageEntry> pending;
    for (const ImageEntry &e : entries)
        if (!ImageGen::made(folder, e))
            pending << e;
    // Nothing is missing, so no agent run is started and no stage is reported.
    if (pending.isEmpty())
        co_return ImageOutcome{};
    const QString engine = ImageGen::engine();
    const QString who = engine == QLatin1String("claude") ? QStringLiteral("Claude")
        : engine == QLatin1String("codex")                ? QStringLiteral("Codex")
        : engine == QLatin1String("kimi")                 ? QStringLiteral("Kimi")
        : engine == QLatin1String("nolva")                ? QStringLiteral("модель Nolva")
                                                          : QStringLiteral("агент");
    if (stage)
        stage(QStringLiteral("%1 рисует картинки: %2").arg(who, QString::number(pending.size())));
    ImageAgentPass pass;
    pass.prompt = ImageGen::agentTask(pending);
    // The agent works one level above the layout, because its task names paths such as
    // `layout/...` and `design/...`: for "/w/layout" it gets "/w".
    pass.folder = QFileInfo(folder).absolutePath();
    pass.context = QStringLiteral("Картинки макета · %1").arg(pending.size());
    const bool platform = engine == QLatin1String("nolva");
    // The runner has no engine called "nolva" here: that choice is passed as "remote" together
    // with the platform flag.
    pass.engine = platform ? QStringLiteral("remote") : engine;
    pass.platform = platform;
    std::optional<QString> failed;
    if (agent) {
        // A returned error text and a thrown exception end up in the same `failed`, so the code
        // below has one failure case to handle.
        try {
            auto running = agent(pass);
            failed = co_await std::move(running);
        } catch (...) {
            failed = errorText(std::current_exception());
        }
    } else {
        failed = QStringLiteral("агент не задан");
    }
    ImageOutcome out;
    // Counted even when the run failed: pictures finished before the error still exist and are
    // reported as made.
    for (const ImageEntry &e : pending)
        if (ImageGen::made(folder, e))
            ++out.made;
    // A failed run gives one problem for the whole pass; the problems per file appear only when
    // the agent ended normally but left files out.
    if (failed) {
        out.problems << QStringLiteral("картинки не нарисованы: ") + *failed;
    } else {
        for (const ImageEntry &e : pending)
            if (!ImageGen::made(folder, e))
                out.problems << e.file + QStringLiteral(": агент не сделал");
    }
    co_return out;
}

} // namespace

// Resolves the stored choice on each call. An explicit "remote" wins over the Nolva routing of
// designs; any other stored value gives way to it. "same" follows the mockup engine if that is
// codex, kimi or remote, and otherwise yields "", which fulfil() sends down the agent path.
QString ImageGen::engine()
{
    const AppSettings *s = AppSettings::instance();
    if (!s)
        return {};
    const QString stored = s->imageEngine();
    if (stored != QLatin1String("remote") && AiRouting::nolva(QStringLiteral("design")))
        return QStringLiteral("nolva");
    if (stored == QLatin1String("same")) {
        const QString mockup = s->mockupEngine();
        if (mockup == QLatin1String("codex") || mockup == QLatin1String("kimi") || mockup == QLatin1String("remote"))
            return mockup;
        return {};
    }
    return stored;
}

// Only the base address decides. The model has a default and the key is optional, so neither is
// needed here.
bool ImageGen::ready()
{
    return !settingsText(&AppSettings::imageApiBase).trimmed().isEmpty();
}

// Maps a free wish to one of three sizes by its proportions, with a 20% tolerance around the
// square. "1600x900" is landscape, since 1600 > 1.2 * 900 = 1080; "1000x900" stays square, as 1000
// isn't above 1080. Text without a "number x number" pair also gives the square.
QString ImageGen::size(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\s*x\\s*(\\d+)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return QStringLiteral("1024x1024");
    // Doubles take digit runs that would overflow an int.
    const double width = m.captured(1).toDouble();
    const double height = m.captured(2).toDouble();
    if (width > 1.2 * height)
        return QStringLiteral("1536x1024");
    if (height > 1.2 * width)
        return QStringLiteral("1024x1536");
    return QStringLiteral("1024x1024");
}

// Accepts a base with or without the version: one ending in "/v1/" loses the slash and gains
// "/images/generations", any other gains "/v1/images/generations". Slashes go first, otherwise the
// "/v1" test would miss.
QUrl ImageGen::address(const QString &base)
{
    QString text = base.trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    text += text.endsWith(QLatin1String("/v1")) ? QStringLiteral("/images/generations")
                                                : QStringLiteral("/v1/images/generations");
    return QUrl(text);
}

QByteArray ImageGen::requestBody(const QString &model, const QString &prompt, const QString &size)
{
    // Written by hand: the keys keep this order.
    auto quoted = [](const QString &text) {
        // Lets Qt do the escaping: the text is serialised as a one-element array, ["text"], and
        // the two brackets are cut off, which leaves a valid JSON string.
        return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    };
    QByteArray body
        = "{\"model\":" + quoted(model) + ",\"prompt\":" + quoted(prompt) + ",\"size\":" + quoted(size) + ",\"n\":1";
    // Requested only from models whose name starts with "dall-e". generate() reads both forms of
    // answer, so the other models may reply in their own way.
    if (model.startsWith(QLatin1String("dall-e")))
        body += ",\"response_format\":\"b64_json\"";
    return body + '}';
}

// Asks for one picture and returns its bytes; each failure the function detects is thrown as
// StateError with a text fit for the user. An answer with both Base64 and an address uses the
// Base64.
QCoro::Task<QByteArray> ImageGen::generate(QString prompt, QString size)
{
    QString model = settingsText(&AppSettings::imageApiModel).trimmed();
    if (model.isEmpty())
        model = QStringLiteral("gpt-image-1");
    QNetworkRequest request(address(settingsText(&AppSettings::imageApiBase)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QString key = settingsText(&AppSettings::imageApiKey);
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // The key goes to that server only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The 0 turns the size limit of exchange() off; the time limit still applies.
    auto asking = exchange(request, requestBody(model, prompt, size), true, answerLimit, 0);
    const Fetched got = co_await std::move(asking);
    if (got.timedOut)
        throw StateError(QStringLiteral("генерация картинок не ответила за %1 с").arg(answerLimit.count()));
    // Comes before the network error, because the body of an HTTP failure holds the server's own
    // explanation, of which the first line is shown. Redirects land here too, since they aren't
    // followed.
    if (got.status > 299)
        throw StateError(
            QStringLiteral("генерация картинок ответила %1: %2")
                .arg(QString::number(got.status), QString::fromUtf8(got.body).trimmed().section(u'\n', 0, 0)));
    if (got.error != QNetworkReply::NoError || got.status == 0)
        throw StateError(QStringLiteral("нет связи с генерацией картинок: %1").arg(got.errorText));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(got.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        throw StateError(QStringLiteral("генерация вернула не JSON-объект"));
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    // Only the first element is used, matching the "n":1 of the request.
    if (!data.isArray() || data.toArray().isEmpty() || !data.toArray().at(0).isObject())
        throw StateError(QStringLiteral("генерация вернула пустой ответ"));
    const QJsonObject first = data.toArray().at(0).toObject();
    if (first.value(QStringLiteral("b64_json")).isString()) {
        // Strict decoding: a stray character makes the result invalid instead of being skipped,
        // which would yield a damaged picture.
        const auto decoded = QByteArray::fromBase64Encoding(
            first.value(QStringLiteral("b64_json")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            throw StateError(QStringLiteral("генерация вернула картинку не в Base64"));
        co_return decoded.decoded;
    }
    if (first.value(QStringLiteral("url")).isString()) {
        auto fetching = fetchPicture(first.value(QStringLiteral("url")).toString());
        co_return co_await std::move(fetching);
    }
    throw StateError(QStringLiteral("генерация не вернула картинку"));
}

// Builds the prompt in Markdown. Its fallback rule, same name with the extension `.svg`, is what
// made() looks for; change one and the other has to follow, or finished pictures count as missing.
QString ImageGen::agentTask(const QList<ImageEntry> &entries)
{
    QStringList lines{
        QStringLiteral("Ты рисуешь картинки для макета сайта или приложения. Вёрстка уже готова и лежит в `layout/`; в "
                       "ней есть ссылки на файлы, которых пока нет. Нарисуй их."),
        QString(),
        QStringLiteral("## Заказ"),
        QString(),
    };
    for (const ImageEntry &e : entries) {
        // The size goes in as the list gives it, not rounded by size(), because an SVG can keep
        // any proportions.
        QString line = QStringLiteral("- `layout/") + e.file + QStringLiteral("` — ") + e.prompt;
        if (!e.size.isEmpty())
            line += QStringLiteral(" (размер ") + e.size + u')';
        lines << line;
    }
    lines << QString() << QStringLiteral("## Как рисовать") << QString()
          << QStringLiteral("- Палитра и характер — из `design/tokens.json` и `design/brief.md`; примеры заказчика — в "
                            "`design/refs/`.")
          << QStringLiteral("- Если у тебя есть инструмент генерации изображений — сгенерируй картинку и сохрани её "
                            "ровно по пути из заказа.")
          << QStringLiteral(
                 "- Если нет — нарисуй качественную векторную иллюстрацию в SVG (не попытку фотографии, а стильную "
                 "иллюстрацию в палитре макета) и сохрани рядом с тем же именем и расширением `.svg`; затем замени "
                 "ссылку на этот файл в `layout/index.html`, `layout/styles.css` и `layout/app.js`.")
          << QStringLiteral("- Размер — как в заказе (у SVG — `viewBox` с теми же пропорциями).")
          << QStringLiteral("- Больше ничего в вёрстке не меняй. Никаких ссылок на внешние адреса.") << QString()
          << QStringLiteral("В конце перечисли, какие файлы сделал.");
    return lines.join(u'\n');
}

// Tells a broken list from an empty one: `problem` is set when the JSON doesn't parse or "images"
// isn't an array, while an object without "images" is simply an empty list.
ImageGen::Listed ImageGen::readList(const QByteArray &json)
{
    Listed out;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        out.problem = QStringLiteral("images.json не разобрался: ") + parseError.errorString();
        return out;
    }
    QJsonArray list;
    if (doc.isArray()) {
        list = doc.array();
    } else if (doc.isObject()) {
        const QJsonValue images = doc.object().value(QStringLiteral("images"));
        if (images.isUndefined())
            return out;
        if (!images.isArray()) {
            out.problem = QStringLiteral("images.json не разобрался: «images» не список");
            return out;
        }
        list = images.toArray();
    }
    // Taken before the cap and the filter: a list of 20 gives total 20 but at most 12 entries.
    out.total = int(list.size());
    // Tolerates scalars where text is expected: a size of 512 becomes "512". Null, arrays and
    // objects become "".
    const auto text = [](const QJsonValue &v) {
        if (v.isString())
            return v.toString();
        if (v.isDouble())
            return QString::number(v.toDouble());
        if (v.isBool())
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return QString();
    };
    // The cap counts positions, not accepted entries, so 3 unusable elements among the first 12
    // leave 9 entries.
    for (qsizetype i = 0; i < list.size() && i < maxEntries; ++i) {
        if (!list.at(i).isObject())
            continue;
        const QJsonObject o = list.at(i).toObject();
        // Backslashes are turned into slashes first, so that the test for ".." segments also
        // catches "..\x.png".
        const QString file = plainFile(text(o.value(QStringLiteral("file"))));
        if (file.isEmpty() || file.startsWith(u'/') || file.contains(QChar(0))
            || file.split(u'/').contains(QStringLiteral("..")))
            continue;
        out.entries << ImageEntry{file, text(o.value(QStringLiteral("prompt"))), text(o.value(QStringLiteral("size")))};
    }
    return out;
}

bool ImageGen::made(const QString &folder, const ImageEntry &entry)
{
    const QString target = folder + u'/' + entry.file;
    if (QFileInfo::exists(target))
        return true;
    const qsizetype slash = entry.file.lastIndexOf(u'/');
    const qsizetype dot = entry.file.lastIndexOf(u'.');
    // Needs a dot after at least one character of the file name. "img/hero.png" has slash 3 and
    // dot 8 and leads to "img/hero.svg"; "img/.png", with dot 4, and a name without an extension
    // have no vector counterpart.
    if (dot <= slash + 1)
        return false;
    return QFileInfo::exists(folder + u'/' + entry.file.left(dot) + QStringLiteral(".svg"));
}

QCoro::Task<ImageOutcome> ImageGen::fulfil(QString folder, std::function<void(const QString &)> stage,
                                           ImageAgentRun agent)
{
    QFile list(folder + QStringLiteral("/images.json"));
    if (!list.exists())
        co_return ImageOutcome{};
    if (!list.open(QIODevice::ReadOnly))
        co_return ImageOutcome{0, {QStringLiteral("images.json не разобрался: ") + list.errorString()}};
    // Reads at most 4 MB; a longer file is cut and then normally reported as unparsable.
    const Listed listed = readList(list.read(4 * 1024 * 1024));
    list.close();
    if (!listed.problem.isEmpty())
        co_return ImageOutcome{0, {listed.problem}};
    if (listed.entries.isEmpty())
        co_return ImageOutcome{};
    if (engine() != QLatin1String("remote")) {
        auto pass = byAgent(folder, listed.entries, stage, agent);
        co_return co_await std::move(pass);
    }
    if (!ready())
        co_return ImageOutcome{0,
                               {QStringLiteral("внешняя модель картинок не настроена — заказано %1, остались заглушки")
                                    .arg(listed.total)}};
    ImageOutcome out;
    const int count = int(listed.entries.size());
    // Pictures are drawn one after another and fail one by one: an exception becomes a problem of
    // its entry and the loop goes on. At the limits of 180 s and 60 s, 12 entries can take 48
    // minutes.
    for (const ImageEntry &e : listed.entries) {
        // An empty file doesn't count as a picture here and is drawn again.
        const QFileInfo target(folder + u'/' + e.file);
        if (target.exists() && target.size() > 0)
            continue;
        if (stage)
            stage(QStringLiteral("рисую картинку %1 из %2")
                      .arg(QString::number(out.made + out.problems.size() + 1), QString::number(count)));
        try {
            auto drawing = generate(e.prompt, size(e.size));
            const QByteArray bytes = co_await std::move(drawing);
            writePicture(folder, e.file, bytes);
            ++out.made;
        } catch (...) {
            out.problems << e.file + QStringLiteral(": ") + errorText(std::current_exception());
        }
    }
    co_return out;
}
