// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/test_resets.h"
#include "services/prototype/mockup_doc.h"
#include "support/manual_clock.h"
#include "ui/prototype/mockup_renderer.h"
#include "ui/prototype/mockup_view.h"
#include "ui/prototype/wire_widgets.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Exercises the mockup renderer by building small node trees in code, showing them offstage in a
// host widget or a full view, and reading back the widgets, pixels and callbacks that result.
// Nodes are found by the "nodeId" property on their widgets and inner pieces by object name, so
// both are part of what the tests rely on. Clicks are synthetic mouse events, and the callbacks
// they reach append "name:id" entries to a log that is compared whole. Layout runs through the
// event queue, so settle() has to come between a change and a geometry check. A slot ending in
// _data supplies the rows, and Qt Test runs the slot of the same name once per row.
std::unique_ptr<MockupNode> node(const QString &id, const QString &type, QCborMap props = {},
                                 std::vector<std::unique_ptr<MockupNode>> kids = {}, const QString &gotoTarget = {})
{
    // The children are unique pointers, so the vector has to be moved on; a copy would not
    // compile.
    return std::make_unique<MockupNode>(id, type, std::move(props), std::move(kids), gotoTarget);
}

// Builds a child list from nodes passed by value. A braced vector initializer would not work,
// since initializer_list elements are const and unique pointers cannot be copied out of them. The
// comma fold runs left to right, so the children keep the order of the arguments.
template<typename... N>
std::vector<std::unique_ptr<MockupNode>> list(N... nodes)
{
    std::vector<std::unique_ptr<MockupNode>> out;
    (out.push_back(std::move(nodes)), ...);
    return out;
}

// Drains the event queue without waiting for time to pass. Handling one layout request can post
// another for a parent or child, and a later round picks that up, so one pass may leave geometry
// half updated.
void settle()
{
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A host of fixed width holding one built tree.
struct Host
{
    // Owns the built tree: adding it to the layout makes it a child of this widget, so it is
    // destroyed with the host and must not be deleted by a test.
    QWidget widget;
    QWidget *built = nullptr;
    // The tests declare the root and the renderer before the host, so both outlive the widgets
    // made from them. The tree is in the layout, sized and shown before bubbles are placed, and
    // settle() comes last so that callers can read final geometry.
    Host(MockupRenderer &renderer, const MockupNode &root, int width = 600)
    {
        auto *l = new QVBoxLayout(&widget);
        // Without margins the tree gets the host's full width, which rowWidths relies on when it
        // adds up to exactly 612.
        l->setContentsMargins(0, 0, 0, 0);
        built = renderer.build(root);
        // As the sole item, the tree is offered the full 900 pixels of height. A built widget ends
        // up lower than that just when its own size limits say so, which is what spacerSizes
        // measures.
        l->addWidget(built, 1);
        widget.resize(width, 900);
        widget.show();
        renderer.placeBubbles(&widget);
        settle();
    }
};

// Searches all descendants of `top`, but not `top` itself, and returns the first match or null.
// Ids are expected to be unique within a tree; with duplicates the later ones would never be
// found.
QWidget *nodeWidget(QWidget *top, const QString &id)
{
    for (QWidget *w : top->findChildren<QWidget *>(QStringLiteral("prototype-view.node")))
        if (w->property("nodeId").toString() == id)
            return w;
    return nullptr;
}

// Delivers the event synchronously, so a callback has already run when this returns. `buttons` is
// the state after the event: left while pressed, none on release. Delivery through QApplication is
// what passes an unaccepted mouse event up the parent chain.
void send(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), Qt::LeftButton, buttons, {});
    QApplication::sendEvent(target, &event);
}

// Clicks (or double-clicks: press, release, double click, release) the
// innermost widget under `pos` of `top`, as the pointer would; unaccepted
// events go on to the parents.
void clickAt(QWidget *top, QPoint pos, bool twice = false)
{
    // childAt() gives null when no visible child lies under the point, and then `top` itself takes
    // the events.
    QWidget *target = top->childAt(pos);
    if (!target)
        target = top;
    // mapFrom() needs `top` to be the target or one of its ancestors, which childAt() and the
    // fallback both ensure.
    const QPoint local = target->mapFrom(top, pos);
    send(target, QEvent::MouseButtonPress, local, Qt::LeftButton);
    send(target, QEvent::MouseButtonRelease, local, Qt::NoButton);
    if (twice) {
        // The first press and release have already counted as a plain click, so an expected
        // double-click log begins with that click's entry, as in "goto:s2" followed by "double:b".
        send(target, QEvent::MouseButtonDblClick, local, Qt::LeftButton);
        send(target, QEvent::MouseButtonRelease, local, Qt::NoButton);
    }
}

// Returns the first button in the tree, or null when there is none or the named widget is of
// another class; a null from findChild() passes through the cast unchanged.
WireButton *buttonIn(QWidget *top)
{
    return dynamic_cast<WireButton *>(top->findChild<QWidget *>(QStringLiteral("prototype.button")));
}

// Gives the centre in the coordinates of `top`, the form clickAt() takes. `top` must be an
// ancestor of the widget.
QPoint centreOf(QWidget *top, QWidget *w)
{
    return w->mapTo(top, w->rect().center());
}

