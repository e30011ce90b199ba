#include "ui/common/dictation_hook.h"

#include "core/test_resets.h"

namespace {
DictationButtons::Factory &factory()
{
    static DictationButtons::Factory *f = [] {
        TestResets::add(QStringLiteral("dictation buttons"), [] { DictationButtons::setFactory({}); });
        return new DictationButtons::Factory();
    }();
    return *f;
}
} // namespace

void DictationButtons::setFactory(Factory f)
{
    factory() = std::move(f);
}

bool DictationButtons::available()
{
    return bool(factory());
}

QWidget *DictationButtons::create(QWidget *parent, const QString &label, std::function<void(const QString &)> onText)
{
    if (!factory())
        return nullptr;
    return factory()(parent, label, std::move(onText));
}
