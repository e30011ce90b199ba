/*
 * Decides how the service's document records appear in the list and which actions they offer. Raw
 * type and status words go through fixed tables to labels, icons and colours, mostly with a
 * fallback for words the tables lack. The list view drops service documents first, then splits the
 * rest into archive and working sets, and takes both its folders and its rows from the one set
 * being shown. Everything works on passed-in values and constant tables, with no state kept
 * between calls.
 */
#include "services/files/files_docs.h"

#include "core/nolva_theme.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace FilesDocs {

namespace {
// One per thread: the list is also read on workers.
const QRegularExpression &serviceName()
{
    // Anchored at the start only: "REQ-12 Login" and "req-7.md" match, while "my REQ-1" and
    // "REQ-x" do not. Nothing is required after the digits.
    static thread_local const QRegularExpression re(QStringLiteral("^(EPIC|DOM|REQ|COMP|DEC|TASK|CTR|AC)-\\d+"),
                                                    QRegularExpression::CaseInsensitiveOption);
    return re;
}
} // namespace

// One sign is enough: a structural folder anywhere on the path, or a numbered prefix on the file
// name or on the title.
bool isServiceDoc(const FileDoc &doc)
{
    static const QSet<QString> structure{QStringLiteral("roadmap"), QStringLiteral("domains"),
                                         QStringLiteral("requirements"), QStringLiteral("components"),
                                         QStringLiteral("decisions")};
    // Whole path parts are compared, ignoring case: "Docs/Roadmap/2024" counts, "roadmap-old" does
    // not.
    for (const QString &part : doc.folder.toLower().split(QLatin1Char('/')))
        if (!part.isEmpty() && structure.contains(part))
            return true;
    static thread_local const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Both slash kinds separate, so the anchored pattern sees the bare name. The split keeps empty
    // parts, so last() has an element even for an empty file name.
    const QStringList parts = doc.fileName.split(separators);
    if (serviceName().match(parts.last()).hasMatch())
        return true;
    // Trimmed because a leading space would defeat the anchor.
    return serviceName().match(doc.title.trimmed()).hasMatch();
}

bool isMainDoc(const FileDoc &doc)
{
    static const QSet<QString> main{QStringLiteral("brd"),       QStringLiteral("frs"),
                                    QStringLiteral("srs"),       QStringLiteral("requirements"),
                                    QStringLiteral("client_tz"), QStringLiteral("spec")};
    // The type is matched exactly, case included, unlike the folder names above.
    return main.contains(doc.type) && !doc.archived;
}

QString typeLabel(const QString &type)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("zero_document"), QStringLiteral("Нулевой документ")},
        {QStringLiteral("requirements"), QStringLiteral("Требования")},
        {QStringLiteral("client_tz"), QStringLiteral("ТЗ заказчика")},
        {QStringLiteral("estimate"), QStringLiteral("Оценка")},
        {QStringLiteral("invoice_contract"), QStringLiteral("Счёт-договор")},
        {QStringLiteral("spec"), QStringLiteral("Спецификация")},
        {QStringLiteral("work_plan"), QStringLiteral("План работ")},
        {QStringLiteral("conference_transcript"), QStringLiteral("Транскрипт встречи")},
        {QStringLiteral("interview_transcript"), QStringLiteral("Транскрипт интервью")},
        {QStringLiteral("rework_request"), QStringLiteral("Запрос доработки")},
        {QStringLiteral("acceptance_act"), QStringLiteral("Акт приёмки")},
        {QStringLiteral("upload"), QStringLiteral("Файл")},
        {QStringLiteral("other"), QStringLiteral("Прочее")},
        {QStringLiteral("jtbd"), QStringLiteral("JTBD")},
        {QStringLiteral("deploy_checklist"), QStringLiteral("Чек-лист выкладки")},
        {QStringLiteral("user_manual"), QStringLiteral("Руководство")},
        {QStringLiteral("value_report"), QStringLiteral("Отчёт о ценности")},
        {QStringLiteral("rca"), QStringLiteral("Разбор сбоя")},
        {QStringLiteral("brd"), QStringLiteral("Бизнес-требования (BRD)")},
        {QStringLiteral("frs"), QStringLiteral("Функциональные требования (FRS)")},
        {QStringLiteral("srs"), QStringLiteral("Требования к системе (SRS)")},
        {QStringLiteral("calculation"), QStringLiteral("Расчёт")},
        {QStringLiteral("chat_log"), QStringLiteral("Лог переписки")},
        {QStringLiteral("mockup"), QStringLiteral("Прототип")},
        {QStringLiteral("example"), QStringLiteral("Образец заказчика")},
        {QStringLiteral("materials"), QStringLiteral("Свод материалов")},
    };
    // An unknown type is shown as its raw key, so a new kind from the service still gets a visible
    // label.
    return labels.value(type, type);
}

