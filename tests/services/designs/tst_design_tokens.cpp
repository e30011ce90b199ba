// The brief's design tokens: the colour parser, the map assembled from the
// default and edited state, the radius rounding, and what a loaded map
// keeps or loses (extras, fonts outside the choices, a radius past 32).
#include "services/designs/design_tokens.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

// Checks run through the public calls: a map goes in with apply() or a setter, and toJson() shows
// what would be saved. A slot with a _data twin runs once per row, and each run builds its own
// DesignTokens, so no state passes between rows.
class TestDesignTokens : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseHex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // The valid rows must all spell the same colour, because parseHex() compares each of them
        // with one fixed QColor.
        QTest::newRow("upper with hash") << "#3F51B5" << true;
        QTest::newRow("lower with spaces") << "  #3f51b5 " << true;
        QTest::newRow("without hash") << "3F51B5" << true;
        // A single hash may stand anywhere in the text and the six digits around it still count,
        // whereas two hashes are refused below.
        QTest::newRow("hash inside") << "3F5#1B5" << true;
        QTest::newRow("five digits") << "#3F51B" << false;
        QTest::newRow("eight digits") << "#3F51B5FF" << false;
        QTest::newRow("not hex") << "#3G51B5" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("two hashes") << "##3F51B5" << false;
    }
    void parseHex()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<QColor> c = DesignPalette::parseHex(text);
        // A failed QCOMPARE returns from the slot, so the optional is not dereferenced below when
        // it is empty.
        QCOMPARE(c.has_value(), valid);
        if (valid) {
            QCOMPARE(*c, QColor(0x3F, 0x51, 0xB5));
            QCOMPARE(c->alpha(), 255);
        }
    }

    void defaults()
    {
        const QJsonObject t = DesignTokens().toJson();
        const QJsonObject color = t.value("color").toObject();
        // The exact count makes a role added to or dropped from the defaults show up here.
        QCOMPARE(color.size(), 8);
        QCOMPARE(color.value("primary").toString(), QString("#3F51B5"));
        QCOMPARE(color.value("border").toString(), QString("#E5E7EB"));
        const QJsonObject font = t.value("font").toObject();
        QCOMPARE(font.value("baseSize").toInt(), 16);
        const QString system = R"(system-ui, -apple-system, "Segoe UI", Roboto, sans-serif)";
        QCOMPARE(font.value("heading").toString(), system);
        QCOMPARE(font.value("body").toString(), system);
        // The extra parentheses keep the commas of the braced map from being read as separate
        // macro arguments.
        QCOMPARE(t.value("radius").toObject(), (QJsonObject{{"sm", 6}, {"md", 10}, {"lg", 16}}));
        QCOMPARE(t.value("theme").toString(), QString("light"));
        QCOMPARE(t.size(), 4);
    }

    void radius_data()
    {
        QTest::addColumn<QJsonValue>("loaded"); // "md" of a loaded map; null: set 12.5 directly
        QTest::addColumn<QJsonObject>("saved");
        // The rows fit sm = 0.6 md and lg = 1.6 md, each rounded on its own: 12.5 gives 7.5 -> 8,
        // 12.5 -> 13 and 20. Rounding halves to even would give md 12, so this row tells the two
        // apart.
        QTest::newRow("12.5 halves away") << QJsonValue() << QJsonObject{{"sm", 8}, {"md", 13}, {"lg", 20}};
        // The limit of 32 holds for md and comes before the scaling: 32 gives 19.2 -> 19 and 51.2
        // -> 51, so lg may pass 32.
        QTest::newRow("md 40 clamped") << QJsonValue(40) << QJsonObject{{"sm", 19}, {"md", 32}, {"lg", 51}};
        QTest::newRow("negative clamped") << QJsonValue(-3) << QJsonObject{{"sm", 0}, {"md", 0}, {"lg", 0}};
        QTest::newRow("text ignored") << QJsonValue("12") << QJsonObject{{"sm", 6}, {"md", 10}, {"lg", 16}};
    }
    void radius()
    {
        QFETCH(QJsonValue, loaded);
        QFETCH(QJsonObject, saved);
        DesignTokens t;
        // A default-built QJsonValue is null, which marks the row that goes through the setter.
        // The other rows load only "md"; sm and lg have to be derived from it.
        if (loaded.isNull())
            t.setRadius(12.5);
        else
            t.apply(QJsonObject{{"radius", QJsonObject{{"md", loaded}}}});
        QCOMPARE(t.toJson().value("radius").toObject(), saved);
    }

    void colorsSavedTrimmedUpper()
    {
        DesignTokens t;
        t.apply(QJsonObject{{"color", QJsonObject{{"primary", "  #aabbcc "}, {"text", 12}}}});
        // Four digits are no full colour, yet they are kept and only put in upper case, so saving
        // does not demand a finished value.
        t.setColor("secondary", "#12ab");
        const QJsonObject color = t.toJson().value("color").toObject();
        QCOMPARE(color.value("primary").toString(), QString("#AABBCC"));
        QCOMPARE(color.value("secondary").toString(), QString("#12AB"));
        // A number is no colour text: the role keeps its own.
        QCOMPARE(color.value("text").toString(), QString("#111827"));
    }

    // Keys this editor does not know come back on save; applying another
    // map (a palette) replaces them; a map of only "theme" empties them but
    // keeps the colours and fonts.
    void extras()
    {
        DesignTokens t;
        // The map carries unknown keys at three levels (top, "color" and "font") beside known keys
        // with unusual values, such as a font outside the choices and the theme "sepia".
        t.apply(QJsonObject{
            {"color", QJsonObject{{"primary", "#010203"}, {"danger", "#FF0000"}}},
            {"font", QJsonObject{{"heading", "Comic Neue, cursive"}, {"mono", "Fira Code"}, {"baseSize", 18}}},
            {"spacing", QJsonArray{4, 8}},
            {"theme", "sepia"}});
        QJsonObject saved = t.toJson();
        QCOMPARE(saved.value("spacing").toArray(), (QJsonArray{4, 8}));
        QCOMPARE(saved.value("color").toObject().value("danger").toString(), QString("#FF0000"));
        QCOMPARE(saved.value("font").toObject().value("mono").toString(), QString("Fira Code"));
        QCOMPARE(saved.value("font").toObject().value("baseSize").toInt(), 18);
        QCOMPARE(saved.value("font").toObject().value("heading").toString(), QString("Comic Neue, cursive"));
        QVERIFY(DesignPalette::fontLabel("Comic Neue, cursive").isEmpty());
        QCOMPARE(saved.value("theme").toString(), QString("sepia"));

        // The palette is applied to a copy, so t still holds the first map for the theme-only step
        // further down.
        DesignTokens palette = t;
        palette.apply(QJsonObject{{"color", QJsonObject{{"primary", "#0A0B0C"}}}});
        saved = palette.toJson();
        QVERIFY(!saved.contains("spacing"));
        QVERIFY(!saved.value("color").toObject().contains("danger"));
        QVERIFY(!saved.value("font").toObject().contains("mono"));
        // A base size of 18 is not carried over either: the palette has no "font", so 16 is back.
        QCOMPARE(saved.value("font").toObject().value("baseSize").toInt(), 16);

        t.apply(QJsonObject{{"theme", "dark"}});
        saved = t.toJson();
        QVERIFY(!t.hasExtras());
        QCOMPARE(saved.value("color").toObject().value("primary").toString(), QString("#010203"));
        QCOMPARE(saved.value("font").toObject().value("heading").toString(), QString("Comic Neue, cursive"));
        QCOMPARE(saved.value("theme").toString(), QString("dark"));
    }

    void emptyMapChangesNothing()
    {
        DesignTokens t;
        // A lone unknown key is enough to make hasExtras() true, so the empty map that follows has
        // something it could wrongly clear.
        t.apply(QJsonObject{{"spacing", 4}});
        t.apply(QJsonObject());
        QVERIFY(t.hasExtras());
    }

    void firstFamily_data()
    {
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QString>("family");
        // In the raw string the outer parentheses are delimiters, so the stack starts with a quote
        // mark, which must not end up in the family name.
        QTest::newRow("quoted") << R"("PT Sans", system-ui, sans-serif)"
                                << "PT Sans";
        QTest::newRow("plain") << "Inter, system-ui"
                               << "Inter";
        QTest::newRow("single") << "  Georgia "
                                << "Georgia";
    }
    void firstFamily()
    {
        QFETCH(QString, stack);
        QFETCH(QString, family);
        QCOMPARE(DesignPalette::firstFamily(stack), family);
    }

    // The swatches of a brief follow the "color" map's own order (its keys
    // in byte order), not the palette's roles; a value that is no text is empty.
    void colorValuesInMapOrder()
    {
        // QJsonObject sorts its keys, and upper case comes before lower case: Zebra, accent2, bad,
        // primary, text. The number under "bad" still takes its place as an empty string.
        const QJsonObject colors{
            {"text", "#111111"}, {"accent2", "#222222"}, {"primary", "#333333"}, {"Zebra", "#444444"}, {"bad", 12}};
        QCOMPARE(DesignPalette::colorValues(colors, 8), (QStringList{"#444444", "#222222", "", "#333333", "#111111"}));
        // The second argument caps the list from the front; with 8 the five values all fit.
        QCOMPARE(DesignPalette::colorValues(colors, 2), (QStringList{"#444444", "#222222"}));
    }
};

QTEST_GUILESS_MAIN(TestDesignTokens)
#include "tst_design_tokens.moc"
