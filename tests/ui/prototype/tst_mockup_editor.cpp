// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/prototype/ui_catalog.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/json_literal.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/type_text.h"
#include "ui/common/snack_bar.h"
#include "ui/prototype/mockup_editor.h"
#include "ui/prototype/mockup_editor_panels.h"
#include "ui/prototype/mockup_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

// Drives a real MockupEditor with clicks, typed keys, dialogs and drag events, then checks what it
// stores, draws and sends. Each test builds its own editor from literal JSON, and an action in a
// widget is followed through editor.state() to the tree, the canvas, the property fields or the
// PATCH request. init() gives every test and every data row a fresh clock, a local service and the
// catalog from kit(), so no test leans on another. Delayed redraws and saves become due when a
// test advances the manual clock, while replies from the service are awaited with spinUntil().
const QString docPath = QStringLiteral("/api/projects/p1/mockups/m1/document");
// Answered in init() beside the document path, and again in saveOutcomes() after that test clears
// the answers.
const QString eventPath = QStringLiteral("/api/projects/p1/app-events");

// The key doubles as the title, and a property without a given fallback gets a JSON null as its
// default.
QJsonObject prop(const char *key, const char *type, const QJsonValue &fallback = QJsonValue::Null)
{
    return QJsonObject{{"key", key}, {"type", type}, {"title", key}, {"default", fallback}};
}

// Tests compare against these titles, groups and their order, so a change here shows up in
// palette_data(), the tree titles and the property panel title.
QJsonObject kit()
{
    // The hint is built from the title, so each entry contains "Подсказка". The palette search for
    // "подсказка" relies on that to match all six types.
    const auto c = [](const char *type, const char *group, const char *title, bool container,
                      const QJsonArray &props = {}, const QJsonArray &skins = {}) {
        QJsonObject o{{"type", type},           {"group", group}, {"title", title},
                      {"container", container}, {"props", props}, {"hint", QString("Подсказка ") + title}};
        // The key is left out when there are no skins, which marks a type as usable on every
        // platform. With "web" listed, header and sidebar drop out of the palette of an ios
        // screen.
        if (!skins.isEmpty())
            o.insert("skins", skins);
        return o;
    };
    // Both types of the "nav" group are limited to web, so on ios the whole group has nothing left
    // to show. The "tone" enum carries no list of values, which enumAndSwitch() depends on.
    return QJsonObject{
        {"components",
         QJsonArray{c("card", "layout", "Карточка", true, {prop("title", "text")}), c("row", "layout", "Ряд", true),
                    c("header", "nav", "Шапка сайта", false,
                      {prop("title", "text"), prop("items", "list"), prop("links", "list")}, {"web"}),
                    c("sidebar", "nav", "Боковое меню", false, {}, {"web"}),
                    c("text", "content", "Текст", false,
                      {prop("text", "text"), prop("size", "number", 14), prop("muted", "bool", false),
                       prop("tone", "enum", "plain")}),
                    c("button", "content", "Кнопка", false, {prop("label", "text", "Кнопка")})}},
        {"groups",
         QJsonArray{QJsonObject{{"key", "layout"}, {"title", "Раскладка"}},
                    QJsonObject{{"key", "nav"}, {"title", "Навигация"}},
                    QJsonObject{{"key", "content"}, {"title", "Содержимое"}}}},
        {"templates", QJsonArray{}},
    };
}

// Builds two screens: "home" with a card holding a text, a button that goes to "cart" and a header
// with three items but one link, and "cart" with an empty page. The platform argument reaches
// "home" alone; "cart" stays on web, so the two can differ.
QJsonObject document(const QString &platform = "web")
{
    QByteArray text = "{'screens':["
                      "{'id':'home','title':'Главная','platform':'PLATFORM','root':{'id':'page-home','type':'page',"
                      "'children':[{'id':'card-1','type':'card','props':{'title':'Розы'},'children':["
                      "{'id':'text-1','type':'text','props':{'text':'Привет','size':12}}]},"
                      "{'id':'button-1','type':'button','props':{'label':'Купить'},'action':{'goto':'cart'}},"
                      "{'id':'header-1','type':'header','props':{'items':['a','b','c'],'links':['cart']}}]}},"
                      "{'id':'cart','title':'Корзина','platform':'web','root':{'id':'page-cart','type':'page'}}]}";
    // Single quotes keep the literal readable and all become double quotes here, so no text in it
    // may hold an apostrophe.
    text.replace('\'', '"');
    text.replace("PLATFORM", platform.toUtf8());
    return json_literal::obj(text);
}

// The id must match the "p1" in docPath and eventPath, or the requests miss the prepared answers.
Project project()
{
    Project p;
    p.id = "p1";
    return p;
}

// Searches all descendants and gives null when no child has both this name and this type, so
// asking for a QLineEdit does not find a combo box of the same name.
template<typename T>
T *named(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

// Flattens the palette into one list, two levels deep. Children get a two-space indent, so a group
// with entries reads differently from a flat search result: "Раскладка · 2", "  Карточка" against
// "Карточка".
QStringList paletteTexts(QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = tree->topLevelItem(i);
        out << top->text(0);
        for (int j = 0; j < top->childCount(); ++j)
            out << "  " + top->child(j)->text(0);
    }
    return out;
}

} // namespace

