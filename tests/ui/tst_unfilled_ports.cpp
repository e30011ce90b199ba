// After every area is installed, the ports nothing filled are exactly the
// ports the README's list of what the system does not do names.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "app_entry.h"
#include "core/ports.h"

namespace {

// The README's section on what the system does not do.
QString notDoneSection()
{
    QFile file(QStringLiteral(NOLVA_SOURCE_DIR "/README.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n## What the system does not do"));
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

} // namespace

class TestUnfilledPorts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void theReadmeNamesEveryUnfilledPort()
    {
        AppEntry::installAreas();
        const QString section = notDoneSection();
        QVERIFY2(!section.isEmpty(), "README.md has no section on what the system does not do");

        // Words in backticks that are declared port names.
        const QStringList declared = Ports::declared();
        QStringList named;
        const QRegularExpression quoted(QStringLiteral("`([a-z_]+)`"));
        for (auto it = quoted.globalMatch(section); it.hasNext();) {
            const QString word = it.next().captured(1);
            if (declared.contains(word) && !named.contains(word))
                named << word;
        }
        named.sort();
        QCOMPARE(named, Ports::unfilled());
    }
};

QTEST_MAIN(TestUnfilledPorts)
#include "tst_unfilled_ports.moc"
