/*
 * Turns file paths, settings and raw program text into the values a whisper.cpp run needs, and its
 * output into clean words. Before a run, the best ranked program is picked and its arguments
 * built; while it runs, progress lines become fractions and a remaining time; afterwards the
 * output loses diagnostics, time stamps and made-up phrases, in that order. The routines share
 * nothing but constant lists and patterns, built on first use, so calls may come in whatever
 * order.
 */
#include "services/voice/whisper_text.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace WhisperText {

// The position in this list is the rank that pickWhisperBinary() compares, so the order matters.
// Names must be lower case, because lastSegment() lowers the file name before the lookup.
const QStringList &programNames()
{
    static const QStringList names{QStringLiteral("whisper-cli"), QStringLiteral("whisper-cli.exe"),
                                   QStringLiteral("whisper-cpp"), QStringLiteral("whisper-cpp.exe"),
                                   QStringLiteral("main"),        QStringLiteral("main.exe")};
    return names;
}

namespace {

// Takes both separators, so Windows paths work too. With neither present the cut is -1 and the
// whole string is taken.
QString lastSegment(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1).toLower();
}

// Compared case-sensitively with the start of a trimmed line in cleanTranscript(); a matching line
// is dropped whole.
const QStringList &diagnosticPrefixes()
{
    static const QStringList prefixes{QStringLiteral("whisper_"), QStringLiteral("main:"), QStringLiteral("ggml_"),
                                      QStringLiteral("system_info:"), QStringLiteral("output_")};
    return prefixes;
}

