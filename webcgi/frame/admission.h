// Admission of a request before its route runs: a live session and the route's right.
#pragma once

#include "webcgi/frame/routes.h"

// 0 when the request may run the route. Otherwise the refusal has been answered
// (Status: 401 or 403) and the route must not run.
int admit_request(const webreq_entry& route);
