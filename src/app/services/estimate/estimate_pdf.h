#pragma once
// One estimate as a PDF document (A4, the positions as a table, a footer
// with the page count on every page) and its file in the Downloads folder.
// Static operations without state; GUI thread (fonts and the PDF writer).
#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace EstimatePdf {

// The estimate's "title", "Смета" when absent or blank.
QString titleOf(const QJsonObject &estimate);

// The font files tried, in order, for the regular and the bold face.
QStringList regularFonts();
QStringList boldFonts();
// The family of the first file of `paths` that exists and can be read,
// registered with the application's fonts; nothing when none qualifies.
std::optional<QString> font(const QStringList &paths);

// The PDF document of `estimate` exported at local time `time`. Throws
// std::runtime_error when the writer fails.
QByteArray build(const QJsonObject &estimate, const QDateTime &time, const QString &projectName,
                 const QString &statusLabel);
// "<title> — <project> — yyyy-MM-dd.pdf" with every run of \ / : * ? " < > |
// and control characters made one blank, cut to 255 bytes of UTF-8 at a
// character boundary, keeping ".pdf".
QString fileName(const QString &title, const QString &projectName, const QDateTime &time);
// The folder PDF files go to: the user's Downloads folder, created when
// missing, else the temporary folder.
QString folder();
// Builds the document for now and writes it into folder(), replacing a
// file of the same name (QSaveFile). Returns its full path; throws
// std::runtime_error with the reason when it cannot be written.
QString save(const QJsonObject &estimate, const QString &projectName, const QString &statusLabel);

// The texts of a position's works cell and of an assumption: each "₽" with
// the one blank before it becomes " руб.".
QString roubles(const QString &text);

} // namespace EstimatePdf
