// Which computers the dashboard shows: every computer sharing the sync
// folder (the default), this one, or one other. Chosen on the page, kept for
// the running program; the reports the page asks for read it.
#pragma once

#include "db.h"

namespace orvanta::app {

db::Devices shown_devices();
void show_devices(db::Devices devices);

}  // namespace orvanta::app
