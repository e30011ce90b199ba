#include "services/image_gen/image_gen.h"

#include "core/app_settings.h"
#include "services/ai_routing/ai_routing.h"

QString ImageGen::engine()
{
    const AppSettings *s = AppSettings::instance();
    if (!s)
        return {};
    const QString stored = s->imageEngine();
    if (stored != QLatin1String("remote") && AiRouting::nolva(QStringLiteral("design")))
        return QStringLiteral("nolva");
    if (stored == QLatin1String("same")) {
        const QString mockup = s->mockupEngine();
        if (mockup == QLatin1String("codex") || mockup == QLatin1String("kimi") || mockup == QLatin1String("remote"))
            return mockup;
        return {};
    }
    return stored;
}
