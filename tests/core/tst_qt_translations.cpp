// Qt's standard texts in Russian once the translations are installed: a
// text field's context menu and a dialog's standard buttons; and Qt's
// widgets' formats from the Russian locale, whatever the system's.
#include "core/qt_translations.h"

#include <QAction>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

bool russian(const QString &text)
{
    static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
    return cyrillic.match(text).hasMatch();
}

} // namespace

class TestQtTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void standardTextsAreRussian()
    {
        if (!QFile::exists(QtTranslations::folder() + "/qtbase_ru.qm"))
            QSKIP("Qt's Russian translations are not installed (qt6-translations-l10n)");
        QVERIFY(QtTranslations::install());
        QVERIFY(QtTranslations::install()); // once

        QLineEdit field;
        field.setText("текст");
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        QVERIFY(!texts.isEmpty());
        for (const QString &text : texts)
            QVERIFY2(russian(text), qPrintable(texts.join(" | ")));

        QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
        QVERIFY2(russian(buttons.button(QDialogButtonBox::Cancel)->text()),
                 qPrintable(buttons.button(QDialogButtonBox::Cancel)->text()));
        QVERIFY(russian(buttons.button(QDialogButtonBox::Open)->text()));
    }

    // Qt's widgets format with the Russian locale, with or without Qt's
    // translations and whatever the system's locale.
    void widgetsFormatInRussian()
    {
        QLocale::setDefault(QLocale::c());
        QtTranslations::install();
        QCOMPARE(QLocale().language(), QLocale::Russian);
        QDateEdit edit(QDate(2023, 12, 31));
        QVERIFY2(edit.text().startsWith(QLatin1String("31.12.")), qPrintable(edit.text()));
    }
};

QTEST_MAIN(TestQtTranslations)
#include "tst_qt_translations.moc"
