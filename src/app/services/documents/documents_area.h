#pragma once
// The project documents' registrations: the documents copy as the
// documents port (folder synchronisation, the project screen's events).
namespace DocumentsArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace DocumentsArea
