// The emoji of the wizard's and the coding screen's texts are drawn by a font
// that has them, never as the empty box of a missing glyph: each one's glyph
// run names a real glyph, its screenshot shows ink, and colour where the
// colour emoji font draws it.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QRawFont>
#include <QStandardPaths>
#include <QTextLayout>
#include <QtTest>

#include "core/nolva_theme.h"
#include "ui/common/card_builder.h"

namespace {

QString shotPath(const QString &name)
{
    const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Pixels whose channels differ clearly: never the grey of the text or the
// background.
int colouredPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int spread = std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
            if (spread > 60)
                ++count;
        }
    return count;
}

// Pixels that differ from the background.
int inkPixels(const QImage &image, const QColor &background)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue())
                > 90)
                ++count;
        }
    return count;
}

} // namespace

class TestEmojiGlyphs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const NolvaTheme theme = NolvaAppearance::install(qApp);
        qApp->setStyleSheet(theme.styleSheet());
    }

    void glyphsAreDrawn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("wizard heading") << QStringLiteral("🧭 ИИ-мастер");
        QTest::newRow("reconciliation") << QStringLiteral("🧾 Итог сверки");
        QTest::newRow("development") << QStringLiteral("🛠 Ход разработки");
        QTest::newRow("implemented") << QStringLiteral("✅ 3");
        QTest::newRow("added") << QStringLiteral("✨ В работу добавлено: R1");
        QTest::newRow("question") << QStringLiteral("❓ Вопросы");
        QTest::newRow("design") << QStringLiteral("🎨 Дизайн");
        QTest::newRow("finish") << QStringLiteral("🏁 Готово");
        QTest::newRow("next") << QStringLiteral("👉 Дальше");
        QTest::newRow("document") << QStringLiteral("📄 Документ");
        QTest::newRow("pinned") << QStringLiteral("📌 Закреплено");
        QTest::newRow("attachment") << QStringLiteral("📎 Вложение");
        QTest::newRow("note") << QStringLiteral("📝 Заметка");
        QTest::newRow("again") << QStringLiteral("🔁 Снова");
        QTest::newRow("search") << QStringLiteral("🔎 Поиск");
        QTest::newRow("agent") << QStringLiteral("🤖 Агент");
        QTest::newRow("piece") << QStringLiteral("🧩 Часть");
        QTest::newRow("workplace") << QStringLiteral("🧰 Рабочее место: не хватает — git");
    }
    void glyphsAreDrawn()
    {
        QFETCH(QString, text);
        QWidget shot;
        auto *row = new QHBoxLayout(&shot);
        row->setContentsMargins(8, 8, 8, 8);
        QLabel *label = build::label(text, build::font(TextStyle::BodyMedium, 16), {});
        row->addWidget(label);
        shot.resize(shot.sizeHint());
        shot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shot));
        QApplication::processEvents();
        // The label where the layout puts it before the picture is taken,
        // however late a busy machine handles the layout's request.
        row->activate();
        const QImage image = shot.grab().toImage();
        QVERIFY(!image.isNull());
        const QString name = QStringLiteral("emoji-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        QVERIFY(image.save(shotPath(name)));
        // The emoji leads the text: its square is the first line height.
        const int side = label->fontMetrics().height();
        const QRect glyph(label->mapTo(&shot, QPoint(0, 0)), QSize(side + 4, label->height()));
        const QImage area
            = image.copy(QRect(glyph.topLeft() * image.devicePixelRatio(), glyph.size() * image.devicePixelRatio()));
        // The font that draws the emoji, and its glyph there.
        const QString emoji = text.left(text.indexOf(QLatin1Char(' ')));
        QTextLayout layout(emoji, label->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QString family;
        bool missing = false;
        for (const QGlyphRun &run : layout.glyphRuns()) {
            family = run.rawFont().familyName();
            for (const quint32 glyph : run.glyphIndexes())
                missing = missing || glyph == 0;
        }
        QVERIFY2(!missing && !family.isEmpty(),
                 qPrintable(QStringLiteral("%1 has no glyph (font %2), see %3").arg(emoji, family, shotPath(name))));
        const int ink = inkPixels(area, shot.palette().color(QPalette::Window));
        QVERIFY2(ink >= side, qPrintable(QStringLiteral("%1 drew nothing, see %2").arg(emoji, shotPath(name))));
        if (family == QLatin1String("Noto Color Emoji"))
            QVERIFY2(colouredPixels(area) >= side,
                     qPrintable(QStringLiteral("%1 without colour, see %2").arg(emoji, shotPath(name))));
    }

    // The colour emoji font is installed (scripts/deps): the emoji that no
    // other font has are drawn by it.
    void colourFontDrawsTheNewerEmoji_data()
    {
        QTest::addColumn<QString>("emoji");
        for (const char *e : {"🧭", "🧾", "🧩", "🧰"})
            QTest::newRow(e) << QString::fromUtf8(e);
    }
    void colourFontDrawsTheNewerEmoji()
    {
        QFETCH(QString, emoji);
        QVERIFY2(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")),
                 "fonts-noto-color-emoji is not installed");
        QTextLayout layout(emoji, build::font(TextStyle::BodyMedium, 16));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().rawFont().familyName(), QStringLiteral("Noto Color Emoji"));
    }
};

QTEST_MAIN(TestEmojiGlyphs)
#include "tst_emoji_glyphs.moc"