// Collects callbacks in the order they fire, so one comparison of the log checks which ran, with
// what id and how often.
struct Calls
{
    QStringList log;
    MockupRenderInputs::NodeCallback record(const QString &name)
    {
        // The lambda keeps a pointer to this object, so it must stay in place for as long as a
        // renderer or view may call back. The tests declare it first for that reason. With the
        // name "goto", a call for "s2" appends "goto:s2".
        return [this, name](const QString &id) { log.append(name + ":" + id); };
    }
};

} // namespace

class TestMockupRenderer : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test and points the standard writable locations at test
    // directories, so the user's own files stay untouched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test function and again for each data row, so the state it resets does not
    // carry over from one row to the next.
    void init() { TestResets::resetAll(); }

    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("withGoto");
        QTest::addColumn<bool>("withDoubleTap");
        QTest::addColumn<QString>("target"); // "page" or "button"
        QTest::addColumn<QStringList>("onClick");
        QTest::addColumn<QStringList>("onDoubleClick");
        // Whether the clicked node's widget is to set the pointing-hand cursor itself.
        QTest::addColumn<bool>("hand");
        using L = QStringList;
        // The element also has a goto target and a double-tap callback here, so the row shows that
        // selecting takes precedence over both: a double click selects twice.
        QTest::newRow("edit, element") << "edit" << true << true << "button" << L{"select:b"}
                                       << L{"select:b", "select:b"} << true;
        QTest::newRow("edit, page") << "edit" << false << false << "page" << L{"select:p"} << L{"select:p", "select:p"}
                                    << true;
        QTest::newRow("pin, element with goto")
            << "pin" << true << true << "button" << L{"pin:b"} << L{"pin:b", "pin:b"} << true;
        QTest::newRow("pin, page") << "pin" << false << false << "page" << L{"pin:p"} << L{"pin:p", "pin:p"} << true;
        // Without a double-tap callback the second half of a double click is one more click, so
        // the goto fires twice.
        QTest::newRow("view, goto") << "view" << true << false << "button" << L{"goto:s2"} << L{"goto:s2", "goto:s2"}
                                    << true;
        // With a double-tap callback the second half goes there instead, while the first click has
        // already fired the goto; it is not held back to see whether a second follows.
        QTest::newRow("view, goto and double tap")
            << "view" << true << true << "button" << L{"goto:s2"} << L{"goto:s2", "double:b"} << true;
        QTest::newRow("view, no goto") << "view" << false << false << "button" << L{} << L{} << false;
        // A double tap alone does not earn the hand cursor; a single click here does nothing.
        QTest::newRow("view, double tap only") << "view" << false << true << "button" << L{} << L{"double:b"} << false;
        // The double-tap callback is set, yet a double click on the page's empty area reports
        // nothing.
        QTest::newRow("view, page never double") << "view" << false << true << "page" << L{} << L{} << false;
    }
    void modes()
    {
        QFETCH(QString, mode);
        QFETCH(bool, withGoto);
        QFETCH(bool, withDoubleTap);
        QFETCH(QString, target);
        QFETCH(QStringList, onClick);
        QFETCH(QStringList, onDoubleClick);
        QFETCH(bool, hand);

        Calls calls;
        MockupRenderInputs in;
        in.platform = QStringLiteral("web");
        // Set in all three modes, so the edit and pin rows prove that their own callback wins over
        // a goto target.
        in.onGoto = calls.record(QStringLiteral("goto"));
        // A mode is nothing but the callback that is present: onSelect for edit, onPin for pin,
        // neither for view.
        if (mode == QLatin1String("edit"))
            in.onSelect = calls.record(QStringLiteral("select"));
        if (mode == QLatin1String("pin"))
            in.onPin = calls.record(QStringLiteral("pin"));
        if (withDoubleTap)
            in.onDoubleTap = calls.record(QStringLiteral("double"));
        auto root = node("p", "page", {},
                         list(node("b", "button", {{QStringLiteral("label"), QStringLiteral("Купить")}}, {},
                                   withGoto ? QStringLiteral("s2") : QString())));
        MockupRenderer renderer(in);
        Host host(renderer, *root);
        QWidget *button = nodeWidget(&host.widget, "b");
        QWidget *page = nodeWidget(&host.widget, "p");
        QVERIFY(button && page);
        // A point on the button, or on the page's empty area below it.
        const QPoint pos
            = target == QLatin1String("button") ? centreOf(&host.widget, buttonIn(&host.widget)) : QPoint(300, 600);
        clickAt(&host.widget, pos);
        QCOMPARE(calls.log, onClick);
        // Cleared so that the second comparison holds the double click's entries alone.
        calls.log.clear();
        clickAt(&host.widget, pos, true);
        QCOMPARE(calls.log, onDoubleClick);
        QWidget *taker = target == QLatin1String("button") ? button : page;
        // cursor() falls back to the parent's cursor when a widget has none of its own, so the
        // attribute is checked as well; otherwise a button could pass on the page's hand.
        QCOMPARE(taker->testAttribute(Qt::WA_SetCursor) && taker->cursor().shape() == Qt::PointingHandCursor, hand);
    }

    void innerLinkOrGotoWins()
    {
        Calls calls;
        MockupRenderInputs in;
        in.platform = QStringLiteral("web");
        in.onGoto = calls.record(QStringLiteral("goto"));
        // Two items but one link: links pair with items by position, so the first item leads to
        // "s-link" and the second has no target of its own.
        QCborMap menu{{QStringLiteral("items"), QCborArray{QStringLiteral("Каталог"), QStringLiteral("Корзина")}},
                      {QStringLiteral("links"), QCborArray{QStringLiteral("s-link")}}};
        // Targets are nested: the card has one, the text inside it has another, and the menu node
        // has none. An unlinked menu item therefore falls through to the card.
        auto root = node("p", "page", {},
                         list(node("c", "card", {},
                                   list(node("m", "navMenu", menu),
                                        node("t", "text", {{QStringLiteral("text"), QStringLiteral("Текст")}}, {},
                                             QStringLiteral("s-inner"))),
                                   QStringLiteral("s-card"))));
        MockupRenderer renderer(in);
        Host host(renderer, *root);
        const auto labels = host.widget.findChildren<QLabel *>();
        QLabel *linked = nullptr, *plain = nullptr, *inner = nullptr;
        // The menu's entries are not nodes and have no ids, so the labels are picked by their
        // text.
        for (QLabel *l : labels) {
            if (l->text() == QStringLiteral("Каталог"))
                linked = l;
            if (l->text() == QStringLiteral("Корзина"))
                plain = l;
            if (l->text() == QStringLiteral("Текст"))
                inner = l;
        }
        QVERIFY(linked && plain && inner);
        clickAt(&host.widget, centreOf(&host.widget, linked));
        clickAt(&host.widget, centreOf(&host.widget, plain));
        clickAt(&host.widget, centreOf(&host.widget, inner));
        // Exactly one entry per click: the innermost target takes the event and the card does not
        // fire as well.
        QCOMPARE(calls.log, (QStringList{"goto:s-link", "goto:s-card", "goto:s-inner"}));
    }

    void bubbles()
    {
        Calls calls;
        // The view receives a plain pointer to this document, so it is declared before the view
        // and destroyed after it.
        MockupDoc doc;
        doc.screens.push_back(std::make_unique<MockupScreen>());
        doc.screens[0]->id = QStringLiteral("s1");
        doc.screens[0]->root = node("p", "page", {},
                                    list(node("above", "statTile",
                                              {{QStringLiteral("label"), QStringLiteral("Заказы")},
                                               {QStringLiteral("value"), QStringLiteral("12")}}),
                                         node("a", "button", {{QStringLiteral("label"), QStringLiteral("Один")}}),
                                         node("b", "button", {{QStringLiteral("label"), QStringLiteral("Два")}})));
        MockupView view;
        view.resize(1200, 800);
        view.show();
        MockupViewInputs in;
        in.doc = &doc;
        in.onGoto = calls.record(QStringLiteral("goto"));
        in.onPin = calls.record(QStringLiteral("pin"));
        in.onBubbleTap = calls.record(QStringLiteral("bubble"));
        // Four entries but two bubbles expected: "gone" matches no node, and "above" has an empty
        // list of comments.
        in.comments = {{QStringLiteral("a"), {QStringLiteral("Крупнее")}},
                       {QStringLiteral("b"), {QStringLiteral("Цвет"), QStringLiteral("Текст")}},
                       {QStringLiteral("gone"), {QStringLiteral("Нет узла")}},
                       {QStringLiteral("above"), {}}};
        view.setInputs(in);
        settle();
        QList<CommentBubble *> found;
        for (QWidget *w : view.frame()->findChildren<QWidget *>(QStringLiteral("prototype-view.pin")))
            if (auto *b = dynamic_cast<CommentBubble *>(w))
                found.append(b);
        QCOMPARE(found.size(), 2);
        CommentBubble *one = nullptr, *two = nullptr;
        // The conditional picks which pointer to assign. If both bubbles carried the same id, one
        // pointer would stay null and the check below would fail.
        for (CommentBubble *b : found)
            (b->property("nodeId").toString() == QStringLiteral("a") ? one : two) = b;
        QVERIFY(one && two);
        QCOMPARE(one->lines(), QStringList{"Крупнее"});
        // A single comment is shown bare, while several get a bullet each.
        QCOMPARE(two->lines(), (QStringList{"• Цвет", "• Текст"}));

        // The bubble of "a" sits over the tile above it; its click reaches
        // only the bubble's callback.
        QWidget *above = nodeWidget(view.frame(), "above");
        QWidget *a = nodeWidget(view.frame(), "a");
        const QPoint aTop = a->mapTo(view.frame(), QPoint(0, 0));
        // QRect::bottom() is the last row inside the rectangle, so adding one gives the first row
        // below it: the bubble touches the node's top edge with neither gap nor overlap. Bubble
        // coordinates are compared with frame coordinates directly, so the bubble's parent must
        // share the frame's origin.
        QCOMPARE(one->geometry().bottom() + 1, aTop.y());
        QCOMPARE(one->x(), aTop.x() + 4);
        const QPoint onBubble = one->geometry().center();
        // Makes sure the click below really lands where bubble and tile overlap; without this, the
        // test of who takes the click would prove nothing.
        QVERIFY(QRect(above->mapTo(view.frame(), QPoint(0, 0)), above->size()).contains(onBubble));
        clickAt(view.frame(), onBubble);
        QCOMPARE(calls.log, QStringList{"bubble:a"});
        calls.log.clear();
        // The bubble hangs near the left edge of its node, so this point is chosen on the tile but
        // clear of the bubble, and the tile gets its own pin callback.
        clickAt(view.frame(), centreOf(view.frame(), above) + QPoint(-200, 0));
        QCOMPARE(calls.log, QStringList{"pin:above"});
    }

    void buttonsKeepActiveColours_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<int>("kind");
        QTest::newRow("danger") << "danger" << Wire::danger << int(WireButton::Kind::Filled);
        QTest::newRow("primary") << "primary" << Wire::primary << int(WireButton::Kind::Filled);
        QTest::newRow("secondary") << "secondary" << Wire::primary << int(WireButton::Kind::Outlined);
        QTest::newRow("text") << "text" << Wire::primary << int(WireButton::Kind::Text);
        // Variant names are matched with their case, so "Danger" is unknown and falls back to a
        // filled button in the primary colour.
        QTest::newRow("unknown") << "Danger" << Wire::primary << int(WireButton::Kind::Filled);
    }
    void buttonsKeepActiveColours()
    {
        QFETCH(QString, variant);
        QFETCH(QColor, accent);
        QFETCH(int, kind);
        MockupRenderInputs in;
        in.platform = QStringLiteral("web");
        auto root
            = node("p", "page", {},
                   list(node("b", "button",
                             {{QStringLiteral("variant"), variant}, {QStringLiteral("label"), QStringLiteral("Ок")}})));
        MockupRenderer renderer(in);
        Host host(renderer, *root);
        auto *button = buttonIn(&host.widget);
        QVERIFY(button);
        QCOMPARE(button->accent(), accent);
        QCOMPARE(int(button->kind()), kind);
        // The pixel check is limited to filled buttons, whose background is the accent itself.
        if (kind == int(WireButton::Kind::Filled)) {
            const QImage shot = MockupView::captureWidget(button);
            // Half the height and an eighth of the width, to stay left of the centred label: in a
            // 160 by 40 image that is pixel (20, 20). Fractions of the image's size keep the spot
            // the same at any pixel ratio.
            const QColor mid = shot.pixelColor(shot.width() / 8, shot.height() / 2);
            QVERIFY2(qAbs(mid.red() - accent.red()) < 8 && qAbs(mid.blue() - accent.blue()) < 8,
                     qPrintable(mid.name()));
        }
    }

    void highlightFadesOnTheClock()
    {
        // Time stands still unless the test advances it, so the alpha values are exact however
        // slowly the test runs. It is created before the view so that the fade starts on it.
        ManualClock clock;
        MockupDoc doc;
        doc.screens.push_back(std::make_unique<MockupScreen>());
        doc.screens[0]->root
            = node("p", "page", {}, list(node("h", "text", {{QStringLiteral("text"), QStringLiteral("Выделено")}})));
        MockupView view;
        view.resize(1200, 800);
        view.show();
        MockupViewInputs in;
        in.doc = &doc;
        in.highlightId = QStringLiteral("h");
        view.setInputs(in);
        settle();
        // The border's pixel: green while it shows, transparent once faded.
        const auto border = [&] {
            // Looked up anew on each call, because a rebuild between calls can replace the node's
            // widget.
            QWidget *h = nodeWidget(view.frame(), "h");
            const QImage shot = MockupView::captureWidget(h);
            // Two pixels down at mid-width falls on the top border, away from the corners and
            // above the text.
            return shot.pixelColor(shot.width() / 2, 2);
        };
        const auto alpha = [&] {
            QWidget *h = nodeWidget(view.frame(), "h");
            // The value -1 stands for a missing or unmarked node. No expected alpha equals it, so
            // each comparison also proves that the node is still marked, even at alpha 0.
            return h && h->property("highlighted").toBool() ? view.highlightFade()->alpha() : -1.0;
        };
        QCOMPARE(alpha(), 1.0);
        QVERIFY(border().alpha() > 200 && border().green() > border().red() + 60);
        // Elapsed time runs 2000, 3900, 4500 and 5000 ms, with alphas of 1, 1, 0.5 and 0 at the
        // end of it. Had the rebuild at 2000 restarted the fade, only 2500 ms would have passed at
        // the third check and the alpha would still be 1.
        clock.advance(2000ms);
        view.rebuild(); // continues the fade
        settle();
        clock.advance(1900ms);
        QCOMPARE(alpha(), 1.0);
        clock.advance(600ms);
        QVERIFY(qAbs(alpha() - 0.5) < 0.01);
        clock.advance(500ms);
        QCOMPARE(alpha(), 0.0);
        QVERIFY(border().alpha() < 5);
        // Moving the highlight starts a new fade; edit mode never highlights.
        in.highlightId = QStringLiteral("p");
        view.setInputs(in);
        // Read without settle(): setInputs() restarts the fade before it returns.
        QCOMPARE(view.highlightFade()->alpha(), 1.0);
        // The highlight id is still "p", so the selection callback is the one difference that can
        // remove the mark.
        in.onSelect = [](const QString &) {};
        view.setInputs(in);
        settle();
        QVERIFY(!nodeWidget(view.frame(), "p")->property("highlighted").toBool());
    }

    // ---- The drawing table ----

    // A page's children scroll inside the device's screen unless its
    // "scroll" is false; a picture of the screen draws the page whole.
    void pageScroll_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QVariant>("scroll"); // invalid: not given
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("phone, by default") << "ios" << QVariant() << false << true;
        QTest::newRow("web, on") << "web" << QVariant(true) << false << true;
        QTest::newRow("phone, off") << "android" << QVariant(false) << false << false;
        // The same page as in the first row, so the picture setting alone turns scrolling off.
        QTest::newRow("phone, a picture") << "ios" << QVariant() << true << false;
    }
    void pageScroll()
    {
        QFETCH(QString, platform);
        QFETCH(QVariant, scroll);
        QFETCH(bool, picture);
        QFETCH(bool, scrolls);
        std::vector<std::unique_ptr<MockupNode>> fields;
        // Thirty fields are more than a device's screen holds, so the page has to either scroll or
        // grow.
        for (int i = 0; i < 30; ++i)
            fields.push_back(node(QStringLiteral("f%1").arg(i), "textField",
                                  {{QStringLiteral("label"), QStringLiteral("Поле %1").arg(i)}}));
        QCborMap props;
        // The property is left out when the row gives none, which tests the default and not an
        // explicit true.
        if (scroll.isValid())
            props.insert(QStringLiteral("scroll"), scroll.toBool());
        MockupDoc doc;
        doc.screens.push_back(std::make_unique<MockupScreen>());
        doc.screens[0]->id = QStringLiteral("s1");
        doc.screens[0]->platform = platform;
        doc.screens[0]->root = node("p", "page", props, std::move(fields));
        MockupView view;
        view.resize(1400, 900);
        view.show();
        MockupViewInputs in;
        in.doc = &doc;
        in.onGoto = [](const QString &) {};
        in.wholePages = picture;
        view.setInputs(in);
        settle();
        QWidget *frame = view.frame();
        QVERIFY(frame);
        auto *area = frame->findChild<QScrollArea *>(QStringLiteral("prototype-view.page-scroll"));
        QCOMPARE(area != nullptr, scrolls);
        QWidget *last = nodeWidget(frame, "f29");
        QVERIFY(last);
        // The point lies just below the field's last pixel row, so a field ending exactly at the
        // frame's edge gives a value equal to the frame's height, which still counts as inside.
        const int bottom = last->mapTo(frame, QPoint(0, last->height())).y();
        if (scrolls) {
            // The screen keeps the device's height; the fields scroll to the last one.
            QCOMPARE(frame->height(), frame->sizeHint().height());
            // At 40 pixels a field the list would need 1200, so a lower frame shows that it did
            // not grow to fit them.
            QVERIFY(frame->height() < 30 * 40);
            QVERIFY(area->verticalScrollBar()->maximum() > 0);
            // Scrolling to the end has to bring the whole last field into the viewport; a range
            // that is too short would leave it cut off.
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            settle();
            const QRect inView(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
            QVERIFY(area->viewport()->rect().contains(inView));
        } else {
            // The page stands whole: the screen grows to its last field.
            QVERIFY2(bottom <= frame->height(),
                     qPrintable(QStringLiteral("%1 of %2").arg(bottom).arg(frame->height())));
        }
    }

    void spacerSizes_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("height");
        QTest::newRow("none") << "none" << 0;
        QTest::newRow("small") << "small" << 12;
        QTest::newRow("normal") << "normal" << 24;
        QTest::newRow("large") << "large" << 48;
        // An unknown size is treated as "normal".
        QTest::newRow("other") << "huge" << 24;
    }
    void spacerSizes()
    {
        QFETCH(QString, size);
        QFETCH(int, height);
        // The braces matter: with round ones this line would declare a function instead of
        // creating a renderer.
        MockupRenderer renderer(MockupRenderInputs{});
        // The spacer is itself the root, so host.built is the spacer's widget and its height can
        // be read directly.
        auto root = node("s", "spacer", {{QStringLiteral("size"), size}});
        Host host(renderer, *root);
        QCOMPARE(host.built->height(), height);
    }

    void counts_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("count");
        // Counts are held within a range: at least one page for 0 and at most nine for 20. The
        // grid likewise stays between 1 and 24 cards, and a table stops at 12 rows.
        QTest::newRow("pagination 0") << "pagination"
                                      << "pages" << QCborValue(0) << "prototype.page" << 1;
        QTest::newRow("pagination 20") << "pagination"
                                       << "pages" << QCborValue(20) << "prototype.page" << 9;
        // A default QCborValue is undefined, which counts() takes as a sign to leave the key out.
        QTest::newRow("pagination default") << "pagination"
                                            << "pages" << QCborValue() << "prototype.page" << 5;
        QTest::newRow("cardGrid 0") << "cardGrid"
                                    << "items" << QCborValue(0) << "prototype.cardGrid.card" << 1;
        QTest::newRow("cardGrid 99") << "cardGrid"
                                     << "items" << QCborValue(99) << "prototype.cardGrid.card" << 24;
        // Numbers may arrive as text, and surrounding spaces are ignored.
        QTest::newRow("table rows text") << "table"
                                         << "rows" << QCborValue(QStringLiteral(" 3 ")) << "prototype.table.row" << 3;
        QTest::newRow("table rows 50") << "table"
                                       << "rows" << QCborValue(50) << "prototype.table.row" << 12;
    }
    void counts()
    {
        QFETCH(QString, type);
        QFETCH(QString, key);
        QFETCH(QCborValue, value);
        QFETCH(QString, piece);
        QFETCH(int, count);
        MockupRenderer renderer(MockupRenderInputs{});
        // All rows get the columns, whatever their type; the tested key is then added beside them.
        QCborMap props{{QStringLiteral("columns"), QCborArray{QStringLiteral("A")}}};
        if (!value.isUndefined())
            props.insert(key, value);
        auto root = node("n", type, props);
        Host host(renderer, *root);
        QCOMPARE(host.widget.findChildren<QWidget *>(piece).size(), count);
    }

    void rowWidths_data()
    {
        QTest::addColumn<QString>("align");
        QTest::addColumn<bool>("weighted");
        QTest::newRow("weights, align center") << "center" << true;
        QTest::newRow("weights, align end") << "end" << true;
        QTest::newRow("no weights, align start") << "start" << false;
        QTest::newRow("no weights, align center") << "center" << false;
        QTest::newRow("no weights, align end") << "end" << false;
    }
    void rowWidths()
    {
        QFETCH(QString, align);
        QFETCH(bool, weighted);
        MockupRenderer renderer(MockupRenderInputs{});
        QCborMap props{{QStringLiteral("align"), align}};
        // The "2" is read as a number and the "x", which is none, counts as 1, so the widths
        // should divide two to one.
        if (weighted)
            props.insert(QStringLiteral("weights"), QCborArray{QStringLiteral("2"), QStringLiteral("x")});
        auto root
            = node("r", "row", props,
                   list(node("a", "button",
                             {{QStringLiteral("label"), QStringLiteral("Первая")}, {QStringLiteral("wide"), true}}),
                        node("b", "button",
                             {{QStringLiteral("label"), QStringLiteral("Вторая")}, {QStringLiteral("wide"), true}})));
        // 612 is two buttons' 600 plus a gap of 12, so weights of 2 and 1 give 400 and 200 with no
        // remainder.
        Host host(renderer, *root, 612);
        QWidget *a = nodeWidget(&host.widget, "a");
        QWidget *b = nodeWidget(&host.widget, "b");
        if (weighted) {
            // Allows two pixels, since rounding one width is doubled by the factor.
            QVERIFY2(qAbs(a->width() - 2 * b->width()) <= 2,
                     qPrintable(QStringLiteral("%1 %2").arg(a->width()).arg(b->width())));
            // The weighted buttons fill the whole row, which leaves "align" nothing to place.
            QCOMPARE(a->width() + b->width() + 12, 612);
        } else if (align == QLatin1String("start")) {
            // With "start" and no weights the wide buttons share the row evenly, about 300 each.
            QVERIFY(qAbs(a->width() - b->width()) <= 1);
            QCOMPARE(a->x(), 0);
        } else {
            // Natural widths, placed as "align" says.
            QCOMPARE(a->width(), a->sizeHint().width());
            QCOMPARE(b->width(), b->sizeHint().width());
            const int left = a->x();
            // The space left after the second button. This works in the row's coordinates because
            // the row starts at 0 and spans the host.
            const int right = 612 - (b->x() + b->width());
            // An odd remainder cannot be halved: 399 spare pixels split into 199 and 200, hence
            // the tolerance of one.
            if (align == QLatin1String("center"))
                QVERIFY(qAbs(left - right) <= 1);
            else
                QCOMPARE(right, 0);
        }
    }

    void listRules()
    {
        MockupRenderer renderer(MockupRenderInputs{});
        auto root = node("l", "list", {{QStringLiteral("rows"), 2}},
                         list(node("i1", "listItem", {{QStringLiteral("title"), QStringLiteral("Один")}}),
                              node("i2", "listItem", {{QStringLiteral("title"), QStringLiteral("Два")}})));
        Host host(renderer, *root);
        const auto rules = host.widget.findChildren<QWidget *>(QStringLiteral("prototype.list.rule"));
        // Two items and two placeholder rows make four rows, and rules stand just between rows, so
        // there are three.
        QCOMPARE(rules.size(), 3);
        QWidget *first = nodeWidget(&host.widget, "i1");
        // No rule may sit above the first item, so each must start lower than that item's top.
        for (QWidget *r : rules)
            QVERIFY(r->mapTo(&host.widget, QPoint()).y() > first->mapTo(&host.widget, QPoint()).y());
        QCOMPARE(host.widget.findChildren<QWidget *>(QStringLiteral("prototype.list.placeholder")).size(), 2);
        for (QWidget *p : host.widget.findChildren<QWidget *>(QStringLiteral("prototype.list.placeholder")))
            QCOMPARE(p->height(), 44);
    }

    void textAreaHeight_data()
    {
        QTest::addColumn<QCborValue>("lines");
        QTest::addColumn<int>("height");
        // Three lines of 24 pixels plus 16 of padding, 88 in all, when "lines" is not given.
        QTest::newRow("default") << QCborValue() << 3 * 24 + 16;
        QTest::newRow("zero") << QCborValue(0) << 16;
        // Negative counts are raised to 0, which leaves the 16 pixels of padding.
        QTest::newRow("negative") << QCborValue(-5) << 16;
        QTest::newRow("200") << QCborValue(200) << 200 * 24 + 16;
        // Limited to 200 lines, so the height is 4816, the same as in the row above.
        QTest::newRow("a billion") << QCborValue(1000000000) << 200 * 24 + 16;
        // A number beyond the integer range is not clamped to 200 but treated as not given, so the
        // default of three lines applies.
        QTest::newRow("1e300") << QCborValue(1e300) << 3 * 24 + 16;
    }
    void textAreaHeight()
    {
        QFETCH(QCborValue, lines);
        QFETCH(int, height);
        MockupRenderer renderer(MockupRenderInputs{});
        QCborMap props;
        if (!lines.isUndefined())
            props.insert(QStringLiteral("lines"), lines);
        auto root = node("t", "textArea", props);
        Host host(renderer, *root);
        QCOMPARE(host.widget.findChild<QWidget *>(QStringLiteral("prototype.textArea"))->height(), height);
    }

    void fieldTexts_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QCborMap>("props");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("muted");
        QTest::newRow("password empty") << "passwordField" << QCborMap{} << "••••••••" << true;
        // The mask has eight dots whatever the value's length, so the one-letter "x" looks like
        // the empty field apart from its colour: muted marks a placeholder, normal a value.
        QTest::newRow("password value") << "passwordField" << QCborMap{{QStringLiteral("value"), QStringLiteral("x")}}
                                        << "••••••••" << false;
        QTest::newRow("select first item")
            << "select"
            << QCborMap{{QStringLiteral("items"), QCborArray{QStringLiteral("Москва"), QStringLiteral("Казань")}}}
            << "Москва" << false;
        // The prompt of an empty select is drawn in the normal colour, unlike a text field's
        // placeholder.
        QTest::newRow("select no items") << "select" << QCborMap{} << "Выберите" << false;
        QTest::newRow("text placeholder")
            << "textField" << QCborMap{{QStringLiteral("placeholder"), QStringLiteral("Почта")}} << "Почта" << true;
    }
    void fieldTexts()
    {
        QFETCH(QString, type);
        QFETCH(QCborMap, props);
        QFETCH(QString, shown);
        QFETCH(bool, muted);
        MockupRenderer renderer(MockupRenderInputs{});
        auto root = node("f", type, props);
        Host host(renderer, *root);
        auto *label = host.widget.findChild<QLabel *>(QStringLiteral("prototype.field.text"));
        QVERIFY(label);
        QCOMPARE(label->text(), shown);
        // Compares two booleans, so a label wrongly muted fails just as one wrongly left normal.
        QCOMPARE(label->palette().color(QPalette::WindowText) == Wire::muted, muted);
    }

    void stepperFillsUpToActive()
    {
        MockupRenderer renderer(MockupRenderInputs{});
        // "active" counts from zero: 1 is the second step, so the steps at 0 and 1 are filled and
        // the one at 2 is not.
        auto root = node("s", "stepper",
                         {{QStringLiteral("items"),
                           QCborArray{QStringLiteral("Корзина"), QStringLiteral("Доставка"), QStringLiteral("Оплата")}},
                          {QStringLiteral("active"), 1}});
        Host host(renderer, *root);
        QList<bool> filled;
        // findChildren() returns siblings in child order, so the list can be compared with the
        // steps in sequence.
        for (QWidget *w : host.widget.findChildren<QWidget *>(QStringLiteral("prototype.step")))
            filled.append(w->property("filled").toBool());
        QCOMPARE(filled, (QList<bool>{true, true, false}));
    }

    void unknownTypesWarn_data()
    {
        QTest::addColumn<QString>("type");
        // Type names are matched with their case, so "Button" is as unknown as "carousel".
        QTest::newRow("wrong case") << "Button";
        QTest::newRow("empty") << "";
        QTest::newRow("unknown") << "carousel";
    }
    void unknownTypesWarn()
    {
        QFETCH(QString, type);
        MockupRenderer renderer(MockupRenderInputs{});
        // The label is a map where text would be expected, so the warning must also hold up with
        // properties of an unexpected kind.
        auto root = node("u", type, {{QStringLiteral("label"), QCborMap{{QStringLiteral("x"), 1}}}});
        Host host(renderer, *root);
        auto *warn = host.widget.findChild<QWidget *>(QStringLiteral("prototype.unknown"));
        QVERIFY(warn);
        // The message quotes the type as given, so an empty type shows an empty pair of quotes.
        QCOMPARE(warn->findChild<QLabel *>()->text(),
                 QStringLiteral("Элемент «%1» эта версия приложения не рисует — обновитесь").arg(type));
    }

    // A label keeps its sizes and its heights per width, and shares them
    // with labels of the same text and settings; any change of what they
    // depend on gives the sizes a fresh label has, and leaves a neighbour
    // that shared them as it was.
    void labelSizesFollowChanges_data()
    {
        // Selects a case of the switch in the test; 6 has no case of its own and reaches the
        // default.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("plain");
        for (const bool plain : {true, false}) {
            const char *form = plain ? "plain" : "auto";
            QTest::addRow("shorter text, %s", form) << 0 << plain;
            QTest::addRow("longer text, %s", form) << 1 << plain;
            QTest::addRow("larger font, %s", form) << 2 << plain;
            QTest::addRow("no wrapping, %s", form) << 3 << plain;
            QTest::addRow("contents margins, %s", form) << 4 << plain;
            QTest::addRow("margin and indent, %s", form) << 5 << plain;
        }
        // Only measured anew: QLabel keeps its own hint over a new minimum.
        QTest::addRow("minimum width, plain") << 6 << true;
    }
    void labelSizesFollowChanges()
    {
        QFETCH(int, change);
        QFETCH(bool, plain);
        const QString words = QStringLiteral("Описание товара в несколько строк при узкой ширине");
        // Four labels start out alike: `label` will be changed, `neighbour` shares its sizes, and
        // the two plain QLabels supply the expected values before and after the change.
        WireLabel neighbour(words);
        WireLabel label(words);
        QLabel fresh(words);
        QLabel unchanged(words);
        // A braced list needs a single element type, so the WireLabel pointers are cast to the
        // base class.
        for (QLabel *l : {static_cast<QLabel *>(&neighbour), static_cast<QLabel *>(&label), &fresh, &unchanged}) {
            l->setWordWrap(true);
            l->setTextFormat(plain ? Qt::PlainText : Qt::AutoText);
        }
        // Wide first, then narrow, then wide again: a label on one line
        // at some width is on one line at every wider one, and only there.
        const QList<int> widths{400, 60, 140, 1000, 90};
        // The expected sizes come from a plain QLabel under the same fonts and style, not from
        // fixed numbers. The lambda has to return void, because QCOMPARE leaves it with a bare
        // return on failure.
        const auto compareSizes = [&widths](const QLabel &a, const QLabel &b) {
            QCOMPARE(a.sizeHint(), b.sizeHint());
            QCOMPARE(a.minimumSizeHint(), b.minimumSizeHint());
            for (int w : widths)
                QCOMPARE(a.heightForWidth(w), b.heightForWidth(w));
        };
        // The neighbour measures first: the label finds its sizes shared.
        compareSizes(neighbour, fresh);
        compareSizes(label, fresh);
        // Confirms that the text really wraps at 60 pixels; if it stayed on one line, the height
        // comparisons would test very little.
        QVERIFY(label.heightForWidth(60) > label.heightForWidth(1000));
        QFont big = label.font();
        big.setPixelSize(26);
        // The same change is applied to the changed label, its reference and the later label, so
        // these can differ by class alone.
        const auto apply = [&](QLabel *l) {
            switch (change) {
            case 0:
                l->setText(QStringLiteral("Купить"));
                break;
            case 1:
                l->setText(words + QLatin1Char(' ') + words + QLatin1Char(' ') + words);
                break;
            case 2:
                l->setFont(big);
                break;
            case 3:
                l->setWordWrap(false);
                break;
            case 4:
                l->setContentsMargins(10, 20, 10, 30);
                break;
            case 5:
                l->setMargin(7);
                l->setIndent(15);
                break;
            default:
                l->setMinimumWidth(300);
                break;
            }
        };
        apply(&label);
        // Created after the change and never measured before it, so it cannot hold sizes from the
        // old settings.
        QLabel reference(words);
        reference.setWordWrap(true);
        reference.setTextFormat(label.textFormat());
        apply(&reference);
        compareSizes(label, reference);
        // The neighbour must still measure like an unchanged label, which fails if the change
        // wrote into the sizes they share.
        compareSizes(neighbour, unchanged);
        // A label made after the change finds what the changed one measured.
        WireLabel later(words);
        later.setWordWrap(true);
        later.setTextFormat(label.textFormat());
        apply(&later);
        compareSizes(later, reference);
    }

    // A button measures its label once per font.
    void buttonWidthFollowsFont()
    {
        WireButton button(QStringLiteral("Купить"), WireButton::Kind::Filled, Wire::primary, false);
        // Measures once with the first font, so that a width kept from here would show up after
        // the font changes.
        const int before = button.sizeHint().width();
        QFont spaced = button.font();
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 5);
        button.setFont(spaced);
        // The word has six letters and so five gaps; at 5 pixels each the button must grow by at
        // least 25. Spacing after the last letter may add more, which the comparison allows.
        QVERIFY(button.sizeHint().width() >= before + 5 * 5);
        // The minimum width is a fixed 48 and does not follow the label or its font.
        QCOMPARE(button.minimumSizeHint().width(), 48);
    }
};

// Supplies main() with an application object, which widgets need before they can be created. The
// test class is defined in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestMockupRenderer)
#include "tst_mockup_renderer.moc"
