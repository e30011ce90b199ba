// The critic card, chip and pill offscreen: which lines and buttons each
// critic state shows, edit rights, busy and absent actions, the tap target,
// the local-agent sentence, the colours, and the confirmation of a full
// re-review answered through its real dialog.
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/json_literal.h"
#include "support/test_settings.h"
#include "ui/critic/critic_card.h"

#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// An empty string gives no summary at all, while "{}" gives a parsed one with no fields set. The
// tables below rely on that difference.
std::optional<CriticSummary> summaryOf(const QString &json)
{
    if (json.isEmpty())
        return std::nullopt;
    return CriticSummary::parse(json_literal::obj(json.toUtf8()));
}

// Collects the texts in the order findChildren meets them. isVisibleTo(root) asks whether a label
// would show once root is shown, so this works on cards that are built but never shown, where
// isVisible() would be false for every label.
QStringList texts(QWidget *root)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (!l->text().isEmpty() && l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Matches a fragment inside a line, unlike QStringList::contains, which needs the whole line to be
// equal.
bool anyContains(const QStringList &list, const QString &part)
{
    for (const QString &s : list)
        if (s.contains(part))
            return true;
    return false;
}

// The callbacks keep the pointer, so the list has to outlive any click on the card.
CriticCard::Actions allActions(QStringList *log)
{
    // The braces fill the actions by position: opening, the next step with its action name, the
    // full re-review. After a click on the "decide" button the log holds "next:decide".
    return {[log] { *log << "open"; }, [log](QString a) { *log << "next:" + a; }, [log] { *log << "full"; }};
}

} // namespace

class TstCriticCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempSettings> _settings;

