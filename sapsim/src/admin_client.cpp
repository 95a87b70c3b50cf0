/*
 * Client side of two admin commands against a running system. list_jobs logs on over RFC, calls
 * Z_SIM_JOB_LIST and prints its table JOBS as aligned columns. run first turns NAME=VALUE options
 * into fixed-width lines of a table PARAMS. It then logs on, calls Z_SIM_ADMIN_CALL with a program
 * id and function name, and prints the RESULT lines by kind. Both build the logon from the same
 * connect string, close the connection and free the tables they own before returning an exit code;
 * line layouts come from admin_call and job_list.
 */
#include "sapsim/admin_client.h"

#include "sapsim/admin_call.h"
#include "sapsim/job_list.h"
#include "sapsim/module_support.h"
#include "sapsim/text.h"

#include "rfclib/rfclib.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace sapsim {

namespace {

using namespace admin_call;

// A nonzero return of RfcLastErrorEx yields "unknown error" rather than the fields of an unfilled
// info.
std::string error_text()
{
    RFC_ERROR_INFO_EX info{};
    if (RfcLastErrorEx(&info) != 0)
        return "unknown error";
    return from_c_text(info.key, RFC_ERROR_KEY_LN) + ": " + from_c_text(info.message, RFC_ERROR_MESSAGE_LN);
}

// Splits "NAME=VALUE"; without '=' the value is empty.
void split(const std::string& item, std::string& name, std::string& value)
{
    const size_t eq = item.find('=');
    name = item.substr(0, eq);
    value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
}

// Each PARAMS line is one kind character, the name padded to name_chars, a six-digit length, then
// the value padded to value_chars. 'E' carries text and its length in UTF-16 units; 'N' carries a
// 32-bit integer with length 0; any other kind carries no value, only an optional length 0 to
// 999999 after '='. Bad input returns false with a message; a failed ItAppLine returns false
// without one.
bool append_param(ITAB_H params, char kind, const std::string& item, std::ostream& err)
{
    std::string name, value;
    split(item, name, value);
    // The name limit counts bytes of the UTF-8 text, while the value limit below counts UTF-16
    // units.
    if (name.empty() || name.size() > name_chars) {
        err << "sapsim call: bad parameter '" << item << "': the name must have 1 to " << name_chars << " characters\n";
        return false;
    }
    std::string leng = "0";
    if (kind == 'E') {
        if (to_utf16(value).size() > value_chars) {
            err << "sapsim call: value of " << name << " longer than " << value_chars << " characters\n";
            return false;
        }
        // Example: "DEST=Ä" has a two-byte value but one UTF-16 unit, so leng becomes "1".
        leng = std::to_string(to_utf16(value).size());
    } else if (kind == 'N') {
        char* end = nullptr;
        // errno is cleared so that an out-of-range strtol (ERANGE) is not confused with a value
        // left from an earlier call.
        errno = 0;
        const long n = std::strtol(value.c_str(), &end, 10);
        // The explicit bounds also refuse numbers that fit a long but not a 32-bit integer.
        if (value.empty() || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) {
            err << "sapsim call: bad integer in '" << item << "'\n";
            return false;
        }
    } else if (!value.empty()) {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (*end != '\0' || n < 0 || n > 999999) {
            err << "sapsim call: bad length in '" << item << "'\n";
            return false;
        }
        leng = std::to_string(n);
    }
    auto* line = static_cast<char16_t*>(ItAppLine(params));
    if (line == nullptr)
        return false;
    line[0] = static_cast<char16_t>(kind);
    put_chars(line + kind_chars, name_chars, name);
    char digits[8];
    // leng holds only decimal digits by now; "%06ld" pads it to six, e.g. 17 becomes "000017", and
    // eight bytes hold the six digits and the terminator.
    std::snprintf(digits, sizeof digits, "%06ld", std::strtol(leng.c_str(), nullptr, 10));
    put_chars(line + kind_chars + name_chars, leng_chars, digits);
    // Only 'E' and 'N' lines carry their value; for other kinds the value field is left blank.
    put_chars(line + kind_chars + name_chars + leng_chars, value_chars, kind == 'E' || kind == 'N' ? value : std::string());
    return true;
}

// The port goes into gwserv and the logon language is always E; every value is put between double
// quotes.
std::string connect_string(const std::string& host, int port, const std::string& client, const std::string& user,
                           const std::string& password)
{
    return "ashost=\"" + host + "\" gwserv=\"" + std::to_string(port) + "\" client=\"" + client + "\" user=\"" + user +
           "\" passwd=\"" + password + "\" lang=\"E\"";
}

// One job of the overview: its fields as received (job_list.h).
std::vector<std::string> job_fields(const char16_t* line)
{
    namespace j = job_list;
    // The widths follow the JOBS line layout in order: name, count, state, the three times
    // scheduled, started and ended, rows, bytes, message.
    const size_t widths[] = {j::jobname_chars, j::jobcount_chars, j::state_chars, j::time_chars,   j::time_chars,
                             j::time_chars,    j::rows_chars,     j::bytes_chars, j::message_chars};
    std::vector<std::string> fields;
    for (const size_t chars : widths) {
        std::string value = get_chars(line, chars);
        // Leading blanks are cut; an all-blank field becomes empty because find_first_not_of
        // returns npos.
        value.erase(0, value.find_first_not_of(' '));
        fields.push_back(value);
        line += chars;
    }
    return fields;
}

// Column widths are measured in UTF-16 units, so a non-ASCII character counts as one column. rows
// must not be empty (rows.front()); list_jobs always passes the header row. Every column but the
// last is padded to its widest entry and followed by two blanks.
void print_job_table(const std::vector<std::vector<std::string>>& rows, std::ostream& out)
{
    // Rows and bytes (columns 6 and 7) align right; the message, last, is not padded.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], to_utf16(row[i]).size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            const std::string pad(widths[i] - to_utf16(row[i]).size(), ' ');
            if (i + 1 == row.size())
                line += row[i];
            else
                line += (i == 6 || i == 7 ? pad + row[i] : row[i] + pad) + "  ";
        }
        // Trailing blanks are trimmed, e.g. when the last message is empty; an all-blank line
        // becomes empty.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << "\n";
    }
}

} // namespace