QString typeIcon(const QString &type)
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("upload"), QStringLiteral("attach_file")},
        {QStringLiteral("conference_transcript"), QStringLiteral("record_voice_over_outlined")},
        {QStringLiteral("interview_transcript"), QStringLiteral("record_voice_over_outlined")},
        {QStringLiteral("rework_request"), QStringLiteral("published_with_changes")},
        {QStringLiteral("work_plan"), QStringLiteral("checklist")},
        {QStringLiteral("mockup"), QStringLiteral("dashboard_customize_outlined")},
        {QStringLiteral("example"), QStringLiteral("table_chart_outlined")},
        {QStringLiteral("chat_log"), QStringLiteral("forum_outlined")},
        {QStringLiteral("estimate"), QStringLiteral("request_quote_outlined")},
        {QStringLiteral("invoice_contract"), QStringLiteral("request_quote_outlined")},
        {QStringLiteral("calculation"), QStringLiteral("request_quote_outlined")},
        {QStringLiteral("brd"), QStringLiteral("description_outlined")},
        {QStringLiteral("srs"), QStringLiteral("description_outlined")},
        {QStringLiteral("spec"), QStringLiteral("description_outlined")},
        {QStringLiteral("requirements"), QStringLiteral("description_outlined")},
        {QStringLiteral("client_tz"), QStringLiteral("description_outlined")},
    };
    // Types missing from the table, "frs" and "materials" among them, get this generic icon.
    return icons.value(type, QStringLiteral("insert_drive_file_outlined"));
}

QString statusLabel(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("draft"), QStringLiteral("Черновик")},
        {QStringLiteral("pending_review"), QStringLiteral("На проверке")},
        {QStringLiteral("approved"), QStringLiteral("Утверждён")},
        {QStringLiteral("pending_signature"), QStringLiteral("На подписи")},
        {QStringLiteral("signed"), QStringLiteral("Подписан")},
        {QStringLiteral("rejected"), QStringLiteral("Отклонён")},
    };
    // An unknown status gives an empty string, which statusChip relies on to fall back to the raw
    // word.
    return labels.value(status);
}

QString statusChip(const QString &status)
{
    const QString label = statusLabel(status);
    return label.isEmpty() ? status : label;
}

QColor statusColor(const QString &status)
{
    if (status == QLatin1String("pending_review"))
        return NolvaTokens::amber();
    if (status == QLatin1String("approved") || status == QLatin1String("pending_signature"))
        return NolvaTokens::blue();
    if (status == QLatin1String("signed"))
        return NolvaTokens::green();
    if (status == QLatin1String("rejected"))
        return NolvaTokens::red();
    // "draft" and any unknown status share grey.
    return NolvaTokens::grey();
}

// The checks are independent, so one status can collect several actions, in the order of the
// checks. "pending_review" offers approval and then sending for signature; "approved" offers
// sending for signature and then signing; "signed" and unknown statuses offer nothing.
QList<StatusAction> statusActions(const QString &status)
{
    QList<StatusAction> out;
    const auto in = [&](std::initializer_list<const char *> statuses) {
        return std::any_of(statuses.begin(), statuses.end(), [&](const char *s) { return status == QLatin1String(s); });
    };
    if (in({"draft", "rejected"}))
        out.append({QStringLiteral("pending_review"), QStringLiteral("Отправить на проверку")});
    if (in({"draft", "pending_review"}))
        out.append({QStringLiteral("approved"), QStringLiteral("Утвердить")});
    if (in({"approved", "pending_review"}))
        out.append({QStringLiteral("pending_signature"), QStringLiteral("Отправить на подпись")});
    // The key here is "sign", not the status "signed", so a key cannot be taken as the name of the
    // resulting status throughout.
    if (in({"approved", "pending_signature"}))
        out.append({QStringLiteral("sign"), QStringLiteral("Подписать")});
    return out;
}

