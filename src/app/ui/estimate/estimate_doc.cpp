/*
 * Shows one estimate as a framed card, lets a manager edit its rows, and starts saving, approving,
 * showing, invoicing, signing and the PDF export. Typed text goes from the fields into _draft, and
 * refresh() writes sums, totals and button states back from it. _lines runs parallel to
 * _draft.rows() by index, so whatever adds or removes a row must change both before refresh().
 * Requests to the service pass through run(), which holds _busy until the request and the owner's
 * reload are over. setEstimate() takes in a newer estimate without discarding edits the draft
 * wants to keep.
 */
#include "ui/estimate/estimate_doc.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/estimate/estimate_numbers.h"
#include "services/estimate/estimate_pdf.h"
#include "services/estimate/estimate_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/flow_layout.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/estimate/confirm_action.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Column widths in pixels, shared by the heads, the rows and the totals, which line up only while
// all three use the same widths and the same spacing of 8.
constexpr int numberWidth = 28;
constexpr int hoursWidth = 80;
constexpr int rateWidth = 100;
constexpr int sumWidth = 120;
constexpr int removeWidth = 28;

// One opener for the whole process, shared by all documents. It starts out empty, and exportPdf()
// then asks the desktop to open the file.
EstimateDoc::FileOpener &opener()
{
    static EstimateDoc::FileOpener open;
    return open;
}

// Right-aligned and of fixed width, so that the figures end at the same edge as those in the edit
// fields of the column.
QLabel *cellLabel(const QString &t, int width, bool bold = false)
{
    auto *l = build::label(t, TextStyle::BodyMedium);
    if (bold) {
        QFont f = l->font();
        f.setWeight(QFont::DemiBold);
        l->setFont(f);
    }
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setFixedWidth(width);
    return l;
}

// The input hint only picks a suitable on-screen keyboard and rejects nothing typed. Whether the
// text is a number is decided by the draft, in setRate() and setNumber().
QLineEdit *numberField(const QString &objectName, const QString &initial, int width)
{
    auto *f = new QLineEdit(initial);
    f->setObjectName(objectName);
    f->setAlignment(Qt::AlignRight);
    f->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    f->setFixedWidth(width);
    return f;
}

// Runs on each keystroke in a number field, so the state is kept in the "invalid" property and the
// style sheet is set only when it changes. A property never set reads as false, so a valid first
// entry changes nothing. A null field is accepted because setEstimate() may have no rate field to
// pass.
void markInvalid(QLineEdit *field, bool invalid)
{
    if (!field || field->property("invalid").toBool() == invalid)
        return;
    field->setProperty("invalid", invalid);
    field->setStyleSheet(
        invalid ? QStringLiteral("QLineEdit { border: 1px solid %1; }").arg(NolvaTokens::css(NolvaTokens::red()))
                : QString());
    field->setToolTip(invalid ? QStringLiteral("Не число — поправьте, чтобы сохранить") : QString());
}

} // namespace

// The widgets of one row, tied to its draft row by the key. A row is built either with edit fields
// or with labels: hours, rate and price are set in the first case, hoursLabel and rateLabel in the
// second, and the others stay null. refreshLine() tells the two apart by hours. The record doesn't
// own the widgets, so deleting it leaves them alone.
struct EstimateDoc::Line
{
    int key = 0;
    QWidget *widget = nullptr;
    QLabel *number = nullptr;
    QLineEdit *title = nullptr;
    QLineEdit *description = nullptr;
    QLineEdit *hours = nullptr;
    QLineEdit *rate = nullptr;
    QLineEdit *price = nullptr;
    QLabel *hoursLabel = nullptr;
    QLabel *rateLabel = nullptr;
    QLabel *sum = nullptr;
    // Takes the place of the rate field in a row without hours, so the price field stays in the
    // sum column.
    QWidget *rateGap = nullptr;
};

// The order matters: the object name goes into the style sheet set by buildFrame(), the draft must
// be seeded before the rate field and the rows read it, and refresh() needs the labels and buttons
// to exist.
EstimateDoc::EstimateDoc(QString projectId, QString projectName, Estimate estimate, bool canManage, bool client,
                         Changed onChanged, QWidget *parent)
    : QFrame(parent), _projectId(std::move(projectId)), _projectName(std::move(projectName)),
      _estimate(std::move(estimate)), _canManage(canManage), _client(client), _onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("estimate.doc"));
    _draft.seed(_estimate.asSent);
    buildFrame();
    rebuildHeading();
    rebuildLines();
    refresh();
}

EstimateDoc::~EstimateDoc()
{
    qDeleteAll(_lines); // the records only: their widgets are children
}

