// The AI log panel over the real journal: chips and filters, the empty
// state, long entries, copying, clearing, following new entries, the rows
// kept in step without a reset, and bad entries.
#include "core/test_resets.h"
#include "services/ai_log/ai_log.h"
#include "support/manual_clock.h"
#include "support/spin.h"
#include "ui/ai_log/ai_log_card.h"
#include "ui/ai_log/ai_log_model.h"
#include "ui/ai_log/ai_log_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

namespace {

// The panel is never handed a journal: tests add entries through this shared instance and
// AiLogScreen, built without arguments, shows them. Whatever one test leaves in it would reach the
// next, hence the resets in init(), cleanup() and FreshAfter.
AiLog *journal()
{
    return AiLog::instance();
}

// Seconds count from 10:00:00 on one fixed day, so at(1) is the 10:00:01.000 that copying()
// expects and at(20000) is 15:33:20. The journal keeps entries in time order, so this argument,
// not the order of the add() calls, decides where an entry lands.
QDateTime at(int second)
{
    return QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0)).addSecs(second);
}

// A text of `chars` characters on `lines` lines.
QString textOf(int chars, int lines)
{
    QString out(chars, QLatin1Char('x'));
    // Line breaks replace characters instead of being added, so the length stays exactly `chars`.
    // textOf(310, 31) steps by 310 / 31 = 10 and puts breaks at 10, 20, … 300, which makes 31
    // lines. `chars` must be at least `lines`; otherwise the step is 0 and each break lands on
    // index 0.
    for (int i = 1; i < lines; ++i)
        out[i * (chars / lines)] = QLatin1Char('\n');
    return out;
}

// Declared after a ManualClock: the journal and its timers go before it.
struct FreshAfter
{
    ~FreshAfter() { TestResets::resetAll(); }
};

// A shown panel over the journal, with the journal's notifications released
// by moving the clock.
struct Panel
{
    // The order of these three members matters, since they are destroyed in reverse: the screen
    // goes first, then `fresh` resets the shared state, and the clock goes last. Nothing that
    // still holds a timer outlives the clock.
    ManualClock clock;
    FreshAfter fresh;
    AiLogScreen screen;

    Panel(int width = 600, int height = 700)
    {
        screen.resize(width, height);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
    }
    // Entries added to the journal reach the model only after its notification delay, so tests
    // call this between add() and looking at the panel. It moves the clock by exactly that delay
    // and then runs the queued events. Clearing needs no such step: the tests see its effect
    // without moving the clock.
    void settle()
    {
        clock.advance(std::chrono::milliseconds(AiLog::notifyMs));
        QApplication::processEvents();
    }
    // Lists the seq of each row in model order, so one comparison checks both which entries pass
    // the filters and how they are sorted.
    QList<qint64> shown() const
    {
        QList<qint64> out;
        for (int i = 0; i < screen.model()->rowCount(); ++i)
            out << screen.model()->entry(i).seq;
        return out;
    }
    QStringList chips() const
    {
        QStringList out;
        // The exact object name leaves out the "Все" chip. checkedChips() matches by prefix
        // instead and so reports "Все" as well as the chips of the sources.
        for (QToolButton *b : screen.findChildren<QToolButton *>(QStringLiteral("ai-log.source")))
            out << b->text();
        return out;
    }
    // Finds a checkable button by its visible text and returns null when there is none. Callers
    // use the result at once, so the chip has to exist by then, which for a source means after
    // settle().
    QToolButton *chip(const QString &text) const
    {
        for (QToolButton *b : screen.findChildren<QToolButton *>())
            if (b->text() == text && b->isCheckable())
                return b;
        return nullptr;
    }
    QToolButton *button(const QString &name) const { return screen.findChild<QToolButton *>(name); }
    QStringList checkedChips() const
    {
        QStringList out;
        for (QToolButton *b : screen.findChildren<QToolButton *>())
            if (b->isCheckable() && b->isChecked() && b->objectName().startsWith(QLatin1String("ai-log.source")))
                out << b->text();
        return out;
    }
    // Asks the list's own card cache for the layout, so tests measure the same geometry the view
    // works with. The entry must be among the rows shown, because its row is used without a check.
    const CardGeometry &card(qint64 seq) const
    {
        const int row = screen.model()->rowOf(seq);
        return screen.list()->cards()->geometry(screen.model()->entry(row));
    }
    // Clicks a part of a card, scrolled into view first.
    void click(qint64 seq, CardPart part)
    {
        const int row = screen.model()->rowOf(seq);
        QVERIFY(row >= 0);
        // Putting the card at the top of the viewport keeps the part to be clicked inside the
        // visible area. Events run before the geometry is read, so that the scroll has taken
        // effect.
        screen.list()->scrollTo(screen.model()->index(row, 0), QAbstractItemView::PositionAtTop);
        QApplication::processEvents();
        const CardGeometry &g = card(seq);
        QRect rect = part == CardPart::Copy ? g.copyButton
            : part == CardPart::Expand      ? g.expandButton
            : part == CardPart::Meta        ? g.metaRect
                                            : g.textRect;
        // Only the top 10 px of the text are aimed at. The centre of a text with 10000 lines would
        // lie far below the viewport and the click would miss the card.
        if (part == CardPart::Text)
            rect.setHeight(std::min(rect.height(), 10));
        // The part rectangles are relative to their card, so the card's position in the viewport
        // is added to get the point for the mouse event.
        const QPoint point = rect.center() + screen.list()->cardRect(row).topLeft();
        QTest::mouseClick(screen.list()->viewport(), Qt::LeftButton, {}, point);
        QApplication::processEvents();
    }
    QScrollBar *bar() const { return screen.list()->verticalScrollBar(); }
};

} // namespace

