#pragma once
// Self-update as the editor sees it: the operations of its update routes, the start-up steps of
// the first request, and what the application state says of updates. All of them run without
// the workspace lock; the download state has its own.
#include <ctime>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zabrel::update {

// /api/update/check: the check result plus rolledBack; stores the time of the check, remembers
// the offered version and adopts a verified build left on disk. Update failures as Conflict.
Json check_for_update();
// /api/update/download, /api/update/progress: the download state.
Json start_download();
Json download_progress();
// /api/update/cancel.
void cancel_download();
// /api/update/forget: deletes the note of a failed install.
void forget_note();
// /api/update/install: checks the named build against the download state, then installs it
// ({ok, restarting, keep}); only the first install of a process goes ahead.
Json install_downloaded(std::string_view file);
// /api/update/rollback: {ok, restarting}.
Json roll_back();

// The start-up steps, once per process, in order: the marker, the rollback, the tidying.
void run_startup_steps(std::time_t now = std::time(nullptr));

// The values of /api/app: rollback, updateNote, support.
Json rollback_state();
std::string note();
std::string_view support();

// The program is closing: every update fetch in progress ends at once.
void shut_down();

}  // namespace zabrel::update
