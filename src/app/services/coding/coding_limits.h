#pragma once
// Usage-limit messages of subscription agents: recognising one in the
// agent's output and the text the chat shows for it.
#include <QString>

namespace CodingLimits {

// Shorter than 400 characters and worded as a usage limit ("usage limit
// reached", "hit your limit", "weekly limit exceeded", …), in any case.
bool isLimitMessage(const QString &text);

// "Лимит Claude исчерпан, сброс в HH:MM DD.MM" (local time) when the text
// carries "|" and a ten-digit epoch time; else the text trimmed.
QString limitText(const QString &text);

} // namespace CodingLimits
