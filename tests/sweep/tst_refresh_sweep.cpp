// test-kind: widget
// Every row of the sweep registry opened on the demo data, then its change
// signal fired again and again, with the same data, with changed texts and
// with changed names, counts, ids and selections (a row added and taken
// away again): its controls (whatever a user presses) stay the same objects
// while their rows stay, the focused one keeps the focus, its scroll areas
// keep their places, and a press started before a refresh is delivered
// after it.
#include "sweep/sweep_app.h"
#include "sweep/sweep_main.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_registry.h"
#include "ui/common/card_builder.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

namespace {

// Changed data with the same keys: descriptive texts grow a mark.
QJsonValue changed(const QJsonValue &value, const QString &key = {})
{
    // A new attempt of a build changes its id too.
    static const QStringList texts{"description", "summary", "detail", "subtitle", "hint", "note", "attempt_id"};
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            *it = changed(*it, it.key());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = changed(*it);
        return array;
    }
    if (value.isString() && texts.contains(key) && !value.toString().isEmpty())
        return value.toString() + QStringLiteral(" (изм.)");
    return value;
}

// Another copy of a record: its ids (and those of the records in it) new.
QJsonValue renewed(const QJsonValue &value, const QString &key = {})
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            *it = renewed(*it, it.key());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = renewed(*it);
        return array;
    }
    if (key == QLatin1String("id"))
        return value.isDouble() ? QJsonValue(value.toInteger() + 100000) : QJsonValue(value.toString() + "-new");
    return value;
}

bool records(const QJsonArray &array)
{
    if (array.isEmpty())
        return false;
    for (const QJsonValue &v : array)
        if (!v.isObject() || !v.toObject().contains(QLatin1String("id")))
            return false;
    return true;
}

// Changed data of another kind, round by round: a record's (one with an id)
// name and title change, and its version in a list, counts grow, a selected branch names
// another of its list; on the first round every list of records gets one
// more (new ids), so the next round takes it away again.
QJsonValue renamed(const QJsonValue &value, int round, bool names, const QString &key = {}, bool record = false,
                   bool listed = false)
{
    const QString mark = QStringLiteral(" (%1)").arg(round);
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        const bool own = object.contains(QLatin1String("id"));
        for (auto it = object.begin(); it != object.end(); ++it)
            *it = renamed(*it, round, names, it.key(), own, listed);
        // A selection among the names of a list beside it moves on.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it->isString() || !it.key().endsWith(QLatin1String("branch")))
                continue;
            for (const QJsonValue &list : std::as_const(object)) {
                QStringList names;
                for (const QJsonValue &v : list.toArray())
                    if (const QString name = v.toObject().value(QLatin1String("name")).toString(); !name.isEmpty())
                        names << name;
                if (names.size() > 1 && names.contains(it->toString())) {
                    *it = names.at((names.indexOf(it->toString()) + round) % names.size());
                    break;
                }
            }
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        const bool more = round == 1 && records(array);
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = renamed(*it, round, names, {}, false, true);
        if (more)
            array.append(renamed(renewed(value.toArray().last()), round + 1, names, {}, false, true));
        return array;
    }
    static const QStringList texts{"name", "title", "label"};
    if (names && record && value.isString() && texts.contains(key) && !value.toString().isEmpty())
        return value.toString() + mark;
    // (A record of a list, as a document is: a lone record's version, an
    // estimate's, names a revision its editor is built anew for.)
    if (record && listed && key == QLatin1String("version")) {
        bool number = false;
        const int n = value.isDouble() ? value.toInt() : value.toString().toInt(&number);
        if (value.isDouble())
            return n + round;
        if (value.isString() && !value.toString().isEmpty())
            return number ? QString::number(n + round) : value.toString() + QStringLiteral(".%1").arg(round);
    }
    const bool count = key == QLatin1String("count") || key == QLatin1String("total") || key.endsWith("_count")
        || key.endsWith("_total") || key.endsWith("_done");
    if (count && value.isDouble() && value.toDouble() == double(value.toInteger()))
        return value.toInteger() + round;
    return value;
}

