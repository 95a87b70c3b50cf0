// Extraction of a large table from sapsim, two ways in the same run:
//   - through vurude_server to a client that reads and discards its data
//     connection (the server's resident memory and CPU time are sampled),
//   - directly from sapsim by an rfclib client that calls the dialog module
//     and serves its callbacks itself, as the server does, with no server in
//     between.
// Starts sapsim (with a store of --bookings rows, kept in --data between
// runs) and the server on free ports unless told otherwise.
#include "child_process.h"
#include "process_status.h"
#include "server_process.h"

#include "vok_connection.h"
#include "vok_logon.h"

#include "rfclib/rfclib.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Totals of one extraction. Seconds run from the start of the call or the send of the select to
// the end of the rows, so logon and connecting are not counted.
struct Run
{
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;  // row bytes, without flag bytes and records
  double seconds = 0;
};

// Widens each char to one char16_t unit. Only ASCII input gives the matching UTF-16: the connect
// string, digits, and table names such as the default SBOOK.
std::u16string utf16 (const std::string &ascii)
{
  return std::u16string (ascii.begin (), ascii.end ());
}

// Copies the library's last error message up to its first zero unit, turning each unit of 128 or
// more into '?' so that it prints as plain char text.
std::string last_error ()
{
  RFC_ERROR_INFO_EX info {};
  RfcLastErrorEx (&info);
  std::string text;
  for (const SAP_UC *p = info.message; *p != 0; ++p)
    text += static_cast<char> (*p < 128 ? *p : '?');
  return text;
}

// CPU seconds (user + system) the process has used, from /proc/<pid>/stat.
double cpu_seconds (pid_t pid)
{
  // A stat line reads "pid (comm) state ...". The command name may hold spaces or parentheses, so
  // fields are read from after the last ')'.
  std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
  std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char> ());
  const std::size_t end = text.rfind (')');
  if (end == std::string::npos)
    return -1;
  // end + 2 skips the ')' and the space after it, so index 0 is the state field. Indexes 11 and 12
  // are then the user and system clock ticks, and every field before them is skipped.
  std::istringstream fields (text.substr (end + 2));
  std::string field;
  long values[15] = {};
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i >= 11)
      values[i] = std::stol (field);
  // Ticks divided by ticks per second. For example, 250 user and 50 system ticks at 100 ticks per
  // second give 3.0 s.
  return static_cast<double> (values[11] + values[12]) / static_cast<double> (sysconf (_SC_CLK_TCK));
}

// The 72-character lines of a statement table.
void append_line (ITAB_H table, const std::u16string &text)
{
  // ItAppLine appends a line to the table and returns its storage. The line is blank-filled to 72
  // units, and text longer than 72 units is cut.
  char16_t *line = static_cast<char16_t *> (ItAppLine (table));
  std::fill (line, line + 72, u' ');
  std::copy (text.begin (), text.begin () + static_cast<long> (std::min<std::size_t> (text.size (), 72)), line);
}