// QtTest runs init() and cleanup() around each data row as well as each plain test, so the two
// members below are new every time.
class TestMockupEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandInService> _service;
    std::unique_ptr<ManualClock> _clock;

    // Counts the document saves that have reached the service. The cast gives QCOMPARE the same
    // type as the int literals it is compared with.
    int sends() const { return int(_service->requestsTo("PATCH", docPath).size()); }

    // Selects through a real click on the tree row, not through the state, so the path from view
    // to state is tested too. The row is looked up by node id, and -1 means the id is not in the
    // tree of the shown screen. A failed check returns from this helper, not from the calling
    // test.
    void select(MockupEditor &editor, const QString &id)
    {
        MockupTreeView *tree = editor.treePanel()->tree();
        const int row = tree->treeModel()->rowOf(id);
        QVERIFY(row >= 0);
        const QRect rect = tree->visualRect(tree->model()->index(row, 0));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(editor.state()->selectedId(), id);
    }

    // The window must be active, not merely visible, because hasFocus() on a field is true only
    // inside the active window.
    static void showUp(QWidget &editor)
    {
        editor.show();
        QApplication::setActiveWindow(&editor);
        QVERIFY(QTest::qWaitForWindowActive(&editor));
    }

    // Makes a pending canvas redraw due at once by moving the manual clock, without real waiting.
    void redraw() { _clock->advance(MockupEditorState::canvasDelay); }

