/*
 * Runs NativePicker against a scripted host on the other end of its channel. A test fills in the
 * answers, awaits a picker function, then reads the recorded calls to see which methods were sent
 * and with what arguments. A method absent from the answers is reported as not implemented, and
 * that is what makes pickFiles() fall back to pickFile.
 */
#include <QStandardPaths>
#include <QTest>

#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/test_resets.h"
#include "support/await.h"

// A scripted host end of "nolva/pickers": answers per method, records calls.
class PickerHost
{
public:
    PickerHost()
    {
        // The handler keeps a pointer to this object, so the host must stay alive for as long as
        // calls can arrive.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([this](const MethodCall &call, const MethodReply &reply) {
                // Recorded before the answer is chosen, so a refused call counts too. The fallback
                // rows need this to see "pickFiles" ahead of "pickFile".
                calls << call;
                // Tests for the key and not for a null value, because a stored null has its own
                // meaning: the dialog was cancelled.
                if (!answers.contains(call.method)) {
                    reply.notImplemented();
                    return;
                }
                const QVariant answer = answers.value(call.method);
                // A map with an "error" key becomes an error reply with that value as its code.
                // Anything else, null included, is sent as a success.
                if (answer.typeId() == QMetaType::QVariantMap && answer.toMap().contains(QStringLiteral("error")))
                    reply.error(answer.toMap().value(QStringLiteral("error")).toString(),
                                QStringLiteral("Сбой диалога"));
                else
                    reply.success(answer);
            });
    }
    // Takes the place of a cleanup() slot. It also runs when a failed QCOMPARE returns from the
    // test early.
    ~PickerHost() { TestResets::resetAll(); }

    QVariantMap answers;
    QList<MethodCall> calls;
};

class TestNativePicker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void singlePaths()
    {
        PickerHost host;
        host.answers = {{QStringLiteral("pickFile"), QStringLiteral("/tmp/Мой файл.txt")},
                        {QStringLiteral("pickDirectory"), QVariant()}};
        QCOMPARE(awaitTask(NativePicker::pickFile()), std::optional<QString>(QStringLiteral("/tmp/Мой файл.txt")));
        // A null answer comes back as an empty optional, so the caller can tell a cancelled dialog
        // from a chosen path.
        QCOMPARE(awaitTask(NativePicker::pickDirectory()), std::optional<QString>());
        QCOMPARE(host.calls.size(), 2);
        QVERIFY(host.calls[0].arguments.isNull());
        QCOMPARE(host.calls[1].method, QStringLiteral("pickDirectory"));
    }

    void pickFiles_data()
    {
        // Each row gives the scripted answers, the paths expected back and the methods the host
        // should have seen, in order.
        QTest::addColumn<QVariantMap>("answers");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("methods");
        QTest::newRow("list") << QVariantMap{{"pickFiles", QStringList{"/a", "/b", "/c"}}}
                              << QStringList{"/a", "/b", "/c"} << QStringList{"pickFiles"};
        QTest::newRow("cancelled") << QVariantMap{{"pickFiles", QVariant()}} << QStringList{}
                                   << QStringList{"pickFiles"};
        // There is no "pickFiles" answer, so the host refuses it; the picker then asks for
        // "pickFile" and wraps its single path "/one" in a list.
        QTest::newRow("fallback") << QVariantMap{{"pickFile", "/one"}} << QStringList{"/one"}
                                  << QStringList{"pickFiles", "pickFile"};
        QTest::newRow("fallback cancelled")
            << QVariantMap{{"pickFile", QVariant()}} << QStringList{} << QStringList{"pickFiles", "pickFile"};
        // An empty path is treated like a cancel: the result is an empty list, not a list holding
        // one empty string.
        QTest::newRow("fallback empty path")
            << QVariantMap{{"pickFile", ""}} << QStringList{} << QStringList{"pickFiles", "pickFile"};
    }
    void pickFiles()
    {
        QFETCH(QVariantMap, answers);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, methods);
        PickerHost host;
        host.answers = answers;
        QCOMPARE(awaitTask(NativePicker::pickFiles()), expected);
        QStringList seen;
        for (const auto &call : host.calls)
            seen << call.method;
        QCOMPARE(seen, methods);
    }

    void otherErrorsReachTheCaller()
    {
        PickerHost host;
        // "pickFile" is given a usable answer on purpose: a wrong fallback would succeed with
        // "/never" and reach the QFAIL below.
        host.answers = {{QStringLiteral("pickFiles"), QVariantMap{{QStringLiteral("error"), QStringLiteral("busy")}}},
                        {QStringLiteral("pickFile"), QStringLiteral("/never")}};
        try {
            awaitTask(NativePicker::pickFiles());
            QFAIL("no error");
        } catch (const MethodCallError &e) {
            QCOMPARE(e.code(), QStringLiteral("busy"));
            QVERIFY(!e.notImplemented());
        }
        QCOMPARE(host.calls.size(), 1); // no fallback on a real failure
    }

    void saveFileSendsTitleNameAndDirectory()
    {
        PickerHost host;
        host.answers = {{QStringLiteral("saveFile"), QStringLiteral("/home/u/Смета.pdf")}};
        QCOMPARE(awaitTask(NativePicker::saveFile(QStringLiteral("Смета.pdf"), QStringLiteral("Сохранить смету"), {},
                                                  {QStringLiteral("pdf")})),
                 std::optional<QString>(QStringLiteral("/home/u/Смета.pdf")));
        // value(0) yields a default-constructed call when nothing was recorded, so the test fails
        // on the comparison instead of reading past the end.
        const QVariantMap sent = host.calls.value(0).arguments.toMap();
        QCOMPARE(
            sent,
            (QVariantMap{
                {"title", "Сохранить смету"}, {"name", "Смета.pdf"}, {"directory", ""}, {"defaultSuffix", "pdf"}}));
        // The directory was passed as {}, and it still has to go out as a string and not as an
        // invalid QVariant.
        QCOMPARE(sent.value(QStringLiteral("directory")).typeId(), QMetaType::QString);
    }
};

QTEST_GUILESS_MAIN(TestNativePicker)
#include "tst_native_picker.moc"
