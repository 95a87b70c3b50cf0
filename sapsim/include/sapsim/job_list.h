// The job overview of the running system, for operators and tests. The
// request travels as Z_SIM_JOB_LIST:
//   table JOBS, one line of 373 characters per job of this run, oldest first:
//     JOBNAME (32), JOBCOUNT (8), STATE (10: scheduled, active, finished,
//     cancelled, aborted), SCHEDULED, STARTED, ENDED (19 each:
//     "YYYY-MM-DD HH:MM:SS" in UTC, blank while not reached), ROWS (16 digits),
//     BYTES (20 digits), MESSAGE (230: the last line of the job log)
// `sapsim jobs` is the command-line side of it.
#pragma once

#include <cstddef>

namespace sapsim::job_list {

constexpr size_t jobname_chars = 32;
constexpr size_t jobcount_chars = 8;
constexpr size_t state_chars = 10;
constexpr size_t time_chars = 19;
constexpr size_t rows_chars = 16;
constexpr size_t bytes_chars = 20;
constexpr size_t message_chars = 230;
constexpr size_t line_chars =
    jobname_chars + jobcount_chars + state_chars + 3 * time_chars + rows_chars + bytes_chars + message_chars;  // 373

} // namespace sapsim::job_list
