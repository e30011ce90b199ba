/*
 * Turns a job's stage, progress and texts into a plain value for a widget to render. An idle job
 * returns the default, invisible view at once; each other stage first sets its title, then reaches
 * the shared tail that sets visibility, bar and progress.
 */
#include "services/documents/code_docs_banner_view.h"

#include "services/documents/code_docs_run.h"

#include <cmath>

int CodeDocsBannerView::percent(double progress)
{
    return int(std::round(progress * 100));
}

CodeDocsBannerView CodeDocsBannerView::of(const CodeDocsRun &run)
{
    CodeDocsBannerView view;
    const QString head = QStringLiteral("🧩 Документы из кода");
    switch (run.stage()) {
    case CodeDocsStage::idle:
        return view;
    case CodeDocsStage::failed:
        view.tone = Tone::Failed;
        view.title = head + QStringLiteral(": ") + run.stageText().toLower();
        view.detail = run.error();
        break;
    case CodeDocsStage::review:
        view.title = head + QStringLiteral(": агент закончил — посмотрите и отметьте, что записать");
        break;
    case CodeDocsStage::saved:
        view.tone = Tone::Saved;
        view.title = head + QStringLiteral(": записано в проект — посмотрите итог");
        break;
    // The stages still at work land here and keep the default Work tone, as review does.
    default: {
        // One arg() call fills all three places in a single pass, so a "%1" inside the stage text
        // stays as it is.
        view.title
            = QStringLiteral("%1 — %2% · %3").arg(head, QString::number(percent(run.progress())), run.stageText());
        QStringList parts;
        if (!run.points().isEmpty())
            parts << QStringLiteral("готово: %1 из %2")
                         .arg(QString::number(run.done().size()), QString::number(run.points().size()));
        if (!run.stepLine().isEmpty())
            parts << run.stepLine();
        view.detail = parts.join(QStringLiteral(" · "));
    }
    }
    view.visible = true;
    view.bar = run.active();
    view.progress = run.progress();
    return view;
}
