#pragma once
// Named text styles (the Material 3 defaults) and the clean-up of LaTeX-style
// symbol commands in texts from the service or an AI.
#include <QFont>
#include <QString>

enum class TextStyle {
    DisplayLarge,
    DisplayMedium,
    DisplaySmall,
    HeadlineLarge,
    HeadlineMedium,
    HeadlineSmall,
    TitleLarge,
    TitleMedium,
    TitleSmall,
    BodyLarge,
    BodyMedium,
    BodySmall,
    LabelLarge,
    LabelMedium,
    LabelSmall,
};

class Typography
{
public:
    struct Spec
    {
        int pixelSize;
        int lineHeight;
        QFont::Weight weight;
    };

    static Spec spec(TextStyle style);
    // The application font with the style's pixel size and weight.
    static QFont font(TextStyle style);
    // Convenience: the style's font with a different size or weight.
    static QFont font(TextStyle style, int pixelSize, QFont::Weight weight);
};

// Replaces symbol commands such as \to, $\times$ or \(\leq\) with their
// Unicode characters outside inline code spans and fenced code blocks.
QString plainSymbols(const QString &text);
