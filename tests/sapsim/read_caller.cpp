/*
 * Plays the VOK server for the read report. `call` sends a module with PDEST and keeps receiving;
 * each callback the module makes is dispatched by name in `serve` to one handler. Each handler
 * imports with RfcGetData, records what arrived in the public members, answers with RfcSendData or
 * an exception, and then deletes the tables RfcGetData created. `serve_conversation` runs the same
 * dispatch as a registered program, one request after another, until the connection ends.
 * `decode_record` turns the raw record bytes of the chunks into text per column, using the "F"
 * lines of the metadata.
 */
#include "read_caller.h"

#include "sapsim_process.h"

#include "sapsim/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace sapsim_test {

namespace {

// Placed last in every parameter and table array handed to the library; its null name ends the
// list.
constexpr RFC_PARAMETER end_parameters{nullptr, 0, 0, 0, nullptr};
constexpr RFC_TABLE end_tables{nullptr, 0, 0, 0, nullptr, 0, 0};

// Items between commas: "T,SFLIGHT,," gives "T", "SFLIGHT" and "", because getline drops the empty
// text after the final comma, while an empty item between two commas is kept.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        parts.push_back(part);
    return parts;
}

// `size` counts bytes, so the copy fills size / 2 UTF-16 units before they are converted to UTF-8.
std::string utf16_text(const std::string& bytes, size_t offset, size_t size)
{
    std::u16string text(size / 2, u' ');
    std::memcpy(text.data(), bytes.data() + offset, size);
    return sapsim::to_utf8(text);
}

// Builds the value from the highest byte down to `offset`, so byte `offset` is the least
// significant. For a signed width below 8 with its top bit set, the bits above the width are
// filled with ones: FF FF at size 2 gives 0xFFFF and then -1.
std::int64_t little_endian(const std::string& bytes, size_t offset, size_t size, bool is_signed)
{
    std::uint64_t value = 0;
    for (size_t k = size; k-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + k]);
    if (is_signed && size < 8 && (value >> (8 * size - 1)) != 0)
        value |= ~std::uint64_t{0} << (8 * size);
    return static_cast<std::int64_t>(value);
}

// Two digits per byte, except the low nibble of the last byte, which holds the sign and is not a
// digit. Bytes 12 3C with one decimal give "123", then "12.3"; 00 0C with two decimals lose all
// their zeros and are padded back to "000", then "0.00". A sign nibble of D gives a leading "-".
std::string packed_text(const std::string& bytes, size_t offset, size_t size, int decimals)
{
    std::string digits;
    for (size_t k = 0; k < size; ++k) {
        const auto b = static_cast<unsigned char>(bytes[offset + k]);
        digits.push_back(static_cast<char>('0' + (b >> 4)));
        if (k + 1 < size)
            digits.push_back(static_cast<char>('0' + (b & 15)));
    }
    const bool negative = (static_cast<unsigned char>(bytes[offset + size - 1]) & 15) == 0x0D;
    // find_first_not_of returns npos for an all-zero number; the min then erases the whole string.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() <= static_cast<size_t>(decimals))
        digits.insert(0, static_cast<size_t>(decimals) + 1 - digits.size(), '0');
    if (decimals > 0)
        digits.insert(digits.size() - static_cast<size_t>(decimals), ".");
    return (negative ? "-" : "") + digits;
}

} // namespace

// Yields one value per metadata line that starts with "F" and has at least six items: item 2 is
// the type letter, item 3 the byte length, item 4 the decimals and item 5 the offset into the
// record. Other lines, such as the job's "J" line, give no value, so values line up with the F
// lines only.
std::vector<std::string> decode_record(const std::vector<std::string>& metadata, const std::string& record)
{
    std::vector<std::string> values;
    for (const std::string& line : metadata) {
        const std::vector<std::string> f = split(line);
        if (f.size() < 6 || f[0] != "F")
            continue;
        // An empty type item reads as '\0' and falls through to the hexadecimal default.
        const char type = f[2][0];
        const size_t bytes = std::stoul(f[3]);
        const int decimals = std::stoi(f[4]);
        const size_t offset = std::stoul(f[5]);
        std::string value;
        switch (type) {
        case 'C': {
            value = utf16_text(record, offset, bytes);
            // An all-blank field leaves npos here, and npos + 1 is 0, so the value becomes empty.
            value.erase(value.find_last_not_of(' ') + 1);
            break;
        }
        // Digits are kept as they stand, without trimming.
        case 'N': case 'D': case 'T': value = utf16_text(record, offset, bytes); break;
        case 'P': value = packed_text(record, offset, bytes, decimals); break;
        case 'I': case 's': case '8': value = std::to_string(little_endian(record, offset, bytes, true)); break;
        case 'b': value = std::to_string(little_endian(record, offset, bytes, false)); break;
        // Always reads 8 bytes at the offset, whatever the length item says.
        case 'F': {
            double d;
            std::memcpy(&d, record.data() + offset, 8);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.4f", d);
            value = buf;
            break;
        }
        default: {
            static const char hex[] = "0123456789ABCDEF";
            for (size_t k = 0; k < bytes; ++k) {
                const auto c = static_cast<unsigned char>(record[offset + k]);
                value += hex[c >> 4];
                value += hex[c & 15];
            }
        }
        }
        values.push_back(value);
    }
    return values;
}