// Sets the stand-in to answer every read with its answer changed by `change`.
void changeAnswers(SweepApp &app, std::function<QJsonValue(const QString &path, const QJsonValue &)> change)
{
    app.service().setAnswerFilter([change](const RecordedRequest &request, StandInAnswer &answer) {
        if (request.method != "GET" || !answer.contentType.startsWith("application/json") || answer.status != 200)
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
        if (qEnvironmentVariableIntValue("NOLVA_SWEEP_VERBOSE") == 1)
            qInfo().noquote() << "changed answer to" << request.path;
        if (doc.isObject())
            answer.body = QJsonDocument(change(request.path, doc.object()).toObject()).toJson(QJsonDocument::Compact);
        else if (doc.isArray())
            answer.body = QJsonDocument(change(request.path, doc.array()).toArray()).toJson(QJsonDocument::Compact);
    });
}

void changeNames(SweepApp &app, int round)
{
    changeAnswers(app, [round](const QString &path, const QJsonValue &v) {
        // A declared job is known by its name (it is started and edited by it).
        return renamed(v, round, !path.endsWith(QLatin1String("/jobs")));
    });
}

// What holds a window (a dialog's page), to tell once the window went
// whether it went too.
struct Holder
{
    explicit Holder(const QWidget *window)
        : widget(window ? window->parentWidget() : nullptr), name(widget ? SweepProbe::describe(widget) : QString())
    {}
    QString wentToo() const { return widget || name.isEmpty() ? QString() : QStringLiteral(", and so did ") + name; }
    QPointer<QWidget> widget;
    QString name;
};

bool opensMenu(const QAbstractButton *b)
{
    if (const auto *push = qobject_cast<const QPushButton *>(b))
        return push->menu() != nullptr;
    if (const auto *tool = qobject_cast<const QToolButton *>(b))
        return tool->menu() != nullptr || tool->popupMode() == QToolButton::InstantPopup;
    return false;
}

struct Snapshot
{
    QList<std::pair<QPointer<QWidget>, QString>> controls;
    QPointer<QWidget> focus;
    QString focusName;
    QList<std::tuple<QPointer<QAbstractScrollArea>, QString, int>> scrolls;
};

// Puts the focus on a field (else a control) and moves every scroll area
// that can scroll halfway, then records the controls (and the row's kept
// widgets).
Snapshot prepare(QWidget *shown, bool labels, const QString &kept)
{
    Snapshot s;
    const QList<QWidget *> controls = SweepProbe::controls(shown);
    QWidget *focus = nullptr;
    for (QWidget *w : controls)
        if (!focus && w->focusPolicy() != Qt::NoFocus && w->isEnabled()
            && (qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w)))
            focus = w;
    for (QWidget *w : controls)
        if (!focus && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled())
            focus = w;
    if (focus) {
        focus->setFocus(Qt::TabFocusReason);
        // (A control may hand its focus on to a part of its own.)
        s.focus = focus->window()->focusWidget();
        s.focusName = SweepProbe::describe(s.focus);
    }
    for (QAbstractScrollArea *area : shown->findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible() || area->verticalScrollBar()->maximum() <= 0)
            continue;
        QScrollBar *bar = area->verticalScrollBar();
        bar->setValue(std::max(1, bar->maximum() / 2));
        s.scrolls.append({area, SweepProbe::describe(area), bar->value()});
    }
    for (QWidget *w : SweepProbe::controls(shown))
        s.controls.append({w, SweepProbe::describe(w)});
    // A card's named texts are set in place too.
    if (labels)
        for (QLabel *l : shown->findChildren<QLabel *>())
            if (l->isVisible() && !l->objectName().isEmpty())
                s.controls.append({l, SweepProbe::describe(l)});
    if (!kept.isEmpty())
        for (QWidget *w :
             shown->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^(") + kept + QStringLiteral(")$"))))
            if (w->isVisible())
                s.controls.append({w, SweepProbe::describe(w)});
    return s;
}

QStringList compare(const Snapshot &s, QWidget *shown, const QString &when)
{
    // What a refresh let go of is gone now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList out;
    QStringList names;
    for (QWidget *w : shown ? shown->findChildren<QWidget *>() : QList<QWidget *>{})
        names << w->objectName();
    for (const auto &[widget, name] : s.controls) {
        if (widget)
            continue;
        const QString objectName = name.section(QStringLiteral(" «"), 0, 0);
        out << (names.contains(objectName) ? QStringLiteral("replaced: ") : QStringLiteral("gone: ")) + name
                + QStringLiteral(" — ") + when;
    }
    if (!s.focusName.isEmpty()) {
        QWidget *now = shown ? shown->window()->focusWidget() : nullptr;
        if (!s.focus || now != s.focus)
            out << QStringLiteral("focus: ") + s.focusName + QStringLiteral(" — now on ") + SweepProbe::describe(now)
                    + QStringLiteral(", ") + when;
    }
    for (const auto &[area, name, value] : s.scrolls) {
        if (!area)
            out << QStringLiteral("replaced: ") + name + QStringLiteral(" — ") + when;
        else if (area->verticalScrollBar()->value() != value && area->verticalScrollBar()->maximum() >= value)
            out << QStringLiteral("scroll: ") + name
                    + QStringLiteral(" — from %1 to %2, ").arg(value).arg(area->verticalScrollBar()->value()) + when;
    }
    return out;
}

} // namespace