QString EstimateDoc::keyOf(const Estimate &e)
{
    return e.key();
}

// Replaces the opener for all documents at once. Setting an empty function brings back opening
// through the desktop.
void EstimateDoc::setFileOpener(FileOpener open)
{
    opener() = std::move(open);
}

// A manager may edit in any status but "signed", even when the client already sees the estimate;
// saveTask() asks for a confirmation in that case. While the estimate is being generated nobody
// edits it.
bool EstimateDoc::editable() const
{
    return _canManage && _estimate.status != QLatin1String("signed") && !_estimate.generating();
}

// The heading and the buttons follow the new estimate in either case, since they depend on its
// status and flags. The rows are replaced only if the draft accepts the reload; otherwise the
// typed text and the row widgets stay as they are.
void EstimateDoc::setEstimate(const Estimate &estimate)
{
    _estimate = estimate;
    if (_draft.reload(_estimate.asSent)) {
        // The save went through and nothing was typed since: the reloaded
        // positions are what the service keeps now.
        if (_rateField)
            _rateField->setText(_draft.rateText());
        // setText() doesn't emit textEdited, so the handler that normally clears the red border
        // doesn't run here.
        markInvalid(_rateField, false);
        rebuildLines();
    }
    rebuildHeading();
    refresh();
}

