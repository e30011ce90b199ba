/*
 * Shows the results of the workplace checks as rows in a card and runs the checks again while the
 * dialog is open. The dialog draws the results it was handed, then starts a fresh run at once.
 * run() and login() wait for their answer, update _checks and have refresh() rebuild the rows from
 * it. They share _busy, so one of them runs at a time, and _closed, which leaves an answer unused
 * when it comes after closing. A row fixes its parts when it is built; shape() tells whether
 * another result fits them and can go in through setCheck().
 */
#include "ui/project/workplace_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "core/typography.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/nolva_icons.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Returned by reference so that setTerminalOpener can assign to it. While it is empty,
// openTerminal falls back to WorkplaceChecks::openTerminal.
std::function<bool(const QString &)> &terminalOpener()
{
    static std::function<bool(const QString &)> opener;
    return opener;
}

QFont smallText()
{
    return Typography::font(TextStyle::BodySmall);
}

QLabel *textLine(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // By default a QLabel guesses the format, so a message that contains tags could be rendered as
    // rich text instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(NolvaTokens::css(color)));
    return label;
}
} // namespace

QColor WorkplaceCheckRow::statusColor(const WorkplaceCheck &check)
{
    if (check.ok)
        return NolvaTokens::green();
    return check.required ? NolvaTokens::red() : NolvaTokens::amber();
}

// The set of parts is decided here: an empty problem, why or fix gets no label. setCheck() later
// finds the labels by the object names given here, so a name changed in one place alone makes that
// update stop without an error.
WorkplaceCheckRow::WorkplaceCheckRow(const WorkplaceCheck &check, QWidget *parent) : QWidget(parent), _check(check)
{
    setObjectName("workplace.row." + check.key);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    const QColor status = statusColor(check);
    const QColor grey = NolvaTokens::grey();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setObjectName("workplace.status");
    icon->setPixmap(NolvaIcons::pixmap(check.ok ? NolvaIcon::CheckCircle : NolvaIcon::ErrorOutline, 18, status));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    column->setAlignment(Qt::AlignTop);
    auto *title
        = new QLabel(check.version.isEmpty() ? check.label : check.label + QStringLiteral(" · ") + check.version, this);
    title->setObjectName("workplace.label");
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(Typography::font(TextStyle::TitleSmall, 14, QFont::DemiBold));
    column->addWidget(title);
    // A service too old to answer the check: the shared notice, without the
    // check's own remedy (signing in again would not help).
    const bool behind = !check.problem.isEmpty() && describeError(CaughtError(check.problem)).platformBehind;
    if (behind)
        column->addWidget(new ErrorNotice(CaughtError(check.problem), {}, true, this));
    if (!check.problem.isEmpty() && !behind) {
        auto *problem = textLine(check.problem, smallText(), check.ok ? grey : status, this);
        problem->setObjectName("workplace.problem");
        column->addWidget(problem);
    }
    if (!check.why.isEmpty() && !behind) {
        auto *why = textLine(check.why, smallText(), grey, this);
        why->setObjectName("workplace.why");
        column->addWidget(why);
    }
    if (!check.ok && !check.fix.isEmpty() && !behind) {
        auto *fixRow = new QHBoxLayout;
        auto *fix = new QLabel(check.fix, this);
        fix->setObjectName("workplace.fix");
        fix->setTextFormat(Qt::PlainText);
        fix->setWordWrap(true);
        fix->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // The family alone comes from the system's fixed font, so the size stays that of the small
        // text; the style hint guides the substitute if the family is missing.
        QFont mono = smallText();
        mono.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        mono.setStyleHint(QFont::Monospace);
        fix->setFont(mono);
        fixRow->addWidget(fix, 1);
        auto *copy = new QToolButton(this);
        copy->setObjectName("workplace.copy-install");
        copy->setToolTip(QStringLiteral("Скопировать команду"));
        copy->setAutoRaise(true);
        copy->setIcon(NolvaIcons::icon(NolvaIcon::Copy, 16, NolvaTokens::of(palette()).muted()));
        copy->setIconSize(QSize(16, 16));
        // Reads _check at the click instead of capturing the text, so after setCheck() the button
        // copies the new command.
        connect(copy, &QToolButton::clicked, this, [this] { QApplication::clipboard()->setText(_check.fix); });
        fixRow->addWidget(copy, 0, Qt::AlignTop);
        column->addLayout(fixRow);
    }
    row->addLayout(column, 1);
}

// Results with equal shapes need the same labels, icon and colours, so one can replace the other
// in place. A failed required check with key "git" and just a fix gives "git|failed|required|fix";
// once it passes it gives "git|ok|required|fix", and the row has to be built anew.
QByteArray WorkplaceCheckRow::shape(const WorkplaceCheck &check)
{
    const bool behind = !check.problem.isEmpty() && describeError(CaughtError(check.problem)).platformBehind;
    QByteArray out = check.key.toUtf8();
    out += check.ok ? "|ok" : "|failed";
    out += check.required ? "|required" : "";
    out += behind ? "|behind" : "";
    out += check.problem.isEmpty() ? "" : "|problem";
    out += check.why.isEmpty() ? "" : "|why";
    out += check.fix.isEmpty() ? "" : "|fix";
    // setCheck() does not update the notice of such a row, so the problem's text is part of the
    // shape and a changed text calls for a new row.
    if (behind)
        out += "|" + check.problem.toUtf8();
    return out;
}

