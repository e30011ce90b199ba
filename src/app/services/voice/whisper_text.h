#pragma once
// Plain routines of the local recognition with whisper.cpp: the choice of
// the program among found files, its command line, its progress lines, and
// the cleaning of its text output. No state.
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace WhisperText {

// Program names, best first; the last two are deprecated.
const QStringList &programNames();
// The best program among paths, "" when none has a known name.
QString pickWhisperBinary(const QStringList &paths);
// The file is named "main" or "main.exe" (older builds).
bool isDeprecatedWhisperName(const QString &path);
// The command line after the program.
QStringList whisperArgs(const QString &language, const QString &modelPath, int threads, const QString &inputPath);
// Processors minus two, within 2..8.
int whisperThreads();
int whisperThreads(int processors);
// The fraction of a "progress = N%" line, within 0..1.
std::optional<double> parseWhisperProgress(const QString &line);
// The last 8 non-blank lines, trimmed.
QString lastOutputLines(const QString &text);
// The recognised words of the program's output, without diagnostics,
// time stamps and phantom phrases, joined by single blanks.
QString cleanTranscript(const QString &output);
// The text without the phrases the model makes up on silence.
QString stripHallucinations(const QString &text);
// "осталось ~…" from the time spent and the fraction done; "" when unknown.
QString transcribeEta(std::chrono::milliseconds elapsed, double fraction);

} // namespace WhisperText
