// Background jobs of the VOK dialog module: the test logs on as the VOK
// server, asks for a read report to run in the background, and plays the
// program registered under the batch program id that the job calls. Job
// states are read from the job overview (Z_SIM_JOB_LIST, `sapsim jobs`).
// The same for Z_VOK_STREAM_TABLE, which hands a large transfer to a job.
#include "function_caller.h"
#include "read_caller.h"
#include "sapsim_process.h"

#include "sapsim/job_list.h"
#include "sapsim/text.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using sapsim_test::field;
using sapsim_test::FunctionCaller;
using sapsim_test::int4;
using sapsim_test::int4_of;
using sapsim_test::ReadCaller;
using sapsim_test::SapsimProcess;
using sapsim_test::trimmed;
using Lines = std::vector<std::string>;

// Same list terminators as in read_caller.cpp.
constexpr RFC_PARAMETER end_parameters{nullptr, 0, 0, 0, nullptr};
constexpr RFC_TABLE end_tables{nullptr, 0, 0, 0, nullptr, 0, 0};

// The statement sent as JDATA, selecting SFLIGHT rows with CARRID 'LH'. The first test asserts
// that the dialog returns more than 10 rows for it.
const Lines lufthansa_flights = {"sselect", "T,SFLIGHT,,", "W,1", "CARRID = 'LH'", "OB,1", "CONNID, FLDATE"};
const Lines flight_fields = {"SFLIGHT,CARRID,,,,", "SFLIGHT,CONNID,,,,", "SFLIGHT,FLDATE,,,,", "SFLIGHT,PRICE,,,,"};
// Differs from ReadCaller's default DHANDLE, so chunks that carry it come from the request the
// batch program answered.
const std::string job_dhandle = "0099000077D1C0A8BEEF";

// One line of the job overview, split into columns of trimmed text.
struct JobRow {
    std::string name, count, state, rows, bytes, message;
};

