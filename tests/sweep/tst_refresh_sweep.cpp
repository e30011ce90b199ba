// test-kind: widget
// Every row of the sweep registry opened on the demo data, then its change
// signal fired again and again, with the same data and with changed data:
// its controls stay the same objects, the focused one keeps the focus, its
// scroll areas keep their places, and a press started before a refresh is
// delivered after it.
#include "sweep/sweep_app.h"
#include "sweep/sweep_main.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_registry.h"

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

void changeAnswers(const RecordedRequest &request, StandInAnswer &answer)
{
    if (request.method != "GET" || !answer.contentType.startsWith("application/json") || answer.status != 200)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
    if (qEnvironmentVariableIntValue("NOLVA_SWEEP_VERBOSE") == 1)
        qInfo().noquote() << "changed answer to" << request.path;
    if (doc.isObject())
        answer.body = QJsonDocument(changed(doc.object()).toObject()).toJson(QJsonDocument::Compact);
    else if (doc.isArray())
        answer.body = QJsonDocument(changed(doc.array()).toArray()).toJson(QJsonDocument::Compact);
}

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
    QVERIFY(app.settle(shown));
    QVERIFY(shown);
    QStringList findings;
    {
        const Snapshot before = prepare(shown, entry->kind == SweepKind::Card, entry->kept);
        for (int round = 0; round < 3 && shown; ++round) {
            SweepRegistry::refresh(*entry, app, shown);
            app.settle(shown);
        }
        findings << compare(before, shown, QStringLiteral("same data"));
        qInfo().noquote() << before.controls.size() << "controls, focus on" << before.focusName << ","
                          << before.scrolls.size() << "scrolled";
        if (qEnvironmentVariableIntValue("NOLVA_SWEEP_VERBOSE") == 1)
            for (const auto &[widget, name] : before.controls)
                qInfo().noquote() << "  " << name;
    }
    if (shown) {
        const Snapshot before = prepare(shown, entry->kind == SweepKind::Card, entry->kept);
        app.service().setAnswerFilter(changeAnswers);
        for (int round = 0; round < 2 && shown; ++round) {
            SweepRegistry::refresh(*entry, app, shown);
            app.settle(shown);
        }
        app.service().setAnswerFilter({});
        findings << compare(before, shown, QStringLiteral("changed data"));
    }
    // A press across a refresh: the named button is released on itself and
    // must click; any other is held down through the refresh and let go
    // elsewhere, so it does nothing.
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
        QSignalSpy clicks(pressed.data(), &QAbstractButton::clicked);
        // A check box takes a press on its box or its text, not on the rest of its row.
        const QPoint at = qobject_cast<QCheckBox *>(pressed) || qobject_cast<QRadioButton *>(pressed)
            ? QPoint(6, pressed->height() / 2)
            : pressed->rect().center();
        QTest::mousePress(pressed, Qt::LeftButton, {}, at);
        QVERIFY2(pressed->isDown(), qPrintable(name + QStringLiteral(" does not take a press")));
        SweepRegistry::refresh(*entry, app, shown);
        app.settle(shown);
        // What the refresh let go of is gone before the release comes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!pressed || !pressed->isDown())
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    findings.removeDuplicates();
    if (shown)
        SweepRegistry::close(*entry, app, shown);
    app.closeWindows();
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
}

SWEEP_MAIN(TstRefreshSweep)
#include "tst_refresh_sweep.moc"
