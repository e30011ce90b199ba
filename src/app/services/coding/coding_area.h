#pragma once
// The coding chats' place in the program: the project hooks (unread, status,
// flow refresh), the exit work and its stop step, the activity probe, the
// busy check of the project folders, the git-sync probes and the delivery
// hook of the usage-limit continuation.
namespace CodingArea {
void install();
}
