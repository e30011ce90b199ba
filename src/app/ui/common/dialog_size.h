#pragma once
// Dialog sizes. A size a dialog asks for is the size it prefers: it opens
// at that size capped to the available area of its parent's screen (less
// the window frame), and what does not fit then scrolls in its body while
// its buttons stay in view. awaitDialog opens every dialog through open
// below; a dialog opened another way uses it too.
//
//   auto *column = new QVBoxLayout(dialog);
//   column->addWidget(DialogSize::scrollingBody(body), 1);
//   column->addLayout(buttons);
//   DialogSize::fit(dialog, QSize(900, 760));
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QScrollArea;
class QWidget;

namespace DialogSize {

// The part of the screen a window over `widget` may take: the available
// geometry of the screen its parent window is on (its own screen without a
// parent, the primary one without either).
QRect availableArea(const QWidget *widget);

// `preferred` bounded by `available` less `frame`; never below 1 x 1.
QSize capped(const QSize &preferred, const QRect &available, const QMargins &frame = {});

// The window frame a dialog over `widget` is likely to get: its parent
// window's, once that is shown.
QMargins frameOf(const QWidget *widget);

// Gives `dialog` its size: `preferred` capped to its screen. Without a
// preferred size a dialog that was resized keeps its size, capped; one
// that was not is left to its layout (at most 2/3 of the screen).
void fit(QWidget *dialog, const QSize &preferred = {});

// The size `dialog` asks for when `body`, a row of its layout, is
// `bodySize`: the rest of the dialog as its layout wants it, around it.
QSize withBody(const QWidget *dialog, const QWidget *body, const QSize &bodySize);

// Places a sized dialog that is neither shown nor moved yet over the
// middle of its parent window, its frame inside the screen.
void place(QWidget *dialog);

// fit, place and QDialog::open: how a dialog not awaited is opened.
void open(QDialog *dialog);

// Keeps `dialog` as tall as its content at its width, up to its screen,
// whenever its layout changes: for a dialog whose rows arrive after it
// opened (a spinner first, then the loaded rows). Wider content than the
// screen's height leaves the dialog at the screen's height.
void followContent(QWidget *dialog);

// A frameless scroll area around `body`: the body lays out at the area's
// width (height for width) and scrolls vertically; horizontally only where
// its minimum width does not fit.
QScrollArea *scrollingBody(QWidget *body, const QString &objectName = {});

} // namespace DialogSize
