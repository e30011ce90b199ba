// Cards whose refresh moves a selection: the commits of the repository
// panel of "Файлы", its branch chosen anew on every refresh (as a click on
// another branch chip or a changed work branch does).
#include "sweep/sweep_app.h"
#include "sweep/sweep_probe.h"
#include "sweep/sweep_rows.h"

#include "services/repository/repo_history_state.h"
#include "ui/repository/repo_history.h"

#include <QPushButton>

namespace SweepRows {

QList<SweepRow> selectionCards()
{
    QList<SweepRow> out;
    SweepRow history;
    history.name = QStringLiteral("card/p1/repo-history");
    history.kind = SweepKind::Card;
    history.project = QStringLiteral("p1");
    history.reach = [](SweepApp &app) {
        app.project(QStringLiteral("p1"));
        app.selectTab(QStringLiteral("p1"), app.otherTab(QStringLiteral("p1"), ProjectTabId::Files));
        app.settle();
    };
    history.open = [](SweepApp &app) -> QWidget * {
        QWidget *page = app.selectTab(QStringLiteral("p1"), ProjectTabId::Files);
        if (!page || !click(page, QStringLiteral("files.view.repo")) || !click(page, QStringLiteral("repo.view.1")))
            return nullptr;
        RepoHistory *shown = nullptr;
        app.waitFor([&] {
            shown = page->findChild<RepoHistory *>();
            return shown && shown->isVisible() && shown->state()->mainChips().size() > 1
                && shown->findChild<QPushButton *>(QStringLiteral("history.branch"));
        });
        return shown;
    };
    history.refresh = [](SweepApp &, QWidget *shown) {
        auto *view = qobject_cast<RepoHistory *>(shown);
        if (!view)
            return;
        RepoHistoryState *state = view->state();
        const QStringList chips = state->mainChips();
        if (!chips.isEmpty())
            state->select(chips.at((chips.indexOf(state->ref()) + 1) % chips.size()));
        SweepProbe::refresh(shown);
    };
    out << history;
    return out;
}

} // namespace SweepRows
