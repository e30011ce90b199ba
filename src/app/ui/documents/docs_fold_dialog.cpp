/*
 * Asks, file by file, which copy stays when the same path differs between docs and a second
 * folder. choose() opens the dialog, waits, and returns the picks on confirmation or no value on
 * refusal. The constructor writes a preset for each duplicate into _picks, and the radio groups
 * then overwrite single entries, so _picks is a full answer from the start. No file is moved here:
 * the caller gets only the choice.
 */
#include "ui/documents/docs_fold_dialog.h"

#include "core/nolva_theme.h"
#include "services/git_sync/docs_fold.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>
#include <tuple>

namespace {

QLabel *text(const QString &t, int size, QFont::Weight weight = QFont::Normal, const QColor &color = {})
{
    return build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
}

// A radio choice with its second line below it.
QWidget *choice(QRadioButton *radio, const QString &detail)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(radio);
    auto *second = text(detail, 12, QFont::Normal, NolvaTokens::current().muted());
    // The name is built from the radio's own, so the radio must be named before it is passed in:
    // docs-fold.0.both gives docs-fold.0.both.detail.
    second->setObjectName(radio->objectName() + QStringLiteral(".detail"));
    second->setContentsMargins(24, 0, 0, 0);
    column->addWidget(second);
    return box;
}

} // namespace

QCoro::Task<std::optional<DocsChoice>> DocsFoldDialog::choose(QWidget *context, QList<DocsDuplicate> duplicates)
{
    // Nothing to decide gives an empty choice, which the caller can tell from the missing value
    // that means a refusal.
    if (duplicates.isEmpty())
        co_return DocsChoice();
    auto *dialog = new DocsFoldDialog(std::move(duplicates), context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Stays without a value unless the dialog is accepted. It lives in the coroutine frame, so the
    // callback's reference holds while the wait is suspended; the picks are copied out because the
    // dialog deletes itself on close.
    std::optional<DocsChoice> picked;
    co_await awaitDialog(dialog, [&picked](QDialog *d, int code) {
        if (code == QDialog::Accepted)
            picked = static_cast<DocsFoldDialog *>(d)->picks();
    });
    co_return picked;
}

QString DocsFoldDialog::otherFolder(const QList<DocsDuplicate> &duplicates)
{
    return duplicates.isEmpty() ? QString() : duplicates.first().otherEntry.path.section(QLatin1Char('/'), 0, 0);
}

DocsKeep DocsFoldDialog::preset(const DocsDuplicate &duplicate)
{
    // The other copy must be strictly later; equal dates or a missing one fall back to docs.
    const bool newer = duplicate.docsChanged.isValid() && duplicate.otherChanged.isValid()
        && duplicate.otherChanged > duplicate.docsChanged;
    return newer ? DocsKeep::Other : DocsKeep::Docs;
}

QString DocsFoldDialog::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 Б").arg(bytes);
    // The unit is chosen from the exact byte count, before rounding: 1536 prints as 1.5 КБ, and
    // 1048575, one byte short of the next unit, still as 1024.0 КБ.
    if (bytes >= 1024 * 1024)
        return QStringLiteral("%1 МБ").arg(QString::number(bytes / 1048576.0, 'f', 1));
    return QStringLiteral("%1 КБ").arg(QString::number(bytes / 1024.0, 'f', 1));
}

