/*
 * Runs the materials analysis as a dialog of six stacked pages driven by one MaterialsWizardState.
 * Clicks on rows and cards go to the state; its changed signal brings render(), which reads the
 * state afresh, fills the page of the current view and sets the buttons. Repeated rows live in a
 * KeyedColumn, which keeps one widget per key so that a render updates widgets instead of
 * rebuilding them. The order in which the constructor adds pages must match the indexes in
 * render(). Every exit button goes through finishWith(), which stores the result before the dialog
 * closes.
 */
#include "ui/documents/materials_wizard.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/documents/document_loads.h"
#include "services/documents/materials_wizard_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/elided_label.h"
#include "ui/common/flow_layout.h"
#include "ui/common/markdown_view.h"
#include "ui/common/snack_bar.h"
#include "ui/project/zero_idea_card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The label factory of the pages. Callers whose text must stay on one line, such as the step strip
// and the kind of a proposal, switch word wrap off on the label they get back.
QLabel *text(const QString &t, int size = 13, QFont::Weight weight = QFont::Normal, const QColor &color = {})
{
    return build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
}

// Returns the label it was given, so that creating, naming and assigning fit in one expression.
QLabel *named(QLabel *label, const QString &name)
{
    label->setObjectName(name);
    return label;
}

// The line starts hidden and showError() alone brings it up. The 8 px top gap belongs to the label
// itself, so it vanishes with the label and leaves no hole in the page.
QLabel *errorLine(const QString &name)
{
    auto *line = named(text(QString(), 12, QFont::Normal, NolvaTokens::red()), name);
    line->setContentsMargins(0, 8, 0, 0);
    line->hide();
    return line;
}

// Called on each render with the state's current error, so a message disappears at the first
// render after the state has dropped it. An empty string means no error.
void showError(QLabel *line, const QString &error)
{
    line->setText(error);
    line->setVisible(!error.isEmpty());
}

// Sets a label's text and shows it only when non-empty.
void setShown(QLabel *label, const QString &t)
{
    if (label->text() != t)
        label->setText(t);
    // Set even when the text is unchanged, because renderReview() hides some of these labels
    // directly and they have to come back with the same text.
    label->setVisible(!t.isEmpty());
}

// Style sheets and texts only when they change: a set re-polishes the widget.
void setCss(QWidget *widget, const QString &css)
{
    if (widget->styleSheet() != css)
        widget->setStyleSheet(css);
}

// A template because QLabel and QPushButton share text() and setText() but no common base class
// that declares them.
template<typename W>
void setTextIf(W *widget, const QString &t)
{
    if (widget->text() != t)
        widget->setText(t);
}

// The area takes ownership of the body. Callers give the body its layout first, since QScrollArea
// expects a laid out widget, and the resizable flag makes the body follow the viewport's width so
// that wrapped labels reflow.
QWidget *scrolled(QWidget *body, const QString &name)
{
    auto *area = new QScrollArea;
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(body);
    return area;
}

// Changes a copy and leaves the theme colour alone. Alpha is a fraction from 0 to 1: 0.12 is
// roughly 31 of 255, a light wash behind text.
QColor tinted(const QColor &color, double alpha)
{
    QColor c = color;
    c.setAlphaF(alpha);
    return c;
}

} // namespace

