// Selects that run as background jobs of the simulated system: the server
// registers at sapsim's gateway for the job and serves it on the client's
// data connection, and every way such a run can end reaches the client.
#include "extraction_fixture.h"

#include "vok_extraction.h"
#include "vok_select_document.h"

#include "child_process.h"
#include "vok_connection.h"
#include "vok_record.h"

#include <rfclib/rfclib.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
Vok_Select_Document batch_select (const std::string &table, std::vector<std::string> fields,
                                  const std::string &where = "", const std::string &order_by = "")
{
  Vok_Select_Document select (Vok_Select_Type::sselect);
  select.batch = true;
  select.content.push_back (Vok_Select_Document::table (table));
  for (const std::string &field : fields)
    select.content.push_back (Vok_Select_Document::field (field));
  if (!where.empty ())
    select.content.push_back (Vok_Select_Document::where (where));
  if (!order_by.empty ())
    select.content.push_back (Vok_Select_Document::orderby (order_by));
  return select;
}

// The server with a variant, so it takes batch requests.
const std::vector<std::string> batch_server {"-V", "VOKVARIANT"};

const char *const airlines_sql = "SELECT CARRID, CARRNAME FROM SCARR WHERE MANDT = '100' ORDER BY CARRID";

Vok_Select_Document airlines ()
{
  return batch_select ("SCARR", {"CARRID", "CARRNAME"}, "", "CARRID");
}

// The job overview of the running sapsim, as `sapsim jobs` prints it.
std::string job_overview (Extraction &extraction)
{
  vurude::test::ChildProcess jobs;
  std::string error;
  if (!jobs.start ({SAPSIM_EXE, "jobs", "--port", std::to_string (extraction.sapsim ().port ())}, error))
    return "cannot start sapsim jobs: " + error;
  const std::optional<int> status = jobs.wait_exit (30s);
  if (!status || *status != 0)
    return "sapsim jobs failed: " + jobs.stderr_text ();
  return jobs.stdout_text ();
}

// The job overview once it shows `text`, or as it stands after 30 s.
std::string job_overview_showing (Extraction &extraction, const std::string &text)
{
  std::string overview = job_overview (extraction);
  for (auto deadline = std::chrono::steady_clock::now () + 30s;
       overview.find (text) == std::string::npos && std::chrono::steady_clock::now () < deadline;
       std::this_thread::sleep_for (50ms))
    overview = job_overview (extraction);
  return overview;
}

// Registrations under the batch program id at sapsim's gateway; -1 when
// the gateway cannot be asked.
int registrations (Extraction &extraction)
{
  RFC_INT total = -1, init = 0, ready = 0, busy = 0;
  RFC_ERROR_INFO_EX error {};
  const std::string port = std::to_string (extraction.sapsim ().port ());
  const std::u16string gwserv (port.begin (), port.end ());
  if (RfcCheckRegisterServer (u"VOKBATCH", u"127.0.0.1", gwserv.c_str (), &total, &init, &ready, &busy, &error)
      != RFC_OK)
    return -1;
  return total;
}

bool has_line_containing (const std::vector<std::string> &lines, const std::string &text)
{
  return std::any_of (lines.begin (), lines.end (),
                      [&text] (const std::string &line) { return line.find (text) != std::string::npos; });
}

// A system that refuses to schedule the job (here: the logon names a read
// report it does not have) answers the dialog call with an exception. The
// client gets it at once, rather than the server waiting for a job that
// never comes until the client gives up.
TEST (Batch_Refused, TheDialogCallsExceptionEndsTheRequestWithItsErrorLines)
{
  Extraction extraction ({}, {"-V", "VOKVARIANT"}, "abapprog=\"Z_NO_SUCH_REPORT\"");
  ASSERT_TRUE (extraction.ready ());
  Rows rows;
  const Vok_Extraction_Result result = extraction.run (batch_select ("SCARR", {"CARRID"}), rows);
  EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::server_error) << result.status.message ();
  EXPECT_TRUE (has_line_containing (result.error_lines, "RFC Exception: REPORT_NOT_FOUND"))
    << testing::PrintToString (result.error_lines);
  EXPECT_TRUE (rows.empty ());

  // The registration was closed: the next batch request registers again
  // and gets the same answer.
  const Vok_Extraction_Result again = extraction.run (batch_select ("SCARR", {"CARRID"}), rows);
  EXPECT_TRUE (has_line_containing (again.error_lines, "RFC Exception: REPORT_NOT_FOUND"))
    << testing::PrintToString (again.error_lines);
}

