/*
 * Turns one estimate record into PDF bytes and writes them to a file. save() reads the clock once
 * and hands that moment to both build() and fileName(), so the printed export time and the date in
 * the name agree. build() fills a QTextDocument with headings, the table and the assumptions, then
 * paints it page by page into a memory buffer. Nothing reaches the disk until the whole document
 * exists. The one state kept between calls is the table of registered font families.
 */
#include "services/estimate/estimate_pdf.h"

#include "core/clock.h"
#include "core/local_folders.h"
#include "models/json_read.h"
#include "services/estimate/estimate_numbers.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QJsonArray>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <stdexcept>

namespace EstimatePdf {

namespace {

// Sizes are in points. The writer runs at 72 dots per inch, so one layout unit is one point: A4 is
// 595 x 842, which leaves 523 x 766 inside these margins.
constexpr qreal marginSide = 36;
constexpr qreal marginTop = 36;
constexpr qreal marginBottom = 40;
// Taken from the bottom of the area inside the margins, so body text gets 766 - 16 = 750 points a
// page.
constexpr qreal footerHeight = 16;

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

// Control characters would print as boxes; line breaks stay.
QString plain(QString t)
{
    // Replaces one character by one blank, so the length stays the same. Tabs and carriage returns
    // count as control characters too: "\r\n" becomes a blank and a line break.
    for (QChar &c : t)
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return t;
}

QTextCharFormat charFormat(const QString &family, qreal points, bool bold, const QColor &color = Qt::black)
{
    QTextCharFormat f;
    // Without a family the format names none, and the document's default font applies.
    if (!family.isEmpty())
        f.setFontFamilies({family});
    f.setFontPointSize(points);
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    f.setForeground(color);
    return f;
}

void insertBlock(QTextCursor &cursor, const QString &line, const QTextCharFormat &format, qreal topGap, bool first)
{
    QTextBlockFormat block;
    block.setTopMargin(topGap);
    // A new QTextDocument already holds one empty block. The first line takes that block over;
    // inserting another would leave an empty paragraph above the title.
    if (first) {
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(format);
    } else {
        cursor.insertBlock(block, format);
    }
    cursor.insertText(line, format);
}

void fillCell(QTextTable *table, int row, int column, const QString &value, const QTextCharFormat &format,
              const QColor &background = {})
{
    QTextTableCell cell = table->cellAt(row, column);
    // The default colour is invalid, which means the cell keeps its background.
    if (background.isValid()) {
        QTextTableCellFormat cf = cell.format().toTableCellFormat();
        cf.setBackground(background);
        cell.setFormat(cf);
    }
    QTextCursor c = cell.firstCursorPosition();
    // Columns 2 to 4 hold hours, rate and sum, aligned right so the digits line up.
    if (column >= 2) {
        QTextBlockFormat right;
        right.setAlignment(Qt::AlignRight);
        c.setBlockFormat(right);
    }
    c.insertText(value, format);
}

// Lives as long as the process, so a font file is read and registered once however many documents
// are built. Paths that failed are not entered and are tried again on the next call. There is no
// lock: callers stay on one thread.
QHash<QString, QString> &registered()
{
    static QHash<QString, QString> families; // path -> family
    return families;
}

} // namespace

QString titleOf(const QJsonObject &estimate)
{
    // Trimming serves the blank test alone; a title with text in it is returned with its outer
    // blanks.
    const QString title = text(estimate, "title");
    return title.trimmed().isEmpty() ? QStringLiteral("Смета") : title;
}

QStringList regularFonts()
{
    // In order: macOS, Windows, then two Linux locations. boldFonts() follows the same order, so
    // that on one system both faces normally come from the same type family.
    return {QStringLiteral("/System/Library/Fonts/Supplemental/Arial.ttf"),
            QStringLiteral("C:\\Windows\\Fonts\\arial.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
            QStringLiteral("/usr/share/fonts/dejavu/DejaVuSans.ttf")};
}

QStringList boldFonts()
{
    return {QStringLiteral("/System/Library/Fonts/Supplemental/Arial Bold.ttf"),
            QStringLiteral("C:\\Windows\\Fonts\\arialbd.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"),
            QStringLiteral("/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf")};
}

std::optional<QString> font(const QStringList &paths)
{
    for (const QString &path : paths) {
        // The lookup comes before any file access, so a family registered earlier is returned even
        // if its file has gone since.
        if (const auto known = registered().constFind(path); known != registered().constEnd())
            return *known;
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty())
            continue;
        // Qt returns -1 for data it cannot use as a font. That, like a font without families,
        // moves on to the next path.
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty())
            continue;
        registered().insert(path, families.first());
        return families.first();
    }
    return std::nullopt;
}