namespace materials_ui {

// The rows of a column kept by key: made once, updated in place, moved only
// when the order changes, dropped when their key goes.
class KeyedColumn
{
public:
    // Installs its own layout on the host, so the host must be a widget without one. Rows become
    // the host's children when arrange() adds them, and this object only indexes them.
    explicit KeyedColumn(QWidget *host) : _layout(new QVBoxLayout(host))
    {
        _layout->setContentsMargins(0, 0, 0, 0);
        _layout->setSpacing(8);
    }
    QWidget *find(const QString &key) const { return _rows.value(key); }
    template<typename Row, typename Make>
    Row *ensure(const QString &key, Make make)
    {
        // The cast is unchecked, so a key must be asked for with the same Row type each time. The
        // make function runs only for a new key, which is why callers connect signals inside it:
        // each row is connected once, however often the page renders.
        if (QWidget *row = _rows.value(key))
            return static_cast<Row *>(row);
        Row *row = make();
        _rows.insert(key, row);
        return row;
    }
    // Call this after ensure() with the complete list of wanted keys, without duplicates. A new
    // row has no parent and no place in the layout until then, and a row whose key is left out is
    // deleted.
    void arrange(const QStringList &keys)
    {
        const QSet<QString> wanted(keys.begin(), keys.end());
        for (auto it = _rows.begin(); it != _rows.end();) {
            if (!wanted.contains(it.key())) {
                // Deleting a widget also takes it out of its layout. erase() returns the next
                // iterator, so this branch must not advance it as well.
                delete it.value();
                it = _rows.erase(it);
            } else {
                ++it;
            }
        }
        // Stops here when nothing was added, dropped or moved, so an ordinary render leaves the
        // layout alone. A new key always makes the lists differ, so fresh rows do get past this
        // point.
        if (keys == _order)
            return;
        // A box layout appends at the end, so the order is rebuilt by taking out the surviving
        // rows and adding them in sequence. From a, b, c to c, a: b was deleted above, then a and
        // c leave the layout and return as c, a. The widgets themselves live on with their state.
        for (const QString &key : keys)
            _layout->removeWidget(_rows.value(key));
        for (const QString &key : keys)
            if (QWidget *row = _rows.value(key))
                _layout->addWidget(row);
        _order = keys;
    }
    int count() const { return int(_rows.size()); }

private:
    QVBoxLayout *_layout;
    // Not an owning container: rows placed in the layout belong to the host widget and are
    // destroyed with it.
    QHash<QString, QWidget *> _rows;
    // The keys as last laid out, kept only for the comparison in arrange().
    QStringList _order;
};

// A material with its tick.
class MaterialRow : public QWidget
{
public:
    explicit MaterialRow(const QString &id)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        box = new QCheckBox;
        box->setObjectName(QStringLiteral("materials.pick.") + id);
        // Top alignment keeps the tick beside the title when the second line wraps and the row
        // grows.
        row->addWidget(box, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        title = new ElidedLabel;
        // Plain text, so that a document title with angle brackets or tags is shown literally and
        // not read as markup.
        title->setTextFormat(Qt::PlainText);
        title->setObjectName(QStringLiteral("materials.pick.title"));
        meta = named(text(QString(), 12, QFont::Normal, NolvaTokens::current().muted()),
                     QStringLiteral("materials.pick.meta"));
        column->addWidget(title);
        column->addWidget(meta);
        row->addLayout(column, 1);
    }
    QCheckBox *box;
    ElidedLabel *title;
    QLabel *meta;
};

// The card of an analysed document.
class DocCard : public QFrame
{
public:
    explicit DocCard(const QString &id)
    {
        // The name must be set before the style sheet below, which reads objectName() to build its
        // selector.
        setObjectName(QStringLiteral("materials.doc.") + id);
        const NolvaTokens tokens = NolvaTokens::current();
        // The rule is narrowed to this card by its name. QLabel derives from QFrame, so a bare
        // QFrame rule would draw the border round each label inside as well.
        setStyleSheet(
            QStringLiteral("%1 { border: 1px solid %2; border-radius: 8px; }")
                .arg(build::selector(QStringLiteral("QFrame"), objectName()), NolvaTokens::css(tokens.border())));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(4);
        auto *top = new QHBoxLayout;
        title = new ElidedLabel;
        title->setTextFormat(Qt::PlainText);
        title->setFont(build::font(TextStyle::BodyMedium, 13, QFont::DemiBold));
        title->setObjectName(QStringLiteral("materials.doc.title"));
        action = new QComboBox;
        action->setObjectName(QStringLiteral("materials.action"));
        top->addWidget(title, 1);
        top->addWidget(action);
        column->addLayout(top);
        error = named(text(QString(), 12, QFont::Normal, NolvaTokens::red()), QStringLiteral("materials.doc.error"));
        meta = named(text(QString(), 12, QFont::Normal, tokens.muted()), QStringLiteral("materials.doc.meta"));
        summary = named(text(QString(), 13), QStringLiteral("materials.doc.summary"));
        // Created without text: renderReview() writes the caption, which depends on whether the
        // extract is open and how long it is.
        toggle = build::button(build::Button::Text, QString(), QStringLiteral("materials.item.toggle"));
        extract = new MarkdownView;
        extract->setObjectName(QStringLiteral("materials.doc.extract"));
        panel
            = Card(QStringLiteral("materials.doc.panel")).fill(tokens.raised()).radius(8).inset(8).add(extract).frame();
        column->addWidget(error);
        column->addWidget(meta);
        column->addWidget(summary);
        column->addWidget(toggle, 0, Qt::AlignLeft);
        column->addWidget(panel);
    }
    // The key and label pairs the action box was last filled with. renderReview() refills the box
    // only when the state's list differs from this.
    QList<std::pair<QString, QString>> items;
    ElidedLabel *title;
    QComboBox *action;
    QLabel *error;
    QLabel *meta;
    QLabel *summary;
    QPushButton *toggle;
    MarkdownView *extract;
    QFrame *panel;
};

// A proposed change with its decision.
class ProposalRow : public QWidget
{
public:
    explicit ProposalRow(const QString &id)
    {
        setObjectName(QStringLiteral("materials.proposal.") + id);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        // The kind and the text are two labels so that the kind can have its own colour. The kind
        // does not wrap and the text takes the remaining width, so longer text wraps beside the
        // kind and not under it.
        kind = named(text(QString(), 13, QFont::DemiBold), QStringLiteral("materials.proposal.kind"));
        kind->setWordWrap(false);
        body = named(text(QString(), 13), QStringLiteral("materials.proposal.text"));
        line->addWidget(kind, 0, Qt::AlignTop);
        line->addWidget(body, 1);
        column->addLayout(line);
        sources = named(text(QString(), 12, QFont::Normal, NolvaTokens::current().muted()),
                        QStringLiteral("materials.proposal.sources"));
        column->addWidget(sources);
        row->addLayout(column, 1);
        choice = new QComboBox;
        choice->setObjectName(QStringLiteral("materials.choice"));
        choice->setFrame(false);
        // Qt shows the placeholder while the current index is -1, which is how an undecided
        // proposal looks.
        choice->setPlaceholderText(QStringLiteral("решите"));
        row->addWidget(choice, 0, Qt::AlignTop);
    }
    // Which of the two option lists the box holds. A contradiction has no entry for accepting.
    bool contradiction = false;
    // False until the box is first filled. Without it a fresh row for an ordinary proposal would
    // already match contradiction == false and keep an empty box.
    bool built = false;
    QLabel *kind;
    QLabel *body;
    QLabel *sources;
    QComboBox *choice;
};

// A draft of a main document with its difference and decision.
class DraftCard : public QFrame
{
public:
    explicit DraftCard(const QString &id)
    {
        setObjectName(QStringLiteral("materials.draft.") + id);
        const NolvaTokens tokens = NolvaTokens::current();
        setStyleSheet(
            QStringLiteral("%1 { border: 1px solid %2; border-radius: 8px; }")
                .arg(build::selector(QStringLiteral("QFrame"), objectName()), NolvaTokens::css(tokens.border())));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(6);
        title = named(text(QString(), 14, QFont::Bold), QStringLiteral("materials.draft.title"));
        // The wording is fixed, so renderDrafts() only switches its visibility.
        outdated = named(text(QStringLiteral("⚠ Документ поменялся после того, как ИИ готовил правки: поверх чужой "
                                             "правки не пишем. Внесите пункты вручную или разберите материалы заново."),
                              12, QFont::Normal, NolvaTokens::amber()),
                         QStringLiteral("materials.draft.outdated"));
        points = named(text(QString(), 12, QFont::Normal, tokens.muted()), QStringLiteral("materials.draft.points"));
        diff = named(text(QString(), 12), QStringLiteral("materials.draft.diff"));
        changes = new QPlainTextEdit;
        changes->setObjectName(QStringLiteral("materials.draft.changes"));
        changes->setReadOnly(true);
        // Without wrapping one change takes one line on screen, which the height calculation in
        // renderDrafts() relies on.
        changes->setLineWrapMode(QPlainTextEdit::NoWrap);
        changes->setFont(build::monoFont(12));
        changes->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; }")
                                   .arg(NolvaTokens::css(tokens.border())));
        toggle = build::button(build::Button::Text, QString(), QStringLiteral("materials.draft.full"));
        full = new MarkdownView;
        full->setObjectName(QStringLiteral("materials.draft.content"));
        panel
            = Card(QStringLiteral("materials.draft.panel")).fill(tokens.raised()).radius(8).inset(8).add(full).frame();
        decline = build::button(build::Button::Outlined, QStringLiteral("Не записывать"),
                                QStringLiteral("materials.draft.decline"));
        accept = build::button(build::Button::Filled, QStringLiteral("Записать новой версией"),
                               QStringLiteral("materials.draft.accept"), QStringLiteral("save"));
        final = named(text(QString(), 13), QStringLiteral("materials.draft.final"));
        // The casts give the braced list a single element type; with mixed pointer types the loop
        // would not compile.
        for (QWidget *w :
             {static_cast<QWidget *>(title), static_cast<QWidget *>(outdated), static_cast<QWidget *>(points),
              static_cast<QWidget *>(diff), static_cast<QWidget *>(changes)})
            column->addWidget(w);
        column->addWidget(toggle, 0, Qt::AlignLeft);
        column->addWidget(panel);
        // Both decision buttons sit in one widget, so that one call hides them once the draft is
        // decided and the final line takes their place.
        buttons = new QWidget;
        auto *row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        row->addWidget(decline);
        row->addWidget(accept);
        column->addWidget(buttons);
        column->addWidget(final);
    }
    // The changes now in the text box, compared on each render so that an unchanged diff is not
    // written again.
    QList<DraftChange> shownChanges;
    // Tells a box that was never filled from one filled with an empty list. The first pass has to
    // run even for no changes, because it also fixes the height.
    bool changesShown = false;
    QLabel *title;
    QLabel *outdated;
    QLabel *points;
    QLabel *diff;
    QPlainTextEdit *changes;
    QPushButton *toggle;
    MarkdownView *full;
    QFrame *panel;
    QWidget *buttons;
    QPushButton *decline;
    QPushButton *accept;
    QLabel *final;
};

// A missing main document to build.
class MissingRow : public QWidget
{
public:
    explicit MissingRow(const QString &type)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        box = new QCheckBox;
        box->setObjectName(QStringLiteral("materials.build.pick.") + type);
        row->addWidget(box, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        title = named(text(QString(), 13), QStringLiteral("materials.build.title"));
        note = named(text(QString(), 12, QFont::Normal, NolvaTokens::current().muted()),
                     QStringLiteral("materials.build.note"));
        column->addWidget(title);
        column->addWidget(note);
        row->addLayout(column, 1);
    }
    QCheckBox *box;
    QLabel *title;
    QLabel *note;
};

// A group title among the proposals.
class GroupTitle : public QLabel
{
public:
    // A type of its own for headings, which share one column with the proposal rows. It wraps and
    // shows plain text, so a long document title stays whole and literal.
    GroupTitle() : QLabel()
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setFont(build::font(TextStyle::BodyMedium, 13, QFont::Bold));
        setObjectName(QStringLiteral("materials.group"));
    }
};

} // namespace materials_ui

using namespace materials_ui;

