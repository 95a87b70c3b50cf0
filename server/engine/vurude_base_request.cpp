/*
 * Holds one client request from its parsed XML document through to the dialog function call, and
 * turns every outcome into lines for the client. parse_attributes must run first: it resolves the
 * control connection whose logon request supplies the connect string, the dialog and report names
 * and the debug flag, and it resolves the data connection that receives rows. open_rfc builds the
 * logon from that request, and call_req_function calls the dialog module on the open connection.
 * In batch mode, the request thread and the data connection's worker take turns through the
 * handlers' semaphores. The batch_error fields they share decide whether the request ends with
 * code 13.
 */
#include "vurude_base_request.h"

#include "nt_vurude_service_options.h"
#include "utf16_text.h"
#include "vurude_base_handler.h"
#include "vurude_data_cbf.h"
#include "vurude_function.h"
#include "vurude_genprog_cbf.h"
#include "vurude_grp_base_select_cbf.h"
#include "vurude_grp_connect_cbf.h"
#include "vurude_grp_function_cbf.h"
#include "vurude_gwinfo_cbf.h"
#include "vurude_mdata_cbf.h"
#include "vurude_parm.h"
#include "vurude_ssi_cbf.h"
#include "vurudedc.h"

#include <ace/Log_Msg.h>
#include <ace/Message_Block.h>

#include <xercesc/dom/DOMAttr.hpp>

#include <algorithm>
#include <cstring>

namespace
{
// The error record of a password that does not decode, and of logon data
// that does not fit the connect string.
constexpr int logon_error_group = 101;

// Assigning a fresh record first clears every field, so no key or message text from an earlier
// error survives next to the new one.
void set_logon_error (RFC_ERROR_INFO_EX &info, std::u16string_view message)
{
  info = RFC_ERROR_INFO_EX ();
  info.group = logon_error_group;
  utf16_copy (info.key, RFC_ERROR_KEY_LN + 1, u"RFC_ERROR_PROGRAM");
  utf16_copy (info.message, RFC_ERROR_MESSAGE_LN + 1, message);
}

// At most units - 1 characters: what a line buffer of `units` holds.
std::u16string bounded (std::u16string_view text, std::size_t units)
{
  // Keeps the first units - 1 characters; for a 256-unit line, a 300-character text becomes 255
  // characters.
  return std::u16string (text.substr (0, units - 1));
}

// Overwrites a secret before its memory is given back.
void wipe (void *data, std::size_t bytes)
{
  // The volatile access keeps the compiler from dropping stores to memory that is about to be
  // freed.
  volatile unsigned char *p = static_cast<volatile unsigned char *> (data);
  while (bytes--)
    *p++ = 0;
}
}

// The reference count starts at 1 for the receiving connection. Data_handler starts as the
// receiving handler and changes only when parse_attributes finds another data connection. The two
// program names come from the root now and may be replaced later by their defaults.
Vurude_Base_Request::Vurude_Base_Request (Vurude_Base_Handler *request_handler,
                                          xercesc::XercesDOMParser *document_parser)
  : grp_handler (&Vurude_Base_Request::grp_default),
    parser (document_parser),
    document (document_parser ? document_parser->getDocument () : nullptr),
    root (document ? document->getDocumentElement () : nullptr),
    connect_string (),
    log_connect_string (),
    handler (request_handler),
    chandle_handler (nullptr),
    data_handler (request_handler),
    data_flag (0),
    metadata_flag (0),
    batch_flag (0),
    debug_flag (0),
    rfc_handle (RFC_HANDLE_NULL),
    error_info (),
    data_state (u'N'),
    clause_counters (),
    pbufmax_value (),
    killed (0),
    bufmax (0),
    references_ (1),
    pdest_value_ ()
{
  abapfm = attribute (u"abapfm");
  abapprog = attribute (u"abapprog");
}