QString roubles(const QString &t)
{
    // The blank is optional and at most one is taken: "100 ₽" and "100₽" both give "100 руб.",
    // while with two blanks before the sign the first one stays.
    static const QRegularExpression sign(QStringLiteral("\\s?₽"));
    QString out = t;
    out.replace(sign, QStringLiteral(" руб."));
    return out;
}

QByteArray build(const QJsonObject &estimate, const QDateTime &time, const QString &projectName,
                 const QString &statusLabel)
{
    const std::optional<QString> regular = font(regularFonts());
    const std::optional<QString> bold = font(boldFonts());
    const QString family = regular.value_or(QString());
    // Without a bold file the regular family serves for both, and charFormat() still asks for bold
    // weight. Without a regular file a bold one is ignored, so that all text falls back to the
    // same default font.
    const QString boldFamily = regular ? bold.value_or(*regular) : QString();

    const double rate = EstimateNumbers::rateOf(estimate);
    const QString title = plain(titleOf(estimate));
    const QJsonValue versionValue = estimate.value(QLatin1String("version"));
    // Just an absent or null version prints as "1"; other values print as json_read::text gives
    // them.
    const QString version
        = versionValue.isUndefined() || versionValue.isNull() ? QStringLiteral("1") : json_read::text(versionValue);
    const QString stamp = time.toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
    const QString project = plain(projectName);

    // Declared before the writer, so it is destroyed after it: the writer keeps a pointer to this
    // buffer.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("Nolva Helper"));
    writer.setTitle(title);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(marginSide, marginTop, marginSide, marginBottom), QPageLayout::Point));

    // Just the size is used. The painter's origin on a QPdfWriter is already the corner inside the
    // margins, so adding the rectangle's offset would apply the margins twice.
    const QRectF area = writer.pageLayout().paintRectPixels(writer.resolution());
    const QSizeF page(area.width(), area.height() - footerHeight);

    QTextDocument doc;
    // Qt's default document margin would narrow the text and break the sum of the column widths.
    doc.setDocumentMargin(0);
    if (!family.isEmpty()) {
        QFont base(family);
        base.setPointSizeF(10);
        doc.setDefaultFont(base);
    }

    QTextCursor cursor(&doc);
    // One edit block: the layout runs once, at its end, not after every cell.
    cursor.beginEditBlock();
    insertBlock(cursor, title, charFormat(boldFamily, 18, true), 0, true);
    insertBlock(cursor, QStringLiteral("Проект: ") + project, charFormat(family, 10, false), 6, false);
    insertBlock(cursor, QStringLiteral("Статус: ") + plain(statusLabel) + QStringLiteral(" · версия ") + plain(version),
                charFormat(family, 10, false), 0, false);
    insertBlock(cursor, QStringLiteral("Выгружено: ") + stamp, charFormat(family, 10, false), 0, false);

    const QList<QJsonObject> rows = json_read::objects(estimate.value(QLatin1String("rows")));
    QTextTableFormat tf;
    tf.setBorder(0.5);
    tf.setBorderBrush(QColor(0xBD, 0xBD, 0xBD));
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setBorderCollapse(true);
    tf.setCellPadding(4);
    tf.setCellSpacing(0);
    tf.setTopMargin(10);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    // The works column takes what the fixed ones leave: 523 - 24 - 44 - 70 - 80 = 305 points on
    // A4. The floor of 40 keeps the width positive should the page or the margins change.
    const qreal rest = std::max<qreal>(40, page.width() - 24 - 44 - 70 - 80);
    tf.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 24),
                                  QTextLength(QTextLength::FixedLength, rest),
                                  QTextLength(QTextLength::FixedLength, 44), QTextLength(QTextLength::FixedLength, 70),
                                  QTextLength(QTextLength::FixedLength, 80)});
    // With no header rows the column headings appear on the first page of the table and are not
    // repeated after a page break.
    tf.setHeaderRowCount(0);
    cursor.movePosition(QTextCursor::End);
    // Two rows more than the positions: headings at 0 and the total at the end. An estimate
    // without positions still gets these two.
    QTextTable *table = cursor.insertTable(int(rows.size()) + 2, 5, tf);

    const QTextCharFormat cell = charFormat(family, 9, false);
    const QTextCharFormat cellBold = charFormat(boldFamily, 9, true);
    const QColor head(0xEE, 0xF2, 0xFF);
    const QStringList heads = {QStringLiteral("№"), QStringLiteral("Работы"), QStringLiteral("Часы"),
                               QStringLiteral("Ставка, руб./ч"), QStringLiteral("Сумма, руб.")};
    for (int c = 0; c < 5; ++c)
        fillCell(table, 0, c, heads.at(c), cellBold, head);

    for (int i = 0; i < rows.size(); ++i) {
        const QJsonObject &row = rows.at(i);
        const int r = i + 1;
        QString works = plain(text(row, "title"));
        const QString description = plain(text(row, "description"));
        // insertText() turns the line break into a new paragraph, so the description stands below
        // the title in the same cell.
        if (!description.isEmpty())
            works += QLatin1Char('\n') + description;
        const double hours = EstimateNumbers::value(row.value(QLatin1String("hours")));
        const double own = EstimateNumbers::value(row.value(QLatin1String("rate")));
        fillCell(table, r, 0, QString::number(r), cell);
        fillCell(table, r, 1, roubles(works), cell);
        // Without positive hours the hours and rate cells stay blank, while the sum is still
        // printed from rowPrice().
        fillCell(table, r, 2, hours > 0 ? EstimateNumbers::money(hours) : QString(), cell);
        // A positive rate of the position wins over the estimate's: with an estimate rate of 2000,
        // a position rate of 2500 prints 2500, and 0 or none prints 2000.
        fillCell(table, r, 3, hours > 0 ? EstimateNumbers::money(own > 0 ? own : rate) : QString(), cell);
        fillCell(table, r, 4, EstimateNumbers::money(EstimateNumbers::rowPrice(row, rate)), cell);
    }

    // The totals are printed as the record states them; they are not added up from the rows above.
    const QJsonObject totals = json_read::object(estimate.value(QLatin1String("totals")));
    const int last = int(rows.size()) + 1;
    const QColor foot(0xF8, 0xFA, 0xFC);
    fillCell(table, last, 0, QString(), cellBold, foot);
    fillCell(table, last, 1, QStringLiteral("Итого"), cellBold, foot);
    fillCell(table, last, 2, EstimateNumbers::money(EstimateNumbers::value(totals.value(QLatin1String("hours")))),
             cellBold, foot);
    fillCell(table, last, 3, QString(), cellBold, foot);
    fillCell(table, last, 4,
             EstimateNumbers::money(EstimateNumbers::value(totals.value(QLatin1String("price"))))
                 + QStringLiteral(" руб."),
             cellBold, foot);

    const QJsonArray assumptions = estimate.value(QLatin1String("assumptions")).toArray();
    if (!assumptions.isEmpty()) {
        // Inserting the table left the cursor inside its first cell. Without this move the
        // assumptions would be written there.
        cursor.movePosition(QTextCursor::End);
        insertBlock(cursor, QStringLiteral("Допущения"), charFormat(boldFamily, 10, true), 12, false);
        for (const QJsonValue &a : assumptions)
            insertBlock(cursor, QStringLiteral("• ") + roubles(plain(json_read::text(a))), charFormat(family, 9, false),
                        0, false);
    }

    cursor.endEditBlock();
    // Set after the edit block ends and before the page size, so that fonts are measured at the
    // writer's resolution. Measured for the screen, line breaks and page count would not match the
    // PDF.
    doc.documentLayout()->setPaintDevice(&writer);
    doc.setPageSize(page);
    const int pages = std::max(1, doc.pageCount());
    QPainter painter;
    if (!painter.begin(&writer))
        throw std::runtime_error("PDF writer did not start");
    QFont footFont = family.isEmpty() ? QFont() : QFont(family);
    footFont.setPointSizeF(8);
    const QString footBase = title + QStringLiteral(" · ") + project + QStringLiteral(" · стр. ");
    for (int p = 0; p < pages; ++p) {
        // begin() has already opened the first page, so a new one is asked for from the second on.
        if (p > 0 && !writer.newPage())
            throw std::runtime_error("PDF writer could not add a page");
        painter.save();
        // The layout is one tall strip in which page p starts at p * height. With 750 points a
        // page, the third page (p = 2) is shifted up by 1500 and clipped to 1500..2250, which
        // keeps its neighbours' lines out.
        painter.translate(0, -p * page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, p * page.height(), page.width(), page.height());
        context.palette.setColor(QPalette::Text, Qt::black);
        painter.setClipRect(context.clip);
        doc.documentLayout()->draw(&painter, context);
        // Drops the shift and the clip together. The footer lies below the clipped body and would
        // not show otherwise.
        painter.restore();
        painter.setFont(footFont);
        painter.setPen(QColor(0x75, 0x75, 0x75));
        const QString footer = footBase + QString::number(p + 1) + QStringLiteral(" из ") + QString::number(pages);
        // Uses the strip reserved under the body, 754 to 766 points on A4. The text is shortened
        // in the middle, so a long title or project name does not push out the page count at its
        // end.
        painter.drawText(QRectF(0, page.height() + 4, page.width(), footerHeight - 4),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(footer, Qt::ElideMiddle, int(page.width())));
    }
    // Ending the painter writes the closing part of the PDF, so the buffer is complete only after
    // this.
    if (!painter.end())
        throw std::runtime_error("PDF writer did not finish");
    buffer.close();
    if (buffer.data().isEmpty())
        throw std::runtime_error("PDF writer wrote nothing");
    return buffer.data();
}

