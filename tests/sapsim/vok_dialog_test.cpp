// The VOK dialog module against a running sapsim: the test logs on, calls the
// module with PDEST "BACK" and serves its callbacks as the VOK server does,
// with the server's parameter sizes.
#include "sapsim_process.h"

#include "sapsim/text.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <utility>

namespace {

using sapsim_test::field;
using sapsim_test::SapsimProcess;
using sapsim_test::trimmed;

// Every parameter and table array handed to the RFC calls below ends with one of these all-null
// entries.
constexpr RFC_PARAMETER end_parameters{nullptr, 0, 0, 0, nullptr};
constexpr RFC_TABLE end_tables{nullptr, 0, 0, 0, nullptr, 0, 0};

// These are the three callback names the dialog may use. serve dispatches on them, and the tests
// compare the recorded callback order against them.
const std::string grp = "Z_VOK_GET_REQUEST_PARAMETERS";
const std::string genprog = "Z_VOK_GENPROG";
const std::string ssi = "Z_VOK_SEND_SYSTEM_INFO";

using Parameters = std::vector<std::pair<std::string, std::string>>;

// What a connect request answers: FUNC_FLAG "I", the read report and the variant.
Parameters logon_parameters()
{
    // This is the default answer of each DialogCaller. Tests append DEBUG or DHANDLE to it, or
    // replace it whole.
    return {{"FUNC_FLAG", "I"}, {"ABAPPROG", "/VOK/Z_VOK_READ"}, {"VARIANT", "VOKVAR"}};
}

// The server's side of one dialog call: serves the module's callbacks with the
// sizes the server uses and records what arrived.
class DialogCaller {
public:
    // The handle must already be logged on. DialogCaller never closes it; the test or logon_dialog
    // does.
    explicit DialogCaller(RFC_HANDLE handle) : handle_(handle) {}

    // Answer to Z_VOK_GET_REQUEST_PARAMETERS; each value is sent at its own
    // length, as the server sends it.
    Parameters parameters = logon_parameters();
    std::vector<std::string> jdata;  // lines written into JDATA
    std::string raise_in;            // callback the caller answers with CALLER_SAYS_NO
    std::string abort_in;            // callback the caller aborts

    // Called back, in order.
    std::vector<std::string> callbacks;
    // Z_VOK_GENPROG.
    std::string rc, dhandle;
    std::vector<std::string> ltab;
    // This is the LTAB line length in bytes, as the table handle reports it after receipt. 510
    // bytes is 255 UTF-16 characters.
    unsigned ltab_line_bytes = 0;
    // Z_VOK_SEND_SYSTEM_INFO.
    std::string sysinfo, batdest, batprid, batgwh, batgws, batgwfl, batmess;
    // Name of the exception of the call (RFC_EXCEPTION).
    std::string exception;

