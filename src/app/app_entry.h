#pragma once
// Entry of the application library, called by the host program.
