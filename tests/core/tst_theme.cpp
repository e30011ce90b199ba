#include "core/nolva_theme.h"
#include "core/typography.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QtTest>

class TstTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void tokensFollowPaletteBrightness()
    {
        const NolvaTokens dark = NolvaTokens::of(nolvaDarkTheme().palette());
        const NolvaTokens light = NolvaTokens::of(nolvaLightTheme().palette());
        QVERIFY(dark.dark());
        QVERIFY(!light.dark());
        QCOMPARE(dark.muted().rgba(), 0xFF98A3B3u);
        QCOMPARE(light.muted().rgba(), 0xFF626A75u);
        QCOMPARE(dark.page().rgba(), 0xFF0F1620u);
        QCOMPARE(light.page().rgba(), 0xFFF9FAFCu);
        QCOMPARE(dark.raised().rgba(), 0xFF1E2937u);
        QCOMPARE(light.surface().rgba(), 0xFFFFFFFFu);
        // Theme and tokens agree on the shared colours.
        QCOMPARE(dark.border().rgba(), nolvaDarkTheme().outline);
        QCOMPARE(light.primary().rgba(), nolvaLightTheme().primary);
        QCOMPARE(NolvaTokens::red().rgba(), nolvaDarkTheme().error);
    }

    void reinstallReadsTheSystemNotOurOwnPalette()
    {
        const bool system = NolvaAppearance::paletteIsDark(QGuiApplication::palette());
        qputenv("NOLVA_APPEARANCE", system ? "light" : "dark");
        NolvaAppearance::install(qGuiApp);
        qunsetenv("NOLVA_APPEARANCE");
        // Our forced palette is in force now; a new install follows the system again.
        QCOMPARE(NolvaAppearance::install(qGuiApp).dark, system);
    }

    void installFollowsForcedAppearance_data()
    {
        QTest::addColumn<QByteArray>("forced");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << QByteArray("dark") << true;
        QTest::newRow("light") << QByteArray("light") << false;
    }
    void installFollowsForcedAppearance()
    {
        QFETCH(QByteArray, forced);
        QFETCH(bool, dark);
        qputenv("NOLVA_APPEARANCE", forced);
        const NolvaTheme theme = NolvaAppearance::install(qGuiApp);
        qunsetenv("NOLVA_APPEARANCE");
        QCOMPARE(theme.dark, dark);
        QCOMPARE(NolvaTokens::current().dark(), dark);
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window).rgba(), theme.pageBackground);
    }

    void styleSheetCarriesCardColours()
    {
        const QString css = nolvaDarkTheme().styleSheet();
        QVERIFY(css.contains("#151e2a"));
        QVERIFY(css.contains("border-radius: 10px"));
    }

    void textStylesHaveDistinctSizes()
    {
        QCOMPARE(Typography::font(TextStyle::HeadlineSmall).pixelSize(), 24);
        QCOMPARE(Typography::font(TextStyle::TitleMedium).weight(), QFont::Medium);
        QCOMPARE(Typography::font(TextStyle::BodySmall).pixelSize(), 12);
    }

    void plainSymbols_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare arrow") << "a \\to b"
                                    << "a → b";
        QTest::newRow("dollar formula") << "2 $\\times$ 3"
                                        << "2 × 3";
        QTest::newRow("dollar formula spaces") << "2 $ \\times $ 3"
                                               << "2 × 3";
        QTest::newRow("paren formula") << "2 \\(\\times\\) 3"
                                       << "2 × 3";
        QTest::newRow("degree") << "20$^\\circ$C"
                                << "20°C";
        QTest::newRow("longest name first") << "x \\leq y"
                                            << "x ≤ y";
        QTest::newRow("letter follows") << "\\top"
                                        << "\\top";
        QTest::newRow("unknown kept") << "\\alpha \\to"
                                      << "\\alpha →";
        QTest::newRow("case sensitive") << "\\Rightarrow \\rightarrow"
                                        << "⇒ →";
        QTest::newRow("digit follows") << "\\le5"
                                       << "≤5";
        QTest::newRow("inline code") << "`a \\to b` \\to"
                                     << "`a \\to b` →";
        QTest::newRow("fenced code") << "```\nx \\to y\n```\n\\to"
                                     << "```\nx \\to y\n```\n→";
        QTest::newRow("inline code stays on one line") << "`a\n\\to`"
                                                       << "`a\n→`";
        QTest::newRow("no backslash") << "просто текст"
                                      << "просто текст";
    }
    void plainSymbols()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(::plainSymbols(input), expected);
    }
};

QTEST_MAIN(TstTheme)
#include "tst_theme.moc"