namespace {

// Empty section lists leave out their part, while the line counts are always appended, so the
// result is never empty. Sections A and B added with 12 lines in and 3 out give "+ разделы: A, B ·
// строк +12 −3".
QString diffLine(const DraftDiff &diff)
{
    QStringList parts;
    if (const QString added = diff.sectionsAdded.join(QStringLiteral(", ")); !added.isEmpty())
        parts << QStringLiteral("+ разделы: ") + added;
    if (const QString removed = diff.sectionsRemoved.join(QStringLiteral(", ")); !removed.isEmpty())
        parts << QStringLiteral("− разделы: ") + removed;
    if (const QString changed = diff.sectionsChanged.join(QStringLiteral(", ")); !changed.isEmpty())
        parts << QStringLiteral("~ изменены: ") + changed;
    parts << QStringLiteral("строк +%1 −%2").arg(QString::number(diff.linesAdded), QString::number(diff.linesRemoved));
    return parts.join(QStringLiteral(" · "));
}

// Rewrites the whole document with one text block per change. Additions get a green background,
// removals a red one, and any other operation is treated as context and only has its text greyed.
void fillChanges(QPlainTextEdit *box, const QList<DraftChange> &changes)
{
    const QColor green = NolvaTokens::green(), red = NolvaTokens::red();
    const QColor grey = NolvaTokens::current().muted();
    QTextDocument *doc = box->document();
    doc->clear();
    QTextCursor cursor(doc);
    // Groups the insertions into one edit, so the document is laid out once at the end and not
    // after each line.
    cursor.beginEditBlock();
    bool first = true;
    for (const DraftChange &change : changes) {
        const QString &op = change.op;
        QTextBlockFormat block;
        QTextCharFormat chars;
        if (op == QLatin1String("+"))
            block.setBackground(tinted(green, 0.12));
        else if (op == QLatin1String("-"))
            block.setBackground(tinted(red, 0.10));
        else
            chars.setForeground(grey);
        // A cleared document still holds one empty block. The first change formats that block
        // instead of inserting another, otherwise the diff would begin with a blank line and be
        // one line taller than its count.
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        first = false;
        cursor.insertText(op + QLatin1Char(' ') + change.text, chars);
    }
    cursor.endEditBlock();
}

// The summary before applying; true on "Применить".
QCoro::Task<bool> confirmApply(QWidget *parent, QStringList lines, bool draftsSupported)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(Telemetry::dialog(QStringLiteral("materials-confirm")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Применить решения?"));
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    column->addWidget(text(dialog->windowTitle(), 16, QFont::DemiBold));
    auto *body = new QWidget;
    body->setMinimumWidth(520);
    auto *list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < lines.size(); ++i)
        list->addWidget(named(text(QStringLiteral("• ") + lines.at(i), 13), QStringLiteral("materials-confirm.line")));
    // The note depends on what the platform can do. With drafts the main documents stay as they
    // are until the next step; without them accepted points are written at once as a new version,
    // hence the amber warning.
    auto *note = draftsSupported
        ? text(QStringLiteral("Основные документы сейчас не меняются: правки ИИ придут черновиками на следующем шаге."),
               12, QFont::Normal, NolvaTokens::current().muted())
        : text(QStringLiteral("⚠ Платформа ещё не обновлена и черновиков не умеет: пункты «внести» ИИ запишет сразу "
                              "новой версией документа. Не готовы — поставьте им «не вносить»."),
               12, QFont::Normal, NolvaTokens::amber());
    note->setObjectName(QStringLiteral("materials-confirm.note"));
    list->addWidget(note);
    QScrollArea *scroll = DialogSize::scrollingBody(body, QStringLiteral("materials-confirm.body"));
    column->addWidget(scroll, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *back = build::button(build::Button::Text, QStringLiteral("Назад"), QStringLiteral("materials-confirm.back"));
    auto *yes
        = build::button(build::Button::Filled, QStringLiteral("Применить"), QStringLiteral("materials.apply.confirm"));
    // Buttons in a QDialog are auto-default unless told otherwise, so Enter could press one of
    // them. With both switched off, applying needs a deliberate click.
    back->setAutoDefault(false);
    yes->setAutoDefault(false);
    buttons->addWidget(back);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog,
                     Telemetry::on(QStringLiteral("materials.apply.confirm"), [dialog] { dialog->accept(); }));
    // The lines at the body's width, every one of them in view where the screen has room.
    const int bodyWidth = body->minimumWidth();
    // The lines wrap, so their height depends on the width. Asking for the height at 520 px gives
    // what the text will really need, while the plain size hint may be worked out for another
    // width.
    const int bodyHeight = body->hasHeightForWidth() ? body->heightForWidth(bodyWidth) : body->sizeHint().height();
    DialogSize::fit(dialog, DialogSize::withBody(dialog, scroll, QSize(bodyWidth, bodyHeight)));
    const DialogEnd end = co_await awaitDialog(dialog);
    // Counts as consent only if the dialog still existed and was accepted. "Назад", closing the
    // window, or the dialog being destroyed while it waits all give false.
    co_return !end.deleted && end.code == QDialog::Accepted;
}

} // namespace

MaterialsWizard::MaterialsWizard(QString projectId, bool importing, QSet<QString> preselect, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(Telemetry::dialog(QStringLiteral("materials")));
    setWindowTitle(importing ? QStringLiteral("📥 Перенос документов: разбор") : QStringLiteral("📚 Разбор материалов"));
    // A child of the wizard, so it is destroyed with it. It has to exist before the connections
    // further down, which use it as sender and ask it for its load.
    _state = new MaterialsWizardState(std::move(projectId), importing, std::move(preselect), this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);
    _title = named(text(windowTitle(), 16, QFont::DemiBold), QStringLiteral("materials.title"));
    column->addWidget(_title);

    _strip = new QWidget;
    _strip->setObjectName(QStringLiteral("materials.steps"));
    auto *flow = new FlowLayout(_strip, 6, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    // Positions here are the step numbers that renderStrip() compares with the state's step().
    // Position 2 reads "3. Решение" and is named materials.step.2, so names count from zero and
    // captions from one.
    const QStringList names{QStringLiteral("Выбор"), QStringLiteral("Разбор"), QStringLiteral("Решение"),
                            QStringLiteral("Проверка правок"), QStringLiteral("Дальше")};
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) {
            auto *chevron = text(QStringLiteral("›"), 12);
            chevron->setWordWrap(false);
            _chevrons << chevron;
            flow->addWidget(chevron);
        }
        auto *step = named(text(QStringLiteral("%1. %2").arg(QString::number(i + 1), names.at(i)), 12),
                           QStringLiteral("materials.step.%1").arg(i));
        step->setWordWrap(false);
        step->setContentsMargins(8, 2, 8, 2);
        // Wide enough for the bold form of the current step.
        const QFontMetrics bold(build::font(TextStyle::BodyMedium, 12, QFont::Bold));
        // The 20 covers the two side margins of 8 px and leaves 4 px to spare. Since the room for
        // bold is reserved in advance, labels do not shift when the current step moves on.
        step->setMinimumWidth(bold.horizontalAdvance(step->text()) + 20);
        _stepLabels << step;
        flow->addWidget(step);
    }
    column->addWidget(_strip);

    _pages = new QStackedWidget;
    _pages->setObjectName(QStringLiteral("materials.pages"));
    // The order sets the page indexes: 0 loading, 1 progress, 2 review, 3 drafts, 4 done, 5 pick.
    // render() holds the same numbers, so inserting or moving a page means changing both places.
    _pages->addWidget(buildLoading());
    _pages->addWidget(buildProgress());
    _pages->addWidget(buildReview());
    _pages->addWidget(buildDrafts());
    _pages->addWidget(buildDone());
    _pages->addWidget(buildPick());
    column->addWidget(DialogSize::scrollingBody(_pages, QStringLiteral("materials.body")), 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    using build::Button;
    _close = build::button(Button::Text, QStringLiteral("Закрыть"), QStringLiteral("materials.close"));
    _minimize = build::button(Button::Text, QStringLiteral("Свернуть"), QStringLiteral("materials.minimize"));
    _later = build::button(Button::Text, QStringLiteral("Решить позже"), QStringLiteral("materials.later"));
    _apply = build::button(Button::Filled, QStringLiteral("Применить…"), QStringLiteral("materials.apply"),
                           QStringLiteral("done_all"));
    _more = build::button(Button::Text, QString(), QStringLiteral("materials.more"));
    _summary = build::button(Button::Outlined, QStringLiteral("Открыть «Свод материалов»"),
                             QStringLiteral("materials.open-summary"));
    _done = build::button(Button::Filled, QStringLiteral("Готово"), QStringLiteral("materials.done"));
    _analyze
        = build::button(Button::Filled, QString(), QStringLiteral("materials.analyze"), QStringLiteral("auto_awesome"));
    // Both the exit and the action buttons are in the row from the start, and renderButtons()
    // shows the ones that fit the view. None reacts to Enter as an automatic default.
    for (QPushButton *b : {_close, _minimize, _later, _apply, _more, _summary, _done, _analyze}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);

    // These four leave without a result, so even "Готово" ends in reject(). The caller gets an
    // empty optional, and none of them tells the state to cancel anything.
    for (QPushButton *b : {_close, _minimize, _later, _done})
        connect(b, &QPushButton::clicked, this, [this] { finishWith(std::nullopt); });
    connect(_apply, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("materials.apply"), [this] { startApply(); }));
    connect(_more, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("materials.more"), [this] { _state->pickAgain(); }));
    // Ends the wizard with the id of the summary document as the result. renderButtons() shows
    // this button only when that id is there, so the empty string is just a fallback; it would
    // still count as a result and accept the dialog.
    connect(_summary, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("materials.open-summary"), [this] {
                finishWith(_state->data() ? _state->data()->summaryDocumentId : QString());
            }));
    // A click handler cannot wait for a coroutine, so the task is detached with the state as its
    // context. The same pattern serves the other long actions of the wizard.
    connect(_analyze, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("materials.analyze"), [this] {
                detach(_state->analyze(), _state, QStringLiteral("materials analysis"));
            }));
    // The main way to the screen: handlers change the state and do not touch the widgets, and this
    // signal brings the new values in.
    connect(_state, &MaterialsWizardState::changed, this, &MaterialsWizard::render);
    // QDialog emits finished for accept and reject alike, so the load is closed whichever way the
    // wizard ends.
    connect(this, &QDialog::finished, _state->load(), &MaterialsLoad::close);
    connect(_state, &MaterialsWizardState::snack, this, [this](const QString &t) { SnackBar::show(this, t); });
    // The state can end the wizard too. Its string arrives as a present optional, so even an empty
    // one leads to accept().
    connect(_state, &MaterialsWizardState::finished, this, [this](const QString &r) { finishWith(r); });

    // 860 x 620 for the pages where the screen has room.
    DialogSize::fit(this, QSize(900, 760));
    // Renders before opening the state, so the first picture already has the right page and
    // buttons and does not show all the buttons in the row at once.
    render();
    _state->open();
}