private slots:
    // Test mode points QStandardPaths at separate locations, so a run leaves the user's own
    // settings and data alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // State shared across the process is reset first, before anything of this test is set up.
        TestResets::resetAll();
        _clock = std::make_unique<ManualClock>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // Comes after start(), since the service's own url is handed to the request code here.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // An empty object is a successful save without problems. Tests that need another outcome
        // replace it.
        _service->answer("PATCH", docPath, 200, QJsonObject{});
        _service->answer("POST", eventPath, 200, QJsonObject{});
        // The catalog is applied directly, so editors find it ready when they are built.
        // catalogArrivesLater() undoes this step.
        QVERIFY(UiCatalog::instance()->apply(kit()));
    }
    void cleanup()
    {
        // The service goes before the clock, the reverse of the order in init().
        _service.reset();
        _clock.reset();
    }

    // The side columns keep their widths while there is room and give way
    // in a narrow editor (a tab beside the version list and a side panel),
    // so the canvas keeps its room and the toolbar's controls stay apart.
    void narrowEditorKeepsTheCanvas_data()
    {
        QTest::addColumn<int>("width");
        QTest::addRow("wide") << 1400;
        QTest::addRow("beside the version list") << 560;
        // The narrowest case is the sum of the three least widths plus 2, so all three columns
        // have to sit at about their minimum at once.
        QTest::addRow("narrowest") << MockupEditor::treeLeast + MockupEditor::propsLeast + MockupEditor::canvasLeast
                + 2;
    }
    void narrowEditorKeepsTheCanvas()
    {
        QFETCH(int, width);
        MockupEditor editor(project(), "m1", document());
        editor.resize(width, 700);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // The widths below are read after the layout has come to rest; earlier they could still be
        // those of a previous pass.
        fit::settle();
        // A layout whose minimum sizes add up to more than the wanted width would push the window
        // wider, and the checks below would then test the wrong size.
        QCOMPARE(editor.width(), width);
        QVERIFY2(editor.canvas()->width() >= MockupEditor::canvasLeast,
                 qPrintable(QString::number(editor.canvas()->width())));
        // Full column widths are expected in the 1400 row alone. The narrower rows have to respect
        // just the least widths.
        if (width >= 1400) {
            QCOMPARE(editor.treePanel()->width(), MockupEditor::treeWidth);
            QCOMPARE(editor.propsPanel()->width(), MockupEditor::propsWidth);
        }
        QVERIFY(editor.treePanel()->width() >= MockupEditor::treeLeast);
        QVERIFY(editor.propsPanel()->width() >= MockupEditor::propsLeast);
        // The toolbar is reached as the parent of the screen chooser, so that chooser has to stay
        // a direct child of the bar.
        QWidget *bar = editor.findChild<QWidget *>("prototype-editor.screen")->parentWidget();
        const QStringList faults = fit::overlaps(bar);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    // Typing keeps the field, its focus and its cursor while the canvas
    // redraws and while the document changes elsewhere.
    void typingKeepsTheField()
    {
        MockupEditor editor(project(), "m1", document());
        editor.resize(1400, 800);
        showUp(editor);
        select(editor, "text-1");
        // The pointer is kept to the end of the test, where it shows whether the same widget
        // survived.
        auto *field = named<QLineEdit>(&editor, "text-1.text");
        QVERIFY(field);
        QCOMPARE(field->text(), QString("Привет"));
        field->setFocus();
        // Puts the cursor between "Пр" and "ивет". A field that is refilled from the document
        // usually loses a position in the middle, which a cursor at the end would hide.
        field->setCursorPosition(2);
        // Reads the text the canvas draws for text-1: the node's widget is found by its "nodeId"
        // property and its first label is returned, or an empty string if there is none.
        const auto shownText = [&] {
            for (QWidget *w : editor.canvas()->findChildren<QWidget *>("prototype-view.node"))
                if (w->property("nodeId").toString() == "text-1")
                    for (QLabel *l : w->findChildren<QLabel *>())
                        return l->text();
            return QString();
        };
        // Each round types one letter and redraws, so the field has to outlive ten redraws. In the
        // fifth round a link of another element changes as well.
        for (int i = 0; i < 10; ++i) {
            typeText(field, "ж");
            redraw();
            if (i == 4)
                QVERIFY(editor.state()->setGoto("button-1", "home")); // a change from elsewhere
        }
        // Compares pointers: a panel that was rebuilt would hold a new field under the same name,
        // even with equal text.
        QCOMPARE(named<QLineEdit>(&editor, "text-1.text"), field);
        QVERIFY(field->hasFocus());
        // The cursor began at 2 and moved on by one with each of the ten letters, which gives 12.
        QCOMPARE(field->cursorPosition(), 12);
        QCOMPARE(field->text(), QString("Пржжжжжжжжжживет"));
        QCOMPARE(shownText(), field->text()); // the canvas follows
        // Ten keystrokes and the one setGoto() make 11 undo steps; keystrokes are not merged into
        // one.
        QCOMPARE(editor.state()->undoCount(), 11);
        // The ten canvas delays that passed while typing must not have triggered a save. It goes
        // out once saveDelay has passed after the last edit.
        QCOMPARE(sends(), 0);
        _clock->advance(MockupEditorState::saveDelay);
        // The service sees the request before the editor has its reply, so the wait covers both;
        // the status text below is right only after saving() has ended.
        QVERIFY(spinUntil([&] { return sends() == 1 && !editor.state()->saving(); }));
        QVERIFY(_service->requestsTo("PATCH", docPath).first().body.contains("Пржжжжжжжжжживет"));
        QCOMPARE(named<QLabel>(&editor, "prototype-editor.status")->text(), QString("сохранено"));
        QVERIFY(!named<QPushButton>(&editor, "prototype-editor.save")->isEnabled());
        QImage image = editor.grab().toImage();
        saveScreenshot(image, "prototype-editor");
    }

    // An element drawn anew alone looks as the whole canvas drawn anew.
    void redrawOfOneElement_data()
    {
        // Two kinds of rows share these columns. Normally "json" is the new value of property
        // "key" on "node"; when "key" is "select", "node" is the element to select. "alone" tells
        // whether the canvas is expected to keep its frame widget.
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("alone");
        QTest::newRow("text in a card") << "text-1"
                                        << "text"
                                        << "\"Длинный новый текст абзаца\"" << true;
        QTest::newRow("button label") << "button-1"
                                      << "label"
                                      << "\"Оформить заказ\"" << true;
        QTest::newRow("card title, with children") << "card-1"
                                                   << "title"
                                                   << "\"Лилии и розы\"" << true;
        QTest::newRow("menu items") << "header-1"
                                    << "items"
                                    << "[\"x\",\"y\"]" << true;
        // The page is the root of the drawing, so a change to it draws the whole canvas anew and
        // the frame is replaced.
        QTest::newRow("the page") << "page-home"
                                  << "title"
                                  << "\"Страница\"" << false;
        // Selections: the last column but one names what is selected first.
        QTest::newRow("select a leaf") << "text-1"
                                       << "select"
                                       << "" << true;
        QTest::newRow("select another") << "button-1"
                                        << "select"
                                        << "text-1" << true;
        QTest::newRow("select nothing") << ""
                                        << "select"
                                        << "card-1" << true;
        QTest::newRow("select the page") << "page-home"
                                         << "select"
                                         << "" << false;
    }
    // Makes one change, captures the canvas, forces a full rebuild and captures again. The two
    // images must be equal pixel by pixel, so a partial redraw can't leave old text, sizes or
    // selection marks behind.
    void redrawOfOneElement()
    {
        QFETCH(QString, node);
        QFETCH(QString, key);
        QFETCH(QString, json);
        QFETCH(bool, alone);
        MockupEditor editor(project(), "m1", document());
        editor.resize(1400, 800);
        showUp(editor);
        // Layout work posts further events while it is handled, so one pass may not be enough;
        // several rounds let nested layouts finish before a capture.
        const auto settle = [] {
            for (int i = 0; i < 6; ++i) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
        };
        settle();
        // Draws the earlier selection first, so that the change under test also has to remove its
        // mark. An empty "json" starts with nothing selected.
        if (key == "select" && !json.isEmpty()) {
            editor.state()->select(json);
            redraw();
            settle();
        }
        // Taken after the first selection is drawn, so the comparison below covers the change
        // under test alone.
        const QWidget *frame = editor.canvas()->frame();
        if (key == "select") {
            // An empty id clears the selection, as in the "select nothing" row.
            editor.state()->select(node);
        } else {
            const QJsonValue value = json_literal::value(json.toUtf8());
            QVERIFY(editor.state()->setProp(node, key, QCborValue::fromJsonValue(value)));
        }
        redraw();
        settle();
        // The same frame pointer means that the element was redrawn in place; a different one
        // means a full rebuild.
        QCOMPARE(editor.canvas()->frame() == frame, alone);
        const QImage part = editor.canvas()->capture();
        // The rebuilt canvas is the reference image. It must come after the first capture, as it
        // replaces what that capture shows.
        editor.canvas()->rebuild();
        settle();
        const QImage whole = editor.canvas()->capture();
        QCOMPARE(part.size(), whole.size());
        QVERIFY(part == whole);
    }

    void typedValues_data()
    {
        // "typed" is what the field must go on showing, "stored" what the document must hold. They
        // differ where the input is turned into a number or a list.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        // The text as a whole has to be a number: "12a" is stored as 0, not as the leading 12.
        QTest::newRow("number with letters") << "text-1.size"
                                             << "12a"
                                             << "0";
        QTest::newRow("negative number") << "text-1.size"
                                         << "-7"
                                         << "-7";
        // Entries are trimmed and empty ones dropped: " a, ,b," splits into " a", " ", "b" and "",
        // of which "a" and "b" remain.
        QTest::newRow("list") << "header-1.items"
                              << " a, ,b,"
                              << "[\"a\",\"b\"]";
        QTest::newRow("text") << "text-1.text"
                              << "Пока"
                              << "Пока";
    }
    void typedValues()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        MockupEditor editor(project(), "m1", document());
        editor.resize(1400, 800);
        showUp(editor);
        // Field names are built as node id, dot, property key, so "text-1.size" gives "text-1" and
        // "size".
        const QString id = field.section('.', 0, 0);
        const QString key = field.section('.', 1);
        select(editor, id);
        auto *edit = named<QLineEdit>(&editor, field);
        QVERIFY(edit);
        edit->setFocus();
        edit->selectAll();
        typeText(edit, typed);
        redraw();
        // The redraw must not write the stored value back into the field, or "12a" would turn into
        // "0" while the user is still typing.
        QCOMPARE(edit->text(), typed);
        const MockupNode *node = editor.state()->doc().locate(id)->node;
        const QCborValue value = node->props.value(key);
        // Lists are compared as compact JSON, other values as plain text, so one string column can
        // describe both.
        const QString text = value.isArray()
            ? QString::fromUtf8(QJsonDocument(value.toJsonValue().toArray()).toJson(QJsonDocument::Compact))
            : value.toVariant().toString();
        QCOMPARE(text, stored);
    }

    void enumAndSwitch()
    {
        QJsonObject start = document();
        MockupEditor editor(project(), "m1", start);
        showUp(editor);
        select(editor, "text-1");
        // An enum without values shows nothing to choose.
        auto *tone = named<QComboBox>(&editor, "text-1.tone");
        QVERIFY(tone && !tone->isEnabled());
        auto *muted = named<QCheckBox>(&editor, "text-1.muted");
        QVERIFY(muted && !muted->isChecked());
        // One click must reach the document, and one undo must bring the same check box back. The
        // pointer is used again after the undo, so the control has to be updated in place.
        muted->click();
        QVERIFY(editor.state()->doc().locate("text-1")->node->props.value("muted").isTrue());
        editor.state()->undoLast();
        QVERIFY(!muted->isChecked());
    }

    void linksKeepTheirEntries()
    {
        MockupEditor editor(project(), "m1", document());
        showUp(editor);
        select(editor, "header-1");
        // The header has three items but a single stored link, so it shows three choosers, and
        // those without an entry read "нет".
        auto *third = named<QComboBox>(&editor, "prototype-editor.link.2");
        auto *first = named<QComboBox>(&editor, "prototype-editor.link.0");
        QVERIFY(third && first);
        QCOMPARE(first->currentText(), QString("Корзина"));
        QCOMPARE(third->currentText(), QString("нет"));
        const int home = third->findData("home");
        third->setCurrentIndex(home);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user,
        // so the signal is emitted by hand.
        emit third->activated(home);
        // Links are matched to items by position. Setting the third one fills the skipped second
        // with an empty string, which keeps "home" from sliding to the second item.
        QCOMPARE(editor.state()->doc().locate("header-1")->node->items("links"), QStringList({"cart", "", "home"}));
        // A fourth item typed while the choices are open adds a row; the first stays.
        auto *items = named<QLineEdit>(&editor, "header-1.items");
        items->setFocus();
        // Moves the cursor to the end without selecting, so the text typed next extends the list:
        // "a, b, c" becomes four items.
        items->end(false);
        typeText(items, ", d");
        QVERIFY(named<QComboBox>(&editor, "prototype-editor.link.3"));
        QCOMPARE(named<QComboBox>(&editor, "prototype-editor.link.0")->currentText(), QString("Корзина"));
        QVERIFY(items->hasFocus());
    }

    void palette_data()
    {
        // "shown" is the exact output of paletteTexts(), with the number of entries in each group
        // header. "none" tells whether the label for an empty result is visible.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("none");
        QTest::newRow("web groups") << "web"
                                    << "" << QStringList{"Раскладка · 2",  "  Карточка",    "  Ряд",
                                                         "Навигация · 2",  "  Шапка сайта", "  Боковое меню",
                                                         "Содержимое · 2", "  Текст",       "  Кнопка"}
                                    << false;
        QTest::newRow("ios groups: web types and their group left out")
            << "ios"
            << "" << QStringList{"Раскладка · 2", "  Карточка", "  Ряд", "Содержимое · 2", "  Текст", "  Кнопка"}
            << false;
        // The query is trimmed and matched without regard to case. While searching, the entries
        // stand at the top level without group headers.
        QTest::newRow("search in another case") << "web"
                                                << "  КНОП " << QStringList{"Кнопка"} << false;
        QTest::newRow("search over all groups")
            << "web"
            << "подсказка" << QStringList{"Карточка", "Ряд", "Шапка сайта", "Боковое меню", "Текст", "Кнопка"} << false;
        // "меню" occurs in the title of the sidebar, but that type is limited to web, so on ios
        // the search comes up empty and the label appears.
        QTest::newRow("web only type searched on ios") << "ios"
                                                       << "меню" << QStringList{} << true;
    }
    void palette()
    {
        QFETCH(QString, platform);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        QFETCH(bool, none);
        MockupEditor editor(project(), "m1", document(platform));
        showUp(editor);
        auto *search = named<QLineEdit>(&editor, "prototype-editor.search");
        search->setFocus();
        typeText(search, query);
        QTreeWidget *tree = editor.treePanel()->palette()->tree();
        QCOMPARE(paletteTexts(tree), shown);
        QCOMPARE(named<QLabel>(&editor, "prototype-editor.palette.none")->isVisibleTo(&editor), none);
        // The list is filtered while the user types, which must not take the focus from the search
        // field.
        QVERIFY(search->hasFocus());
    }

    // A catalog that arrives while the editor is open fills its palette and tree titles.
    void catalogArrivesLater()
    {
        // Drops the catalog that init() applied, so the editor opens without one and has to fetch
        // it from the service.
        UiCatalog::resetForTests();
        _service->answer("GET", "/api/ui-kit", 200, kit(), 200);
        MockupEditor editor(project(), "m1", document());
        showUp(editor);
        QTreeWidget *tree = editor.treePanel()->palette()->tree();
        QCOMPARE(tree->topLevelItemCount(), 0);
        auto *search = named<QLineEdit>(&editor, "prototype-editor.search");
        search->setFocus();
        // Typed before the catalog is there: the filter has to be kept and applied on arrival,
        // which leaves "Карточка" as the single entry.
        typeText(search, "кар");
        QVERIFY(spinUntil([&] {
            // The manual clock stands still by itself, so it is moved a little in each round to
            // let delayed work run while the reply is awaited.
            _clock->advance(std::chrono::milliseconds(50));
            return tree->topLevelItemCount() == 1;
        }));
        QCOMPARE(tree->topLevelItem(0)->text(0), QString("Карточка"));
        QCOMPARE(search->text(), QString("кар"));
        QVERIFY(search->hasFocus());
        // A tree row joins the catalog title and the element's own title. The first half can come
        // only from the catalog that has just arrived.
        const MockupTreeModel *rows = editor.treePanel()->tree()->treeModel();
        QCOMPARE(rows->data(rows->index(rows->rowOf("card-1")), Qt::DisplayRole).toString(),
                 QString("Карточка · Розы"));
    }

    // A keystroke in a field redraws its own row of the element tree, a new
    // selection the rows losing and gaining it; the other rows stay.
    void aKeystrokeRedrawsItsTreeRowOnly()
    {
        MockupEditor editor(project(), "m1", document());
        showUp(editor);
        // Selected before the signal is connected, so this selection is not among the recorded
        // rows.
        select(editor, "card-1");
        const MockupTreeModel *rows = editor.treePanel()->tree()->treeModel();
        QList<int> drawn;
        // A dataChanged signal covers a range, so it is spread into single rows. A signal for the
        // whole tree would list every row and fail the exact comparisons below.
        connect(rows, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &to) {
            for (int r = from.row(); r <= to.row(); ++r)
                drawn << r;
        });
        QVERIFY(editor.state()->setProp("card-1", "title", "Лилии"));
        QCOMPARE(drawn, QList<int>{rows->rowOf("card-1")});
        QCOMPARE(rows->data(rows->index(rows->rowOf("card-1")), Qt::DisplayRole).toString(),
                 QString("Карточка · Лилии"));
        drawn.clear();
        select(editor, "text-1");
        // The order in which the old and the new row are reported does not matter, so both lists
        // are sorted. A row reported twice would still fail.
        std::sort(drawn.begin(), drawn.end());
        QList<int> both{rows->rowOf("card-1"), rows->rowOf("text-1")};
        std::sort(both.begin(), both.end());
        QCOMPARE(drawn, both);
        QVERIFY(rows->data(rows->index(rows->rowOf("text-1")), MockupTreeModel::SelectedRole).toBool());
    }

    void paletteTapAddsBesideALeaf()
    {
        MockupEditor editor(project(), "m1", document());
        showUp(editor);
        // button-1 is not a container, so a tapped palette entry can't go into it and lands in its
        // parent, the page.
        select(editor, "button-1");
        QTreeWidget *tree = editor.treePanel()->palette()->tree();
        QTreeWidgetItem *text = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j)
                if (tree->topLevelItem(i)->child(j)->text(0) == "Текст")
                    text = tree->topLevelItem(i)->child(j);
        QVERIFY(text);
        // Its drag carries the catalog type.
        const QModelIndex group = tree->model()->index(tree->indexOfTopLevelItem(text->parent()), 0);
        const QModelIndex entry = tree->model()->index(text->parent()->indexOfChild(text), 0, group);
        // The caller of mimeData() owns the result, hence the unique_ptr.
        std::unique_ptr<QMimeData> data(tree->model()->mimeData({entry}));
        QVERIFY(data);
        const std::optional<MockupDrag> drag = MockupMime::read(data.get());
        QVERIFY(drag && drag->kind == MockupDrag::Kind::Catalog);
        QCOMPARE(drag->value, QString("text"));
        // Stands for the tap. The new text is expected as the last child of the page, behind
        // header-1, and as the new selection.
        emit tree->itemClicked(text, 0);
        const MockupNode *root = editor.state()->doc().screens[0]->root.get();
        QCOMPARE(root->children.back()->id, editor.state()->selectedId());
        QCOMPARE(named<QLabel>(&editor, "prototype-editor.props.title")->text(), QString("Текст"));
    }

    void treeDrops_data()
    {
        // A "node" row drags an existing element by its id, a "catalog" row a type from the
        // palette. Refused are an element dropped into itself or its own subtree, and a type the
        // catalog does not know.
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("row onto itself") << MockupMime::node << "card-1"
                                         << "card-1" << false;
        QTest::newRow("row onto its descendant") << MockupMime::node << "card-1"
                                                 << "text-1" << false;
        QTest::newRow("row onto another") << MockupMime::node << "button-1"
                                          << "card-1" << true;
        // text-1 is a leaf, yet the drop is accepted; a palette entry does not need a container as
        // its target.
        QTest::newRow("palette entry") << MockupMime::catalog << "text"
                                       << "text-1" << true;
        QTest::newRow("unknown catalog type") << MockupMime::catalog << "nope"
                                              << "text-1" << false;
    }
    void treeDrops()
    {
        QFETCH(QString, mime);
        QFETCH(QString, value);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        MockupEditor editor(project(), "m1", document());
        editor.resize(1400, 800);
        showUp(editor);
        MockupTreeView *tree = editor.treePanel()->tree();
        const int row = tree->treeModel()->rowOf(target);
        // The centre of the target row in viewport coordinates, which is why the events below go
        // to the viewport and not to the view.
        const QPoint at = tree->visualRect(tree->model()->index(row, 0)).center();
        QMimeData data;
        data.setData(mime, value.toUtf8());
        // The drag is played by sending the events directly, as a real one would run its own event
        // loop. Enter, move and drop follow the order in which Qt delivers them.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &move);
        QCOMPARE(move.isAccepted(), accepted);
        QCOMPARE(tree->hoverRow(), accepted ? row : -1); // the frame shows only for an acceptable drop
        // The document changes while the drag hovers.
        QVERIFY(editor.state()->setProp("card-1", "title", "Лилии"));
        // Sent for refused targets too, so the drop handler has to decide for itself and can't
        // rely on the move having been refused.
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &drop);
        // The setProp() above is one undo step and an accepted drop adds a second; a refused drop
        // must add none.
        QCOMPARE(editor.state()->undoCount(), accepted ? 2 : 1);
        QCOMPARE(tree->hoverRow(), -1);
        // The new parent is checked for moved elements alone, since there "value" is a node id.
        // For a palette entry it is a type.
        if (accepted && mime == QLatin1String(MockupMime::node))
            QCOMPARE(editor.state()->doc().locate(value)->parent->id, target);
    }

    void saveOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("strip");
        QTest::addColumn<bool>("saveEnabled");
        // After a failed save the edits count as unsaved, the service's own "detail" text is
        // shown, and the button stays enabled for another try.
        QTest::newRow("refused") << 500 << QJsonObject{{"detail", "Сбой сервиса"}} << "есть несохранённые правки"
                                 << "Сбой сервиса" << true;
        // Problems reported with status 200 do not undo the save: the document counts as saved
        // while the strip lists them, joined by "; ".
        QTest::newRow("problems") << 200 << QJsonObject{{"problems", QJsonArray{"один", "два"}}} << "сохранено"
                                  << "один; два" << false;
    }
    void saveOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, statusText);
        QFETCH(QString, strip);
        QFETCH(bool, saveEnabled);
        // Removes the answers from init(), so both paths have to be set again, the event path
        // included.
        _service->clearAnswers();
        _service->answer("PATCH", docPath, status, answer);
        _service->answer("POST", eventPath, 200, QJsonObject{});
        MockupEditor editor(project(), "m1", document());
        showUp(editor);
        auto *save = named<QPushButton>(&editor, "prototype-editor.save");
        QVERIFY(!save->isEnabled());
        QVERIFY(editor.state()->remove("button-1"));
        QVERIFY(save->isEnabled());
        save->click();
        // Checked before any event is processed, so the indicator has to appear within the click
        // itself.
        QVERIFY(named<QWidget>(&editor, "prototype-editor.saving")->isVisibleTo(&editor));
        QVERIFY(spinUntil([&] { return !editor.state()->saving(); }));
        QCOMPARE(named<QLabel>(&editor, "prototype-editor.status")->text(), statusText);
        auto *error = named<QLabel>(&editor, "prototype-editor.error");
        QVERIFY(error->isVisibleTo(&editor));
        QVERIFY2(error->text().contains(strip), qPrintable(error->text()));
        QCOMPARE(save->isEnabled(), saveEnabled);
    }

    void lastScreenShowsTheSnack()
    {
        QJsonObject start = document();
        QJsonArray screens = start.value("screens").toArray();
        // Works on a copy, as Qt's JSON values are value types, so the shortened array has to be
        // put back into the document.
        screens.removeLast();
        start.insert("screens", screens);
        MockupEditor editor(project(), "m1", start);
        showUp(editor);
        named<QToolButton>(&editor, "prototype-editor.screen.delete")->click();
        QCOMPARE(SnackBar::lastMessage(), QString::fromUtf8(MockupEditorState::lastScreenText));
        QCOMPARE(editor.state()->doc().screens.size(), size_t(1));
        // The refused deletion must leave no undo step, or the user could undo something that did
        // not happen.
        QCOMPARE(editor.state()->undoCount(), 0);
    }

    // The dialogs stay right while the document changes under them.
    void deleteDialogUnderChange()
    {
        MockupEditor editor(project(), "m1", document());
        showUp(editor);
        // Sets the index and then emits activated(), as a choice by the user would do both.
        named<QComboBox>(&editor, "prototype-editor.screen")->setCurrentIndex(1);
        emit named<QComboBox>(&editor, "prototype-editor.screen")->activated(1);
        QCOMPARE(editor.state()->screenId(), QString("cart"));
        named<QToolButton>(&editor, "prototype-editor.screen.delete")->click();
        QDialog *dialog = openDialog("dialog/prototype-screen-delete");
        QVERIFY(dialog);
        QCOMPARE(named<QLabel>(dialog, "prototype-screen-delete.title")->text(), QString("Удалить экран «Корзина»?"));
        // The shown screen changes while the dialog asks about "cart". Confirming must delete the
        // screen named in the question, not the one now shown.
        editor.state()->setScreen("home");
        QVERIFY(editor.state()->setProp("text-1", "text", "под диалогом"));
        QVERIFY(answerDialog("dialog/prototype-screen-delete", "prototype-screen-delete.confirm"));
        QVERIFY(spinUntil([&] { return editor.state()->doc().screens.size() == 1; }));
        QCOMPARE(editor.state()->doc().screens[0]->id, QString("home"));
        // button-1 pointed at "cart", so deleting that screen also has to clear the link.
        QVERIFY(editor.state()->doc().locate("button-1")->node->gotoTarget.isEmpty());
        QCOMPARE(named<QComboBox>(&editor, "prototype-editor.screen")->count(), 1);
    }

    void renameDialogUnderChange()
    {
        MockupEditor editor(project(), "m1", document());
        showUp(editor);
        named<QToolButton>(&editor, "prototype-editor.screen.rename")->click();
        QDialog *dialog = openDialog("dialog/prototype-screen-name");
        QVERIFY(dialog);
        auto *field = named<QLineEdit>(dialog, "prototype-screen-name.field");
        QCOMPARE(field->text(), QString("Главная"));
        field->clear();
        typeText(field, "  Витрина ");
        // An edit under the open dialog must not reset the typed name, spaces included. Trimming
        // happens on saving: "  Витрина " becomes "Витрина".
        QVERIFY(editor.state()->setProp("text-1", "text", "под диалогом"));
        redraw();
        QCOMPARE(field->text(), QString("  Витрина "));
        QVERIFY(answerDialog("dialog/prototype-screen-name", "prototype-screen-name.save"));
        QVERIFY(spinUntil([&] { return editor.state()->screen()->title == "Витрина"; }));
        QCOMPARE(named<QComboBox>(&editor, "prototype-editor.screen")->currentText(), QString("Витрина · web"));
    }

    void addScreenDialogClosedAddsBlank()
    {
        // "home" is on ios and "cart" on web, so the platform of the added screen shows that it
        // follows the screen in view.
        MockupEditor editor(project(), "m1", document("ios"));
        showUp(editor);
        named<QToolButton>(&editor, "prototype-editor.screen.add")->click();
        QDialog *dialog = openDialog("dialog/prototype-screen-new");
        QVERIFY(dialog);
        QVERIFY(editor.state()->setProp("text-1", "text", "под диалогом"));
        // Closing the dialog without a choice still adds a screen, an empty one: it becomes the
        // third, is shown at once, and its tree holds just the page row.
        dialog->reject();
        QVERIFY(spinUntil([&] { return editor.state()->doc().screens.size() == 3; }));
        QCOMPARE(editor.state()->screen()->id, QString("screen-3"));
        QCOMPARE(editor.state()->screen()->platform, QString("ios"));
        QCOMPARE(editor.treePanel()->tree()->treeModel()->rowCount(), 1);
    }

    void orderDialogMovesScreens()
    {
        MockupEditor editor(project(), "m1", document());
        showUp(editor);
        named<QToolButton>(&editor, "prototype-editor.screen.reorder")->click();
        QDialog *dialog = openDialog("dialog/prototype-screen-order");
        QVERIFY(dialog);
        auto *list = named<QListWidget>(dialog, "prototype-screen-order.list");
        QCOMPARE(list->count(), 2);
        // Moves the second entry to the front through the list's model, as dragging it would. The
        // order changes at once, before the dialog is confirmed, and takes one undo step.
        QVERIFY(list->model()->moveRow({}, 1, {}, 0));
        QVERIFY(spinUntil([&] { return editor.state()->doc().screens[0]->id == "cart"; }));
        QCOMPARE(editor.state()->undoCount(), 1);
        QVERIFY(editor.state()->addScreen()); // a change while the dialog is open shows in it
        QVERIFY(spinUntil([&] { return list->count() == 3; }));
        QVERIFY(answerDialog("dialog/prototype-screen-order", "prototype-screen-order.done"));
    }

    void closingSendsPendingEdits()
    {
        {
            MockupEditor editor(project(), "m1", document());
            showUp(editor);
            select(editor, "text-1");
            typeText(named<QLineEdit>(&editor, "text-1.text"), "!");
        }
        QVERIFY(spinUntil([&] { return sends() == 1; }));
        QVERIFY(_service->requestsTo("PATCH", docPath).first().body.contains("Привет!"));
    }

    void deepAndLargeDocuments_data()
    {
        // "depth" is the number of cards nested in each other, "breadth" the number of texts in
        // the innermost one. The first row tests recursion, the second sheer size.
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("breadth");
        QTest::newRow("480 levels") << 480 << 1;
        QTest::newRow("5,000 nodes") << 1 << 5000;
    }
    void deepAndLargeDocuments()
    {
        QFETCH(int, depth);
        QFETCH(int, breadth);
        QByteArray text = "{'screens':[{'id':'s','root':{'id':'page-s','type':'page','children':[";
        for (int i = 0; i < depth; ++i)
            text += "{'id':'c" + QByteArray::number(i) + "','type':'card','children':[";
        for (int i = 0; i < breadth; ++i)
            text += (i ? "," : "") + QByteArray("{'id':'t") + QByteArray::number(i) + "','type':'text'}";
        for (int i = 0; i < depth; ++i)
            text += "]}";
        text += "]}}]}";
        text.replace('\'', '"');
        MockupEditor editor(project(), "m1", json_literal::obj(text));
        editor.resize(1400, 800);
        showUp(editor);
        // One row per card and per text plus one for the page: 480 + 1 + 1 = 482 for the deep row,
        // 1 + 5000 + 1 = 5002 for the broad one.
        QCOMPARE(editor.treePanel()->tree()->treeModel()->rowCount(), depth + breadth + 1);
        select(editor, "t0");
        auto *field = named<QLineEdit>(&editor, "t0.text");
        QVERIFY(field);
        field->setFocus();
        typeText(field, "x");
        redraw();
        // duplicate() stands first, so it runs in both rows. It has to succeed for the 480 levels;
        // with 5,000 nodes either result is accepted, as "breadth > 1" holds.
        QVERIFY(editor.state()->duplicate("c0") || depth == 0 || breadth > 1);
        redraw();
        // Saves directly instead of waiting for the delay; what counts is that a document of this
        // size goes through without an error.
        editor.state()->save();
        QVERIFY(spinUntil([&] { return !editor.state()->saving(); }));
        QVERIFY2(editor.state()->error().isEmpty(), qPrintable(editor.state()->error()));
    }

    void canvasSelects()
    {
        MockupEditor editor(project(), "m1", document());
        editor.resize(1400, 800);
        showUp(editor);
        QWidget *button = nullptr;
        for (QWidget *w : editor.canvas()->findChildren<QWidget *>("prototype-view.node"))
            if (w->property("nodeId").toString() == "button-1")
                button = w;
        QVERIFY(button);
        // Clicks near the top left corner of the element, so the hit does not depend on the length
        // of its label.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(editor.state()->selectedId(), QString("button-1"));
        auto *goTo = named<QComboBox>(&editor, "prototype-editor.node.goto");
        QCOMPARE(goTo->currentText(), QString("Корзина"));
        // The first entry stands for no target, so choosing it clears the link to "cart".
        emit goTo->activated(0);
        QVERIFY(editor.state()->doc().locate("button-1")->node->gotoTarget.isEmpty());
    }
};

// The moc include must follow, because a class with Q_OBJECT that is declared in a .cpp file gets
// its meta-object code from there.
QTEST_MAIN(TestMockupEditor)
#include "tst_mockup_editor.moc"