Vurude_Base_Request::~Vurude_Base_Request ()
{
  // A job that never said it was over must not leave its key naming a
  // handler that may be gone.
  if (jobno_key)
    VURUDE_HANDLER_REGISTRY::instance ()->unbind (*jobno_key, handler);
  // An open connection is closed here, so a request that only parsed or failed to log on leaves
  // nothing open.
  if (rfc_handle != RFC_HANDLE_NULL)
    RfcClose (rfc_handle);
  // The callback objects and the dialog call refer to tables and values of
  // the RFC connection: they go first, the parser and its document last.
  main_function.reset ();
}

// Attributes of the request document

std::u16string Vurude_Base_Request::attribute (const char16_t *name) const
{
  // A parser without a document leaves root null, and every attribute then reads as empty.
  if (!root)
    return std::u16string ();
  const XMLCh *value = root->getAttribute (name);
  return value ? std::u16string (value) : std::u16string ();
}

char16_t Vurude_Base_Request::flag_attribute (const char16_t *name, char16_t fallback) const
{
  const std::u16string value = attribute (name);
  // An absent or empty attribute falls back to the fallback, upper-cased too. For example,
  // data="yes" gives 'Y', and no data attribute with fallback 'N' gives 'N'.
  const std::u16string upper = utf16_upper (value.empty () ? std::u16string (1, fallback) : value.substr (0, 1));
  return upper.empty () ? fallback : upper[0];
}

Vurude_Handler_Ref Vurude_Base_Request::lookup_handle (const char16_t *name) const
{
  const std::u16string value = attribute (name);
  // An empty value skips the registry, so an empty attribute can never match a handle.
  if (value.empty ())
    return Vurude_Handler_Ref ();
  return VURUDE_HANDLER_REGISTRY::instance ()->find (value);
}

Vurude_Base_Request *Vurude_Base_Request::connect_request () const
{
  // When this request came in on the control connection itself, it is its own logon. Otherwise the
  // answer is the reference parse_attributes took, which is null before that call or after a
  // failed one.
  if (chandle_handler == handler)
    return const_cast<Vurude_Base_Request *> (this);
  return connect_ref_.get ();
}

int Vurude_Base_Request::parse_attributes ()
{
  // A request that is parsed again starts over from the default answer to the partner's parameter
  // request.
  grp_handler = &Vurude_Base_Request::grp_default;

  chandle_ref_ = lookup_handle (u"chandle");
  // A connection that holds no logon cannot lend one.
  Vurude_Request_Ref logon;
  if (chandle_ref_)
    logon = chandle_ref_.get () == handler ? Vurude_Request_Ref (this) : chandle_ref_->current_request ();
  if (!logon || !logon->is_logon ())
    {
      chandle_ref_.reset ();
      send_error_line ("chandle is invalid");
      return -1;
    }
  chandle_handler = chandle_ref_.get ();
  // Keeping a reference to its own handler would make the connection hold itself, so only a
  // foreign control connection is held.
  if (chandle_handler == handler)
    chandle_ref_.reset ();
  else
    connect_ref_ = logon;

  // The data connection of an earlier request ends, unless this request
  // names it again: hanging it up then raced with finding it, and the rows
  // went to this connection when the hang-up won.
  Vurude_Handler_Ref data = lookup_handle (u"dhandle");
  // A data connection is dropped only when this request names a different one or none. Naming the
  // same handle again keeps it and its rows.
  if (handler->partner && handler->partner.get () != data.get ())
    {
      Vurude_Handler_Ref previous = handler->partner;
      previous->cancel_on_close = 1;
      previous->cancel_worker ();
      previous->hangup ();
      handler->partner.reset ();
    }

  // A dhandle that is empty, unknown or names the receiving connection leaves rows going to the
  // receiving connection.
  if (data && data.get () != handler)
    {
      data_handler = data.get ();
      data_handler->set_owner (handler);
      data_handler->cancel_on_close = 0;
      handler->partner = data;
      data_ref_ = data;
    }

  data_flag = flag_attribute (u"data", u'N');
  metadata_flag = flag_attribute (u"metadata", u'N');
  batch_flag = flag_attribute (u"batch", u'N');
  const std::u16string vokdebug = connect_request ()->attribute (u"vokdebug");
  // The debug flag is read from the logon request, not this one, and stays blank when vokdebug is
  // absent.
  debug_flag = vokdebug.empty () ? u' ' : utf16_upper (vokdebug.substr (0, 1))[0];
  return 0;
}