// Each test builds a Panel, adds entries to the journal, calls settle() and then reads the result
// from the model, the card geometry, the buttons or the scroll bar. Entries are named by their
// seq. Several tests write seqs as plain numbers such as 2, 3, 4, which holds only because every
// test starts from a reset journal.
class TestAiLogScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt's test mode redirects the standard writable locations, so what the tests store does not
    // mix with the user's own files. It is set before any test asks for a path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        // Switching the journal on comes after the reset, so the reset cannot undo it.
        journal()->setEnabled(true);
    }
    void cleanup() { TestResets::resetAll(); }

    // Chips come from every entry, sorted; a chip filters, choosing it again
    // shows all; tools off hides tool calls and results, not errors.
    void chipsAndFilters()
    {
        Panel panel;
        journal()->add("Helper", AiLogKind::info, "Заметка", "n", at(1));
        journal()->add("Codex", AiLogKind::tool, "Инструмент shell", "ls", at(2));
        journal()->add("Codex", AiLogKind::toolResult, "Результат", "a b", at(3));
        journal()->add("Codex", AiLogKind::error, "Ошибка инструмента", "boom", at(4));
        journal()->add("Платформа · qwen", AiLogKind::response, "Ответ", "Да", at(5));
        journal()->add("Claude Code", AiLogKind::request, "user", "hi", at(6));
        panel.settle();
        QCOMPARE(panel.chips(), (QStringList{"Claude Code", "Codex", "Helper", "Платформа · qwen"}));
        QCOMPARE(panel.checkedChips(), QStringList{"Все"});
        QCOMPARE(panel.shown().size(), 6);

        panel.chip("Codex")->click();
        // The three entries from "Codex" are 2 (tool), 3 (tool result) and 4 (error). The later
        // steps take away from this set.
        QCOMPARE(panel.shown(), (QList<qint64>{2, 3, 4}));
        QCOMPARE(panel.checkedChips(), QStringList{"Codex"});
        // Chips still come from all entries.
        QCOMPARE(panel.chips().size(), 4);
        panel.chip("Codex")->click();
        QCOMPARE(panel.shown().size(), 6);
        QCOMPARE(panel.checkedChips(), QStringList{"Все"});

        QToolButton *tools = panel.button("ai-log.tools");
        QVERIFY(tools->isChecked());
        tools->click();
        QVERIFY(!tools->isChecked());
        // Of the six entries only 2 and 3 are a tool call and a tool result; the error 4 stays
        // although it came from a tool.
        QCOMPARE(panel.shown(), (QList<qint64>{1, 4, 5, 6}));
        panel.chip("Codex")->click();
        // The two filters combine: source "Codex" leaves 2, 3, 4 and tools off takes away 2 and 3.
        // Switching tools on again below brings both back, because the source filter was kept.
        QCOMPARE(panel.shown(), QList<qint64>{4});
        tools->click();
        QCOMPARE(panel.shown(), (QList<qint64>{2, 3, 4}));
        panel.chip("Все")->click();
        QCOMPARE(panel.shown().size(), 6);
        QCOMPARE(panel.checkedChips(), QStringList{"Все"});
    }

    // Copying everything depends on the rows shown and clearing depends on the journal's content,
    // so the two buttons part ways once a filter hides the only entry. Follow and close do not
    // need an entry at all.
    void emptyStateAndButtons()
    {
        Panel panel;
        auto *body = panel.screen.findChild<QStackedWidget *>();
        auto *empty = panel.screen.findChild<QLabel *>("ai-log.empty-state");
        QCOMPARE(body->currentWidget(), empty);
        QVERIFY(empty->text().startsWith("Обращений к ИИ пока нет."));
        QVERIFY(!panel.button("ai-log.copy-all")->isEnabled());
        QVERIFY(!panel.button("ai-log.clear")->isEnabled());
        QVERIFY(panel.button("ai-log.follow")->isEnabled());
        QVERIFY(panel.button("ai-log.close")->isEnabled());

        journal()->add("Codex", AiLogKind::tool, "Инструмент", "ls", at(1));
        panel.settle();
        QCOMPARE(body->currentWidget(), panel.screen.list());
        QVERIFY(panel.button("ai-log.copy-all")->isEnabled());
        QVERIFY(panel.button("ai-log.clear")->isEnabled());

        // The filters hide everything: copy has nothing, clear still clears.
        panel.button("ai-log.tools")->click();
        QCOMPARE(body->currentWidget(), empty);
        QVERIFY(!panel.button("ai-log.copy-all")->isEnabled());
        QVERIFY(panel.button("ai-log.clear")->isEnabled());
        panel.button("ai-log.clear")->click();
        QVERIFY(journal()->entries().isEmpty());
        QVERIFY(!panel.button("ai-log.clear")->isEnabled());
    }

    // Both limits are inclusive: 2000 characters on 30 lines still count as short. The rows cross
    // one limit at a time, or both, and give the exact collapsed text and button label. The short
    // row's label is empty because longEntries() never compares it.
    void longEntries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isLong");
        QTest::addColumn<QString>("collapsed");
        QTest::addColumn<QString>("label");
        const QString edge = textOf(2000, 30);
        QTest::newRow("2000 characters on 30 lines") << edge << false << edge << "";
        // One character too many while the line count stays at 30, so only the character limit
        // cuts: 2000 characters and an ellipsis remain.
        const QString over = textOf(2001, 30);
        QTest::newRow("2001 characters") << over << true << over.left(2000) + "…"
                                         << "Показать целиком: 2001 символов, строк 30";
        // Far below 2000 characters but one line too many. The last break is at 300, so the
        // collapsed text is the first 300 characters, which are 30 lines.
        const QString tall = textOf(310, 31);
        QTest::newRow("31 lines") << tall << true << tall.left(tall.lastIndexOf('\n')) + "…"
                                  << "Показать целиком: 310 символов, строк 31";
        const QString line(5000, QLatin1Char('y'));
        QTest::newRow("one line of 5000") << line << true << line.left(2000) + "…"
                                          << "Показать целиком: 5000 символов, строк 1";
        // Past both limits, and the line limit is reached first: lines take 10 characters each
        // with their break, so 30 lines end at character 300, long before 2000.
        const QString many = textOf(100000, 10000);
        QTest::newRow("10000 lines") << many << true << many.left(300) + "…"
                                     << "Показать целиком: 100000 символов, строк 10000";
    }
    // Checks the text rules of AiLogCards on their own first and then the same entry in a shown
    // panel, so a failure tells whether the rule or the card is at fault.
    void longEntries()
    {
        QFETCH(QString, text);
        QFETCH(bool, isLong);
        QFETCH(QString, collapsed);
        QFETCH(QString, label);
        QCOMPARE(AiLogCards::isLong(text), isLong);
        QCOMPARE(AiLogCards::shownText(text, false), collapsed);
        QCOMPARE(AiLogCards::shownText(text, true), text);
        if (isLong)
            QCOMPARE(AiLogCards::expandLabel(text, false), label);

        Panel panel;
        journal()->add("Codex", AiLogKind::response, "Ответ", text, at(1));
        panel.settle();
        const qint64 seq = journal()->entries().first().seq;
        QCOMPARE(panel.card(seq).isLong, isLong);
        QCOMPARE(panel.card(seq).shown, collapsed);
        // A short text has no expand button, which the geometry expresses as an empty rectangle.
        QCOMPARE(panel.card(seq).expandButton.isEmpty(), !isLong);
        if (!isLong)
            return;
        const int collapsedHeight = panel.card(seq).height;
        panel.click(seq, CardPart::Expand);
        QVERIFY(panel.screen.state().expanded.contains(seq));
        QCOMPARE(panel.card(seq).shown, text);
        QCOMPARE(AiLogCards::expandLabel(text, true), QStringLiteral("Свернуть"));
        // Equal heights are allowed. With 2001 characters the collapsed form is 2000 and an
        // ellipsis, just as many characters as the full text, so expanding need not add a line.
        QVERIFY(panel.card(seq).height >= collapsedHeight);
        // The view keeps its own row heights. If it were not told of the new size, the card would
        // be drawn into a row of the old height, so both are compared.
        QCOMPARE(panel.screen.list()->visualRect(panel.screen.model()->index(0, 0)).height(), panel.card(seq).height);
        panel.click(seq, CardPart::Expand);
        QVERIFY(!panel.screen.state().expanded.contains(seq));
        QCOMPARE(panel.card(seq).shown, collapsed);
        QCOMPARE(panel.card(seq).height, collapsedHeight);
    }

    // Copying one entry and everything shown under a filter, then the
    // marker goes back after 1.5 s.
    void copying()
    {
        Panel panel;
        journal()->add("Codex", AiLogKind::request, "user", "первый", at(1), "Shop · чат", "meta 1");
        journal()->add("Helper", AiLogKind::info, "Заметка", "между", at(2));
        journal()->add("Codex", AiLogKind::response, "Ответ", "второй", at(3));
        panel.settle();
        const QList<AiLogEntry> e = journal()->entries();
        QClipboard *clipboard = QGuiApplication::clipboard();

        panel.click(e.at(0).seq, CardPart::Copy);
        QCOMPARE(clipboard->text(), e.at(0).copyText());
        QCOMPARE(clipboard->text(), "[04.05.2026 10:00:01.000] Codex · user · Shop · чат\nmeta 1\nпервый");
        // state().copied holds the seq of the entry just copied, -1 after copying everything
        // shown, and 0 when no marker is up.
        QCOMPARE(panel.screen.state().copied, e.at(0).seq);
        // Stopping 1 ms short of the feedback time and then adding that last millisecond pins the
        // exact moment at which the marker goes.
        panel.clock.advance(std::chrono::milliseconds(AiLogScreen::copyFeedbackMs - 1));
        QCOMPARE(panel.screen.state().copied, e.at(0).seq);
        panel.clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(panel.screen.state().copied, 0);

        panel.chip("Codex")->click();
        QToolButton *all = panel.button("ai-log.copy-all");
        QCOMPARE(all->toolTip(), QStringLiteral("Копировать показанное"));
        all->click();
        // The filter leaves entries 1 and 3, joined by a blank line; the "Helper" entry between
        // them is skipped. The third entry has neither context nor meta, so its header ends after
        // the title and no empty meta line appears.
        QCOMPARE(clipboard->text(), e.at(0).copyText() + "\n\n" + e.at(2).copyText());
        QCOMPARE(clipboard->text(),
                 "[04.05.2026 10:00:01.000] Codex · user · Shop · чат\nmeta 1\nпервый\n\n"
                 "[04.05.2026 10:00:03.000] Codex · Ответ\nвторой");
        QCOMPARE(panel.screen.state().copied, -1);
        QCOMPARE(all->toolTip(), QStringLiteral("Скопировано"));
        // A second copy within the feedback time starts the time again.
        panel.clock.advance(std::chrono::milliseconds(1000));
        panel.click(e.at(2).seq, CardPart::Copy);
        QCOMPARE(panel.screen.state().copied, e.at(2).seq);
        // This is 2000 ms after copying everything, so the first copy's 1500 ms would be over, but
        // only 1000 ms after the second copy. The marker must still stand, and it goes 500 ms
        // later.
        panel.clock.advance(std::chrono::milliseconds(1000));
        QCOMPARE(panel.screen.state().copied, e.at(2).seq);
        panel.clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(panel.screen.state().copied, 0);
        QCOMPARE(all->toolTip(), QStringLiteral("Копировать показанное"));
    }

    // Clearing with a filter set: the chip goes, the filter stays, nothing is
    // shown; "Все" shows what came afterwards.
    void clearWithAFilter()
    {
        Panel panel;
        journal()->add("Codex", AiLogKind::response, "Ответ", "a", at(1));
        journal()->add("Helper", AiLogKind::info, "Заметка", "b", at(2));
        panel.settle();
        panel.chip("Codex")->click();
        panel.button("ai-log.clear")->click();
        QVERIFY(panel.chips().isEmpty());
        // The filter still names "Codex", which has no chip any more, so neither a source nor
        // "Все" is checked.
        QVERIFY(panel.checkedChips().isEmpty());
        QCOMPARE(panel.screen.model()->sourceFilter(), QStringLiteral("Codex"));
        journal()->add("Helper", AiLogKind::info, "Заметка", "c", at(3));
        panel.settle();
        QCOMPARE(panel.chips(), QStringList{"Helper"});
        // The new entry brings back the "Helper" chip, since chips come from all entries, but the
        // kept "Codex" filter hides its row.
        QVERIFY(panel.shown().isEmpty());
        QVERIFY(panel.checkedChips().isEmpty());
        panel.chip("Все")->click();
        QCOMPARE(panel.shown().size(), 1);
        QCOMPARE(panel.checkedChips(), QStringList{"Все"});
    }

    // At the end the list stays at the end; scrolled up more than 48 px it
    // stays where it is, follow or not.
    void follow()
    {
        Panel panel(600, 400);
        for (int i = 0; i < 40; ++i)
            journal()->add("Codex", AiLogKind::response, "Ответ", QString("строка %1").arg(i), at(i));
        panel.settle();
        // The steps below scroll up by as much as 120 px, so the list needs clearly more range
        // than that for them to mean anything.
        QVERIFY(panel.bar()->maximum() > 200);
        // Shown first at its end.
        QCOMPARE(panel.bar()->value(), panel.bar()->maximum());

        journal()->add("Codex", AiLogKind::response, "Ответ", "новая", at(100));
        panel.settle();
        QCOMPARE(panel.bar()->value(), panel.bar()->maximum());
        // The scroll bar alone could agree with itself on stale row positions. Asking which row
        // lies 10 px above the bottom edge shows that the newest card is really in view.
        QCOMPARE(panel.screen.list()->indexAt(QPoint(20, panel.screen.list()->viewport()->height() - 10)).row(),
                 panel.screen.model()->rowCount() - 1);

        // Within 48 px of the end counts as the end.
        panel.bar()->setValue(panel.bar()->maximum() - 40);
        journal()->add("Codex", AiLogKind::response, "Ответ", "ещё", at(101));
        panel.settle();
        QCOMPARE(panel.bar()->value(), panel.bar()->maximum());

        // 120 px is beyond the 48 px that count as the end, so the position must not move while
        // the new card only lengthens the range below it.
        panel.bar()->setValue(panel.bar()->maximum() - 120);
        const int kept = panel.bar()->value();
        journal()->add("Codex", AiLogKind::response, "Ответ", "и ещё", at(102));
        panel.settle();
        QCOMPARE(panel.bar()->value(), kept);
        // The maximum was exactly kept + 120 before the entry came; exceeding it proves the card
        // was added and the list chose not to scroll.
        QVERIFY(panel.bar()->maximum() > kept + 120);

        // Follow off: even at the end it stays put; on again, it jumps.
        QToolButton *follow = panel.button("ai-log.follow");
        QCOMPARE(follow->toolTip(), QStringLiteral("Не прокручивать к новым"));
        follow->click();
        QVERIFY(!panel.screen.follow());
        QCOMPARE(follow->toolTip(), QStringLiteral("Прокручивать к новым"));
        panel.bar()->setValue(panel.bar()->maximum());
        const int end = panel.bar()->value();
        journal()->add("Codex", AiLogKind::response, "Ответ", "без прокрутки", at(103));
        panel.settle();
        QCOMPARE(panel.bar()->value(), end);
        QVERIFY(panel.bar()->maximum() > end);
        // Switching follow on scrolls to the end at once, without waiting for another entry.
        follow->click();
        QCOMPARE(panel.bar()->value(), panel.bar()->maximum());
    }

    // A user who reads further up keeps the same card in view while the
    // full journal drops its oldest entries.
    void readingPlaceSurvivesTrimming()
    {
        Panel panel(600, 400);
        for (int i = 0; i < AiLog::maxEntries; ++i)
            journal()->add("Codex", AiLogKind::info, "Событие", QString("n%1").arg(i), at(i));
        panel.settle();
        panel.bar()->setValue(panel.bar()->maximum() / 2);
        const QModelIndex top = panel.screen.list()->indexAt(QPoint(20, 5));
        const qint64 seq = panel.screen.model()->entry(top.row()).seq;
        // The card may be partly scrolled out at the top, so its offset can be negative. Comparing
        // the offset and not only the row catches a jump of a few pixels.
        const int offset = panel.screen.list()->visualRect(top).top();
        // The journal is already full, so 50 new entries push out the 50 oldest and the remembered
        // card moves up 50 rows. The list has to shift its scroll position by the height of the
        // removed cards to hold it still. The times go on from the first batch so that the new
        // entries sort to the end.
        for (int i = 0; i < 50; ++i)
            journal()->add("Codex", AiLogKind::info, "Событие", "новое", at(AiLog::maxEntries + i));
        panel.settle();
        QCOMPARE(panel.screen.model()->rowCount(), AiLog::maxEntries);
        const int row = panel.screen.model()->rowOf(seq);
        QVERIFY(row >= 0);
        QCOMPARE(panel.screen.list()->visualRect(panel.screen.model()->index(row, 0)).top(), offset);
    }

    // Notifications move rows in and out; the model is never reset, also
    // when the full journal trims its front or is cleared.
    void rowsWithoutAReset()
    {
        Panel panel;
        // The spies are attached before the first entry, so the initial filling is counted too.
        QSignalSpy resets(panel.screen.model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(panel.screen.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(panel.screen.model(), &QAbstractItemModel::rowsRemoved);
        for (int i = 0; i < AiLog::maxEntries; ++i)
            journal()->add("A", AiLogKind::info, "t", "x", at(10 + i));
        panel.settle();
        // All entries of one notification that end up side by side arrive as a single insertion.
        QCOMPARE(inserted.count(), 1);
        // An entry dated before others lands among them; new ones push the
        // oldest out.
        journal()->add("B", AiLogKind::info, "t", "early", at(11));
        journal()->add("A", AiLogKind::info, "t", "late", at(20000));
        panel.settle();
        // The times in the full journal are 10, 11, 12 and so on. "early" at 11 sorts behind the
        // existing 11 and drops 10; "late" then drops the old 11. The two removals are adjacent
        // and come as one signal for rows 0 to 1. With them gone, "early" is row 0 and "late" the
        // last row, two separate insertions that bring the total to 3.
        QCOMPARE(removed.count(), 1);
        // The row signals carry the parent, the first row and the last row, so argument 1 is the
        // first row and argument 2 the last.
        QCOMPARE(removed.first().at(1).toInt(), 0);
        QCOMPARE(removed.first().at(2).toInt(), 1);
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(inserted.at(1).at(1).toInt(), 0);
        QCOMPARE(inserted.at(2).at(1).toInt(), AiLog::maxEntries - 1);
        QList<qint64> journalSeqs;
        for (const AiLogEntry &e : journal()->entries())
            journalSeqs << e.seq;
        QCOMPARE(panel.shown(), journalSeqs);
        journal()->clear();
        QApplication::processEvents();
        QVERIFY(panel.shown().isEmpty());
        QCOMPARE(resets.count(), 0);
    }

    // Clicking into the text lays selectable text over the card; it goes
    // when its entry is cleared away.
    void selectableText()
    {
        Panel panel;
        journal()->add("Codex", AiLogKind::response, "Ответ", "выделяемый текст", at(1), {}, "ответ 5 ток.");
        panel.settle();
        const qint64 seq = journal()->entries().first().seq;
        panel.click(seq, CardPart::Text);
        QPlainTextEdit *view = panel.screen.selectable();
        QVERIFY(view);
        QCOMPARE(view->toPlainText(), QStringLiteral("выделяемый текст"));
        QVERIFY(view->isReadOnly());
        QVERIFY(view->isVisible());
        view->selectAll();
        QCOMPARE(view->textCursor().selectedText(), QStringLiteral("выделяемый текст"));
        panel.click(seq, CardPart::Meta);
        // Clicking another part puts a different widget over the card, possibly only after events
        // have run, hence the wait. From here on `view` is only compared and no longer used,
        // because the old widget may be gone.
        QVERIFY(spinUntil([&] { return panel.screen.selectable() && panel.screen.selectable() != view; }));
        QCOMPARE(panel.screen.selectable()->toPlainText(), QStringLiteral("ответ 5 ток."));
        journal()->clear();
        QApplication::processEvents();
        QVERIFY(!panel.screen.selectable());
    }

    // Entries with empty parts, a text at the clipping limit, 10,000 lines
    // and an expanded entry cleared away are drawn without harm.
    void badEntries()
    {
        Panel panel;
        journal()->add("", AiLogKind::info, "", "", at(1));
        journal()->add("Codex", AiLogKind::error, "Ошибка", QString(AiLog::clipLimit, QChar(0x0436)), at(2),
                       QString(3000, 'c'), QString(5000, 'm'));
        journal()->add("Codex", AiLogKind::response, "Ответ", textOf(100000, 10000), at(3));
        // A tab, a character made of a surrogate pair, a CR LF break and a lone high surrogate at
        // the very end, which is not valid UTF-16 on its own.
        journal()->add("Codex", AiLogKind::response, "Ответ", QString("\t😀a\r\n") + QChar(0xD83D), at(4));
        panel.settle();
        QCOMPARE(panel.shown().size(), 4);
        // With no text and no meta the card ends shortly below its header. QRect::bottom() is the
        // last pixel inside the rectangle, so the 1 leads to the first one below it.
        QCOMPARE(panel.card(1).height, panel.card(1).header.bottom() + 1 + 8 + AiLogCardDelegate::rowMarginY);
        QVERIFY(panel.chips().contains(QString()));
        for (const qint64 seq : panel.shown()) {
            panel.click(seq, CardPart::Copy);
            if (panel.card(seq).isLong)
                panel.click(seq, CardPart::Expand);
            // repaint() draws immediately, whereas update() would only queue it, so each card
            // state is really painted before the next click.
            panel.screen.repaint();
        }
        QVERIFY(panel.screen.state().expanded.contains(2));
        QVERIFY(panel.card(2).textLines.size() > 100);
        panel.click(3, CardPart::Text);
        QVERIFY(panel.screen.selectable());
        journal()->clear();
        // Painting straight after the clear, before any queued events run, covers the moment when
        // the entries are gone and clean-up may still be pending.
        panel.screen.repaint();
        QApplication::processEvents();
        // The set of expanded entries has to drop the seqs that were cleared away, not merely stop
        // showing them.
        QVERIFY(panel.screen.state().expanded.isEmpty());
        QVERIFY(!panel.screen.selectable());
        QVERIFY(panel.shown().isEmpty());
    }

    // For a look by eye: <build>/screenshots/ai-log.png.
    void screenshot()
    {
        Panel panel(600, 760);
        journal()->add("Claude Code", AiLogKind::request, "user", "Собери прототип главной страницы", at(1),
                       "Магазин цветов · Прототип", "claude · opus · high");
        journal()->add("Claude Code", AiLogKind::tool, "Инструмент Bash", "npm run build", at(2),
                       "Магазин цветов · Прототип");
        journal()->add("Claude Code", AiLogKind::toolResult, "Результат", "built in 2.1 s", at(3));
        journal()->add("Платформа · qwen3", AiLogKind::response, "Ответ", textOf(4000, 40), at(4), "Магазин · бриф",
                       AiLog::stats(512, 12000, true, 8000, std::chrono::milliseconds(14260), 41.3));
        journal()->add("Codex", AiLogKind::error, "Ошибка", "Reconnecting… stream disconnected", at(5));
        journal()->add("Helper", AiLogKind::info, "Процесс агента", "Процесс агента не закрылся сам", at(6));
        panel.settle();
        const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
        // mkpath() creates missing parent directories and also succeeds when the directory is
        // already there, so repeated runs work. Without the directory save() would fail.
        QDir().mkpath(dir);
        QVERIFY(panel.screen.grab().save(dir + QStringLiteral("/ai-log.png")));
        // The chips' second line made the list shorter: its end stays in view.
        QCOMPARE(panel.bar()->value(), panel.bar()->maximum());
    }
};

QTEST_MAIN(TestAiLogScreen)
#include "tst_ai_log_screen.moc"
