#include "sapsim/job_scheduler.h"

#include "sapsim/logger.h"
#include "sapsim/text.h"

#include <cstdio>
#include <random>

namespace sapsim {

namespace {

// Job counts have 8 digits. The first is drawn at start-up so that the
// counts of two runs of the system hardly ever meet; they then count up,
// leaving out 00000000 (a count of zero means "no job" to the partner).
constexpr std::uint32_t max_count = 99'999'999;

std::uint32_t first_count()
{
    std::random_device random;
    return std::uniform_int_distribution<std::uint32_t>(10'000'000, 89'999'999)(random);
}

std::string count_text(std::uint32_t count)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(count));
    return text;
}

} // namespace

const char* job_state_name(JobState state)
{
    switch (state) {
    case JobState::scheduled: return "scheduled";
    case JobState::active: return "active";
    case JobState::finished: return "finished";
    case JobState::cancelled: return "cancelled";
    case JobState::aborted: return "aborted";
    }
    return "unknown";
}

void Job::set_sent(std::int64_t rows, std::int64_t bytes)
{
    std::lock_guard lock(scheduler_.mutex_);
    info_.rows = rows;
    info_.bytes = bytes;
}

void Job::message(const std::string& text)
{
    std::lock_guard lock(scheduler_.mutex_);
    info_.messages.push_back(text);
}

void Job::wait_for_stop()
{
    std::unique_lock lock(scheduler_.mutex_);
    scheduler_.changed_.wait(lock, [this] { return scheduler_.stopping_; });
}

RFC_HANDLE Job::open_registered(const std::string& program_id, std::string& error)
{
    // Under the lock: stop() takes it before the gateway is stopped and freed.
    std::lock_guard lock(scheduler_.mutex_);
    const RFC_GATEWAY gateway = scheduler_.gateway_.load();
    if (scheduler_.stopping_ || gateway == nullptr) {
        error = "the system is stopping";
        return RFC_HANDLE_NULL;
    }
    RFC_ERROR_INFO_EX info{};
    const RFC_HANDLE handle = RfcGwOpenRegistered(gateway, to_utf16(program_id).c_str(), &info);
    if (handle == RFC_HANDLE_NULL)
        error = from_c_text(info.message, RFC_ERROR_MESSAGE_LN);
    return handle;
}

JobScheduler::JobScheduler(int processes, const std::atomic<RFC_GATEWAY>& gateway)
    : processes_(processes), gateway_(gateway), next_count_(first_count())
{
}

JobScheduler::~JobScheduler()
{
    stop();
    join();
}

void JobScheduler::start()
{
    for (int i = 0; i < processes_; ++i)
        threads_.emplace_back([this, i] { work(i + 1); });
}

std::string JobScheduler::reserve_count()
{
    std::lock_guard lock(mutex_);
    const std::string count = count_text(next_count_);
    next_count_ = next_count_ == max_count ? 1 : next_count_ + 1;
    return count;
}

std::string JobScheduler::schedule(const std::string& name, JobBody body, std::string count)
{
    if (count.empty())
        count = reserve_count();
    std::lock_guard lock(mutex_);
    auto entry = std::make_unique<Entry>();
    entry->info.name = name;
    entry->info.count = count;
    entry->info.scheduled_at = JobInfo::Clock::now();
    entry->body = std::move(body);
    Entry& job = *jobs_.emplace_back(std::move(entry));
    SAPSIM_LOG(info, 0) << "job " << name << " (" << count << ") scheduled";
    if (stopping_)
        end(job, JobState::cancelled, "the system stopped before the job started");
    else
        queue_.push_back(&job);
    changed_.notify_all();
    return count;
}

std::vector<JobInfo> JobScheduler::list() const
{
    std::lock_guard lock(mutex_);
    std::vector<JobInfo> infos;
    infos.reserve(jobs_.size());
    for (const auto& entry : jobs_)
        infos.push_back(entry->info);
    return infos;
}

std::optional<JobInfo> JobScheduler::wait_ended(const std::string& count) const
{
    std::unique_lock lock(mutex_);
    const Entry* entry = find(count);
    if (entry == nullptr)
        return std::nullopt;
    changed_.wait(lock, [entry] { return entry->info.ended_at.has_value(); });
    return entry->info;
}

void JobScheduler::stop()
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    stopping_ = true;
    for (Entry* entry : queue_)
        end(*entry, JobState::cancelled, "the system stopped before the job started");
    queue_.clear();
    changed_.notify_all();
}

void JobScheduler::join()
{
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

JobScheduler::Entry* JobScheduler::find(const std::string& count) const
{
    for (const auto& entry : jobs_)
        if (entry->info.count == count)
            return entry.get();
    return nullptr;
}

// Under the lock.
void JobScheduler::end(Entry& entry, JobState state, const std::string& message)
{
    entry.info.state = state;
    entry.info.ended_at = JobInfo::Clock::now();
    if (!message.empty())
        entry.info.messages.push_back(message);
    // The body may hold what the job was given (a session, a report name).
    entry.body = nullptr;
    SAPSIM_LOG(info, 0) << "job " << entry.info.name << " (" << entry.info.count << ") " << job_state_name(state)
                        << (message.empty() ? "" : ": ") << message << ", " << entry.info.rows << " rows, "
                        << entry.info.bytes << " bytes";
}

void JobScheduler::work(int process)
{
    for (;;) {
        Entry* entry = nullptr;
        JobBody body;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            entry = queue_.front();
            queue_.pop_front();
            entry->info.state = JobState::active;
            entry->info.started_at = JobInfo::Clock::now();
            body = std::move(entry->body);
            SAPSIM_LOG(info, 0) << "job " << entry->info.name << " (" << entry->info.count
                                << ") started in background process " << process;
            changed_.notify_all();
        }
        Job job(*this, entry->info);
        JobState state = JobState::aborted;
        std::string message;
        try {
            state = body(job);
        } catch (const std::exception& e) {
            // A job that fails ends alone; the work process takes the next one.
            message = std::string("the job failed: ") + e.what();
        }
        body = nullptr;
        std::lock_guard lock(mutex_);
        end(*entry, state, message);
        changed_.notify_all();
    }
}

} // namespace sapsim
