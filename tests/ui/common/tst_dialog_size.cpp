// Dialog sizes on a 1000 x 700 screen: a preferred size is capped to the
// screen's available area, the dialog opens inside it, its buttons stay in
// view and its body scrolls to every control.
#include "support/await.h"
#include "support/fit_check.h"
#include "support/offscreen_screens.h"
#include "support/spin.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A dialog with a tall form in a scrolling body and two buttons under it.
QDialog *formDialog(QWidget *parent, int fields)
{
    // The parent owns the dialog, so a check that fails before the dialog is closed still leaves
    // it to be freed with the window.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName("form");
    auto *body = new QWidget();
    auto *form = new QVBoxLayout(body);
    for (int i = 0; i < fields; ++i) {
        // The field is made without a parent; addWidget gives it to body, because the layout is
        // installed there.
        auto *field = new QLineEdit();
        field->setObjectName(QStringLiteral("form.field.%1").arg(i));
        field->setMinimumWidth(420);
        form->addWidget(field);
    }
    auto *column = new QVBoxLayout(dialog);
    // Stretch 1 gives the body all spare height. The button row is added below it, outside the
    // scroll area, so a short dialog shrinks the form and not the buttons.
    column->addWidget(DialogSize::scrollingBody(body, "form.body"), 1);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    for (const char *name : {"form.cancel", "form.ok"}) {
        auto *button = new QPushButton(QString::fromLatin1(name));
        button->setObjectName(name);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    return dialog;
}

} // namespace

// The first test checks the size arithmetic on plain values; the second opens a real dialog and
// measures the result on the screen.
class TestDialogSize : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void capped_data()
    {
        QTest::addColumn<QSize>("preferred");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("size");
        const QRect screen(0, 0, 1000, 700);
        QTest::newRow("fits") << QSize(560, 480) << screen << QMargins() << QSize(560, 480);
        QTest::newRow("too tall") << QSize(900, 757) << screen << QMargins() << QSize(900, 700);
        // The frame is taken off the available area first: 700 - 30 - 1 leaves 669 for the height,
        // while the width limit of 1000 - 1 - 1 = 998 is still above 900.
        QTest::newRow("too tall with a frame") << QSize(900, 757) << screen << QMargins(1, 30, 1, 1) << QSize(900, 669);
        QTest::newRow("too big both ways") << QSize(1280, 820) << screen << QMargins() << QSize(1000, 700);
        // The panel takes the top 32 px, so the cap is the area's own height, 668, and not the
        // screen's 700.
        QTest::newRow("under a panel") << QSize(860, 760) << QRect(0, 32, 1000, 668) << QMargins() << QSize(860, 668);
        // An empty area means that no limit is known: the preferred size comes back unchanged
        // instead of being cut to nothing.
        QTest::newRow("no screen") << QSize(860, 760) << QRect() << QMargins() << QSize(860, 760);
    }
    void capped()
    {
        QFETCH(QSize, preferred);
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QSize, size);
        QCOMPARE(DialogSize::capped(preferred, available, frame), size);
    }

    // Opened by awaitDialog: with a preferred size set by fit, with a plain
    // resize, and with a size that fits.
    void opensInsideTheScreen_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<bool>("throughFit");
        QTest::newRow("fit, too tall") << QSize(900, 757) << true;
        QTest::newRow("fit, too big") << QSize(1400, 1200) << true;
        // This row never calls DialogSize::fit, so the cap has to come from the opening itself.
        QTest::newRow("resize, too tall") << QSize(860, 900) << false;
        QTest::newRow("fit, small") << QSize(560, 420) << true;
    }
    void opensInsideTheScreen()
    {
        QFETCH(QSize, asked);
        QFETCH(bool, throughFit);
        QWidget window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect available = window.screen()->availableGeometry();
        // The expectations below rest on this screen size, so another screen fails here with a
        // clear message.
        QCOMPARE(available.size(), QSize(1000, 700));

        QDialog *dialog = formDialog(&window, 30);
        // The dialog deletes itself on closing, which is why it has to live on the heap.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (throughFit)
            DialogSize::fit(dialog, asked);
        else
            dialog->resize(asked);
        // awaitDialog shows the dialog and returns without blocking; the checks run while the wait
        // is pending.
        auto waiting = awaitDialog(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        fit::settle();
        // As asked where that fits, else as large as the screen allows.
        const QRect frame = dialog->frameGeometry();
        // What the window frame adds around the dialog. With 31 px of it in height, a dialog asked
        // to be 757 high should end at min(757, 700 - 31) = 669.
        const QSize chrome = frame.size() - dialog->size();
        QCOMPARE(dialog->width(), std::min(asked.width(), available.width() - chrome.width()));
        QCOMPARE(dialog->height(), std::min(asked.height(), available.height() - chrome.height()));
        // The size alone could be right with the dialog partly off the screen, so the position is
        // checked too.
        QVERIFY2(available.contains(dialog->frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(dialog->frameGeometry().x())
                                .arg(dialog->frameGeometry().y())
                                .arg(dialog->frameGeometry().width())
                                .arg(dialog->frameGeometry().height())));
        const QStringList faults = fit::unreachable(dialog);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        // The buttons are in view, not in the scrolled part.
        auto *ok = dialog->findChild<QPushButton *>("form.ok");
        // mapTo gives the button's corner in the same coordinates as rect(), so the whole button
        // must lie within the dialog.
        QVERIFY(dialog->rect().contains(QRect(ok->mapTo(dialog, QPoint(0, 0)), ok->size())));
        QVERIFY(!dialog->findChild<QScrollArea *>("form.body")->isAncestorOf(ok));
        // Rejecting ends the wait and lets the dialog delete itself, so neither dialog nor ok is
        // used after this.
        dialog->reject();
        awaitTask(std::move(waiting));
    }
};

// The size given here has to agree with the one opensInsideTheScreen() checks first.
NOLVA_TEST_MAIN_ON_SCREEN(TestDialogSize, 1000, 700)
#include "tst_dialog_size.moc"