std::u16string Vurude_Base_Request::connect_string_value (std::u16string_view value)
{
  std::u16string quoted;
  quoted.reserve (value.size ());
  for (char16_t c : value)
    {
      quoted += c;
      // For example, ab"c becomes ab""c.
      if (c == u'"')
        quoted += c;
    }
  return quoted;
}

// Names of the logon's ABAP programs

const std::u16string &Vurude_Base_Request::dialog_function_name ()
{
  // An empty or absent abapfm attribute gets the configured prefix before Z_VOK_DIALOG, and any
  // name is cut to 100 units.
  if (abapfm.empty ())
    abapfm = OPTIONS::instance ()->name_prefix () + u"Z_VOK_DIALOG";
  if (abapfm.size () > max_function_name_units)
    abapfm.resize (max_function_name_units);
  return abapfm;
}

const std::u16string &Vurude_Base_Request::read_report_name ()
{
  Vurude_Base_Request *logon = connect_request ();
  // A report name the logon request carries overrides this request's own. Without either, the
  // configured default applies.
  if (logon && logon != this && !logon->abapprog.empty ())
    abapprog = logon->abapprog;
  if (abapprog.empty ())
    abapprog = OPTIONS::instance ()->name_prefix () + u"Z_VOK_READ";
  if (abapprog.size () > max_function_name_units)
    abapprog.resize (max_function_name_units);
  return abapprog;
}

// The RFC connection

RFC_HANDLE Vurude_Base_Request::open_rfc ()
{
  // Each request opens at most once; later calls return the same handle.
  if (rfc_handle != RFC_HANDLE_NULL)
    return rfc_handle;
  const Vurude_Base_Request *logon = connect_request ();

  // Room for all of it at once: a reallocation would leave a copy of the
  // password behind in freed memory.
  std::u16string connect_text;
  // The 1000 units of the stored connect string, each password byte possibly doubled as a quote,
  // and 32 for the passwd pair's framing and lcheck=1, which is 18 units.
  connect_text.reserve (connect_string_units + 2 * decoded_password_size + 32);
  connect_text = logon->connect_string;
  std::u16string log_text (logon->log_connect_string);
  if (logon->encrypted_password)
    {
      char password[decoded_password_size];
      // Decoding returns 0 on failure. The handle stays null, and error_info then explains why.
      if (decode_password (password, *logon->encrypted_password) == 0)
        {
          set_logon_error (error_info, u"Invalid encrypted password from VOK");
          return RFC_HANDLE_NULL;
        }
      connect_text += u"passwd=\"";
      for (const char *p = password; *p; ++p)
        {
          // Each decoded byte becomes one UTF-16 unit of the same value, and a quote is doubled as
          // connect_string_value does.
          connect_text += static_cast<char16_t> (static_cast<unsigned char> (*p));
          if (*p == '"')
            connect_text += u'"';
        }
      connect_text += u"\" ";
      log_text += u"passwd=\"????????\" ";
      wipe (password, sizeof password);
    }
  connect_text += u"lcheck=1";
  log_text += u"lcheck=1";

  RFC_HANDLE opened = RFC_HANDLE_NULL;
  // The fixed buffers hold 999 characters plus a terminator, so 1000 units or more are refused
  // before RfcOpenEx sees them.
  if (connect_text.size () >= connect_string_units)
    set_logon_error (error_info, u"Logon data too long for the connect string");
  else
    {
      // The values are the client's: no control character of theirs may
      // end the log line and forge the next.
      for (char16_t &c : log_text)
        if (c < u' ' || c == 0x7F)
          c = u'?';
      ACE_DEBUG ((LM_NOTICE, "%D(%P|%t) About to RfcOpenEx with '%s'\n",
                  utf8_from_utf16 (log_text).c_str ()));
      opened = RfcOpenEx (connect_text.c_str (), &error_info);
    }
  // Both the success path and the too-long path reach this wipe, and the password does not stay in
  // the string's freed buffer.
  wipe (connect_text.data (), connect_text.size () * sizeof (char16_t));
  rfc_handle = opened;
  return rfc_handle;
}