    // PDEST is always exported, even when empty (length 0). PREPORT is exported only when
    // non-empty. Byte lengths are twice the UTF-16 length, so "BACK" goes as 8 bytes. Each
    // RFC_CALL from RfcReceive is one callback, handled by serve, and the loop then waits again.
    // Any other code ends the dialog and is returned. RFC_FAILURE comes back instead when a
    // callback could not be served.
    RFC_RC call(const std::string& module, const std::string& pdest = "BACK", const std::string& preport = "")
    {
        // The exporting entries point into these strings, which stay alive until RfcCall has sent
        // them.
        const std::u16string name = sapsim::to_utf16(module), dest = sapsim::to_utf16(pdest),
                             report = sapsim::to_utf16(preport);
        std::vector<RFC_PARAMETER> exporting = {
            {u"PDEST", 0, RFCTYPE_CHAR, static_cast<unsigned>(dest.size() * 2), const_cast<char16_t*>(dest.data())}};
        if (!preport.empty())
            exporting.push_back({u"PREPORT", 0, RFCTYPE_CHAR, static_cast<unsigned>(report.size() * 2),
                                 const_cast<char16_t*>(report.data())});
        exporting.push_back(end_parameters);
        RFC_PARAMETER none[] = {end_parameters};
        RFC_TABLE no_tables[] = {end_tables};
        // If RfcCall itself fails, the loop is skipped and that code is returned unchanged.
        RFC_RC rc_call = RfcCall(handle_, name.c_str(), exporting.data(), no_tables);
        SAP_UC* raised = nullptr;
        while (rc_call == RFC_OK) {
            // Nothing is imported from the module's final reply. raised is only of interest when
            // the call ends in RFC_EXCEPTION.
            rc_call = RfcReceive(handle_, none, no_tables, &raised);
            if (rc_call != RFC_CALL)
                break;
            if (!serve())
                return RFC_FAILURE;
            // This reset keeps the loop going so the next RfcReceive waits for another callback or
            // for the end of the call.
            rc_call = RFC_OK;
        }
        // The exception name is stored only when the library handed one back; otherwise it stays
        // empty.
        if (rc_call == RFC_EXCEPTION && raised != nullptr)
            exception = sapsim::to_utf8(raised);
        return rc_call;
    }

private:
    // Serves one callback; false when the connection is gone.
    bool serve()
    {
        SAP_UC raw[201] = {};
        if (RfcGetName(handle_, raw) != RFC_OK)
            return false;
        const std::string name = sapsim::to_utf8(raw);
        // The name is recorded before dispatch, so aborted and unsupported callbacks still show in
        // callbacks.
        callbacks.push_back(name);
        // This check comes before the name dispatch. abort_in therefore takes precedence over
        // raise_in for the same name, and even an unsupported name can be aborted with the test's
        // own text.
        if (name == abort_in) {
            RfcAbort(handle_, u"Aborted by the test");
            return false;
        }
        if (name == grp)
            return request_parameters();
        if (name == genprog)
            return program_lines();
        if (name == ssi)
            return system_info();
        // Any other function name aborts the connection, and call then returns RFC_FAILURE.
        RfcAbort(handle_, u"Function not supported by VOK RFC Server");
        return false;
    }

    // This is the one place a served callback either sends its reply or, when its name equals
    // raise_in, raises CALLER_SAYS_NO instead. The callback's input has already been read by
    // RfcGetData at that point.
    bool answer(RFC_PARAMETER* exporting, RFC_TABLE* tables, const std::string& name)
    {
        if (name == raise_in)
            return RfcRaise(handle_, u"CALLER_SAYS_NO") == RFC_OK;
        return RfcSendData(handle_, exporting, tables) == RFC_OK;
    }