// The direct path: the dialog module called and served by this process.
bool direct_extraction (int sapsim_port, const std::string &table, unsigned blocksize, Run &run)
{
  // Logs on to sapsim's gateway port itself, with the same user and client that the server path
  // passes in its connect element.
  const std::u16string connect = utf16 ("gwhost=\"127.0.0.1\" gwserv=\"" + std::to_string (sapsim_port)
                                        + "\" client=\"100\" user=\"DEMO\" passwd=\"demo\" lang=\"E\"");
  RFC_ERROR_INFO_EX error {};
  const RFC_HANDLE h = RfcOpenEx (connect.c_str (), &error);
  if (h == RFC_HANDLE_NULL)
    {
      std::fprintf (stderr, "direct logon failed: %s\n", last_error ().c_str ());
      return false;
    }
  // Four UTF-16 units fill the 8-byte field.
  char16_t pdest[4] = {u'B', u'A', u'C', u'K'};
  // The empty entry at the end marks where each parameter or table array stops.
  RFC_PARAMETER exporting[] = {{u"PDEST", 0, RFCTYPE_CHAR, 8, pdest}, {}};
  RFC_TABLE no_tables[] = {{}};
  const auto start = Clock::now ();
  // RfcCall only starts the dialog module. Its callbacks and its end arrive through RfcReceive in
  // the loop below.
  RFC_RC rc = RfcCall (h, u"/VOK/Z_VOK_DIALOG", exporting, no_tables);
  // The rows' table is made by the library with the first chunk and
  // reused for the others, as the server does.
  ITAB_H rows = nullptr;
  bool ok = rc == RFC_OK;
  // Each RfcReceive either returns RFC_OK (the module has finished), returns RFC_CALL (a callback
  // waits to be served), or fails. A failed step sets ok to false, and the loop ends.
  while (ok)
    {
      SAP_UC *exception = nullptr;
      RFC_PARAMETER none[] = {{}};
      rc = RfcReceive (h, none, no_tables, &exception);
      if (rc == RFC_OK)
        break;
      if (rc != RFC_CALL)
        {
          std::fprintf (stderr, "dialog call failed (rc %d): %s\n", rc,
                        exception ? "exception" : last_error ().c_str ());
          ok = false;
          break;
        }
      SAP_UC name[RFC_FUNCNAME_LN + 1] = {};
      RfcGetName (h, name);
      const std::u16string called (name);
      // The module asks for its statement. The null handles are filled by RfcGetData. JDATA then
      // gets the select lines and MDATA the field list ("*" for all fields of the table).
      if (called == u"Z_VOK_GET_REQUEST_PARAMETERS")
        {
          RFC_TABLE tables[] = {{u"MDATA", 0, RFCTYPE_CHAR, 144, nullptr, 0, 0},
                                {u"JDATA", 0, RFCTYPE_CHAR, 144, nullptr, 0, 0},
                                {}};
          RfcGetData (h, nullptr, tables);
          append_line (tables[1].ithandle, u"sselect");
          append_line (tables[1].ithandle, u"T," + utf16 (table) + u",,");
          append_line (tables[0].ithandle, utf16 (table) + u",*");
          char digits[16];
          // Zero-padded to eight digits. For example, 1000000 becomes "01000000".
          std::snprintf (digits, sizeof digits, "%.8u", blocksize);
          const std::u16string size = utf16 (digits);
          char16_t flag[1] = {u'D'}, dialog[1] = {u'X'}, blank[1] = {u' '};
          const std::u16string report = u"/VOK/Z_VOK_READ", handle = u"DIRECT";
          // Lengths are in bytes, two per UTF-16 unit. "/VOK/Z_VOK_READ" has 15 units, so its
          // length is 30.
          RFC_PARAMETER answer[] = {
            {u"FUNC_FLAG", 0, RFCTYPE_CHAR, 2, flag},
            {u"ABAPPROG", 0, RFCTYPE_CHAR, static_cast<unsigned> (2 * report.size ()), const_cast<char16_t *> (report.data ())},
            {u"BLOCKSIZE", 0, RFCTYPE_CHAR, static_cast<unsigned> (2 * size.size ()), const_cast<char16_t *> (size.data ())},
            {u"DEBUG", 0, RFCTYPE_CHAR, 2, blank},
            {u"DHANDLE", 0, RFCTYPE_CHAR, static_cast<unsigned> (2 * handle.size ()), const_cast<char16_t *> (handle.data ())},
            {u"DIALOG_FLAG", 0, RFCTYPE_CHAR, 2, dialog},
            {}};
          ok = RfcSendData (h, answer, tables) == RFC_OK;
          // Both statement tables are deleted once answered, so a repeated request builds them
          // anew.
          ItDelete (tables[0].ithandle);
          ItDelete (tables[1].ithandle);
        }
      else if (called == u"Z_VOK_DATA_CHUNK")
        {
          // One chunk of rows. EMSG has 200 units, passed as 400 bytes.
          char16_t end[1] = {u' '}, emsg[200] = {};
          RFC_PARAMETER importing[] = {{u"END_OF_DATA", 0, RFCTYPE_CHAR, 2, end}, {u"EMSG", 0, RFCTYPE_CHAR, 400, emsg}, {}};
          // rows is null for the first chunk, so the library makes the table. Later chunks get
          // that same handle back.
          RFC_TABLE tables[] = {{u"DTAB", 0, RFCTYPE_BYTE, 0, rows, 0, 0}, {}};
          ok = RfcGetData (h, importing, tables) == RFC_OK;
          rows = tables[0].ithandle;
          // A message that is neither empty nor starting with a blank counts as a failure of the
          // read report.
          if (emsg[0] != 0 && emsg[0] != u' ')
            {
              std::fprintf (stderr, "the read report reported an error\n");
              ok = false;
            }
          // ItFill is the line count and ItLeng the line width. For example, 1000 lines of 220
          // bytes add 220000 bytes. The chunk is counted even when EMSG reported an error.
          run.rows += ItFill (rows);
          run.bytes += static_cast<std::uint64_t> (ItFill (rows)) * ItLeng (rows);
          // ItFree empties the table but keeps its handle for the next chunk; the handle is
          // deleted after the loop.
          ItFree (rows);
          RFC_PARAMETER no_answer[] = {{}};
          // The chunk is acknowledged only while nothing has failed.
          ok = ok && RfcSendData (h, no_answer, tables) == RFC_OK;
        }
      else
        {
          // Any other callback is refused, and the call ends.
          RfcAbort (h, u"Function not supported");
          ok = false;
        }
    }
  // Measured up to the module's end or failure, including the serving of every callback.
  run.seconds = std::chrono::duration<double> (Clock::now () - start).count ();
  if (rows)
    ItDelete (rows);
  RfcClose (h);
  return ok;
}