QString fileName(const QString &title, const QString &projectName, const QDateTime &time)
{
    QString name = title + QStringLiteral(" — ") + projectName + QStringLiteral(" — ")
        + time.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".pdf");
    // A run becomes one blank: "A//B" gives "A B". Blanks already next to the run are kept.
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\x{0000}-\\x{001F}\\x{007F}]+"));
    name.replace(unsafe, QStringLiteral(" "));
    constexpr int limit = 255;
    // The limit counts bytes, not characters: a Cyrillic letter takes two in UTF-8, so about 125
    // of them fill a name.
    if (name.toUtf8().size() <= limit)
        return name;
    const QString suffix = QStringLiteral(".pdf");
    QString stem = name.left(name.size() - suffix.size());
    // 255 - 4 = 251 bytes for the stem. It is cut from its end, so the date goes first, then the
    // project name.
    const int room = limit - int(suffix.toUtf8().size());
    // Drop whole characters (a surrogate pair together) until the stem fits.
    while (!stem.isEmpty() && stem.toUtf8().size() > room) {
        stem.chop(1);
        // Chopping the low half of a pair leaves its high half at the end, which is no character
        // by itself and goes too.
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem + suffix;
}

QString folder()
{
    QString dir = LocalFolders::writable(QStandardPaths::DownloadLocation);
    // mkpath() also succeeds when the folder is already there.
    if (!dir.isEmpty() && QDir().mkpath(dir) && QFileInfo(dir).isDir())
        return dir;
    return QDir::tempPath();
}

QString save(const QJsonObject &estimate, const QString &projectName, const QString &statusLabel)
{
    const QDateTime now = Clock::instance()->now();
    const QByteArray bytes = build(estimate, now, projectName, statusLabel);
    const QString path = folder() + QLatin1Char('/') + fileName(titleOf(estimate), projectName, now);
    // The bytes go to a temporary file that commit() renames over the target. If an exception
    // leaves before that, an earlier file of the same name is untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            QStringLiteral("не удалось открыть %1 для записи: %2").arg(path, file.errorString()).toStdString());
    // A short write ends the test before commit(), so a partial document does not replace
    // anything.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("не удалось записать %1: %2").arg(path, file.errorString()).toStdString());
    return path;
}

} // namespace EstimatePdf
