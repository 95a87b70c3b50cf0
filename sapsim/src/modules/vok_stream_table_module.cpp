// Z_VOK_STREAM_TABLE: the rows of a store table streamed to a client
// connection of the VOK server through Z_VOK_DATA_CHUNK, as an ABAP module
// called for a client hands large results over while it runs. The records
// are those of a select over all fields (docs/extraction-records.md); the
// first chunk carries the FIELD lines of the record in MTAB.
//
// More rows than --batch-threshold go through a background job instead: the
// module tells its caller the job (Z_VOK_JOB_NUMBER), schedules it and
// returns at once; the job sends the same chunks to the program registered
// under the batch program id. The caller waits for the job's last chunk
// itself, so nothing is called on the module's connection after it returned.
#include "sapsim/described_module.h"
#include "sapsim/job_scheduler.h"
#include "sapsim/logger.h"
#include "sapsim/modules.h"
#include "sapsim/read/data_chunk_sender.h"
#include "sapsim/read/record_encoder.h"
#include "sapsim/read/sql_builder.h"
#include "sapsim/sqlite_statement.h"
#include "sapsim/store.h"
#include "sapsim/system_config.h"
#include "sapsim/text.h"
#include "sapsim/vok_dialog_module.h"
#include "sapsim/vok_read_job.h"
#include "sapsim/vok_request.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

