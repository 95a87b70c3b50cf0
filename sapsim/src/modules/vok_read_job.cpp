/*
 * Builds background job bodies that talk to the registered program named in the batch
 * configuration. make_conversation_job copies the session fields a job needs and wraps a work
 * function. run_job opens the conversation, marks the session copy as running in this job and
 * hands a CallContext to the work. read_report_work fetches the request and runs a read report,
 * while requested_work fetches a token and lets the program call back through
 * Z_VOK_BATCH_CALLBACK1. Each work maps callback and read outcomes to a JobState and leaves a
 * message on the job.
 */
#include "sapsim/vok_read_job.h"

#include "sapsim/logger.h"
#include "sapsim/module_support.h"
#include "sapsim/system_config.h"
#include "sapsim/text.h"
#include "sapsim/vok_callback.h"
#include "sapsim/vok_request.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace sapsim {

namespace {

// The client-requested job: the read report PREPORT named.
JobState read_report_work(Job& job, const CallContext& context, JobConversation& conversation,
                          const std::string& report, const char* module)
{
    VokRequest request;
    std::u16string raised;
    // After a raised callback the conversation is aborted with a reason. After a failed one it is
    // already broken, so only a message is left.
    switch (get_request_parameters(context, module, request, raised)) {
    case CallbackOutcome::answered: break;
    case CallbackOutcome::raised:
        return abort_job(job, conversation, "Z_VOK_GET_REQUEST_PARAMETERS raised " + to_utf8(raised));
    case CallbackOutcome::failed:
        job.message("Z_VOK_GET_REQUEST_PARAMETERS failed: " + CallContext::last_error());
        return JobState::aborted;
    }
    // A job exists to send data; anything else has no place to go.
    if (!request.is_select() || !request.wants_data())
        return abort_job(job, conversation, "the request is no select for data: a job only sends rows");

    // A value of 0 means no row limit, as run_in_job shows.
    const std::int64_t abort_after = context.services().config.job_abort_after_rows;
    ReadReport run(context, request, report);
    run_in_job(run, job, abort_after);
    run.prepare();
    switch (run.run(raised)) {
    case ReadReport::Result::finished: return JobState::finished;
    case ReadReport::Result::raise:
        // KILLED_BY_VOK means the program stopped the transfer itself. The job counts as
        // cancelled, and the conversation is closed normally instead of aborted.
        if (raised == u"KILLED_BY_VOK") {
            job.message("the VOK server stopped the transfer (KILLED_BY_VOK)");
            return JobState::cancelled;
        }
        return abort_job(job, conversation, report + " ended with " + to_utf8(raised));
    case ReadReport::Result::ended:
        // The conversation already broke, so no abort is sent on it.
        job.message("the conversation with the registered program broke: " + CallContext::last_error());
        return JobState::aborted;
    case ReadReport::Result::stopped:
        return abort_job(job, conversation, abort_after_rows_text(abort_after));
    }
    // Reached only for a result outside the cases above.
    return JobState::aborted;
}

// The SAP-requested job: the program must know the job count, then it calls
// the dialog module back inside Z_VOK_BATCH_CALLBACK1.
JobState requested_work(Job& job, const CallContext& context, const char* module, std::int64_t block_size)
{
    using namespace vok_dialog;
    char16_t jobno[jobno_chars], token[token_chars];
    // The job count goes out as Z_VOK_JOBNO, and the token buffer is cleared before the program
    // fills it.
    put_chars(jobno, jobno_chars, job.count());
    put_chars(token, token_chars, "");
    RFC_PARAMETER exporting[] = {char_parameter(u"Z_VOK_JOBNO", jobno, jobno_chars), end_of_parameters};
    RFC_PARAMETER importing[] = {char_parameter(u"Z_VOK_TOKEN", token, token_chars), end_of_parameters};
    RFC_PARAMETER none[] = {end_of_parameters};
    RFC_TABLE no_tables[] = {end_of_tables};
    std::u16string raised;
    switch (call_back(context, module, u"Z_VOK_GET_TOKEN", exporting, importing, no_tables, raised)) {
    case CallbackOutcome::answered: break;
    // Failures in this work only leave a message; the conversation is closed when run_job's
    // JobConversation is destroyed.
    case CallbackOutcome::raised: job.message("Z_VOK_GET_TOKEN raised " + to_utf8(raised)); return JobState::aborted;
    case CallbackOutcome::failed:
        job.message("Z_VOK_GET_TOKEN failed: " + CallContext::last_error());
        return JobState::aborted;
    }
    SAPSIM_LOG(info, context.session().connection_id)
        << "job " << job.name() << " (" << job.count() << ") has token " << get_chars(token, token_chars);
    // The 64-bit block size is clamped to fit the INT parameter. For example, -5 gives 0 and
    // 5000000000 gives 2147483647.
    std::int32_t bufmax = static_cast<std::int32_t>(std::clamp<std::int64_t>(block_size, 0, INT32_MAX));
    // BUFMAX is sent as a raw 4-byte integer, not as a character field.
    RFC_PARAMETER buffer[] = {{u"BUFMAX", 0, RFCTYPE_INT, sizeof bufmax, &bufmax}, end_of_parameters};
    switch (call_back(context, module, u"Z_VOK_BATCH_CALLBACK1", buffer, none, no_tables, raised)) {
    case CallbackOutcome::answered: return JobState::finished;
    case CallbackOutcome::raised:
        if (raised == u"KILLED_BY_VOK") {
            job.message("the VOK server stopped the transfer (KILLED_BY_VOK)");
            return JobState::cancelled;
        }
        job.message("Z_VOK_BATCH_CALLBACK1 raised " + to_utf8(raised));
        return JobState::aborted;
    case CallbackOutcome::failed:
        job.message("Z_VOK_BATCH_CALLBACK1 failed: " + CallContext::last_error());
        return JobState::aborted;
    }
    return JobState::aborted;
}

JobState run_job(Job& job, const SystemServices& services, Session session, const ConversationWork& work)
{
    const SystemConfig& config = services.config;
    // The job blocks until the system stops, and then counts as cancelled.
    if (config.job_no_callback) {
        // Test aid: the job holds a work process and calls nobody.
        job.message("the job calls no registered program (--job-no-callback)");
        job.wait_for_stop();
        job.message("the system stopped");
        return JobState::cancelled;
    }
    std::string error;
    JobConversation conversation(job.open_registered(config.batch.program_id, error));
    // A null handle means the program could not be reached. The error text from open_registered
    // goes into the job message.
    if (conversation.handle() == RFC_HANDLE_NULL) {
        job.message("cannot reach program " + config.batch.program_id + ": " + error);
        return JobState::aborted;
    }
    SAPSIM_LOG(info, session.connection_id)
        << "job " << job.name() << " (" << job.count() << ") calls program " << config.batch.program_id;
    // `session` is the job's own copy. Setting `job` lets a dialog module called inside this
    // conversation see that it runs in a job, so it refuses to schedule again and applies the row
    // limit.
    session.job = &job;
    const CallContext context(conversation.handle(), session, services);
    // The conversation lives until this returns, so its destructor closes the handle after the
    // work unless the work aborted it.
    return work(job, context, conversation);
}

} // namespace

