// Table extraction through the server from a running sapsim: the rows a
// client decodes against what the simulated system's store holds, the
// records of the data connection, and the ways an extraction can end.
#include "extraction_fixture.h"

#include "vok_connection.h"
#include "vok_extraction.h"
#include "vok_logon.h"
#include "vok_select_document.h"
#include "vok_value_decoder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// Adds the table, then each field in the given order, then where and orderby only when they are
// not empty. Several order fields go as one text, as in "CONNID FLDATE".
Vok_Select_Document sselect (const std::string &table, std::vector<std::string> fields, std::string where = "",
                             std::string order_by = "")
{
  Vok_Select_Document select (Vok_Select_Type::sselect);
  select.content.push_back (Vok_Select_Document::table (table));
  for (const std::string &field : fields)
    select.content.push_back (Vok_Select_Document::field (field));
  if (!where.empty ())
    select.content.push_back (Vok_Select_Document::where (where));
  if (!order_by.empty ())
    select.content.push_back (Vok_Select_Document::orderby (order_by));
  return select;
}

// Expected and extracted rows side by side, for the same query.
struct Query_Case
{
  const char *name;
  // A function rather than a document, so each run builds a fresh document and concurrent runs
  // share nothing.
  Vok_Select_Document (*select) ();
  // Hand-written SQL for the same query, filtered on MANDT '100' because the logon is in client
  // 100, and ordered the same way so rows compare element by element.
  const char *sql;
};

// gtest prints a failing parameter with this, showing the case name instead of raw bytes.
void PrintTo (const Query_Case &c, std::ostream *os)
{
  *os << c.name;
}

const Query_Case query_cases[] = {
  {"airlines", [] { return sselect ("SCARR", {"CARRID", "CARRNAME", "CURRCODE"}, "", "CARRID"); },
   "SELECT CARRID, CARRNAME, CURRCODE FROM SCARR WHERE MANDT = '100' ORDER BY CARRID"},
  {"flights_of_one_airline",
   [] { return sselect ("SFLIGHT", {"CONNID", "FLDATE", "PRICE", "SEATSMAX"}, "CARRID EQ 'LH'", "CONNID FLDATE"); },
   "SELECT CONNID, FLDATE, PRICE, SEATSMAX FROM SFLIGHT WHERE MANDT = '100' AND CARRID = 'LH' "
   "ORDER BY CONNID, FLDATE"},
  {"bookings_in_a_range",
   [] {
     return sselect ("SBOOK", {"BOOKID", "CUSTOMID", "PASSNAME"}, "BOOKID BETWEEN '00000010' AND '00000099'",
                     "BOOKID");
   },
   "SELECT BOOKID, CUSTOMID, PASSNAME FROM SBOOK WHERE MANDT = '100' AND BOOKID BETWEEN '00000010' AND "
   "'00000099' ORDER BY BOOKID"},
  {"materials_by_type",
   [] { return sselect ("MARA", {"MATNR", "MTART"}, "MTART IN ('FERT', 'ROH')", "MATNR"); },
   "SELECT MATNR, MTART FROM MARA WHERE MANDT = '100' AND MTART IN ('FERT', 'ROH') ORDER BY MATNR"},
  {"bookings_per_airline",
   [] {
     Vok_Select_Document select = sselect ("SBOOK", {"CARRID"}, "", "CARRID");
     // BOOKID is counted per CARRID, which the SQL matches with COUNT and GROUP BY.
     Vok_Xml_Element count = Vok_Select_Document::field ("BOOKID");
     count.set_attribute ("aggregate", "count");
     select.content.push_back (count);
     select.content.push_back (Vok_Select_Document::groupby ("CARRID"));
     return select;
   },
   "SELECT CARRID, COUNT(BOOKID) FROM SBOOK WHERE MANDT = '100' GROUP BY CARRID ORDER BY CARRID"},
};

class Extracted_Rows : public testing::TestWithParam<Query_Case>
{
protected:
  // One Extraction, and so one logon, serves all parameterized cases and every TEST_F of this
  // fixture.
  static void SetUpTestSuite () { extraction_ = new Extraction (); }
  static void TearDownTestSuite ()
  {
    delete extraction_;
    extraction_ = nullptr;
  }
  // A failed startup fails each test here instead of running against an unready fixture.
  void SetUp () override { ASSERT_TRUE (extraction_->ready ()); }