class TstRefreshSweep : public QObject
{
    Q_OBJECT
    QElapsedTimer _row;
private Q_SLOTS:
    void init() { _row.start(); }
    void cleanup()
    {
        SweepApp::instance().recover();
        if (_row.elapsed() > 5000)
            qInfo("slow row: %lld ms", _row.elapsed());
    }
    void updatesInPlace_data();
    void updatesInPlace();
};

void TstRefreshSweep::updatesInPlace_data()
{
    if (SweepRegistry::rows().isEmpty() && !qEnvironmentVariableIsEmpty("NOLVA_SWEEP_ROWS"))
        QSKIP("no row matches NOLVA_SWEEP_ROWS");
    QTest::addColumn<QString>("row");
    for (const SweepRow &row : SweepRegistry::rows())
        QTest::newRow(qPrintable(row.name)) << row.name;
}

void TstRefreshSweep::updatesInPlace()
{
    QFETCH(QString, row);
    const SweepRow *entry = SweepRegistry::find(row);
    QVERIFY(entry);
    SweepApp &app = SweepApp::instance();
    app.home();
    if (entry->reach)
        entry->reach(app);
    QPointer<QWidget> shown = entry->open(app);
    QVERIFY2(shown, "did not open");
    const bool dialog = entry->kind == SweepKind::Dialog || entry->kind == SweepKind::Window;
    const Holder opener(shown);
    const bool settled = app.settle(shown);
    // A dialog that closed itself as it opened (its page went with the
    // loads it had under way) leaves nothing to look at.
    if (!shown && dialog)
        QSKIP(qPrintable(QStringLiteral("it closed itself as it opened") + opener.wentToo()));
    QVERIFY(settled);
    QVERIFY(shown);
    QStringList findings;
    // A dialog that closes itself during the rounds (a background reload
    // took away what it was about) was not rebuilt: the rest of the row
    // has nothing left to look at.
    const auto closedItself = [&] {
        if (shown || !dialog)
            return false;
        qInfo("the dialog closed itself during the refresh rounds");
        return true;
    };
    {
        const Snapshot before = prepare(shown, entry->kind == SweepKind::Card, entry->kept);
        for (int round = 0; round < 3 && shown; ++round) {
            SweepRegistry::refresh(*entry, app, shown);
            app.settle(shown);
        }
        if (!closedItself())
            findings << compare(before, shown, QStringLiteral("same data"));
        qInfo().noquote() << before.controls.size() << "controls, focus on" << before.focusName << ","
                          << before.scrolls.size() << "scrolled";
        if (qEnvironmentVariableIntValue("NOLVA_SWEEP_VERBOSE") == 1)
            for (const auto &[widget, name] : before.controls)
                qInfo().noquote() << "  " << name;
    }
    if (shown) {
        const Snapshot before = prepare(shown, entry->kind == SweepKind::Card, entry->kept);
        changeAnswers(app, [](const QString &, const QJsonValue &v) { return changed(v); });
        for (int round = 0; round < 2 && shown; ++round) {
            SweepRegistry::refresh(*entry, app, shown);
            app.settle(shown);
        }
        app.service().setAnswerFilter({});
        if (!closedItself())
            findings << compare(before, shown, QStringLiteral("changed data"));
    }
    if (shown) {
        // Rows added on the first round go on the second; the rows that
        // stay keep their controls.
        const Snapshot before = prepare(shown, entry->kind == SweepKind::Card, entry->kept);
        for (int round = 1; round <= 2 && shown; ++round) {
            changeNames(app, round);
            SweepRegistry::refresh(*entry, app, shown);
            app.settle(shown);
        }
        app.service().setAnswerFilter({});
        if (!closedItself())
            findings << compare(before, shown, QStringLiteral("changed names, counts and rows"));
    }
    // A press across a refresh (with names changed again): the named button
    // is released on itself and must click; any other is held down through
    // the refresh and let go elsewhere, so it does nothing.
    QPointer<QAbstractButton> pressed;
    // (The named button: its name or an expression for it, "^…$".)
    const bool release = !entry->press.isEmpty();
    if (shown && release) {
        for (QAbstractButton *b : shown->findChildren<QAbstractButton *>(
                 QRegularExpression(QStringLiteral("^(") + entry->press + QStringLiteral(")$"))))
            if (b->isVisible() && b->isEnabled())
                pressed = b;
        // Brought into view, as a user scrolls to it.
        for (QWidget *up = pressed ? pressed->parentWidget() : nullptr; up; up = up->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(up))
                area->ensureWidgetVisible(pressed);
        QVERIFY2(pressed, qPrintable(entry->press));
    } else if (shown) {
        // Not one that opens a menu on the press (its menu runs a loop of its own).
        // One a press lands on: its middle is in view.
        for (QWidget *w : SweepProbe::controls(shown))
            if (auto *b = qobject_cast<QAbstractButton *>(w);
                b && b->isEnabled() && !opensMenu(b) && b->visibleRegion().contains(b->rect().center()))
                pressed = b;
    }
    if (pressed) {
        const QString name = SweepProbe::describe(pressed);
        const QPointer<QWidget> window = pressed->window();
        const Holder holder(window);
        QSignalSpy clicks(pressed.data(), &QAbstractButton::clicked);
        // A check box takes a press on its box or its text, not on the rest of its row.
        const QPoint at = qobject_cast<QCheckBox *>(pressed) || qobject_cast<QRadioButton *>(pressed)
            ? QPoint(6, pressed->height() / 2)
            : pressed->rect().center();
        QTest::mousePress(pressed, Qt::LeftButton, {}, at);
        QVERIFY2(pressed->isDown(), qPrintable(name + QStringLiteral(" does not take a press")));
        changeNames(app, 3);
        SweepRegistry::refresh(*entry, app, shown);
        app.settle(shown);
        app.service().setAnswerFilter({});
        // What the refresh let go of is gone before the release comes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!window && closedItself())
            qInfo().noquote() << QStringLiteral("it went with the press held") + holder.wentToo();
        else if (!pressed || !pressed->isDown())
            findings << QStringLiteral("press: ") + name + QStringLiteral(" — lost in a refresh")
                    + (!pressed                                          ? QStringLiteral(" (the button went)")
                           : !pressed->isEnabled()                       ? QStringLiteral(" (the button is disabled)")
                           : pressed->window()->focusWidget() != pressed ? QStringLiteral(" (the focus went to ")
                               + SweepProbe::describe(pressed->window()->focusWidget()) + QLatin1Char(')')
                                                                         : QString());
        if (pressed && release) {
            QTest::mouseRelease(pressed, Qt::LeftButton, {}, at);
            if (clicks.isEmpty())
                findings << QStringLiteral("press: ") + name + QStringLiteral(" — no click after the refresh");
        } else if (pressed) {
            QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->rect().bottomRight() + QPoint(40, 40));
        }
    }
    // A row, tile or chip of our own held down through a refresh stays,
    // shown, for its release (let go elsewhere, it does nothing).
    QPointer<QWidget> held;
    for (QWidget *w : shown ? SweepProbe::controls(shown) : QList<QWidget *>{})
        if (build::isPressable(w) && w->isEnabled() && w->visibleRegion().contains(w->rect().center()))
            held = w;
    if (held) {
        const QString name = SweepProbe::describe(held);
        QTest::mousePress(held, Qt::LeftButton, {}, held->rect().center());
        changeNames(app, 4);
        SweepRegistry::refresh(*entry, app, shown);
        app.settle(shown);
        app.service().setAnswerFilter({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!held || !held->isVisible())
            findings << QStringLiteral("press: ") + name + QStringLiteral(" — lost in a refresh")
                    + (held ? QStringLiteral(" (hidden)") : QStringLiteral(" (it went)"));
        if (held)
            QTest::mouseRelease(held, Qt::LeftButton, {}, held->rect().bottomRight() + QPoint(40, 40));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    findings.removeDuplicates();
    // (A message of a failed check is cut short.)
    for (const QString &finding : std::as_const(findings))
        qWarning().noquote() << finding;
    if (shown)
        SweepRegistry::close(*entry, app, shown);
    app.closeWindows();
    // Nothing it opened stays over the next row.
    findings << app.leftOpen();
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
}

SWEEP_MAIN(TstRefreshSweep)
#include "tst_refresh_sweep.moc"