    // MDATA and JDATA arrive as tables with 144-byte lines, 72 UTF-16 characters each. The jdata
    // lines are appended to JDATA, and both tables go back with the answer. Each request parameter
    // is exported at its own length. For example, FUNC_FLAG "I" is 2 bytes and ABAPPROG
    // "/VOK/Z_VOK_READ" (15 characters) is 30 bytes.
    bool request_parameters()
    {
        RFC_PARAMETER none[] = {end_parameters};
        // The table handles start out null. RfcGetData fills them in, and this method deletes them
        // after answering.
        RFC_TABLE tables[] = {{u"MDATA", 0, RFCTYPE_CHAR, 144, nullptr, RFC_ITMODE_BYREFERENCE, 0},
                              {u"JDATA", 0, RFCTYPE_CHAR, 144, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
        if (RfcGetData(handle_, none, tables) != RFC_OK)
            return false;
        for (const std::string& text : jdata) {
            // Each line is copied as exactly 144 bytes, that is 72 UTF-16 units, matching the
            // table's line length.
            const std::u16string line = field(text, 72);
            std::memcpy(ItAppLine(tables[1].ithandle), line.data(), 144);
        }
        std::vector<std::u16string> names, values;
        std::vector<RFC_PARAMETER> exporting;
        // exporting keeps raw pointers into names and values. Reserving up front means push_back
        // never reallocates, so those pointers stay valid even for short strings held inline.
        names.reserve(parameters.size());
        values.reserve(parameters.size());
        for (const auto& [n, v] : parameters) {
            names.push_back(sapsim::to_utf16(n));
            values.push_back(sapsim::to_utf16(v));
            exporting.push_back({names.back().c_str(), 0, RFCTYPE_CHAR, static_cast<unsigned>(values.back().size() * 2),
                                 values.back().data()});
        }
        exporting.push_back(end_parameters);
        const bool ok = answer(exporting.data(), tables, grp);
        ItDelete(tables[0].ithandle);
        ItDelete(tables[1].ithandle);
        return ok;
    }

    // RC and DHANDLE are imported into blank-filled buffers of 8 and 130 characters (16 and 260
    // bytes). trimmed strips the blanks when the values are copied out. LTAB lines are read as
    // ltab_line_bytes / 2 characters each; with 510 bytes that is 255.
    bool program_lines()
    {
        std::u16string rc16(8, u' '), dhandle16(130, u' ');
        RFC_PARAMETER importing[] = {{u"RC", 0, RFCTYPE_CHAR, 16, rc16.data()},
                                     {u"DHANDLE", 0, RFCTYPE_CHAR, 260, dhandle16.data()}, end_parameters};
        RFC_TABLE tables[] = {{u"LTAB", 0, RFCTYPE_CHAR, 510, nullptr, RFC_ITMODE_BYREFERENCE, 0}, end_tables};
        if (RfcGetData(handle_, importing, tables) != RFC_OK)
            return false;
        rc = trimmed(rc16.data(), 8);
        dhandle = trimmed(dhandle16.data(), 130);
        ltab_line_bytes = ItLeng(tables[0].ithandle);
        // Table lines are numbered from 1 to ItFill inclusive, so an empty LTAB adds nothing.
        for (unsigned i = 1; i <= ItFill(tables[0].ithandle); ++i)
            ltab.push_back(trimmed(static_cast<const char16_t*>(ItGetLine(tables[0].ithandle, i)), ltab_line_bytes / 2));
        RFC_PARAMETER none[] = {end_parameters};
        // The reply exports nothing and sends LTAB back unchanged.
        const bool ok = answer(none, tables, genprog);
        ItDelete(tables[0].ithandle);
        return ok;
    }

    // Seven CHAR values are imported: SYSINFO is 200 characters, BATGWFL 1 and the rest 250 each.
    // That makes byte lengths of 400, 2 and 500. The brace initializer sizes only values[0]; the
    // loop sizes the other six.
    bool system_info()
    {
        std::u16string values[7] = {std::u16string(200, u' ')};
        for (int i = 1; i < 7; ++i)
            values[i] = std::u16string(i == 5 ? 1 : 250, u' ');
        const char16_t* names[7] = {u"SYSINFO", u"BATDEST", u"BATPRID", u"BATGWH", u"BATGWS", u"BATGWFL", u"BATMESS"};
        RFC_PARAMETER importing[8];
        for (int i = 0; i < 7; ++i)
            importing[i] = {names[i], 0, RFCTYPE_CHAR, static_cast<unsigned>(values[i].size() * 2), values[i].data()};
        importing[7] = end_parameters;
        RFC_TABLE no_tables[] = {end_tables};
        if (RfcGetData(handle_, importing, no_tables) != RFC_OK)
            return false;
        // The targets are listed in the same order as names, so values[i] lands in the member for
        // names[i].
        std::string* targets[7] = {&sysinfo, &batdest, &batprid, &batgwh, &batgws, &batgwfl, &batmess};
        for (int i = 0; i < 7; ++i)
            *targets[i] = trimmed(values[i].data(), values[i].size());
        RFC_PARAMETER none[] = {end_parameters};
        return answer(none, no_tables, ssi);
    }

    RFC_HANDLE handle_;
};

// The host name is cut at its first dot; a name without a dot is returned whole, since find yields
// npos. Passing sizeof - 1 leaves the last zero byte untouched, so the buffer stays terminated.
std::string short_host_name()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    const std::string full = name;
    return full.substr(0, full.find('.'));
}

// This returns true only if RFC_PING completes with RFC_OK. Tests use it after an exception to
// show the connection still serves calls.
bool ping(RFC_HANDLE handle)
{
    RFC_PARAMETER none[] = {end_parameters};
    RFC_TABLE no_tables[] = {end_tables};
    SAP_UC* exception = nullptr;
    return RfcCallReceive(handle, u"RFC_PING", none, none, no_tables, &exception) == RFC_OK;
}

// One sapsim with the default options, shared by the suite; each test logs on anew.
class VokDialog : public ::testing::Test {
protected:
    // RfcInit runs before the one shared sapsim is started. Every fixture test, including the
    // parameterized subclasses, reuses that process.
    static void SetUpTestSuite()
    {
        RfcInit();
        sim_ = new SapsimProcess;
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override
    {
        // A failed start ends each test here with the process's own error. Otherwise each test
        // gets a fresh logon, which TearDown closes.
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        handle_ = sim_->open_demo();
        ASSERT_NE(handle_, RFC_HANDLE_NULL) << sapsim_test::describe(sapsim_test::last_error());
    }
    void TearDown() override { RfcClose(handle_); }

    static SapsimProcess* sim_;
    RFC_HANDLE handle_ = RFC_HANDLE_NULL;
};

SapsimProcess* VokDialog::sim_ = nullptr;

// No DEBUG is sent, so the module calls back for the request parameters and then the system
// information, skipping the program lines. The expected SYSINFO is a comma-separated line
// containing the short host name.
TEST_F(VokDialog, LogonGetsTheSystemInformationAndTheGatewayDefaults)
{
    // Twice on one connection: the first dialog leaves nothing behind.
    for (int round = 0; round < 2; ++round) {
        // A fresh caller each round means values recorded in the first round cannot satisfy the
        // second.
        DialogCaller caller(handle_);
        ASSERT_EQ(caller.call("/VOK/Z_VOK_DIALOG"), RFC_OK) << sapsim_test::describe(sapsim_test::last_error());
        EXPECT_EQ(caller.callbacks, (std::vector<std::string>{grp, ssi}));
        EXPECT_EQ(caller.sysinfo, "SIM," + short_host_name() + ",00,100,DEMO,E,754,753,SQLITE,Linux,");
        EXPECT_EQ(caller.batdest, "VOKBATCH");
        EXPECT_EQ(caller.batprid, "VOKBATCH");
        EXPECT_EQ(caller.batgwh, "127.0.0.1");
        // The gateway service defaults to the port the sim listens on.
        EXPECT_EQ(caller.batgws, std::to_string(sim_->port()));
        EXPECT_EQ(caller.batgwfl, "X");
        EXPECT_EQ(caller.batmess, "");
    }
}

// shows_program says whether the Z_VOK_GENPROG callback is expected between the other two.
struct DebugCase {
    const char* label;
    std::optional<std::string> debug;  // nullopt: DEBUG not sent, as by a connect request
    bool shows_program;
};

// Test output then shows the label instead of the struct's bytes.
void PrintTo(const DebugCase& c, std::ostream* os)
{
    *os << c.label;
}

class VokDialogDebug : public VokDialog, public ::testing::WithParamInterface<DebugCase> {};

// DHANDLE is sent together with DEBUG so the program callback can echo it back, both as the
// DHANDLE import and in an LTAB line.
TEST_P(VokDialogDebug, ProgramLinesComeBeforeTheSystemInformation)
{
    DialogCaller caller(handle_);
    if (GetParam().debug) {
        caller.parameters.push_back({"DEBUG", *GetParam().debug});
        caller.parameters.push_back({"DHANDLE", "0007000055D1C0A81230"});
    }
    ASSERT_EQ(caller.call("/VOK/Z_VOK_DIALOG"), RFC_OK) << sapsim_test::describe(sapsim_test::last_error());
    if (!GetParam().shows_program) {
        EXPECT_EQ(caller.callbacks, (std::vector<std::string>{grp, ssi}));
        return;
    }
    EXPECT_EQ(caller.callbacks, (std::vector<std::string>{grp, genprog, ssi}));
    EXPECT_EQ(caller.rc, "0");
    EXPECT_EQ(caller.dhandle, "0007000055D1C0A81230");
    // 510 bytes per LTAB line means 255 characters.
    EXPECT_EQ(caller.ltab_line_bytes, 510u);
    EXPECT_EQ(caller.ltab, (std::vector<std::string>{
                               "* /VOK/Z_VOK_DIALOG: request I (logon)",
                               "* System SIM, client 100, user DEMO",
                               "* Read report /VOK/Z_VOK_READ, variant VOKVAR",
                               "* Data handle 0007000055D1C0A81230",
                               "* Nothing to run: the system information follows",
                           }));
    EXPECT_FALSE(caller.sysinfo.empty());
}

// DEBUG absent, blank or "N" skips the program. "Y" and any other value, such as "X", show it.
// Test names come from the labels.
INSTANTIATE_TEST_SUITE_P(Flags, VokDialogDebug,
                         ::testing::Values(DebugCase{"NotSent", std::nullopt, false}, DebugCase{"Blank", " ", false},
                                           DebugCase{"No", "N", false}, DebugCase{"Yes", "Y", true},
                                           DebugCase{"AnyOther", "X", true}),
                         [](const auto& test) { return std::string(test.param.label); });

struct UnsupportedCase {
    const char* label;
    Parameters parameters;
    std::vector<std::string> jdata;
    std::vector<std::string> callbacks;
    // An empty list means no program callback is expected.
    std::vector<std::string> program;  // expected LTAB lines when shown
};

void PrintTo(const UnsupportedCase& c, std::ostream* os)
{
    *os << c.label;
}

class VokDialogUnsupported : public VokDialog, public ::testing::WithParamInterface<UnsupportedCase> {};

// Every case ends in REQUEST_NOT_SUPPORTED before the system information is sent, and the
// connection still answers a ping afterwards.
TEST_P(VokDialogUnsupported, RaisesRequestNotSupportedAfterTheProgram)
{
    DialogCaller caller(handle_);
    caller.parameters = GetParam().parameters;
    caller.jdata = GetParam().jdata;
    EXPECT_EQ(caller.call("/VOK/Z_VOK_DIALOG"), RFC_EXCEPTION);
    EXPECT_EQ(caller.exception, "REQUEST_NOT_SUPPORTED");
    EXPECT_EQ(caller.callbacks, GetParam().callbacks);
    EXPECT_EQ(caller.ltab, GetParam().program);
    EXPECT_TRUE(caller.sysinfo.empty());
    EXPECT_TRUE(ping(handle_)) << "the connection stays usable";
}

// The first case sends DEBUG "Y" and two JDATA lines. Its program therefore comes before the
// exception, reports request X as unknown, counts 2 JDATA and 0 MDATA lines, and shows read report
// and variant as none because ABAPPROG and VARIANT were not sent. The other cases send no DEBUG,
// so only the request parameters are called back.
INSTANTIATE_TEST_SUITE_P(
    Requests, VokDialogUnsupported,
    ::testing::Values(
        UnsupportedCase{"StatementWithLogonFlag",
                        {{"FUNC_FLAG", "X"}, {"DEBUG", "Y"}},
                        {"sselect", "T,SCARR,,"},
                        {grp, genprog},
                        {"* /VOK/Z_VOK_DIALOG: request X (unknown)", "* System SIM, client 100, user DEMO",
                         "* Read report none, variant none", "* Statement: 2 JDATA lines, 0 MDATA lines",
                         "* Not supported by this system: the module raises REQUEST_NOT_SUPPORTED"}},
        UnsupportedCase{"FunctionWithOtherFlag", {{"FUNC_FLAG", "X"}, {"FUNC_NAME", "Z_VOK_ECHO"}}, {}, {grp}, {}},
        UnsupportedCase{"NoFuncFlag", {}, {}, {grp}, {}}),
    [](const auto& test) { return std::string(test.param.label); });

struct ExceptionCase {
    const char* label;
    std::string raise_in;
    std::vector<std::string> callbacks;
    std::string exception;
};

void PrintTo(const ExceptionCase& c, std::ostream* os)
{
    *os << c.label;
}

class VokDialogCallerRaises : public VokDialog, public ::testing::WithParamInterface<ExceptionCase> {};

// DEBUG "Y" puts the program callback on the path. Callbacks stop at the one that raised.
TEST_P(VokDialogCallerRaises, TheDialogEndsWithAnException)
{
    DialogCaller caller(handle_);
    caller.parameters.push_back({"DEBUG", "Y"});
    caller.raise_in = GetParam().raise_in;
    EXPECT_EQ(caller.call("/VOK/Z_VOK_DIALOG"), RFC_EXCEPTION);
    EXPECT_EQ(caller.exception, GetParam().exception);
    EXPECT_EQ(caller.callbacks, GetParam().callbacks);
    EXPECT_TRUE(ping(handle_)) << "the connection stays usable";
}

// If the caller raises in the request parameters, the module reports NO_REQUEST_PARAMETERS. Raised
// later, the caller's own CALLER_SAYS_NO comes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, VokDialogCallerRaises,
    ::testing::Values(ExceptionCase{"RequestParameters", grp, {grp}, "NO_REQUEST_PARAMETERS"},
                      ExceptionCase{"GeneratedProgram", genprog, {grp, genprog}, "CALLER_SAYS_NO"},
                      ExceptionCase{"SystemInformation", ssi, {grp, genprog, ssi}, "CALLER_SAYS_NO"}),
    [](const auto& test) { return std::string(test.param.label); });

struct ArgumentCase {
    const char* label;
    std::string pdest, preport, exception;
};

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.label;
}

class VokDialogArguments : public VokDialog, public ::testing::WithParamInterface<ArgumentCase> {};

// Bad exports are refused before any callback is made.
TEST_P(VokDialogArguments, RefusedWithoutCallingBack)
{
    DialogCaller caller(handle_);
    EXPECT_EQ(caller.call("/VOK/Z_VOK_DIALOG", GetParam().pdest, GetParam().preport), RFC_EXCEPTION);
    EXPECT_EQ(caller.exception, GetParam().exception);
    EXPECT_TRUE(caller.callbacks.empty());
}

// Any PDEST other than "BACK", including an empty one, gives DESTINATION_NOT_SUPPORTED. An unknown
// PREPORT gives REPORT_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Exports, VokDialogArguments,
    ::testing::Values(ArgumentCase{"OtherDestination", "NONE", "", "DESTINATION_NOT_SUPPORTED"},
                      ArgumentCase{"NoDestination", "", "", "DESTINATION_NOT_SUPPORTED"},
                      ArgumentCase{"UnknownBatchReport", "BACK", "/VOK/Z_NO_SUCH_REPORT", "REPORT_NOT_FOUND"}),
    [](const auto& test) { return std::string(test.param.label); });

