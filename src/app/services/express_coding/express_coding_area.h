#pragma once
// Connects the express build and the coding chats: the build's agents are
// the coding services (the main one for lane "", a lane's own service for a
// lane id), and the coding chats meet the build through its CodingExpress
// hook. Installed after both areas.
namespace ExpressCodingArea {

// Idempotent; a test reset makes it install again.
void install();

} // namespace ExpressCodingArea
