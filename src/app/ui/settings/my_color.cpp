/*
 * Lets the user pick a colour for a key from a palette and stores it through UserColors.
 * pickMyColor is one coroutine: it fills in what the caller does not know, shows the swatches,
 * waits for the dialog and then saves. MyColorTile is the settings row around it: it loads its
 * colour and palette on first show, hands both to the dialog and repaints its disc with the colour
 * that comes back. A failed load is silent, while a failed save is told in the snack bar.
 */
#include "ui/settings/my_color.h"
#include "ui/common/telemetry_watch.h"

#include "core/async.h"
#include "services/api/error_text.h"
#include "services/settings/user_colors.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
#include "ui/common/snack_bar.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kSwatch = 28;

// A round swatch of the palette; a white check mark on the current colour.
class Swatch : public QToolButton
{
public:
    Swatch(const QString &color, bool current) : _color(colorFromHex(color)), _current(current)
    {
        setObjectName(QStringLiteral("color-picker.swatch.") + color);
        setToolTip(color);
        setFixedSize(kSwatch, kSwatch);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(color);
        // Exposes the mark as a dynamic property as well, so it can be read from outside through
        // QObject without knowing this local class.
        setProperty("current", current);
    }
    bool marked() const { return _current; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        // Drawn one pixel inside the widget, so the antialiased edge and the focus ring, which
        // follows the same ellipse, are not cut off at the border.
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        if (_current) {
            QPen pen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            QPainterPath tick;
            // The tick is given in fractions of the size and scales with it: at 28 px it starts
            // near (7.8, 14.6), turns near (12.3, 19) and ends near (20.2, 10.1).
            tick.moveTo(width() * 0.28, height() * 0.52);
            tick.lineTo(width() * 0.44, height() * 0.68);
            tick.lineTo(width() * 0.72, height() * 0.36);
            p.drawPath(tick);
        }
        if (hasFocus()) {
            p.setPen(QPen(palette().highlight().color(), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        }
    }

private:
    QColor _color;
    bool _current;
};

QPixmap disc(const QColor &color, int radius)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is allocated in device pixels but painted in logical ones. Radius 12 on a screen
    // with ratio 2 gives 48 by 48 device pixels, which still take 24 by 24 in the layout and stay
    // sharp.
    QPixmap pixmap(QSize(radius * 2, radius * 2) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, radius * 2, radius * 2));
    return pixmap;
}

} // namespace

