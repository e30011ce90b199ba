#pragma once
// The application shell plugs itself in: the root's first pages (the
// project tabs when a token is stored, else the sign-in screen), the project
// screen as the page of every open project tab, the side panel host around
// the page stack and the widget side of usage telemetry.
// Called by AppEntry::installAreas(); again is harmless.
namespace ShellArea {

void install();

} // namespace ShellArea
