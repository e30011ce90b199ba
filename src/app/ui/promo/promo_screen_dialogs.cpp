/*
 * Builds the dialogs that brief a new variant, describe a change to an existing one, or ask
 * consent to remove a version's working files. The brief dialog is a class: clicks and typing pass
 * through follow(), which brings the hints and the start button in line, and the caller reads
 * brief() once the dialog is accepted. The other two are coroutines that build a self-deleting
 * dialog, suspend until it ends and return the answer. As the widgets may be gone by then, a
 * callback copies the answer into shared storage while the dialog still exists.
 */
#include "ui/promo/promo_screen_dialogs.h"

#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/telemetry_watch.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Bounds the height by lines of the field's own font plus a fixed 12 pixels. With a line spacing
// of 16, limits of 4 and 10 lines give 76 to 172 pixels; longer text scrolls.
QPlainTextEdit *textField(int minLines, int maxLines, const QString &hint, const QString &name, QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * minLines + 12);
    field->setMaximumHeight(line * maxLines + 12);
    return field;
}

} // namespace

// Purpose and format choices are built for "video" alone, so for other kinds _formatHint stays
// null and both settings keep their defaults.
PromoBriefDialog::PromoBriefDialog(QString kind, const QString &versionLabel, QWidget *parent)
    : QDialog(parent), _kind(std::move(kind))
{
    setObjectName(QStringLiteral("promo-brief"));
    // Reads the member, as the parameter was moved from above.
    const bool video = _kind == QLatin1String("video");
    setWindowTitle((video ? QStringLiteral("Новое видео по версии ") : QStringLiteral("Новая презентация по версии "))
                   + versionLabel);
    auto *column = new QVBoxLayout(this);
    if (video) {
        column->addWidget(build::label(QStringLiteral("Назначение"), TextStyle::LabelLarge));
        // The radio buttons of both questions share this dialog as parent, and Qt would make them
        // one exclusive set. A group for each question lets a purpose and a format be checked
        // together.
        auto *purposes = new QButtonGroup(this);
        for (const auto &[id, text] :
             {std::pair{"training", "Обучающее — заказчику"}, std::pair{"selling", "Продающее — YouTube, соцсети"}}) {
            auto *choice = new QRadioButton(QString::fromUtf8(text), this);
            const QString value = QString::fromLatin1(id);
            choice->setObjectName(QStringLiteral("promo-brief.purpose.") + value);
            // Checks the default from the header. The handler listens to clicked, which setChecked
            // does not emit, so follow() is not run here, before _text and _start exist.
            choice->setChecked(value == _purpose);
            purposes->addButton(choice);
            column->addWidget(choice);
            connect(choice, &QRadioButton::clicked, this,
                    Telemetry::on(QStringLiteral("promo-brief.purpose.") + value, [this, value] {
                        _purpose = value;
                        follow();
                    }));
        }
        column->addWidget(build::label(QStringLiteral("Формат"), TextStyle::LabelLarge));
        auto *formats = new QButtonGroup(this);
        for (const auto &[id, text] :
             {std::pair{"horizontal", "Горизонтальное 16:9"}, std::pair{"vertical", "Вертикальное 9:16"}}) {
            auto *choice = new QRadioButton(QString::fromUtf8(text), this);
            const QString value = QString::fromLatin1(id);
            choice->setObjectName(QStringLiteral("promo-brief.orientation.") + value);
            choice->setChecked(value == _orientation);
            formats->addButton(choice);
            column->addWidget(choice);
            connect(choice, &QRadioButton::clicked, this,
                    Telemetry::on(QStringLiteral("promo-brief.orientation.") + value, [this, value] {
                        _orientation = value;
                        follow();
                    }));
        }
        _formatHint = build::note(QString());
        _formatHint->setObjectName(QStringLiteral("promo-brief.format-hint"));
        column->addWidget(_formatHint);
    }
    column->addWidget(build::label(video ? QStringLiteral("Что должно быть в ролике")
                                         : QStringLiteral("Что должно быть в презентации"),
                                   TextStyle::LabelLarge));
    _text = textField(4, 10, QString(), QStringLiteral("promo-brief.text"), this);
    column->addWidget(_text);
    column->addWidget(build::note(QStringLiteral(
        "Агент берёт всё о продукте из материалов проекта и этой версии; здесь — что важно именно вам.")));
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("promo-brief.cancel"));
    _start = build::button(build::Button::Filled, QStringLiteral("Собрать"), QStringLiteral("promo-brief.start"));
    buttons->addWidget(cancel);
    buttons->addWidget(_start);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Text of spaces alone does not count as a brief, by the same test that enables the button in
    // follow().
    connect(_start, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("promo-brief.start"), [this] {
                if (!_text->toPlainText().trimmed().isEmpty())
                    accept();
            }));
    connect(_text, &QPlainTextEdit::textChanged, this, [this] { follow(); });
    // Sets the first placeholder and disables the start button; it has to come after the widgets
    // it dereferences are built.
    follow();
    _text->setFocus();
}