// Meant for a check whose shape() equals that of the present one: the texts are replaced, while
// the icon, the colours and the set of labels stay as built. A label the row does not have is
// skipped.
void WorkplaceCheckRow::setCheck(const WorkplaceCheck &check)
{
    _check = check;
    if (auto *title = findChild<QLabel *>(QStringLiteral("workplace.label")))
        title->setText(check.version.isEmpty() ? check.label : check.label + QStringLiteral(" · ") + check.version);
    if (auto *problem = findChild<QLabel *>(QStringLiteral("workplace.problem")))
        problem->setText(check.problem);
    if (auto *why = findChild<QLabel *>(QStringLiteral("workplace.why")))
        why->setText(check.why);
    if (auto *fix = findChild<QLabel *>(QStringLiteral("workplace.fix")))
        fix->setText(check.fix);
}

void WorkplaceDialog::setTerminalOpener(std::function<bool(const QString &)> opener)
{
    TestResets::add(QStringLiteral("WorkplaceDialog terminal"), [] { terminalOpener() = {}; });
    terminalOpener() = std::move(opener);
}

WorkplaceDialog::WorkplaceDialog(const Project &project, const QString &folder,
                                 std::optional<QList<WorkplaceCheck>> checks, Checked onChecked, QWidget *parent)
    : QDialog(parent), _project(project), _folder(folder), _checks(std::move(checks)), _onChecked(std::move(onChecked))
{
    setObjectName("dialog/workplace");
    setWindowTitle(QStringLiteral("Рабочее место"));
    setModal(true);

    const NolvaTokens tokens = NolvaTokens::current();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto *heading = build::label(QStringLiteral("Рабочее место"), TextStyle::TitleLarge);
    heading->setObjectName("workplace.title");
    outer->addWidget(heading);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName("workplace.body");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setAlignment(Qt::AlignTop);

    _progress = new QProgressBar(body);
    _progress->setObjectName("workplace.progress");
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(4);
    column->addWidget(_progress);

    // A check that failed says so; the rows it had stay.
    _failure = new ErrorNotice(CaughtError(), {}, true, body);
    _failure->setObjectName("workplace.error");
    _failure->hide();
    column->addWidget(_failure);

    // The checks in one card, as the other cards of the program.
    Card checkCard(QStringLiteral("workplace.checks"));
    checkCard.fill(tokens.surface()).border(tokens.border()).radius(10).inset(QMargins(12, 8, 12, 8));
    // refresh() adds the rows to the card's own layout. The cast is not checked at run time, so
    // the card's frame must have a QVBoxLayout.
    _rowsLayout = static_cast<QVBoxLayout *>(checkCard.frame()->layout());
    column->addWidget(checkCard.frame());

    column->addSpacing(8);
    auto *note = textLine(
        QStringLiteral("Права администратора и пароли — только в системном терминале: команду установки скопируйте и "
                       "вставьте туда сами. Локальное окружение проекта (компоненты, базы, задачи на этой машине) "
                       "— во вкладке «Инфраструктура», переключатель «локально»."),
        smallText(), NolvaTokens::grey(), body);
    note->setObjectName("workplace.note");
    column->addWidget(note);
    column->addSpacing(8);

    auto *buttonRow = new QWidget(body);
    auto *buttons = new FlowLayout(buttonRow, 8, 8);
    _check = build::button(build::Button::Filled, QStringLiteral("Проверить снова"), "workplace.check", "refresh");
    _login = build::button(build::Button::Outlined, QStringLiteral("Проверить вход агента"), "workplace.login-check");
    _terminal = build::button(build::Button::Outlined, QStringLiteral("Открыть терминал"), "workplace.terminal");
    for (QPushButton *b : {_check, _login, _terminal}) {
        // Push buttons in a QDialog are auto-default, so Enter pressed elsewhere in the dialog
        // could otherwise start a check or open a terminal.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addWidget(buttonRow);
    _terminalError = textLine(QString(), smallText(), NolvaTokens::red(), body);
    _terminalError->setObjectName("workplace.terminal-error");
    _terminalError->hide();
    column->addWidget(_terminalError);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto *close = build::button(build::Button::Text, QStringLiteral("Закрыть"), "workplace.close");
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    outer->addLayout(Row(8).stretch().add(close).layout());
    DialogSize::fit(this, DialogSize::withBody(this, scroll, QSize(620, 520)));

    connect(_check, &QPushButton::clicked, this, &WorkplaceDialog::startRun);
    connect(_login, &QPushButton::clicked, this, &WorkplaceDialog::startLogin);
    connect(_terminal, &QPushButton::clicked, this, &WorkplaceDialog::openTerminal);

    // refresh() draws the results handed in, which stay in view during the run. startRun() comes
    // last because run() already uses the widgets made above.
    refresh();
    startRun();
}

// Closing through reject() ends here too. The dialog object can outlive its closing, so run() and
// login() test the flag after their wait before they show a result.
void WorkplaceDialog::done(int result)
{
    _closed = true;
    QDialog::done(result);
}

// The test of _busy belongs here, as run() does not make it: a second run beside the first would
// clear _busy while the other still waits. startLogin() tests the same flag, since a run that
// ended after login() would overwrite the row it had put in.
void WorkplaceDialog::startRun()
{
    if (_busy)
        return;
    detach(run(), this, QStringLiteral("workplace check"));
}

void WorkplaceDialog::startLogin()
{
    if (_busy)
        return;
    detach(login(), this, QStringLiteral("agent sign-in check"));
}

// Does not depend on _busy, so a terminal can be opened while a check runs. The label is rewritten
// on each try, so a success clears the message of an earlier failure.
void WorkplaceDialog::openTerminal()
{
    const bool opened = terminalOpener() ? terminalOpener()(_folder) : WorkplaceChecks::openTerminal(_folder);
    _terminalError->setText(
        opened ? QString()
               : QStringLiteral("Не удалось открыть терминал: не найдена программа терминала. Укажите её в "
                                "переменной окружения TERMINAL или установите x-terminal-emulator."));
    _terminalError->setVisible(!opened);
}

QString WorkplaceDialog::terminalError() const
{
    return _terminalError->text();
}

// Sets _busy and refreshes before the wait, so both check buttons are off meanwhile. A success
// replaces the whole list; a failure leaves _checks as it was.
QCoro::Task<void> WorkplaceDialog::run()
{
    const CoGuard guard(this);
    _busy = true;
    refresh();
    try {
        auto task = WorkplaceChecks::check(_project, _folder);
        auto result = co_await guard(task);
        if (_closed)
            co_return;
        _checks = result;
        _busy = false;
        showFailure(std::nullopt);
        refresh();
        // Called last, when checks() and busy() already give the new state, in case the callback
        // asks the dialog.
        if (_onChecked)
            _onChecked(result);
    } catch (...) {
        guard.check();
        if (!_closed) {
            _busy = false;
            CaughtError failure = CaughtError::fromException(std::current_exception());
            failure.title = QStringLiteral("Не удалось проверить рабочее место");
            showFailure(failure);
            refresh();
        }
    }
}

QCoro::Task<void> WorkplaceDialog::login()
{
    const CoGuard guard(this);
    _busy = true;
    refresh();
    try {
        auto task = WorkplaceChecks::agentLogin();
        auto result = co_await guard(task);
        if (_closed)
            co_return;
        // The old result with the same key is left out and the new one goes last: keys a, b, c and
        // a result for b give a, c, b. With no results yet, the list holds this one alone.
        QList<WorkplaceCheck> list;
        if (_checks)
            for (const WorkplaceCheck &c : *_checks)
                if (c.key != result.key)
                    list.append(c);
        list.append(result);
        _checks = list;
        _busy = false;
        showFailure(std::nullopt);
        refresh();
    } catch (...) {
        guard.check();
        if (!_closed) {
            _busy = false;
            CaughtError failure = CaughtError::fromException(std::current_exception());
            failure.title = QStringLiteral("Не удалось проверить вход агента");
            showFailure(failure);
            refresh();
        }
    }
}

void WorkplaceDialog::showFailure(const std::optional<CaughtError> &failure)
{
    if (failure)
        _failure->setError(*failure);
    _failure->setVisible(failure.has_value());
}

// Hiding the notice leaves the old error in it, so visibility decides here. isVisibleTo ignores
// whether the dialog itself is on screen; isVisible would be false for a hidden dialog even with a
// failure set.
QString WorkplaceDialog::failure() const
{
    return _failure->isVisibleTo(this) ? _failure->info().title : QString();
}

// Has to be called after a change of _checks or _busy, as nothing else brings the buttons and rows
// in line with them. The rows are rebuilt in full, so pointers got from rows() are good until the
// next call.
void WorkplaceDialog::refresh()
{
    _progress->setVisible(!_checks || _busy);
    _check->setEnabled(!_busy);
    _login->setEnabled(!_busy);

    for (WorkplaceCheckRow *row : std::as_const(_rows)) {
        // deleteLater keeps the row alive until control is back in the event loop; hidden, it
        // takes no room in the layout beside its replacement.
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    if (_checks) {
        for (const WorkplaceCheck &c : *_checks) {
            auto *row = new WorkplaceCheckRow(c);
            _rowsLayout->addWidget(row);
            _rows.append(row);
        }
    }
}