  static Extraction *extraction_;
};

Extraction *Extracted_Rows::extraction_ = nullptr;

TEST_P (Extracted_Rows, EqualWhatTheStoreHolds)
{
  Rows rows;
  const Vok_Extraction_Result result = extraction_->run (GetParam ().select (), rows);
  ASSERT_EQ (result.outcome, Vok_Extraction_Outcome::completed) << result.status.message ();
  EXPECT_TRUE (result.end_record);
  const Rows expected = extraction_->query_store (GetParam ().sql);
  // A non-empty expectation keeps an empty extraction from passing against an empty store.
  ASSERT_FALSE (expected.empty ());
  EXPECT_EQ (rows, expected);
}

INSTANTIATE_TEST_SUITE_P (Queries, Extracted_Rows, testing::ValuesIn (query_cases),
                          [] (const auto &instance) { return std::string (instance.param.name); });

// Ten threads share the single fixture; i modulo the 5 cases runs each query twice, at the same
// time.
TEST_F (Extracted_Rows, TenConcurrentExtractionsEachGetTheirOwnRows)
{
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 10; ++i)
    runs.push_back (std::async (std::launch::async, [i] {
      const Query_Case &c = query_cases[static_cast<std::size_t> (i) % std::size (query_cases)];
      Rows rows;
      const Vok_Extraction_Result result = extraction_->run (c.select (), rows);
      return result.outcome == Vok_Extraction_Outcome::completed && rows == extraction_->query_store (c.sql);
    }));
  for (std::future<bool> &run : runs)
    EXPECT_TRUE (run.get ());
}

TEST_F (Extracted_Rows, DataConnectionCarriesRowsThenTheEndRecordThenNothing)
{
  Vok_Connection data = extraction_->connect ();
  Vok_Connection request = extraction_->connect ();
  ASSERT_TRUE (request
                 .send_request ("<sselect chandle=\"" + extraction_->chandle () + "\" dhandle=\"" + data.handle ()
                                + "\" data=\"Y\"><table name=\"SCARR\"/><field name=\"CARRID\"/></sselect>")
                 .ok ());
  std::string answer;
  // The request connection gets only "OK" before it closes; the rows travel on the data
  // connection.
  ASSERT_TRUE (request.read_until_closed (answer, 1 << 20).ok ());
  EXPECT_EQ (answer, "OK\n");
  std::string records;
  ASSERT_TRUE (data.read_until_closed (records, 1 << 20).ok ());
  // CARRID is three UTF-16 characters: 6 bytes and the flag byte per row.
  const std::size_t rows
    = std::stoul (extraction_->query_store ("SELECT COUNT(*) FROM SCARR WHERE MANDT = '100'").at (0).at (0));
  // Every record is 7 bytes, and there is one more record than rows: for n rows, (n + 1) * 7
  // bytes.
  ASSERT_EQ (records.size (), (rows + 1) * 7);
  for (std::size_t r = 0; r < rows; ++r)
    EXPECT_EQ (records[r * 7 + 6], '\0') << "row " << r;
  // The end record is 6 zero bytes followed by flag byte 0xFF, while each row has flag 0.
  EXPECT_EQ (records.substr (rows * 7), std::string (6, '\0') + "\xFF");
}

TEST_F (Extracted_Rows, MetadataWithoutDataGivesTheLayoutAndNoRows)
{
  Vok_Connection request = extraction_->connect ();
  ASSERT_TRUE (request
                 .send_request ("<sselect chandle=\"" + extraction_->chandle ()
                                + "\" data=\"N\" metadata=\"Y\"><table name=\"SCARR\"/><field name=\"CARRID\"/>"
                                  "<field name=\"CARRNAME\"/></sselect>")
                 .ok ());
  std::string answer;
  ASSERT_TRUE (request.read_until_closed (answer, 1 << 20).ok ());
  // The record holds 46 bytes in 2 fields: CARRID is 6 bytes at offset 0, and CARRNAME is 40 bytes
  // at offset 6 (6 + 40 = 46).
  EXPECT_EQ (answer.rfind ("R,46,2\nF,CARRID,C,6,0,0,", 0), 0u) << answer;
  EXPECT_NE (answer.find ("\nF,CARRNAME,C,40,0,6,"), std::string::npos) << answer;
  // With data="N", no "OK" line follows the layout.
  EXPECT_EQ (answer.find ("OK\n"), std::string::npos) << answer;
}

