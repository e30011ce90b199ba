#pragma once
// What the stand-up pages share: the page frame with its title bar, pages
// pushed onto the root navigator (the opener hears when one closes), the
// snack, the meeting link, meet now, titled sections, link texts, the
// agenda and the router of stand-up link paths. GUI thread only.
#include "models/standup_records.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// A stand-up page: a title bar (back, title, actions) over a body. The
// telemetry layer named by `layer` is open while the page lives.
class StandupPage : public QWidget
{
    Q_OBJECT
public:
    StandupPage(const QString &layer, const QString &objectName, QWidget *parent = nullptr);
    ~StandupPage() override;

    void setTitle(const QString &title);
    QString title() const;
    // Adds a widget at the end of the title bar.
    void addAction(QWidget *action);
    QVBoxLayout *body() const { return _body; }
    // Closes the page: pops it when it is the navigator's top, else deletes it.
    void close();

protected:
    // The back button; closes the page unless a page has more to do first.
    virtual void back() { close(); }

private:
    QString _layer;
    QLabel *_title = nullptr;
    QHBoxLayout *_actions = nullptr;
    QVBoxLayout *_body = nullptr;
};

// Cards in two columns at `threshold` logical pixels of width or more (the
// right one `rightWidth` wide), else in one list in the narrow order. The
// cards are moved, never rebuilt.
class StandupColumns : public QWidget
{
    Q_OBJECT
public:
    StandupColumns(int threshold, int rightWidth, QWidget *parent = nullptr);

    void setCards(const QList<QWidget *> &left, const QList<QWidget *> &right, const QList<QWidget *> &narrow);
    bool wide() const { return _wide; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(bool wide);

    int _threshold;
    int _rightWidth;
    bool _wide = false;
    bool _arranged = false;
    QList<QWidget *> _left, _right, _narrow;
    QStackedLayout *_stack = nullptr;
    QVBoxLayout *_leftColumn = nullptr;
    QVBoxLayout *_rightColumn = nullptr;
    QVBoxLayout *_oneColumn = nullptr;
    QWidget *_wideView = nullptr;
    QWidget *_narrowView = nullptr;
    QScrollArea *_rightScroll = nullptr;
};

namespace StandupUi {

// Pushes `page` onto the root navigator; `onClosed` runs (while `context`
// lives) once the page has gone. Without a navigator the page is dropped
// and `onClosed` runs at once.
void push(QWidget *page, QObject *context = nullptr, std::function<void()> onClosed = {});
// A short message at the bottom of anchor's window.
void snack(QWidget *anchor, const QString &text);
// Puts the meeting link on the clipboard and says so.
void copyLink(QWidget *anchor, const QString &meetingId);
// Opens the meeting's web page in the browser; false when it could not.
bool openMeetingInBrowser(const QString &meetingId);
// Starts a meeting of the team now and opens its page (joining it); a
// failure is a snack over `context`. `done` runs (while context lives) when
// that page has closed or the start failed.
void meetNow(QWidget *context, const QString &teamId, std::function<void()> done = {});
// Opens what a stand-up link path names; anything else does nothing.
void openStandupLink(const QString &link);

// A titled card; children go into its layout after the title.
QFrame *section(const QString &title, const QString &objectName = {});
QVBoxLayout *sectionLayout(QFrame *section);
// An underlined text that runs `tap` on a click.
QLabel *link(const QString &text, std::function<void()> tap, const QString &objectName = {});
// The agenda of a meeting: who promised what by this meeting and what was done.
QWidget *agenda(const QList<AgendaPerson> &agenda);
// What agenda() draws, as one comparable value.
QByteArray agendaStamp(const QList<AgendaPerson> &agenda);
// Deletes every item of a layout (widgets later, so a sender survives its signal).
void clear(QLayout *layout);
// A wrapped label.
QLabel *text(const QString &text, const QColor &color = {}, bool bold = false);

} // namespace StandupUi

class QAbstractButton;
namespace StandupUi {
// Records a click under `id` before `action` runs.
void onClick(QAbstractButton *button, const QString &id, std::function<void()> action);
} // namespace StandupUi
