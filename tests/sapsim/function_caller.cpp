/*
 * Drives one RFC call into the simulated system and answers the callbacks its module makes back,
 * recording what each carried for tests to inspect. call() turns the sent values, the expected
 * receive sizes and the tables into RFC parameter and table arrays, issues RfcCall and hands the
 * connection to finish(). finish() keeps receiving and passes every RFC_CALL to serve(), which
 * dispatches on the callback's name to a handler. Each handler reads its parameters with
 * RfcGetData, stores them and replies with RfcSendData or RfcRaise. dialog() instead calls the
 * dialog module with values that request_parameters() hands back later, and call_tables_ points at
 * the call's tables only while call() runs.
 */
#include "function_caller.h"

#include "sapsim_process.h"

#include "sapsim/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace sapsim_test {

namespace {

// These zero entries with a null name end every parameter and table array built here;
// parameter_table checks the name to skip the end entry.
constexpr RFC_PARAMETER end_parameters{nullptr, 0, 0, 0, nullptr};
constexpr RFC_TABLE end_tables{nullptr, 0, 0, 0, nullptr, 0, 0};

const std::string grp = "Z_VOK_GET_REQUEST_PARAMETERS";
const std::string genprog = "Z_VOK_GENPROG";
const std::string mdata = "Z_VOK_MDATA";
const std::string chunk = "Z_VOK_DATA_CHUNK";
const std::string getptab = "Z_VOK_GET_PARAMETER_TABLE";

// Maps the type letter of a FIELD line to an RFC type; any letter not listed becomes a byte type.
RFC_TYPEHANDLE type_code(char type)
{
    switch (type) {
    case 'C': return RFCTYPE_CHAR;
    case 'D': return RFCTYPE_DATE;
    case 'P': return RFCTYPE_BCD;
    case 'T': return RFCTYPE_TIME;
    case 'N': return RFCTYPE_NUM;
    case 'F': return RFCTYPE_FLOAT;
    case 'I': return RFCTYPE_INT;
    case 's': return RFCTYPE_INT2;
    case 'b': return RFCTYPE_INT1;
    default: return RFCTYPE_BYTE;
    }
}

} // namespace

// Splits on commas with no quoting. Empty fields between commas are kept, but getline drops a
// final empty one, so "a,,b," gives "a", "", "b".
Lines split(const std::string& line)
{
    Lines parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, ','))
        parts.push_back(part);
    return parts;
}

// Writes the first chars units from field(), each with its low byte first, into exactly 2 * chars
// bytes.
std::string utf16(const std::string& text, size_t chars)
{
    const std::u16string units = field(text, chars);
    std::string bytes(2 * chars, '\0');
    for (size_t i = 0; i < chars; ++i) {
        bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return bytes;
}

std::string text_of(const std::string& bytes)
{
    // An odd trailing byte is ignored, because the unit count is bytes.size() / 2.
    std::u16string units(bytes.size() / 2, u' ');
    std::memcpy(units.data(), bytes.data(), 2 * units.size());
    return trimmed(units.data(), units.size());
}

std::string int4(std::int32_t value)
{
    // Little-endian whatever the host order: int4(3) is 03 00 00 00, and int4(-1) is FF FF FF FF.
    std::string bytes(4, '\0');
    for (int k = 0; k < 4; ++k)
        bytes[k] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * k)) & 0xFF);
    return bytes;
}

std::int32_t int4_of(const std::string& bytes)
{
    // Reads bytes 3 down to 0, so bytes must hold at least 4 bytes.
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = value << 8 | static_cast<unsigned char>(bytes[k]);
    return static_cast<std::int32_t>(value);
}

