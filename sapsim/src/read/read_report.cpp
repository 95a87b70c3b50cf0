/*
 * Turns a VOK request into one SQL read and sends its results to the client's data handle. prepare
 * opens a reader of its own inside a transaction, parses the JDATA and MDATA lines, builds the
 * plan and prepares its statement; any fault there is only kept in error_, and run reports it
 * later, as an EMSG record when data were wanted or as the system failure STATEMENT_ERROR
 * otherwise. run_in_background must come before program_lines and run, since it lifts the dialog
 * row limit both of them read. run checks that limit, then sends the metadata lines, then streams
 * the records in chunks, calling the progress hook after each chunk the caller took.
 */
#include "sapsim/read/read_report.h"

#include "sapsim/job_scheduler.h"
#include "sapsim/logger.h"
#include "sapsim/module_support.h"
#include "sapsim/read/data_chunk_sender.h"
#include "sapsim/read/record_encoder.h"
#include "sapsim/read/select_request.h"
#include "sapsim/read/sql_functions.h"
#include "sapsim/system_config.h"
#include "sapsim/text.h"

#include "rfclib/rfc_gateway.h"

#include <chrono>

namespace sapsim {

namespace {

using namespace vok_dialog;

// Long SQL shown in lines of the generated program (255 characters each),
// broken at blanks where one is near.
void add_wrapped(std::vector<std::string>& lines, const std::string& first_prefix, const std::string& text)
{
    // Continuation lines begin with '*' and blanks as wide as the first prefix, so every line has
    // the same room for text.
    const std::string next_prefix(first_prefix.size(), ' ');
    const size_t width = ltab_line_chars - first_prefix.size();
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = std::min(text.size(), start + width);
        if (end < text.size()) {
            const size_t blank = text.rfind(' ', end);
            // A break is taken only at a blank past the middle of the room; with 249 characters of
            // room a blank at offset 100 is ignored and the text is cut hard at 249.
            if (blank != std::string::npos && blank > start + width / 2)
                end = blank;
        }
        lines.push_back((first ? first_prefix : "*" + next_prefix.substr(1)) + text.substr(start, end - start));
        first = false;
        start = end;
        // Blanks at a break are dropped rather than starting the next line; empty text adds no
        // line at all.
        while (start < text.size() && text[start] == ' ')
            ++start;
    }
}

// Only a refused callback (failed) counts as the caller having gone; an exception raised by the
// caller stays a raise.
ReadReport::Result result_of(CallbackOutcome outcome)
{
    switch (outcome) {
    case CallbackOutcome::answered: return ReadReport::Result::finished;
    case CallbackOutcome::raised: return ReadReport::Result::raise;
    case CallbackOutcome::failed: break;
    }
    return ReadReport::Result::ended;
}

const char* result_note(ReadReport::Result result)
{
    switch (result) {
    case ReadReport::Result::finished: return "";
    // The trailing "by " is completed by the exception's name, which the stream log appends for
    // raise only.
    case ReadReport::Result::raise: return ", stopped by ";
    case ReadReport::Result::ended: return ", caller gone";
    case ReadReport::Result::stopped: return ", stopped by its job";
    }
    return "";
}

} // namespace

ReadReport::ReadReport(const CallContext& context, const VokRequest& request, std::string report)
    : context_(context), request_(request), report_(std::move(report))
{
}

// Background runs have no dialog row limit; the hook gets the rows sent so far and their bytes,
// and false stops the data.
void ReadReport::run_in_background(Progress progress)
{
    background_ = true;
    progress_ = std::move(progress);
}

void ReadReport::prepare()
{
    std::string error;
    reader_ = context_.services().store.open_reader(error);
    // Reading inside one transaction lets the row count and the streamed rows see the same state
    // of the store.
    if (!reader_ || !SqlFunctions::install(reader_.get(), error) || !exec_sql(reader_.get(), "BEGIN", error)) {
        error_ = "the tables cannot be read: " + error;
        return;
    }
    SelectRequest request;
    // The parser and the builder write their own message into error_; leaving early keeps
    // statement_ unprepared, which run never steps because error_ is set.
    if (!SelectRequestParser::parse(request_.lines(VokRequest::jdata), request_.lines(VokRequest::mdata), request, error_))
        return;
    sqlite3* db = reader_.get();
    SqlBuilder builder([db](std::string_view name) { return Store::read_table(db, name); }, context_.session().client);
    if (!builder.build(request, plan_, error_))
        return;
    if (!statement_.prepare(db, plan_.sql))
        error_ = std::string("the statement cannot run: ") + sqlite3_errmsg(db);
    else
        plan_.bind(statement_);
}