MaterialsWizard::~MaterialsWizard()
{
    // The columns are plain objects outside Qt's parent tree, so they need deleting by hand. They
    // have no destructor that touches rows; the widgets go later with their parents, when the
    // QDialog part is destroyed.
    delete _pending;
    delete _analysed;
    delete _docs;
    delete _proposals;
    delete _drafts;
    delete _missing;
}

void MaterialsWizard::finishWith(const std::optional<QString> &result)
{
    // Stored first, because accept() and reject() emit finished, and whoever waits for the dialog
    // may read the result right then.
    _result = result;
    // The test is whether a value is present, not whether it is empty: an empty string accepts,
    // and only std::nullopt rejects.
    if (result)
        accept();
    else
        reject();
}

// The question goes to the state as a callback. The state supplies the summary lines and whether
// drafts are supported, and gets back a bool from confirmApply(), so it needs no widget code to
// ask.
void MaterialsWizard::startApply()
{
    // The state is the wizard's child and asks before its first wait, so
    // the wizard is there whenever the question is put.
    detach(
        _state->apply([this](QStringList lines, bool drafts) { return confirmApply(this, std::move(lines), drafts); }),
        _state, QStringLiteral("materials apply"));
}

// One page for both waiting and failing to load: render() shows either the spinner or the error
// text. The stretches above and below keep whichever is visible in the middle.
QWidget *MaterialsWizard::buildLoading()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    _loadingSpinner = new BusySpinner(32, NolvaTokens::blue());
    column->addWidget(_loadingSpinner, 0, Qt::AlignHCenter);
    _loadingError
        = named(text(QString(), 13, QFont::Normal, NolvaTokens::red()), QStringLiteral("materials.load-error"));
    _loadingError->setAlignment(Qt::AlignCenter);
    column->addWidget(_loadingError);
    column->addStretch(1);
    return page;
}

QWidget *MaterialsWizard::buildProgress()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(10);
    column->addStretch(1);
    _progressSpinner = new BusySpinner(32, NolvaTokens::blue());
    column->addWidget(_progressSpinner, 0, Qt::AlignHCenter);
    // Title and text stay empty here and are filled by render(), since the page serves both the
    // analysis and the preparation of drafts.
    _progressTitle = named(text(QString(), 15, QFont::Bold), QStringLiteral("materials.progress.title"));
    _progressText = named(text(QString(), 13), QStringLiteral("materials.progress.text"));
    auto *note
        = text(QStringLiteral("Разбор идёт на сервере: окно можно свернуть — Helper покажет, когда он закончится."), 12,
               QFont::Normal, NolvaTokens::current().muted());
    for (QLabel *l : {_progressTitle, _progressText, note}) {
        l->setAlignment(Qt::AlignCenter);
        column->addWidget(l);
    }
    column->addStretch(1);
    return page;
}

QWidget *MaterialsWizard::buildPick()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        text(QStringLiteral("Загрузки и документы из репозитория (не BRD, ФТ, СРС, ТЗ) модель читает целиком при "
                            "каждой сборке и шаге интервью. Разбор читает каждый один раз: что в нём о проекте "
                            "(выжимка с источниками), не устарел ли, что из него внести в основные документы. "
                            "Исходники остаются на платформе архивом, а модель читает «Свод материалов».")));
    _lastRun = named(text(QString(), 13, QFont::Normal, NolvaTokens::blue()), QStringLiteral("materials.last-run"));
    _lastFailure
        = named(text(QString(), 13, QFont::Normal, NolvaTokens::red()), QStringLiteral("materials.last-failure"));
    _pickError = errorLine(QStringLiteral("materials.error.pick"));
    _noMaterials = named(text(QStringLiteral("Материалов нет: загрузок и прочих документов в проекте нет")),
                         QStringLiteral("materials.empty"));
    _noMaterials->setAlignment(Qt::AlignCenter);
    // These lines stand above the scrolling list, so they stay in view while the rows scroll.
    // renderPick() shows each of them only when it has something to say.
    for (QLabel *l : {_lastRun, _lastFailure, _pickError, _noMaterials})
        column->addWidget(l);

    auto *body = new QWidget;
    auto *list = new QVBoxLayout(body);
    // The 8 px on the right keep the rows clear of the scroll bar; the other lists do the same.
    list->setContentsMargins(0, 0, 8, 0);
    list->setSpacing(8);
    _pendingHeading = named(text(QString(), 14, QFont::DemiBold), QStringLiteral("materials.pending.heading"));
    list->addWidget(_pendingHeading);
    // A host of its own for the rows, because KeyedColumn puts a layout on it. The heading and the
    // hint stay outside and are not touched when rows are rearranged.
    auto *pendingRows = new QWidget;
    _pending = new KeyedColumn(pendingRows);
    list->addWidget(pendingRows);
    _nonePending = named(
        text(QStringLiteral(
            "Новых материалов нет — всё разобрано. Чтобы разобрать документ заново, отметьте его среди разобранных.")),
        QStringLiteral("materials.none-pending"));
    list->addWidget(_nonePending);
    _analysedBox = new QWidget;
    auto *analysedColumn = new QVBoxLayout(_analysedBox);
    analysedColumn->setContentsMargins(0, 8, 0, 0);
    _analysedToggle = new QToolButton;
    _analysedToggle->setObjectName(QStringLiteral("materials.analysed.toggle"));
    _analysedToggle->setAutoRaise(true);
    _analysedToggle->setFont(build::font(TextStyle::BodyMedium, 14, QFont::DemiBold));
    analysedColumn->addWidget(_analysedToggle, 0, Qt::AlignLeft);
    analysedColumn->addWidget(
        text(QStringLiteral("в архиве, их суть — в «Своде материалов»; отметьте, чтобы разобрать заново"), 12,
             QFont::Normal, NolvaTokens::current().muted()));
    // Separate from the surrounding box so that folding hides only the rows and leaves the toggle
    // and its explanation visible.
    _analysedRows = new QWidget;
    _analysed = new KeyedColumn(_analysedRows);
    analysedColumn->addWidget(_analysedRows);
    list->addWidget(_analysedBox);
    list->addStretch(1);
    _pickList = scrolled(body, QStringLiteral("materials.pick.list"));
    column->addWidget(_pickList, 1);
    // The fold is kept in the wizard and not in the state, so no changed signal follows and the
    // handler has to render by itself.
    connect(_analysedToggle, &QToolButton::clicked, this, [this] {
        _analysedOpen = !_analysedOpen;
        render();
    });
    return page;
}

QWidget *MaterialsWizard::buildReview()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _reviewHeader = named(text(QString()), QStringLiteral("materials.review.header"));
    _reviewError = errorLine(QStringLiteral("materials.error.review"));
    column->addWidget(_reviewHeader);
    column->addWidget(_reviewError);
    auto *body = new QWidget;
    auto *list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 8, 0);
    list->setSpacing(8);
    list->addWidget(text(QStringLiteral("Документы"), 14, QFont::DemiBold));
    auto *docs = new QWidget;
    _docs = new KeyedColumn(docs);
    list->addWidget(docs);
    list->addWidget(text(QStringLiteral("Правки основных документов"), 14, QFont::DemiBold));
    // Holds the counter and the two bulk buttons, so that renderReview() can hide them together
    // when there are no proposals.
    _bulk = new QWidget;
    auto *bulk = new QHBoxLayout(_bulk);
    bulk->setContentsMargins(0, 0, 0, 0);
    _decided = named(text(QString(), 12, QFont::Normal, NolvaTokens::current().muted()),
                     QStringLiteral("materials.decided"));
    bulk->addWidget(_decided);
    bulk->addStretch(1);
    auto *allAccept = build::button(build::Button::Text, QStringLiteral("Все: внести, противоречия — спросить"),
                                    QStringLiteral("materials.choice.all-accept"));
    auto *allReject = build::button(build::Button::Text, QStringLiteral("Все: не вносить"),
                                    QStringLiteral("materials.choice.all-reject"));
    bulk->addWidget(allAccept);
    bulk->addWidget(allReject);
    list->addWidget(_bulk);
    _noProposals = named(text(QString(), 12, QFont::Normal, NolvaTokens::current().muted()),
                         QStringLiteral("materials.no-proposals"));
    list->addWidget(_noProposals);
    auto *proposals = new QWidget;
    _proposals = new KeyedColumn(proposals);
    list->addWidget(proposals);
    list->addStretch(1);
    column->addWidget(scrolled(body, QStringLiteral("materials.review.list")), 1);
    // The bulk buttons only tell the state. The boxes in the rows pick up the new choices on the
    // next render, by the same path as a single choice.
    connect(allAccept, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("materials.choice.all-accept"), [this] { _state->chooseAll(true); }));
    connect(allReject, &QPushButton::clicked, this,
            Telemetry::on(QStringLiteral("materials.choice.all-reject"), [this] { _state->chooseAll(false); }));
    return page;
}

