#ifndef VURUDE_TEST_EXTRACTION_FIXTURE_H
#define VURUDE_TEST_EXTRACTION_FIXTURE_H

#include "sapsim_process.h"
#include "server_process.h"

#include "vok_connection.h"
#include "vok_extraction.h"
#include "vok_select_document.h"

#include <string>
#include <vector>

using Rows = std::vector<std::vector<std::string>>;

// sapsim and the server as processes, with a control connection logged on
// as DEMO in client 100.
class Extraction
{
public:
  // `logon_attributes` are added to the connect document as they stand.
  explicit Extraction (std::vector<std::string> sapsim_options = {}, std::vector<std::string> server_options = {},
                       const std::string &logon_attributes = "");

  bool ready () const { return ready_; }
  std::string chandle () const { return control_.handle (); }
  sapsim_test::SapsimProcess &sapsim () { return sapsim_; }
  Server_Process &server () { return server_; }

  Vok_Connection connect ();

  // Runs a select with data and metadata; the rows decoded to text.
  Vok_Extraction_Result run (Vok_Select_Document select, Rows &rows);

  // The same query on the simulated system's store.
  Rows query_store (const std::string &sql);

private:
  sapsim_test::SapsimProcess sapsim_;
  Server_Process server_;
  Vok_Connection control_;
  bool ready_ = false;
};

#endif
