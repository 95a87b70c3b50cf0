/*
 * Runs the gateway that accepts RFC connections. start hands logon_check, serve and the drop log
 * to RfcGwStart with this server as context. The gateway calls logon_check and then serve for one
 * connection on one thread, so thread_local variables carry the connection id and the refusal flag
 * between them. A program registration needs only a program id, while a user logon is checked
 * against the store with the user name upper-cased. serve_connection then waits for requests and
 * dispatches each through the registry; stop ends jobs before the gateway and joins them after it.
 */
#include "sapsim/application_server.h"

#include "sapsim/logger.h"
#include "sapsim/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace sapsim {

namespace {

// The id of the connection whose thread this is: the gateway runs the logon
// check and the serve function of one connection on the same thread.
thread_local std::uint64_t current_connection = 0;
// Set when the logon check refused this thread's connection and logged why.
thread_local bool refusal_logged = false;

// Writes at most size - 1 UTF-16 units and a terminating zero, e.g. size 3 and "ABCD" give "AB"
// and 0; size must be at least 1.
void put_c_text(SAP_UC* field, size_t size, std::string_view text)
{
    const std::u16string t = to_utf16(text);
    const size_t n = std::min(size - 1, t.size());
    std::copy_n(t.data(), n, field);
    field[n] = 0;
}

// Setting refusal_logged keeps log_dropped from logging the refused connection a second time; the
// sizes get one extra unit for the terminator.
void refuse(RFC_ERROR_INFO_EX& refusal, int group, const char* key, const std::string& message)
{
    refusal_logged = true;
    refusal.group = group;
    put_c_text(refusal.key, RFC_ERROR_KEY_LN + 1, key);
    put_c_text(refusal.message, RFC_ERROR_MESSAGE_LN + 1, message);
}

// The gateway ended a connection before its logon: not this protocol, a bad
// handshake, a full gateway. A refusal of the logon check is logged there.
void log_dropped(void*, const SAP_UC* partner_address, const RFC_ERROR_INFO_EX* reason)
{
    if (refusal_logged)
        return;
    SAPSIM_LOG(warning, current_connection)
        << "connection from " << from_c_text(partner_address, 64)
        << " dropped before logon: " << from_c_text(reason->message, RFC_ERROR_MESSAGE_LN);
}

// Used on user names so that the logon check and the session see the same spelling, e.g. "smith"
// and "SMITH" are one user.
std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

// Stops the gateway and jobs so that no callback is left holding this object as its context.
ApplicationServer::~ApplicationServer()
{
    stop();
}

bool ApplicationServer::start(const std::string& bind_address, unsigned short port, std::string& error)
{
    RFC_GW_CONFIG gw{};
    // An empty bind address is passed as nullptr, shown as "*" in the error, i.e. all addresses.
    gw.bind_address = bind_address.empty() ? nullptr : bind_address.c_str();
    gw.port = port;
    gw.max_connections = 0;
    gw.logon_check = &ApplicationServer::logon_check;
    gw.serve = &ApplicationServer::serve;
    // Comes back as `self` in the static callbacks, which forward to this object.
    gw.context = this;
    gw.drop_log = &log_dropped;
    RFC_ERROR_INFO_EX info{};
    gateway_ = RfcGwStart(&gw, &info);
    if (gateway_ == nullptr) {
        error = "cannot listen on " + (bind_address.empty() ? std::string("*") : bind_address) + ":" +
                std::to_string(port) + ": " + from_c_text(info.message, RFC_ERROR_MESSAGE_LN);
        return false;
    }
    // Published only after a successful start; other threads read the gateway through services_.
    services_.gateway.store(gateway_);
    // config_.port takes the port the gateway reports rather than the one requested.
    config_.port = RfcGwPort(gateway_);
    jobs_.start();
    return true;
}

void ApplicationServer::stop()
{
    // Jobs first: once stopping, none opens a registration at the gateway
    // that is about to be freed, and a dialog that waits for its job is
    // released before the gateway waits for the dialog's thread.
    jobs_.stop();
    if (gateway_ != nullptr) {
        RfcGwStop(gateway_);
        gateway_ = nullptr;
        services_.gateway.store(nullptr);
    }
    // Joined only after the gateway stopped, so a job held by a dialog has been released by then.
    jobs_.join();
}

int ApplicationServer::logon_check(void* self, const RFC_GW_LOGON_DATA* logon, RFC_ATTRIBUTES* attributes,
                                   RFC_ERROR_INFO_EX* refusal)
{
    return static_cast<ApplicationServer*>(self)->check(*logon, *attributes, *refusal);
}

void ApplicationServer::serve(void* self, RFC_HANDLE handle, const RFC_GW_LOGON_DATA* logon)
{
    static_cast<ApplicationServer*>(self)->serve_connection(handle, *logon);
}

void ApplicationServer::describe_system(RFC_ATTRIBUTES& attributes) const
{
    // Two digits, e.g. sysnr 5 gives "05"; each field size is counted in SAP_UC units, and the
    // codepage and partner type are fixed values.
    char sysnr[8];
    std::snprintf(sysnr, sizeof sysnr, "%02d", config_.sysnr);
    put_c_text(attributes.partner_host, sizeof attributes.partner_host / sizeof(SAP_UC), config_.hostname);
    put_c_text(attributes.systnr, sizeof attributes.systnr / sizeof(SAP_UC), sysnr);
    put_c_text(attributes.sysid, sizeof attributes.sysid / sizeof(SAP_UC), config_.sysid);
    put_c_text(attributes.partner_codepage, sizeof attributes.partner_codepage / sizeof(SAP_UC), "4103");
    put_c_text(attributes.kernel_rel, sizeof attributes.kernel_rel / sizeof(SAP_UC), config_.kernel_release);
    put_c_text(attributes.partner_rel, sizeof attributes.partner_rel / sizeof(SAP_UC), config_.release);
    put_c_text(attributes.partner_type, sizeof attributes.partner_type / sizeof(SAP_UC), "3");
}

int ApplicationServer::check(const RFC_GW_LOGON_DATA& logon, RFC_ATTRIBUTES& attributes, RFC_ERROR_INFO_EX& refusal)
{
    // Every connection, refused or not and registrations included, draws its own id; the
    // thread_local copy is what serve_connection and log_dropped read.
    current_connection = next_connection_.fetch_add(1);
    const std::uint64_t conn = current_connection;
    const std::string address = from_c_text(logon.partner_address, sizeof logon.partner_address / sizeof(SAP_UC));
    // Registrations skip the user check: any non-empty program id is accepted. Returning 0
    // accepts, 1 refuses with `refusal`.
    if (logon.kind == RFC_GW_REGISTER) {
        const std::string program_id = from_c_text(logon.program_id, RFC_GW_TEXT_LN);
        if (program_id.empty()) {
            SAPSIM_LOG(warning, conn) << "registration from " << address << " without program id refused";
            refuse(refusal, RFC_ERROR_PROGRAM, "RFC_ERROR_PROGRAM", "Program id missing");
            return 1;
        }
        SAPSIM_LOG(info, conn) << "program " << program_id << " registered from " << address;
        describe_system(attributes);
        return 0;
    }
    const std::string client = from_c_text(logon.client, RFC_GW_TEXT_LN);
    const std::string user = upper(from_c_text(logon.user, RFC_GW_TEXT_LN));
    const std::string password = from_c_text(logon.password, RFC_GW_TEXT_LN);
    // Each LogonCheck value is handled: ok falls through to the accepted path, the others fill
    // `refusal` and return 1.
    switch (store_.check_logon(client, user, password)) {
    case LogonCheck::ok:
        break;
    case LogonCheck::unknown_client:
        SAPSIM_LOG(warning, conn) << "logon of " << user << " from " << address << " refused: client '" << client
                                  << "' does not exist";
        refuse(refusal, RFC_ERROR_LOGON_FAILURE, "RFC_ERROR_LOGON_FAILURE",
               "Client " + client + " is not available in this system");
        return 1;
    case LogonCheck::bad_credentials:
        SAPSIM_LOG(warning, conn) << "logon of " << user << " in client " << client << " from " << address
                                  << " refused: name or password incorrect";
        refuse(refusal, RFC_ERROR_LOGON_FAILURE, "RFC_ERROR_LOGON_FAILURE", "Name or password is incorrect (repeat logon)");
        return 1;
    case LogonCheck::user_locked:
        SAPSIM_LOG(warning, conn) << "logon of " << user << " in client " << client << " from " << address
                                  << " refused: user locked";
        refuse(refusal, RFC_ERROR_LOGON_FAILURE, "RFC_ERROR_LOGON_FAILURE",
               "User is locked. Please notify the person responsible");
        return 1;
    }
    SAPSIM_LOG(info, conn) << "logon of " << user << " in client " << client << " from " << address;
    describe_system(attributes);
    return 0;
}

// The session repeats the upper-casing of check, so its user matches the name that passed the
// logon check.
void ApplicationServer::serve_connection(RFC_HANDLE handle, const RFC_GW_LOGON_DATA& logon)
{
    Session session;
    session.connection_id = current_connection;
    session.client = from_c_text(logon.client, RFC_GW_TEXT_LN);
    session.user = upper(from_c_text(logon.user, RFC_GW_TEXT_LN));
    session.language = from_c_text(logon.language, RFC_GW_TEXT_LN);
    for (;;) {
        // RFC_RETRY means no request arrived within the wait, so the loop waits again; any other
        // result but RFC_OK ends the connection.
        const RFC_RC rc = RfcWaitForRequest(handle, 5);
        if (rc == RFC_RETRY)
            continue;
        if (rc != RFC_OK)
            break;
        // A fresh CallContext per request, over the same session and services, so the session
        // lasts for all requests of one connection.
        CallContext context(handle, session, services_);
        registry_.dispatch(context);
    }
    // The last error explains why the loop ended: a protocol error is logged as a warning, any
    // other end as info.
    RFC_ERROR_INFO_EX info{};
    RfcLastErrorEx(&info);
    const std::string why = from_c_text(info.message, RFC_ERROR_MESSAGE_LN);
    if (info.group == RFC_ERROR_PROTOCOL)
        SAPSIM_LOG(warning, session.connection_id) << "connection of " << session.user << " dropped: malformed data: " << why;
    else
        SAPSIM_LOG(info, session.connection_id) << "connection of " << session.user << " ended: " << why;
}

} // namespace sapsim
