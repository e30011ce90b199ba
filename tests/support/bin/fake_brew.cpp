// A scripted stand-in of Homebrew for "brew install whisper-cpp": prints
// what brew prints and copies the program named by NOLVA_FAKE_BREW_PROGRAM
// beside itself as "whisper-cli". With NOLVA_FAKE_BREW_FAIL it prints that
// text on standard error instead, installs nothing and exits 1. Every call
// appends its arguments to NOLVA_FAKE_BREW_LOG when set.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QString log = qEnvironmentVariable("NOLVA_FAKE_BREW_LOG");
    if (!log.isEmpty()) {
        QFile file(log);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(args.join(QLatin1Char(' ')).toUtf8() + "\n");
    }
    if (args != QStringList{QStringLiteral("install"), QStringLiteral("whisper-cpp")}) {
        fprintf(stderr, "Error: Unknown command: %s\n", argc > 1 ? argv[1] : "");
        return 1;
    }
    printf("==> Fetching whisper-cpp\n==> Pouring whisper-cpp--1.9.1.x86_64_linux.bottle.tar.gz\n");
    fflush(stdout);
    const QString failure = qEnvironmentVariable("NOLVA_FAKE_BREW_FAIL");
    if (!failure.isEmpty()) {
        fprintf(stderr, "%s\n", failure.toUtf8().constData());
        return 1;
    }
    const QString program = qEnvironmentVariable("NOLVA_FAKE_BREW_PROGRAM");
    const QString target = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/whisper-cli");
    QFile::remove(target);
    if (program.isEmpty() || !QFile::copy(program, target)
        || !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        fprintf(stderr, "Error: could not link whisper-cpp\n");
        return 1;
    }
    printf("==> Summary\n🍺  whisper-cpp was successfully installed!\n");
    return 0;
}