int AdminClient::list_jobs(const JobListOptions& options, std::ostream& out, std::ostream& err)
{
    RfcInit();
    RFC_ERROR_INFO_EX info{};
    const RFC_HANDLE handle = RfcOpenEx(
        to_utf16(connect_string(options.host, options.port, options.client, options.user, options.password)).c_str(), &info);
    if (handle == RFC_HANDLE_NULL) {
        err << "sapsim jobs: logon to " << options.host << ":" << options.port << " failed: "
            << from_c_text(info.key, RFC_ERROR_KEY_LN) << ": " << from_c_text(info.message, RFC_ERROR_MESSAGE_LN) << "\n";
        return logon_failed;
    }
    // Z_SIM_JOB_LIST takes no exporting or importing parameters; the one list serves as both.
    RFC_PARAMETER none[] = {end_of_parameters};
    RFC_TABLE tables[] = {table_parameter(u"JOBS", job_list::line_chars * 2), end_of_tables};
    SAP_UC* exception = nullptr;
    const RFC_RC rc = RfcCallReceive(handle, u"Z_SIM_JOB_LIST", none, none, tables, &exception);
    int exit_code = ok;
    if (rc == RFC_EXCEPTION) {
        err << "sapsim jobs: exception " << (exception != nullptr ? to_utf8(exception) : std::string("?")) << "\n";
        exit_code = call_failed;
    } else if (rc != RFC_OK) {
        err << "sapsim jobs: " << error_text() << "\n";
        exit_code = call_failed;
    } else {
        ITAB_H jobs = tables[0].ithandle;
        std::vector<std::vector<std::string>> rows = {
            {"Job name", "Job count", "State", "Scheduled", "Started", "Ended", "Rows", "Bytes", "Last message"}};
        // A line narrower than the layout is not this system's answer: skip it rather than read past it.
        for (unsigned i = 1; i <= ItFill(jobs) && ItLeng(jobs) / 2 >= job_list::line_chars; ++i)
            rows.push_back(job_fields(static_cast<const char16_t*>(ItGetLine(jobs, i))));
        print_job_table(rows, out);
        // Only the header row means the system returned no usable job lines.
        if (rows.size() == 1)
            out << "no jobs\n";
    }
    // JOBS is freed only when the call created it (newitab set).
    if (tables[0].newitab != 0)
        ItDelete(tables[0].ithandle);
    RfcClose(handle);
    return exit_code;
}

