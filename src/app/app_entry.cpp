#include "app_entry.h"