// Creates the widgets that live as long as the document. Buttons the user has no right to are not
// created, and their null pointers tell refresh() to leave them out.
void EstimateDoc::buildFrame()
{
    const NolvaTokens tokens = NolvaTokens::current();
    setFrameShape(QFrame::NoFrame);
    // A rule for plain QFrame would also draw the border around the labels inside, because QLabel
    // is a QFrame. The object name limits it to the card itself.
    setStyleSheet(
        build::selector(QStringLiteral("QFrame"), objectName())
        + QStringLiteral(" { border: 1px solid %1; border-radius: 10px; }").arg(NolvaTokens::css(tokens.border())));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(14, 12, 14, 12);
    _layout->setSpacing(8);

    _heading = new QWidget(this);
    _heading->setObjectName(QStringLiteral("estimate.heading"));
    new FlowLayout(_heading, 10, 4);
    _layout->addWidget(_heading);

    _note = build::label(QString(), TextStyle::BodyMedium, NolvaTokens::amber(), true);
    _note->setObjectName(QStringLiteral("estimate.note"));
    _layout->addWidget(_note);

    auto *heads = new QHBoxLayout;
    heads->setSpacing(8);
    // A width of 0 means no fixed width: the works column takes the space the others leave.
    auto head = [](const QString &t, int width, bool right) {
        auto *l = build::label(t, TextStyle::LabelMedium, NolvaTokens::current().muted());
        if (width > 0)
            l->setFixedWidth(width);
        if (right)
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    heads->addWidget(head(QStringLiteral("№"), numberWidth, false));
    heads->addWidget(head(QStringLiteral("Работы"), 0, false), 1);
    heads->addWidget(head(QStringLiteral("Часы"), hoursWidth, true));
    heads->addWidget(head(QStringLiteral("Ставка, ₽/ч"), rateWidth, true));
    heads->addWidget(head(QStringLiteral("Сумма, ₽"), sumWidth, true));
    // Keeps 28 + 8 = 36 pixels free above the remove buttons, which only editable rows have.
    // Without it the heads would stand 36 pixels to the right of their columns.
    if (editable())
        heads->addSpacing(removeWidth + 8);
    _layout->addLayout(heads);
    auto divider = [this, tokens] {
        auto *d = new QFrame(this);
        d->setFixedHeight(1);
        d->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(NolvaTokens::css(tokens.border())));
        return d;
    };
    _layout->addWidget(divider());

    auto *lines = new QWidget(this);
    lines->setObjectName(QStringLiteral("estimate.lines"));
    _linesLayout = new QVBoxLayout(lines);
    _linesLayout->setContentsMargins(0, 0, 0, 0);
    _linesLayout->setSpacing(6);
    _layout->addWidget(lines);

    _layout->addWidget(divider());
    auto *totals = new QHBoxLayout;
    totals->setSpacing(8);
    // Skips the number column and the gap after it, 28 + 8 = 36 pixels. A box layout adds its own
    // spacing between widgets but not next to a spacer at the edge, so the gap is added by hand.
    totals->addSpacing(numberWidth + 8);
    auto *itogo = build::label(QStringLiteral("Итого"), TextStyle::TitleSmall);
    totals->addWidget(itogo, 1);
    _totalHours = cellLabel(QString(), hoursWidth, true);
    _totalHours->setObjectName(QStringLiteral("estimate.total-hours"));
    totals->addWidget(_totalHours);
    // Rates have no total. The spacer covers the rate column and one gap, 100 + 8 = 108 pixels;
    // the second gap is the layout's own spacing between the two labels.
    totals->addSpacing(rateWidth + 8);
    _total = cellLabel(QString(), sumWidth, true);
    _total->setObjectName(QStringLiteral("estimate.total"));
    QFont bold = _total->font();
    bold.setBold(true);
    _total->setFont(bold);
    totals->addWidget(_total);
    if (editable())
        totals->addSpacing(removeWidth + 8);
    _layout->addLayout(totals);

    _assumptions = new QWidget(this);
    _assumptions->setObjectName(QStringLiteral("estimate.assumptions"));
    _assumptionsLayout = new QVBoxLayout(_assumptions);
    _assumptionsLayout->setContentsMargins(0, 4, 0, 0);
    _assumptionsLayout->setSpacing(2);
    _layout->addWidget(_assumptions);

    if (_canManage) {
        auto *actions = new QWidget(this);
        actions->setObjectName(QStringLiteral("estimate.actions"));
        auto *flow = new FlowLayout(actions, 8, 6);
        if (editable()) {
            auto *add = build::button(build::Button::Outlined, QStringLiteral("+ Позиция"),
                                      QStringLiteral("estimate.row.add"));
            connect(add, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("estimate.row.add"), [this] {
                        // The draft creates the row and its key, so it goes first. With 3 rows
                        // before, the new one is at index 3 and shows the number 4.
                        _draft.add();
                        addLine(_draft.rows().last(), int(_draft.rows().size()) - 1);
                        refresh();
                    }));
            flow->addWidget(add);
            auto *rateBox = new QWidget(actions);
            auto *rateRow = new QHBoxLayout(rateBox);
            rateRow->setContentsMargins(0, 0, 0, 0);
            rateRow->addWidget(build::label(QStringLiteral("Ставка по умолчанию"), TextStyle::BodyMedium));
            _rateField = numberField(QStringLiteral("estimate.rate"), _draft.rateText(), 110);
            // textEdited fires for typing but not for setText(), so a reload that fills the field
            // doesn't count as an edit.
            connect(_rateField, &QLineEdit::textEdited, this, [this](const QString &typed) {
                markInvalid(_rateField, !_draft.setRate(typed));
                refresh();
            });
            rateRow->addWidget(_rateField);
            flow->addWidget(rateBox);
            _save = build::button(build::Button::Filled, QStringLiteral("💾 Сохранить черновик"),
                                  QStringLiteral("estimate.save"));
            connect(_save, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("estimate.save"), [this] { save(); }));
            flow->addWidget(_save);
        }
        // These three don't depend on editable(): the invoice is offered for a signed estimate,
        // which can no longer be edited. refresh() decides which of them is visible.
        _approve
            = build::button(build::Button::Outlined, QStringLiteral("✓ Утвердить"), QStringLiteral("estimate.approve"));
        connect(_approve, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("estimate.approve"), [this] { act(QStringLiteral("approve")); }));
        flow->addWidget(_approve);
        _show = build::button(build::Button::Outlined, QStringLiteral("👁 Показать заказчику"),
                              QStringLiteral("estimate.show"));
        connect(_show, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("estimate.show"), [this] { act(QStringLiteral("show")); }));
        flow->addWidget(_show);
        _invoice = build::button(build::Button::Outlined, QStringLiteral("🧾 Выставить счёт"),
                                 QStringLiteral("estimate.invoice"));
        connect(_invoice, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("estimate.invoice"), [this] { act(QStringLiteral("invoice")); }));
        flow->addWidget(_invoice);
        _dirtyHint
            = build::label(QStringLiteral("есть несохранённые правки"), TextStyle::BodyMedium, NolvaTokens::amber());
        _dirtyHint->setObjectName(QStringLiteral("estimate.dirty"));
        flow->addWidget(_dirtyHint);
        _layout->addWidget(actions);
    }
    if (_client) {
        _sign = build::button(build::Button::Filled, QStringLiteral("✍ Подписать смету"),
                              QStringLiteral("estimate.sign"));
        connect(_sign, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("estimate.sign"), [this] { sign(); }));
        _layout->addWidget(_sign, 0, Qt::AlignLeft);
    }
}

