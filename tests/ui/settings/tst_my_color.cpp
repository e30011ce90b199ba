// The user's own colour: colour texts, the palette dialog over the
// loopback stand-in service, and the row reached through the views port.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/settings/user_colors.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "ui/common/snack_bar.h"
#include "ui/ports/settings_notices_views.h"
#include "ui/settings/my_color.h"
#include "ui/settings/settings_screens_area.h"

#include <QJsonArray>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

// Runs the colour choice end to end against an HTTP service started for each test and set as the
// endpoint. The picker tests start pickMyColor, find its dialog by name, act on it and then await
// the task, whose result depends on how the dialog ended. Requests recorded by the service show
// what was read and written. The tile test reaches the same dialog through the
// SettingsNoticesViews port. The service pointer is valid from init to cleanup, which run around
// each test and each data row.
Q_DECLARE_METATYPE(QRgb)

namespace {

// The colon is deliberate test data: the key travels in the query of a read and in the path of a
// write, and both must arrive as "p:a1".
const QString kKey = QStringLiteral("p:a1");

// The object name ends in the palette entry's exact spelling and findChild compares case, so
// "#FF0000" is found and "#ff0000" gives null. Callers use the result unchecked.
QToolButton *swatch(QDialog *dialog, const QString &color)
{
    return dialog->findChild<QToolButton *>(QStringLiteral("color-picker.swatch.") + color);
}

} // namespace

class TestMyColor : public QObject
{
    Q_OBJECT
    StandInService *_service = nullptr;

    // Builds the answer to a read. An empty current leaves the map without kKey, which means no
    // colour chosen; the palette stays the same three entries.
    QJsonObject colors(const QString &current) const
    {
        QJsonObject map;
        if (!current.isEmpty())
            map.insert(kKey, current);
        return {{"colors", map}, {"palette", QJsonArray{"#FF0000", "#00AA00", "#1E40AF"}}};
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Leftovers of the previous test go before the new endpoint is set. The address is taken
        // from the service after start() has succeeded.
        TestResets::resetAll();
        _service = new StandInService;
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // The override is dropped before the service is deleted, so no request is directed at a
        // dead address.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    // Exactly six hexadecimal digits with at most one leading # make a colour: "#1e40af" gives
    // 0xFF1E40AF, opaque. Other input falls back to slateGrey, with no error.
    void colorFromHex_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QRgb>("expected");
        const QRgb grey = UserColors::slateGrey;
        QTest::newRow("with #") << QVariant("#1e40af") << QRgb(0xFF1E40AF);
        QTest::newRow("without #") << QVariant("1E40AF") << QRgb(0xFF1E40AF);
        QTest::newRow("upper case") << QVariant("#1E40AF") << QRgb(0xFF1E40AF);
        QTest::newRow("three digits") << QVariant("#abc") << grey;
        QTest::newRow("not hexadecimal") << QVariant("zzzzzz") << grey;
        QTest::newRow("empty") << QVariant("") << grey;
        QTest::newRow("absent") << QVariant() << grey;
        // Six characters that a base 16 conversion would read as 0x1234, so checking the length
        // and the conversion is not enough; each character has to be a digit.
        QTest::newRow("a prefix the number reader takes") << QVariant("0x1234") << grey;
        QTest::newRow("a sign") << QVariant("+12345") << grey;
        QTest::newRow("blank inside") << QVariant("#12 456") << grey;
        // One # is taken off; the second remains and spoils the value.
        QTest::newRow("two #") << QVariant("##123456") << grey;
    }
    void colorFromHex()
    {
        QFETCH(QVariant, value);
        QFETCH(QRgb, expected);
        // The leading :: reaches the free function; without it the name means this slot.
        QCOMPARE(::colorFromHex(value).rgba(), expected);
    }

    void pickerMarksTheCurrentColourAndStoresTheChoice()
    {
        _service->answer("GET", "/api/me/colors", 200, colors("#ff0000"));
        _service->answer("PUT", "/api/me/colors/*", 200, QJsonObject{{"color", "#00aa00"}});
        QWidget context;
        context.show();
        // With the colour, palette and title left empty, the picker has to read the first two from
        // the service and uses its default title.
        auto picking = pickMyColor(&context, kKey, {}, {}, {});
        QDialog *dialog = openDialog("color-picker");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Мой цвет проекта в календаре"));
        // The lower-case current colour marks the upper-case entry.
        QVERIFY(swatch(dialog, "#FF0000")->property("current").toBool());
        QVERIFY(!swatch(dialog, "#00AA00")->property("current").toBool());
        QCOMPARE(swatch(dialog, "#1E40AF")->toolTip(), QStringLiteral("#1E40AF"));
        swatch(dialog, "#00AA00")->click();
        // The click sends "#00AA00" and the service answers "#00aa00": the result is the spelling
        // the service returned, not the one clicked.
        QCOMPARE(awaitTask(std::move(picking)), std::optional<QString>("#00aa00"));

        const QList<RecordedRequest> reads = _service->requestsTo("GET", "/api/me/colors");
        QCOMPARE(reads.size(), 1);
        QCOMPARE(reads.first().query.queryItemValue("keys", QUrl::FullyDecoded), kKey);
        const QList<RecordedRequest> writes = _service->requestsTo("PUT", "/api/me/colors/*");
        QCOMPARE(writes.size(), 1);
        // The answer was registered with a wildcard, so the exact path is checked here.
        QCOMPARE(writes.first().path, QStringLiteral("/api/me/colors/p:a1"));
        QCOMPARE(writes.first().json().toObject().value("color").toString(), QStringLiteral("#00AA00"));
    }