RFC_RC FunctionCaller::call(const std::string& module)
{
    // Reserving the full sizes means push_back never reallocates, so the c_str() and data()
    // pointers stored in the parameter arrays stay valid through the call.
    std::vector<std::u16string> names;
    names.reserve(sent.size() + received_sizes.size() + tables.size());
    std::vector<std::string> values;
    values.reserve(sent.size() + received_sizes.size());
    std::vector<RFC_PARAMETER> exporting, importing;
    for (const Sent& s : sent) {
        names.push_back(sapsim::to_utf16(s.name));
        values.push_back(s.bytes);
        // A character value is sent as CHAR, any other as BYTE, with its length in bytes.
        exporting.push_back({names.back().c_str(), 0, s.character ? RFCTYPE_CHAR : RFCTYPE_BYTE,
                             static_cast<unsigned>(values.back().size()), values.back().data()});
    }
    exporting.push_back(end_parameters);
    for (const auto& [name, size] : received_sizes) {
        names.push_back(sapsim::to_utf16(name));
        // Receive buffers are zero-filled to the expected size. They follow the sent values in
        // values, which is why the copy below reads index sent.size() + i.
        values.emplace_back(size, '\0');
        importing.push_back({names.back().c_str(), 0, RFCTYPE_BYTE, size, values.back().data()});
    }
    importing.push_back(end_parameters);
    std::vector<RFC_TABLE> itabs;
    for (const CallTable& t : tables) {
        names.push_back(sapsim::to_utf16(t.name));
        const ITAB_H itab = ItCreate(names.back().c_str(), t.line_bytes, 0, 0);
        for (const std::string& line : t.lines) {
            void* target = ItAppLine(itab);
            // A line longer than line_bytes is cut to it.
            std::memcpy(target, line.data(), std::min<size_t>(line.size(), t.line_bytes));
        }
        itabs.push_back({names.back().c_str(), 0, install(t), t.line_bytes, itab, RFC_ITMODE_BYREFERENCE, 0});
    }
    itabs.push_back(end_tables);
    // parameter_table() may be called back during RfcCall and needs these tables, so they are
    // exposed only until the call returns.
    call_tables_ = &itabs;
    const std::u16string name = sapsim::to_utf16(module);
    const RFC_RC rc = finish(RfcCall(handle_, name.c_str(), exporting.data(), itabs.data()), importing.data(),
                             itabs.data());
    call_tables_ = nullptr;
    if (rc == RFC_OK) {
        // Received values and returned tables are recorded only on RFC_OK, while the internal
        // tables are deleted in every case.
        for (size_t i = 0; i < received_sizes.size(); ++i)
            received[received_sizes[i].first] = values[sent.size() + i];
        for (size_t t = 0; t < tables.size(); ++t)
            returned[tables[t].name] = lines_of(itabs[t].ithandle);
    }
    for (size_t t = 0; t < tables.size(); ++t)
        ItDelete(itabs[t].ithandle);
    return rc;
}

RFC_RC FunctionCaller::dialog(const std::string& func_flag, const std::string& function, const std::string& debug)
{
    func_flag_ = func_flag;
    function_ = function;
    debug_ = debug;
    // PDEST is "BACK": four UTF-16 units in 8 bytes, without the terminator.
    char16_t dest[] = u"BACK";
    RFC_PARAMETER exporting[] = {{u"PDEST", 0, RFCTYPE_CHAR, 8, dest}, end_parameters};
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    return finish(RfcCall(handle_, u"/VOK/Z_VOK_DIALOG", exporting, no_tables), none, no_tables);
}

// Concatenates the rows of all chunks in the order they arrived.
Lines FunctionCaller::rows() const
{
    Lines all;
    for (const FunctionChunk& c : chunks)
        all.insert(all.end(), c.rows.begin(), c.rows.end());
    return all;
}

Lines FunctionCaller::lines_of(ITAB_H itab)
{
    Lines out;
    // Internal table lines are numbered from 1, and each line is copied at the table's full line
    // length.
    for (unsigned i = 1; i <= ItFill(itab); ++i)
        out.emplace_back(static_cast<const char*>(ItGetLine(itab, i)), ItLeng(itab));
    return out;
}

