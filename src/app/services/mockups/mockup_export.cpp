/*
 * Puts finished bytes and paged PDFs on disk through QSaveFile, so the target path changes only
 * when a commit succeeds. Failures surface as StateError carrying the path and a reason. The PDF
 * class stacks a painter on a writer on a save file and has to take them apart in that order.
 * Pages are drawn one after another and finish() commits them, while destruction without finish()
 * discards the output. The header font is looked up separately and handed to the constructor.
 */
#include "services/mockups/mockup_export.h"

#include "core/state_error.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace {

// One function-local static shared by the setter and the reader. Nullopt means the built-in list
// applies, while an engaged but empty list means there are no fonts to try.
std::optional<QStringList> &fontOverride()
{
    static std::optional<QStringList> files;
    return files;
}

QString writeFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("не удалось записать %1: %2").arg(path, reason);
}

} // namespace

namespace MockupExport {

void writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StateError(writeFailure(path, file.errorString()));
    // A short write counts as a failure too. The reason is copied before cancelWriting(), so the
    // cleanup cannot affect the text.
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw StateError(writeFailure(path, reason));
    }
    if (!file.commit())
        throw StateError(writeFailure(path, file.errorString()));
}

QStringList fontFiles()
{
    if (fontOverride())
        return *fontOverride();
    return {QStringLiteral("/System/Library/Fonts/Supplemental/Arial.ttf"),
            QStringLiteral("C:\\Windows\\Fonts\\arial.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
            QStringLiteral("/usr/share/fonts/dejavu/DejaVuSans.ttf")};
}

void setFontFilesForTests(std::optional<QStringList> files)
{
    fontOverride() = std::move(files);
}

std::optional<QFont> headerFont()
{
    // Each file is registered once; a file that failed is tried again only
    // when it changes.
    static QHash<QString, QString> families;
    for (const QString &path : fontFiles()) {
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        // Size and modification time are part of the key, so a file replaced under the same path
        // is loaded again.
        const QString key = path + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n')
            + QString::number(info.lastModified().toMSecsSinceEpoch());
        if (!families.contains(key)) {
            QFile file(path);
            QString family;
            if (file.open(QIODevice::ReadOnly)) {
                // At most 64 MiB is read. The signature below needs its explicit length of 4
                // because it contains zero bytes.
                const QByteArray bytes = file.read(64LL * 1024 * 1024);
                // TrueType outlines: version 1.0 or "true".
                const bool trueType = bytes.startsWith(QByteArray("\x00\x01\x00\x00", 4)) || bytes.startsWith("true");
                if (trueType) {
                    const int id = QFontDatabase::addApplicationFontFromData(bytes);
                    if (id >= 0)
                        family = QFontDatabase::applicationFontFamilies(id).value(0);
                }
            }
            // A failure is stored as an empty family, which the check below skips without reading
            // the file again.
            families.insert(key, family);
        }
        const QString family = families.value(key);
        if (family.isEmpty())
            continue;
        QFont font(family);
        font.setPointSizeF(9);
        return font;
    }
    return std::nullopt;
}

} // namespace MockupExport

MockupPdf::MockupPdf(const QString &path, QString site, std::optional<QFont> font)
    : _file(std::make_unique<QSaveFile>(path)), _site(std::move(site)), _font(std::move(font))
{
    if (!_file->open(QIODevice::WriteOnly))
        throw StateError(writeFailure(path, _file->errorString()));
    // The writer keeps a raw pointer to the file, so the file has to outlive it.
    _writer = std::make_unique<QPdfWriter>(_file.get());
    _writer->setResolution(72); // one unit is one point
    _writer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                       QMarginsF(margin, margin, margin, margin), QPageLayout::Point));
    _writer->setCreator(QStringLiteral("Nolva Helper"));
}

MockupPdf::~MockupPdf()
{
    if (_painter && _painter->isActive())
        _painter->end();
    _painter.reset();
    // The writer goes before the file is cancelled, because it may still write to it. After
    // finish() _file is null and there is nothing to cancel.
    _writer.reset();
    if (_file)
        _file->cancelWriting();
}

void MockupPdf::addPage(const QString &header, const QImage &image)
{
    // Beginning the painter already opens the first page, so newPage() is needed from the second
    // call on.
    if (!_painter) {
        _painter = std::make_unique<QPainter>();
        if (!_painter->begin(_writer.get()))
            throw StateError(writeFailure(_file->fileName(), QStringLiteral("PDF не создаётся")));
    } else if (!_writer->newPage()) {
        throw StateError(writeFailure(_file->fileName(), QStringLiteral("PDF не создаётся")));
    }
    ++_pages;
    QPainter &p = *_painter;
    // The painter's origin is the corner of the printable area, so only the size is taken. For A4
    // that is 595 - 32 = 563 by 842 - 32 = 810 points.
    const QRectF area(QPointF(0, 0), _writer->pageLayout().paintRect(QPageLayout::Point).size());
    double top = 0;
    if (_font) {
        p.setFont(*_font);
        p.setPen(QColor(97, 97, 97));
        const QFontMetricsF metrics(*_font, _writer.get());
        const double line = metrics.height();
        const QRectF row(area.left(), area.top(), area.width(), line);
        p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, header);
        p.drawText(row, Qt::AlignRight | Qt::AlignVCenter, _site);
        top = line + 6;
    }
    const QRectF room(area.left(), area.top() + top, area.width(), area.height() - top);
    if (image.isNull() || room.height() <= 0)
        return;
    // Small images are enlarged as well. A 1280 by 800 image in a room 563 wide becomes about 563
    // by 352 and is centred vertically.
    const QSizeF fitted = QSizeF(image.size()).scaled(room.size(), Qt::KeepAspectRatio);
    const QRectF target(room.left() + (room.width() - fitted.width()) / 2,
                        room.top() + (room.height() - fitted.height()) / 2, fitted.width(), fitted.height());
    p.drawImage(target, image);
}

void MockupPdf::finish()
{
    const QString path = _file->fileName();
    // With no pages added, beginning the painter here still yields a valid document with one blank
    // page; pages() stays 0.
    if (!_painter) {
        _painter = std::make_unique<QPainter>();
        if (!_painter->begin(_writer.get()))
            throw StateError(writeFailure(path, QStringLiteral("PDF не создаётся")));
    }
    _painter->end();
    _painter.reset();
    _writer.reset();
    // Ending the painter writes the rest of the PDF, so write errors are checked only after it.
    if (_file->error() != QFileDevice::NoError) {
        const QString reason = _file->errorString();
        _file->cancelWriting();
        throw StateError(writeFailure(path, reason));
    }
    if (!_file->commit())
        throw StateError(writeFailure(path, _file->errorString()));
    // Marks the document as finished; neither addPage() nor finish() may be called after this.
    _file.reset();
}
