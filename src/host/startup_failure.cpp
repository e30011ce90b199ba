/*
 * Writes the error to stderr before opening a modal box, so the message is out even while the box
 * waits.
 */
#include "startup_failure.h"

#include <QMessageBox>
#include <QTimer>
#include <cstdio>

int StartupFailure::show(const QString &error)
{
    std::fprintf(stderr, "Nolva Helper could not start: %s\n", error.toUtf8().constData());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Nolva Helper"),
                    QStringLiteral("Nolva Helper не удалось запустить."), QMessageBox::Close);
    box.setObjectName(QStringLiteral("startup.failure"));
    box.setInformativeText(error.isEmpty() ? QStringLiteral("Неизвестная ошибка при запуске.") : error);
    // The timer fires only once exec() runs the event loop; calling done() before exec() would not
    // close the box.
    if (qEnvironmentVariable("NOLVA_FAILURE_BOX_AUTOCLOSE") == QLatin1String("1"))
        QTimer::singleShot(0, &box, [&box] { box.done(QMessageBox::Close); });
    box.exec();
    return 1;
}