// Brings the widgets in line with the current choices and text; run after each change of either.
// The kind is tested before the purpose because a presentation also carries the default purpose
// "training", which would otherwise select the video hint.
void PromoBriefDialog::follow()
{
    _start->setEnabled(!_text->toPlainText().trimmed().isEmpty());
    if (_kind == QLatin1String("pdf"))
        _text->setPlaceholderText(
            QStringLiteral("Для кого презентация, какую проблему заказчика показать, какие сценарии — по шагам, какие "
                           "выгоды подчеркнуть, чем закончить (как начать, контакты)…"));
    else if (_purpose == QLatin1String("selling"))
        _text->setPlaceholderText(
            QStringLiteral("Кому продаём, какая у них боль, 2–3 главные выгоды, чем зацепить в начале, призыв в конце "
                           "(сайт, скачать приложение, написать), тон — деловой или дерзкий…"));
    else
        _text->setPlaceholderText(QStringLiteral("Для кого ролик (заказчик, его сотрудники), какие сценарии показать "
                                                 "по шагам, что объяснить подробнее, темп, чем закончить…"));
    if (_formatHint)
        _formatHint->setText(
            _orientation == QLatin1String("vertical")
                ? QStringLiteral("Shorts, Reels, TikTok: 1080×1920, крупный текст, экраны укрупнены под вертикаль.")
                : QStringLiteral("YouTube, сайт, показ на экране: 1920×1080."));
}

// Reads the live widgets, so call it while the dialog exists. The text is trimmed; for a
// presentation purpose and orientation are still filled, with "training" and "horizontal".
PromoBrief PromoBriefDialog::brief() const
{
    PromoBrief out;
    out.brief = _text->toPlainText().trimmed();
    out.purpose = _purpose;
    out.orientation = _orientation;
    return out;
}

namespace PromoScreenDialogs {

// The emptiness test trims, but the note is returned as typed, with its outer spaces, unlike the
// brief.
QCoro::Task<std::optional<QString>> askNote(QWidget *parent, QString title)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("promo-note"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(title, TextStyle::TitleSmall));
    auto *field = textField(3, 8, QStringLiteral("Что поменять: порядок шагов, тексты, экраны, стиль, длительность…"),
                            QStringLiteral("promo-note.text"), dialog);
    column->addWidget(field);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("promo-note.cancel"));
    auto *ok = build::button(build::Button::Filled, QStringLiteral("Собрать"), QStringLiteral("promo-note.ok"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, Telemetry::on(QStringLiteral("promo-note.ok"), [dialog, field] {
                         if (!field->toPlainText().trimmed().isEmpty())
                             dialog->accept();
                     }));
    field->setFocus();
    // Shared by the callback, which writes it, and this coroutine, which reads it after resuming.
    // It starts empty, so any ending other than acceptance yields no note. The field itself can't
    // be read after the wait, since closing deletes the dialog.
    auto note = std::make_shared<std::optional<QString>>();
    TelemetryWatch::nameDialog(dialog, QStringLiteral("promo-note"));
    auto waiting = awaitDialog(dialog, [note, field](QDialog *, int code) {
        if (code == QDialog::Accepted)
            *note = field->toPlainText();
    });
    const DialogEnd end = co_await std::move(waiting);
    if (end.deleted)
        co_return std::nullopt;
    co_return *note;
}

// Asks and nothing more: removing the files is left to the caller, who acts on true.
QCoro::Task<bool> confirmCleanup(QWidget *parent, QString label)
{
    auto *box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Убрать вспомогательные файлы?"),
        QStringLiteral("С этой машины удалится папка .nolva/promo/") + label
            + QStringLiteral(": скрипты, кадры, звук и промежуточные файлы. Готовые варианты уже в «Артефактах» и "
                             "никуда не денутся.")
            + QStringLiteral(
                "\n\nПосле этого дорабатывать варианты этой версии будет нельзя — только собрать новый с нуля."),
        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("promo-cleanup"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // As the box's one button with RejectRole, it is also what Escape presses, so dismissing the
    // box by keyboard counts as a refusal.
    box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("promo-cleanup.cancel"));
    QPushButton *yes = box->addButton(QStringLiteral("Убрать"), QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("promo-cleanup.confirm"));
    // The handler is empty because the click is only reported here; the message box closes itself
    // on any of its buttons.
    QObject::connect(yes, &QPushButton::clicked, box, Telemetry::on(QStringLiteral("promo-cleanup.confirm"), [] {}));
    auto confirmed = std::make_shared<bool>(false);
    TelemetryWatch::nameDialog(box, QStringLiteral("promo-cleanup"));
    // Compares the clicked button instead of the result code, since QMessageBox gives no standard
    // code for custom buttons. This has to happen while the box and its buttons still exist.
    auto waiting = awaitDialog(box, [confirmed, yes](QDialog *d, int) {
        if (auto *m = qobject_cast<QMessageBox *>(d); m && m->clickedButton() == yes)
            *confirmed = true;
    });
    const DialogEnd end = co_await std::move(waiting);
    // Consent needs both a box that ended normally and a click on the confirming button;
    // everything else is a no.
    co_return !end.deleted && *confirmed;
}

} // namespace PromoScreenDialogs
