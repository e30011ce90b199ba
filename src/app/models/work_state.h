#pragma once
// Work under way of one area, as a tab's rail, a card or the close question
// shows it.
#include <QString>

struct WorkState
{
    bool running = false;
    QString text;
};