// The server path: a logged-on control connection, a data connection read
// to its end and discarded, a request connection carrying the select; in
// batch mode the select runs as a background job of sapsim.
bool server_extraction (int server_port, int sapsim_port, const std::string &table, std::size_t row_width,
                        bool batch, pid_t server_pid, Run &run, long &peak_rss_kib, double &cpu)
{
  Vok_Connection_Options options;
  // The reply timeout bounds each wait for a reply on these connections, so a slow start of the
  // extraction has ten minutes.
  options.reply_timeout = std::chrono::minutes (10);
  // All three connections go to the same server port. The select names the control and data
  // connections by their handles.
  Vok_Connection control (options), data (options), request (options);
  const auto port = static_cast<std::uint16_t> (server_port);
  if (!control.connect ("127.0.0.1", port).ok () || !data.connect ("127.0.0.1", port).ok ()
      || !request.connect ("127.0.0.1", port).ok ())
    return false;
  // The control connection carries the logon, and its handle later ties the select to that
  // logged-on session.
  const Vok_Logon_Reply logon = Vok_Logon ().log_on (
    control, "<connect gwhost=\"127.0.0.1\" gwserv=\"" + std::to_string (sapsim_port)
               + "\" client=\"100\" user=\"DEMO\" passwd=\"demo\"/>");
  if (logon.outcome != Vok_Logon_Outcome::logged_on)
    {
      std::fprintf (stderr, "logon through the server failed\n");
      return false;
    }

  // The sampler polls the server's resident memory every 20 ms until running is cleared. peak is
  // read only after join, which orders its last write before the read.
  std::atomic<bool> running {true};
  long peak = 0;
  std::thread sampler ([&] {
    Process_Status status (server_pid);
    while (running)
      {
        if (const auto figures = status.read ())
          peak = std::max (peak, figures->rss_kib);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
      }
  });

  // CPU time is the difference of two readings from /proc around the extraction, so any other work
  // of the server in between is counted too.
  const double cpu_before = cpu_seconds (server_pid);
  const auto start = Clock::now ();
  // data="Y" asks for rows on the data connection; batch="Y" is added only for the background-job
  // variant.
  const bool sent = request.send_request ("<sselect chandle=\"" + control.handle () + "\" dhandle=\""
                                          + data.handle () + "\" data=\"Y\"" + (batch ? " batch=\"Y\"" : "")
                                          + "><table name=\"" + table
                                          + "\"/></sselect>")
                      .ok ();
  // A 1 MiB buffer. Bytes are only counted, never kept.
  std::vector<char> buffer (1 << 20);
  std::uint64_t received = 0;
  // The client library's sockets do not block; this reader does.
  const int fd = data.native_handle ();
  ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
  // Reads until the server closes the data connection (0) or an error (-1). If the send failed,
  // the loop is skipped, received stays 0, and the check below fails.
  while (sent)
    {
      const ssize_t n = ::recv (fd, buffer.data (), buffer.size (), 0);
      if (n <= 0)
        break;
      received += static_cast<std::uint64_t> (n);
    }
  // Timing stops at the close of the data connection, before the request connection's remaining
  // lines are read.
  run.seconds = std::chrono::duration<double> (Clock::now () - start).count ();
  std::string rest;
  // The request connection's lines up to its close, at most 1 MiB. An "E," anywhere in them marks
  // the extraction as failed.
  request.read_until_closed (rest, 1 << 20);
  cpu = cpu_seconds (server_pid) - cpu_before;
  running = false;
  sampler.join ();
  peak_rss_kib = peak;
  // Fewer bytes than one record means not even the end record arrived.
  if (rest.find ("E,") != std::string::npos || received < row_width + 1)
    {
      std::fprintf (stderr, "the extraction failed: %s\n", rest.c_str ());
      return false;
    }
  // Every row and the end record carry one flag byte after the row width.
  run.rows = received / (row_width + 1) - 1;
  // For example, with a width of 220, 221000221 bytes are 1000001 records. That is 1000000 rows
  // and 220000000 row bytes.
  run.bytes = run.rows * row_width;
  return true;
}

// MB here is 10^6 bytes. Rates divide by the run's wall seconds.
void report (const char *path, const Run &run)
{
  std::printf ("%s: %llu rows, %.0f MB in %.2f s = %.0f rows/s, %.1f MB/s\n", path,
               static_cast<unsigned long long> (run.rows), run.bytes / 1e6, run.seconds, run.rows / run.seconds,
               run.bytes / 1e6 / run.seconds);
}
}