RFC_TYPEHANDLE FunctionCaller::install(const CallTable& table)
{
    // Without FIELD lines the table stays an untyped byte table.
    if (table.fields.empty())
        return RFCTYPE_BYTE;
    std::vector<std::u16string> names;
    names.reserve(table.fields.size());
    std::vector<RFC_UNICODE_TYPE_ELEMENT> elements;
    for (const std::string& line : table.fields) {
        // A FIELD line gives name, type, length, decimals and offset at positions 2 to 6. For
        // example "FIELD,SCARR,CARRID,C,6,0,0," is CARRID, CHAR, 6 bytes, 0 decimals, offset 0.
        const Lines f = split(line);
        names.push_back(sapsim::to_utf16(f[2]));
        RFC_UNICODE_TYPE_ELEMENT e{};
        e.name = names.back().c_str();
        e.type = type_code(f[3][0]);
        e.decimals = static_cast<unsigned>(std::stoul(f[5]));
        e.c2_length = static_cast<unsigned>(std::stoul(f[4]));
        e.c2_offset = static_cast<unsigned>(std::stoul(f[6]));
        elements.push_back(e);
    }
    // The structure is registered under "TEST_" plus the table name, and a failed install is
    // recorded as a non-fatal test failure.
    const std::u16string name = sapsim::to_utf16("TEST_" + table.name);
    RFC_TYPEHANDLE type = RFCTYPE_BYTE;
    EXPECT_EQ(RfcInstallUnicodeStructure(name.c_str(), elements.data(), static_cast<unsigned>(elements.size()), 0, 0,
                                         &type),
              RFC_OK);
    return type;
}

RFC_RC FunctionCaller::finish(RFC_RC rc, RFC_PARAMETER* importing, RFC_TABLE* itabs)
{
    SAP_UC* raised = nullptr;
    // Each RFC_CALL is a callback; once it is served, receiving resumes. Any other code ends the
    // loop, a failed serve gives RFC_FAILURE, and a non-OK rc from RfcCall skips the loop.
    while (rc == RFC_OK) {
        rc = RfcReceive(handle_, importing, itabs, &raised);
        if (rc != RFC_CALL)
            break;
        if (!serve())
            return RFC_FAILURE;
        rc = RFC_OK;
    }
    // The exception name is kept only when one was raised by name.
    if (rc == RFC_EXCEPTION && raised != nullptr)
        exception = sapsim::to_utf8(raised);
    return rc;
}

bool FunctionCaller::serve()
{
    SAP_UC raw[201] = {};
    if (RfcGetName(handle_, raw) != RFC_OK)
        return false;
    const std::string name = sapsim::to_utf8(raw);
    // Every callback name is recorded, including the ones that are not supported.
    callbacks.push_back(name);
    if (name == grp)
        return request_parameters();
    if (name == genprog)
        return program_lines();
    if (name == mdata)
        return metadata_lines();
    if (name == chunk)
        return data_chunk();
    if (name == getptab)
        return parameter_table();
    if (name == "Z_VOK_JOB_NUMBER")
        return job_number();
    // An unknown callback aborts the connection, so the call fails.
    RfcAbort(handle_, u"Function not supported by VOK RFC Server");
    return false;
}

bool FunctionCaller::request_parameters()
{
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    if (RfcGetData(handle_, none, no_tables) != RFC_OK)
        return false;
    // Lengths are units times 2, so the empty VARIANT goes with length 0, and DHANDLE is taken
    // from the public member.
    const std::pair<const char16_t*, std::string> values[] = {
        {u"FUNC_FLAG", func_flag_}, {u"ABAPPROG", "/VOK/Z_VOK_READ"}, {u"VARIANT", ""},
        {u"BLOCKSIZE", "00000000"}, {u"DEBUG", debug_},               {u"FUNC_NAME", function_},
        {u"DHANDLE", dhandle}};
    std::vector<std::u16string> texts;
    texts.reserve(std::size(values));
    std::vector<RFC_PARAMETER> exporting;
    for (const auto& [n, v] : values) {
        texts.push_back(sapsim::to_utf16(v));
        exporting.push_back({n, 0, RFCTYPE_CHAR, static_cast<unsigned>(texts.back().size() * 2), texts.back().data()});
    }
    exporting.push_back(end_parameters);
    return RfcSendData(handle_, exporting.data(), no_tables) == RFC_OK;
}

