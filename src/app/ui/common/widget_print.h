#pragma once
// What a built widget tree shows, as one text: every widget's class, name,
// explicit visibility, enabled and checked state, text, tool tip, style
// sheet and dynamic properties, in the order they were made. A part built
// anew on a change gives way to the shown one when both print the same, so
// a refresh with unchanged data leaves every widget under the user's hand
// (a press, the focus, a selection) in place. A widget marked as a slot
// prints as the slot's name only: what sits there changes on its own.
#include <QString>

class QBoxLayout;
class QVBoxLayout;
class QWidget;

namespace WidgetPrint {

QString of(const QWidget *root);
void markSlot(QWidget *widget, const QString &name);

// Brings `shown` (the layout of the content on screen) to show what
// `fresh` (the same content just built) shows, part by part: a part (an
// item at the top of the layouts) that prints the same stays, another takes
// the fresh one's place (the shown one is deleted later: its own signal may
// have started this). False, and nothing moved, when the two differ in
// shape (another count or kind of items): the caller swaps the whole.
bool merge(QBoxLayout *shown, QBoxLayout *fresh);
// merge(), and where the two differ in shape `shown` takes every item of
// `fresh` in place of its own (those deleted later). `fresh` is left empty.
void settle(QBoxLayout *shown, QBoxLayout *fresh);

// While it lives, a layout pointer names a fresh layout of a holder of its
// own, so code that fills "its" layout builds aside; at its end the shown
// layout settles to what was built (settle()).
class Aside
{
public:
    explicit Aside(QVBoxLayout *&layout);
    ~Aside();
    Aside(const Aside &) = delete;
    Aside &operator=(const Aside &) = delete;

private:
    QVBoxLayout *&_layout;
    QVBoxLayout *_shown;
    QWidget *_holder;
};

} // namespace WidgetPrint
