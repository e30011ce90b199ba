// The pictures of a design layout: the size and address tables, the
// request body, the list rules, the external model over the loopback
// OpenAI stand-in (Base64, a served address, errors, a stall on the
// clock, refused addresses and targets) and the agent pass.
#include "core/test_resets.h"
#include "services/image_gen/image_gen.h"
#include "support/await.h"
#include "support/file_tree.h"
#include "support/manual_clock.h"
#include "support/openai_model_stand_in.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Turns the entries into the bytes of an images.json. The array order is kept, and the tests rely
// on it: scripted replies are matched to pictures by the order of the requests.
QByteArray list(const QJsonArray &entries)
{
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

// One entry of the list. The default size 1600x900 is a wide one, so a picture ordered without a
// size of its own is asked for as 1536x1024.
QJsonObject entry(const QString &file, const QString &prompt = QStringLiteral("картинка"),
                  const QString &size = QStringLiteral("1600x900"))
{
    return QJsonObject{{"file", file}, {"prompt", prompt}, {"size", size}};
}

// An agent pass that runs the given step in the design folder.
ImageAgentRun agentDoing(std::function<std::optional<QString>(const ImageAgentPass &)> step,
                         std::shared_ptr<QList<ImageAgentPass>> seen)
{
    // The outer lambda is a plain function that returns a task, not a coroutine itself. It reads
    // its captures before anything can suspend, while a coroutine lambda would reach them through
    // a closure that may be gone by then. The inner lambda captures nothing and takes the result
    // as a parameter, which lives in the coroutine's own frame.
    return [step, seen](ImageAgentPass pass) -> QCoro::Task<std::optional<QString>> {
        seen->append(pass);
        return
            [](std::optional<QString> result) -> QCoro::Task<std::optional<QString>> { co_return result; }(step(pass));
    };
}

} // namespace

class TestImageGen : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> settings;
    // Stays null in the tests that don't call useModel(), so generations() may be called only
    // after it.
    std::unique_ptr<OpenAiModelStandIn> model;
    // One folder for the whole run of the class; init() empties it between tests.
    QTemporaryDir dir;
    QString layout;

    void useModel(const QString &name = QStringLiteral("gpt-image-1"))
    {
        model = std::make_unique<OpenAiModelStandIn>();
        QVERIFY(model->start());
        settings = std::make_unique<TempSettings>(QVariantMap{{"image_engine", "remote"},
                                                              {"image_api_base", model->baseUrl().toString() + "/"},
                                                              {"image_api_key", "sk-test"},
                                                              {"image_api_model", name}});
    }
    // Filters the recorded requests down to those that order a picture, oldest first. The list is
    // built anew on each call, so it can be polled while a task is running.
    QList<ModelHttpRequest> generations() const
    {
        QList<ModelHttpRequest> out;
        for (const ModelHttpRequest &r : model->requests())
            if (r.path == QLatin1String("/v1/images/generations"))
                out << r;
        return out;
    }
    // Runs one whole pass to its end and returns the outcome, with the reported stages copied out
    // if the caller wants them. An empty agent is enough for the remote engine.
    ImageOutcome fulfil(QStringList *stages = nullptr, ImageAgentRun agent = {})
    {
        // Shared with the progress callback, so the list stays alive as long as the callback does,
        // even if the wait ends before the task.
        auto seenStages = std::make_shared<QStringList>();
        auto t = ImageGen::fulfil(
            layout, [seenStages](const QString &s) { seenStages->append(s); }, agent);
        ImageOutcome out = awaitTask(std::move(t), 60000);
        if (stages)
            *stages = *seenStages;
        return out;
    }