    void closingOrAFailedSaveGivesNothing()
    {
        _service->answer("PUT", "/api/me/colors/*", 500, QJsonObject{{"detail", "Хранилище недоступно"}});
        QWidget context;
        context.show();
        // A known palette and colour: no read first; "Закрыть" sends nothing.
        auto closing = pickMyColor(&context, kKey, "#1E40AF", {"#1E40AF", "#FF0000"}, "Цвет проекта «Альфа»");
        QDialog *dialog = openDialog("color-picker");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Цвет проекта «Альфа»"));
        dialog->findChild<QPushButton *>("color-picker.close")->click();
        QCOMPARE(awaitTask(std::move(closing)), std::nullopt);
        QVERIFY(_service->requestsTo("GET", "/api/me/colors").isEmpty());
        QVERIFY(_service->requestsTo("PUT", "/api/me/colors/*").isEmpty());

        // The same arguments again, but now a swatch is clicked and the PUT is answered with 500.
        auto failing = pickMyColor(&context, kKey, "#1E40AF", {"#1E40AF", "#FF0000"}, {});
        dialog = openDialog("color-picker");
        QVERIFY(dialog);
        swatch(dialog, "#FF0000")->click();
        // A failed save gives the same nullopt as closing; the snack bar is where the two differ,
        // and it carries the service's own detail text.
        QCOMPARE(awaitTask(std::move(failing)), std::nullopt);
        QVERIFY2(SnackBar::lastMessage().startsWith("Цвет не сохранился: "), qPrintable(SnackBar::lastMessage()));
        QVERIFY(SnackBar::lastMessage().contains("Хранилище недоступно"));
    }

    // A read that fails still opens the dialog, just without swatches, and rejecting it gives
    // nullopt.
    void emptyPaletteWhenTheServiceIsDown()
    {
        _service->stop();
        QWidget context;
        context.show();
        auto picking = pickMyColor(&context, kKey, {}, {}, {});
        QDialog *dialog = openDialog("color-picker");
        QVERIFY(dialog);
        QVERIFY(dialog->findChildren<QToolButton *>().isEmpty());
        dialog->reject();
        QCOMPARE(awaitTask(std::move(picking)), std::nullopt);
    }

    void tileThroughThePortChangesOnlyItsKey()
    {
        // Fills the views port, so it has to come before Ports::get.
        SettingsScreensArea::install();
        SettingsNoticesViews *views = Ports::get<SettingsNoticesViews>();
        QVERIFY(views);
        // Answers by the key asked for, red for p:a1 and blue otherwise, so the two tiles start
        // with different colours. The whole "keys" value becomes one map key, which suits requests
        // for a single key.
        _service->handle("GET", "/api/me/colors", [](const RecordedRequest &request) {
            const QString key = request.query.queryItemValue("keys", QUrl::FullyDecoded);
            return StandInAnswer::json(
                200,
                QJsonObject{{"colors", QJsonObject{{key, key == "p:a1" ? "#FF0000" : "#1E40AF"}}},
                            {"palette", QJsonArray{"#FF0000", "#00AA00", "#1E40AF"}}});
        });
        _service->answer("PUT", "/api/me/colors/*", 200, QJsonObject{{"color", "#00AA00"}});
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *first = qobject_cast<MyColorTile *>(views->myColorTile("p:a1", "Цвет проекта «Альфа»"));
        auto *second = qobject_cast<MyColorTile *>(views->myColorTile("p:b2", "Цвет проекта «Бета»"));
        QVERIFY(first && second);
        // The layout hands both tiles to the page, which deletes them at the end of the test.
        layout->addWidget(first);
        layout->addWidget(second);
        page.show();
        // The tiles fetch their colours asynchronously, so both are awaited before the click.
        QVERIFY(spinUntil([&] { return first->current() == "#FF0000" && second->current() == "#1E40AF"; }));
        QCOMPARE(first->palette().size(), 3);

        first->findChild<QPushButton *>("color.open")->click();
        QDialog *dialog = openDialog("color-picker");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Цвет проекта «Альфа»"));
        swatch(dialog, "#00AA00")->click();
        QVERIFY(spinUntil([&] { return first->current() == "#00AA00"; }));
        // Looked at after the first tile has changed, when an update applied to the wrong key
        // would show.
        QCOMPARE(second->current(), QStringLiteral("#1E40AF"));
        QCOMPARE(_service->requestsTo("PUT", "/api/me/colors/*").first().path, QStringLiteral("/api/me/colors/p:a1"));
    }
};

QTEST_MAIN(TestMyColor)
#include "tst_my_color.moc"