TEST (Batch_Refused, WithoutAVariantTheServerRefusesBeforeCallingTheSystem)
{
  Extraction extraction;
  ASSERT_TRUE (extraction.ready ());
  Rows rows;
  const Vok_Extraction_Result result = extraction.run (batch_select ("SCARR", {"CARRID"}), rows);
  EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::server_error);
  EXPECT_EQ (result.error_lines, std::vector<std::string> {"Batch requested but RFC server has no variant"});
}

TEST (Batch_Extraction, RowsEqualTheStoreAndTheJobIsInTheOverview)
{
  Extraction extraction ({}, batch_server);
  ASSERT_TRUE (extraction.ready ());
  Rows rows;
  const Vok_Extraction_Result result = extraction.run (airlines (), rows);
  ASSERT_EQ (result.outcome, Vok_Extraction_Outcome::completed)
    << result.status.message () << testing::PrintToString (result.error_lines);
  EXPECT_TRUE (result.end_record);
  EXPECT_EQ (rows, extraction.query_store (airlines_sql));
  ASSERT_TRUE (result.job) << "the job announces itself";
  const std::string overview = job_overview_showing (extraction, "finished");
  EXPECT_NE (overview.find (result.job->count), std::string::npos) << overview;
  EXPECT_NE (overview.find ("finished"), std::string::npos) << overview;
}

// Each run registers and closes its registration; the next one under the
// same program id finds only its own.
TEST (Batch_Extraction, TwoRunsOneAfterTheOtherUnderOneProgramId)
{
  Extraction extraction ({}, batch_server);
  ASSERT_TRUE (extraction.ready ());
  const Rows expected = extraction.query_store (
    "SELECT BOOKID, CUSTOMID FROM SBOOK WHERE MANDT = '100' AND BOOKID BETWEEN '00000001' AND '00002000' "
    "ORDER BY BOOKID");
  for (int run = 0; run < 2; ++run)
    {
      Rows rows;
      const Vok_Extraction_Result result = extraction.run (
        batch_select ("SBOOK", {"BOOKID", "CUSTOMID"}, "BOOKID BETWEEN '00000001' AND '00002000'", "BOOKID"), rows);
      ASSERT_EQ (result.outcome, Vok_Extraction_Outcome::completed)
        << "run " << run << ": " << result.status.message () << testing::PrintToString (result.error_lines);
      EXPECT_EQ (rows, expected) << "run " << run;
    }
}

// Four jobs under one program id at once: each client gets the rows of its
// own statement, however the jobs and registrations pair up.
TEST (Batch_Extraction, ConcurrentRunsUnderOneProgramIdEachGetTheirOwnRows)
{
  Extraction extraction ({"--background-processes", "4"}, batch_server);
  ASSERT_TRUE (extraction.ready ());
  const char *const ranges[][2] = {{"00000001", "00000500"}, {"00001001", "00001700"}, {"00003001", "00003100"},
                                   {"00005001", "00006000"}};
  std::vector<std::future<std::pair<Vok_Extraction_Result, Rows>>> runs;
  for (const auto &range : ranges)
    runs.push_back (std::async (std::launch::async, [&extraction, range] {
      Rows rows;
      Vok_Extraction_Result result = extraction.run (
        batch_select ("SBOOK", {"BOOKID", "PASSNAME"},
                      std::string ("BOOKID BETWEEN '") + range[0] + "' AND '" + range[1] + "'", "BOOKID"),
        rows);
      return std::make_pair (result, rows);
    }));
  for (std::size_t i = 0; i < runs.size (); ++i)
    {
      const auto [result, rows] = runs[i].get ();
      ASSERT_EQ (result.outcome, Vok_Extraction_Outcome::completed)
        << "run " << i << ": " << result.status.message () << testing::PrintToString (result.error_lines);
      EXPECT_EQ (rows, extraction.query_store (std::string ("SELECT BOOKID, PASSNAME FROM SBOOK WHERE MANDT = '100' "
                                                            "AND BOOKID BETWEEN '")
                                               + ranges[i][0] + "' AND '" + ranges[i][1] + "' ORDER BY BOOKID"))
        << "run " << i;
    }
  EXPECT_EQ (registrations (extraction), 0) << "every registration was closed";
}

// Another program holds the registration: nothing is scheduled in SAP.
TEST (Batch_Registration, AForeignProgramUnderTheProgramIdIsRefused)
{
  Extraction extraction ({}, batch_server);
  ASSERT_TRUE (extraction.ready ());
  vurude::test::ChildProcess foreign;
  std::string error;
  ASSERT_TRUE (foreign.start ({SAPSIM_EXE, "register", "--port", std::to_string (extraction.sapsim ().port ()),
                               "--program", "VOKBATCH"},
                              error))
    << error;
  ASSERT_TRUE (foreign.wait_for_stdout ("VOKBATCH", 30s)) << foreign.stderr_text ();

  Rows rows;
  const Vok_Extraction_Result result = extraction.run (airlines (), rows);
  EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::server_error);
  EXPECT_TRUE (has_line_containing (
    result.error_lines, "Another RFC server is registered at the gateway with the program id assigned to this server"))
    << testing::PrintToString (result.error_lines);
  EXPECT_EQ (job_overview (extraction).find ("VOK"), std::string::npos) << "no job was scheduled";
}