// The dialog call

int Vurude_Base_Request::call_req_function ()
{
  Vurude_Base_Request *logon = connect_request ();
  Vurude_Ssi_Cbf *ssi = logon->get_ssi_cbf ();
  main_function = std::make_unique<Vurude_Function> (logon->dialog_function_name ().c_str ());
  // The 8-unit value buffer outlives the call, since the parameter points into it; 4 + 1 fits BACK
  // and its terminator.
  utf16_copy (pdest_value_, 4 + 1, u"BACK");
  pdest_parm = std::make_unique<Vurude_Parm> (u"PDEST", pdest_value_, 8, RFCTYPE_CHAR);

  // Batch needs both flags to be Y; the batch flag alone still makes a dialog call.
  const bool batch = data_flag == u'Y' && batch_flag == u'Y';
  if (batch)
    {
      const std::u16string batmess (ssi ? utf16_trim_right (ssi->batmess ()) : std::u16string_view ());
      if (!batmess.empty ())
        {
          send_error_line (batmess);
          return 13;
        }
      if (OPTIONS::instance ()->variant ().empty ())
        {
          send_error_line ("Batch requested but RFC server has no variant");
          return 13;
        }
      ACE_Message_Block *start = nullptr;
      // The empty MB_START block starts the data connection's part of the job. Its semaphore is
      // released once that part has registered or failed.
      ACE_NEW_NORETURN (start, ACE_Message_Block (0, MB_START));
      if (!start || data_handler->putq (start) == -1)
        {
          if (start)
            start->release ();
          send_error_line ("Internal batch queue failure");
          return 13;
        }
      ACE_DEBUG ((LM_NOTICE, "%D(%P|%t) In Vurude_Base_Request call_req_function - acquiring dh sema\n"));
      data_handler->sema.acquire ();
      ACE_DEBUG ((LM_NOTICE, "%D(%P|%t) In Vurude_Base_Request call_req_function - acquired dh sema\n"));
      // A registration failure on the data connection ends the request before the dialog call is
      // made.
      if (report_batch_error () != 0)
        return 13;

      preport_value_ = read_report_name ();
      preport_parm = std::make_unique<Vurude_Parm> (u"PREPORT", preport_value_.data (), -1, RFCTYPE_CHAR);
      pvariant_value_ = OPTIONS::instance ()->variant ();
      pvariant_parm = std::make_unique<Vurude_Parm> (u"PVARIANT", pvariant_value_.data (), -1, RFCTYPE_CHAR);
      pbufmax_value[0] = ssi->batgwfl ();
      // PBUFMAX is two units wide, and its first unit is the gateway flag from the system info
      // record.
      pbufmax_parm = std::make_unique<Vurude_Parm> (u"PBUFMAX", pbufmax_value, 2, RFCTYPE_CHAR);
      main_function->add_send_parm (preport_parm.get ());
      main_function->add_send_parm (pvariant_parm.get ());
      main_function->add_send_parm (pbufmax_parm.get ());
    }
  // PDEST goes in every call and is added after the batch parameters.
  main_function->add_send_parm (pdest_parm.get ());
  main_function->prepare ();

  Vurude_Status &status = OPTIONS::instance ()->status ();
  // Between the two updates there is no return, so each request counted here is also uncounted at
  // the end.
  if (data_flag == u'Y')
    status.update (0);
  int result = 0;
  if (batch)
    {
      // A batch call sends the job off and takes its answer. The rows come to the data connection,
      // and this thread waits on its own semaphore until that transfer has closed.
      result = main_function->rfccallreceive (rfc_handle);
      wait_for_job (result != 0);
      if (result != 0)
        check_rfc_result (main_function.get (), result);
      else
        result = report_batch_error ();
    }
  else
    {
      result = main_function->rfccall (rfc_handle);
      if (result == 0)
        result = receive_loop (rfc_handle);
      else
        check_rfc_result (main_function.get (), result);
      // SAP moved the extraction into a background job during the call:
      // the request has ended only when the job's transfer has.
      if (data_handler->batch_request == this)
        {
          wait_for_job (result != 0);
          if (result == 0)
            result = report_batch_error ();
        }
    }
  if (data_flag == u'Y')
    status.update (-1);
  return result;
}

