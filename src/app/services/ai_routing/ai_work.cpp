/*
 * Holds the fixed table of AI work and answers lookups in it by a linear scan. The table is a
 * function-local static, built on the first call of all() and unchanged afterwards, so the
 * returned reference stays valid while the program runs. byKey() copies the row it finds, and
 * titleOf() builds on byKey() to give a text for unknown keys too.
 */
#include "services/ai_routing/ai_work.h"

const QList<AiWork> &AiWork::all()
{
    // The values of a row follow the member order of AiWork: key, title, description, platform. A
    // row without the last value would still compile and count as project-folder work, because
    // platform defaults to false. Keys must stay unique, as byKey() stops at the first match.
    static const QList<AiWork> table{
        {QStringLiteral("interview"), QStringLiteral("Интервью"),
         QStringLiteral("вопросы заказчику, сводка, проверка ответов"), true},
        {QStringLiteral("brief"), QStringLiteral("Бриф"), QStringLiteral("бриф экспресса и правки к версии"), true},
        {QStringLiteral("documents"), QStringLiteral("Документы"),
         QStringLiteral("BRD, FRS, SRS и другие: сборка, проверка версий, исправление противоречий, смета, заметки "
                        "выпуска"),
         true},
        {QStringLiteral("critic"), QStringLiteral("Критик"),
         QStringLiteral("оценка брифа и документов требований, правки по замечаниям и их проверка"), true},
        {QStringLiteral("components"), QStringLiteral("Определение компонентов"),
         QStringLiteral("состав продукта по документам и брифу"), true},
        {QStringLiteral("changes"), QStringLiteral("Правки и технический аудит"),
         QStringLiteral("разбор правок заказчика, архитектурный аудит"), true},
        {QStringLiteral("materials"), QStringLiteral("Разбор материалов"),
         QStringLiteral("выжимка загруженных файлов, правки документов по ним"), true},
        {QStringLiteral("prep"), QStringLiteral("Подготовка к разработке"),
         QStringLiteral("эпики, вопросы агента разработки"), true},
        {QStringLiteral("review"), QStringLiteral("Ревью кода"),
         QStringLiteral("ревью пушей и запросов на слияние на платформе"), true},
        {QStringLiteral("design_system"), QStringLiteral("Дизайн-система"),
         QStringLiteral("DESIGN.md компонента по принятому дизайну"), true},
        {QStringLiteral("assistant"), QStringLiteral("Ответы агента в чате"), QStringLiteral("агент в чате проекта"),
         true},
        {QStringLiteral("conference"), QStringLiteral("Разбор конференций"),
         QStringLiteral("текст встреч и планёрок; кадры — всегда модель Nolva"), true},
        {QStringLiteral("other"), QStringLiteral("Прочее"),
         QStringLiteral("всё остальное, что платформа делает моделью"), true},
        {QStringLiteral("mockup"), QStringLiteral("Прототип"), QStringLiteral("экраны и переходы"), false},
        {QStringLiteral("design"), QStringLiteral("Дизайн"), QStringLiteral("вёрстка по дизайн-брифу"), false},
        {QStringLiteral("coding"), QStringLiteral("Кодинг"),
         QStringLiteral("агент разработки в «Кодинге», ревью эпика, разовые задания агента"), false},
        {QStringLiteral("express_build"), QStringLiteral("Сборка экспресса"),
         QStringLiteral("главный агент и помощники"), false},
        {QStringLiteral("promo"), QStringLiteral("Промо"), QStringLiteral("презентация и видео"), false},
    };
    return table;
}

// The comparison is exact and case-sensitive: "brief" finds its row, "Brief" does not. An unknown
// key gives no value; it does not fall back to the "other" row.
std::optional<AiWork> AiWork::byKey(const QString &key)
{
    for (const AiWork &w : all())
        if (w.key == key)
            return w;
    return std::nullopt;
}

// "brief" gives "Бриф", while a key outside the table, such as "video", comes back as "video", so
// the caller has something to show unless the key itself is empty.
QString AiWork::titleOf(const QString &key)
{
    const auto work = byKey(key);
    return work ? work->title : key;
}