// With gateway flag X the server registers at the host SAP names; with any
// other flag at the host its own connection reached.
TEST (Batch_Registration, GatewayFlagDecidesWhichHostIsUsed)
{
  {
    Extraction named ({"--batch-gwhost", "no-such-host.invalid", "--batch-gwflag", "X"}, batch_server);
    ASSERT_TRUE (named.ready ());
    Rows rows;
    const Vok_Extraction_Result result = named.run (airlines (), rows);
    EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::server_error);
    EXPECT_TRUE (has_line_containing (result.error_lines, "RFC Error:"))
      << testing::PrintToString (result.error_lines);

    // Both semaphores were released: the connection's next request works
    // through to the same refusal rather than hanging.
    const Vok_Extraction_Result again = named.run (airlines (), rows);
    EXPECT_TRUE (has_line_containing (again.error_lines, "RFC Error:")) << testing::PrintToString (again.error_lines);
  }
  Extraction partner_host ({"--batch-gwhost", "no-such-host.invalid", "--batch-gwflag", "N"}, batch_server);
  ASSERT_TRUE (partner_host.ready ());
  Rows rows;
  const Vok_Extraction_Result result = partner_host.run (airlines (), rows);
  EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::completed)
    << result.status.message () << testing::PrintToString (result.error_lines);
  EXPECT_EQ (rows, partner_host.query_store (airlines_sql));
}

// A job that aborts after some rows: an error record and an error line,
// and the program id is free for the next run.
TEST (Batch_Faults, AJobAbortingMidwayIsReportedAndTheNextRunWorks)
{
  Extraction extraction ({"--job-abort-after-rows", "500"}, batch_server);
  ASSERT_TRUE (extraction.ready ());
  Rows rows;
  const Vok_Extraction_Result result = extraction.run (
    batch_select ("SBOOK", {"BOOKID"}, "BOOKID BETWEEN '00000001' AND '00050000'", "BOOKID"), rows);
  EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::server_error) << result.status.message ();
  EXPECT_TRUE (result.error_record);
  EXPECT_TRUE (has_line_containing (result.error_lines, "The background job ended before it had sent all rows"))
    << testing::PrintToString (result.error_lines);
  const std::string overview = job_overview_showing (extraction, "aborted");
  EXPECT_NE (overview.find ("aborted"), std::string::npos) << overview;

  const Vok_Extraction_Result small = extraction.run (airlines (), rows);
  EXPECT_EQ (small.outcome, Vok_Extraction_Outcome::completed)
    << small.status.message () << testing::PrintToString (small.error_lines);
}

// The client closes its data connection during the job: the job is
// cancelled with KILLED_BY_VOK, the request connection ends, and other
// clients are served meanwhile.
TEST (Batch_Faults, ClosedDataConnectionCancelsTheJob)
{
  Extraction extraction ({}, {"-V", "VOKVARIANT", "-U", "Y"});
  ASSERT_TRUE (extraction.ready ());
  Vok_Connection data = extraction.connect ();
  Vok_Connection request = extraction.connect ();
  // Every booking with every booking: a million rows, far more than the
  // sockets between here and the server hold.
  ASSERT_TRUE (request
                 .send_request ("<nselect chandle=\"" + extraction.chandle () + "\" dhandle=\"" + data.handle ()
                                + "\" data=\"Y\" batch=\"Y\"><sselect><table name=\"SBOOK\" alias=\"a\"/>"
                                  "<field name=\"BOOKID\"/></sselect><sselect><table name=\"SBOOK\"/>"
                                  "<field name=\"BOOKID\"/></sselect></nselect>")
                 .ok ());
  Vok_Record first;
  ASSERT_TRUE (data.read_record (32, first).ok ());
  data.close ();
  std::string answer;
  EXPECT_TRUE (request.read_until_closed (answer, 1 << 20).ok ()) << "the request connection ends";

  Rows rows;
  EXPECT_EQ (extraction.run (batch_select ("SCARR", {"CARRID"}), rows).outcome, Vok_Extraction_Outcome::completed);
  const std::string overview = job_overview_showing (extraction, "cancelled");
  EXPECT_NE (overview.find ("cancelled"), std::string::npos) << overview;
}

