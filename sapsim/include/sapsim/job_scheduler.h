// Background jobs: a fixed number of background work processes (threads)
// take jobs from one queue, first scheduled first started. Every job has a
// name, a job count unique for this run of the system, a state, its times
// and a job log, which the job overview (Z_SIM_JOB_LIST) shows.
//
// Stopping the system: stop() cancels the jobs still waiting and wakes the
// active ones that wait for it; the gateway then breaks the connections of
// the active ones, and join() waits for every work process.
#pragma once

#include "rfclib/rfc_gateway.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sapsim {

enum class JobState { scheduled, active, finished, cancelled, aborted };

const char* job_state_name(JobState state);

// What the job overview shows of one job: a copy, taken under the lock.
struct JobInfo {
    using Clock = std::chrono::system_clock;

    std::string name;
    std::string count;  // 8 digits
    JobState state = JobState::scheduled;
    Clock::time_point scheduled_at;
    std::optional<Clock::time_point> started_at, ended_at;
    std::int64_t rows = 0;   // rows sent to the partner
    std::int64_t bytes = 0;  // record bytes sent
    std::vector<std::string> messages;
};

class JobScheduler;

// The running job as its body sees it; used on its work process only.
class Job {
public:
    // Fixed when the job is scheduled: read without the lock.
    const std::string& name() const { return info_.name; }
    const std::string& count() const { return info_.count; }
    // Rows and bytes sent so far (totals, not increments).
    void set_sent(std::int64_t rows, std::int64_t bytes);
    void message(const std::string& text);
    // Blocks until the system stops.
    void wait_for_stop();
    // An idle registration of `program_id` at this system's gateway, or
    // RFC_HANDLE_NULL with `error` (also once the system stops, when the
    // gateway may be gone).
    RFC_HANDLE open_registered(const std::string& program_id, std::string& error);

private:
    friend class JobScheduler;
    Job(JobScheduler& scheduler, JobInfo& info) : scheduler_(scheduler), info_(info) {}

    JobScheduler& scheduler_;
    JobInfo& info_;  // under the scheduler's lock
};

// The job's work; returns how it ended: finished, cancelled or aborted.
using JobBody = std::function<JobState(Job&)>;

class JobScheduler {
public:
    static constexpr int max_processes = 64;

    // `gateway` is read when a job opens a registration.
    JobScheduler(int processes, const std::atomic<RFC_GATEWAY>& gateway);
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    // Starts the work processes. Main thread.
    void start();
    // A job count for a job scheduled later, for a caller that must name the
    // job before it may start.
    std::string reserve_count();
    // Queues a job under `count` (empty: a new one) and returns the count.
    // Once the system stops, the job is cancelled at once.
    std::string schedule(const std::string& name, JobBody body, std::string count = {});
    // Every job of this run, oldest first.
    std::vector<JobInfo> list() const;
    // Blocks until the job has ended; its last state. Unknown count: nullopt.
    std::optional<JobInfo> wait_ended(const std::string& count) const;

    // See the top of this file. Both idempotent; main thread.
    void stop();
    void join();

private:
    friend class Job;
    struct Entry {
        JobInfo info;
        JobBody body;
    };

    void work(int process);
    Entry* find(const std::string& count) const;
    void end(Entry& entry, JobState state, const std::string& message);

    const int processes_;
    const std::atomic<RFC_GATEWAY>& gateway_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Entries stay for the job overview; their addresses are stable.
    std::deque<std::unique_ptr<Entry>> jobs_;
    std::deque<Entry*> queue_;
    std::uint32_t next_count_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace sapsim