// Both call paths reach here only after the data connection has been given a job or has taken one.
void Vurude_Base_Request::wait_for_job (bool call_failed)
{
  // A failed call leaves no job to come, or none that this request still
  // waits for: the data connection would wait for it for ever, and this
  // thread for the data connection.
  if (call_failed)
    data_handler->cancel_worker ();
  ACE_DEBUG ((LM_NOTICE, "%D(%P|%t) In Vurude_Base_Request call_req_function - acquiring rh sema\n"));
  handler->sema.acquire ();
  ACE_DEBUG ((LM_NOTICE, "%D(%P|%t) In Vurude_Base_Request call_req_function - acquired rh sema\n"));
  // Clearing batch_request after the wait stops a later dialog call from waiting for this job
  // again.
  data_handler->batch_request = nullptr;
}

int Vurude_Base_Request::report_batch_error ()
{
  // Batch_error values: 0 none, 1 with an RFC error record to report, and any other value as the
  // message line alone.
  if (data_handler->batch_error == 0)
    return 0;
  send_error_line (data_handler->batch_message);
  if (data_handler->batch_error == 1)
    report_rfc_error (handler, &data_handler->batch_error_info);
  return 13;
}

std::u16string Vurude_Base_Request::get_grp_dh ()
{
  // Both branches answer with the data connection's handle name. In batch, a missing system info
  // record gives an empty name, and the queue key goes only to the log.
  if (utf16_upper (std::u16string (1, batch_flag)) == u"Y" && utf16_upper (std::u16string (1, data_flag)) == u"Y")
    {
      ACE_DEBUG ((LM_DEBUG, "%D(%P|%t) Vurude_Base_Request::get_grp_dh this is batch\n"));
      Vurude_Ssi_Cbf *ssi = connect_request ()->get_ssi_cbf ();
      if (!ssi)
        return std::u16string ();
      const std::u16string key = handler->make_mq_name (ssi->batgwh (), ssi->batgws (), ssi->batprid (), nullptr);
      ACE_DEBUG ((LM_DEBUG, "%D(%P|%t) Vurude_Base_Request::get_grp_dh using key '%s'\n",
                  utf8_from_utf16 (key).c_str ()));
      // The job that asks reached the registration of this request's own
      // data connection, which serves it with this request: its rows go
      // there. The head of a queue shared by all batch requests under the
      // key could be another client's data connection.
      const std::u16string &result = data_handler->handle_name ();
      ACE_DEBUG ((LM_DEBUG, "%D(%P|%t) Vurude_Base_Request::get_grp_dh active data handle '%s'\n",
                  utf8_from_utf16 (result).c_str ()));
      ACE_DEBUG ((LM_DEBUG, "%D(%P|%t) Vurude_Base_Request::get_grp_dh effective data handle '%s'\n",
                  utf8_from_utf16 (result).c_str ()));
      return result;
    }
  ACE_DEBUG ((LM_DEBUG, "%D(%P|%t) Vurude_Base_Request::get_grp_dh this is dialog\n"));
  return data_handler->handle_name ();
}

// Error lines

int Vurude_Base_Request::send_error_line (std::u16string_view text, int width, Vurude_Base_Handler *target)
{
  if (!target)
    target = handler;
  // While rows flow, the data connection learns of the error first.
  Vurude_Request_Ref current = target == handler ? Vurude_Request_Ref (this) : target->current_request ();
  // While rows are being sent, the error line takes the data table's width. Otherwise the caller's
  // width applies, with 0 as the default.
  if (current && current->data_state != u'N' && target->partner)
    width = target->partner->table_width;
  return static_cast<int> (target->send_error (text, width));
}

int Vurude_Base_Request::send_error_line (const char *text, int width, Vurude_Base_Handler *target)
{
  return send_error_line (utf16_from_utf8 (text), width, target);
}

