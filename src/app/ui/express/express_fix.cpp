#include "ui/express/express_fix.h"

#include "core/app_settings.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_express.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_paths.h"
#include "services/local_runs/express_environment.h"
#include "services/local_runs/express_run.h"
#include "services/local_runs/local_acceptance.h"
#include "services/local_runs/version_launch.h"
#include "services/local_runs/version_runs.h"
#include "ui/common/dialog_wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ExpressFix {
namespace {

QString textOf(const QJsonObject &map, const char *key)
{
    return json_read::text(map.value(QLatin1String(key)));
}

QString head12(const QString &sha)
{
    return sha.left(12);
}

QLabel *plain(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The confirmation; answers the chosen isolated mode, none when cancelled.
QCoro::Task<std::optional<bool>> confirm(QWidget *screen, LocalAcceptance recipe, QString toConfirm, QString recorded,
                                         QString workspace, int number)
{
    auto *dialog = new QDialog(screen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.fix.confirm"));
    dialog->setWindowTitle(QStringLiteral("Проверить сценарий и зафиксировать выпуск?"));
    auto *outer = new QVBoxLayout(dialog);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(540);
    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    auto isolated = std::make_shared<bool>(recipe.isolated());
    QLabel *first = plain(QString());
    first->setObjectName(QStringLiteral("express.fix.confirm.mode"));
    layout->addWidget(first);
    const QStringList lines = confirmationLines(*isolated, toConfirm, recorded, workspace, number);
    for (qsizetype i = 1; i < lines.size(); ++i)
        layout->addWidget(plain(lines.at(i)));
    auto redraw = [first, isolated, toConfirm, recorded, workspace, number] {
        first->setText(confirmationLines(*isolated, toConfirm, recorded, workspace, number).constFirst());
    };
    redraw();
    auto *fold = new QPushButton(QStringLiteral("Режим запуска окружения"), body);
    fold->setFlat(true);
    fold->setCheckable(true);
    layout->addWidget(fold, 0, Qt::AlignLeft);
    auto *modes = new QWidget(body);
    auto *modeLayout = new QVBoxLayout(modes);
    auto *box = new QCheckBox(QStringLiteral("Сценарий сам поднимает тестовое окружение"), modes);
    box->setObjectName(QStringLiteral("express.fix.confirm.isolated"));
    box->setChecked(*isolated);
    modeLayout->addWidget(box);
    modeLayout->addWidget(
        plain(QStringLiteral("Включайте только для команд, которые сами запускают все нужные сервисы.")));
    modes->setVisible(false);
    QObject::connect(fold, &QPushButton::toggled, modes, &QWidget::setVisible);
    QObject::connect(box, &QCheckBox::toggled, dialog, [isolated, redraw](bool on) {
        *isolated = on;
        redraw();
    });
    layout->addWidget(modes);
    QLabel *scenario = plain(recipe.scenario() + QStringLiteral("\n\nКоманды:\n") + recipe.description());
    scenario->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(scenario);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("express.fix.confirm.cancel"));
    auto *go = buttons->addButton(QStringLiteral("Запустить финальный тест"), QDialogButtonBox::AcceptRole);
    go->setObjectName(QStringLiteral("express.fix.confirm.run"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    outer->addWidget(buttons);
    auto wait = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(wait);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return std::nullopt;
    co_return bool(*isolated);
}

QCoro::Task<std::optional<QString>> chooseDevice(QPointer<QWidget> screen, QString name, QList<RunDevice> devices)
{
    if (!screen)
        co_return std::nullopt;
    auto *dialog = new QDialog(screen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("express.fix.device"));
    dialog->setWindowTitle(QStringLiteral("Устройство для «") + name + QStringLiteral("»"));
    auto *layout = new QVBoxLayout(dialog);
    auto *list = new QComboBox(dialog);
    for (const RunDevice &device : devices)
        list->addItem(device.label, device.id);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    auto chosen = std::make_shared<QString>();
    auto wait = awaitDialog(dialog, [list, chosen](QDialog *, int) { *chosen = list->currentData().toString(); });
    const DialogEnd end = co_await std::move(wait);
    if (end.deleted || end.code != QDialog::Accepted || chosen->isEmpty())
        co_return std::nullopt;
    co_return QString(*chosen);
}

} // namespace

QString reasonOf(const QString &step)
{
    if (step == QLatin1String("environment"))
        return QStringLiteral("environment_failed");
    if (step == QLatin1String("scenario"))
        return QStringLiteral("command_failed");
    if (step == QLatin1String("review"))
        return QStringLiteral("review_failed");
    if (step == QLatin1String("tag"))
        return QStringLiteral("tag_failed");
    if (step == QLatin1String("fix"))
        return QStringLiteral("fix_failed");
    return QStringLiteral("commit_unavailable");
}

QStringList confirmationLines(bool isolated, const QString &toConfirm, const QString &recorded,
                              const QString &workspace, int number)
{
    QStringList lines;
    lines << (isolated
                  ? QStringLiteral("Команды сценария запустятся в отдельной копии коммита сборки.")
                  : QStringLiteral("Helper подготовит сервисы, проверит их адреса и выполнит сценарий. Если рабочая "
                                   "папка изменилась, проверка пройдёт в отдельной копии коммита сборки."));
    if (!toConfirm.isEmpty())
        lines << QStringLiteral("Коммит сборки: ") + head12(toConfirm);
    if (toConfirm != recorded)
        lines << QStringLiteral(
                     "Итоговый отчёт попал в Git после отправки статуса. После успешного теста Helper обновит "
                     "коммит сборки с ")
                + head12(recorded) + QStringLiteral(" на ") + head12(toConfirm) + QLatin1Char('.');
    if (!workspace.isEmpty() && workspace != toConfirm)
        lines << QStringLiteral("Рабочая папка сейчас на ") + head12(workspace) + QStringLiteral(". Для v")
                + QString::number(number) + QStringLiteral(" будет проверен и помечен коммит сборки.");
    lines << QStringLiteral("Для проверки в отдельной копии Helper освободит порты работающего предпросмотра.");
    return lines;
}

QCoro::Task<void> run(QWidget *screen, Project project, QJsonObject express, ExpressFixHooks hooks)
{
    QPointer<QWidget> shown(screen);
    const QJsonObject version = json_read::object(express.value(QLatin1String("version")));
    const int number = int(json_read::integer(version.value(QLatin1String("number"))));
    QPointer<ExpressBuild> build(ExpressBuild::of(project));
    const QJsonObject buildMap = json_read::object(version.value(QLatin1String("build")));
    const QString recorded = textOf(buildMap, "commit_sha");
    QString toConfirm = recorded;
    const QString revision = textOf(version, "revision");
    const QJsonObject release{{QStringLiteral("revision"), revision},
                              {QStringLiteral("attempt_id"), textOf(version, "attempt_id")},
                              {QStringLiteral("recorded_sha"), recorded}};
    QString workspace;
    QString step = QStringLiteral("commit");
    ExpressActions *actions = ExpressActions::instance();
    const std::optional<qint64> attempt
        = actions->beginAttempt(project.id, number, QStringLiteral("accept_release"), QStringLiteral("commit"));
    auto stage = [shown, hooks](const QString &text) {
        if (shown && hooks.setStage)
            hooks.setStage(text);
    };
    if (shown && hooks.setError)
        hooks.setError(QString());

    std::exception_ptr failure;
    bool cancelled = false;
    QString taggedSha;
    try {
        AppSettings *settings = AppSettings::instance();
        const QString folder = settings ? settings->syncDir(project.id) : QString();
        const QString noRecipe
            = QStringLiteral("Не найден рецепт запуска. Проверьте папку проекта во вкладке «Файлы» и "
                             "наличие run.json в собранной версии.");
        if (folder.isEmpty())
            throw StateError(noRecipe);
        if (recorded.isEmpty() && !QFileInfo::exists(ExpressPaths::existing(folder, QStringLiteral("run.json"))))
            throw StateError(noRecipe);
        if (!build)
            throw StateError(noRecipe);
        if (!recorded.isEmpty()) {
            auto head = build->workspaceHead();
            workspace = co_await std::move(head);
        }
        if (!recorded.isEmpty() && !revision.isEmpty() && textOf(buildMap, "state") == QLatin1String("done") && build) {
            auto matching = build->matchesBuildResult(recorded, number, buildMap, textOf(version, "report_md"),
                                                      textOf(buildMap, "plan_md"), textOf(buildMap, "plan_path"));
            const bool same = co_await std::move(matching);
            if (!same) {
                auto asking = NolvaApi::expressOperation(project.id, number, QStringLiteral("release-commit"), release);
                const QJsonObject answer = co_await std::move(asking);
                toConfirm = textOf(answer, "commit_sha");
                if (toConfirm.isEmpty())
                    throw StateError(QStringLiteral("Не удалось определить итоговый коммит сборки."));
            }
        }
        if (!build)
            throw StateError(noRecipe);
        auto reading = build->acceptanceRecipe(toConfirm);
        const LocalAcceptance recipe = co_await std::move(reading);
        if (!shown) {
            cancelled = true;
        } else {
            auto asking = confirm(shown, recipe, toConfirm, recorded, workspace, number);
            const std::optional<bool> isolated = co_await std::move(asking);
            if (!isolated || !shown) {
                cancelled = true;
            } else {
                VersionLaunchSession *session
                    = VersionRuns::session(project, QStringLiteral("v") + QString::number(number));
                const QString confirmCommit = toConfirm;
                const bool isolatedMode = *isolated;
                auto stepRef = std::make_shared<QString>(step);
                QPointer<ExpressBuild> b = build;
                auto work = [b, recipe, confirmCommit, revision, isolatedMode, stepRef, stage,
                             shown](VersionLaunchSession::Update update) -> QCoro::Task<QJsonObject> {
                    if (!b)
                        throw StateError(QStringLiteral("Сборка недоступна."));
                    auto report = [update, stage](const QString &text) {
                        if (update)
                            update(text);
                        stage(text);
                    };
                    auto choose = [shown](QString name, QList<RunDevice> devices) {
                        return chooseDevice(shown, name, devices);
                    };
                    return b->verifyLocal(
                        recipe, choose, confirmCommit, revision, isolatedMode,
                        [stepRef](const QString &phase) { *stepRef = phase; }, report);
                };
                auto acceptance = session->runAcceptance(work);
                QJsonObject result;
                try {
                    result = co_await std::move(acceptance);
                } catch (...) {
                    step = *stepRef;
                    throw;
                }
                step = *stepRef;
                if (toConfirm != recorded) {
                    stage(QStringLiteral("Подтверждаю коммит с проверенным итогом сборки…"));
                    QJsonObject body = release;
                    body.insert(QStringLiteral("confirm_sha"), toConfirm);
                    auto confirming
                        = NolvaApi::expressOperation(project.id, number, QStringLiteral("release-commit"), body);
                    co_await std::move(confirming);
                }
                step = QStringLiteral("review");
                if (textOf(express, "code_review_mode") == QLatin1String("required"))
                    throw StateError(QStringLiteral("Независимая проверка кода недоступна в этой сборке программы"));
                step = QStringLiteral("tag");
                stage(QStringLiteral("Создаю и проверяю метку версии…"));
                if (!build)
                    throw StateError(QStringLiteral("Сборка недоступна."));
                auto tagging = build->tagVersion(number, revision);
                const ExpressBuild::VersionTag tag = co_await std::move(tagging);
                step = QStringLiteral("fix");
                stage(QStringLiteral("Фиксирую отчёт и результат приёмки…"));
                auto fixing = NolvaApi::expressFix(project.id, number, result, QString(), tag.sha, tag.tag);
                const QJsonObject answer = co_await std::move(fixing);
                if (textOf(answer, "state") != QLatin1String("fixed") || textOf(answer, "commit_sha") != tag.sha)
                    throw StateError(QStringLiteral("Сервер не подтвердил фиксацию проверенного коммита."));
                taggedSha = tag.sha;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (cancelled) {
        actions->finishAttempt(attempt, QStringLiteral("cancelled"), step);
        stage(QString());
        co_return;
    }
    if (!failure) {
        ExpressAttemptEnd end;
        end.expectedSha = taggedSha;
        end.workspaceSha = workspace;
        actions->finishAttempt(attempt, QStringLiteral("succeeded"), QStringLiteral("fix"), end);
        actions->resolve(project.id, QStringLiteral("run/scenario"));
        // The fixed version no longer holds the documents pinned for it.
        if (build)
            build->releaseInputs();
        stage(QString());
        if (shown && hooks.setNotice)
            hooks.setNotice(QStringLiteral("Финальный тест пройден. Версия v") + QString::number(number)
                            + QStringLiteral(" зафиксирована."));
        co_return;
    }
    ExpressAttemptEnd end;
    end.reason = reasonOf(step);
    end.expectedSha = toConfirm;
    end.workspaceSha = workspace;
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const AcceptanceCommandError &e) {
        end.reason = e.code();
        end.exitCode = e.exitCode();
        end.port = e.port();
    } catch (...) {
    }
    text = errorText(failure, ErrorTextForm().unknownAs(QString()));
    actions->finishAttempt(attempt, QStringLiteral("failed"), step, end);
    if (shown && hooks.setError)
        hooks.setError(text);
    actions->report(project, QStringLiteral("run/scenario"), QStringLiteral("Проверить снова"), text,
                    QStringLiteral("Локальная приёмка не завершена"), number);
    stage(QString());
    std::rethrow_exception(failure);
}

} // namespace ExpressFix