// Options are checked and PARAMS is built before the logon, so bad input costs no connection.
// Lines are appended in the order 'E', 'N', 'I', 'T'.
int AdminClient::run(const AdminCallOptions& options, std::ostream& out, std::ostream& err)
{
    if (options.program.empty() || options.function.empty()) {
        err << "sapsim call: --program and --function are required\n";
        return usage;
    }
    RfcInit();
    ITAB_H params = ItCreate(u"PARAMS", param_line_chars * 2, 8, 0);
    bool built = params != nullptr;
    // built && ... stops appending after the first bad item, so only its error is reported.
    for (const std::string& p : options.params)
        built = built && append_param(params, 'E', p, err);
    for (const std::string& p : options.integers)
        built = built && append_param(params, 'N', p, err);
    for (const std::string& p : options.imports)
        built = built && append_param(params, 'I', p, err);
    for (const std::string& p : options.tables)
        built = built && append_param(params, 'T', p, err);
    if (!built) {
        ItDelete(params);
        return usage;
    }

    const std::string connect = connect_string(options.host, options.port, options.client, options.user, options.password);
    RFC_ERROR_INFO_EX info{};
    const RFC_HANDLE handle = RfcOpenEx(to_utf16(connect).c_str(), &info);
    if (handle == RFC_HANDLE_NULL) {
        err << "sapsim call: logon to " << options.host << ":" << options.port << " failed: "
            << from_c_text(info.key, RFC_ERROR_KEY_LN) << ": " << from_c_text(info.message, RFC_ERROR_MESSAGE_LN) << "\n";
        ItDelete(params);
        return logon_failed;
    }

    // Fixed-width UTF-16 fields; MESSAGE is blanked first so that an answer without it prints
    // blanks.
    char16_t progid[progid_chars], funcname[funcname_chars], message[message_chars];
    put_chars(progid, progid_chars, options.program);
    put_chars(funcname, funcname_chars, options.function);
    put_chars(message, message_chars, "");
    // Two results are checked: call_rc says how Z_SIM_ADMIN_CALL itself went, and RC reports the
    // forwarded call to the registered program, compared with the same RFC_RC codes.
    std::int32_t rc = 0;
    RFC_PARAMETER exporting[] = {char_parameter(u"PROGID", progid, progid_chars),
                                 char_parameter(u"FUNCNAME", funcname, funcname_chars), end_of_parameters};
    RFC_PARAMETER importing[] = {{u"RC", 0, RFCTYPE_INT, sizeof rc, &rc}, char_parameter(u"MESSAGE", message, message_chars),
                                 end_of_parameters};
    RFC_TABLE tables[] = {table_parameter(u"PARAMS", param_line_chars * 2, params),
                          table_parameter(u"RESULT", result_line_chars * 2), end_of_tables};
    SAP_UC* exception = nullptr;
    const RFC_RC call_rc = RfcCallReceive(handle, u"Z_SIM_ADMIN_CALL", exporting, importing, tables, &exception);
    int exit_code = AdminClient::ok;
    if (call_rc == RFC_EXCEPTION) {
        const std::string name = exception != nullptr ? to_utf8(exception) : std::string("?");
        if (name == "NOT_REGISTERED")
            err << "sapsim call: no idle registration of program " << options.program << "\n";
        else
            err << "sapsim call: exception " << name << "\n";
        exit_code = call_failed;
    } else if (call_rc != RFC_OK) {
        err << "sapsim call: " << error_text() << "\n";
        exit_code = call_failed;
    } else if (rc == RFC_EXCEPTION) {
        out << "exception " << get_chars(message, message_chars) << "\n";
        exit_code = exception_raised;
    } else if (rc != RFC_OK) {
        err << "sapsim call: call of " << options.function << " failed: " << get_chars(message, message_chars) << "\n";
        exit_code = call_failed;
    } else {
        ITAB_H result = tables[1].ithandle;
        // A RESULT line narrower than result_line_chars skips the whole loop rather than reading
        // past the line.
        const unsigned chars = ItLeng(result) / 2;
        for (unsigned i = 1; i <= ItFill(result) && chars >= result_line_chars; ++i) {
            const auto* line = static_cast<const char16_t*>(ItGetLine(result, i));
            const std::string name = get_chars(line + kind_chars, name_chars);
            const std::string value = get_chars(line + kind_chars + name_chars, value_chars);
            // Kind 'I' prints an import as name=value, 'C' a table's row count, 'T' a table line;
            // other kinds are ignored.
            switch (static_cast<char>(line[0])) {
            case 'I': out << name << "=" << value << "\n"; break;
            case 'C': out << name << " rows=" << value << "\n"; break;
            case 'T': out << name << ": " << value << "\n"; break;
            default: break;
            }
        }
    }
    // RESULT is freed only if the call created it, while PARAMS was created here and is always
    // freed.
    if (tables[1].newitab != 0)
        ItDelete(tables[1].ithandle);
    ItDelete(params);
    RfcClose(handle);
    return exit_code;
}

} // namespace sapsim