// Zero means no limit: the request's unlimited flag or a background job lifts it.
std::int64_t ReadReport::row_limit() const
{
    return request_.unlimited() || background_ ? 0 : context_.services().config.dialog_row_limit;
}

// Comment lines describing the read: the plan, its SQL and parameters and the row limit, or the
// error that stops it.
std::vector<std::string> ReadReport::program_lines() const
{
    std::vector<std::string> lines;
    if (!error_.empty()) {
        lines.push_back("* Read report " + report_ + ": the statement cannot run");
        add_wrapped(lines, "* Error: ", error_);
        lines.push_back(request_.wants_data() ? "* The data end with this error (EMSG)"
                                              : "* The report ends with the system failure STATEMENT_ERROR");
        return lines;
    }
    lines.push_back("* Read report " + report_ + ": " + plan_.summary + ", " +
                    std::to_string(plan_.layout.columns().size()) + " columns, " +
                    std::to_string(plan_.layout.row_bytes()) + " bytes per record");
    add_wrapped(lines, "* SQL ", plan_.sql);
    for (size_t i = 0; i < plan_.parameters.size(); ++i)
        lines.push_back("* ?" + std::to_string(i + 1) + " = " + SqlExpressions::describe(plan_.parameters[i]));
    if (request_.wants_data()) {
        const std::int64_t limit = row_limit();
        lines.push_back(limit > 0 ? "* Dialog row limit " + std::to_string(limit) + " rows"
                                  : std::string("* No dialog row limit") +
                                        (background_ ? " (background job)" : request_.unlimited() ? " (dialog flag X)" : ""));
    }
    return lines;
}

ReadReport::Result ReadReport::run(std::u16string& raised)
{
    const std::uint64_t conn = context_.session().connection_id;
    if (!error_.empty())
        return statement_failed(error_, raised);
    SAPSIM_LOG(debug, conn) << report_ << ": " << plan_.summary << ": " << plan_.sql;
    const std::int64_t limit = row_limit();
    // The count runs before any metadata, so a request over the limit raises
    // DIALOG_ROWLIMIT_EXCEEDED without having sent anything; with a limit of 1000, counting stops
    // at 1001 and that raises.
    if (request_.wants_data() && limit > 0) {
        std::int64_t count = 0;
        if (!count_rows(limit, count))
            return statement_failed(std::string("the statement failed: ") + sqlite3_errmsg(reader_.get()), raised);
        if (count > limit) {
            SAPSIM_LOG(info, conn) << report_ << ": more than " << limit << " rows in a dialog";
            raised = u"DIALOG_ROWLIMIT_EXCEEDED";
            return Result::raise;
        }
    }
    if (request_.wants_metadata()) {
        const Result r = send_metadata(raised);
        if (r != Result::finished)
            return r;
    }
    // A metadata-only request ends here without stepping the statement.
    return request_.wants_data() ? stream(raised) : Result::finished;
}

bool ReadReport::more_rows_than(std::int64_t rows)
{
    std::int64_t count = 0;
    // False as well when the plan failed or the count could not run, so a broken read is never
    // moved to a job.
    return error_.empty() && count_rows(rows, count) && count > rows;
}

bool ReadReport::count_rows(std::int64_t limit, std::int64_t& count)
{
    // Counting stops after the first row beyond the limit.
    Statement counter;
    // The limit becomes one more parameter numbered after the plan's own: a plan with two
    // parameters gets LIMIT ?3, bound to limit + 1.
    const std::string sql = "SELECT COUNT(*) FROM (" + plan_.sql + " LIMIT ?" + std::to_string(plan_.parameters.size() + 1) + ")";
    if (!counter.prepare(reader_.get(), sql))
        return false;
    plan_.bind(counter);
    counter.bind_int(static_cast<int>(plan_.parameters.size()) + 1, limit + 1);
    if (counter.step() != SQLITE_ROW)
        return false;
    count = counter.column_int(0);
    return true;
}