// Sends PDEST as 4 characters (8 bytes) of "BACK". The call's own answer and every callback are
// read by RfcReceive. RFC_CALL means the module is calling back, so the callback is served and
// receiving goes on. Any other code ends the loop and is returned. A handler that fails ends the
// call at once with RFC_FAILURE.
RFC_RC ReadCaller::call(const std::string& module)
{
    const std::u16string name = sapsim::to_utf16(module);
    char16_t dest[] = u"BACK";
    RFC_PARAMETER exporting[] = {{u"PDEST", 0, RFCTYPE_CHAR, 8, dest}, end_parameters};
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    RFC_RC rc = RfcCall(handle_, name.c_str(), exporting, no_tables);
    SAP_UC* raised = nullptr;
    while (rc == RFC_OK) {
        rc = RfcReceive(handle_, none, no_tables, &raised);
        if (rc != RFC_CALL)
            break;
        if (!serve())
            return RFC_FAILURE;
        // Reset so that the loop keeps receiving after a served callback.
        rc = RFC_OK;
    }
    if (rc == RFC_EXCEPTION && raised != nullptr)
        exception = sapsim::to_utf8(raised);
    return rc;
}

// RFC_RETRY from the one-second wait means no request arrived yet. Any other code, or a handler
// that fails, ends the loop. `ended` always takes the last error text. Only a communication error
// whose text is exactly "connection closed by the partner" counts as the partner closing the
// conversation.
bool ReadCaller::serve_conversation()
{
    for (;;) {
        const RFC_RC rc = RfcWaitForRequest(handle_, 1);
        if (rc == RFC_RETRY)
            continue;
        if (rc != RFC_OK || !serve())
            break;
    }
    const RFC_ERROR_INFO_EX error = last_error();
    ended = trimmed(error.message, RFC_ERROR_MESSAGE_LN);
    return error.group == RFC_ERROR_COMMUNICATION && ended == "connection closed by the partner";
}

// Rows are concatenated chunk by chunk, in the order the chunks arrived.
std::vector<std::string> ReadCaller::records() const
{
    std::vector<std::string> all;
    for (const Chunk& c : chunks)
        all.insert(all.end(), c.rows.begin(), c.rows.end());
    return all;
}

// The name is recorded before dispatch, so unsupported callbacks also appear in `callbacks`. An
// unknown name aborts the connection, and the false result stops `call` or `serve_conversation`.
bool ReadCaller::serve()
{
    SAP_UC raw[201] = {};
    if (RfcGetName(handle_, raw) != RFC_OK)
        return false;
    const std::string name = sapsim::to_utf8(raw);
    callbacks.push_back(name);
    if (name == "Z_VOK_GET_REQUEST_PARAMETERS")
        return request_parameters();
    if (name == "Z_VOK_GENPROG")
        return program_lines();
    if (name == "Z_VOK_MDATA")
        return metadata_lines();
    if (name == "Z_VOK_DATA_CHUNK")
        return data_chunk();
    if (name == "Z_VOK_JOB_NUMBER")
        return job_number();
    if (name == "Z_VOK_GET_TOKEN")
        return token();
    if (name == "Z_VOK_BATCH_CALLBACK1")
        return batch_callback();
    RfcAbort(handle_, u"Function not supported by VOK RFC Server");
    return false;
}

