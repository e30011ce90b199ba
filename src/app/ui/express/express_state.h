#pragma once
// The express tab's state lives in the service layer; widgets of the tab
// include it from here.
#include "services/express_screens/express_view_state.h"