private Q_SLOTS:
    // Test mode moves the standard writable locations to separate test folders, so a run leaves
    // the user's own settings and data alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test and before each row of a table. A picture left by an earlier row would
    // count as already drawn and change the result, so the folder is wiped first.
    void init()
    {
        TestResets::resetAll();
        QVERIFY(dir.isValid());
        layout = dir.filePath(QStringLiteral("design-A/layout"));
        // This removes the temporary folder itself too; mkpath() below brings it back together
        // with design-A/layout.
        QDir(dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(layout));
    }
    void cleanup()
    {
        model.reset();
        settings.reset();
        TestResets::resetAll();
    }

    // The wanted size is reduced to one of three shapes. 1600x900 has a ratio of about 1.78 and
    // becomes the wide one, 900x1600 the tall one, while 1100x1000 with 1.1 is still taken as
    // square. Text around the numbers and blanks around the "x" are allowed. A capital "X" or an
    // empty text gives no size, and the answer is then the square.
    void size_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("asked");
        QTest::newRow("wide") << "1600x900"
                              << "1536x1024";
        QTest::newRow("tall") << "900x1600"
                              << "1024x1536";
        QTest::newRow("nearly square") << "1100x1000"
                                       << "1024x1024";
        QTest::newRow("capital X") << "1600X900"
                                   << "1024x1024";
        QTest::newRow("blanks") << "около 1600 x 900 px"
                                << "1536x1024";
        QTest::newRow("empty") << ""
                               << "1024x1024";
    }
    void size()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, asked);
        QCOMPARE(ImageGen::size(wanted), asked);
    }

    void address_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("address");
        QTest::newRow("v1 with slash") << "https://img.example/v1/"
                                       << "https://img.example/v1/images/generations";
        QTest::newRow("v1") << " https://img.example/v1 "
                            << "https://img.example/v1/images/generations";
        QTest::newRow("bare") << "https://img.example"
                              << "https://img.example/v1/images/generations";
        QTest::newRow("slashes") << "https://img.example/api//"
                                 << "https://img.example/api/v1/images/generations";
    }
    void address()
    {
        QFETCH(QString, base);
        QFETCH(QString, address);
        QCOMPARE(ImageGen::address(base).toString(), address);
    }

    // The body is compared byte for byte, so the order of the keys and the compact form are part
    // of the check, as is the escaping of quotes in the prompt. Only dall-e-3 is given
    // "response_format" here; the body for gpt-image-1 must not contain the key.
    void requestBody_data()
    {
        QTest::addColumn<QString>("modelName");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("gpt-image-1")
            << "gpt-image-1"
            << QByteArray(
                   "{\"model\":\"gpt-image-1\",\"prompt\":\"кот \\\"Барсик\\\"\",\"size\":\"1024x1024\",\"n\":1}");
        QTest::newRow("dall-e-3")
            << "dall-e-3"
            << QByteArray("{\"model\":\"dall-e-3\",\"prompt\":\"кот "
                          "\\\"Барсик\\\"\",\"size\":\"1024x1024\",\"n\":1,\"response_format\":\"b64_json\"}");
    }
    void requestBody()
    {
        QFETCH(QString, modelName);
        QFETCH(QByteArray, body);
        QCOMPARE(ImageGen::requestBody(modelName, QStringLiteral("кот \"Барсик\""), QStringLiteral("1024x1024")), body);
    }

    // "files" are the entries that are kept, "total" is the number listed before any are dropped.
    // A backslash in a name becomes a slash. An object without "images" is an empty order and no
    // problem, but "images" of another type is one.
    void readList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("problem");
        QTest::newRow("array") << list({entry("a.png"), entry("img\\hero.png")}) << QStringList{"a.png", "img/hero.png"}
                               << 2 << "";
        QTest::newRow("object") << QByteArray("{\"images\": [{\"file\": \"a.png\"}]}") << QStringList{"a.png"} << 1
                                << "";
        QTest::newRow("object without images") << QByteArray("{\"other\": 1}") << QStringList{} << 0 << "";
        QTest::newRow("images not a list")
            << QByteArray("{\"images\": 3}") << QStringList{} << 0 << "images.json не разобрался: «images» не список";
        QTest::newRow("not json") << QByteArray("[{") << QStringList{} << 0 << "images.json не разобрался: ";
        // Names that climb out of the layout, absolute paths and empty names are dropped without a
        // problem. "a/../../b.png" shows that the climb is found in the middle of a path too. One
        // of the six entries is left, and the total stays 6.
        QTest::newRow("skipped entries") << list({entry("../x.png"), entry("/abs.png"), entry(""),
                                                  entry("a/../../b.png"), QJsonValue(5).toObject(), entry("ok.png")})
                                         << QStringList{"ok.png"} << 6 << "";
        // The cap on one order: of p1 to p15 the first twelve are kept in their order, while the
        // total still says 15.
        QJsonArray fifteen;
        QStringList twelve;
        for (int i = 1; i <= 15; ++i) {
            fifteen.append(entry(QStringLiteral("p%1.png").arg(i)));
            if (i <= 12)
                twelve << QStringLiteral("p%1.png").arg(i);
        }
        QTest::newRow("first twelve of fifteen") << list(fifteen) << twelve << 15 << "";
    }
    void readList()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, files);
        QFETCH(int, total);
        QFETCH(QString, problem);
        const ImageGen::Listed listed = ImageGen::readList(json);
        QStringList got;
        for (const ImageEntry &e : listed.entries)
            got << e.file;
        QCOMPARE(got, files);
        QCOMPARE(listed.total, total);
        // An expected problem is only the start of the real one, since the "not json" row leaves
        // the words after the colon open. The empty case needs its own branch: startsWith("") is
        // true for any text and would let an unexpected problem pass.
        QVERIFY2(problem.isEmpty() ? listed.problem.isEmpty() : listed.problem.startsWith(problem),
                 qPrintable(listed.problem));
    }

    // Nothing to draw: no list, an empty one; nothing is asked.
    void nothingToDraw()
    {
        // The model is configured and running, so an empty result can only come from the missing
        // order. The first pass has no images.json at all, the second one has a file without
        // "images".
        useModel();
        QCOMPARE(fulfil().made, 0);
        file_tree::write(layout + "/images.json", "{\"other\": []}");
        const ImageOutcome out = fulfil();
        QCOMPARE(out.made, 0);
        QCOMPARE(out.problems, QStringList());
        QVERIFY(generations().isEmpty());
    }

    // With the remote engine chosen but no address, key or model set, the pass ends in a single
    // problem instead of one for each picture. The number in it is the full 15 of the list, not
    // the twelve that would be kept.
    void notConfigured()
    {
        settings = std::make_unique<TempSettings>(QVariantMap{{"image_engine", "remote"}});
        QJsonArray fifteen;
        for (int i = 1; i <= 15; ++i)
            fifteen.append(entry(QStringLiteral("p%1.png").arg(i)));
        file_tree::write(layout + "/images.json", list(fifteen));
        const ImageOutcome out = fulfil();
        QCOMPARE(out.made, 0);
        QCOMPARE(out.problems, QStringList{"внешняя модель картинок не настроена — заказано 15, остались заглушки"});
    }

    // Base64 and a served address are written where the list says; an
    // error status, a "file:" address and a target through a link out of
    // the layout are problems, and the next entries are still tried.
    void externalModel()
    {
        useModel(QStringLiteral("dall-e-3"));
        QTemporaryDir outside;
        // The name "out/evil.png" looks harmless as text and passes the list rules. Only the
        // resolved folder shows that it leaves the layout.
        QVERIFY(QFile::link(outside.path(), layout + "/out"));
        file_tree::write(layout + "/done.png", "old");
        const QByteArray served = QByteArray("served-picture-") + QByteArray(4096, 'x');
        // Replies are used up one for each request, not for each entry. done.png already exists
        // and sends no request, so the second reply goes to card.png, the third to busy.png, the
        // fourth to local.png and the fifth to out/evil.png.
        model->scriptImages({ImageReply::base64(OpenAiModelStandIn::pixelPng()), ImageReply::served(served),
                             ImageReply::fail(429, "rate limited\nsecond line"), ImageReply::at("file:///etc/passwd"),
                             ImageReply::base64("outside")});
        file_tree::write(layout + "/images.json",
                         list({entry("img\\hero.png", "герой", "1600x900"), entry("done.png"),
                               entry("img/card.png", "карточка", "900x1600"), entry("busy.png"), entry("local.png"),
                               entry("out/evil.png")}));
        QStringList stages;
        const ImageOutcome out = fulfil(&stages);
        // hero.png and card.png. The existing done.png is neither counted as made nor reported as
        // a problem.
        QCOMPARE(out.made, 2);
        // The extra brackets keep the macro from splitting the list at its commas. The line break
        // in the model's message stays escaped, because the answer's raw JSON is quoted, so the
        // problem remains one line.
        QCOMPARE(
            out.problems,
            (QStringList{
                "busy.png: генерация картинок ответила 429: {\"error\":{\"message\":\"rate limited\\nsecond line\"}}",
                "local.png: адрес картинки не http(s): file:///etc/passwd",
                "out/evil.png: путь ведёт за пределы макета, картинка не записана"}));
        QCOMPARE(file_tree::read(layout + "/img/hero.png"), OpenAiModelStandIn::pixelPng());
        QCOMPARE(file_tree::read(layout + "/img/card.png"), served);
        QCOMPARE(file_tree::read(layout + "/done.png"), QByteArray("old"));
        QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        // The first number counts the pictures asked for, the second the entries of the list. With
        // done.png skipped the stages therefore end at 5 of 6.
        QCOMPARE(stages,
                 (QStringList{"рисую картинку 1 из 6", "рисую картинку 2 из 6", "рисую картинку 3 из 6",
                              "рисую картинку 4 из 6", "рисую картинку 5 из 6"}));
        const QList<ModelHttpRequest> asked = generations();
        QCOMPARE(asked.size(), 5);
        QCOMPARE(asked.first().headers.value("authorization"), QByteArray("Bearer sk-test"));
        QCOMPARE(asked.first().json().value("size").toString(), QString("1536x1024"));
        QCOMPARE(asked.first().json().value("response_format").toString(), QString("b64_json"));
        // The second request carries the tall size of card.png, which confirms that nothing was
        // sent for done.png.
        QCOMPARE(asked.at(1).json().value("size").toString(), QString("1024x1536"));
    }

    // A model that never answers is given up after 180 s of the clock.
    void stalledModel()
    {
        useModel();
        // Made before the first request, so that the time limit runs on this clock and the test
        // never waits for real minutes.
        ManualClock clock;
        model->scriptImages({ImageReply::stall()});
        bool done = false;
        QString error;
        // The callbacks are dropped once this object is gone. It is declared after "done", so it
        // is destroyed first and no callback can write to a dead variable.
        QObject context;
        auto t = ImageGen::generate(QStringLiteral("кот"), QStringLiteral("1024x1024"));
        QCoro::connect(std::move(t), &context, [&done](const QByteArray &) { done = true; });
        QVERIFY(spinUntil([this] { return !generations().isEmpty(); }));
        clock.advance(std::chrono::seconds(179));
        // Gives a timer that came due too early the chance to fire; without it the next check
        // would prove nothing.
        QCoreApplication::processEvents();
        QVERIFY(!done);
        file_tree::write(layout + "/images.json", list({entry("a.png")}));
        model->scriptImages({ImageReply::stall()});
        auto drawing = ImageGen::fulfil(layout, {}, {});
        auto outcome = std::make_shared<std::optional<ImageOutcome>>();
        QCoro::connect(std::move(drawing), &context, [outcome](const ImageOutcome &o) { *outcome = o; });
        // The first, still open request counts here too, hence two. The clock moves on only when
        // the second request has arrived, so that its limit is already running.
        QVERIFY(spinUntil([this] { return generations().size() == 2; }));
        clock.advance(ImageGen::answerLimit);
        QVERIFY(spinUntil([outcome] { return outcome->has_value(); }));
        QCOMPARE((*outcome)->problems, QStringList{"a.png: генерация картинок не ответила за 180 с"});
        QVERIFY(!QFile::exists(layout + "/a.png"));
    }

    // A picture's address: more than 25 MB is cut off; one that does not
    // answer is given up after 60 s of the clock.
    void pictureAddressLimits()
    {
        useModel();
        StandInService pictures;
        QVERIFY(pictures.start());
        pictures.answer("GET", "/stalled.png", StandInAnswer::stall());
        // One byte over the limit, the smallest size that must be refused. The second address
        // leads to a service that takes the request and never answers.
        model->scriptImages({ImageReply::served(QByteArray(ImageGen::maxPictureBytes + 1, 'p')),
                             ImageReply::at(pictures.url().toString() + "/stalled.png")});
        file_tree::write(layout + "/images.json", list({entry("big.png"), entry("slow.png")}));
        ManualClock clock;
        QObject context;
        auto outcome = std::make_shared<std::optional<ImageOutcome>>();
        QCoro::connect(ImageGen::fulfil(layout, {}, {}), &context, [outcome](const ImageOutcome &o) { *outcome = o; });
        // Entries are handled one after another, so this request comes only when the oversized
        // picture is dealt with. More than 25 MB have to pass through the loopback first, hence
        // the longer wait of 30 s.
        QVERIFY(spinUntil([&pictures] { return !pictures.requestsTo("GET", "/stalled.png").isEmpty(); }, 30000));
        // Stops one second short of the limit, at 59 s, where the pass must still be waiting. The
        // second step lands exactly on 60 s and must end it.
        clock.advance(ImageGen::fetchLimit - std::chrono::seconds(1));
        QCoreApplication::processEvents();
        QVERIFY(!outcome->has_value());
        clock.advance(std::chrono::seconds(1));
        QVERIFY(spinUntil([outcome] { return outcome->has_value(); }));
        QCOMPARE((*outcome)->problems,
                 (QStringList{"big.png: картинка по адресу больше 25 МБ",
                              "slow.png: картинка по адресу не скачалась за 60 с"}));
        QVERIFY(!QFile::exists(layout + "/big.png") && !QFile::exists(layout + "/slow.png"));
    }

    // The paths in the task start with "layout/", as the agent works in the folder above the
    // layout. An empty size leaves out the whole bracket instead of printing an empty one.
    void agentTask()
    {
        const QString task = ImageGen::agentTask(
            {ImageEntry{"img/hero.png", "герой", "1600x900"}, ImageEntry{"logo.png", "логотип", ""}});
        const QStringList lines = task.split(u'\n');
        QCOMPARE(lines.at(2), QString("## Заказ"));
        QCOMPARE(lines.at(4), QString("- `layout/img/hero.png` — герой (размер 1600x900)"));
        QCOMPARE(lines.at(5), QString("- `layout/logo.png` — логотип"));
        QCOMPARE(lines.last(), QString("В конце перечисли, какие файлы сделал."));
    }

    // The agent pass: an SVG beside the ordered name counts; what is left
    // is named; a failed pass is one problem, pictures drawn still count.
    void agentPass_data()
    {
        // Both rows order the same pictures and the agent draws the same file, so they differ only
        // in the engine and the end of the pass. When the pass fails, its error stands alone and
        // logo.png is not named as well.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("agent draws") << "same" << false << "агент рисует картинки: 2"
                                     << QStringList{"logo.png: агент не сделал"};
        QTest::newRow("claude fails") << "claude" << true << "Claude рисует картинки: 2"
                                      << QStringList{"картинки не нарисованы: Агент завершился с кодом 1"};
    }
    void agentPass()
    {
        QFETCH(QString, engine);
        QFETCH(bool, fails);
        QFETCH(QString, stage);
        QFETCH(QStringList, problems);
        settings = std::make_unique<TempSettings>(QVariantMap{{"image_engine", engine}});
        file_tree::write(layout + "/images.json", list({entry("hero.png"), entry("logo.png"), entry("ready.png")}));
        // Already there, so it is left out of the order: the stage and the context say 2, not 3,
        // and the prompt doesn't name it.
        file_tree::write(layout + "/ready.png", "x");
        auto seen = std::make_shared<QList<ImageAgentPass>>();
        const QString root = layout;
        auto run = agentDoing(
            [root, fails](const ImageAgentPass &) -> std::optional<QString> {
                // Written before the failure is returned, so hero counts as made in both rows.
                file_tree::write(root + "/hero.svg", "<svg/>");
                if (fails)
                    return QStringLiteral("Агент завершился с кодом 1");
                return std::nullopt;
            },
            seen);
        QStringList stages;
        const ImageOutcome out = fulfil(&stages, run);
        QCOMPARE(out.made, 1);
        QCOMPARE(out.problems, problems);
        QCOMPARE(stages, QStringList{stage});
        // One pass draws the whole order; the agent is not started for each picture.
        QCOMPARE(seen->size(), 1);
        QCOMPARE(seen->first().folder, QFileInfo(layout).absolutePath());
        QCOMPARE(seen->first().context, QString("Картинки макета · 2"));
        // "same" is passed on as an empty engine, any other name as it stands.
        QCOMPARE(seen->first().engine, engine == QLatin1String("same") ? QString() : engine);
        QVERIFY(seen->first().prompt.contains("`layout/hero.png`"));
        QVERIFY(!seen->first().prompt.contains("ready.png"));
    }
};

// The class with Q_OBJECT lives in this source file, so its generated moc code has to be included
// after it.
QTEST_GUILESS_MAIN(TestImageGen)
#include "tst_image_gen.moc"
