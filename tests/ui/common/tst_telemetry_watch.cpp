// The widget side of usage telemetry: automatic clicks are named by the
// screen's area and the control's kind, whatever the widget is called; a
// dialog is the screen under its own name while shown.
#include "core/test_resets.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/telemetry_watch.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

// Sends real mouse clicks and dialog shows through the installed watchers and reads the outcome
// from the telemetry queue and the current screen.
class TestTelemetryWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Telemetry::watchInput();
        TelemetryWatch::install();
    }
    // Runs before each data row. The resets come first and the watchers are put in afterwards, so
    // that a row starts with both in place and no state from the row before.
    void init()
    {
        TestResets::resetAll();
        Telemetry::resetForTests();
        Telemetry::watchInput();
        TelemetryWatch::install();
    }

    void dottedNamesAreAutomaticClicks_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<bool>("icon");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonObject>("props");
        // The dotted and the plain object name give the same event: "projects" is the screen and
        // "button" the kind of control.
        QTest::newRow("dotted button") << "projects.create" << false << "projects.button"
                                       << QJsonObject{{"label", "Создать"}, {"auto", true}};
        QTest::newRow("plain button") << "create" << false << "projects.button"
                                      << QJsonObject{{"label", "Создать"}, {"auto", true}};
        // The tool button has no text, so its tooltip becomes the label.
        QTest::newRow("dotted icon") << "projects.refresh" << true << "projects.icon"
                                     << QJsonObject{{"label", "Обновить"}, {"auto", true}};
    }
    void dottedNamesAreAutomaticClicks()
    {
        QFETCH(QString, objectName);
        QFETCH(bool, icon);
        QFETCH(QString, name);
        QFETCH(QJsonObject, props);
        Telemetry::screen(QStringLiteral("projects"));
        QWidget window;
        QAbstractButton *button = nullptr;
        if (icon) {
            auto *tool = new QToolButton(&window);
            // The picture's content does not matter; the button only needs an icon that is not
            // null.
            tool->setIcon(QIcon(QPixmap(16, 16)));
            tool->setToolTip(QStringLiteral("Обновить"));
            button = tool;
        } else {
            button = new QPushButton(QStringLiteral("Создать"), &window);
        }
        button->setObjectName(objectName);
        (new QVBoxLayout(&window))->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The click is named after the current screen, so it has to be "projects" once the window
        // is up.
        QTRY_COMPARE(Telemetry::currentScreen(), QStringLiteral("projects"));
        // Events queued up to here, such as those of the screen change, are left out of the search
        // below.
        const qsizetype before = Telemetry::queued().size();
        QTest::mouseClick(button, Qt::LeftButton);
        QList<QJsonObject> clicks;
        // The lambda runs again on each retry, so the list is cleared first; otherwise one click
        // would be counted once per pass.
        QTRY_VERIFY([&] {
            clicks.clear();
            for (const QJsonObject &event : Telemetry::queued().mid(before))
                if (event.value("type").toString() == QLatin1String("click"))
                    clicks << event;
            return !clicks.isEmpty();
        }());
        // The watchers are installed in initTestCase() and again in init(), so this also shows
        // that a repeated install does not report a click twice.
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks.first().value("name").toString(), name);
        // Comparing the whole object means that an additional property fails the test too.
        QCOMPARE(clicks.first().value("props").toObject(), props);
    }

    // The rows go through the order in which a dialog's screen name is chosen: the given name,
    // then an object name starting with "dialog/", then a common fallback.
    void dialogsAreTheirOwnScreen_data()
    {
        QTest::addColumn<QString>("named");      // given to nameDialog ("" for none)
        QTest::addColumn<QString>("objectName"); // the dialog's own
        QTest::addColumn<QString>("screen");
        QTest::newRow("named") << "commit"
                               << "repo.commit"
                               << "dialog/commit";
        // The name given to nameDialog() gets the "dialog/" prefix and wins over the object name.
        QTest::newRow("named over its object name") << "commit"
                                                    << "dialog/push"
                                                    << "dialog/commit";
        QTest::newRow("object name a layer") << ""
                                             << "dialog/release-pick"
                                             << "dialog/release-pick";
        // An object name without the prefix is not reported; such a dialog shares "dialog/other".
        QTest::newRow("unnamed") << ""
                                 << "express.say"
                                 << "dialog/other";
        // Kept out: the screen under it stays.
        QTest::newRow("kept out") << "-"
                                  << "dialog/express-head-commit"
                                  << "projects";
    }
    void dialogsAreTheirOwnScreen()
    {
        QFETCH(QString, named);
        QFETCH(QString, objectName);
        QFETCH(QString, screen);
        Telemetry::screen(QStringLiteral("projects"));
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(Telemetry::currentScreen(), QStringLiteral("projects"));
        auto *dialog = new QDialog(&window);
        dialog->setObjectName(objectName);
        // An empty column means that nameDialog() is not called at all, which is not the same as
        // passing an empty name.
        if (!named.isEmpty())
            TelemetryWatch::nameDialog(dialog, named);
        // The name "-" is the mark for a dialog that is no screen of its own.
        QCOMPARE(TelemetryWatch::keptOut(dialog), named == QLatin1String("-"));
        dialog->show();
        QTRY_COMPARE(Telemetry::currentScreen(), screen);
        dialog->hide();
        // Hiding is enough to bring back the screen underneath; the dialog is deleted only after
        // that.
        QTRY_COMPARE(Telemetry::currentScreen(), QStringLiteral("projects"));
        delete dialog;
    }
};

QTEST_MAIN(TestTelemetryWatch)
#include "tst_telemetry_watch.moc"