QWidget *MaterialsWizard::buildDrafts()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _draftsHeader = named(text(QString()), QStringLiteral("materials.drafts.header"));
    _draftsError = errorLine(QStringLiteral("materials.error.drafts"));
    column->addWidget(_draftsHeader);
    column->addWidget(_draftsError);
    auto *body = new QWidget;
    auto *list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 8, 0);
    auto *cards = new QWidget;
    // Cards go into their own host, and the stretch after it keeps a few cards at the top instead
    // of spreading them over the page.
    _drafts = new KeyedColumn(cards);
    list->addWidget(cards);
    list->addStretch(1);
    column->addWidget(scrolled(body, QStringLiteral("materials.drafts.list")), 1);
    return page;
}

QWidget *MaterialsWizard::buildDone()
{
    const NolvaTokens tokens = NolvaTokens::current();
    auto *body = new QWidget;
    auto *list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 8, 0);
    list->setSpacing(8);
    list->addWidget(text(QStringLiteral("✅ Разбор применён"), 15, QFont::Bold));
    _result13 = named(text(QString()), QStringLiteral("materials.done.result"));
    list->addWidget(_result13);
    list->addWidget(text(QStringLiteral("Что стало с документами"), 14, QFont::DemiBold));
    _docOutcomes = named(text(QString()), QStringLiteral("materials.done.documents"));
    list->addWidget(_docOutcomes);
    list->addWidget(text(QStringLiteral("Правки основных документов"), 14, QFont::DemiBold));
    _proposalOutcomes = named(text(QString()), QStringLiteral("materials.done.proposals"));
    list->addWidget(_proposalOutcomes);
    const QString archiveNote
        = QStringLiteral("Исходники лежат в «%1 Архив материалов» на «Файлах» — модель, подготовка и docs/ "
                         "разработчиков их больше не видят, вместо них модель читает «Свод материалов». Документ можно "
                         "вернуть из архива кнопкой у него в архиве. Изменится документ — он снова попадёт в разбор.")
              .arg(QStringLiteral("🗄"));
    list->addWidget(text(archiveNote, 12, QFont::Normal, tokens.muted()));
    _doneError = errorLine(QStringLiteral("materials.error.done"));
    list->addWidget(_doneError);

    // Wraps everything under "Что дальше", so that renderDone() can hide the whole block with one
    // call when nothing is left to offer.
    _next = new QWidget;
    _next->setObjectName(QStringLiteral("materials.next"));
    auto *next = new QVBoxLayout(_next);
    next->setContentsMargins(0, 8, 0, 0);
    next->setSpacing(8);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    next->addWidget(divider);
    next->addWidget(text(QStringLiteral("Что дальше"), 14, QFont::DemiBold));
    _buildingRow = new QWidget;
    auto *building = new QHBoxLayout(_buildingRow);
    building->setContentsMargins(0, 0, 0, 0);
    _buildingSpinner = new BusySpinner(14, NolvaTokens::blue());
    _buildingText = named(text(QString()), QStringLiteral("materials.building"));
    building->addWidget(_buildingSpinner, 0, Qt::AlignTop);
    building->addWidget(_buildingText, 1);
    next->addWidget(_buildingRow);
    _missingText = named(text(QString()), QStringLiteral("materials.missing"));
    next->addWidget(_missingText);
    auto *missing = new QWidget;
    _missing = new KeyedColumn(missing);
    next->addWidget(missing);
    _build = build::button(build::Button::Outlined, QString(), QStringLiteral("materials.build"),
                           QStringLiteral("auto_awesome"));
    next->addWidget(_build, 0, Qt::AlignLeft);
    // An empty layout that keeps the place between the build button and the interview text. The
    // idea card is created later, in renderDone(), and only if it is needed.
    _ideaSlot = new QVBoxLayout;
    next->addLayout(_ideaSlot);
    _interviewText = named(text(QString()), QStringLiteral("materials.interview.text"));
    next->addWidget(_interviewText);
    _interview = build::button(build::Button::Filled, QStringLiteral("Перейти к интервью"),
                               QStringLiteral("materials.interview"), QStringLiteral("record_voice_over"));
    next->addWidget(_interview, 0, Qt::AlignLeft);
    list->addWidget(_next);
    list->addStretch(1);
    connect(_build, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("materials.build"), [this] {
                detach(_state->build(), _state, QStringLiteral("materials build"));
            }));
    connect(_interview, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("materials.interview"), [this] {
                detach(_state->toInterview(), _state, QStringLiteral("materials interview"));
            }));
    // Here the scroll area itself is the page, so the heading scrolls along with the rest; the
    // other list pages keep their headers fixed above the list.
    return scrolled(body, QStringLiteral("materials.done.list"));
}

// Redraws from the state alone and can be called at any moment, any number of times. Only the page
// of the current view is filled; the others keep their old content until their view comes up
// again.
void MaterialsWizard::render()
{
    using View = MaterialsWizardState::View;
    const View view = _state->view();
    Telemetry::wizardStep(_state, QStringLiteral("materials"), MaterialsWizardState::stepName(view));
    // Follows the order in which the constructor adds the pages. Pick is the fallback at 5, so it
    // needs no test of its own.
    const int index = view == View::Loading ? 0
        : view == View::Progress            ? 1
        : view == View::Review              ? 2
        : view == View::Drafts              ? 3
        : view == View::Done                ? 4
                                            : 5;
    // Without data there is no step to mark yet, so the strip stays hidden while loading and after
    // a failed load.
    _strip->setVisible(_state->data().has_value());
    renderStrip();
    switch (view) {
    case View::Loading:
        showError(_loadingError, _state->error());
        _loadingSpinner->setVisible(_state->error().isEmpty());
        _loadingSpinner->setRunning(_state->error().isEmpty());
        break;
    case View::Progress: {
        // Two runs share this view. The applying state means drafts are being prepared; any other
        // run state here is shown as the analysis.
        const bool applying = _state->runState() == QLatin1String("applying");
        _progressTitle->setText(applying ? QStringLiteral("ИИ готовит черновики правок основных документов")
                                         : QStringLiteral("Модель разбирает материалы"));
        setShown(_progressText, _state->run().progress);
        break;
    }
    case View::Review:
        renderReview();
        break;
    case View::Drafts:
        renderDrafts();
        break;
    case View::Done:
        renderDone();
        break;
    case View::Pick:
        renderPick();
        break;
    }
    // Repeated outside the switch because its loading case is not reached in other views. Without
    // this the loading spinner would go on running on a hidden page after the data has arrived.
    _loadingSpinner->setRunning(view == View::Loading && _state->error().isEmpty());
    _progressSpinner->setRunning(view == View::Progress);
    // Switched only after the page has been filled, so it comes up with current content and not
    // with that of its last showing.
    _pages->setCurrentIndex(index);
    renderButtons();
}

