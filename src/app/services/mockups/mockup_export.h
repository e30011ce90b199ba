#pragma once
// Writing a prototype version out of the program: a file written whole or
// not at all (QSaveFile: a failed write leaves the old file as it was), and
// the PDF of framed screens, one A4 page per image with an optional header
// line in the first usable TrueType font. GUI thread only (fonts).
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QPdfWriter;
class QPainter;
class QSaveFile;

namespace MockupExport {

// Replaces the file with the bytes; throws StateError with the reason.
void writeWhole(const QString &path, const QByteArray &bytes);

// The header font files, tried in order.
QStringList fontFiles();
void setFontFilesForTests(std::optional<QStringList> files);
// The first font file that exists and loads as a TrueType font; none otherwise.
std::optional<QFont> headerFont();

} // namespace MockupExport

// One PDF file being written page by page; nothing replaces the target
// until finish() succeeds. Each page image may be dropped once added.
class MockupPdf
{
public:
    static constexpr double margin = 16.0; // points
    // Throws StateError when the target cannot be written. `site` is the
    // header's right text; without a font the pages have no header.
    MockupPdf(const QString &path, QString site, std::optional<QFont> font);
    ~MockupPdf();
    MockupPdf(const MockupPdf &) = delete;
    MockupPdf &operator=(const MockupPdf &) = delete;

    void addPage(const QString &header, const QImage &image);
    int pages() const { return _pages; }
    // Ends the document and puts it in place; throws StateError on failure.
    void finish();

private:
    std::unique_ptr<QSaveFile> _file;
    std::unique_ptr<QPdfWriter> _writer;
    std::unique_ptr<QPainter> _painter;
    QString _site;
    std::optional<QFont> _font;
    int _pages = 0;
};
