// The web console's routes of the call figures, records and traces (observe_routes.cpp).
#pragma once

namespace monitor::observe {

// Adds the routes once per process.
void AddObserveRoutes();

}  // namespace monitor::observe
