// Z_SIM_JOB_LIST: the job overview of the running system (job_list.h).
#include "sapsim/call_context.h"
#include "sapsim/job_list.h"
#include "sapsim/job_scheduler.h"
#include "sapsim/logger.h"
#include "sapsim/module_support.h"
#include "sapsim/modules.h"
#include "sapsim/text.h"

#include <ctime>

namespace sapsim {

namespace {

using namespace job_list;

std::string time_text(const std::optional<JobInfo::Clock::time_point>& at)
{
    if (!at)
        return {};
    const std::time_t seconds = JobInfo::Clock::to_time_t(*at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc) > 0 ? std::string(text) : std::string();
}

// Numbers right-aligned in their field, as the job overview shows them.
std::string number_text(std::int64_t value, size_t chars)
{
    std::string text = std::to_string(value);
    return text.size() < chars ? std::string(chars - text.size(), ' ') + text : text.substr(text.size() - chars);
}

bool append_job(ITAB_H jobs, const JobInfo& job)
{
    auto* line = static_cast<char16_t*>(ItAppLine(jobs));
    if (line == nullptr)
        return false;
    const std::pair<std::string, size_t> fields[] = {
        {job.name, jobname_chars},
        {job.count, jobcount_chars},
        {job_state_name(job.state), state_chars},
        {time_text(job.scheduled_at), time_chars},
        {time_text(job.started_at), time_chars},
        {time_text(job.ended_at), time_chars},
        {number_text(job.rows, rows_chars), rows_chars},
        {number_text(job.bytes, bytes_chars), bytes_chars},
        {job.messages.empty() ? std::string() : job.messages.back(), message_chars},
    };
    for (const auto& [value, chars] : fields) {
        put_chars(line, chars, value);
        line += chars;
    }
    return true;
}

class JobListModule : public FunctionModule {
public:
    const char* name() const override { return "Z_SIM_JOB_LIST"; }
    void serve(CallContext& context) const override
    {
        RFC_PARAMETER none[] = {end_of_parameters};
        RFC_TABLE received[] = {table_parameter(u"JOBS"), end_of_tables};
        if (!get_call_data(context, name(), none, received)) {
            delete_received_tables(received);
            return;
        }
        delete_received_tables(received);
        const JobScheduler* scheduler = context.services().jobs;
        const std::vector<JobInfo> infos = scheduler != nullptr ? scheduler->list() : std::vector<JobInfo>{};
        ITAB_H jobs = ItCreate(u"JOBS", line_chars * 2, static_cast<unsigned>(infos.size()), 0);
        bool filled = jobs != nullptr;
        for (const JobInfo& info : infos)
            filled = filled && append_job(jobs, info);
        if (!filled) {
            if (jobs != nullptr)
                ItDelete(jobs);
            RfcRaise(context.handle(), u"NO_MEMORY");
            return;
        }
        SAPSIM_LOG(debug, context.session().connection_id) << name() << ": " << infos.size() << " jobs";
        RFC_TABLE tables[] = {table_parameter(u"JOBS", line_chars * 2, jobs), end_of_tables};
        send_answer(context, name(), none, tables);
        ItDelete(jobs);
    }
};

} // namespace

std::unique_ptr<FunctionModule> make_job_list_module()
{
    return std::make_unique<JobListModule>();
}

} // namespace sapsim
