#pragma once
// What the documents-from-code banner of a project shows, derived from its
// job: texts, tone and the progress bar. A value that the widget renders.
#include <QString>

class CodeDocsRun;

struct CodeDocsBannerView
{
    enum class Tone { Work, Failed, Saved };
    bool visible = false;
    Tone tone = Tone::Work;
    QString title;
    QString detail; // the grey second line; "" hides it
    bool bar = false;
    double progress = 0;

    static CodeDocsBannerView of(const CodeDocsRun &run);
    // Progress in whole per cent, halves away from zero.
    static int percent(double progress);
};