void Vurude_Base_Request::report_rfc_error (Vurude_Base_Handler *target, const RFC_ERROR_INFO_EX *info)
{
  if (!info)
    info = &error_info;
  const std::u16string group = utf16_from_utf8 (std::to_string (info->group));
  // The lengths are bounded by the buffers, so a key or message without a terminator stops at its
  // field's end.
  const std::u16string_view key (info->key, utf16_length (info->key, RFC_ERROR_KEY_LN + 1));
  send_error_line (bounded (u"RFC Error:", rfc_error_line_units), 0, target);

  const std::u16string group_line = bounded (u"Error Group: " + group, rfc_error_line_units);
  send_error_line (group_line, 0, target);
  ACE_DEBUG ((LM_TRACE, "%D(%P|%t) RFC ERROR\n%s\n", utf8_from_utf16 (group_line).c_str ()));

  const std::u16string key_line = bounded (u"Key        : " + std::u16string (key), rfc_error_line_units);
  send_error_line (key_line, 0, target);
  ACE_DEBUG ((LM_TRACE, "%D(%P|%t) %s\n", utf8_from_utf16 (key_line).c_str ()));

  const std::u16string_view message (info->message, utf16_length (info->message, RFC_ERROR_MESSAGE_LN + 1));
  std::size_t start = 0;
  // Splits the message at line feeds and skips empty pieces. With "a\n\nb", start goes 0, 2, 3, 5,
  // giving only "Message    : a" and "Message    : b". An empty message sends no message line.
  while (start <= message.size ())
    {
      std::size_t end = message.find (u'\n', start);
      if (end == std::u16string_view::npos)
        end = message.size ();
      if (end > start)
        {
          const std::u16string line
            = bounded (u"Message    : " + std::u16string (message.substr (start, end - start)), rfc_error_line_units);
          send_error_line (line, 0, target);
          ACE_DEBUG ((LM_TRACE, "%D(%P|%t) %s\n", utf8_from_utf16 (line).c_str ()));
        }
      start = end + 1;
    }
}

void Vurude_Base_Request::report_rfc_exception (std::u16string_view name, Vurude_Base_Handler *target)
{
  const std::u16string line = bounded (u"RFC Exception: " + std::u16string (name), rfc_error_line_units);
  send_error_line (line, 0, target);
  ACE_DEBUG ((LM_TRACE, "%D(%P|%t) %s\n", utf8_from_utf16 (line).c_str ()));
  // Only this exception name adds the two advice lines; others send just the name.
  if (name == u"DIALOG_ROWLIMIT_EXCEEDED")
    {
      send_error_line (" Processing using SAP dialog work processes was stopped because the size of the extracts"
                       " exceeds the limit. Large data extracts should only be run using batch. Use the RFC server",
                       0, target);
      send_error_line (" in batch mode, increase the buffer size, limit the number of observations with VOK option obs"
                       " or refine your query to solve the problem.",
                       0, target);
    }
}

int Vurude_Base_Request::check_rfc_result (Vurude_Function *function, int code)
{
  // A failed callback ends the receive with the library's code too, so the
  // record is the thread's last error, not the call description's.
  const bool error = code == RFC_FAILURE || code == RFC_SYS_EXCEPTION;
  // The error record is sent only when the library returns one, and the code is returned unchanged
  // for the caller to pass on.
  if (error && RfcLastErrorEx (&error_info) == 0)
    report_rfc_error ();
  // A system exception can report both the error record and the exception's name.
  if ((code == RFC_EXCEPTION || code == RFC_SYS_EXCEPTION) && function && function->exception)
    report_rfc_exception (function->exception);
  return code;
}

int Vurude_Base_Request::send_line (const char16_t *text, std::size_t length, Vurude_Base_Handler *target)
{
  if (!target)
    target = handler;
  std::u16string line (text, std::min (length, max_line_units));
  if (!line.empty ())
    line.resize (std::max<std::size_t> (1, utf16_trim_right (line).size ()));
  line += u'\n';
  return static_cast<int> (target->send_text (line.data (), line.size ()));
}
