#pragma once
// Fills the reviews' ports: the critic dialog and the reviews' other
// dialogs on the screens that call them.
class ReviewsArea
{
public:
    static void install();
};
