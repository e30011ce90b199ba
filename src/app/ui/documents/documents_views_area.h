#pragma once
// Fills the documents-from-code views: the dialog and the job's banner.
class DocumentsViewsArea
{
public:
    static void install();
};