// Returns an empty list when the call fails, so `wait_for` just polls again.
std::vector<JobRow> job_list(RFC_HANDLE handle)
{
    namespace j = sapsim::job_list;
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE tables[] = {{u"JOBS", 0, RFCTYPE_CHAR, j::line_chars * 2, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
    SAP_UC* exception = nullptr;
    std::vector<JobRow> rows;
    if (RfcCallReceive(handle, u"Z_SIM_JOB_LIST", none, none, tables, &exception) != RFC_OK)
        return rows;
    for (unsigned i = 1; i <= ItFill(tables[0].ithandle); ++i) {
        const auto* line = static_cast<const char16_t*>(ItGetLine(tables[0].ithandle, i));
        // Takes the next fixed-width column and trims it at both ends. It also moves `line` past
        // the column, so the calls below must follow the column order of a line.
        const auto take = [&line](size_t chars) {
            std::string text = trimmed(line, chars);
            text.erase(0, text.find_first_not_of(' '));
            line += chars;
            return text;
        };
        JobRow row;
        row.name = take(j::jobname_chars);
        row.count = take(j::jobcount_chars);
        row.state = take(j::state_chars);
        // The three time columns are skipped as one stretch.
        take(3 * j::time_chars);
        row.rows = take(j::rows_chars);
        row.bytes = take(j::bytes_chars);
        row.message = take(j::message_chars);
        rows.push_back(row);
    }
    ItDelete(tables[0].ithandle);
    return rows;
}

// Runs a sapsim subcommand against `sim`; its exit code (-1: did not exit).
int run_command(const SapsimProcess& sim, const Lines& args, std::string& out, std::string& err)
{
    // The port is appended so that the subcommand talks to this sapsim.
    Lines argv = {SAPSIM_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--port", std::to_string(sim.port())});
    vurude::test::ChildProcess child;
    if (!child.start(argv, err))
        return -1;
    const std::optional<int> status = child.wait_exit(std::chrono::seconds(60));
    out = child.stdout_text();
    err = child.stderr_text();
    // Gives -1 when the child did not exit within 60 seconds or ended by a signal.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The program the jobs call: registered under the batch program id at
// construction, it serves one conversation on its own thread once started.
class BatchProgram {
public:
    BatchProgram(const SapsimProcess& sim, const Lines& jdata)
    {
        // RfcAccept with -a, -g and -x registers the program id VOKBATCH at the gateway of this
        // sapsim on 127.0.0.1.
        std::u16string a = u"-a", p = u"VOKBATCH", g = u"-g", host = u"127.0.0.1", x = u"-x",
                       service = sapsim::to_utf16(std::to_string(sim.port()));
        SAP_UC* argv[] = {a.data(), p.data(), g.data(), host.data(), x.data(), service.data(), nullptr};
        handle_ = RfcAccept(argv);
        // The optional holds the ReadCaller because it can only be built after the handle exists.
        caller_.emplace(handle_);
        caller_->jdata = jdata;
        caller_->mdata = flight_fields;
        caller_->func_flag = "B";
        caller_->dhandle = job_dhandle;
        // Blocks of 200 bytes keep the chunks small, so a job's rows span more than one chunk.
        caller_->blocksize = "00000200";
    }
    ~BatchProgram()
    {
        // Joined before the close, so the serving thread is done with the handle when it closes.
        if (thread_.joinable())
            thread_.join();
        RfcClose(handle_);
    }

    bool registered() const { return handle_ != RFC_HANDLE_NULL; }
    ReadCaller& caller() { return *caller_; }
    void start()
    {
        // `closed_` is written on this thread and read only after the join in `closed()`, which
        // orders the two accesses.
        thread_ = std::thread([this] { closed_ = caller_->serve_conversation(); });
    }
    // Waits for the end of the conversation; true when the job closed it.
    bool closed()
    {
        // join needs a joinable thread, so `closed()` must be called after `start()` and only
        // once.
        thread_.join();
        return closed_;
    }

private:
    RFC_HANDLE handle_ = RFC_HANDLE_NULL;
    std::optional<ReadCaller> caller_;
    std::thread thread_;
    bool closed_ = false;
};

// Asks the dialog module for the report as a background job; RFC_OK when
// scheduled, else the exception in `exception`.
RFC_RC schedule(RFC_HANDLE handle, std::string& exception, const std::string& report = "/VOK/Z_VOK_READ")
{
    // Each length below is twice the character count given to `field`. PVARIANT is blank and
    // PBUFMAX is "X".
    std::u16string dest = field("BACK", 4), preport = field(report, 100), pvariant = field("", 14), pbufmax = field("X", 1);
    RFC_PARAMETER exporting[] = {{u"PDEST", 0, RFCTYPE_CHAR, 8, dest.data()},
                                 {u"PREPORT", 0, RFCTYPE_CHAR, 200, preport.data()},
                                 {u"PVARIANT", 0, RFCTYPE_CHAR, 28, pvariant.data()},
                                 {u"PBUFMAX", 0, RFCTYPE_CHAR, 2, pbufmax.data()}, end_parameters};
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    SAP_UC* raised = nullptr;
    const RFC_RC rc = RfcCallReceive(handle, u"/VOK/Z_VOK_DIALOG", exporting, none, no_tables, &raised);
    exception = rc == RFC_EXCEPTION && raised != nullptr ? sapsim::to_utf8(raised) : "";
    return rc;
}

// Waits until job number `index` (0-based, oldest first) is as `done`
// accepts; the job as last seen (empty when it never showed).
JobRow wait_for(RFC_HANDLE handle, size_t index, const std::function<bool(const JobRow&)>& done)
{
    // Polls without sleeping. After 60 seconds it returns the job as last seen, or an empty row
    // when the job never showed; its empty state then fails the test's checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const std::vector<JobRow> jobs = job_list(handle);
        // Taken after the list is read, so the last list read before giving up still counts.
        const bool late = std::chrono::steady_clock::now() > deadline;
        if (jobs.size() > index && (done(jobs[index]) || late))
            return jobs[index];
        if (late)
            return {};
        std::this_thread::yield();
    }
}

bool ping(RFC_HANDLE handle)
{
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    SAP_UC* exception = nullptr;
    // True while the connection still answers a call.
    return RfcCallReceive(handle, u"RFC_PING", none, none, no_tables, &exception) == RFC_OK;
}

// Z_VOK_STREAM_TABLE called directly, as a function request in mode Y calls it.
RFC_RC stream_table(FunctionCaller& server, const std::string& table, std::int32_t block_size, std::int32_t row_count)
{
    // QUERY_TABLE goes out as 30 characters and DHANDLE at the length of `job_dhandle`. BLOCKSIZE
    // and ROWCOUNT go out as 4-byte integers of type B. ROWS and CHUNKS each come back as 4 bytes.
    server.sent = {{"QUERY_TABLE", sapsim_test::utf16(table, 30)},
                   {"DHANDLE", sapsim_test::utf16(job_dhandle, job_dhandle.size())},
                   {"BLOCKSIZE", int4(block_size), false},
                   {"ROWCOUNT", int4(row_count), false}};
    server.received_sizes = {{"ROWS", 4}, {"CHUNKS", 4}};
    return server.call("Z_VOK_STREAM_TABLE");
}

bool has_ended(const JobRow& job)
{
    // Every state other than scheduled and active counts as ended, including the empty state of a
    // job that never showed.
    return job.state != "scheduled" && job.state != "active";
}

bool has_started(const JobRow& job)
{
    return job.state != "scheduled";
}

class VokBatchBase : public ::testing::Test {
protected:
    void open(const SapsimProcess* sim)
    {
        // A failed assertion returns from `open`. Because it happened inside SetUp, gtest then
        // skips the test body.
        ASSERT_TRUE(sim->ok()) << sim->error();
        handle_ = sim->open_demo();
        ASSERT_NE(handle_, RFC_HANDLE_NULL) << sapsim_test::describe(sapsim_test::last_error());
    }
    void TearDown() override { RfcClose(handle_); }

    // The :: prefix reaches the free function that this member's name hides.
    RFC_RC schedule(const std::string& report = "/VOK/Z_VOK_READ") { return ::schedule(handle_, exception_, report); }
    JobRow wait_ended(size_t index) { return wait_for(handle_, index, has_ended); }

    RFC_HANDLE handle_ = RFC_HANDLE_NULL;
    std::string exception_;
};

// One sapsim with one background process and a small dialog row limit, which jobs do not heed.
class VokBatch : public VokBatchBase {
protected:
    static void SetUpTestSuite()
    {
        RfcInit();
        // A single background process lets jobs queue. The dialog row limit of 10 is below the row
        // count of the select.
        sim_ = new SapsimProcess({"--background-processes", "1", "--dialog-row-limit", "10"});
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { open(sim_); }

    static SapsimProcess* sim_;
};
// Each suite starts its own sapsim, so the jobs of one suite do not show in another's job list.
SapsimProcess* VokBatch::sim_ = nullptr;

TEST_F(VokBatch, JobSendsTheRowsOfTheDialogSelectToTheRegisteredProgram)
{
    ReadCaller dialog(handle_);
    dialog.jdata = lufthansa_flights;
    dialog.mdata = flight_fields;
    dialog.blocksize = "00000200";
    dialog.dialog_flag = "X";
    ASSERT_EQ(dialog.call(), RFC_OK) << sapsim_test::describe(sapsim_test::last_error());
    ASSERT_GT(dialog.records().size(), 10u) << "the job must exceed the dialog row limit";

    // Jobs are listed oldest first, so the count taken before scheduling is the new job's index.
    const size_t before = job_list(handle_).size();
    // The program must be registered before the job is scheduled, or the job cannot reach
    // VOKBATCH.
    BatchProgram program(*sim_, lufthansa_flights);
    ASSERT_TRUE(program.registered());
    program.start();
    ASSERT_EQ(schedule(), RFC_OK) << exception_;
    // Waits for the end of the conversation before the job's final state is read.
    EXPECT_TRUE(program.closed()) << program.caller().ended;
    const JobRow job = wait_ended(before);

    const ReadCaller& got = program.caller();
    EXPECT_EQ(job.state, "finished") << job.message;
    EXPECT_EQ(job.name, "/VOK/Z_VOK_READ");
    EXPECT_EQ(job.count.size(), 8u);
    // The job announces itself before the dialog's metadata lines.
    Lines expected_metadata{"J," + job.name + "," + job.count};
    expected_metadata.insert(expected_metadata.end(), dialog.metadata.begin(), dialog.metadata.end());
    EXPECT_EQ(got.metadata, expected_metadata);
    EXPECT_EQ(got.records(), dialog.records());
    ASSERT_GT(got.chunks.size(), 1u);
    // Only the first three callbacks are fixed; the rest are further data chunks.
    EXPECT_EQ(Lines(got.callbacks.begin(), got.callbacks.begin() + 3),
              (Lines{"Z_VOK_GET_REQUEST_PARAMETERS", "Z_VOK_MDATA", "Z_VOK_DATA_CHUNK"}));
    for (size_t i = 0; i < got.chunks.size(); ++i) {
        EXPECT_EQ(got.chunks[i].dhandle, job_dhandle);
        // Only the last chunk carries end_of_data 'X'.
        EXPECT_EQ(got.chunks[i].end_of_data, i + 1 == got.chunks.size() ? 'X' : ' ') << "chunk " << i;
    }
    EXPECT_EQ(job.rows, std::to_string(got.records().size()));
    // All rows share the first chunk's line length, so bytes are rows times that length.
    EXPECT_EQ(job.bytes, std::to_string(got.records().size() * got.chunks[0].line_bytes));
}

TEST_F(VokBatch, UnknownReportIsRefusedWithoutAJob)
{
    const size_t before = job_list(handle_).size();
    // The report is refused in the call itself, so the job list keeps its length.
    EXPECT_EQ(schedule("/VOK/Z_NO_SUCH_REPORT"), RFC_EXCEPTION);
    EXPECT_EQ(exception_, "REPORT_NOT_FOUND");
    EXPECT_EQ(job_list(handle_).size(), before);
}

TEST_F(VokBatch, WithoutARegisteredProgramTheJobAborts)
{
    // No program is registered under VOKBATCH in this test.
    const size_t before = job_list(handle_).size();
    ASSERT_EQ(schedule(), RFC_OK) << exception_;
    const JobRow job = wait_ended(before);
    EXPECT_EQ(job.state, "aborted");
    EXPECT_NE(job.message.find("cannot reach program VOKBATCH"), std::string::npos) << job.message;
    EXPECT_EQ(job.rows, "0");
}

TEST_F(VokBatch, KilledByVokCancelsTheJob)
{
    const size_t before = job_list(handle_).size();
    BatchProgram program(*sim_, lufthansa_flights);
    ASSERT_TRUE(program.registered());
    // The second data chunk is answered with KILLED_BY_VOK.
    program.caller().kill_at_chunk = 2;
    program.start();
    ASSERT_EQ(schedule(), RFC_OK) << exception_;
    EXPECT_TRUE(program.closed()) << program.caller().ended;
    const JobRow job = wait_ended(before);
    EXPECT_EQ(job.state, "cancelled");
    EXPECT_NE(job.message.find("KILLED_BY_VOK"), std::string::npos) << job.message;
    EXPECT_EQ(program.caller().chunks.size(), 2u) << "nothing is sent after the exception";
}

TEST_F(VokBatch, OneBackgroundProcessRunsOneJobAtATime)
{
    const size_t first = job_list(handle_).size();
    // The first job waits for its request parameters while nobody serves the program.
    BatchProgram one(*sim_, lufthansa_flights);
    ASSERT_TRUE(one.registered());
    ASSERT_EQ(schedule(), RFC_OK) << exception_;
    EXPECT_EQ(wait_for(handle_, first, has_started).state, "active");
    BatchProgram two(*sim_, lufthansa_flights);
    ASSERT_TRUE(two.registered());
    ASSERT_EQ(schedule(), RFC_OK) << exception_;
    std::vector<JobRow> jobs = job_list(handle_);
    ASSERT_EQ(jobs.size(), first + 2);
    EXPECT_EQ(jobs[first].state, "active");
    // The second job waits for the busy process.
    EXPECT_EQ(jobs[first + 1].state, "scheduled");

    one.start();
    two.start();
    EXPECT_TRUE(one.closed());
    EXPECT_TRUE(two.closed());
    EXPECT_EQ(wait_ended(first).state, "finished");
    EXPECT_EQ(wait_ended(first + 1).state, "finished");
    // Both jobs ran the same select, so the rows match whichever program served which job.
    EXPECT_EQ(one.caller().records(), two.caller().records());
}

TEST_F(VokBatch, JobsCommandListsTheJobsAsATable)
{
    const size_t before = job_list(handle_).size();
    ASSERT_EQ(schedule(), RFC_OK) << exception_;
    const JobRow job = wait_ended(before);
    // A job without a registered program gives a known "aborted" row to look for.
    ASSERT_EQ(job.state, "aborted");

    std::string out, err;
    ASSERT_EQ(run_command(*sim_, {"jobs"}, out, err), 0) << err;
    std::istringstream lines(out);
    std::string header, line, found;
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("Job name", 0), 0u) << out;
    // `rows_end` is the column just after "Rows"; a right-aligned count ends on the header's final
    // "s".
    const size_t state_column = header.find("State"), rows_end = header.find("Rows") + 4;
    ASSERT_NE(state_column, std::string::npos);
    size_t listed = 0;
    while (std::getline(lines, line)) {
        ++listed;
        if (line.find(job.count) != std::string::npos)
            found = line;
    }
    // Every line after the header is a job, so the count is the earlier jobs plus this one.
    EXPECT_EQ(listed, before + 1);
    ASSERT_FALSE(found.empty()) << out;
    EXPECT_EQ(found.compare(state_column, 7, "aborted"), 0) << "columns align:\n" << out;
    EXPECT_EQ(found.substr(rows_end - 1, 1), "0") << "rows align right:\n" << out;
    EXPECT_NE(found.find("cannot reach program VOKBATCH"), std::string::npos) << out;

    // A wrong password makes the subcommand exit with 1 and name the logon in its error text.
    EXPECT_EQ(run_command(*sim_, {"jobs", "--password", "wrong"}, out, err), 1);
    EXPECT_NE(err.find("logon"), std::string::npos) << err;
}

// A failing job: it stops sending and aborts its conversation.
class VokBatchAbortAfterRows : public VokBatchBase {
protected:
    static void SetUpTestSuite()
    {
        RfcInit();
        // Jobs abort after 5 rows. Dialog selects move to a job above the threshold of 10 rows.
        sim_ = new SapsimProcess({"--job-abort-after-rows", "5", "--batch-threshold", "10"});
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { open(sim_); }

    static SapsimProcess* sim_;
};
SapsimProcess* VokBatchAbortAfterRows::sim_ = nullptr;

TEST_F(VokBatchAbortAfterRows, JobAbortsItsConversationAfterTheRows)
{
    BatchProgram program(*sim_, lufthansa_flights);
    ASSERT_TRUE(program.registered());
    // With blocks of one row, each chunk carries one record, so the abort after 5 rows falls
    // between chunks.
    program.caller().blocksize = "00000001";  // one row a chunk
    program.start();
    ASSERT_EQ(schedule(), RFC_OK) << exception_;
    // The job aborts the conversation, so `closed()` is false and `ended` holds the abort text.
    EXPECT_FALSE(program.closed());
    EXPECT_NE(program.caller().ended.find("job aborted after 5 rows"), std::string::npos) << program.caller().ended;
    // Index 0 is the first job on this suite's own sapsim.
    const JobRow job = wait_ended(0);
    EXPECT_EQ(job.state, "aborted");
    EXPECT_NE(job.message.find("--job-abort-after-rows"), std::string::npos) << job.message;

    const ReadCaller& got = program.caller();
    EXPECT_EQ(got.records().size(), 5u);
    EXPECT_EQ(job.rows, "5");
    // The abort comes before the end of the data, so no chunk carries 'X'.
    for (const sapsim_test::Chunk& chunk : got.chunks)
        EXPECT_EQ(chunk.end_of_data, ' ');
}

TEST_F(VokBatchAbortAfterRows, JobOfALargeDialogSelectAbortsInsideTheNestedDialog)
{
    BatchProgram program(*sim_, lufthansa_flights);
    ASSERT_TRUE(program.registered());
    program.caller().blocksize = "00000001";
    program.start();
    ReadCaller caller(handle_);
    caller.jdata = lufthansa_flights;
    caller.mdata = flight_fields;
    // The select exceeds the threshold and runs as a job. Its nested dialog aborts after 5 rows,
    // and the outer dialog call raises JOB_ABORTED.
    EXPECT_EQ(caller.call(), RFC_EXCEPTION);
    EXPECT_EQ(caller.exception, "JOB_ABORTED");
    EXPECT_FALSE(program.closed());
    EXPECT_NE(program.caller().ended.find("job aborted after 5 rows"), std::string::npos) << program.caller().ended;
    EXPECT_EQ(program.caller().records().size(), 5u);
    // The job this call created is the newest one in the list.
    const JobRow job = wait_ended(job_list(handle_).size() - 1);
    EXPECT_EQ(job.state, "aborted");
    EXPECT_EQ(job.rows, "5");
}

// The stream's job fails the same way: SFLIGHT has far more than 10 rows.
TEST_F(VokBatchAbortAfterRows, StreamJobAbortsItsConversationAfterTheRows)
{
    const size_t before = job_list(handle_).size();
    // Empty JDATA, since the stream's job takes no statement.
    BatchProgram program(*sim_, {});
    ASSERT_TRUE(program.registered());
    program.start();
    FunctionCaller server(handle_);
    // The call returns RFC_OK while the job streams on its own conversation.
    ASSERT_EQ(stream_table(server, "SFLIGHT", 1, 0), RFC_OK) << server.exception;  // one row a chunk
    EXPECT_FALSE(program.closed());
    EXPECT_NE(program.caller().ended.find("job aborted after 5 rows"), std::string::npos) << program.caller().ended;
    const JobRow job = wait_ended(before);
    EXPECT_EQ(job.state, "aborted");
    EXPECT_EQ(job.rows, "5");
    EXPECT_EQ(program.caller().records().size(), 5u);
    for (const sapsim_test::Chunk& chunk : program.caller().chunks)
        EXPECT_EQ(chunk.end_of_data, ' ');
}

// Dialog selects above --batch-threshold move themselves to a job: the test
// is the VOK server on the dialog connection (Z_VOK_JOB_NUMBER) and the
// registered program the job calls (Z_VOK_GET_TOKEN, Z_VOK_BATCH_CALLBACK1
// and the nested dialog call inside it).
class VokBatchRequested : public VokBatchBase {
protected:
    static void SetUpTestSuite()
    {
        RfcInit();
        // Both the threshold and the dialog row limit are 10.
        sim_ = new SapsimProcess({"--batch-threshold", "10", "--dialog-row-limit", "10"});
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { open(sim_); }

    // Returned by value; the copy keeps `handle_` and the settings.
    ReadCaller dialog(const Lines& fields = flight_fields)
    {
        ReadCaller caller(handle_);
        caller.jdata = lufthansa_flights;
        caller.mdata = fields;
        caller.blocksize = "00000200";
        return caller;
    }

    static SapsimProcess* sim_;
};
SapsimProcess* VokBatchRequested::sim_ = nullptr;

TEST_F(VokBatchRequested, LargeSelectRunsAsAJobThatCallsTheDialogModuleBack)
{
    const size_t before = job_list(handle_).size();
    BatchProgram program(*sim_, lufthansa_flights);
    ASSERT_TRUE(program.registered());
    program.start();
    ReadCaller caller = dialog();
    ASSERT_EQ(caller.call(), RFC_OK) << caller.exception;
    EXPECT_TRUE(program.closed()) << program.caller().ended;

    const JobRow job = wait_ended(before);
    EXPECT_EQ(job.state, "finished") << job.message;
    // The second Z_VOK_JOB_NUMBER carries JOBCOUNT "0", which tells the caller that the job is
    // over.
    EXPECT_EQ(caller.callbacks, (Lines{"Z_VOK_GET_REQUEST_PARAMETERS", "Z_VOK_JOB_NUMBER", "Z_VOK_JOB_NUMBER"}));
    EXPECT_EQ(caller.job_numbers, (Lines{job.count, "0"}));
    EXPECT_EQ(caller.batprid, "VOKBATCH");
    // All rows went to the registered program; none came through the dialog connection.
    EXPECT_TRUE(caller.chunks.empty()) << "no row in the dialog";

    const ReadCaller& got = program.caller();
    EXPECT_EQ(got.token_jobs, Lines{job.count});
    EXPECT_EQ(got.bufmax, 200);
    ASSERT_GE(got.callbacks.size(), 5u);
    // The job first fetches its token, then calls the dialog module back inside
    // Z_VOK_BATCH_CALLBACK1. The nested call makes the usual request, metadata and chunk
    // callbacks.
    EXPECT_EQ(Lines(got.callbacks.begin(), got.callbacks.begin() + 5),
              (Lines{"Z_VOK_GET_TOKEN", "Z_VOK_BATCH_CALLBACK1", "Z_VOK_GET_REQUEST_PARAMETERS", "Z_VOK_MDATA",
                     "Z_VOK_DATA_CHUNK"}));
    EXPECT_GT(got.records().size(), 10u) << "neither moved again nor held to the dialog row limit";
    EXPECT_EQ(got.chunks.back().end_of_data, 'X');
    EXPECT_EQ(got.chunks.back().dhandle, job_dhandle);
    EXPECT_EQ(job.rows, std::to_string(got.records().size()));
}

TEST_F(VokBatchRequested, MetadataOnlyStaysInTheDialog)
{
    const size_t before = job_list(handle_).size();
    ReadCaller caller = dialog();
    // FUNC_FLAG M asks only for metadata, which stays in the dialog however many rows the select
    // would return.
    caller.func_flag = "M";
    ASSERT_EQ(caller.call(), RFC_OK) << caller.exception;
    EXPECT_EQ(caller.callbacks, (Lines{"Z_VOK_GET_REQUEST_PARAMETERS", "Z_VOK_MDATA"}));
    EXPECT_EQ(job_list(handle_).size(), before);
}

// One way a requested job ends without finishing, and what the dialog caller and the job overview
// must then show.
struct RequestedEnd {
    const char* label;
    // Empty accepts any job number; otherwise Z_VOK_GET_TOKEN raises UNKNOWN_JOB for any other
    // number.
    std::string known_job;  // the program's answer to Z_VOK_GET_TOKEN
    int kill_at_chunk;
    std::string state, message, exception;
};

// Prints the label, so that a failure names its case.
void PrintTo(const RequestedEnd& c, std::ostream* os)
{
    *os << c.label;
}

class VokBatchRequestedEnds : public VokBatchRequested, public ::testing::WithParamInterface<RequestedEnd> {};

TEST_P(VokBatchRequestedEnds, TheDialogRaisesWhenTheJobDidNotFinish)
{
    const size_t before = job_list(handle_).size();
    BatchProgram program(*sim_, lufthansa_flights);
    ASSERT_TRUE(program.registered());
    program.caller().known_job = GetParam().known_job;
    program.caller().kill_at_chunk = GetParam().kill_at_chunk;
    program.start();
    ReadCaller caller = dialog();
    EXPECT_EQ(caller.call(), RFC_EXCEPTION);
    EXPECT_EQ(caller.exception, GetParam().exception);
    EXPECT_TRUE(program.closed()) << program.caller().ended;
    const JobRow job = wait_ended(before);
    EXPECT_EQ(job.state, GetParam().state);
    EXPECT_NE(job.message.find(GetParam().message), std::string::npos) << job.message;
    // Even when the job did not finish, the dialog still receives both job numbers, the second one
    // "0".
    EXPECT_EQ(caller.job_numbers, (Lines{job.count, "0"}));
}

// UnknownJob makes the token fetch raise for a job number other than "00000000". KilledByVok
// accepts any job and raises at the second chunk. The test names come from the labels.
INSTANTIATE_TEST_SUITE_P(
    Ends, VokBatchRequestedEnds,
    ::testing::Values(RequestedEnd{"UnknownJob", "00000000", 0, "aborted", "Z_VOK_GET_TOKEN raised UNKNOWN_JOB",
                                   "JOB_ABORTED"},
                      RequestedEnd{"KilledByVok", "", 2, "cancelled", "KILLED_BY_VOK", "JOB_CANCELLED"}),
    [](const auto& test) { return std::string(test.param.label); });

// The VOK server does not answer the call that says the job is over: it
// ends the connection, and the module ends with it.
TEST_F(VokBatchRequested, CallerThatClosesWhenTheJobIsOverEndsTheDialog)
{
    const size_t before = job_list(handle_).size();
    BatchProgram program(*sim_, lufthansa_flights);
    ASSERT_TRUE(program.registered());
    program.start();
    // A connection of its own, because this caller closes it; `handle_` stays open for the job
    // list.
    const RFC_HANDLE own = sim_->open_demo();
    ASSERT_NE(own, RFC_HANDLE_NULL);
    ReadCaller caller(own);
    caller.jdata = lufthansa_flights;
    caller.mdata = flight_fields;
    caller.close_when_job_over = true;
    // The caller closes the connection instead of answering the final job number, so its call ends
    // with RFC_FAILURE.
    EXPECT_EQ(caller.call(), RFC_FAILURE);
    EXPECT_TRUE(program.closed()) << program.caller().ended;
    EXPECT_EQ(wait_ended(before).state, "finished");
    EXPECT_TRUE(sim_->process().wait_for_stderr("the caller ended the connection after job", std::chrono::seconds(30)))
        << sim_->process().stderr_text();
}

// Z_VOK_STREAM_TABLE above --batch-threshold: the test is the VOK server that
// calls the module (directly, or through the dialog module as a function
// request in mode N does) and the registered program the job streams to.
// `plain_` runs without threshold: there the module streams in its call.
class VokBatchStream : public VokBatchBase {
protected:
    static void SetUpTestSuite()
    {
        RfcInit();
        // Streams of more than 5 rows go to a job. `plain_` has no threshold and streams in the
        // call itself, which gives the reference chunks.
        sim_ = new SapsimProcess({"--batch-threshold", "5"});
        plain_ = new SapsimProcess;
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        delete plain_;
        sim_ = plain_ = nullptr;
    }
    void SetUp() override { open(sim_); }

    static SapsimProcess* sim_;
    static SapsimProcess* plain_;
};
SapsimProcess* VokBatchStream::sim_ = nullptr;
SapsimProcess* VokBatchStream::plain_ = nullptr;

struct StreamCase {
    const char* label;
    // With through_dialog, `row_count` is not sent.
    bool through_dialog;  // mode N: default parameters, the request's DHANDLE, blocks of 10000 bytes
    std::int32_t row_count;
    Lines callbacks;      // on the module's connection
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.label;
}

RFC_RC stream(FunctionCaller& server, const StreamCase& c)
{
    // SCARR records take 566 bytes: 1200 bytes hold two.
    return c.through_dialog ? server.dialog("D", "Z_VOK_STREAM_TABLE") : stream_table(server, "SCARR", 1200, c.row_count);
}

class VokBatchStreamJob : public VokBatchStream, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(VokBatchStreamJob, TheJobSendsTheChunksTheModuleWouldHaveSent)
{
    const size_t before = job_list(handle_).size();
    BatchProgram program(*sim_, {});
    ASSERT_TRUE(program.registered());
    program.start();
    FunctionCaller server(handle_);
    ASSERT_EQ(stream(server, GetParam()), RFC_OK) << server.exception;
    EXPECT_TRUE(program.closed()) << program.caller().ended;
    const JobRow job = wait_ended(before);
    EXPECT_EQ(job.state, "finished") << job.message;
    EXPECT_EQ(job.name, "Z_VOK_STREAM_TABLE");

    // The call names the job and returns; nothing more reaches its connection.
    EXPECT_EQ(server.callbacks, GetParam().callbacks);
    // The job's number is reported once on the module's connection.
    EXPECT_EQ(server.job_numbers, Lines{job.count});
    EXPECT_TRUE(server.chunks.empty());
    if (!GetParam().through_dialog) {
        EXPECT_EQ(int4_of(server.received["ROWS"]), 0) << "the call itself sent nothing";
        EXPECT_EQ(int4_of(server.received["CHUNKS"]), 0);
    }
    // The connection stays usable after the call handed its work to the job.
    EXPECT_TRUE(ping(handle_));

    const RFC_HANDLE plain = plain_->open_demo();
    ASSERT_NE(plain, RFC_HANDLE_NULL);
    FunctionCaller dialog(plain);
    // The same request on the sapsim without threshold streams its chunks in the call itself.
    ASSERT_EQ(stream(dialog, GetParam()), RFC_OK) << dialog.exception;
    RfcClose(plain);
    // No job number means no job ran on the plain sapsim.
    EXPECT_TRUE(dialog.job_numbers.empty());
    const std::vector<sapsim_test::Chunk>& got = program.caller().chunks;
    // The job makes only data-chunk callbacks to the program.
    EXPECT_EQ(program.caller().callbacks, Lines(got.size(), "Z_VOK_DATA_CHUNK")) << "the job announces nothing else";
    ASSERT_EQ(got.size(), dialog.chunks.size());
    for (size_t c = 0; c < got.size(); ++c) {
        SCOPED_TRACE("chunk " + std::to_string(c));
        EXPECT_EQ(got[c].dhandle, dialog.chunks[c].dhandle);
        EXPECT_EQ(got[c].table_name, "SCARR");
        EXPECT_EQ(got[c].end_of_data, dialog.chunks[c].end_of_data);
        EXPECT_EQ(got[c].mtab, dialog.chunks[c].mtab);
        EXPECT_EQ(got[c].rows, dialog.chunks[c].rows);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().end_of_data, 'X');
    EXPECT_EQ(job.rows, std::to_string(program.caller().records().size()));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, VokBatchStreamJob,
    ::testing::Values(StreamCase{"AllRows", false, 0, {"Z_VOK_JOB_NUMBER"}},
                      StreamCase{"RowCountAboveTheThreshold", false, 6, {"Z_VOK_JOB_NUMBER"}},
                      StreamCase{"ThroughTheDialog", true, 0, {"Z_VOK_GET_REQUEST_PARAMETERS", "Z_VOK_JOB_NUMBER"}}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(VokBatchStream, AtTheThresholdTheModuleStreamsItself)
{
    const size_t before = job_list(handle_).size();
    FunctionCaller server(handle_);
    // A row count of 5 equals the threshold, so the module streams itself. At two SCARR records
    // per 1200-byte block, 5 rows take 3 chunks (2, 2 and 1).
    ASSERT_EQ(stream_table(server, "SCARR", 1200, 5), RFC_OK) << server.exception;
    EXPECT_EQ(server.callbacks, Lines(3, "Z_VOK_DATA_CHUNK"));
    EXPECT_EQ(server.rows().size(), 5u);
    EXPECT_EQ(int4_of(server.received["ROWS"]), 5);
    EXPECT_EQ(job_list(handle_).size(), before);
}

TEST_F(VokBatchStream, KilledByVokCancelsTheJob)
{
    const size_t before = job_list(handle_).size();
    BatchProgram program(*sim_, {});
    ASSERT_TRUE(program.registered());
    // The job raises at its second chunk, while the module's own call still returns RFC_OK.
    program.caller().kill_at_chunk = 2;
    program.start();
    FunctionCaller server(handle_);
    ASSERT_EQ(stream_table(server, "SCARR", 1200, 0), RFC_OK) << server.exception;
    EXPECT_TRUE(program.closed()) << program.caller().ended;
    const JobRow job = wait_ended(before);
    EXPECT_EQ(job.state, "cancelled");
    EXPECT_NE(job.message.find("KILLED_BY_VOK"), std::string::npos) << job.message;
    EXPECT_EQ(program.caller().chunks.size(), 2u) << "nothing is sent after the exception";
    EXPECT_EQ(server.job_numbers, Lines{job.count});
}

TEST(VokBatchNoCallback, JobStaysActiveUntilTheSystemStops)
{
    RfcInit();
    // With --job-no-callback, a job never calls the program. With one background process, a second
    // job stays scheduled behind the first.
    SapsimProcess sim({"--job-no-callback", "--background-processes", "1"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    const RFC_HANDLE handle = sim.open_demo();
    ASSERT_NE(handle, RFC_HANDLE_NULL);
    BatchProgram program(sim, lufthansa_flights);
    ASSERT_TRUE(program.registered());
    program.start();
    std::string exception;
    ASSERT_EQ(schedule(handle, exception), RFC_OK) << exception;
    ASSERT_EQ(schedule(handle, exception), RFC_OK) << exception;
    // The job turns active before its first log line is written.
    const JobRow first = wait_for(handle, 0, [](const JobRow& job) { return has_started(job) && !job.message.empty(); });
    EXPECT_EQ(first.state, "active");
    EXPECT_NE(first.message.find("--job-no-callback"), std::string::npos) << first.message;
    EXPECT_EQ(job_list(handle)[1].state, "scheduled");
    RfcClose(handle);

    // Stopping ends the active job and cancels the waiting one; nothing hangs.
    EXPECT_EQ(sim.process().stop(std::chrono::seconds(30)), 0) << sim.process().stderr_text();
    const std::string log = sim.process().stderr_text();
    EXPECT_NE(log.find("the system stopped before the job started"), std::string::npos) << log;
    // The result is not checked; the call joins the serving thread, which ends when the system
    // stops.
    program.closed();  // the registration ends with the system
    EXPECT_TRUE(program.caller().callbacks.empty()) << "no job called the program";
}

} // namespace