int main (int argc, char **argv)
{
  CLI::App app {"extraction_bench: a large table through vurude_server and directly from sapsim"};
  std::string data_dir = "bench-data";
  std::string table = "SBOOK";
  std::size_t row_width = 220;
  long bookings = 1000000;
  unsigned blocksize = 1000000;
  int repeat = 3;
  app.add_option ("--data", data_dir, "sapsim data folder (kept: the store is made once)")->capture_default_str ();
  app.add_option ("--bookings", bookings, "SBOOK rows when the store is made")->capture_default_str ();
  app.add_option ("--table", table, "Table to extract")->capture_default_str ();
  app.add_option ("--row-width", row_width, "Its row width in bytes")->capture_default_str ();
  app.add_option ("--blocksize", blocksize, "Chunk size asked of the read report (-B of the server)")
    ->capture_default_str ();
  // The range check keeps at least one run, so the median below always has a middle element.
  app.add_option ("--repeat", repeat, "Extractions each way")->capture_default_str ()->check (CLI::Range (1, 100));
  CLI11_PARSE (app, argc, argv);

  // Port 0 lets sapsim pick a free port, which wait_for_port then reports. The long wait covers
  // making the store of --bookings rows on a first run.
  vurude::test::ChildProcess sapsim;
  std::string error;
  if (!sapsim.start ({SAPSIM_EXE, "--data", data_dir, "--port", "0", "--bookings", std::to_string (bookings),
                      "--log-level", "warning"},
                     error))
    {
      std::fprintf (stderr, "%s\n", error.c_str ());
      return 1;
    }
  const int sapsim_port = sapsim.wait_for_port (std::chrono::minutes (30));
  if (sapsim_port <= 0)
    {
      std::fprintf (stderr, "sapsim did not start:\n%s\n", sapsim.stderr_text ().c_str ());
      return 1;
    }

  // No dialog row limit; chunks as large as asked; a variant for batch runs.
  Server_Process server;
  // The batch variant's name is passed with -V.
  if (!server.start ({"-U", "Y", "-B", std::to_string (blocksize), "-V", "VOKBENCH"}, error))
    {
      std::fprintf (stderr, "%s\n", error.c_str ());
      return 1;
    }
  const int server_port = server.port ();

  // The library is initialised before the first direct logon.
  RfcInit ();
  std::vector<Run> direct, through, batched;
  long peak_rss = 0;
  double cpu = 0;
  std::uint64_t cpu_bytes = 0;
  // Every repeat runs the three ways in a fixed order: direct, dialog through the server, then
  // batch. The first failure ends the program with 1.
  for (int i = 0; i < repeat; ++i)
    {
      Run d, s, b;
      long peak = 0, batch_peak = 0;
      double used = 0, batch_used = 0;
      if (!direct_extraction (sapsim_port, table, blocksize, d)
          || !server_extraction (server_port, sapsim_port, table, row_width, false, server.process ().pid (), s, peak,
                                 used)
          || !server_extraction (server_port, sapsim_port, table, row_width, true, server.process ().pid (), b,
                                 batch_peak, batch_used))
        return 1;
      report ("direct from sapsim", d);
      report ("through the server", s);
      report ("through the server, batch", b);
      direct.push_back (d);
      through.push_back (s);
      batched.push_back (b);
      // The peak over all server runs of all repeats.
      peak_rss = std::max ({peak_rss, peak, batch_peak});
      cpu += used + batch_used;
      // Bytes of both server runs, matching the CPU seconds summed from both runs.
      cpu_bytes += s.bytes + b.bytes;
    }
  // Takes the run of median duration, not the median of the rates. With 3 runs it is index 1; with
  // 4 runs it is index 2, the slower of the middle two.
  auto median_rate = [] (std::vector<Run> runs) {
    std::sort (runs.begin (), runs.end (), [] (const Run &a, const Run &b) { return a.seconds < b.seconds; });
    const Run &m = runs[runs.size () / 2];
    return m.bytes / 1e6 / m.seconds;
  };
  const double direct_rate = median_rate (direct), server_rate = median_rate (through);
  const double batch_rate = median_rate (batched);
  std::printf ("median: direct %.1f MB/s, through the server %.1f MB/s = %.0f%% of the direct path\n", direct_rate,
               server_rate, 100 * server_rate / direct_rate);
  std::printf ("median: batch through the server %.1f MB/s = %.0f%% of dialog through the server\n", batch_rate,
               100 * batch_rate / server_rate);
  // peak_rss is in KiB, so dividing by 1024 gives MiB. For example, 4.4 CPU seconds over 440e6
  // bytes print as 10 s per GB.
  std::printf ("server: peak resident memory during the extractions %.1f MB; CPU %.2f s per GB delivered\n",
               peak_rss / 1024.0, cpu / (cpu_bytes / 1e9));
  return 0;
}