// Describes the parts that should be visible now and leaves it to KeyedRows to match them by key
// with those already there. The note and the assumptions below it are simply set anew.
void EstimateDoc::rebuildHeading()
{
    // The heading's parts stay while they are shown (the PDF button under a
    // press, its tool tip); texts follow in place.
    if (!_headingRows)
        _headingRows = std::make_unique<KeyedRows>(_heading->layout());
    QList<KeyedRows::Row> parts;
    // Returns a function that builds the label, not the label itself. It is built without text,
    // which setText supplies separately, so a text can change while the widget stays.
    auto label = [](const QString &name, TextStyle style, const QColor &color, bool bold = false) {
        return [name, style, color, bold] {
            auto *l = build::label(QString(), style, color, false);
            l->setObjectName(name);
            if (bold) {
                QFont f = l->font();
                f.setBold(true);
                l->setFont(f);
            }
            return static_cast<QWidget *>(l);
        };
    };
    auto setText = [](const QString &t) { return [t](QWidget *w) { static_cast<QLabel *>(w)->setText(t); }; };
    const QString status = _estimate.status;
    const bool signedOff = status == QLatin1String("signed");
    parts.append({QStringLiteral("title"), label(QStringLiteral("estimate.title"), TextStyle::TitleMedium, {}, true),
                  setText(_estimate.title)});
    // The colour is fixed when the label is built and only the text is updated in place. The last
    // value differs for a signed estimate, which sets the green label apart from the ordinary one.
    parts.append({QStringLiteral("status"),
                  label(QStringLiteral("estimate.status"), TextStyle::BodyMedium,
                        signedOff ? NolvaTokens::green() : NolvaTokens::current().primary()),
                  setText(EstimateNumbers::statusLabel(status)), QByteArray(signedOff ? "signed" : "")});
    // Meant for the manager's side: a client looking at the estimate knows that they see it.
    if (_estimate.clientVisible && !_client)
        parts.append(
            {QStringLiteral("client-visible"),
             label(QStringLiteral("estimate.client-visible"), TextStyle::BodyMedium, NolvaTokens::current().muted()),
             setText(QStringLiteral("👁 заказчик видит"))});
    // Paid hides invoiced, so one of the two is shown at a time.
    if (_estimate.paid)
        parts.append({QStringLiteral("paid"),
                      label(QStringLiteral("estimate.paid"), TextStyle::BodyMedium, NolvaTokens::green()),
                      setText(QStringLiteral("💰 оплачена"))});
    else if (_estimate.invoiced)
        parts.append({QStringLiteral("invoiced"),
                      label(QStringLiteral("estimate.invoiced"), TextStyle::BodyMedium, NolvaTokens::current().muted()),
                      setText(QStringLiteral("счёт ") + _estimate.invoiceNumber + QStringLiteral(" выставлен"))});
    if (_estimate.generating())
        parts.append(
            {QStringLiteral("generating"),
             label(QStringLiteral("estimate.generating"), TextStyle::BodyMedium, NolvaTokens::current().primary()),
             setText(QStringLiteral("⏳ собирается"))});
    // Depends on the rows of the received estimate and not on the draft, because exportPdf()
    // prints the received one.
    if (_estimate.hasRows)
        parts.append({QStringLiteral("pdf"), [this] {
                          _pdf = build::button(build::Button::Outlined, QStringLiteral("PDF"),
                                               QStringLiteral("estimate.pdf"), QStringLiteral("picture_as_pdf"));
                          connect(_pdf, &QPushButton::clicked, this,
                                  Telemetry::on(QStringLiteral("estimate.pdf"), [this] { exportPdf(); }));
                          return static_cast<QWidget *>(_pdf.data());
                      }});
    _headingRows->setRows(parts);
    _heading->updateGeometry();

    const QString note = _estimate.note;
    _note->setText(note);
    // A note of nothing but spaces is hidden as well, so it leaves no gap above the table.
    _note->setVisible(!note.trimmed().isEmpty());

    // takeAt() hands over the layout item, which must be deleted here, but not its widget. The
    // widget is hidden at once because deleteLater() leaves it on screen until control returns to
    // the event loop.
    while (QLayoutItem *item = _assumptionsLayout->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    const QStringList &assumptions = _estimate.assumptions;
    if (!assumptions.isEmpty()) {
        _assumptionsLayout->addWidget(build::label(QStringLiteral("Допущения"), TextStyle::TitleSmall));
        for (const QString &a : assumptions)
            _assumptionsLayout->addWidget(
                build::label(QStringLiteral("• ") + a, TextStyle::BodyMedium, NolvaTokens::current().muted(), true));
    }
    _assumptions->setVisible(!assumptions.isEmpty());
}

// Throws away the row widgets and builds them again from the draft, so cursor and focus in the
// rows are lost. Callers use it when the draft was replaced; single rows come and go through
// addLine() and removeLine(). The sums stay empty until refresh().
void EstimateDoc::rebuildLines()
{
    for (Line *line : std::as_const(_lines)) {
        line->widget->hide();
        // The old widgets live on until the event loop deletes them, while new rows may get the
        // same keys and thus the same names. Clearing the names keeps a search by object name from
        // finding a dying widget.
        line->widget->setObjectName(QString());
        for (QWidget *child : line->widget->findChildren<QWidget *>())
            child->setObjectName(QString());
        line->widget->deleteLater();
        delete line;
    }
    _lines.clear();
    for (int i = 0; i < _draft.rows().size(); ++i)
        addLine(_draft.rows().at(i), i);
}

// Appends a row at the end of both the layout and _lines, so rows must be added in draft order.
// The index only gives the number shown. Whether it gets fields or labels is settled by editable()
// at this moment, and the hours, rate and sum labels are filled by the next refresh().
EstimateDoc::Line *EstimateDoc::addLine(const EstimateRow &row, int index)
{
    auto *line = new Line;
    line->key = row.key;
    // Named by key and not by position, so the names hold when an earlier row is removed: the row
    // with key 7 keeps "estimate.row.7.hours" even after it moves up.
    const QString prefix = QStringLiteral("estimate.row.%1.").arg(line->key);
    line->widget = new QWidget;
    line->widget->setObjectName(QStringLiteral("estimate.row.%1").arg(line->key));
    auto *h = new QHBoxLayout(line->widget);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    line->number = build::label(QString::number(index + 1), TextStyle::BodyMedium, NolvaTokens::current().muted());
    line->number->setFixedWidth(numberWidth);
    line->number->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    h->addWidget(line->number, 0, Qt::AlignTop);
    auto *works = new QVBoxLayout;
    works->setSpacing(2);
    // The handlers below capture the key. An index would go stale once a row above is removed, and
    // the Line record may be deleted before its widgets.
    const int key = line->key;
    if (editable()) {
        line->title = new QLineEdit(row.text(QStringLiteral("title")));
        line->title->setObjectName(prefix + QStringLiteral("title"));
        line->title->setPlaceholderText(QStringLiteral("Позиция"));
        line->description = new QLineEdit(row.text(QStringLiteral("description")));
        line->description->setObjectName(prefix + QStringLiteral("description"));
        line->description->setPlaceholderText(QStringLiteral("Что получит заказчик"));
        for (auto [field, column] : {std::pair{line->title, QStringLiteral("title")},
                                     std::pair{line->description, QStringLiteral("description")}}) {
            // Any text is accepted here, so there is nothing to mark; refresh() is still needed
            // because the edit may enable saving and hide the approval.
            connect(field, &QLineEdit::textEdited, this, [this, key, column](const QString &typed) {
                _draft.setText(key, column, typed);
                refresh();
            });
            works->addWidget(field);
        }
    } else {
        auto *t = build::label(row.text(QStringLiteral("title")), TextStyle::BodyMedium, {}, true);
        QFont f = t->font();
        f.setWeight(QFont::DemiBold);
        t->setFont(f);
        t->setObjectName(prefix + QStringLiteral("title"));
        works->addWidget(t);
        const QString description = row.text(QStringLiteral("description"));
        // An empty description or list of references gets no label, which would otherwise add an
        // empty line to the row.
        if (!description.isEmpty())
            works->addWidget(build::label(description, TextStyle::BodyMedium, NolvaTokens::current().muted(), true));
        const QStringList refs = row.refs();
        if (!refs.isEmpty())
            works->addWidget(build::label(refs.join(QStringLiteral(", ")), TextStyle::BodySmall,
                                          NolvaTokens::current().muted(), true));
    }
    h->addLayout(works, 1);

    if (editable()) {
        line->hours
            = numberField(prefix + QStringLiteral("hours"), row.numberText(QStringLiteral("hours")), hoursWidth);
        line->rate = numberField(prefix + QStringLiteral("rate"), row.numberText(QStringLiteral("rate")), rateWidth);
        line->price = numberField(prefix + QStringLiteral("price"), row.numberText(QStringLiteral("price")), sumWidth);
        line->price->setToolTip(QStringLiteral("Готовая цена — для позиций без часов"));
        for (auto [field, column] :
             {std::pair{line->hours, QStringLiteral("hours")}, std::pair{line->rate, QStringLiteral("rate")},
              std::pair{line->price, QStringLiteral("price")}}) {
            QLineEdit *f = field;
            // The field itself is passed along so that editNumber() can mark it without looking up
            // the row.
            connect(f, &QLineEdit::textEdited, this,
                    [this, key, column, f](const QString &typed) { editNumber(key, column, typed, f); });
        }
        h->addWidget(line->hours, 0, Qt::AlignTop);
        // Rate, gap, price and sum all go into the layout, and refreshLine() shows one pair: rate
        // and sum for a row with hours, gap and price for one without. Hidden widgets take no
        // space and both pairs are 100 and 120 pixels wide, so the columns don't move.
        line->rateGap = new QWidget;
        line->rateGap->setFixedWidth(rateWidth);
        h->addWidget(line->rate, 0, Qt::AlignTop);
        h->addWidget(line->rateGap);
        h->addWidget(line->price, 0, Qt::AlignTop);
        line->sum = cellLabel(QString(), sumWidth, true);
        line->sum->setObjectName(prefix + QStringLiteral("sum"));
        h->addWidget(line->sum, 0, Qt::AlignTop);
        auto *remove = build::iconButton(QStringLiteral("close"), 18, NolvaTokens::current().muted(),
                                         QStringLiteral("Убрать позицию"), QStringLiteral("estimate.row.remove"));
        remove->setFixedWidth(removeWidth);
        connect(remove, &QToolButton::clicked, this,
                Telemetry::on(QStringLiteral("estimate.row.remove"), [this, key] { removeLine(key); }));
        h->addWidget(remove, 0, Qt::AlignTop);
    } else {
        line->hoursLabel = cellLabel(QString(), hoursWidth);
        line->hoursLabel->setObjectName(prefix + QStringLiteral("hours"));
        line->rateLabel = cellLabel(QString(), rateWidth);
        line->rateLabel->setObjectName(prefix + QStringLiteral("rate"));
        line->sum = cellLabel(QString(), sumWidth, true);
        line->sum->setObjectName(prefix + QStringLiteral("sum"));
        h->addWidget(line->hoursLabel, 0, Qt::AlignTop);
        h->addWidget(line->rateLabel, 0, Qt::AlignTop);
        h->addWidget(line->sum, 0, Qt::AlignTop);
    }
    _linesLayout->addWidget(line->widget);
    _lines << line;
    return line;
}

// Removes the row from the draft first and stops if the draft doesn't know the key. Then the line
// with that key is dropped, which brings the two lists back in step before refresh() renumbers:
// after removing row 2 of 3, the former third shows 2.
void EstimateDoc::removeLine(int key)
{
    if (!_draft.remove(key))
        return;
    for (int l = 0; l < _lines.size(); ++l) {
        if (_lines.at(l)->key != key)
            continue;
        Line *line = _lines.takeAt(l);
        line->widget->hide();
        for (QWidget *child : line->widget->findChildren<QWidget *>())
            child->setObjectName(QString());
        // This runs inside the clicked signal of a button that belongs to this widget, so deleting
        // it right away would destroy the sender while it is still emitting.
        line->widget->deleteLater();
        delete line;
        break;
    }
    refresh();
}

// A text that is not a number marks the field, and while the draft lists it among invalidFields()
// the save button stays disabled.
void EstimateDoc::editNumber(int key, const QString &column, const QString &typed, QLineEdit *field)
{
    // A row that has left the draft takes no more edits.
    if (_draft.indexOfKey(key) < 0)
        return;
    markInvalid(field, !_draft.setNumber(key, column, typed));
    refresh();
}

// Also formats hours, so hours and amounts look alike.
QString EstimateDoc::money(double amount) const
{
    return EstimateNumbers::money(amount);
}

// Takes the values from the draft row at the given index, which must be valid. Hours above 0 make
// the row timed, with rate and sum; otherwise it carries a ready price.
void EstimateDoc::refreshLine(Line &line, int index)
{
    const EstimateRow &row = _draft.rows().at(index);
    const double rate = _draft.rate();
    line.number->setText(QString::number(index + 1));
    const double hours = row.number(QStringLiteral("hours"));
    const double own = row.number(QStringLiteral("rate"));
    const bool timed = hours > 0;
    // Edit fields are not rewritten, since that would disturb the cursor during typing; only their
    // visibility changes.
    if (line.hours) {
        line.rate->setVisible(timed);
        line.rateGap->setVisible(!timed);
        line.price->setVisible(!timed);
        line.sum->setVisible(timed);
    } else {
        line.hoursLabel->setText(timed ? money(hours) : QString());
        // The row's own rate wins if it is above 0, else the default applies: with a default of
        // 2000, an own rate of 2500 shows 2500 and an own rate of 0 shows 2000.
        line.rateLabel->setText(timed ? money(own > 0 ? own : rate) : QString());
    }
    line.sum->setText(money(row.sum(rate)));
}

// Brings everything that depends on the draft, the status or _busy up to date. It reads state and
// changes only widgets, so it may be called after any change, as often as needed.
void EstimateDoc::refresh()
{
    // Bounded by both lists, so neither is read past its end if their lengths differ.
    for (int i = 0; i < _draft.rows().size() && i < _lines.size(); ++i)
        refreshLine(*_lines[i], i);
    _totalHours->setText(money(_draft.totalHours()));
    _total->setText(money(_draft.total()) + QStringLiteral(" ₽"));
    const QString &status = _estimate.status;
    // Tested apart from the other buttons because it is created only if the estimate was editable
    // when the frame was built.
    if (_save)
        _save->setEnabled(_draft.dirty() && !_busy && _draft.invalidFields().isEmpty());
    // Approve, show, invoice and the hint are created together, so one test covers all four.
    if (_approve) {
        // Approving sends just the ids and the action, so unsaved edits would not be part of it.
        // The button therefore stays hidden until the draft is saved, and also while there are no
        // rows.
        _approve->setVisible(status == QLatin1String("draft") && !_draft.dirty() && !_draft.rows().isEmpty());
        _approve->setEnabled(!_busy);
        _show->setVisible(status == QLatin1String("approved") && !_draft.dirty());
        _show->setEnabled(!_busy);
        // Goes away once an invoice exists, so a second one isn't offered for the same estimate.
        _invoice->setVisible(status == QLatin1String("signed") && !_estimate.invoiced);
        _invoice->setEnabled(!_busy);
        _dirtyHint->setVisible(_draft.dirty());
    }
    if (_sign) {
        _sign->setVisible(status == QLatin1String("pending_signature"));
        _sign->setEnabled(!_busy);
    }
    // The heading has no PDF button while the estimate has no rows.
    if (_pdf)
        _pdf->setToolTip(_draft.dirty()
                             ? QStringLiteral("В PDF попадёт сохранённая смета — несохранённые правки в неё не войдут")
                             : QStringLiteral("Смета в PDF: заголовок, статус и дата выгрузки"));
}

// A click handler can't co_await, so the task is handed to detach() along with a name for it.
void EstimateDoc::save()
{
    detach(saveTask(), this, QStringLiteral("estimate save"));
}

// Checks the draft, asks if the client would lose sight of the estimate, takes a copy of the rows
// and sends it through run().
QCoro::Task<void> EstimateDoc::saveTask()
{
    // The document may be destroyed during any co_await below. The guard tests false from then on,
    // and members must not be touched any more.
    const CoGuard guard(this);
    if (_busy || !_draft.invalidFields().isEmpty())
        co_return;
    if (_estimate.clientVisible) {
        auto ask
            = confirmAction(this, QStringLiteral("Смета уже у заказчика"),
                            QStringLiteral("Сохранение правок снова закроет её от заказчика до нового утверждения."),
                            QStringLiteral("Сохранить черновик"));
        const bool ok = co_await guard(ask);
        if (!ok)
            co_return;
    }
    // The rows are read after the question is answered, so they are as current as possible. If the
    // draft can't be sent, it gives the reason and nothing goes out.
    QString problem;
    const std::optional<QJsonArray> rows = _draft.toSend(&problem);
    if (!rows) {
        SnackBar::show(this, problem);
        co_return;
    }
    const QString project = _projectId;
    const QString id = _estimate.id;
    const double rate = _draft.rate();
    const QJsonArray send = *rows;
    // Taken together with the rows, with no co_await in between, so the count belongs to exactly
    // the copy being sent. If it is 5 here and 7 when the reply comes, two edits were made
    // meanwhile and are not in what was saved.
    const quint64 editsAtStart = _draft.edits();
    auto operation = [project, id, rate, send, editsAtStart, guard, this]() -> QCoro::Task<void> {
        auto call = EstimateViewState::saveDraft(project, id, rate, send);
        co_await guard(call);
        // Marked inside the operation and not after run(), because run() calls _onChanged() next
        // and the reload should find the draft already marked as saved.
        if (guard)
            _draft.markSaved(editsAtStart);
    };
    auto t = run(operation, QStringLiteral("Черновик сметы сохранён"));
    co_await guard(t);
}

void EstimateDoc::act(const QString &action)
{
    detach(actTask(action), this, QStringLiteral("estimate ") + action);
}

// The action is taken by value: act() holds a reference, which could dangle once this coroutine is
// suspended.
QCoro::Task<void> EstimateDoc::actTask(QString action)
{
    const CoGuard guard(this);
    if (_busy)
        co_return;
    // The total stored in the estimate, not the one computed from the draft, because the invoice
    // is made from what the service keeps.
    const QString amount = money(_estimate.totalPrice);
    QString title, body, confirm;
    if (action == QLatin1String("approve")) {
        title = QStringLiteral("Утвердить смету?");
        body = QStringLiteral("После утверждения её можно показать заказчику.");
        confirm = QStringLiteral("Утвердить");
    } else if (action == QLatin1String("show")) {
        title = QStringLiteral("Показать смету заказчику?");
        body = QStringLiteral("Заказчик увидит смету и сможет её подписать. Если потом её поправить, она снова "
                              "закроется до нового утверждения.");
        confirm = QStringLiteral("Показать заказчику");
    } else {
        // The buttons pass approve, show or invoice, so invoice is what remains here. A new action
        // needs its own branch, or the user would be asked about an invoice.
        title = QStringLiteral("Выставить счёт по смете?");
        body = QStringLiteral("Будет выставлен счёт на ") + amount
            + QStringLiteral(" ₽. Оплату отмечают во вкладке «Финансы».");
        confirm = QStringLiteral("Выставить счёт");
    }
    auto ask = confirmAction(this, title, body, confirm);
    const bool ok = co_await guard(ask);
    if (!ok)
        co_return;
    const QString project = _projectId;
    const QString id = _estimate.id;
    // Captures copies and not this, so it needs no guard of its own and can't touch a document
    // that is gone.
    auto operation = [project, id, action]() -> QCoro::Task<void> {
        auto call = EstimateViewState::act(project, id, action);
        co_await std::move(call);
    };
    // With an empty text run() reports no success; failures are still shown.
    auto t = run(operation, QString());
    co_await guard(t);
}

void EstimateDoc::sign()
{
    detach(signTask(), this, QStringLiteral("estimate sign"));
}

// Follows the same path as actTask(), for the client's button.
QCoro::Task<void> EstimateDoc::signTask()
{
    const CoGuard guard(this);
    if (_busy)
        co_return;
    // The client agrees to the total stored in the estimate, so that is the figure named in the
    // question.
    const QString amount = money(_estimate.totalPrice);
    auto ask = confirmAction(this, QStringLiteral("Подписать смету?"),
                             QStringLiteral("Подписывая, вы соглашаетесь с составом работ и итогом ") + amount
                                 + QStringLiteral(" ₽."),
                             QStringLiteral("Подписать"));
    const bool ok = co_await guard(ask);
    if (!ok)
        co_return;
    const QString project = _projectId;
    const QString id = _estimate.id;
    auto operation = [project, id]() -> QCoro::Task<void> {
        auto call = EstimateViewState::sign(project, id);
        co_await std::move(call);
    };
    auto t = run(operation, QStringLiteral("Смета подписана"));
    co_await guard(t);
}

// Runs one operation with the buttons disabled, then the owner's reload, and shows a failure of
// either as a message instead of passing it on. The operation is taken by value so that it lives
// in this coroutine's frame: the captures of a coroutine lambda stay in the lambda object and are
// still read after it resumes.
QCoro::Task<void> EstimateDoc::run(std::function<QCoro::Task<void>()> operation, QString success)
{
    const CoGuard guard(this);
    // Set before the first co_await, so a second click finds the buttons disabled and the tasks
    // return early.
    _busy = true;
    refresh();
    try {
        auto op = operation();
        co_await guard(op);
        // Shown before the reload. If the reload then throws, the error message follows, although
        // the operation itself went through.
        if (!success.isEmpty())
            SnackBar::show(this, success);
        if (_onChanged) {
            auto reload = _onChanged();
            co_await guard(reload);
        }
    } catch (...) {
        // With the document gone there is nothing left to report to, and even _busy below must not
        // be written.
        if (!guard)
            co_return;
        SnackBar::show(this, CaughtError::fromException(std::current_exception()).text);
    }
    // Reached after success and failure alike, so the buttons come back in both cases. The saved
    // mark is dropped only now because the reload above may still need it.
    _draft.forgetSaved();
    _busy = false;
    refresh();
}

// Writes the estimate as received, so unsaved edits are left out, as the button's tool tip says.
// Everything that throws is caught here, since an exception must not leave a Qt slot.
void EstimateDoc::exportPdf()
{
    try {
        const QString path
            = EstimatePdf::save(_estimate.asSent, _projectName, EstimateNumbers::statusLabel(_estimate.status));
        const QUrl url = QUrl::fromLocalFile(path);
        // Without a program for the file (no desktop launcher) nothing opens: say where the file is.
        const bool opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
        // The file exists by now, so a failure to open it is still reported as saved, with the
        // path.
        SnackBar::show(this,
                       opened ? QStringLiteral("PDF сохранён: ") + path
                              : QStringLiteral("PDF сохранён: ") + path
                               + QStringLiteral(". Открыть его не удалось: не найдена программа для "
                                                "просмотра PDF. Откройте файл вручную."));
    } catch (...) {
        SnackBar::show(
            this, QStringLiteral("PDF не получился: ") + CaughtError::fromException(std::current_exception()).text);
    }
}
