// A scripted stand-in of whisper.cpp's whisper-cli. "-h" prints the first
// line of the real program's usage on standard error. A run appends its arguments (one per
// line, then a blank line) to "<scenario>/runs" and the size of the "-f"
// input to "<scenario>/inputs", then replays the scenario named by
// NOLVA_FAKE_WHISPER (a folder):
//   stdout, stderr   bytes written to the streams (standard error first)
//   exit             the exit code (default 0)
//   probe-stdout, probe-stderr, probe-exit   the same for "-h"
// Without a scenario a run prints "Привет, мир" and exits 0.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

QByteArray readFile(const QString &path, bool *found = nullptr)
{
    QFile file(path);
    const bool ok = file.open(QIODevice::ReadOnly);
    if (found)
        *found = ok;
    return ok ? file.readAll() : QByteArray();
}

void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(bytes);
}

void put(FILE *stream, const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

int exitCode(const QString &path, int fallback)
{
    bool found = false;
    const QByteArray text = readFile(path, &found).trimmed();
    return found ? text.toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QString scenario = qEnvironmentVariable("NOLVA_FAKE_WHISPER");
    auto at = [&](const char *name) { return scenario + QLatin1Char('/') + QLatin1String(name); };

    if (args == QStringList{QStringLiteral("-h")}) {
        bool out = false;
        bool err = false;
        const QByteArray probeOut = scenario.isEmpty() ? QByteArray() : readFile(at("probe-stdout"), &out);
        const QByteArray probeErr = scenario.isEmpty() ? QByteArray() : readFile(at("probe-stderr"), &err);
        if (!out && !err) {
            put(stderr,
                "\nusage: whisper-cli [options] file0 file1 ...\nsupported audio formats: flac, mp3, ogg, wav\n");
            return 0;
        }
        put(stderr, probeErr);
        put(stdout, probeOut);
        return exitCode(at("probe-exit"), 0);
    }
    if (scenario.isEmpty()) {
        put(stdout, "Привет, мир\n");
        return 0;
    }
    append(at("runs"), args.join(QLatin1Char('\n')).toUtf8() + "\n\n");
    const qsizetype input = args.indexOf(QStringLiteral("-f"));
    if (input >= 0 && input + 1 < args.size()) {
        const QFileInfo info(args.at(input + 1));
        append(at("inputs"), (info.exists() ? QByteArray::number(info.size()) : QByteArray("missing")) + "\n");
    }
    put(stderr, readFile(at("stderr")));
    put(stdout, readFile(at("stdout")));
    return exitCode(at("exit"), 0);
}