private slots:
    // Runs before every data row, not just once per test function, so a row never sees the
    // settings of the row before it.
    void init()
    {
        TestResets::resetAll();
        // Held by pointer so that a test can drop these settings midway and build others, as
        // localAgentSentence does.
        _settings = std::make_unique<TempSettings>();
    }
    void cleanup() { _settings.reset(); }

    // An empty text stands for an action without a button. The needsEdit column explains the
    // "cannot edit" rows of cardState: review and check need the right, proposal and decide do
    // not.
    void nextButtonTable_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("needsEdit");
        QTest::newRow("review") << "review"
                                << "Проверить результат" << true;
        QTest::newRow("proposal") << "proposal"
                                  << "Посмотреть правку" << false;
        QTest::newRow("check") << "check"
                               << "Проверить, что исправлено" << true;
        QTest::newRow("decide") << "decide"
                                << "Открыть замечания" << false;
        QTest::newRow("wait") << "wait"
                              << "" << false;
        QTest::newRow("none") << "none"
                              << "" << false;
        // A name outside the known set behaves like "wait": no button and no edit right asked for,
        // rather than a failure.
        QTest::newRow("unknown") << "dance"
                                 << "" << false;
    }
    void nextButtonTable()
    {
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(bool, needsEdit);
        const auto b = criticNextButton(action);
        // A missing button is compared as a null string, which Qt holds equal to the "" of the
        // table.
        QCOMPARE(b ? b->text : QString(), text);
        QCOMPARE(criticNextNeedsEdit(action), needsEdit);
    }

    // What the card offers for a state: the next-step button's text (or
    // none), "Полная проверка заново", the tap note, the spinner line.
    void cardState_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("tapNote");
        QTest::addColumn<bool>("progress");
        // With no summary the step falls back to the first review. There is nothing to review
        // again yet, so the full re-review is not offered.
        QTest::newRow("no summary: review") << ""
                                            << "Проверить результат" << false << false << false;
        QTest::newRow("review, cannot edit") << R"({"can_edit": false})"
                                             << "" << false << false << false;
        // The check needs the edit right, so its button goes. The review can still be opened, and
        // the tap note says so; the row above has no review and therefore no note.
        QTest::newRow("check, cannot edit, with review")
            << R"({"can_edit": false, "review": {"score": 5}, "next": {"action": "check", "hint": "h"}})"
            << "" << false << true << false;
        // The JSON names no next step: it is worked out from the two pending remarks. Looking at
        // remarks needs no edit right, so the button stays, but the full re-review goes.
        QTest::newRow("decide, cannot edit") << R"({"can_edit": false, "review": {"score": 5, "pending": 2}})"
                                             << "Открыть замечания" << false << false << false;
        QTest::newRow("proposal, cannot edit") << R"({"can_edit": false, "review": {}, "proposal": {"state": "ready"}})"
                                               << "Посмотреть правку" << false << false << false;
        // A missing can_edit counts as permission. This is the same review as in the previous
        // decide row, and now the full re-review is offered.
        QTest::newRow("decide, edit not set") << R"({"review": {"score": 5, "pending": 2}})"
                                              << "Открыть замечания" << true << false << false;
        // A review with nothing pending has no next step, so the tap note appears in place of the
        // button while the full re-review stays.
        QTest::newRow("none with review") << R"({"can_edit": true, "review": {"score": 9}})"
                                          << "" << true << true << false;
        // A run takes away both buttons, yet the finished review can still be opened by a tap.
        QTest::newRow("run under way") << R"({"review": {"score": 9}, "running": {"kind": "fixes"}})"
                                       << "" << false << true << true;
        // The proposal wins over the pending remark: without it, "pending": 1 would give "Открыть
        // замечания". Its running state also brings the spinner and holds back the full re-review.
        QTest::newRow("proposal running")
            << R"({"review": {"score": 4, "pending": 1}, "proposal": {"state": "running"}})"
            << "Посмотреть правку" << false << false << true;
    }
    void cardState()
    {
        QFETCH(QString, json);
        QFETCH(QString, next);
        QFETCH(bool, full);
        QFETCH(bool, tapNote);
        QFETCH(bool, progress);
        QStringList log;
        // After the summary come the word for the document, the busy flag, the host's error text
        // and the actions. Not busy and with all actions given, a button that exists must also be
        // enabled.
        CriticCard card(summaryOf(json), "бриф", false, {}, allActions(&log));
        // Parts that are not offered are not built, so the checks look for a missing child, not
        // for a hidden one.
        auto *nextButton = card.findChild<QPushButton *>("critic.next");
        QCOMPARE(nextButton ? nextButton->text() : QString(), next);
        if (nextButton)
            QVERIFY(nextButton->isEnabled());
        QCOMPARE(card.findChild<QPushButton *>("critic.full_review") != nullptr, full);
        QCOMPARE(card.findChild<QLabel *>("critic.tap_note") != nullptr, tapNote);
        QCOMPARE(card.findChild<QWidget *>("critic.progress") != nullptr, progress);
    }

    // One summary carries nearly every optional field at once, to show that the lines stand side
    // by side. Two smaller cards then cover the lines that give way to others.
    void linesOfAReview()
    {
        QStringList log;
        CriticCard card(summaryOf(R"({"review": {"score": 3, "verdict": "Сыро", "pending": 2, "repeat": true, "new": 1,
            "stale": true, "subject_version": 4, "counts": {"stop": 1, "advice": 3}},
            "failed": {"error": "Модель упала."}})"),
                        "бриф", false, "Сеть недоступна", allActions(&log));
        // From here t.contains compares whole labels with case. That is why "ждут решения: 2" and
        // "Ждут решения: 2." are two separate labels: one without a full stop, the other a
        // sentence.
        const QStringList t = texts(&card);
        QVERIFY2(t.contains("3 из 10"), qPrintable(t.join('|')));
        QVERIFY(t.contains("Сыро"));
        QVERIFY(t.contains("ждут решения: 2"));
        // Severities missing from "counts" are left out, not shown as zero: with stop 1 and advice
        // 3 there is no word about problems or risks.
        QVERIFY(t.contains("стоп-факторы: 1 · советы: 3"));
        QVERIFY(t.contains("Повторная проверка: новых замечаний — 1"));
        QVERIFY(t.contains("Оценка относится к редакции 4: бриф с тех пор изменился."));
        QVERIFY(t.contains("Ждут решения: 2."));
        // The error arrives as "Модель упала." and is shown without its full stop.
        QVERIFY(t.contains("Проверка сорвалась: Модель упала"));
        auto *error = card.findChild<QLabel *>("critic.error");
        QVERIFY(error);
        QCOMPARE(error->text(), QString("Сеть недоступна"));
        // The host's error can be selected with the mouse, so the user can copy it.
        QVERIFY(error->textInteractionFlags() & Qt::TextSelectableByMouse);
        auto *score = card.findChild<QLabel *>("critic.score");
        QVERIFY(score);
        // A score of 3 is drawn in red; the chip rows below give amber for 5 and green for 9.
        QVERIFY(score->styleSheet().contains(NolvaTokens::css(NolvaTokens::red())));

        // The edition sentence gives way when the step is the check of fixes;
        // the failure gives way while a run is under way.
        CriticCard checking(summaryOf(R"({"review": {"stale": true, "subject_version": 4}, "next": {"action": "check"},
            "failed": {}, "running": {}})"),
                            "бриф", false, {}, allActions(&log));
        // Searched by a fragment, so the sentence is caught whatever edition number it would name.
        QVERIFY(!anyContains(texts(&checking), "Оценка относится"));
        // "failed" and "running" are empty objects here: their presence is what counts, not their
        // content.
        QVERIFY(!checking.findChild<QLabel *>("critic.failed"));
        // No score: no pill.
        CriticCard bare(summaryOf(R"({"review": {"verdict": "ok"}})"), "бриф", false, {}, allActions(&log));
        QVERIFY(!bare.findChild<QLabel *>("critic.score"));
    }

    void actionsAndTap()
    {
        QStringList log;
        const auto summary = summaryOf(R"({"review": {"score": 6, "pending": 1}})");
        CriticCard card(summary, "бриф", false, {}, allActions(&log));
        // The card gets a real size and is shown, so that the point (5, 5) used below lies on it
        // near the corner.
        card.resize(600, card.sizeHint().height());
        card.show();
        QVERIFY(card.tappable());
        card.nextButton()->click();
        card.fullReviewButton()->click();
        // The event goes to the card itself, not to one of its buttons, and so exercises the tap
        // on the card's own surface.
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
        // The whole log is compared, so an action called twice, or an "open" set off by a button,
        // would fail here too.
        QCOMPARE(log, (QStringList{"next:decide", "full", "open"}));

        // Busy: both disabled, the ring stands in for the icon.
        CriticCard busy(summary, "бриф", true, {}, allActions(&log));
        QVERIFY(!busy.nextButton()->isEnabled());
        QVERIFY(busy.nextButton()->icon().isNull());
        QVERIFY(busy.findChild<QWidget *>("critic.next.busy"));
        QVERIFY(!busy.fullReviewButton()->isEnabled());

        // No actions from the host: disabled and not a tap target.
        log.clear();
        // Empty actions leave the buttons in place but disabled, so nextButton() and
        // fullReviewButton() still return widgets to ask.
        CriticCard none(summary, "бриф", false, {}, {});
        none.resize(600, none.sizeHint().height());
        none.show();
        QVERIFY(!none.tappable());
        QVERIFY(!none.nextButton()->isEnabled());
        QVERIFY(!none.fullReviewButton()->isEnabled());
        QTest::mouseClick(&none, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(log.isEmpty());
    }

    // "{}" leads to the first review and "pending": 1 to the decision; the sentence belongs to the
    // former step.
    void localAgentSentence_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("shown");
        QTest::newRow("review") << "{}" << true;
        QTest::newRow("decide") << R"({"review": {"pending": 1}})" << false;
    }
    void localAgentSentence()
    {
        QFETCH(QString, json);
        QFETCH(bool, shown);
        const QString sentence = "Критик отдан агенту на этом компьютере — сам он бриф не проверяет, только по кнопке.";
        {
            // With default settings the sentence is absent in both rows. The block ends this
            // card's life before the settings under it are replaced.
            CriticCard service(summaryOf(json), "бриф", false, {}, {});
            QVERIFY(!anyContains(texts(&service), sentence));
        }
        // The old settings go first, then the shared state, then the new ones are made. A plain
        // assignment would build the new object while the old one still stood.
        _settings.reset();
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>(QVariantMap{{"docs_engine", "local"}});
        CriticCard local(summaryOf(json), "бриф", false, {}, {});
        QCOMPARE(anyContains(texts(&local), sentence), shown);
    }

    void chip_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("color"); // "blue", "red", "grey", "green", "amber"
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("nothing") << ""
                                 << "grey"
                                 << "";
        // A score of 2 alone would be a bad one, but a run under way decides both the colour and
        // the tooltip.
        QTest::newRow("run beats the score") << R"({"review": {"score": 2}, "running": {}})"
                                             << "blue"
                                             << "Критик проверяет документ…";
        QTest::newRow("good score") << R"({"review": {"score": 9}, "next": {"action": "none", "hint": ""}})"
                                    << "green"
                                    << "";
        // Without a "next" hint the tooltip is made from the pending count; the row above passes
        // an empty hint and gets an empty tooltip.
        QTest::newRow("warn score") << R"({"review": {"score": 5, "pending": 1}})"
                                    << "amber"
                                    << "Ждут решения: 1.";
        // A failure without any review colours the chip red, while the tooltip still says that the
        // document has not been looked at.
        QTest::newRow("only a failure") << R"({"failed": {}})"
                                        << "red"
                                        << "Критик ещё не смотрел документ: проверка найдёт противоречия и пробелы.";
    }
    void chip()
    {
        QFETCH(QString, json);
        QFETCH(QString, color);
        QFETCH(QString, tooltip);
        const NolvaTokens tokens = NolvaTokens::current();
        // Blue and grey come from the current theme; red, green and amber are the same in every
        // theme. A colour name missing from this map would give an invalid QColor and fail the
        // comparison.
        const QMap<QString, QColor> colors{{"blue", tokens.primary()},
                                           {"red", NolvaTokens::red()},
                                           {"grey", tokens.muted()},
                                           {"green", NolvaTokens::green()},
                                           {"amber", NolvaTokens::amber()}};
        int pressed = 0;
        CriticChip chip(summaryOf(json), [&pressed] { ++pressed; });
        QCOMPARE(chip.color(), colors.value(color));
        QCOMPARE(chip.toolTip(), tooltip);
        // Pins that the chip takes its label from criticChipText, not what the words are.
        QCOMPARE(chip.text(), criticChipText(summaryOf(json)));
        chip.click();
        QCOMPARE(pressed, 1);
    }

    // Stop, problem and the good tone keep one colour in both themes. Risk and advice change with
    // the theme, and the absent tone shares the colour of advice.
    void colours()
    {
        for (bool dark : {false, true}) {
            const NolvaTokens t(dark);
            QCOMPARE(criticSeverityColor(t, "stop"), QColor(0xBE222A));
            QCOMPARE(criticSeverityColor(t, "problem"), QColor(0xD79628));
            QCOMPARE(criticSeverityColor(t, "risk"), QColor(dark ? 0x6E9BF2 : 0x1B56CA));
            QCOMPARE(criticSeverityColor(t, "advice"), QColor(dark ? 0x98A3B3 : 0x626A75));
            QCOMPARE(criticToneColor(t, CriticTone::Good), QColor(0x2A9D67));
            QCOMPARE(criticToneColor(t, CriticTone::None), QColor(dark ? 0x98A3B3 : 0x626A75));
        }
    }

    void confirmFullReview_data()
    {
        QTest::addColumn<QString>("button"); // "" closes it by Escape
        QTest::addColumn<bool>("yes");
        QTest::newRow("confirm") << "critic-full-review.confirm" << true;
        QTest::newRow("cancel") << "critic-full-review.cancel" << false;
        // Closing by Escape has to end the question with "no", the same as the cancel button, and
        // not leave the task waiting.
        QTest::newRow("escape") << "" << false;
    }
    void confirmFullReview()
    {
        QFETCH(QString, button);
        QFETCH(bool, yes);
        QWidget host;
        host.show();
        // The call returns a task that finishes only when the dialog is answered. It is kept here,
        // the dialog is worked in between, and the result is awaited last.
        auto asking = confirmCriticFullReview(&host, "бриф");
        QDialog *dialog = openDialog("critic-full-review");
        QVERIFY(dialog);
        QVERIFY(anyContains(texts(dialog), "Критик проверит бриф целиком заново и может найти другое."));
        if (button.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QVERIFY(answerDialog("critic-full-review", button));
        QCOMPARE(awaitTask(std::move(asking)), yes);
    }

    // Compares no pixels: it draws a few states into one picture to look at, and fails only if the
    // picture cannot be saved.
    void screenshot()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        QStringList log;
        column->addWidget(new CriticCard(summaryOf(R"({"review": {"score": 6, "verdict": "Есть пробелы", "pending": 2,
            "counts": {"problem": 2, "advice": 1}, "stale": true, "subject_version": 2}})"),
                                         "бриф", false, {}, allActions(&log)));
        column->addWidget(new CriticCard(summaryOf(R"({"running": {}, "review": {"score": 8}})"), "бриф", false, {},
                                         allActions(&log)));
        // Busy, a failed run and the host's error together, the fullest set of notices in the
        // picture.
        column->addWidget(new CriticCard(summaryOf(R"({"failed": {"error": "Модель не ответила"}})"), "бриф", true,
                                         "Не удалось запустить проверку", allActions(&log)));
        column->addWidget(new CriticChip(summaryOf(R"({"review": {"score": 9}})"), {}));
        page.resize(640, page.sizeHint().height());
        const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
        // The folder has to exist first, since saving an image does not create it.
        QDir().mkpath(dir);
        QVERIFY(page.grab().toImage().save(dir + "/critic-card.png"));
    }
};

// Makes the QApplication that widgets need and runs the slots. The moc include after it is
// required because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TstCriticCard)
#include "tst_critic_card.moc"