QString DocsFoldDialog::dateText(const QDateTime &time)
{
    if (!time.isValid())
        return QStringLiteral("дата неизвестна");
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

DocsFoldDialog::DocsFoldDialog(QList<DocsDuplicate> duplicates, QWidget *parent)
    : QDialog(parent), _duplicates(std::move(duplicates))
{
    setObjectName(Telemetry::dialog(QStringLiteral("docs-fold")));
    const QString folder = otherFolder(_duplicates);
    setWindowTitle(QStringLiteral("Папка %1 → docs: какие версии оставить?").arg(folder));
    setFixedWidth(600);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    auto *title = text(windowTitle(), 16, QFont::DemiBold);
    title->setObjectName(QStringLiteral("docs-fold.title"));
    column->addWidget(title);

    auto *body = new QWidget;
    auto *list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 8, 0);
    list->setSpacing(8);
    auto *intro
        = text(QStringLiteral(
                   "Служебная папка документов проекта — docs. В репозитории рядом с ней лежит %1: на маке и Windows "
                   "это одна и та же папка, и синхронизация не проходит. Helper перенесёт всё из %1 в docs и добавит к "
                   "тому, что там уже есть. Файлы ниже есть в обеих папках, но различаются — выберите, какой оставить.")
                   .arg(folder),
               13);
    intro->setObjectName(QStringLiteral("docs-fold.intro"));
    list->addWidget(intro);

    for (int i = 0; i < _duplicates.size(); ++i) {
        const DocsDuplicate &file = _duplicates.at(i);
        const DocsKeep initial = preset(file);
        // Recorded here because the handler below is connected after the radios get their checks
        // and so doesn't hear the preset. Without this line an untouched file would be missing
        // from the answer.
        _picks.insert(file.path, initial);
        const QString prefix = QStringLiteral("docs-fold.%1").arg(i);
        auto *path = text(file.path, 13, QFont::DemiBold);
        path->setObjectName(prefix + QStringLiteral(".path"));
        list->addWidget(path);

        // Each radio sits in a box of its own, so Qt's exclusivity among siblings doesn't apply;
        // the group is what keeps one choice per file.
        auto *group = new QButtonGroup(this);
        const QString second = QFileInfo(keepBothName(file.path, folder)).fileName();
        const std::array<std::tuple<DocsKeep, QString, QString, QString>, 3> rows{{
            {DocsKeep::Docs, QStringLiteral("docs"), QStringLiteral("из docs"),
             QStringLiteral("%1 · изменён %2").arg(sizeText(file.docsEntry.size), dateText(file.docsChanged))},
            {DocsKeep::Other, QStringLiteral("other"), QStringLiteral("из %1").arg(folder),
             QStringLiteral("%1 · изменён %2").arg(sizeText(file.otherEntry.size), dateText(file.otherChanged))},
            {DocsKeep::Both, QStringLiteral("both"), QStringLiteral("оставить оба"),
             QStringLiteral("вторая версия ляжет рядом: %1").arg(second)},
        }};
        for (const auto &[keep, key, label, detail] : rows) {
            auto *radio = new QRadioButton(build::literal(label));
            radio->setObjectName(prefix + QLatin1Char('.') + key);
            radio->setChecked(keep == initial);
            // The enum value serves as the button id and is cast back in the handler below.
            group->addButton(radio, static_cast<int>(keep));
            list->addWidget(choice(radio, detail));
        }
        const QString key = file.path;
        // A switch between radios reports two toggles, one off and one on; only the one turned on
        // is stored, replacing the file's earlier value.
        connect(group, &QButtonGroup::idToggled, this, [this, key](int id, bool on) {
            if (on)
                _picks.insert(key, static_cast<DocsKeep>(id));
        });
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(NolvaTokens::current().border())));
        list->addWidget(divider);
    }
    list->addStretch(1);

    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("docs-fold.list"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(body);
    column->addWidget(area, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("docs-fold.cancel"));
    auto *confirm
        = build::button(build::Button::Filled, QStringLiteral("Перенести в docs"), QStringLiteral("docs-fold.confirm"));
    for (QPushButton *b : {cancel, confirm}) {
        // Push buttons in a dialog are auto-default, so Enter could press one of them; with this
        // off it neither confirms nor cancels.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("docs-fold.confirm"), [this] { accept(); }));
    // As tall as the list, up to 640 px; past that the list scrolls.
    const int chrome = sizeHint().height() - area->sizeHint().height();
    // A scroll area's own size hint is bounded, so the list's full height is put in its place:
    // with 150 px of chrome, a 300 px list gives 450, and a 900 px one stops at 640.
    DialogSize::fit(this, QSize(600, qMin(chrome + body->sizeHint().height(), 640)));
}
