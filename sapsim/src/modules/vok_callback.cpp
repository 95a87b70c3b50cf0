/*
 * Wraps the callbacks that a dialog module or a job makes to its caller over the open RFC handle.
 * call_back sends a function, reads back its importing parameters and tables, and sorts the result
 * into answered, raised or failed, logging each case. The other functions fill fixed-width
 * character buffers or an internal table for one named callback and pass them to call_back, or
 * raise an exception on the handle. After raised, `raised` holds the exception name.
 */
#include "sapsim/vok_callback.h"

#include "sapsim/logger.h"
#include "sapsim/module_support.h"
#include "sapsim/system_config.h"
#include "sapsim/text.h"
#include "sapsim/vok_dialog_module.h"
#include "sapsim/vok_request.h"

namespace sapsim {

// Sends `function` with `exporting` and `tables`, then receives into `importing` and the same
// `tables`, so tables travel both ways. The result is answered only when both steps return RFC_OK.
CallbackOutcome call_back(const CallContext& context, const char* module, const char16_t* function,
                          RFC_PARAMETER* exporting, RFC_PARAMETER* importing, RFC_TABLE* tables, std::u16string& raised,
                          bool log_call)
{
    const std::uint64_t conn = context.session().connection_id;
    const std::string function_name = to_utf8(function);
    if (log_call)
        SAPSIM_LOG(debug, conn) << module << ": calling back " << function_name;
    RFC_RC rc = RfcCall(context.handle(), function, exporting, tables);
    SAP_UC* exception = nullptr;
    // The receive step runs only after a successful send, so a failed send reaches the failure
    // branch with its own rc.
    if (rc == RFC_OK)
        rc = context.receive(context.handle(), importing, tables, &exception);
    if (rc == RFC_OK)
        return CallbackOutcome::answered;
    // The caller's exception arrives as RFC_EXCEPTION. When no name came back, `raised` is set to
    // UNKNOWN_EXCEPTION so it is never empty.
    if (rc == RFC_EXCEPTION) {
        raised = exception != nullptr ? std::u16string(exception) : std::u16string(u"UNKNOWN_EXCEPTION");
        SAPSIM_LOG(info, conn) << module << ": callback " << function_name << " raised " << to_utf8(raised);
        return CallbackOutcome::raised;
    }
    // Any other rc from either step counts as failed, and the connection's last error text goes to
    // the log.
    SAPSIM_LOG(warning, conn) << module << ": callback " << function_name << " failed (rc " << rc
                              << "): " << CallContext::last_error();
    return CallbackOutcome::failed;
}

CallbackOutcome get_request_parameters(const CallContext& context, const char* module, VokRequest& p,
                                       std::u16string& raised)
{
    using namespace vok_dialog;
    // Nothing is exported. The nine request fields come back into fixed-width buffers of `p`, and
    // p.tables is sent and received.
    RFC_PARAMETER none[] = {end_of_parameters};
    RFC_PARAMETER importing[] = {char_parameter(u"FUNC_FLAG", p.func_flag, func_flag_chars),
                                 char_parameter(u"ABAPPROG", p.abapprog, abapprog_chars),
                                 char_parameter(u"VARIANT", p.variant, variant_chars),
                                 char_parameter(u"BLOCKSIZE", p.blocksize, blocksize_chars),
                                 char_parameter(u"DEBUG", p.debug, debug_chars),
                                 char_parameter(u"DEST", p.dest, dest_chars),
                                 char_parameter(u"FUNC_NAME", p.func_name, func_name_chars),
                                 char_parameter(u"DHANDLE", p.dhandle, dhandle_chars),
                                 char_parameter(u"DIALOG_FLAG", p.dialog_flag, dialog_flag_chars),
                                 end_of_parameters};
    return call_back(context, module, u"Z_VOK_GET_REQUEST_PARAMETERS", none, importing, p.tables, raised);
}

CallbackOutcome send_job_number(const CallContext& context, const char* module, const std::string& count,
                                std::u16string& raised)
{
    using namespace vok_dialog;
    const BatchGateway& batch = context.services().config.batch;
    const RFC_GATEWAY gateway = context.services().gateway.load();
    // The live gateway's port wins. The configured port is used only while no gateway is loaded.
    const unsigned short port = gateway != nullptr ? RfcGwPort(gateway) : context.services().config.port;
    char16_t jobcount[jobcount_chars], batdest[job_gateway_chars], batprid[job_gateway_chars], batgwh[job_gateway_chars],
        batgws[job_gateway_chars], batgwfl[gwflag_chars];
    // Each value is cut or padded by put_chars to its buffer width. The dialog module also calls
    // this with count "0" to announce that the job is over.
    put_chars(jobcount, jobcount_chars, count);
    put_chars(batdest, job_gateway_chars, batch.destination);
    put_chars(batprid, job_gateway_chars, batch.program_id);
    put_chars(batgwh, job_gateway_chars, batch.gwhost);
    put_chars(batgws, job_gateway_chars, batch.service(port));
    put_chars(batgwfl, gwflag_chars, batch.gwflag);
    RFC_PARAMETER exporting[] = {char_parameter(u"JOBCOUNT", jobcount, jobcount_chars),
                                 char_parameter(u"BATDEST", batdest, job_gateway_chars),
                                 char_parameter(u"BATPRID", batprid, job_gateway_chars),
                                 char_parameter(u"BATGWH", batgwh, job_gateway_chars),
                                 char_parameter(u"BATGWS", batgws, job_gateway_chars),
                                 char_parameter(u"BATGWFL", batgwfl, gwflag_chars),
                                 end_of_parameters};
    RFC_PARAMETER none[] = {end_of_parameters};
    RFC_TABLE no_tables[] = {end_of_tables};
    // Exports only: the caller returns no parameters and no tables.
    return call_back(context, module, u"Z_VOK_JOB_NUMBER", exporting, none, no_tables, raised);
}

void raise_exception(const CallContext& context, const char* module, const char16_t* exception)
{
    SAPSIM_LOG(info, context.session().connection_id) << module << ": raising " << to_utf8(exception);
    // The call ends with the named exception on this handle.
    RfcRaise(context.handle(), exception);
}

CallbackOutcome send_mdata_lines(const CallContext& context, const char* module, const std::vector<std::string>& lines,
                                 std::u16string& raised)
{
    using vok_dialog::mtab_line_chars;
    // The line width is given in bytes, twice the char count because each char16_t takes two
    // bytes. The row count only presizes the table.
    ITAB_H mtab = ItCreate(u"MTAB", mtab_line_chars * 2, static_cast<unsigned>(lines.size()), 0);
    for (const std::string& text : lines) {
        auto* line = mtab != nullptr ? static_cast<char16_t*>(ItAppLine(mtab)) : nullptr;
        // Covers both a failed ItCreate and a failed ItAppLine. The partial table is freed and
        // NO_MEMORY is reported as if the caller had raised it, and no callback is made.
        if (line == nullptr) {
            if (mtab != nullptr)
                ItDelete(mtab);
            raised = u"NO_MEMORY";
            return CallbackOutcome::raised;
        }
        put_chars(line, mtab_line_chars, text);
    }
    RFC_PARAMETER none[] = {end_of_parameters};
    RFC_TABLE tables[] = {table_parameter(u"MTAB", mtab_line_chars * 2, mtab), end_of_tables};
    const CallbackOutcome outcome = call_back(context, module, u"Z_VOK_MDATA", none, none, tables, raised);
    // The table is freed after the callback whatever its outcome.
    ItDelete(mtab);
    return outcome;
}

} // namespace sapsim
