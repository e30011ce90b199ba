// Frame times of scrolling a view end to end, for the benchmarks of long
// screens and their plain-list floors.
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace bench {

// One frame per `step` pixels: the scroll bar moved, events run and the
// viewport painted; milliseconds each.
inline std::vector<double> scrollFrames(QAbstractScrollArea *area, int step)
{
    std::vector<double> frames;
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(0);
    QApplication::processEvents();
    area->viewport()->repaint();
    for (int y = step; y - step < bar->maximum(); y += step) {
        QElapsedTimer f;
        f.start();
        bar->setValue(std::min(y, bar->maximum()));
        QApplication::processEvents();
        area->viewport()->repaint();
        frames.push_back(double(f.nsecsElapsed()) / 1e6);
    }
    return frames;
}

} // namespace bench
