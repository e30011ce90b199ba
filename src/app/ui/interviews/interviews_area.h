#pragma once
// Installs customer interviews: the "Интервью" and "Интерактивное интервью"
// tabs, the interviews port and the answer dialog and the meeting rooms'
// interview bar other screens open through their port.
namespace InterviewsArea {
void install();
} // namespace InterviewsArea
