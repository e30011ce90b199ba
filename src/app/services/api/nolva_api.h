#pragma once
// Every operation of the service at once, for tests that walk all of them.
// A feature includes only the header of its area (nolva_api_<area>.h).
#include "services/api/nolva_api_account.h"
#include "services/api/nolva_api_agents.h"
#include "services/api/nolva_api_data_files.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_express.h"
#include "services/api/nolva_api_hosting.h"
#include "services/api/nolva_api_interviews.h"
#include "services/api/nolva_api_mockups.h"
#include "services/api/nolva_api_planning.h"
#include "services/api/nolva_api_projects.h"
#include "services/api/nolva_api_repo.h"
#include "services/api/nolva_api_reviews.h"
#include "services/api/nolva_api_standups.h"
#include "services/api/nolva_api_versions.h"