namespace sapsim {

namespace {

constexpr const char* module_name = "Z_VOK_STREAM_TABLE";

FunctionInterface stream_table_interface()
{
    return FunctionInterface{
        module_name,
        "Streams the rows of a table to a connection of the VOK server in chunks",
        {optional_in("QUERY_TABLE", AbapType::character(30), "Table whose rows are streamed", "SCARR"),
         optional_in("DHANDLE", AbapType::character(vok_dialog::chunk_dhandle_chars),
                     "Connection the chunks go to (blank: the data handle of the request)"),
         optional_in("ROWCOUNT", AbapType::int4(), "Most rows streamed (0: all)"),
         optional_in("BLOCKSIZE", AbapType::int4(), "Most bytes of rows in one chunk (0: 10000)"),
         out_parameter("ROWS", AbapType::int4(), "Rows sent by the call (0 when a job sends them)"),
         out_parameter("CHUNKS", AbapType::int4(), "Chunks sent by the call (0 when a job sends them)")},
        {},
        {{"TABLE_NOT_AVAILABLE", "QUERY_TABLE names no table"},
         {"NO_DATA_HANDLE", "Neither DHANDLE nor the request names a connection"},
         {"INVALID_DATA_HANDLE", "The VOK server knows no connection of that handle"},
         {"KILLED_BY_VOK", "The client's data connection is gone"}}};
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The record of the plan as a table description, for its FIELD lines.
TableDescription record_table(const SqlPlan& plan)
{
    TableDescription table{plan.table_name, static_cast<size_t>(plan.layout.row_bytes()), {}, false, {}, {}};
    for (const OutputColumn& c : plan.layout.columns())
        table.fields.push_back(FieldDescription{
            c.name, AbapType{c.type, static_cast<size_t>(c.bytes), c.decimals}, static_cast<size_t>(c.offset),
            c.description});
    return table;
}

// The rows of one table as the module streams them: a select of all fields
// in key order for the logon client, on a read connection of its own. Used
// on one thread: the module's call, or the job's.
class TableStream {
public:
    enum class Prepared { ready, no_table, failed };
    enum class Result {
        finished,   // the last chunk was taken
        raised,     // the caller raised the exception in `raised` on a chunk
        ended,      // the connection broke or the caller aborted
        stopped,    // the progress hook stopped the rows before their end
        no_memory,  // a chunk table could not be made
        failed      // the store failed; error() says how
    };
    // Called after each chunk the caller took, with the totals so far; false
    // stops the rows unless that chunk was the last.
    using Progress = std::function<bool(std::int64_t rows, std::int64_t bytes)>;

    TableStream(const CallContext& context, const char* module) : context_(context), module_(module) {}

    Prepared prepare(const std::string& table_name)
    {
        db_ = context_.services().store.open_reader(error_);
        if (!db_) {
            error_ = "the tables cannot be read: " + error_;
            return Prepared::failed;
        }
        const std::optional<TableDef> table = Store::read_table(db_.get(), table_name);
        if (!table)
            return Prepared::no_table;
        SelectRequest request;
        SelectPart part;
        part.tables.push_back(TableLine{table->name, {}, JoinKind::none, {}, 1});
        if (std::any_of(table->fields.begin(), table->fields.end(), [](const FieldDef& f) { return f.key; }))
            part.order_by.push_back(ClauseLine{"PRIMARY KEY", 0});
        request.parts.push_back(std::move(part));
        request.fields.push_back(FieldLine{table->name, "*", {}, false, {}, false, 0});
        sqlite3* reader = db_.get();
        SqlBuilder builder([reader](std::string_view n) { return Store::read_table(reader, n); },
                           context_.session().client);
        if (!builder.build(request, plan_, error_)) {
            // A table of the client field alone has no record to stream.
            SAPSIM_LOG(info, context_.session().connection_id) << module_ << ": " << error_;
            return Prepared::no_table;
        }
        if (!statement_.prepare(reader, plan_.sql)) {
            error_ = std::string("the statement cannot run: ") + sqlite3_errmsg(reader);
            return Prepared::failed;
        }
        plan_.bind(statement_);
        return Prepared::ready;
    }

    // Whether more than `rows` rows would be streamed with ROWCOUNT `wanted`
    // (0 or less: all); counting stops after the first row beyond. False
    // also when that cannot be told: streaming then reports the fault.
    bool more_rows_than(std::int64_t rows, std::int64_t wanted)
    {
        if (wanted > 0 && wanted <= rows)
            return false;
        Statement counter;
        const std::string sql = "SELECT COUNT(*) FROM (" + plan_.sql + " LIMIT ?" +
                                std::to_string(plan_.parameters.size() + 1) + ")";
        if (!counter.prepare(db_.get(), sql))
            return false;
        plan_.bind(counter);
        counter.bind_int(static_cast<int>(plan_.parameters.size()) + 1, rows + 1);
        return counter.step() == SQLITE_ROW && counter.column_int(0) > rows;
    }

    // Every chunk but the last is sent once the next row is known to exist,
    // so the last one, with END_OF_DATA 'X', is never an empty trailer.
    Result send(const char16_t* dhandle, std::int64_t wanted, std::int64_t block, const Progress& progress,
                std::u16string& raised)
    {
        const unsigned row_bytes = static_cast<unsigned>(plan_.layout.row_bytes());
        DataChunkSender sender(context_, module_, dhandle, plan_.table_name, row_bytes,
                               block > 0 ? block : VokRequest::default_block_size);
        if (!sender.ready() || !sender.describe(field_lines(record_table(plan_))))
            return Result::no_memory;
        const auto go_on = [&] {
            return !progress || progress(static_cast<std::int64_t>(sender.rows_sent()),
                                         static_cast<std::int64_t>(sender.rows_sent() * row_bytes));
        };
        const Result result = stream(sender, wanted, go_on, raised);
        rows_sent_ = sender.rows_sent();
        chunks_sent_ = sender.chunks_sent();
        SAPSIM_LOG(debug, context_.session().connection_id)
            << module_ << ": " << rows_sent_ << " rows of " << plan_.table_name << " in " << chunks_sent_
            << " chunks to " << get_chars(dhandle, vok_dialog::chunk_dhandle_chars);
        return result;
    }

    const std::string& error() const { return error_; }
    std::uint64_t rows_sent() const { return rows_sent_; }
    std::uint64_t chunks_sent() const { return chunks_sent_; }

private:
    template <class GoOn>
    Result stream(DataChunkSender& sender, std::int64_t wanted, const GoOn& go_on, std::u16string& raised)
    {
        const RecordEncoder encoder(plan_.layout);
        std::int64_t rows = 0;
        int rc = statement_.step();
        for (;;) {
            if (rc == SQLITE_DONE || (wanted > 0 && rows == wanted)) {
                const Result result = sent(sender.send(true, raised));
                if (result == Result::finished)
                    go_on();
                return result;
            }
            if (rc != SQLITE_ROW) {
                error_ = std::string("the statement failed: ") + sqlite3_errmsg(db_.get());
                return Result::failed;
            }
            unsigned char* record = sender.append();
            if (record == nullptr)
                return Result::no_memory;
            if (!encoder.encode(statement_.handle(), record, error_))
                return Result::failed;
            ++rows;
            rc = statement_.step();
            if (rc == SQLITE_ROW && sender.full() && (wanted <= 0 || rows < wanted)) {
                const Result result = sent(sender.send(false, raised));
                if (result != Result::finished)
                    return result;
                if (!go_on())
                    return Result::stopped;
            }
        }
    }

    static Result sent(CallbackOutcome outcome)
    {
        switch (outcome) {
        case CallbackOutcome::answered: return Result::finished;
        case CallbackOutcome::raised: return Result::raised;
        case CallbackOutcome::failed: break;
        }
        return Result::ended;
    }

    const CallContext& context_;
    const char* module_;
    Store::Connection db_;
    SqlPlan plan_;
    Statement statement_;
    std::string error_;
    std::uint64_t rows_sent_ = 0;
    std::uint64_t chunks_sent_ = 0;
};

// What the job streams: the module's parameters, copied (the call is over
// by the time the job runs).
struct StreamOrder {
    std::string table;
    std::u16string dhandle;
    std::int64_t wanted = 0;
    std::int64_t block = 0;
};

// The job's end follows the read report's jobs: KILLED_BY_VOK cancels it;
// any other end before the last chunk aborts it and, while the conversation
// is up, the conversation too, so the program learns the rows stopped.
JobState stream_work(Job& job, const CallContext& context, JobConversation& conversation, const StreamOrder& order)
{
    TableStream stream(context, module_name);
    switch (stream.prepare(order.table)) {
    case TableStream::Prepared::ready: break;
    case TableStream::Prepared::no_table:
        return abort_job(job, conversation, "table " + order.table + " is no longer available");
    case TableStream::Prepared::failed: return abort_job(job, conversation, stream.error());
    }
    const std::int64_t abort_after = context.services().config.job_abort_after_rows;
    std::u16string raised;
    const TableStream::Result result = stream.send(
        order.dhandle.c_str(), order.wanted, order.block,
        [&job, abort_after](std::int64_t rows, std::int64_t bytes) {
            job.set_sent(rows, bytes);
            return abort_after == 0 || rows < abort_after;
        },
        raised);
    switch (result) {
    case TableStream::Result::finished: return JobState::finished;
    case TableStream::Result::raised:
        if (raised == u"KILLED_BY_VOK") {
            job.message("the VOK server stopped the transfer (KILLED_BY_VOK)");
            return JobState::cancelled;
        }
        return abort_job(job, conversation, "Z_VOK_DATA_CHUNK raised " + to_utf8(raised));
    case TableStream::Result::ended:
        job.message("the conversation with the registered program broke: " + CallContext::last_error());
        return JobState::aborted;
    case TableStream::Result::stopped: return abort_job(job, conversation, abort_after_rows_text(abort_after));
    case TableStream::Result::no_memory: return abort_job(job, conversation, "no memory for a chunk");
    case TableStream::Result::failed: return abort_job(job, conversation, stream.error());
    }
    return JobState::aborted;
}

class StreamTableModule : public DescribedModule {
public:
    StreamTableModule() : DescribedModule(stream_table_interface()) {}
    ModuleOutcome run(ModuleRun& run) const override
    {
        FunctionFrame& frame = run.frame;
        char16_t dhandle[vok_dialog::chunk_dhandle_chars];
        const std::string own_handle = frame.text("DHANDLE");
        if (own_handle.empty())
            put_chars(dhandle, vok_dialog::chunk_dhandle_chars, std::u16string_view(run.request_dhandle));
        else
            put_chars(dhandle, vok_dialog::chunk_dhandle_chars, own_handle);
        if (get_chars(dhandle, vok_dialog::chunk_dhandle_chars).empty())
            return raise(run, u"NO_DATA_HANDLE");

        StreamOrder order{upper(frame.text("QUERY_TABLE")),
                          std::u16string(dhandle, vok_dialog::chunk_dhandle_chars), frame.integer("ROWCOUNT"),
                          frame.integer("BLOCKSIZE")};
        TableStream stream(run.context, name());
        switch (stream.prepare(order.table)) {
        case TableStream::Prepared::ready: break;
        case TableStream::Prepared::no_table: return raise(run, u"TABLE_NOT_AVAILABLE");
        case TableStream::Prepared::failed: return database_failure(run, stream.error());
        }
        // Inside a job (a nested dialog call) nothing moves to the background again.
        const std::int64_t threshold = run.context.services().config.batch_threshold;
        if (threshold > 0 && run.context.services().jobs != nullptr && run.context.session().job == nullptr &&
            stream.more_rows_than(threshold, order.wanted))
            return move_to_background(run, std::move(order));

        const TableStream::Result result = stream.send(dhandle, order.wanted, order.block, {}, run.raised);
        frame.set_integer("ROWS", static_cast<std::int64_t>(stream.rows_sent()));
        frame.set_integer("CHUNKS", static_cast<std::int64_t>(stream.chunks_sent()));
        switch (result) {
        case TableStream::Result::finished: return ModuleOutcome::answer;
        // An exception of the server is raised again under its own name
        // (INVALID_DATA_HANDLE, KILLED_BY_VOK).
        case TableStream::Result::raised: return ModuleOutcome::raise;
        // Without a progress hook nothing stops the rows; the caller is gone.
        case TableStream::Result::stopped:
        case TableStream::Result::ended: return ModuleOutcome::ended;
        case TableStream::Result::no_memory: return out_of_memory(run);
        case TableStream::Result::failed: return database_failure(run, stream.error());
        }
        return ModuleOutcome::ended;
    }

private:
    // The job may start only once the caller has answered Z_VOK_JOB_NUMBER:
    // it registers the program the job calls before it does. ROWS and
    // CHUNKS stay 0: the call itself sends nothing.
    ModuleOutcome move_to_background(ModuleRun& run, StreamOrder order) const
    {
        const CallContext& context = run.context;
        JobScheduler& jobs = *context.services().jobs;
        const std::string count = jobs.reserve_count();
        switch (send_job_number(context, name(), count, run.raised)) {
        case CallbackOutcome::answered: break;
        case CallbackOutcome::raised: return ModuleOutcome::raise;
        case CallbackOutcome::failed: return ModuleOutcome::ended;
        }
        SAPSIM_LOG(info, context.session().connection_id)
            << name() << ": more than " << context.services().config.batch_threshold << " rows of " << order.table
            << " moved to job " << count;
        jobs.schedule(name(),
                      make_conversation_job(context.services(), context.session(),
                                            [order = std::move(order)](Job& job, const CallContext& job_context,
                                                                       JobConversation& conversation) {
                                                return stream_work(job, job_context, conversation, order);
                                            }),
                      count);
        return ModuleOutcome::answer;
    }
};

} // namespace

std::unique_ptr<FunctionModule> make_vok_stream_table_module()
{
    return std::make_unique<StreamTableModule>();
}

} // namespace sapsim