void MaterialsWizard::renderStrip()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const int current = _state->step();
    for (int i = 0; i < _stepLabels.size(); ++i) {
        QLabel *label = _stepLabels.at(i);
        QString css;
        QFont font = build::font(TextStyle::BodyMedium, 12, i == current ? QFont::Bold : QFont::Normal);
        // With step 2 current, labels 0 and 1 are muted as passed, 2 is bold blue on a light blue
        // pill, and 3 and 4 have the normal text colour.
        if (i == current)
            css = QStringLiteral("color: %1; background: %2; border-radius: 8px;")
                      .arg(NolvaTokens::css(NolvaTokens::blue()), NolvaTokens::css(tinted(NolvaTokens::blue(), 0.12)));
        else
            css = QStringLiteral("color: %1;").arg(NolvaTokens::css(i < current ? tokens.muted() : tokens.text()));
        if (label->styleSheet() != css)
            label->setStyleSheet(css);
        // A changed font alters the size hint, so the label reports it and the strip's layout
        // drops its cached positions. Both are skipped when the font is the same, which spares a
        // relayout on ordinary renders.
        if (label->font() != font) {
            label->setFont(font);
            label->updateGeometry();
            _strip->layout()->invalidate();
        }
    }
    for (QLabel *chevron : _chevrons)
        setCss(chevron, QStringLiteral("color: %1;").arg(NolvaTokens::css(tokens.muted())));
}

void MaterialsWizard::renderButtons()
{
    using View = MaterialsWizardState::View;
    const View view = _state->view();
    // While the state is busy, the buttons that start work are disabled but remain visible, so the
    // row does not jump. The exit buttons stay usable.
    const bool idle = !_state->busy();
    // Together with "Свернуть", "Решить позже" and "Готово" this gives each of the six views
    // exactly one exit button, worded for what leaving means there.
    _close->setVisible(view == View::Loading || view == View::Pick);
    _minimize->setVisible(view == View::Progress);
    _later->setVisible(view == View::Review || view == View::Drafts);
    _apply->setVisible(view == View::Review);
    _apply->setEnabled(idle && _state->canAct());
    const int pending = int(_state->pendingIds().size());
    _more->setVisible(view == View::Done);
    _more->setText(pending > 0 ? QStringLiteral("Разобрать ещё (%1 ждут)").arg(pending)
                               : QStringLiteral("Разобрать ещё"));
    // Needs both data and a non-empty id, which is what its click handler hands to the caller.
    _summary->setVisible(view == View::Done && _state->data() && !_state->data()->summaryDocumentId.isEmpty());
    _done->setVisible(view == View::Done);
    const int chosen = int(_state->selection().size());
    _analyze->setVisible(view == View::Pick);
    _analyze->setText(QStringLiteral("Разобрать (%1)").arg(chosen));
    // Starting needs three things: no action under way, at least one ticked material, and the
    // state's permission to act.
    _analyze->setEnabled(idle && chosen > 0 && _state->canAct());
}

void MaterialsWizard::renderPick()
{
    const QString runState = _state->runState();
    const MaterialsRun run = _state->run();
    // The line on the last run appears only after an applied run and the failure line only after a
    // failed one, so the two are never shown together.
    const QString last
        = runState == QLatin1String("applied") ? Materials::materialsResult(_state->runResult()) : QString();
    setShown(_lastRun, last.isEmpty() ? QString() : QStringLiteral("✅ Прошлый разбор: ") + last);
    const QString failure = runState == QLatin1String("failed") ? run.error : QString();
    setShown(_lastFailure,
             failure.isEmpty() ? QString() : QStringLiteral("⚠ Прошлый разбор не закончился: ") + failure);
    showError(_pickError, _state->error());

    const QList<Material> materials = _state->materials();
    _noMaterials->setVisible(materials.isEmpty());
    _pickList->setVisible(!materials.isEmpty());
    QStringList pendingKeys, analysedKeys;
    // One set for both groups: if an id comes twice, the first entry decides its group and later
    // ones are skipped, so a material cannot have two rows.
    QSet<QString> seen;
    const QStringList chosen = _state->selection();
    const QSet<QString> selection(chosen.begin(), chosen.end());
    for (const Material &material : materials) {
        const QString &id = material.id;
        const bool pending = Materials::isPending(material);
        QStringList &keys = pending ? pendingKeys : analysedKeys;
        if (seen.contains(id))
            continue;
        seen.insert(id);
        keys << id;
        KeyedColumn *column = pending ? _pending : _analysed;
        // The id is captured by value, since the handlers outlive the local list it was read from.
        // When a material passes from pending to analysed, a new row is made in the other column
        // and arrange() deletes the old one.
        auto *row = column->ensure<MaterialRow>(id, [this, id] {
            auto *r = new MaterialRow(id);
            // Uses clicked and not toggled: the setChecked() below emits toggled, which would send
            // each render back to the state as if the user had ticked the box.
            connect(r->box, &QCheckBox::clicked, this, [this, id](bool on) {
                Telemetry::tap(QStringLiteral("materials.pick"));
                _state->pick(id, on);
            });
            return r;
        });
        const QString &title = material.title;
        if (row->title->text() != title)
            row->title->setText(title);
        // The length is given in thousands with one decimal, so 12345 characters read as "12.3
        // тыс. знаков". Dividing by 1000.0 keeps the fraction that integer division would lose.
        QStringList meta{Materials::materialState(material),
                         QString::number(material.chars / 1000.0, 'f', 1) + QStringLiteral(" тыс. знаков")};
        if (const QString &path = material.path; !path.isEmpty())
            meta << path;
        const QString metaText = meta.join(QStringLiteral(" · "));
        if (row->meta->text() != metaText)
            row->meta->setText(metaText);
        // The state has the last word: if it did not take over a tick, the box goes back to what
        // the selection says.
        row->box->setChecked(selection.contains(id));
    }
    // Both columns are arranged even when their list is empty, since that is what removes the last
    // row of a group.
    _pending->arrange(pendingKeys);
    _analysed->arrange(analysedKeys);
    _pendingHeading->setText(QStringLiteral("Ждут разбора (%1)").arg(pendingKeys.size()));
    _nonePending->setVisible(pendingKeys.isEmpty());
    _analysedBox->setVisible(!analysedKeys.isEmpty());
    _analysedToggle->setText((_analysedOpen ? QStringLiteral("▴ ") : QStringLiteral("▾ "))
                             + QStringLiteral("Уже разобраны (%1)").arg(analysedKeys.size()));
    _analysedRows->setVisible(_analysedOpen);
}