ReadReport::Result ReadReport::statement_failed(const std::string& message, std::u16string& raised)
{
    SAPSIM_LOG(info, context_.session().connection_id) << report_ << ": " << message;
    // Without a data connection there is nowhere to put an error record.
    if (!request_.wants_data()) {
        // Nothing carries an EMSG here: end the call as a failed program would.
        RfcGwSystemFailure(context_.handle(), u"STATEMENT_ERROR", to_utf16(message).c_str());
        return Result::ended;
    }
    const int width = plan_.layout.row_bytes();
    DataChunkSender sender(context_, report_.c_str(), request_.dhandle, plan_.table_name,
                           width > 0 && width <= SqlBuilder::max_row_bytes ? static_cast<unsigned>(width) : 1u, 1);
    if (!sender.ready()) {
        raised = u"NO_MEMORY";
        return Result::raise;
    }
    return result_of(sender.send_error(message, raised));
}

// The metadata lines go out in one callback; a raise or a gone caller stops run before any data.
ReadReport::Result ReadReport::send_metadata(std::u16string& raised)
{
    std::vector<std::string> lines = plan_.layout.metadata_lines();
    // A background job announces itself first, so the client can find it in
    // the job overview.
    if (const Job* job = context_.session().job)
        lines.insert(lines.begin(), "J," + job->name() + "," + job->count());
    return result_of(send_mdata_lines(context_, report_.c_str(), lines, raised));
}

ReadReport::Result ReadReport::stream(std::u16string& raised)
{
    const auto start = std::chrono::steady_clock::now();
    DataChunkSender sender(context_, report_.c_str(), request_.dhandle, plan_.table_name,
                           static_cast<unsigned>(plan_.layout.row_bytes()), request_.block_size());
    if (!sender.ready()) {
        raised = u"NO_MEMORY";
        return Result::raise;
    }
    const RecordEncoder encoder(plan_.layout);
    sqlite3_stmt* st = statement_.handle();
    const std::int64_t row_bytes = plan_.layout.row_bytes();
    // After a chunk the caller took: false when the progress hook stops the data.
    const auto go_on = [&] { return !progress_ || progress_(sender.rows_sent(), sender.rows_sent() * row_bytes); };
    std::string error;
    Result result = Result::finished;
    int rc = sqlite3_step(st);
    for (;;) {
        if (rc == SQLITE_DONE) {
            // The last chunk carries END_OF_DATA 'X' even when it holds fewer rows than a full
            // one; the hook then only reports the final totals.
            result = result_of(sender.send(true, raised));
            if (result == Result::finished)
                go_on();
            break;
        }
        // A step error and a missing chunk buffer both end in an error record sent to the caller
        // instead of the data.
        unsigned char* record = rc == SQLITE_ROW ? sender.append() : nullptr;
        if (rc != SQLITE_ROW)
            error = std::string("the statement failed: ") + sqlite3_errmsg(reader_.get());
        else if (record == nullptr)
            error = "no memory for a chunk of " + std::to_string(sender.rows_per_chunk()) + " records";
        // The encoder may also fail on a row and fill error itself.
        if (record == nullptr || !encoder.encode(st, record, error)) {
            SAPSIM_LOG(info, context_.session().connection_id) << report_ << ": " << error;
            result = result_of(sender.send_error(error, raised));
            break;
        }
        rc = sqlite3_step(st);
        // A full chunk goes once the next row is known to exist; otherwise
        // it is the last one and goes with END_OF_DATA 'X'.
        if (rc == SQLITE_ROW && sender.full()) {
            result = result_of(sender.send(false, raised));
            // The hook is asked only after the caller took a chunk; a false answer leaves the data
            // unfinished, without END_OF_DATA.
            if (result == Result::finished && !go_on())
                result = Result::stopped;
            if (result != Result::finished)
                break;
        }
    }
    // Done or stopped: the statement lets go of the store at once.
    statement_ = Statement{};
    // The time covers the whole stream, including the callbacks to the caller.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    SAPSIM_LOG(info, context_.session().connection_id)
        << report_ << ": " << sender.rows_sent() << " rows of " << plan_.layout.row_bytes() << " bytes in "
        << sender.chunks_sent() << " chunks, " << ms << " ms"
        << result_note(result) << (result == Result::raise ? to_utf8(raised) : std::string());
    return result;
}

} // namespace sapsim
