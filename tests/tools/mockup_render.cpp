// SPDX-License-Identifier: GPL-3.0-or-later
// mockup-render <document.json> <folder>: draws every screen of a prototype
// document in its device frame, as the viewer shows it, to
// "<folder>/<n>-<screen id>.png" at twice the frame's size. For golden
// files and screenshots; runs offscreen unless a platform is named.
#include "core/state_error.h"
#include "services/prototype/mockup_doc.h"
#include "ui/prototype/mockup_view.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "mockup-render: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return fail(QStringLiteral("usage: mockup-render <document.json> <folder>"));
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(args[1], file.errorString()));
    MockupDoc doc;
    try {
        doc = MockupDoc::parse(file.readAll());
    } catch (const StateError &e) {
        return fail(e.message());
    }
    QDir out(args[2]);
    if (!out.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("cannot make %1").arg(args[2]));

    MockupView view;
    view.resize(1400, 1000);
    view.show();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    for (std::size_t i = 0; i < doc.screens.size(); ++i) {
        MockupViewInputs in;
        in.doc = &doc;
        in.screenId = doc.screens[i]->id;
        in.onGoto = [](const QString &) {};
        in.wholePages = true;
        view.setInputs(in);
        for (int round = 0; round < 6; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        // Ids are outside text: only safe letters reach the file name.
        QString name = doc.screens[i]->id;
        name.replace(unsafe, QStringLiteral("_"));
        const QString path = out.filePath(QStringLiteral("%1-%2.png").arg(QString::number(i + 1), name.left(60)));
        if (!view.capture().save(path, "PNG"))
            return fail(QStringLiteral("cannot write %1").arg(path));
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