// Kilobytes are rounded to whole numbers and megabytes keep one decimal: 1536 bytes is 1.5 and
// shows as "2 КБ". Just under the limit, 1048575 bytes shows as "1024 КБ", and one byte more gives
// "1.0 МБ". Megabytes are the largest unit, so 5 GiB reads "5120.0 МБ".
QString sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 Б").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 КБ").arg(qRound64(double(bytes) / 1024.0));
    return QStringLiteral("%1 МБ").arg(QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1));
}

ListView listView(const QList<FileDoc> &docs, bool showArchive, const QString &chosen)
{
    ListView view;
    QList<FileDoc> archive, working;
    for (const FileDoc &doc : docs) {
        if (isServiceDoc(doc))
            continue;
        // Archived and working documents both land in listed, in input order, whichever view is
        // shown.
        view.listed.append(doc);
        (doc.archived ? archive : working).append(doc);
    }
    view.archivedCount = int(archive.size());
    // Asking for the archive when it is empty falls back to the working documents, so callers
    // should read archiveShown rather than their own request.
    view.archiveShown = showArchive && !archive.isEmpty();
    const QList<FileDoc> &shownView = view.archiveShown ? archive : working;
    QSet<QString> seen;
    for (const FileDoc &doc : shownView) {
        const QString &f = doc.folder;
        // Documents without a folder add no entry here; they show up only while no folder is
        // chosen.
        if (!f.isEmpty() && !seen.contains(f)) {
            seen.insert(f);
            view.folders.append(f);
        }
    }
    // Comparison by character code keeps the order the same in every locale, with "B" ahead of
    // "a".
    std::sort(view.folders.begin(), view.folders.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    // The folder must match exactly: choosing "a" leaves out documents in "a/b", and a folder
    // absent from this view gives an empty list while folders stays filled.
    for (const FileDoc &doc : shownView)
        if (chosen.isEmpty() || doc.folder == chosen)
            view.shown.append(doc);
    return view;
}

// Type and version are present in every subtitle; the other parts appear only when they have
// something to say. An upload of version 1 with 1536 bytes, no author and no folder gives "Файл ·
// v1 · 2 КБ".
QString subtitle(const FileDoc &doc, bool folderChosen)
{
    QStringList parts;
    if (doc.archived)
        parts << QStringLiteral("🗄 архив");
    parts << typeLabel(doc.type);
    parts << QStringLiteral("v") + doc.version;
    if (!doc.author.isEmpty())
        parts << doc.author;
    // A size of zero is left out rather than shown as "0 Б".
    if (doc.fileSize > 0)
        parts << sizeText(doc.fileSize);
    if (!folderChosen && !doc.folder.isEmpty())
        parts << QStringLiteral("📁 ") + doc.folder;
    return parts.join(QStringLiteral(" · "));
}

// Separators are replaced, not removed, so the parts stay readable and the result cannot climb out
// of a folder: "a/b:c" becomes "a-b-c" and "../x" becomes "..-x".
QString plainFileName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue;
        if (QStringLiteral("/\\:*?\"<>|").contains(c))
            out += QLatin1Char('-');
        else
            out += c;
    }
    // Trimming comes after the character pass and before the check, so a name made only of control
    // characters and spaces, or a dot padded with them, also ends in the fallback.
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("документ");
    return out;
}

// The keys are document types known to typeLabel, but some labels differ on purpose of place:
// "client_tz" is "Техническое задание" here and "ТЗ заказчика" in the list, so rewording one
// leaves the other as it was. The list is static, so the returned reference stays valid after the
// call.
const QList<GenerationKind> &generationKinds()
{
    static const QList<GenerationKind> kinds{
        {QStringLiteral("requirements"), QStringLiteral("Итоговый документ требований")},
        {QStringLiteral("client_tz"), QStringLiteral("Техническое задание")},
        {QStringLiteral("brd"), QStringLiteral("Бизнес-требования (BRD)")},
        {QStringLiteral("frs"), QStringLiteral("Функциональные требования (FRS)")},
        {QStringLiteral("srs"), QStringLiteral("Требования к системе (SRS)")},
        {QStringLiteral("spec"), QStringLiteral("Спецификация")},
        {QStringLiteral("invoice_contract"), QStringLiteral("Счёт-договор")},
    };
    return kinds;
}

} // namespace FilesDocs
