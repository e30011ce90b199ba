// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/state_error.h"
#include "services/prototype/mockup_doc.h"
#include "services/prototype/ordered_json.h"

#include <QCborArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Feeds JSON texts to the mockup document model and checks what it reads, refuses, numbers, finds,
// copies and writes. Most tests go through the two helpers: one parses a byte string into a
// document, the other writes it back compactly, so a whole tree can be compared as one literal.
// Where a test has several cases, its _data method fills a table and the method of the same name
// runs once per row. Each test builds its own documents, so no state passes between them and their
// order doesn't matter. The last tests exercise the ordered JSON reader and writer directly.
MockupDoc docOf(const QByteArray &text)
{
    return MockupDoc::parse(text);
}

// Passing false leaves out indentation, so the result can be compared byte for byte with the
// one-line literals in the tables.
QByteArray compact(const MockupDoc &doc)
{
    return doc.toJsonText(false);
}

} // namespace

class TestMockupDoc : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs an input with the exact text expected back. Together they pin the defaults: a
    // missing title becomes "", a missing platform "web" and a missing root an empty "page" node.
    // Props are written even when empty, while children and action are left out when there is
    // nothing in them.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{\"title\":\"\",\"screens\":[]}");
        QTest::newRow("screen without root")
            << QByteArray("{\"screens\":[{\"id\":\"s1\"}]}")
            << QByteArray("{\"title\":\"\",\"screens\":[{\"id\":\"s1\",\"title\":\"\",\"platform\":\"web\",\"root\":{"
                          "\"id\":\"\",\"type\":\"page\",\"props\":{}}}]}");
        // An action without a goto counts as no action, so the key disappears on writing instead
        // of coming back as an empty object.
        QTest::newRow("node without children or goto")
            << QByteArray("{\"screens\":[{\"root\":{\"type\":\"page\",\"children\":[{\"id\":\"b\",\"type\":\"button\","
                          "\"action\":{}}]}}]}")
            << QByteArray("{\"title\":\"\",\"screens\":[{\"id\":\"\",\"title\":\"\",\"platform\":\"web\",\"root\":{"
                          "\"id\":\"\",\"type\":\"page\",\"props\":{},\"children\":[{\"id\":\"b\",\"type\":\"button\","
                          "\"props\":{}}]}}]}");
        QTest::newRow("goto written as action")
            << QByteArray("{\"screens\":[{\"root\":{\"type\":\"page\",\"action\":{\"goto\":\"s2\"}}}]}")
            << QByteArray("{\"title\":\"\",\"screens\":[{\"id\":\"\",\"title\":\"\",\"platform\":\"web\",\"root\":{"
                          "\"id\":\"\",\"type\":\"page\",\"props\":{},\"action\":{\"goto\":\"s2\"}}}]}");
        // A child that isn't an object is skipped without an error: the 1 vanishes and the text
        // node becomes the first child.
        QTest::newRow("children holding 1 and an object")
            << QByteArray("{\"screens\":[{\"root\":{\"type\":\"page\",\"children\":[1,{\"type\":\"text\"}]}}]}")
            << QByteArray("{\"title\":\"\",\"screens\":[{\"id\":\"\",\"title\":\"\",\"platform\":\"web\",\"root\":{"
                          "\"id\":\"\",\"type\":\"page\",\"props\":{},\"children\":[{\"id\":\"\",\"type\":\"text\","
                          "\"props\":{}}]}}]}");
        // Tables' key order on writing, props in the order read; numbers as ids
        // read as their text.
        QTest::newRow("written key order")
            << QByteArray("{\"screens\":[{\"root\":{\"props\":{\"zeta\":1,\"alpha\":[2,\"b\"],\"mid\":{\"y\":1,\"x\":2}"
                          "},\"type\":\"page\",\"id\":5}}],\"title\":\"T\"}")
            << QByteArray(
                   "{\"title\":\"T\",\"screens\":[{\"id\":\"\",\"title\":\"\",\"platform\":\"web\",\"root\":{\"id\":"
                   "\"5\",\"type\":\"page\",\"props\":{\"zeta\":1,\"alpha\":[2,\"b\"],\"mid\":{\"y\":1,\"x\":2}}}}]}");
        // Null reads like a missing key, even for root, and the stray 3 among the screens is
        // dropped. One screen with all defaults remains.
        QTest::newRow("null fields and non-object screens")
            << QByteArray("{\"title\":null,\"screens\":[3,{\"id\":null,\"platform\":null,\"root\":null}]}")
            << QByteArray("{\"title\":\"\",\"screens\":[{\"id\":\"\",\"title\":\"\",\"platform\":\"web\",\"root\":{"
                          "\"id\":\"\",\"type\":\"page\",\"props\":{}}}]}");
    }
    void roundTrip()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, written);
        const MockupDoc doc = docOf(input);
        QCOMPARE(compact(doc), written);
        // The plain map form carries the same content.
        QCOMPARE(doc.toJson(), QJsonDocument::fromJson(written).object());
        // Only the sizes are compared, because QJsonObject keeps its keys sorted. Props read as
        // zeta, alpha, mid come back as alpha, mid, zeta: the same number of bytes in another
        // order.
        QCOMPARE(compact(MockupDoc::fromJson(doc.toJson())).size(), written.size());
    }

    // The second column is a fragment the error message must contain, so a user can tell which key
    // is at fault. Unlike a null or a stray array element, a wrong kind in one of these places
    // refuses the whole document.
    void wrongKindsFailClearly_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("key");
        QTest::newRow("screens") << QByteArray("{\"screens\":\"x\"}") << "screens";
        QTest::newRow("root") << QByteArray("{\"screens\":[{\"root\":[1]}]}") << "root";
        QTest::newRow("props") << QByteArray("{\"screens\":[{\"root\":{\"props\":\"a\"}}]}") << "props";
        QTest::newRow("children") << QByteArray("{\"screens\":[{\"root\":{\"children\":{}}}]}") << "children";
        QTest::newRow("action") << QByteArray("{\"screens\":[{\"root\":{\"children\":[{\"action\":\"s2\"}]}}]}")
                                << "action";
        QTest::newRow("not json") << QByteArray("{\"screens\": [") << "JSON";
        // This is valid JSON, but the top level has to be an object, so it is reported in the same
        // way as text that can't be parsed.
        QTest::newRow("an array") << QByteArray("[]") << "JSON";
    }
    void wrongKindsFailClearly()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, key);
        // QFAIL is reached only if parsing accepts the input. An exception of another type isn't
        // caught here and so fails the test too.
        try {
            docOf(input);
            QFAIL("no error");
        } catch (const StateError &e) {
            QVERIFY2(e.message().contains(key), qPrintable(e.message()));
            QVERIFY(e.message().startsWith(QStringLiteral("Документ прототипа")));
        }
    }

    // One counter serves all types: in the plain case the text takes 1 and the button 2, not
    // button-1. If text-1 is already used on another screen, the text moves on to 2 and the button
    // to 3.
    void ensureIds_data()
    {
        QTest::addColumn<bool>("textOneElsewhere");
        QTest::addColumn<QString>("textId");
        QTest::addColumn<QString>("buttonId");
        QTest::newRow("example") << false << "text-1"
                                 << "button-2";
        QTest::newRow("text-1 elsewhere") << true << "text-2"
                                          << "button-3";
    }
    void ensureIds()
    {
        QFETCH(bool, textOneElsewhere);
        QFETCH(QString, textId);
        QFETCH(QString, buttonId);
        // The taken id sits on the second screen, after the node that needs a number. The row
        // passes only if ids are gathered from the whole document before any is handed out.
        QByteArray second = textOneElsewhere ? ",{\"id\":\"s2\",\"root\":{\"id\":\"text-1\",\"type\":\"text\"}}" : "";
        // The four children cover a missing id, an id of one blank, which counts as missing, and
        // two nodes that share a given id.
        MockupDoc doc
            = docOf("{\"screens\":[{\"id\":\"s1\",\"root\":{\"id\":\"page-1\",\"type\":\"page\",\"children\":["
                    "{\"type\":\"text\"},{\"id\":\" "
                    "\",\"type\":\"button\"},{\"id\":\"dup\",\"type\":\"a\"},{\"id\":\"dup\",\"type\":\"b\"}]}}"
                    + second + "]}");
        doc.ensureIds();
        const auto &kids = doc.screens[0]->root->children;
        QCOMPARE(doc.screens[0]->root->id, QStringLiteral("page-1"));
        QCOMPARE(kids[0]->id, textId);
        QCOMPARE(kids[1]->id, buttonId);
        // Shared given ids stay shared; screen ids are untouched.
        QCOMPARE(kids[2]->id, QStringLiteral("dup"));
        QCOMPARE(kids[3]->id, QStringLiteral("dup"));
        QCOMPARE(doc.screens[0]->id, QStringLiteral("s1"));
    }

    // An id is formed from the type and a number. If the pattern were filled by successive arg()
    // calls, a type of "%1" would itself be taken for a marker and replaced by the number. The
    // expected "%1-1" shows that the type goes in literally.
    void ensureIdsDoesNotTakeArgumentMarkers()
    {
        MockupDoc doc
            = docOf("{\"screens\":[{\"root\":{\"id\":\"p\",\"type\":\"%2\",\"children\":[{\"type\":\"%1\"}]}}]}");
        doc.ensureIds();
        QCOMPARE(doc.screens[0]->root->children[0]->id, QStringLiteral("%1-1"));
    }

    // The id "x" is used on both screens, as a card on the first and a text on the second, so the
    // test can tell which match is returned.
    void locate()
    {
        const MockupDoc doc = docOf("{\"screens\":["
                                    "{\"id\":\"a\",\"root\":{\"id\":\"root-a\",\"type\":\"page\",\"children\":[{\"id\":"
                                    "\"x\",\"type\":\"card\",\"children\":[{\"id\":\"deep\",\"type\":\"text\"}]}]}},"
                                    "{\"id\":\"b\",\"root\":{\"id\":\"root-b\",\"type\":\"page\",\"children\":[{\"id\":"
                                    "\"x\",\"type\":\"text\"}]}}]}");
        const auto root = doc.locate(QStringLiteral("root-b"));
        QVERIFY(root);
        // Addresses are compared, not contents: the result has to point into the document itself.
        // It is therefore usable only while those nodes exist.
        QCOMPARE(root->node, doc.screens[1]->root.get());
        QCOMPARE(root->parent, nullptr);
        QCOMPARE(root->screen, doc.screens[1].get());
        // With a repeated id the first match in document order wins, here the card on screen "a".
        const auto twice = doc.locate(QStringLiteral("x"));
        QVERIFY(twice);
        QCOMPARE(twice->screen, doc.screens[0].get());
        QCOMPARE(twice->node->type, QStringLiteral("card"));
        const auto deep = doc.locate(QStringLiteral("deep"));
        QVERIFY(deep);
        // The parent is the direct one, the card, and not the root of the screen.
        QCOMPARE(deep->parent, twice->node);
        QVERIFY(!doc.locate(QStringLiteral("none")));
        QCOMPARE(doc.screenById(QStringLiteral("b")), doc.screens[1].get());
        QCOMPARE(doc.screenById(QStringLiteral("c")), nullptr);
    }

    // Each row stores one value and lists how the four accessors read it. None of them fails on an
    // unsuitable value: the number falls back, the flag is false and the list is empty.
    void accessors_data()
    {
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<QStringList>("items");
        // Matches the fallback that accessors() passes to number(), so -99 in a row means that the
        // value couldn't be read as a whole number.
        const qint64 fb = -99;
        QTest::newRow("12.7") << QCborValue(12.7) << "12.7" << qint64(12) << false << QStringList();
        // The fraction is cut off towards zero: -12.7 gives -12, where rounding down would give
        // -13.
        QTest::newRow("-12.7") << QCborValue(-12.7) << "-12.7" << qint64(-12) << false << QStringList();
        QTest::newRow("text 12") << QCborValue(QStringLiteral("12")) << "12" << qint64(12) << false << QStringList();
        QTest::newRow("text 12px") << QCborValue(QStringLiteral("12px")) << "12px" << fb << false << QStringList();
        // Blanks around the digits are ignored for the number but kept in the text.
        QTest::newRow("text blank -3") << QCborValue(QStringLiteral(" -3 ")) << " -3 " << qint64(-3) << false
                                       << QStringList();
        QTest::newRow("true") << QCborValue(true) << "true" << fb << true << QStringList();
        // Only a real boolean sets the flag; the word "true" as text doesn't.
        QTest::newRow("text true") << QCborValue(QStringLiteral("true")) << "true" << fb << false << QStringList();
        QTest::newRow("1e300") << QCborValue(1e300) << "1e+300" << fb << false << QStringList();
        // The lowest qint64 is about -9.22e18, so this double can't be converted and the fallback
        // is used instead of an out-of-range cast.
        QTest::newRow("-1e19") << QCborValue(-1e19) << "-1e+19" << fb << false << QStringList();
        // JSON has no NaN or infinity, so both read as the text "null". A real null, further down,
        // gives the caller's fallback text instead.
        QTest::newRow("NaN") << QCborValue(std::numeric_limits<double>::quiet_NaN()) << "null" << fb << false
                             << QStringList();
        QTest::newRow("infinity") << QCborValue(std::numeric_limits<double>::infinity()) << "null" << fb << false
                                  << QStringList();
        QTest::newRow("text beyond 64 bits") << QCborValue(QStringLiteral("99999999999999999999"))
                                             << "99999999999999999999" << fb << false << QStringList();
        QTest::newRow("null") << QCborValue(nullptr) << "FALLBACK" << fb << false << QStringList();
        // A text is not split at commas: items() gives a list only for an array.
        QTest::newRow("text a,b") << QCborValue(QStringLiteral("a,b")) << "a,b" << fb << false << QStringList();
        // As text, an array becomes compact JSON. As items, each element is turned into text by
        // itself, and a null inside becomes "null" instead of being dropped, which keeps the
        // positions.
        QTest::newRow("list 1 a null") << QCborValue(QCborArray{1, QStringLiteral("a"), nullptr}) << "[1,\"a\",null]"
                                       << fb << false << QStringList{"1", "a", "null"};
    }
    void accessors()
    {
        QFETCH(QCborValue, value);
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QFETCH(bool, flag);
        QFETCH(QStringList, items);
        MockupNode node(QStringLiteral("n"), QStringLiteral("text"));
        node.props.insert(QStringLiteral("v"), value);
        QCOMPARE(node.text(QStringLiteral("v"), QStringLiteral("FALLBACK")), text);
        QCOMPARE(node.number(QStringLiteral("v"), -99), number);
        QCOMPARE(node.flag(QStringLiteral("v")), flag);
        QCOMPARE(node.items(QStringLiteral("v")), items);
        // A missing key reads as null.
        QCOMPARE(node.text(QStringLiteral("absent")), QString());
        QCOMPARE(node.number(QStringLiteral("absent")), qint64(0));
        QCOMPARE(node.flag(QStringLiteral("absent"), true), true);
    }

    // Checks both directions, since a copy sharing nodes or props with its source would pass a
    // test that changes just one of them.
    void copyIsIndependentBothWays()
    {
        MockupDoc doc = docOf("{\"title\":\"T\",\"screens\":[{\"id\":\"s1\",\"root\":{\"id\":\"p\",\"type\":\"page\","
                              "\"props\":{\"b\":1,\"a\":2},"
                              "\"children\":[{\"id\":\"t\",\"type\":\"text\",\"props\":{\"text\":\"hi\"},\"action\":{"
                              "\"goto\":\"s1\"}}]}}]}");
        const QByteArray before = compact(doc);
        MockupDoc copy = doc.copy();
        QCOMPARE(compact(copy), before);

        doc.screens[0]->root->children[0]->props.insert(QStringLiteral("text"), QStringLiteral("changed"));
        doc.screens[0]->root->children.push_back(
            std::make_unique<MockupNode>(QStringLiteral("n"), QStringLiteral("text")));
        doc.title = QStringLiteral("other");
        QCOMPARE(compact(copy), before);

        // Props changed in place on the copy leave the source alone.
        copy.screens[0]->root->props.insert(QStringLiteral("b"), 99);
        QCOMPARE(doc.screens[0]->root->number(QStringLiteral("b")), qint64(1));

        // Clearing the second copy destroys its nodes; the source must still write the same text
        // afterwards.
        MockupDoc again = doc.copy();
        const QByteArray changed = compact(doc);
        again.screens.clear();
        QCOMPARE(compact(doc), changed);
    }

    void deepAndLargeDocuments()
    {
        // As deep as nesting allows (two levels per node), and 5,000 nodes wide.
        QByteArray deep = "{\"screens\":[{\"root\":";
        // Each column opens an object and an array, so 500 of them nest 1,000 levels, plus a few
        // for the enclosing screen and the innermost text.
        const int levels = 500;
        for (int i = 0; i < levels; ++i)
            deep += "{\"type\":\"column\",\"children\":[";
        deep += "{\"type\":\"text\"}";
        for (int i = 0; i < levels; ++i)
            deep += "]}";
        deep += "}]}";
        MockupDoc doc = docOf(deep);
        doc.ensureIds();
        // Parents are numbered before their children: the columns take 1 to 500, which leaves 501
        // for the innermost text.
        QVERIFY(doc.locate(QStringLiteral("text-501")));
        QCOMPARE(compact(doc.copy()), compact(doc));

        MockupDoc wide;
        wide.screens.push_back(std::make_unique<MockupScreen>());
        for (int i = 0; i < 5000; ++i)
            wide.screens[0]->root->children.push_back(std::make_unique<MockupNode>(QString(), QStringLiteral("text")));
        wide.ensureIds();
        // The root of the new screen has no id either and takes 1, so the 5,000 children get 2 to
        // 5001.
        QCOMPARE(wide.screens[0]->root->children.back()->id, QStringLiteral("text-5001"));
        QCOMPARE(wide.copy().screens[0]->root->children.size(), std::size_t(5000));

        // Beyond the reader's nesting limit: refused, no crash.
        QByteArray tooDeep(2000, '[');
        tooDeep += QByteArray(2000, ']');
        QVERIFY(OrderedJson::parse(tooDeep).isUndefined());
    }

    void orderedTextReadsEscapesAndNumbers()
    {
        QString error;
        const QCborValue v
            = OrderedJson::parse("{\"s\":\"a\\\"\\u00e9\\ud83d\\ude00\\n\",\"i\":-5,\"d\":1.5,\"e\":2e3}", &error);
        QVERIFY2(v.isMap(), qPrintable(error));
        const QCborMap m = v.toMap();
        QCOMPARE(m.value(QStringLiteral("s")).toString(), QStringLiteral("a\"é\U0001F600\n"));
        QCOMPARE(m.value(QStringLiteral("i")).toInteger(), qint64(-5));
        QCOMPARE(m.value(QStringLiteral("d")).toDouble(), 1.5);
        QCOMPARE(m.value(QStringLiteral("e")).toDouble(), 2000.0);
        // Qt's own parser reads the written text back, so a mistake shared by the reader and the
        // writer here can't hide itself.
        QCOMPARE(QJsonDocument::fromJson(OrderedJson::write(v)).object().value(QStringLiteral("s")).toString(),
                 m.value(QStringLiteral("s")).toString());
        // Text after a complete value makes the whole input invalid; the part before it is not
        // returned.
        QVERIFY(OrderedJson::parse("{\"a\":1} x").isUndefined());
        // JSON allows control characters in a string only as escapes, so the raw byte 1 is
        // refused.
        QVERIFY(OrderedJson::parse("\"\x01\"").isUndefined());
    }
};

// Runs under QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestMockupDoc)
#include "tst_mockup_doc.moc"