// Lines of 144 bytes are 72 UTF-16 characters. MDATA is filled from `mdata` and JDATA from
// `jdata`, each text copied as the 72-character line that `field` returns.
bool ReadCaller::request_parameters()
{
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE tables[] = {{u"MDATA", 0, RFCTYPE_CHAR, 144, nullptr, RFC_ITMODE_BYREFERENCE, 0},
                          {u"JDATA", 0, RFCTYPE_CHAR, 144, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
    if (RfcGetData(handle_, none, tables) != RFC_OK)
        return false;
    for (int t = 0; t < 2; ++t)
        for (const std::string& text : t == 0 ? mdata : jdata) {
            const std::u16string line = field(text, 72);
            std::memcpy(ItAppLine(tables[t].ithandle), line.data(), 144);
        }
    const std::pair<const char16_t*, std::string> values[] = {
        {u"FUNC_FLAG", func_flag}, {u"ABAPPROG", abapprog}, {u"BLOCKSIZE", blocksize},
        {u"DEBUG", debug},         {u"DHANDLE", dhandle},   {u"DIALOG_FLAG", dialog_flag}};
    // The reserve keeps `texts` from reallocating, so the data() pointers already stored in
    // `exporting` stay valid. Each value goes out with its own length in bytes: "00010000" as 16.
    std::vector<std::u16string> texts;
    texts.reserve(std::size(values));
    std::vector<RFC_PARAMETER> exporting;
    for (const auto& [n, v] : values) {
        texts.push_back(sapsim::to_utf16(v));
        exporting.push_back({n, 0, RFCTYPE_CHAR, static_cast<unsigned>(texts.back().size() * 2), texts.back().data()});
    }
    exporting.push_back(end_parameters);
    const bool ok = RfcSendData(handle_, exporting.data(), tables) == RFC_OK;
    // Both tables are deleted whether or not the send succeeded.
    ItDelete(tables[0].ithandle);
    ItDelete(tables[1].ithandle);
    return ok;
}

bool ReadCaller::program_lines()
{
    // RC takes 8 characters and DHANDLE 130, matching the byte sizes 16 and 260 below.
    std::u16string rc(8, u' '), handle(130, u' ');
    RFC_PARAMETER importing[] = {{u"RC", 0, RFCTYPE_CHAR, 16, rc.data()},
                                 {u"DHANDLE", 0, RFCTYPE_CHAR, 260, handle.data()}, end_parameters};
    RFC_TABLE tables[] = {{u"LTAB", 0, RFCTYPE_CHAR, 510, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
    if (RfcGetData(handle_, importing, tables) != RFC_OK)
        return false;
    // Each LTAB line of 510 bytes is trimmed to its 255 characters.
    for (unsigned i = 1; i <= ItFill(tables[0].ithandle); ++i)
        program.push_back(trimmed(static_cast<const char16_t*>(ItGetLine(tables[0].ithandle, i)), 255));
    RFC_PARAMETER none[] = {end_parameters};
    const bool ok = RfcSendData(handle_, none, tables) == RFC_OK;
    ItDelete(tables[0].ithandle);
    return ok;
}

bool ReadCaller::metadata_lines()
{
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE tables[] = {{u"MTAB", 0, RFCTYPE_CHAR, 1024, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
    if (RfcGetData(handle_, none, tables) != RFC_OK)
        return false;
    // The line length is read back from the table as received, not from the 1024 requested, and
    // halved to get characters.
    const unsigned chars = ItLeng(tables[0].ithandle) / 2;
    for (unsigned i = 1; i <= ItFill(tables[0].ithandle); ++i)
        metadata.push_back(trimmed(static_cast<const char16_t*>(ItGetLine(tables[0].ithandle, i)), chars));
    const bool ok = RfcSendData(handle_, none, tables) == RFC_OK;
    ItDelete(tables[0].ithandle);
    return ok;
}

bool ReadCaller::data_chunk()
{
    std::u16string handle(131, u' '), emsg(200, u'\0'), end(1, u' '), table(30, u'\0');
    RFC_PARAMETER importing[] = {{u"DHANDLE", 0, RFCTYPE_CHAR, 262, handle.data()},
                                 {u"EMSG", 0, RFCTYPE_CHAR, 400, emsg.data()},
                                 {u"END_OF_DATA", 0, RFCTYPE_CHAR, 2, end.data()},
                                 {u"TABLE_NAME", 0, RFCTYPE_CHAR, 60, table.data()}, end_parameters};
    // Both line lengths are left at 0, and the rows are read below with the length ItLeng reports
    // for the table that arrived.
    RFC_TABLE tables[] = {{u"DTAB", 0, RFCTYPE_BYTE, 0, nullptr, RFC_ITMODE_BYREFERENCE, 0},
                          {u"MTAB", 0, RFCTYPE_CHAR, 0, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
    if (RfcGetData(handle_, importing, tables) != RFC_OK)
        return false;
    Chunk chunk;
    chunk.dhandle = trimmed(handle.data(), handle.size());
    chunk.emsg = trimmed(emsg.data(), emsg.size());
    chunk.end_of_data = static_cast<char>(end[0]);
    chunk.table_name = trimmed(table.data(), table.size());
    chunk.line_bytes = ItLeng(tables[0].ithandle);
    for (unsigned i = 1; i <= ItFill(tables[0].ithandle); ++i)
        chunk.rows.emplace_back(static_cast<const char*>(ItGetLine(tables[0].ithandle, i)), chunk.line_bytes);
    const unsigned mtab_chars = ItLeng(tables[1].ithandle) / 2;
    for (unsigned i = 1; i <= ItFill(tables[1].ithandle); ++i)
        chunk.mtab.push_back(trimmed(static_cast<const char16_t*>(ItGetLine(tables[1].ithandle, i)), mtab_chars));
    chunks.push_back(std::move(chunk));
    // After the push, the count is this chunk's 1-based number. With kill_at_chunk 2, the first
    // chunk is answered normally and the second is raised; 0 never matches.
    const bool kill = static_cast<int>(chunks.size()) == kill_at_chunk;
    RFC_PARAMETER none[] = {end_parameters};
    const bool ok = (kill ? RfcRaiseTables(handle_, u"KILLED_BY_VOK", tables) : RfcSendData(handle_, none, tables)) == RFC_OK;
    ItDelete(tables[0].ithandle);
    ItDelete(tables[1].ithandle);
    return ok;
}

bool ReadCaller::job_number()
{
    std::u16string count(8, u' '), dest(256, u' '), prid(256, u' '), gwh(256, u' '), gws(256, u' '), flag(1, u' ');
    RFC_PARAMETER importing[] = {{u"JOBCOUNT", 0, RFCTYPE_CHAR, 16, count.data()},
                                 {u"BATDEST", 0, RFCTYPE_CHAR, 512, dest.data()},
                                 {u"BATPRID", 0, RFCTYPE_CHAR, 512, prid.data()},
                                 {u"BATGWH", 0, RFCTYPE_CHAR, 512, gwh.data()},
                                 {u"BATGWS", 0, RFCTYPE_CHAR, 512, gws.data()},
                                 {u"BATGWFL", 0, RFCTYPE_CHAR, 2, flag.data()}, end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    if (RfcGetData(handle_, importing, no_tables) != RFC_OK)
        return false;
    job_numbers.push_back(trimmed(count.data(), count.size()));
    // Only the first callback sets `batprid`.
    if (batprid.empty())
        batprid = trimmed(prid.data(), prid.size());
    // Closing instead of answering makes this handler fail, so `call` returns RFC_FAILURE.
    if (close_when_job_over && job_numbers.back() == "0") {
        RfcClose(handle_);
        return false;
    }
    RFC_PARAMETER none[] = {end_parameters};
    return RfcSendData(handle_, none, no_tables) == RFC_OK;
}

bool ReadCaller::token()
{
    std::u16string jobno(8, u' ');
    RFC_PARAMETER importing[] = {{u"Z_VOK_JOBNO", 0, RFCTYPE_CHAR, 16, jobno.data()}, end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    if (RfcGetData(handle_, importing, no_tables) != RFC_OK)
        return false;
    token_jobs.push_back(trimmed(jobno.data(), jobno.size()));
    // The raise counts as an answer: its success keeps the conversation being served.
    if (!known_job.empty() && token_jobs.back() != known_job)
        return RfcRaise(handle_, u"UNKNOWN_JOB") == RFC_OK;
    // The token goes out as 100 characters (200 bytes).
    std::u16string value = field("DATA_HANDLE_OF_THE_TEST", 100);
    RFC_PARAMETER exporting[] = {{u"Z_VOK_TOKEN", 0, RFCTYPE_CHAR, 200, value.data()}, end_parameters};
    return RfcSendData(handle_, exporting, no_tables) == RFC_OK;
}

// As the server does: the dialog module is called back on the job's
// conversation, and its callbacks are served here.
bool ReadCaller::batch_callback()
{
    // BUFMAX arrives as a 4-byte integer.
    std::int32_t size = 0;
    RFC_PARAMETER importing[] = {{u"BUFMAX", 0, RFCTYPE_INT, 4, &size}, end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    if (RfcGetData(handle_, importing, no_tables) != RFC_OK)
        return false;
    bufmax = size;
    // The nested dialog call runs on this same handle, with the callbacks it makes served by this
    // object while the batch callback is still open.
    const RFC_RC rc = call();
    // Only KILLED_BY_VOK from the nested call is passed on as an exception. Any other exception
    // still gets a normal answer.
    if (rc == RFC_EXCEPTION && exception == "KILLED_BY_VOK")
        return RfcRaise(handle_, u"KILLED_BY_VOK") == RFC_OK;
    if (rc != RFC_OK && rc != RFC_EXCEPTION)
        return false;
    RFC_PARAMETER none[] = {end_parameters};
    return RfcSendData(handle_, none, no_tables) == RFC_OK;
}

} // namespace sapsim_test
