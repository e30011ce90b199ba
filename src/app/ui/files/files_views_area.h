#pragma once
// Offers the file preview and the upload with review to other screens.
namespace FilesViewsArea {
void install();
} // namespace FilesViewsArea
