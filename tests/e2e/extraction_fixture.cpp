// The end-to-end extraction fixture: sapsim and vurude_server as processes.
#include "extraction_fixture.h"

#include "vok_logon.h"
#include "vok_value_decoder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

// Starts sapsim from its options and then the server. If either fails, the constructor returns
// before any connection is made, so ready_ stays false and tests that assert ready() fail at once.
Extraction::Extraction (std::vector<std::string> sapsim_options, std::vector<std::string> server_options,
                        const std::string &logon_attributes)
  : sapsim_ (sapsim_options)
{
  std::string error;
  if (!sapsim_.ok () || !server_.start (server_options, error))
    return;
  control_ = connect ();
  // The connect document points the gateway at sapsim's port on loopback, and logon_attributes go
  // in just before the closing "/>".
  const Vok_Logon_Reply logon = Vok_Logon ().log_on (
    control_, "<connect gwhost=\"127.0.0.1\" gwserv=\"" + std::to_string (sapsim_.port ())
                + "\" client=\"100\" user=\"DEMO\" passwd=\"demo\" " + logon_attributes + "/>");
  // Only a logged_on outcome makes the fixture ready; any other logon reply leaves it unusable.
  ready_ = logon.outcome == Vok_Logon_Outcome::logged_on;
}

Vok_Connection Extraction::connect ()
{
  Vok_Connection connection;
  // A failed connect is recorded as a non-fatal test failure, and the unconnected object is still
  // returned.
  EXPECT_TRUE (connection.connect ("127.0.0.1", static_cast<std::uint16_t> (server_.port ())).ok ());
  return connection;
}

Vok_Extraction_Result Extraction::run (Vok_Select_Document select, Rows &rows)
{
  // Both flags are forced, because the row handler needs the layout that metadata brings in order
  // to decode.
  select.data = true;
  select.metadata = true;
  Vok_Extraction_Handlers handlers;
  // Each row is decoded column by column in layout order. The first column that fails stops the
  // row, leaves it out of rows and hands its status back to the extraction.
  handlers.on_row = [&rows] (std::string_view row, const Vok_Layout &layout) {
    std::vector<std::string> values;
    for (const Vok_Column &column : layout.columns)
      {
        std::string text;
        const Vok_Status decoded = vok_decode_value (column, row, text);
        if (!decoded.ok ())
          return decoded;
        values.push_back (text);
      }
    rows.push_back (values);
    return Vok_Status ();
  };
  return Vok_Extraction ().run ("127.0.0.1", static_cast<std::uint16_t> (server_.port ()), chandle (), select,
                                handlers);
}

Rows Extraction::query_store (const std::string &sql)
{
  Rows rows;
  sqlite3 *db = nullptr;
  const std::string path = sapsim_.data_path () + "/sapsim.db";
  // On a failed open the test is marked failed and an empty result is returned; sqlite3_close
  // still releases the handle sqlite3_open_v2 may have set.
  if (sqlite3_open_v2 (path.c_str (), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
      ADD_FAILURE () << "cannot open " << path;
      sqlite3_close (db);
      return rows;
    }
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2 (db, sql.c_str (), -1, &statement, nullptr) != SQLITE_OK)
    ADD_FAILURE () << sqlite3_errmsg (db);
  // If prepare failed, statement stays null, the loop is skipped and rows stay empty. NULL columns
  // become empty strings, so rows compare directly with decoded text.
  while (statement && sqlite3_step (statement) == SQLITE_ROW)
    {
      std::vector<std::string> values;
      for (int i = 0; i < sqlite3_column_count (statement); ++i)
        {
          const unsigned char *text = sqlite3_column_text (statement, i);
          values.emplace_back (text ? reinterpret_cast<const char *> (text) : "");
        }
      rows.push_back (values);
    }
  sqlite3_finalize (statement);
  sqlite3_close (db);
  return rows;
}
