#pragma once
// The coding screen's place in the program: the "С ИИ" part of "Чаты" and
// the shell's coding-chats hook (unread counts, opening a chat).
namespace CodingScreenArea {
void install();
} // namespace CodingScreenArea