// Aborting in the first callback makes the call fail and the sim log the failed callback on stderr
// within 30 seconds. A second logon then runs a complete dialog, showing the server kept serving
// other connections.
TEST_F(VokDialog, CallerThatAbortsACallbackEndsOnlyItsOwnConnection)
{
    DialogCaller caller(handle_);
    caller.abort_in = grp;
    EXPECT_NE(caller.call("/VOK/Z_VOK_DIALOG"), RFC_OK);
    EXPECT_TRUE(sim_->process().wait_for_stderr("callback " + grp + " failed", std::chrono::seconds(30)))
        << sim_->process().stderr_text();

    // The aborted handle is not reused; the follow-up dialog runs on a new logon.
    const RFC_HANDLE again = sim_->open_demo();
    ASSERT_NE(again, RFC_HANDLE_NULL);
    DialogCaller next(again);
    EXPECT_EQ(next.call("/VOK/Z_VOK_DIALOG"), RFC_OK);
    RfcClose(again);
}

// Logs on to `sim` and runs one logon dialog of `module`.
DialogCaller logon_dialog(const SapsimProcess& sim, const std::string& module, RFC_RC& rc)
{
    const RFC_HANDLE handle = sim.open_demo();
    DialogCaller caller(handle);
    rc = handle == RFC_HANDLE_NULL ? RFC_FAILURE : caller.call(module);
    RfcClose(handle);
    return caller;
}