bool FunctionCaller::program_lines()
{
    // RC is 8 units in 16 bytes and DHANDLE is 130 units in 260 bytes; LTAB lines are 510 bytes,
    // trimmed as 255 units.
    std::u16string rc(8, u' '), handle(130, u' ');
    RFC_PARAMETER importing[] = {{u"RC", 0, RFCTYPE_CHAR, 16, rc.data()},
                                 {u"DHANDLE", 0, RFCTYPE_CHAR, 260, handle.data()}, end_parameters};
    RFC_TABLE itabs[] = {{u"LTAB", 0, RFCTYPE_CHAR, 510, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
    if (RfcGetData(handle_, importing, itabs) != RFC_OK)
        return false;
    for (unsigned i = 1; i <= ItFill(itabs[0].ithandle); ++i)
        program.push_back(trimmed(static_cast<const char16_t*>(ItGetLine(itabs[0].ithandle, i)), 255));
    RFC_PARAMETER none[] = {end_parameters};
    // LTAB is sent back as received, and only then deleted.
    const bool ok = RfcSendData(handle_, none, itabs) == RFC_OK;
    ItDelete(itabs[0].ithandle);
    return ok;
}

Lines FunctionCaller::text_lines(ITAB_H itab)
{
    Lines out;
    // Each line holds half its byte length in UTF-16 units.
    const unsigned chars = ItLeng(itab) / 2;
    for (unsigned i = 1; i <= ItFill(itab); ++i)
        out.push_back(trimmed(static_cast<const char16_t*>(ItGetLine(itab, i)), chars));
    return out;
}

bool FunctionCaller::metadata_lines()
{
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE itabs[] = {{u"MTAB", 0, RFCTYPE_CHAR, 1024, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
    if (RfcGetData(handle_, none, itabs) != RFC_OK)
        return false;
    metadata = text_lines(itabs[0].ithandle);
    const bool ok = RfcSendData(handle_, none, itabs) == RFC_OK;
    ItDelete(itabs[0].ithandle);
    return ok;
}

bool FunctionCaller::data_chunk()
{
    // The buffer sizes match the byte lengths below: 131, 200, 1 and 30 units for 262, 400, 2 and
    // 60 bytes. The tables take their line length from what is received.
    std::u16string handle(131, u' '), emsg(200, u'\0'), end(1, u' '), table(30, u'\0');
    RFC_PARAMETER importing[] = {{u"DHANDLE", 0, RFCTYPE_CHAR, 262, handle.data()},
                                 {u"EMSG", 0, RFCTYPE_CHAR, 400, emsg.data()},
                                 {u"END_OF_DATA", 0, RFCTYPE_CHAR, 2, end.data()},
                                 {u"TABLE_NAME", 0, RFCTYPE_CHAR, 60, table.data()}, end_parameters};
    RFC_TABLE itabs[] = {{u"DTAB", 0, RFCTYPE_BYTE, 0, nullptr, RFC_ITMODE_BYREFERENCE, 0},
                         {u"MTAB", 0, RFCTYPE_CHAR, 0, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
    if (RfcGetData(handle_, importing, itabs) != RFC_OK)
        return false;
    FunctionChunk c;
    c.dhandle = trimmed(handle.data(), handle.size());
    c.table_name = trimmed(table.data(), table.size());
    c.end_of_data = static_cast<char>(end[0]);
    c.line_bytes = ItLeng(itabs[0].ithandle);
    c.rows = lines_of(itabs[0].ithandle);
    c.mtab = text_lines(itabs[1].ithandle);
    chunks.push_back(std::move(c));
    RFC_PARAMETER none[] = {end_parameters};
    // The chunk is recorded first, then compared by its 1-based count: with raise_at_chunk 2, the
    // second chunk raises chunk_exception instead of being answered.
    const bool raise = static_cast<int>(chunks.size()) == raise_at_chunk;
    const std::u16string exception16 = sapsim::to_utf16(chunk_exception);
    const bool ok =
        (raise ? RfcRaise(handle_, exception16.c_str()) : RfcSendData(handle_, none, itabs)) == RFC_OK;
    ItDelete(itabs[0].ithandle);
    ItDelete(itabs[1].ithandle);
    return ok;
}

bool FunctionCaller::parameter_table()
{
    std::u16string tabname(40, u' '), handle(130, u' ');
    RFC_PARAMETER importing[] = {{u"Z_VOK_PARAMETER_TABNAME", 0, RFCTYPE_CHAR, 80, tabname.data()},
                                 {u"DHANDLE", 0, RFCTYPE_CHAR, 260, handle.data()}, end_parameters};
    RFC_TABLE itabs[] = {{u"Z_VOK_PARAMETER_TABLE", 0, RFCTYPE_CHAR, 0, nullptr, RFC_ITMODE_BYREFERENCE, 0},
                         end_tables};
    if (RfcGetData(handle_, importing, itabs) != RFC_OK)
        return false;
    const std::string name = trimmed(tabname.data(), tabname.size());
    // The fetch is recorded before any exception, so tests see it either way.
    fetches.emplace_back(name, trimmed(handle.data(), handle.size()));
    if (!fetch_exception.empty()) {
        const std::u16string exception16 = sapsim::to_utf16(fetch_exception);
        return RfcRaise(handle_, exception16.c_str()) == RFC_OK;
    }
    ITAB_H source = nullptr;
    // The source is the call's first table unless a later one has the requested name; outside
    // call(), or with no tables, there is none.
    if (call_tables_ != nullptr && !call_tables_->empty() && call_tables_->front().name != nullptr) {
        source = call_tables_->front().ithandle;
        for (const RFC_TABLE& t : *call_tables_)
            if (t.name != nullptr && sapsim::to_utf8(t.name) == name)
                source = t.ithandle;
    }
    ITAB_H copy = nullptr;
    // A copy is made only when the source has lines; otherwise the table as received is sent back.
    if (source != nullptr && ItFill(source) > 0) {
        copy = ItCreate(u"Z_VOK_PARAMETER_TABLE", ItLeng(source), 0, 0);
        for (unsigned i = 1; i <= ItFill(source); ++i)
            ItCpyLine(source, i, ItAppLine(copy));
    }
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE answer[] = {{u"Z_VOK_PARAMETER_TABLE", 0, RFCTYPE_CHAR, ItLeng(copy), copy, RFC_ITMODE_BYREFERENCE, 0},
                          end_tables};
    const bool ok = RfcSendData(handle_, none, copy != nullptr ? answer : itabs) == RFC_OK;
    if (copy != nullptr)
        ItDelete(copy);
    return ok;
}

bool FunctionCaller::job_number()
{
    // The four gateway values are 256 units in 512 bytes each, and only JOBCOUNT is kept.
    std::u16string count(8, u' '), text(256, u' '), flag(1, u' ');
    std::vector<std::u16string> gateway(4, text);
    RFC_PARAMETER importing[] = {{u"JOBCOUNT", 0, RFCTYPE_CHAR, 16, count.data()},
                                 {u"BATDEST", 0, RFCTYPE_CHAR, 512, gateway[0].data()},
                                 {u"BATPRID", 0, RFCTYPE_CHAR, 512, gateway[1].data()},
                                 {u"BATGWH", 0, RFCTYPE_CHAR, 512, gateway[2].data()},
                                 {u"BATGWS", 0, RFCTYPE_CHAR, 512, gateway[3].data()},
                                 {u"BATGWFL", 0, RFCTYPE_CHAR, 2, flag.data()}, end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    if (RfcGetData(handle_, importing, no_tables) != RFC_OK)
        return false;
    job_numbers.push_back(trimmed(count.data(), count.size()));
    RFC_PARAMETER none[] = {end_parameters};
    return RfcSendData(handle_, none, no_tables) == RFC_OK;
}

} // namespace sapsim_test