// One alternation of all phrases, compiled once. The tail also swallows blanks, dots, exclamation
// marks and ellipses after a phrase, so "Thanks for watching!!!" leaves no stray marks.
const QRegularExpression &phantoms()
{
    static const QRegularExpression pattern = [] {
        const QStringList phrases{
            QStringLiteral("Продолжение следует"),
            QStringLiteral("Субтитры сделал Vorbukan"),
            QStringLiteral("Субтитры создавал Vorbukan"),
            QStringLiteral("Субтитры делал Vorbukan"),
            QStringLiteral("Редактор субтитров Е.Трувельская"),
            QStringLiteral("Корректор Л.Мушарина"),
            QStringLiteral("Спасибо за просмотр"),
            QStringLiteral("Подписывайтесь на канал"),
            QStringLiteral("Thank you for watching"),
            QStringLiteral("Thanks for watching"),
            QStringLiteral("Subtitles by the Amara.org community"),
        };
        QStringList escaped;
        // Some phrases contain dots, which would match any character unescaped.
        for (const QString &phrase : phrases)
            escaped << QRegularExpression::escape(phrase);
        return QRegularExpression(
            QStringLiteral("(?:") + escaped.join(QLatin1Char('|')) + QStringLiteral(")[\\s.!\u2026]*"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    }();
    return pattern;
}

} // namespace

QString pickWhisperBinary(const QStringList &paths)
{
    QString best;
    // One past the worst rank, so the first known name wins over nothing.
    qsizetype bestRank = programNames().size();
    for (const QString &path : paths) {
        const qsizetype rank = programNames().indexOf(lastSegment(path));
        // A strict comparison keeps the earlier path among equal names. For /a/main and then
        // /b/whisper-cli the ranks are 4 and 0, so the second replaces the first.
        if (rank >= 0 && rank < bestRank) {
            best = path;
            bestRank = rank;
        }
    }
    return best;
}

bool isDeprecatedWhisperName(const QString &path)
{
    const QString name = lastSegment(path);
    return name == QLatin1String("main") || name == QLatin1String("main.exe");
}

// A blank language becomes "auto". -pp makes the program print the lines that
// parseWhisperProgress() reads, -nt turns time stamps off, and -mc 0 carries no earlier text into
// the next stretch of speech.
QStringList whisperArgs(const QString &language, const QString &modelPath, int threads, const QString &inputPath)
{
    const QString code = language.trimmed();
    QStringList args{QStringLiteral("-m"),  modelPath,
                     QStringLiteral("-f"),  inputPath,
                     QStringLiteral("-l"),  code.isEmpty() ? QStringLiteral("auto") : code,
                     QStringLiteral("-nt"), QStringLiteral("-pp"),
                     QStringLiteral("-mc"), QStringLiteral("0")};
    // Zero or less leaves the thread count to the program.
    if (threads > 0)
        args << QStringLiteral("-t") << QString::number(threads);
    return args;
}

int whisperThreads(int processors)
{
    // 4 processors give 2 threads, 8 give 6 and 16 give 8; a single one gives -1, raised to 2.
    return std::clamp(processors - 2, 2, 8);
}

int whisperThreads()
{
    return whisperThreads(QThread::idealThreadCount());
}

std::optional<double> parseWhisperProgress(const QString &line)
{
    // Not anchored, so text before the word does not matter: "progress =  35%" gives 0.35, and
    // 250% is cut to 1.
    static const QRegularExpression pattern(QStringLiteral("progress\\s*=\\s*(\\d+)\\s*%"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    // Digits beyond a double's range still read as "more than all".
    bool ok = false;
    const double percent = match.captured(1).toDouble(&ok);
    return std::clamp(ok ? percent / 100.0 : 1.0, 0.0, 1.0);
}

QString lastOutputLines(const QString &text)
{
    QStringList kept;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept << trimmed;
    }
    // Ten kept lines start at index 2; with fewer than eight the lower bound of 0 keeps them all.
    return kept.mid(std::max<qsizetype>(0, kept.size() - 8)).join(QLatin1Char('\n'));
}

QString cleanTranscript(const QString &output)
{
    static const QRegularExpression leadingBracket(QStringLiteral("^\\[[^\\]]*\\]\\s*"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList words;
    for (const QString &raw : output.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (std::any_of(diagnosticPrefixes().begin(), diagnosticPrefixes().end(),
                        [&](const QString &prefix) { return line.startsWith(prefix); }))
            continue;
        // One leading bracket goes, such as "[00:00:00.000 --> 00:00:02.000]". A line that is
        // nothing but a bracket ends up empty and adds no words.
        const QRegularExpressionMatch bracket = leadingBracket.match(line);
        if (bracket.hasMatch())
            line = line.mid(bracket.capturedLength()).trimmed();
        words << line.split(blanks, Qt::SkipEmptyParts);
    }
    // Phrases are removed after joining, so one that was broken across two lines is still
    // recognised.
    return stripHallucinations(words.join(QLatin1Char(' ')));
}

QString stripHallucinations(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString out = text;
    // A blank takes the phrase's place so that the words around it do not run together; the next
    // step squeezes the surplus blanks.
    out.replace(phantoms(), QStringLiteral(" "));
    out.replace(blanks, QStringLiteral(" "));
    return out.trimmed();
}

QString transcribeEta(std::chrono::milliseconds elapsed, double fraction)
{
    // The negated comparison also rejects NaN. Below 5 percent the estimate is withheld, which
    // also keeps zero out of the division.
    if (!(fraction >= 0.05) || fraction >= 1)
        return {};
    const double spent = double(elapsed.count());
    // Assumes a steady pace: 30000 ms spent at 0.25 means 120000 in all, so 90000 remain and the
    // text says 1:30.
    const qint64 remainingMs = qint64(std::llround(spent / fraction - spent));
    const qint64 seconds = remainingMs / 1000;
    if (seconds <= 2)
        return {};
    if (seconds < 60)
        return QStringLiteral("осталось ~%1 с").arg(seconds);
    // Minutes run on past 59, so 3700 seconds read 61:40; the seconds are padded to two digits.
    return QStringLiteral("осталось ~%1:%2")
        .arg(QString::number(seconds / 60), QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

} // namespace WhisperText
