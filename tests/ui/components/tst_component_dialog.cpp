// The component dialog offscreen: what it shows for a new and a given
// record, the kind kept or picked, the platforms split, a blank name that
// keeps it open, the record it returns through the awaited dialog, and
// cancelling.
#include "core/test_resets.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/json_literal.h"
#include "support/test_settings.h"
#include "ui/components/component_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

using json_literal::obj;

// The component record the service would send.
WizardComponent component(const char *json)
{
    return WizardComponent::fromJson(obj(json));
}

// Finds a descendant by type and object name. The result is null when either does not match, and
// most callers use it unchecked, so renaming a field in the dialog crashes these tests instead of
// failing them.
template<typename T>
T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

// Works on the dialog in two ways: through edit(), which returns a task that finishes when the
// dialog is answered, and by building a ComponentDialog directly and reading edited().
class TstComponentDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;

private slots:
    void init()
    {
        TestResets::resetAll();
        // A fresh set of settings for each test, made after the reset so that the reset cannot
        // touch it.
        _settings = std::make_unique<TempSettings>();
    }
    void cleanup() { _settings.reset(); }

    void kindsInOrder()
    {
        QStringList keys;
        for (const auto &k : componentKinds())
            keys << k.first;
        // The order is part of the contract: other tests here pick by index, with 2 for mobile, 3
        // for desktop and 6 for other.
        QCOMPARE(keys, (QStringList{"backend", "web", "mobile", "desktop", "library", "worker", "other"}));
    }

    void newComponent()
    {
        QWidget host;
        host.show();
        // An empty optional asks for a new component. The task has to be kept until it is awaited
        // below, as it carries the answer.
        auto editing = ComponentDialog::edit(&host, std::optional<WizardComponent>());
        QDialog *d = openDialog("component");
        QVERIFY(d);
        QCOMPARE(d->width(), 480);
        QCOMPARE(child<QLabel>(d, "component.title")->text(), QString("Новый компонент"));
        // A new component starts with the first kind in the list, and the examples in the fields
        // below belong to that kind.
        QCOMPARE(child<QComboBox>(d, "component.kind")->currentText(), QString("бэкенд"));
        // Focus arrives only once the window is active, hence the retry.
        QTRY_VERIFY(child<QLineEdit>(d, "component.name")->hasFocus());
        QCOMPARE(child<QLineEdit>(d, "component.path")->placeholderText(), QString("backend/"));
        QCOMPARE(child<QLineEdit>(d, "component.stack")->placeholderText(), QString("Python, FastAPI"));
        QCOMPARE(child<QLineEdit>(d, "component.platforms")->placeholderText(), QString("Linux"));

        // A blank name keeps the dialog open and unchanged.
        child<QLineEdit>(d, "component.name")->setText("   ");
        // Three spaces count as blank, so saving is refused, and the text is not trimmed in the
        // field either.
        child<QPushButton>(d, "component.save")->click();
        QVERIFY(d->isVisible());
        QCOMPARE(child<QLineEdit>(d, "component.name")->text(), QString("   "));

        // Typing goes on after the three spaces already there, so the field holds "    API " and
        // the saved name is the trimmed "API".
        QTest::keyClicks(child<QLineEdit>(d, "component.name"), " API ");
        // The list is split at the commas, the parts are trimmed and the empty ones dropped, which
        // leaves two platforms out of four parts.
        child<QLineEdit>(d, "component.platforms")->setText("Android, , iOS ,");
        child<QPlainTextEdit>(d, "component.purpose")->setPlainText("  Отдаёт данные\n");
        QVERIFY(answerDialog("component", "component.save"));
        // Awaiting uses up the task, so it is moved in; the result is empty only if the dialog was
        // cancelled.
        const std::optional<QJsonObject> saved = awaitTask(std::move(editing));
        QVERIFY(saved);
        // Path and stack were left alone and come back as empty strings, not as the examples shown
        // in them.
        QCOMPARE(*saved, obj(R"({"name": "API", "kind": "backend", "path": "", "stack": "",
            "platforms": ["Android", "iOS"], "purpose": "Отдаёт данные"})"));
    }

    void givenRecord_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("pick"); // index picked in the list, -1 none
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("kind");
        QTest::newRow("known kind kept") << R"({"name": "Сайт", "kind": "web"})" << -1 << "веб"
                                         << "web";
        // A kind missing from the list is shown as the last entry, but the record keeps "api", so
        // opening and saving does not lose it.
        QTest::newRow("unknown kind kept") << R"({"name": "Шлюз", "kind": "api"})" << -1 << "другое"
                                           << "api";
        // The same record with the last entry picked on purpose: the shown text does not change,
        // yet the kind becomes "other".
        QTest::newRow("other picked explicitly") << R"({"name": "Шлюз", "kind": "api"})" << 6 << "другое"
                                                 << "other";
        QTest::newRow("mobile picked") << R"({"name": "Сайт", "kind": "web"})" << 2 << "мобильное приложение"
                                       << "mobile";
        QTest::newRow("no kind") << R"({"name": "X"})" << -1 << "бэкенд"
                                 << "backend";
        // The number is turned into the text "5", which is then kept like any other unknown kind.
        QTest::newRow("kind not a text") << R"({"name": "X", "kind": 5})" << -1 << "другое"
                                         << "5";
    }
    void givenRecord()
    {
        QFETCH(QString, record);
        QFETCH(int, pick);
        QFETCH(QString, shown);
        QFETCH(QString, kind);
        ComponentDialog d(component(record.toUtf8().constData()), componentKinds());
        QCOMPARE(child<QLabel>(&d, "component.title")->text(), QString("Компонент"));
        auto *box = child<QComboBox>(&d, "component.kind");
        if (pick >= 0) {
            box->setCurrentIndex(pick);
            // setCurrentIndex() does not emit activated(), which QComboBox reserves for a choice
            // by the user, so the signal is sent by hand. That is how the dialog tells a picked
            // entry from one it merely shows.
            emit box->activated(pick);
        }
        QCOMPARE(box->currentText(), shown);
        QCOMPARE(d.edited()->value("kind").toString(), kind);
    }

    // The examples under the fields follow the kind shown and the kind
    // picked; what was typed stays.
    void placeholdersFollowTheKind_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("pick");
        QTest::addColumn<QStringList>("hints"); // path, stack, platforms
        QTest::newRow("web shown") << R"({"name": "Сайт", "kind": "web"})" << -1
                                   << QStringList{"web/", "TypeScript, React", "браузер"};
        QTest::newRow("mobile picked") << R"({"name": "Сайт", "kind": "web"})" << 2
                                       << QStringList{"mobile/", "Kotlin, Jetpack Compose", "Android, iOS"};
        QTest::newRow("desktop picked") << R"({"name": "X"})" << 3
                                        << QStringList{"desktop/", "C++, Qt", "Windows, macOS, Linux"};
        // An unknown kind gets only a neutral example for the path and none for the other fields.
        QTest::newRow("unknown kind") << R"({"name": "Шлюз", "kind": "api"})" << -1 << QStringList{"путь/", "", ""};
    }
    void placeholdersFollowTheKind()
    {
        QFETCH(QString, record);
        QFETCH(int, pick);
        QFETCH(QStringList, hints);
        ComponentDialog d(component(record.toUtf8().constData()), componentKinds());
        d.show();
        // Typed before the pick, so that the last check proves a new kind changes the examples and
        // not the text.
        QTest::keyClicks(child<QLineEdit>(&d, "component.stack"), "Go");
        if (pick >= 0) {
            auto *box = child<QComboBox>(&d, "component.kind");
            box->setCurrentIndex(pick);
            emit box->activated(pick);
        }
        QCOMPARE((QStringList{child<QLineEdit>(&d, "component.path")->placeholderText(),
                              child<QLineEdit>(&d, "component.stack")->placeholderText(),
                              child<QLineEdit>(&d, "component.platforms")->placeholderText()}),
                 hints);
        QCOMPARE(child<QLineEdit>(&d, "component.stack")->text(), QString("Go"));
    }

    void fieldsOfOtherTypes()
    {
        // Values of the wrong type are shown as text: the number, the boolean and the 7 among the
        // platforms.
        ComponentDialog d(component(R"({"name": 42, "path": "mobile/", "stack": true, "platforms": ["Android", 7],
            "purpose": "Приложение", "id": "c1", "extra": {"a": 1}})"),
                          componentKinds());
        QCOMPARE(child<QLineEdit>(&d, "component.name")->text(), QString("42"));
        QCOMPARE(child<QLineEdit>(&d, "component.stack")->text(), QString("true"));
        QCOMPARE(child<QLineEdit>(&d, "component.platforms")->text(), QString("Android, 7"));
        const QJsonObject out = *d.edited();
        // QJsonObject returns its keys sorted, hence this order. "kind" is present although the
        // record had none, while "id" and "extra" are not passed on.
        QCOMPARE(out.keys(), (QStringList{"kind", "name", "path", "platforms", "purpose", "stack"}));
        // A value stays text once edited: the number 42 comes back as the string "42".
        QCOMPARE(out.value("name"), QJsonValue("42"));
        QCOMPARE(out.value("stack"), QJsonValue("true"));
        QCOMPARE(out.value("platforms").toArray(), (QJsonArray{"Android", "7"}));
    }

    void cancel()
    {
        QWidget host;
        host.show();
        // Here edit() is given the JSON record directly instead of a WizardComponent.
        auto editing = ComponentDialog::edit(&host, obj(R"({"name": "Сайт"})"));
        QDialog *d = openDialog("component");
        QVERIFY(d);
        child<QLineEdit>(d, "component.name")->setText("Другое имя");
        QVERIFY(answerDialog("component", "component.cancel"));
        // The name was changed before cancelling, so an empty result shows that the edit was
        // discarded.
        QVERIFY(!awaitTask(std::move(editing)));
    }

    void screenshot()
    {
        ComponentDialog d(component(R"({"name": "Мобильное приложение", "kind": "mobile", "path": "mobile/",
            "stack": "Kotlin", "platforms": ["Android", "iOS"], "purpose": "Заказы курьеров"})"),
                          componentKinds());
        // The dialog is never shown, so it is given its proper size before it is grabbed.
        d.adjustSize();
        const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
        // save() does not create directories. mkpath() makes the missing ones and does nothing if
        // the path is already there.
        QDir().mkpath(dir);
        QVERIFY(d.grab().toImage().save(dir + "/component-dialog.png"));
    }
};

QTEST_MAIN(TstComponentDialog)
#include "tst_component_dialog.moc"