void MaterialsWizard::renderReview()
{
    const NolvaTokens tokens = NolvaTokens::current();
    const QList<Material> docs = _state->runDocs();
    int offTopic = 0, outdated = 0;
    // The comparisons add 0 or 1. A document can count in both figures: five documents, one off
    // topic and two superseded, give "Разобрано документов: 5, не о проекте: 1, устарели: 2" even
    // if the same one is among both.
    for (const Material &doc : docs) {
        offTopic += doc.review.relevance == QLatin1String("no");
        outdated += !doc.review.supersededBy.isEmpty();
    }
    QString header = QStringLiteral("Разобрано документов: %1").arg(docs.size());
    if (offTopic >= 1)
        header += QStringLiteral(", не о проекте: %1").arg(offTopic);
    if (outdated >= 1)
        header += QStringLiteral(", устарели: %1").arg(outdated);
    header += QStringLiteral(". Проверьте, что с каждым сделать, и решите по каждой правке основных документов: без "
                             "решения правка не вносится.");
    setTextIf(_reviewHeader, header);
    showError(_reviewError, _state->error());

    const QList<std::pair<QString, QString>> actions = _state->labels(QStringLiteral("actions"));
    const QList<std::pair<QString, QString>> kinds = _state->labels(QStringLiteral("kinds"));
    QStringList docKeys;
    QSet<QString> seenDocs;
    for (const Material &doc : docs) {
        const QString &id = doc.id;
        if (seenDocs.contains(id))
            continue;
        seenDocs.insert(id);
        docKeys << id;
        auto *card = _docs->ensure<DocCard>(id, [this, id] {
            auto *c = new DocCard(id);
            // activated fires only on the user's choice, so setting the index during a render does
            // not echo back. The handler may keep the raw card pointer because the box that emits
            // the signal is a child of that card.
            connect(c->action, qOverload<int>(&QComboBox::activated), this, [this, id, c](int index) {
                Telemetry::tap(QStringLiteral("materials.action"));
                if (index >= 0)
                    _state->setAction(id, c->action->itemData(index).toString());
            });
            connect(c->toggle, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("materials.item.toggle"), [this, id] { _state->toggleExtract(id); }));
            return c;
        });
        const MaterialReview &review = doc.review;
        const QString &title = doc.title;
        if (card->title->text() != title)
            card->title->setText(title);
        const QString &error = review.error;
        card->action->setVisible(error.isEmpty());
        // Refilled only when the list of actions has changed. The selection is lost in clear(),
        // which is why the index is set afterwards on each render.
        if (card->items != actions) {
            card->action->clear();
            for (const auto &[key, label] : actions)
                card->action->addItem(label, key);
            card->items = actions;
        }
        // findData() gives -1 for an action that is not in the list, and the box then shows no
        // choice rather than a wrong one.
        card->action->setCurrentIndex(card->action->findData(Materials::actionOf(doc, _state->actions())));
        setShown(card->error,
                 error.isEmpty() ? QString() : QStringLiteral("⚠ %1 — останется ждать разбора").arg(error));
        // A document that failed has nothing to show but its error. Its key is already in docKeys,
        // so the card stays in the column, and the widgets hidden here return on a later render
        // without an error.
        if (!error.isEmpty()) {
            card->meta->hide();
            card->summary->hide();
            card->toggle->hide();
            card->panel->hide();
            continue;
        }
        QStringList meta;
        const QString &relevance = review.relevance;
        // The three known values get a wording of their own; any other is shown as it came, so a
        // new value from the server stays visible.
        if (!relevance.isEmpty())
            meta << (relevance == QLatin1String("yes")           ? QStringLiteral("о проекте")
                         : relevance == QLatin1String("partial") ? QStringLiteral("частично о проекте")
                         : relevance == QLatin1String("no")      ? QStringLiteral("не о проекте")
                                                                 : relevance);
        const QString &kind = review.kind;
        if (!kind.isEmpty()) {
            // Starts from the raw kind and replaces it if the labels know that key, so an unknown
            // kind appears under its key.
            QString label = kind;
            for (const auto &[key, text] : kinds)
                if (key == kind)
                    label = text;
            meta << label;
        }
        if (const QString &by = review.supersededBy; !by.isEmpty())
            meta << QStringLiteral("устарел → «%1»").arg(by);
        setShown(card->meta, meta.join(QStringLiteral(" · ")));
        setShown(card->summary, review.summary);
        const QString &extract = review.extractMd;
        const bool open = _state->extractOpen(id);
        card->toggle->setVisible(!extract.isEmpty());
        setTextIf(card->toggle,
                  open ? QStringLiteral("▴ Скрыть выжимку")
                       : QStringLiteral("▾ Выжимка (%1 знаков)").arg(extract.size()));
        // The Markdown is set only while the panel is open, which spares rendering extracts nobody
        // looks at. A closed panel may hold older text; the comparison catches up as soon as it is
        // opened.
        if (open && card->extract->text() != extract)
            card->extract->setText(extract);
        card->panel->setVisible(open && !extract.isEmpty());
    }
    _docs->arrange(docKeys);

    const QList<MaterialProposal> proposals = _state->proposals();
    // Counts only proposals on the current list that have an entry in the choices, so a choice
    // left over for another id cannot push the number above the total.
    int decided = 0;
    for (const MaterialProposal &proposal : proposals)
        decided += _state->choices().contains(proposal.id);
    _bulk->setVisible(!proposals.isEmpty());
    setTextIf(_decided,
              QStringLiteral("Решено: %1 из %2").arg(QString::number(decided), QString::number(proposals.size())));
    const QString note = _state->runResult().proposalsNote;
    // Three cases: with proposals the line is hidden, without them it shows the note from the run,
    // and if there is no note either, a standard sentence.
    setShown(_noProposals,
             proposals.isEmpty() ? (note.isEmpty() ? QStringLiteral("Правок не предложено.") : note) : QString());

    // The list keeps the targets in order of first appearance, which a hash alone would not.
    // Proposals 1, 2 and 3 for targets A, B and A give the keys t:A, p:1, p:3, t:B, p:2.
    QStringList targets;
    QHash<QString, QList<MaterialProposal>> byTarget;
    for (const MaterialProposal &proposal : proposals) {
        const QString &target = proposal.target;
        if (!targets.contains(target))
            targets << target;
        byTarget[target] << proposal;
    }
    QStringList keys;
    QSet<QString> seenKeys;
    for (const QString &target : targets) {
        // The prefixes keep headings and proposals apart in one column. If a target and a proposal
        // had the same text as key, ensure() would return a widget of the wrong type.
        const QString groupKey = QStringLiteral("t:") + target;
        keys << groupKey;
        auto *title = _proposals->ensure<GroupTitle>(groupKey, [] { return new GroupTitle; });
        const QString titleText = _state->targetTitle(target, true);
        if (title->text() != titleText)
            title->setText(titleText);
        for (const MaterialProposal &proposal : byTarget.value(target)) {
            const QString &id = proposal.id;
            const QString key = QStringLiteral("p:") + id;
            if (seenKeys.contains(key))
                continue;
            seenKeys.insert(key);
            keys << key;
            const bool contradiction = proposal.contradiction();
            auto *row = _proposals->ensure<ProposalRow>(key, [this, id] {
                auto *r = new ProposalRow(id);
                connect(r->choice, qOverload<int>(&QComboBox::activated), this, [this, id, r](int index) {
                    Telemetry::tap(QStringLiteral("materials.choice"));
                    if (index >= 0)
                        _state->setChoice(id, r->choice->itemData(index).toString());
                });
                return r;
            });
            // Filled on the first pass and again if the proposal changes between ordinary and
            // contradictory, because the options differ: a contradiction can only be asked about
            // or left, not accepted.
            if (!row->built || row->contradiction != contradiction) {
                row->choice->clear();
                if (!contradiction)
                    row->choice->addItem(QStringLiteral("внести"), QStringLiteral("accept"));
                row->choice->addItem(QStringLiteral("спросить заказчика"), QStringLiteral("ask"));
                row->choice->addItem(contradiction ? QStringLiteral("не спрашивать") : QStringLiteral("не вносить"),
                                     QStringLiteral("reject"));
                row->contradiction = contradiction;
                row->built = true;
            }
            const QString &kind = proposal.kind;
            // Only "change" and "contradiction" have their own word; any other kind is presented
            // as an addition.
            setTextIf(row->kind,
                      (kind == QLatin1String("change")              ? QStringLiteral("изменить")
                           : kind == QLatin1String("contradiction") ? QStringLiteral("противоречие")
                                                                    : QStringLiteral("добавить"))
                          + QStringLiteral(": "));
            setCss(row->kind,
                   QStringLiteral("color: %1;")
                       .arg(NolvaTokens::css(contradiction ? NolvaTokens::amber() : NolvaTokens::blue())));
            const QString &body = proposal.text;
            if (row->body->text() != body)
                row->body->setText(body);
            QStringList sources;
            for (const QString &source : proposal.sources)
                sources << QStringLiteral("«%1»").arg(source);
            setShown(row->sources,
                     sources.isEmpty() ? QString() : QStringLiteral("из ") + sources.join(QStringLiteral(", ")));
            // An undecided proposal has no entry, so the lookup finds nothing and the index is -1.
            // The box then shows its placeholder in amber. Setting the index on each render also
            // undoes any selection the box made when it was refilled.
            const int index = row->choice->findData(_state->choices().value(id));
            row->choice->setCurrentIndex(index);
            setCss(row->choice,
                   index < 0 ? QStringLiteral("QComboBox { color: %1; }").arg(NolvaTokens::css(NolvaTokens::amber()))
                             : QString());
        }
    }
    _proposals->arrange(keys);
    Q_UNUSED(tokens);
}

