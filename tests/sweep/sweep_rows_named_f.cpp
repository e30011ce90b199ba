// The questions of the design half of "Прототип и дизайн", of the
// interview, of the prototype's versions, the settings' confirmations and
// the projects list's news: each opened over the screen a user opens it
// from, by the call that screen's button makes.
#include "sweep/sweep_app.h"
#include "sweep/sweep_rows.h"

#include "core/async.h"
#include "models/question.h"
#include "services/mockups/mockup_screen_state.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/designs/design_screen.h"
#include "ui/interviews/interview_screen.h"
#include "ui/mockups/mockup_dialogs.h"
#include "ui/settings/settings_screen_dialogs.h"
#include "ui/shell/projects_screen_dialogs.h"

#include <QLabel>

namespace SweepRows {

namespace {

const QString p1 = QStringLiteral("p1");

// A question of the design half, asked by its screen as its button asks it.
SweepRow designRow(const QString &name, std::function<void(DesignScreen *)> ask)
{
    return overTab(name, p1, ProjectTabId::Mockups, {}, [ask](SweepApp &, QWidget *page) {
        if (!click(page, QStringLiteral("mockups.mode.design")))
            return;
        if (auto *screen = screenOf<DesignScreen>(page))
            ask(screen);
    });
}

template<typename T>
void run(QCoro::Task<T> task, QObject *owner)
{
    detach(std::move(task), owner, QStringLiteral("sweep: dialog"));
}

// A question of the interview, asked by its screen.
SweepRow interviewRow(const QString &name, std::function<void(InterviewScreen *)> ask)
{
    return overTab(name, p1, ProjectTabId::Interview, {}, [ask](SweepApp &, QWidget *page) {
        if (auto *screen = screenOf<InterviewScreen>(page))
            ask(screen);
    });
}

Question answered()
{
    Question q;
    q.id = QStringLiteral("q-1");
    q.text = QStringLiteral("Как покупатель узнаёт, что заказ собран?");
    q.status = QStringLiteral("answered");
    q.answerText
        = QStringLiteral("Приходит письмо и сообщение в мессенджер, в личном кабинете меняется статус заказа.");
    return q;
}

} // namespace

QList<SweepRow> namedDialogsF()
{
    QList<SweepRow> out;

    // The design half: a variant chosen, rebuilt by its notes, made by a
    // description, deleted.
    out << designRow(QStringLiteral("design-choose"),
                     [](DesignScreen *s) { run(s->confirmChoose(QStringLiteral("B"), 2), s); });
    out << designRow(QStringLiteral("design-revise"), [](DesignScreen *s) {
        run(s->confirmRevise(QStringLiteral("B"), 2, 1,
                             {QStringLiteral("Крупнее фото букетов на главной, чтобы цветы было видно с телефона"),
                              QStringLiteral("Кнопка «В корзину» теряется на светлом фоне карточки"),
                              QStringLiteral("Шрифт цен мельче, чем в брифе")}),
            s);
    });
    out << designRow(QStringLiteral("design-custom"),
                     [](DesignScreen *s) { run(s->customText(QStringLiteral("C")), s); });
    out << designRow(QStringLiteral("design-delete"),
                     [](DesignScreen *s) { run(s->confirmDelete(QStringLiteral("B"), QStringLiteral("1")), s); });

    // The interview: an answer corrected, a question dismissed, the
    // interview finished, a transcript and the materials' digest.
    out << interviewRow(QStringLiteral("answer-edit"), [](InterviewScreen *s) { s->editAnswer(answered()); });
    out << interviewRow(QStringLiteral("question-dismiss"), [](InterviewScreen *s) { s->dismiss(answered()); });
    out << interviewRow(QStringLiteral("interview-finish"), [](InterviewScreen *s) { s->finish(); });
    out << interviewRow(QStringLiteral("transcript"), [](InterviewScreen *s) {
        s->showText(QStringLiteral("Расшифровка ответа"),
                    QStringLiteral("— Как покупатель узнаёт, что заказ собран?\n— Приходит письмо и сообщение."));
    });
    out << interviewRow(QStringLiteral("digest"), [](InterviewScreen *s) { s->openDigest(); });

    // The prototype's questions about a version, as its buttons ask them.
    for (const char *name : {"prototype-approve", "prototype-approve-design", "prototype-share", "prototype-reopen",
                             "prototype-delete", "prototype-rebuild-notes", "prototype-few-materials"}) {
        const QString question = QString::fromLatin1(name);
        out << overTab(question, p1, ProjectTabId::Mockups, {}, showing<QString>([question](SweepApp &, QWidget *page) {
                           Mockup version;
                           version.id = QStringLiteral("m-1");
                           version.version = 3;
                           return MockupDialogs::ask(page, MockupScreenState::question(question, version));
                       }));
    }

    // The settings' confirmations, over the settings panel.
    struct Confirm
    {
        const char *name;
        const char *title;
        const char *text;
        const char *yes;
    };
    for (const Confirm &c :
         {Confirm{"backend-switch", "Перейти на «Рабочий сервер компании»?",
                  "Приложение выйдет из аккаунта и откроет вход на новом сервере; проекты этого сервера останутся на "
                  "нём.",
                  "Перейти"},
          Confirm{"bench-url", "Перевести приложение на новый адрес?",
                  "Стенд переехал на https://bench.nolva.example; прежний адрес перестанет отвечать.", "Перевести"},
          Confirm{"notices-reset", "Сбросить все счётчики?",
                  "Непрочитанные уведомления всех проектов станут прочитанными.", "Сбросить"},
          Confirm{"logout", "Выйти из аккаунта?", "Ключи и настройки этого компьютера останутся; войти можно снова.",
                  "Выйти"}}) {
        const QString name = QString::fromLatin1(c.name);
        const QString title = QString::fromUtf8(c.title);
        const QString text = QString::fromUtf8(c.text);
        const QString yes = QString::fromUtf8(c.yes);
        out << overList(name, [name, title, text, yes](SweepApp &, QWidget *list) {
            run(SettingsScreenDialogs::confirm(list, name, title, text, yes), list);
        });
    }

    // What is new in this version, shown once after an update.
    out << overList(QStringLiteral("whats-new"), [](SweepApp &, QWidget *list) {
        QList<QWidget *> lines;
        for (const QString &line :
             {QStringLiteral("Темы следуют за оформлением рабочего стола и меняются вместе с ним"),
              QStringLiteral("Диалоги экранов открываются поверх своей вкладки и закрываются вместе с ней"),
              QStringLiteral("Журнал проекта показывает выкладки и откаты одной строкой с итогом")})
            lines << build::label(QStringLiteral("• ") + line, TextStyle::BodyMedium, {}, true);
        DialogSize::open(ProjectsScreenDialogs::whatsNew(list, QStringLiteral("2.4.0"), lines));
    });
    return out;
}

} // namespace SweepRows