JobConversation::~JobConversation()
{
    // An aborted conversation has a null handle and is not closed again.
    if (handle_ != RFC_HANDLE_NULL)
        RfcClose(handle_);
}

void JobConversation::abort(const std::string& text)
{
    RfcAbort(handle_, to_utf16(text).c_str());
    // Clearing the handle keeps the destructor from calling RfcClose after the abort.
    handle_ = RFC_HANDLE_NULL;
}

// Returns aborted so that a work can pass the result straight on as its own state.
JobState abort_job(Job& job, JobConversation& conversation, const std::string& reason)
{
    job.message(reason);
    conversation.abort(reason);
    return JobState::aborted;
}

// The job outlives the call that scheduled it: it keeps copies of what it needs.
JobBody make_conversation_job(const SystemServices& services, const Session& session, ConversationWork work)
{
    // Only these four fields are copied. The others, including `job`, keep their defaults until
    // run_job sets `job`.
    Session job_session;
    job_session.connection_id = session.connection_id;
    job_session.client = session.client;
    job_session.user = session.user;
    job_session.language = session.language;
    // `services` is captured by reference and must outlive the job. The session copy and the work
    // are owned by the body.
    return [&services, job_session = std::move(job_session), work = std::move(work)](Job& job) {
        return run_job(job, services, job_session, work);
    };
}

JobBody make_read_job(const SystemServices& services, const Session& session, std::string report, std::string module)
{
    return make_conversation_job(
        services, session,
        [report = std::move(report), module = std::move(module)](Job& job, const CallContext& context,
                                                                  JobConversation& conversation) {
            // `module` is owned by this lambda, so its c_str() stays valid for as long as the body
            // lives.
            return read_report_work(job, context, conversation, report, module.c_str());
        });
}

JobBody make_requested_job(const SystemServices& services, const Session& session, std::int64_t block_size,
                           std::string module)
{
    return make_conversation_job(
        services, session, [block_size, module = std::move(module)](Job& job, const CallContext& context, JobConversation&) {
            return requested_work(job, context, module.c_str(), block_size);
        });
}

void run_in_job(ReadReport& run, Job& job, std::int64_t abort_after_rows)
{
    run.run_in_background([&job, abort_after_rows](std::int64_t rows, std::int64_t bytes) {
        // Each progress report records the rows and bytes sent so far on the job.
        job.set_sent(rows, bytes);
        // A limit of 0 always continues. With a limit of 100, 99 rows continues and 100 rows
        // returns false, which ends the read as stopped.
        return abort_after_rows == 0 || rows < abort_after_rows;
    });
}

std::string abort_after_rows_text(std::int64_t abort_after_rows)
{
    // The text says "or more" because rows are counted per progress report. With a limit of 100, a
    // report of 120 rows is the first to stop.
    return "job aborted after " + std::to_string(abort_after_rows) + " rows or more (--job-abort-after-rows)";
}

} // namespace sapsim
