// The background job of a batch select (docs/sapsim.md, "Background jobs").
// The dialog module schedules it when the VOK server asks for a read report
// to run in the background; the job then does on its own connection what the
// dialog module does on the caller's:
//   1. opens a conversation with the program registered at this system's
//      gateway under the batch program id (BATPRID);
//   2. calls Z_VOK_GET_REQUEST_PARAMETERS there;
//   3. runs the read report with that statement, sending Z_VOK_MDATA and
//      Z_VOK_DATA_CHUNK on the same conversation, without the dialog row
//      limit;
//   4. closes the conversation.
// KILLED_BY_VOK from the program cancels the job; a failed open, a broken
// conversation or any other failure aborts it, with the reason in its log.
//
// A dialog select above --batch-threshold schedules the other kind of job
// (make_requested_job): it opens the conversation the same way, asks the
// program with Z_VOK_GET_TOKEN whether it expects the job, and calls
// Z_VOK_BATCH_CALLBACK1; while that call runs, the program calls the dialog
// module back on the conversation, which serves it as part of the job.
//
// Other modules that hand their transfer to a job (Z_VOK_STREAM_TABLE) build
// it with make_conversation_job: the same conversation, their own work on it.
#pragma once

#include "sapsim/call_context.h"
#include "sapsim/job_scheduler.h"
#include "sapsim/read/read_report.h"

#include <cstdint>
#include <functional>
#include <string>

namespace sapsim {

// A job's conversation with the registered program: closed when the job
// ends, unless aborted before (RfcAbort releases the handle itself).
class JobConversation {
public:
    explicit JobConversation(RFC_HANDLE handle) : handle_(handle) {}
    ~JobConversation();
    JobConversation(const JobConversation&) = delete;
    JobConversation& operator=(const JobConversation&) = delete;

    RFC_HANDLE handle() const { return handle_; }
    void abort(const std::string& text);

private:
    RFC_HANDLE handle_;
};

// Ends the job as a failing program would: the reason in the job log and,
// with RfcAbort, to the program. Returns `aborted`.
JobState abort_job(Job& job, JobConversation& conversation, const std::string& reason);

// What a job does once its conversation is open; `context` calls on it and
// carries the job in its session.
using ConversationWork = std::function<JobState(Job&, const CallContext&, JobConversation&)>;

// A job that opens a conversation with the program registered under the
// batch program id (BATPRID) and runs `work` on it, under the logon of
// `session` (copied). Honours --job-no-callback; a failed open aborts it.
JobBody make_conversation_job(const SystemServices& services, const Session& session, ConversationWork work);

// `session`: the logon the job runs under (copied); `report`: the read
// report to run; `module`: the dialog module that scheduled it (for logs).
JobBody make_read_job(const SystemServices& services, const Session& session, std::string report, std::string module);

// `block_size`: BUFMAX of Z_VOK_BATCH_CALLBACK1.
JobBody make_requested_job(const SystemServices& services, const Session& session, std::int64_t block_size,
                           std::string module);

// Makes `run` part of `job`: no dialog row limit, the rows sent in the job
// log, stopped after `abort_after_rows` rows (0: never).
void run_in_job(ReadReport& run, Job& job, std::int64_t abort_after_rows);
// The text a job stopped by --job-abort-after-rows aborts its conversation with.
std::string abort_after_rows_text(std::int64_t abort_after_rows);

} // namespace sapsim