QCoro::Task<std::optional<QString>> pickMyColor(QWidget *context, QString key, QString current, QStringList palette,
                                                QString title)
{
    // The context can be destroyed during either wait on the service, so after those waits it is
    // reached through this pointer only.
    const QPointer<QWidget> alive(context);
    // One missing value is enough to ask the service, but a value the caller did give is kept and
    // not replaced by the loaded one.
    if (palette.isEmpty() || current.isEmpty()) {
        try {
            auto asking = UserColors::load(key);
            const UserColors::Choice known = co_await std::move(asking);
            if (palette.isEmpty())
                palette = known.palette;
            if (current.isEmpty())
                current = known.current;
        } catch (...) {
            // Goes on with what the caller gave.
        }
    }
    if (!alive)
        co_return std::nullopt;

    auto *dialog = new QDialog(context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("color-picker"));
    dialog->setWindowTitle(title.isEmpty() ? QStringLiteral("Мой цвет проекта в календаре") : title);
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(dialog->windowTitle(), TextStyle::TitleMedium));
    auto *swatches = new QWidget();
    swatches->setObjectName(QStringLiteral("color-picker.swatches"));
    swatches->setFixedWidth(320);
    auto *flow = new FlowLayout(swatches, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    // Shared with the click handlers because the dialog deletes itself on close: the choice has to
    // outlive it and still be readable after the wait.
    auto chosen = std::make_shared<QString>();
    for (const QString &entry : std::as_const(palette)) {
        // Hex digits may differ in case between the palette and the stored colour; "#ff8800" still
        // marks the swatch "#FF8800".
        auto *swatch = new Swatch(entry, entry.compare(current, Qt::CaseInsensitive) == 0);
        QObject::connect(swatch, &QToolButton::clicked, dialog,
                         Telemetry::on(QStringLiteral("color-picker.pick"), [dialog, chosen, entry] {
                             *chosen = entry;
                             dialog->accept();
                         }));
        flow->addWidget(swatch);
    }
    column->addWidget(swatches);
    QLabel *note = build::note(QStringLiteral("Только для вас — на всех ваших устройствах одинаковый."));
    note->setFixedWidth(320);
    column->addWidget(note);
    QPushButton *close
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("color-picker.close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(close, 0, Qt::AlignRight);

    TelemetryWatch::nameDialog(dialog, QStringLiteral("color-picker"));
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await std::move(waiting);
    // Leaving by the close button or Escape gives a code other than Accepted, so nothing is saved.
    if (end.deleted || end.code != QDialog::Accepted || chosen->isEmpty())
        co_return std::nullopt;
    try {
        auto storing = UserColors::save(key, *chosen);
        // The caller gets the colour that the save returned, which need not be spelled like the
        // palette entry.
        const QString stored = co_await std::move(storing);
        co_return stored;
    } catch (...) {
        if (alive)
            SnackBar::show(alive, QStringLiteral("Цвет не сохранился: ") + errorText(std::current_exception()));
        co_return std::nullopt;
    }
}

MyColorTile::MyColorTile(QString key, QString title, QWidget *parent)
    : QFrame(parent), _key(std::move(key)), _title(std::move(title))
{
    setObjectName(QStringLiteral("color.tile"));
    _swatch = new QLabel();
    _swatch->setObjectName(QStringLiteral("color.swatch"));
    _swatch->setFixedSize(24, 24);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(build::label(QStringLiteral("Мой цвет проекта в календаре"), TextStyle::BodyLarge));
    texts->addWidget(build::note(QStringLiteral(
        "Встречи и задачи проекта в календаре «Didavuze» — этим цветом. Только для вас, на всех ваших устройствах.")));
    _change = build::button(build::Button::Text, QStringLiteral("Сменить"), QStringLiteral("color.open"));
    connect(_change, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("color.open"), [this] {
                detach(change(), this, QStringLiteral("colour change"));
            }));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->addWidget(_swatch, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(_change, 0, Qt::AlignVCenter);
    redraw();
}

void MyColorTile::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (_loaded)
        return;
    // Set before the load starts, so hiding and showing the row again during the load does not
    // start a second one. It also stays set after a failure.
    _loaded = true;
    detach(load(), this, QStringLiteral("colour load"));
}

QCoro::Task<void> MyColorTile::load()
{
    const CoGuard guard(this);
    UserColors::Choice choice;
    try {
        auto asking = UserColors::load(_key);
        choice = co_await guard(asking);
    } catch (...) {
        guard.check();
        // The row keeps its empty colour and palette. pickMyColor sees them empty and asks the
        // service itself when the user presses the button.
        co_return;
    }
    guard.check();
    _current = choice.current;
    _palette = choice.palette;
    redraw();
}

QCoro::Task<void> MyColorTile::change()
{
    const CoGuard guard(this);
    auto picking = pickMyColor(this, _key, _current, _palette, _title);
    const std::optional<QString> color = co_await guard(picking);
    if (!color)
        co_return;
    // Only the colour is taken over; _palette stays as load left it, so after a failed load the
    // dialog asks for the palette at each opening.
    _current = *color;
    redraw();
}

void MyColorTile::redraw()
{
    _swatch->setPixmap(disc(colorFromHex(_current), 12));
    _swatch->setToolTip(_current);
    // Sent on each redraw, also when the same colour was picked again. The one from the
    // constructor comes before anyone can have connected to the row.
    Q_EMIT changed();
}