// A job that never calls: the client gives up by closing the request
// connection; the server keeps no thread and no registration for it.
TEST (Batch_Faults, AJobThatNeverCallsLeavesNothingBehindOnceTheClientGoes)
{
  Extraction extraction ({"--job-no-callback"}, batch_server);
  ASSERT_TRUE (extraction.ready ());
  const int threads_before = extraction.server ().thread_count ();
  {
    Vok_Connection data = extraction.connect ();
    Vok_Connection request = extraction.connect ();
    ASSERT_TRUE (request
                   .send_request ("<sselect chandle=\"" + extraction.chandle () + "\" dhandle=\"" + data.handle ()
                                  + "\" data=\"Y\" batch=\"Y\"><table name=\"SCARR\"/><field name=\"CARRID\"/>"
                                    "</sselect>")
                   .ok ());
    const std::string overview = job_overview_showing (extraction, "active");
    ASSERT_NE (overview.find ("active"), std::string::npos) << overview;
  }
  // Both connections are closed now.
  int threads = -1;
  for (auto deadline = std::chrono::steady_clock::now () + 30s; std::chrono::steady_clock::now () < deadline;
       std::this_thread::sleep_for (10ms))
    if ((threads = extraction.server ().thread_count ()) <= threads_before)
      break;
  EXPECT_LE (threads, threads_before);

  EXPECT_EQ (registrations (extraction), 0) << "the registration was closed";
}

// The system moves a large dialog select into a background job itself: the
// job number, the token the job asks for, the dialog module called back
// inside the job's callback, and the rows on the client's data connection
// as if the dialog had sent them.
TEST (Batch_Requested_By_Sap, ALargeDialogSelectRunsAsAJobWithTheSameRows)
{
  Extraction extraction ({"--batch-threshold", "100"});
  ASSERT_TRUE (extraction.ready ());
  Vok_Select_Document select = batch_select ("SBOOK", {"BOOKID", "CUSTOMID"},
                                             "BOOKID BETWEEN '00000001' AND '00000500'", "BOOKID");
  select.batch.reset ();
  Rows rows;
  const Vok_Extraction_Result result = extraction.run (select, rows);
  ASSERT_EQ (result.outcome, Vok_Extraction_Outcome::completed)
    << result.status.message () << testing::PrintToString (result.error_lines);
  EXPECT_EQ (rows, extraction.query_store ("SELECT BOOKID, CUSTOMID FROM SBOOK WHERE MANDT = '100' AND BOOKID "
                                           "BETWEEN '00000001' AND '00000500' ORDER BY BOOKID"));
  ASSERT_TRUE (result.job) << "the job announces itself";
  const std::string overview = job_overview_showing (extraction, "finished");
  EXPECT_NE (overview.find (result.job->count + "   finished"), std::string::npos) << overview;

  // A small select stays in the dialog.
  Vok_Select_Document few = airlines ();
  few.batch.reset ();
  Rows small;
  const Vok_Extraction_Result dialog = extraction.run (few, small);
  EXPECT_EQ (dialog.outcome, Vok_Extraction_Outcome::completed) << testing::PrintToString (dialog.error_lines);
  EXPECT_EQ (small, extraction.query_store (airlines_sql));
  EXPECT_FALSE (dialog.job);
}

// What an analyst runs: the rows on standard output, the job on standard
// error, exit code 0.
TEST (Batch_Vokcli, SelectBatchWritesTheRowsAndNamesTheJob)
{
  Extraction extraction ({}, batch_server);
  ASSERT_TRUE (extraction.ready ());
  vurude::test::ChildProcess client;
  std::string error;
  ASSERT_TRUE (client.start ({VOKCLI_EXE, "select", "--port", std::to_string (extraction.server ().port ()),
                              "--gwhost", "127.0.0.1", "--gwserv", std::to_string (extraction.sapsim ().port ()),
                              "--client", "100", "--user", "DEMO", "--password", "demo", "--batch", "--table",
                              "SCARR", "--field", "CARRID", "--order-by", "CARRID", "--no-progress"},
                             error))
    << error;
  const std::optional<int> status = client.wait_exit (60s);
  client.stop ();
  ASSERT_TRUE (status && WIFEXITED (*status));
  EXPECT_EQ (WEXITSTATUS (*status), 0) << client.stderr_text ();
  std::string expected = "CARRID\n";
  for (const std::vector<std::string> &row :
       extraction.query_store ("SELECT CARRID FROM SCARR WHERE MANDT = '100' ORDER BY CARRID"))
    expected += row[0] + "\n";
  EXPECT_EQ (client.stdout_text (), expected);
  EXPECT_NE (client.stderr_text ().find ("background job /VOK/Z_VOK_READ, job count "), std::string::npos)
    << client.stderr_text ();
}
}