void MaterialsWizard::renderDrafts()
{
    const QList<MaterialDraft> drafts = _state->drafts();
    int ready = 0;
    // Only drafts in the ready state still await a decision. With three drafts of which one is
    // written and one declined, the header says 1 of 3.
    for (const MaterialDraft &draft : drafts)
        ready += draft.state == QLatin1String("ready");
    _draftsHeader->setText(QStringLiteral("ИИ подготовил правки по отмеченным пунктам — черновиками. Документы пока "
                                          "прежние: сравните и решите по каждому. Ждут решения: %1 из %2.")
                               .arg(QString::number(ready), QString::number(drafts.size())));
    showError(_draftsError, _state->error());
    const bool canAct = _state->canAct(), idle = !_state->busy();
    QStringList keys;
    for (const MaterialDraft &draft : drafts) {
        const QString &id = draft.id;
        // The key list doubles as the check for repeated ids: the first draft with an id makes the
        // card and later ones are skipped.
        if (keys.contains(id))
            continue;
        keys << id;
        auto *card = _drafts->ensure<DraftCard>(id, [this, id] {
            auto *c = new DraftCard(id);
            connect(c->toggle, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("materials.draft.full"), [this, id] { _state->toggleDraft(id); }));
            connect(c->decline, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("materials.draft.decline"), [this, id] {
                        detach(_state->decideDraft(id, false), _state, QStringLiteral("materials draft"));
                    }));
            connect(c->accept, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("materials.draft.accept"), [this, id] {
                        detach(_state->decideDraft(id, true), _state, QStringLiteral("materials draft"));
                    }));
            return c;
        });
        // Both values go into one arg() call, which replaces the markers in a single pass. With
        // chained calls a label containing "%2" would swallow the title.
        const QString title = QStringLiteral("%1 «%2»").arg(draft.label, draft.title);
        if (card->title->text() != title)
            card->title->setText(title);
        const QString &state = draft.state;
        const bool isReady = state == QLatin1String("ready");
        const bool isOutdated = draft.outdated;
        // The warning matters only before a decision; once the draft is settled, the final line
        // says how it ended.
        card->outdated->setVisible(isReady && isOutdated);
        // Gathers the accepted proposals for the same target, so that the reader can compare the
        // draft with the points it was meant to carry out.
        QStringList points;
        for (const MaterialProposal &proposal : _state->proposals())
            if (proposal.target == draft.target && proposal.state == QLatin1String("accepted"))
                points << proposal.text;
        setShown(card->points,
                 isReady && !points.isEmpty() ? QStringLiteral("По пунктам: ") + points.join(QStringLiteral("; "))
                                              : QString());
        setTextIf(card->diff, diffLine(draft.diff));
        card->diff->setVisible(isReady);
        const QList<DraftChange> &changes = draft.changes;
        // Refilling moves the box back to the start, so it is done only for new content; a render
        // caused by something else leaves the reader's scroll position alone.
        if (!card->changesShown || card->shownChanges != changes) {
            fillChanges(card->changes, changes);
            // As high as the lines, up to 260 px, then it scrolls.
            const int lines = int(changes.size());
            // Lines times line spacing, plus the frame and document margin on both sides and 4 px
            // to spare. With a spacing of 15, a frame of 1 and a margin of 4, ten lines need 150 +
            // 2 + 8 + 4 = 164 px; twenty would need 314 and are cut to 260.
            const int height = lines * card->changes->fontMetrics().lineSpacing() + 2 * card->changes->frameWidth()
                + 2 * int(card->changes->document()->documentMargin()) + 4;
            card->changes->setFixedHeight(qMin(260, height));
            card->shownChanges = changes;
            card->changesShown = true;
        }
        card->changes->setVisible(isReady && !changes.isEmpty());
        const bool open = _state->draftOpen(id);
        card->toggle->setVisible(isReady);
        setTextIf(card->toggle,
                  open ? QStringLiteral("▴ Скрыть новую редакцию") : QStringLiteral("▾ Новая редакция целиком"));
        const QString &content = draft.contentMd;
        // As with the extracts, the full text is rendered only when its panel is open.
        if (open && card->full->text() != content)
            card->full->setText(content);
        card->panel->setVisible(isReady && open);
        card->buttons->setVisible(isReady);
        card->decline->setEnabled(idle && canAct);
        // An outdated draft can be declined but not written, since the document has changed since
        // the draft was prepared.
        card->accept->setEnabled(idle && canAct && !isOutdated);
        // Fills the place of the buttons once the draft is no longer ready. A stale draft also
        // gives its note as the reason; any state besides accepted and stale reads as not written.
        setShown(card->final,
                 isReady                                  ? QString()
                     : state == QLatin1String("accepted") ? QStringLiteral("✅ Записан новой версией")
                     : state == QLatin1String("stale")    ? QStringLiteral("⚠ Не записан: ") + draft.note
                                                       : QStringLiteral("Не записан — документ прежний"));
    }
    _drafts->arrange(keys);
}

void MaterialsWizard::renderDone()
{
    // Falls back to an empty payload, so without data the page shows no follow-up from it instead
    // of reading an absent value.
    const MaterialsPayload data = _state->data().value_or(MaterialsPayload());
    const MaterialsResult result = _state->runResult();
    setShown(_result13, Materials::materialsResult(result));
    QStringList docLines;
    for (const Material &doc : _state->runDocs())
        docLines << QStringLiteral("• «%1» — %2").arg(doc.title, Materials::materialState(doc));
    setShown(_docOutcomes, docLines.join(QLatin1Char('\n')));
    const QList<MaterialProposal> proposals = _state->proposals();
    QStringList proposalLines;
    if (proposals.isEmpty()) {
        const QString &note = result.proposalsNote;
        proposalLines << (note.isEmpty() ? QStringLiteral("Правок не было.")
                                         : QStringLiteral("Правок не было: ") + note);
    }
    for (const MaterialProposal &proposal : proposals)
        proposalLines << QStringLiteral("• %1: %2 — %3")
                             .arg(_state->targetTitle(proposal.target, false), proposal.text,
                                  Materials::proposalOutcome(proposal));
    setShown(_proposalOutcomes, proposalLines.join(QLatin1Char('\n')));
    showError(_doneError, _state->error());

    const QList<MissingDocument> missing = data.missing;
    const QStringList &buildingLabels = data.building;
    const bool zero = data.zeroMissing;
    const int asked = int(result.asked);
    // Any one of these reasons is enough: documents to build, a build under way, the zero document
    // absent, an import, or questions put aside for the customer. With none of them the block is
    // hidden and the rest is skipped, as nobody would see it.
    const bool shown = !missing.isEmpty() || !buildingLabels.isEmpty() || zero || _state->importing() || asked > 0;
    _next->setVisible(shown);
    if (!shown)
        return;
    const bool idle = !_state->busy(), canAct = _state->canAct();
    _buildingRow->setVisible(!buildingLabels.isEmpty());
    _buildingSpinner->setRunning(!buildingLabels.isEmpty());
    _buildingText->setText(
        QStringLiteral("Собираются по своду материалов: %1 — по очереди, черновиками. Окно можно закрыть.")
            .arg(buildingLabels.join(QStringLiteral(", "))));
    QStringList missingLabels, keys;
    const QStringList pick = _state->buildSelection();
    for (const MissingDocument &m : missing) {
        const QString &type = m.type;
        missingLabels << m.label;
        if (keys.contains(type))
            continue;
        keys << type;
        auto *row = _missing->ensure<MissingRow>(type, [this, type] {
            auto *r = new MissingRow(type);
            connect(r->box, &QCheckBox::clicked, this, [this, type](bool on) {
                Telemetry::tap(QStringLiteral("materials.build.pick"));
                _state->pickBuild(type, on);
            });
            return r;
        });
        const bool available = m.available;
        setTextIf(row->title, m.label);
        setShown(row->note, m.note);
        // Shows a tick only for a type that can be built now, even if the selection still contains
        // it.
        row->box->setChecked(available && pick.contains(type));
        // Ticks are locked while documents are being built, in step with the build button below,
        // so the selection cannot change during the run.
        row->box->setEnabled(available && buildingLabels.isEmpty());
    }
    _missing->arrange(keys);
    setShown(_missingText,
             missing.isEmpty()
                 ? QString()
                 : QStringLiteral("В проекте нет: %1. Их можно собрать по «Своду материалов» — черновиками; "
                                  "утверждаете их вы, а чего в материалах нет, агент спросит в интервью.")
                       .arg(missingLabels.join(QStringLiteral(", "))));
    _build->setVisible(!missing.isEmpty());
    _build->setText(QStringLiteral("Собрать отмеченные (%1)").arg(pick.size()));
    _build->setEnabled(idle && canAct && buildingLabels.isEmpty() && !pick.isEmpty());

    // The card is created once, the first time it is needed, with the idea known at that moment.
    // Later renders only show or hide it, so text typed into it is not lost to a rebuild.
    if (zero && !_idea) {
        // The callback may come after the state is gone. A QPointer turns null when its object is
        // destroyed, so the check inside makes a late call do nothing.
        QPointer<MaterialsWizardState> state(_state);
        _idea = new ZeroIdeaCard(_state->projectId(), data.idea, [state] {
            if (state)
                detach(state->reload(), state, QStringLiteral("materials reload"));
        });
        _ideaSlot->addWidget(_idea);
    }
    if (_idea)
        _idea->setVisible(zero);
    // The interview waits until the zero document exists. After that an import, questions for the
    // customer or absent main documents each give reason to offer it.
    const bool offerInterview = !zero && (_state->importing() || asked > 0 || !missing.isEmpty());
    const int open = int(data.interviewOpen);
    setShown(_interviewText,
             !offerInterview ? QString()
                 : open < 1  ? QStringLiteral("Интервью: агент сверит документы с темами и спросит то, чего в них нет.")
                             : QStringLiteral("Интервью: открытых вопросов — %1. Агент сверит документы с темами "
                                               "интервью и спросит то, чего в них нет.")
                                  .arg(open));
    _interview->setVisible(offerInterview);
    _interview->setEnabled(idle && canAct);
}