// Each gateway value is passed through as given, and an empty --batch-gwflag yields an empty
// BATGWFL. SYSINFO starts with the sysid.
TEST(VokDialogOptions, GatewayValuesComeFromTheCommandLine)
{
    RfcInit();
    SapsimProcess sim({"--sysid", "TST", "--batch-dest", "VOKDEST", "--batch-program", "ZVOK_JOBS", "--batch-gwhost",
                       "gw.example.org", "--batch-gwserv", "sapgw42", "--batch-gwflag", "", "--batch-message",
                       "Batch extractions are switched off, use dialog"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    RFC_RC rc;
    const DialogCaller caller = logon_dialog(sim, "/VOK/Z_VOK_DIALOG", rc);
    ASSERT_EQ(rc, RFC_OK);
    EXPECT_EQ(caller.sysinfo.substr(0, 4), "TST,");
    EXPECT_EQ(caller.batdest, "VOKDEST");
    EXPECT_EQ(caller.batprid, "ZVOK_JOBS");
    EXPECT_EQ(caller.batgwh, "gw.example.org");
    EXPECT_EQ(caller.batgws, "sapgw42");
    EXPECT_EQ(caller.batgwfl, "");
    EXPECT_EQ(caller.batmess, "Batch extractions are switched off, use dialog");
}

// With no --batch-dest, the destination follows --batch-program. The gateway host is compared up
// to its first dot, so a fully qualified name also matches.
TEST(VokDialogOptions, DefaultsFollowTheProgramIdAndTheListenAddress)
{
    RfcInit();
    // Listening on all addresses, the gateway host is the machine's name.
    SapsimProcess sim({"--host", "0.0.0.0", "--batch-program", "ZVOK_JOBS"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    RFC_RC rc;
    const DialogCaller caller = logon_dialog(sim, "/VOK/Z_VOK_DIALOG", rc);
    ASSERT_EQ(rc, RFC_OK);
    EXPECT_EQ(caller.batdest, "ZVOK_JOBS");
    EXPECT_EQ(caller.batprid, "ZVOK_JOBS");
    EXPECT_NE(caller.batgwh, "0.0.0.0");
    EXPECT_EQ(caller.batgwh.substr(0, caller.batgwh.find('.')), short_host_name());
    EXPECT_EQ(caller.batgws, std::to_string(sim.port()));
}

// The lowercase prefix and dialog-module names are accepted, and repeating a name in another case
// is also accepted. Both the prefixed name and ZMY_DIALOG run the logon dialog. The name with the
// default prefix is not found: it fails with a system exception keyed FU_NOT_FOUND.
TEST(VokDialogOptions, ModuleNamesFromPrefixAndDialogModule)
{
    RfcInit();
    SapsimProcess sim({"--name-prefix", "/abc/", "--dialog-module", "zmy_dialog", "--dialog-module", "ZMY_DIALOG",
                       "--dialog-module", "/ABC/Z_VOK_DIALOG"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    for (const char* module : {"/ABC/Z_VOK_DIALOG", "ZMY_DIALOG"}) {
        RFC_RC rc;
        const DialogCaller caller = logon_dialog(sim, module, rc);
        EXPECT_EQ(rc, RFC_OK) << module;
        EXPECT_EQ(caller.callbacks, (std::vector<std::string>{grp, ssi})) << module;
    }
    RFC_RC rc;
    logon_dialog(sim, "/VOK/Z_VOK_DIALOG", rc);
    EXPECT_EQ(rc, RFC_SYS_EXCEPTION);
    EXPECT_EQ(trimmed(sapsim_test::last_error().key, RFC_ERROR_KEY_LN), "FU_NOT_FOUND");
}

// The first program line names the module as it was called.
TEST(VokDialogOptions, ProgramLinesNameTheModuleCalled)
{
    RfcInit();
    SapsimProcess sim({"--dialog-module", "ZMY_DIALOG"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    const RFC_HANDLE handle = sim.open_demo();
    ASSERT_NE(handle, RFC_HANDLE_NULL);
    DialogCaller caller(handle);
    caller.parameters.push_back({"DEBUG", "Y"});
    ASSERT_EQ(caller.call("ZMY_DIALOG"), RFC_OK);
    ASSERT_FALSE(caller.ltab.empty());
    EXPECT_EQ(caller.ltab.front(), "* ZMY_DIALOG: request I (logon)");
    RfcClose(handle);
}

struct BadOption {
    const char* label;
    std::vector<std::string> args;
};

void PrintTo(const BadOption& c, std::ostream* os)
{
    *os << c.label;
}

class VokDialogBadOptions : public ::testing::TestWithParam<BadOption> {};

// The sim is started directly rather than through SapsimProcess, because it is expected to exit.
// It must exit within 30 seconds with status 2, name the offending option (args.front()) on
// stderr, and never print "listening".
TEST_P(VokDialogBadOptions, RefusedWithExitCode2)
{
    vurude::test::TempDir data;
    vurude::test::ChildProcess child;
    std::vector<std::string> argv = {SAPSIM_EXE, "--data", data.path(), "--port", "0"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    std::string error;
    ASSERT_TRUE(child.start(argv, error)) << error;
    const std::optional<int> status = child.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << child.stderr_text();
    EXPECT_NE(child.stderr_text().find(GetParam().args.front()), std::string::npos) << child.stderr_text();
    EXPECT_EQ(child.stdout_text().find("listening"), std::string::npos);
}

// Each case passes one option with a value the sim refuses. The cases are long values (a
// 31-character module name, a 101-character gateway host, a 251-character message, a two-character
// flag), embedded blanks, empty names, a module name already used by RFC_PING, 0 or 65 background
// processes, and numbers with trailing text or a minus sign.
INSTANTIATE_TEST_SUITE_P(
    Options, VokDialogBadOptions,
    ::testing::Values(BadOption{"PrefixTooLong", {"--name-prefix", "/ABCDEFGHIJKLMNOPQ/"}},
                      BadOption{"PrefixWithBlank", {"--name-prefix", "/A B/"}},
                      BadOption{"ModuleNameTooLong", {"--dialog-module", std::string(31, 'Z')}},
                      BadOption{"ModuleNameTaken", {"--dialog-module", "rfc_ping"}},
                      BadOption{"EmptyModuleName", {"--dialog-module", ""}},
                      BadOption{"ProgramWithBlank", {"--batch-program", "VOK BATCH"}},
                      BadOption{"EmptyDestination", {"--batch-dest", ""}},
                      BadOption{"HostTooLong", {"--batch-gwhost", std::string(101, 'h')}},
                      BadOption{"FlagTooLong", {"--batch-gwflag", "XY"}},
                      BadOption{"MessageTooLong", {"--batch-message", std::string(251, 'm')}},
                      BadOption{"NoBackgroundProcess", {"--background-processes", "0"}},
                      BadOption{"TooManyBackgroundProcesses", {"--background-processes", "65"}},
                      BadOption{"BackgroundProcessesNotANumber", {"--background-processes", "2x"}},
                      BadOption{"NegativeBatchThreshold", {"--batch-threshold", "-1"}},
                      BadOption{"AbortAfterRowsNotANumber", {"--job-abort-after-rows", "5 rows"}}),
    [](const auto& test) { return std::string(test.param.label); });

} // namespace
