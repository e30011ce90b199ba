// Icons by their Material names, drawn from the installed icon font.
#include "ui/common/material_icons.h"
#include "ui/common/nolva_icons.h"
#include "ui/shell/shell_icons.h"

#include <QApplication>
#include <QtTest>

class TestMaterialIcons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void names_data();
    void names();
    void drawsInk();
    void everyIconOfTheScreensIsInTheFont();
};

void TestMaterialIcons::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("code");
    QTest::newRow("bolt") << "bolt" << 0xea0bu;
    QTest::newRow("record voice over") << "record_voice_over" << 0xe91fu;
    QTest::newRow("outlined uses the plain glyph")
        << "support_agent_outlined" << uint(MaterialIcons::codePoint("support_agent"));
    QTest::newRow("dashes and case") << "View-Kanban" << uint(MaterialIcons::codePoint("view_kanban"));
    QTest::newRow("first in the table") << "10k" << 0xe951u;
    QTest::newRow("last in the table") << "zoom_out_map" << 0xe56bu;
    QTest::newRow("a name that starts another") << "add" << 0xe145u;
    QTest::newRow("the longer one") << "add_box" << 0xe146u;
    QTest::newRow("unknown") << "no_such_icon_here" << 0u;
    QTest::newRow("before every name") << "0" << 0u;
    QTest::newRow("after every name") << "zzz" << 0u;
}

void TestMaterialIcons::names()
{
    QVERIFY2(MaterialIcons::available(), qPrintable(MaterialIcons::fontFile()));
    QFETCH(QString, name);
    QFETCH(uint, code);
    QCOMPARE(uint(MaterialIcons::codePoint(name)), code);
    if (code != 0)
        QVERIFY(code > 0xe000);
}

void TestMaterialIcons::drawsInk()
{
    const QImage image = MaterialIcons::pixmap(QStringLiteral("folder"), 24, Qt::black, 1.0).toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128;
    // A folder glyph covers a good part of its box, not a missing-glyph box outline.
    QVERIFY2(inked > 150, qPrintable(QString::number(inked)));
    QVERIFY(
        MaterialIcons::pixmap(QStringLiteral("no_such_icon_here"), 24, Qt::black).toImage().pixelColor(12, 12).alpha()
        == 0);
}

// The icons the shell and the shared elements name exist in the font, so none
// falls back to a blank or a letter.
void TestMaterialIcons::everyIconOfTheScreensIsInTheFont()
{
    QVERIFY(MaterialIcons::available());
    QStringList missing;
    for (int i = int(ShellIcon::Grid); i <= int(ShellIcon::Voice); ++i)
        if (MaterialIcons::codePoint(shellIconName(ShellIcon(i))) == 0)
            missing << shellIconName(ShellIcon(i));
    for (int i = int(NolvaIcon::ErrorOutline); i <= int(NolvaIcon::TreeDiagram); ++i)
        if (MaterialIcons::codePoint(NolvaIcons::name(NolvaIcon(i))) == 0)
            missing << NolvaIcons::name(NolvaIcon(i));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
    // The drawn form is the font's glyph.
    QCOMPARE(shellPixmap(ShellIcon::Bolt, 24, Qt::black).toImage(),
             MaterialIcons::pixmap(QStringLiteral("bolt"), 24, Qt::black).toImage());
}

QTEST_MAIN(TestMaterialIcons)
#include "tst_material_icons.moc"