TEST (Killed_Extraction, ClosedDataConnectionStopsItAndOthersAreServed)
{
  // Every booking with every booking: a million rows, far more than the
  // sockets between here and the server hold.
  Extraction extraction ({}, {"-U", "Y"});
  ASSERT_TRUE (extraction.ready ());
  Vok_Connection data = extraction.connect ();
  Vok_Connection request = extraction.connect ();
  ASSERT_TRUE (request
                 .send_request ("<nselect chandle=\"" + extraction.chandle () + "\" dhandle=\"" + data.handle ()
                                + "\" data=\"Y\"><sselect><table name=\"SBOOK\" alias=\"a\"/><field name=\"BOOKID\"/>"
                                  "</sselect><sselect><table name=\"SBOOK\"/><field name=\"BOOKID\"/></sselect>"
                                  "</nselect>")
                 .ok ());
  Vok_Record first;
  // One 32-byte record shows rows are flowing; closing data then makes the server's next writes
  // fail.
  ASSERT_TRUE (data.read_record (32, first).ok ());
  data.close ();
  std::string answer;
  ASSERT_TRUE (request.read_until_closed (answer, 1 << 20).ok ());
  EXPECT_NE (answer.find ("E,RFC Exception: KILLED_BY_VOK\n"), std::string::npos) << answer;

  Rows rows;
  // Another extraction on the same logon afterwards still completes.
  EXPECT_EQ (extraction.run (query_cases[0].select (), rows).outcome, Vok_Extraction_Outcome::completed);
}

TEST_F (Extracted_Rows, BadStatementEndsWithTheReportsMessage)
{
  Rows rows;
  // NOSUCHFIELD is not a field of SCARR, so the extraction ends with an error whose first line
  // names it.
  const Vok_Extraction_Result result = extraction_->run (sselect ("SCARR", {"NOSUCHFIELD"}), rows);
  EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::server_error) << result.status.message ();
  ASSERT_FALSE (result.error_lines.empty ());
  EXPECT_NE (result.error_lines[0].find ("NOSUCHFIELD"), std::string::npos) << result.error_lines[0];
}

TEST (Row_Limit, DialogExtractionBeyondItGivesTheThreeLines)
{
  // sapsim allows only 10 rows in dialog mode, while SBOOK holds more, as the next test shows.
  Extraction extraction ({"--dialog-row-limit", "10"});
  ASSERT_TRUE (extraction.ready ());
  Rows rows;
  const Vok_Extraction_Result result = extraction.run (sselect ("SBOOK", {"BOOKID"}), rows);
  EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::server_error);
  ASSERT_EQ (result.error_lines.size (), 3u);
  EXPECT_EQ (result.error_lines[0], "RFC Exception: DIALOG_ROWLIMIT_EXCEEDED");
  // The second and third error lines start with a blank.
  EXPECT_EQ (result.error_lines[1].rfind (" Processing using SAP dialog work processes was stopped", 0), 0u);
  EXPECT_EQ (result.error_lines[2].rfind (" in batch mode, increase the buffer size", 0), 0u);
  EXPECT_TRUE (rows.empty ());
}

TEST (Row_Limit, UnlimitedDialogOptionLiftsIt)
{
  Extraction extraction ({"--dialog-row-limit", "10"}, {"-U", "Y"});
  ASSERT_TRUE (extraction.ready ());
  Rows rows;
  const Vok_Extraction_Result result = extraction.run (sselect ("SBOOK", {"BOOKID"}), rows);
  EXPECT_EQ (result.outcome, Vok_Extraction_Outcome::completed) << result.status.message ();
  EXPECT_GT (rows.size (), 10u);
}
}
