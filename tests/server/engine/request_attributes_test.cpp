// The attributes every request reads: the logon it names (chandle), the data
// connection it couples (dhandle), its flags, and the names of the logon's
// ABAP programs.
#include "engine_test_support.h"

#include "vurude_base_handler.h"

#include <ace/OS_NS_sys_time.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace
{
// A control connection holding a logon, a request connection and a data
// connection.
class Request_Attributes : public testing::Test
{
protected:
  // set_up_engine runs in the constructor, so it comes before SetUp attaches the logon and before
  // every test body.
  Request_Attributes () { set_up_engine (); }

  void SetUp () override
  {
    // The connect document carries a user and passwd plus whatever logon_extra adds.
    // parse_attributes must return 0; the ASSERT stops the test before its body if the logon is
    // not accepted.
    Connect_Peer *connect = attach<Connect_Peer> (control, "<connect user=\"U\" passwd=\"p\" " + logon_extra () + "/>");
    ASSERT_NE (connect, nullptr);
    ASSERT_EQ (connect->parse_attributes (), 0);
    logon = connect;
  }

  // Hook that Logon_Values overrides to add logon attributes such as abapfm, abapprog or vokdebug
  // to the connect document built in SetUp. It is empty by default.
  virtual std::string logon_extra () const { return ""; }

  // A select document on the request connection with these root attributes.
  Sselect_Peer *select (const std::string &attributes, Client_Connection &on)
  {
    // Each select names one table T, so tests vary only the root attributes.
    return attach<Sselect_Peer> (on, "<sselect " + attributes + "><table name=\"T\"/></sselect>");
  }
  // Defaults to the request connection, whose handler the tests inspect for partner and error
  // lines.
  Sselect_Peer *select (const std::string &attributes) { return select (attributes, request); }

  // Both helpers end in a space so attribute strings concatenate directly, as in chandle () +
  // dhandle (data) + "data=\"Y\"".
  std::string chandle () const { return "chandle=\"" + control.handle () + "\" "; }
  static std::string dhandle (const Client_Connection &to) { return "dhandle=\"" + to.handle () + "\" "; }

  // The type of the next block on a handler's queue that is not the empty
  // block a cancel wakes its worker with, without waiting; or -1.
  static int next_block_type (Vurude_Base_Handler &handler)
  {
    // Loops past wake-up blocks: an MB_DATA block of length zero is released and the next block is
    // read.
    for (;;)
      {
        ACE_Message_Block *block = nullptr;
        // The current time is an absolute timeout that has already passed. getq therefore returns
        // -1 at once on an empty queue instead of blocking.
        ACE_Time_Value now = ACE_OS::gettimeofday ();
        if (handler.getq (block, &now) == -1)
          return -1;
        const int type = block->msg_type ();
        const bool wake_up = type == MB_DATA && block->length () == 0;
        // Every block taken off is released here, including the one whose type is returned. The
        // caller only ever gets the type.
        block->release ();
        if (!wake_up)
          return type;
      }
  }

  // Holds the logon made in SetUp; its handle is what chandle () names.
  Client_Connection control;
  // Receives the select documents and any error line they produce.
  Client_Connection request;
  // The connection a request may couple through dhandle.
  Client_Connection data;
  // Set in SetUp to the accepted connect peer. Tests compare connect_request with it and read
  // program names from it.
  Connect_Peer *logon = nullptr;
};

// chandle

enum class Chandle
{
  missing,
  unknown,
  // Names a connection that exists but never sent a connect.
  without_request,
  // The request connection names itself.
  own_connection,
  // Names a connection whose connect document was rejected.
  refused_connect
};

struct Chandle_Case
{
  const char *label;
  Chandle chandle;
};

// Printing the label gives readable parameter names in gtest output.
std::ostream &operator<< (std::ostream &out, const Chandle_Case &c)
{
  return out << c.label;
}

class Invalid_Chandle : public Request_Attributes, public testing::WithParamInterface<Chandle_Case>
{
protected:
  // A second connection with no accepted logon, used as the wrong chandle target.
  Client_Connection other;
};

// Every invalid case must produce exactly one error line on the request connection and nothing on
// the data connection. The data handler stays uncoupled, with cancel_on_close still 1.
TEST_P (Invalid_Chandle, OneErrorLineAndNothingCoupled)
{
  std::string attribute;
  switch (GetParam ().chandle)
    {
    case Chandle::missing:
      break;
    case Chandle::unknown:
      attribute = "chandle=\"0000FFFFFFFFFFFFFFFF\" ";
      break;
    case Chandle::without_request:
      attribute = "chandle=\"" + other.handle () + "\" ";
      break;
    case Chandle::own_connection:
      attribute = "chandle=\"" + request.handle () + "\" ";
      break;
    case Chandle::refused_connect:
      {
        // This connect is expected to fail parse_attributes with -1, so other never holds a logon.
        Connect_Peer *refused = attach<Connect_Peer> (other, "<connect user=\"U\" xpasswd=\"\"/>");
        ASSERT_NE (refused, nullptr);
        ASSERT_EQ (refused->parse_attributes (), -1);
        // Reads and discards whatever the refused connect wrote to other before its handle is
        // used.
        other.take ();
        attribute = "chandle=\"" + other.handle () + "\" ";
        break;
      }
    }
  // A valid dhandle and data flag are included, so the failure can only come from chandle.
  Sselect_Peer *sselect = select (attribute + dhandle (data) + "data=\"Y\"");
  ASSERT_NE (sselect, nullptr);
  EXPECT_EQ (sselect->parse_attributes (), -1);
  EXPECT_EQ (request.take (), "E,chandle is invalid\n");
  EXPECT_EQ (data.take (), "");
  EXPECT_FALSE (request.handler ().partner);
  EXPECT_EQ (data.handler ().owner, nullptr);
  EXPECT_EQ (data.handler ().cancel_on_close, 1);
}

INSTANTIATE_TEST_SUITE_P (
  Cases, Invalid_Chandle,
  testing::Values (Chandle_Case {"missing", Chandle::missing}, Chandle_Case {"no such handle", Chandle::unknown},
                   Chandle_Case {"a connection without a request", Chandle::without_request},
                   Chandle_Case {"the request's own connection", Chandle::own_connection},
                   Chandle_Case {"a connection whose connect was refused", Chandle::refused_connect}));

// dhandle

enum class Dhandle
{
  data_connection,
  unknown,
  missing
};

struct Dhandle_Case
{
  const char *label;
  Dhandle dhandle;
};

std::ostream &operator<< (std::ostream &out, const Dhandle_Case &c)
{
  return out << c.label;
}

class Data_Connection : public Request_Attributes, public testing::WithParamInterface<Dhandle_Case> {};

// Whatever dhandle holds, the request parses and is bound to the logon. Only a found data
// connection is coupled; otherwise the request connection serves as its own data handler.
TEST_P (Data_Connection, CoupledWhenFoundElseTheRequestConnectionTakesTheData)
{
  std::string attribute;
  if (GetParam ().dhandle == Dhandle::data_connection)
    attribute = dhandle (data);
  else if (GetParam ().dhandle == Dhandle::unknown)
    attribute = "dhandle=\"0000FFFFFFFFFFFFFFFF\" ";
  Sselect_Peer *sselect = select (chandle () + attribute + "data=\"Y\"");
  ASSERT_NE (sselect, nullptr);
  ASSERT_EQ (sselect->parse_attributes (), 0);
  EXPECT_EQ (request.take (), "");
  EXPECT_EQ (sselect->get_chandle_handler (), &control.handler ());
  EXPECT_EQ (sselect->connect_request (), logon);
  if (GetParam ().dhandle == Dhandle::data_connection)
    {
      EXPECT_EQ (sselect->get_data_handler (), &data.handler ());
      // Coupling is two-sided: the data handler's owner is the request handler, the request's
      // partner is the data handler, and cancel_on_close drops from 1 to 0.
      EXPECT_EQ (data.handler ().owner, &request.handler ());
      EXPECT_EQ (data.handler ().cancel_on_close, 0);
      EXPECT_EQ (request.handler ().partner.get (), &data.handler ());
    }
  else
    {
      // Fallback case: data goes to the request handler, and neither side records a partner or
      // owner.
      EXPECT_EQ (sselect->get_data_handler (), &request.handler ());
      EXPECT_FALSE (request.handler ().partner);
      EXPECT_EQ (data.handler ().owner, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, Data_Connection,
                          testing::Values (Dhandle_Case {"names a connection", Dhandle::data_connection},
                                           Dhandle_Case {"names no connection", Dhandle::unknown},
                                           Dhandle_Case {"missing", Dhandle::missing}));

class Next_Request : public Request_Attributes, public testing::WithParamInterface<bool>
{
protected:
  // Data connection for the second request when it couples again.
  Client_Connection next_data;
};

TEST_P (Next_Request, HangsUpTheDataConnectionOfThePreviousOne)
{
  const bool couples_again = GetParam ();
  Sselect_Peer *first = select (chandle () + dhandle (data) + "data=\"Y\"");
  ASSERT_NE (first, nullptr);
  ASSERT_EQ (first->parse_attributes (), 0);
  // Precondition: coupling the first request cleared cancel_on_close.
  ASSERT_EQ (data.handler ().cancel_on_close, 0);

  Sselect_Peer *second = select (chandle () + (couples_again ? dhandle (next_data) : "") + "data=\"Y\"");
  ASSERT_NE (second, nullptr);
  ASSERT_EQ (second->parse_attributes (), 0);
  // The second request releases the first data connection. Its cancel_on_close goes back to 1, and
  // an MB_HANGUP block is queued to its handler whether or not the second request couples.
  EXPECT_EQ (data.handler ().cancel_on_close, 1);
  EXPECT_EQ (next_block_type (data.handler ()), MB_HANGUP);
  if (couples_again)
    {
      EXPECT_EQ (request.handler ().partner.get (), &next_data.handler ());
      EXPECT_EQ (next_data.handler ().owner, &request.handler ());
      EXPECT_EQ (next_data.handler ().cancel_on_close, 0);
      // -1 means only wake-up blocks or nothing are queued, so the newly coupled connection gets
      // no hangup.
      EXPECT_EQ (next_block_type (next_data.handler ()), -1);
    }
  else
    {
      EXPECT_FALSE (request.handler ().partner);
      EXPECT_EQ (second->get_data_handler (), &request.handler ());
    }
}

// The name generator turns the bool parameter into readable test names.
INSTANTIATE_TEST_SUITE_P (Cases, Next_Request, testing::Bool (),
                          [] (const testing::TestParamInfo<bool> &param_info) {
                            return param_info.param ? "WithANewDataConnection" : "WithoutDataConnection";
                          });

// Flags

struct Flag_Case
{
  // Root attribute text appended after chandle. Any flag it leaves out is expected to be 'N'.
  const char *attributes;
  char16_t data;
  char16_t metadata;
  char16_t batch;
};

class Request_Flags : public Request_Attributes, public testing::WithParamInterface<Flag_Case> {};

// Each flag is the first character of its attribute upper-cased, for example data="y" gives 'Y'
// and batch="N" gives 'N'. An absent attribute gives 'N'.
TEST_P (Request_Flags, FirstCharacterUpperCasedOrN)
{
  Sselect_Peer *sselect = select (chandle () + GetParam ().attributes);
  ASSERT_NE (sselect, nullptr);
  ASSERT_EQ (sselect->parse_attributes (), 0);
  EXPECT_EQ (sselect->get_data_flag (), GetParam ().data);
  EXPECT_EQ (sselect->get_metadata_flag (), GetParam ().metadata);
  EXPECT_EQ (sselect->get_batch_flag (), GetParam ().batch);
}

INSTANTIATE_TEST_SUITE_P (Values, Request_Flags,
                          testing::Values (Flag_Case {"", u'N', u'N', u'N'},
                                           Flag_Case {"data=\"y\" metadata=\"Y\"", u'Y', u'Y', u'N'},
                                           Flag_Case {"data=\"n\" batch=\"y\"", u'N', u'N', u'Y'},
                                           Flag_Case {"metadata=\"y\" batch=\"N\"", u'N', u'Y', u'N'}));

TEST_F (Request_Attributes, FlagOfAnEmptyOrAbsentAttributeIsTheDefault)
{
  // The select prologs allow only y and n, so an empty value comes from a
  // document parsed without them.
  const std::string text = "<sselect data=\"\" metadata=\"yes\" batch=\"\"/>";
  // Parses the text directly with Xerces instead of through attach, so values the prologs would
  // reject still reach the peer.
  auto parser = std::make_unique<xercesc::XercesDOMParser> ();
  xercesc::MemBufInputSource source (reinterpret_cast<const XMLByte *> (text.data ()), text.size (), "flags");
  parser->parse (source);
  ASSERT_NE (parser->getDocument (), nullptr);
  // release gives up the unique_ptr's hold on the parser, and the raw pointer passes to the peer.
  // set_request then attaches the peer to the request handler.
  auto *sselect = new Sselect_Peer (&request.handler (), parser.release ());
  request.handler ().set_request (sselect);
  // An empty value yields the caller's default, as batch shows with 'Q'. "yes" yields 'Y' from its
  // first character, and an absent attribute also yields the default.
  EXPECT_EQ (sselect->flag_attribute (u"data", u'N'), u'N');
  EXPECT_EQ (sselect->flag_attribute (u"batch", u'Q'), u'Q');
  EXPECT_EQ (sselect->flag_attribute (u"metadata", u'N'), u'Y');
  EXPECT_EQ (sselect->flag_attribute (u"absent", u'N'), u'N');
}

// The logon's debug flag and program names

struct Logon_Case
{
  const char *label;
  std::string attributes;
  // Expected debug flag: ' ' when vokdebug is absent or empty, otherwise its first character
  // upper-cased.
  char16_t debug;
  std::string dialog_function;
  std::string read_report;
};

std::ostream &operator<< (std::ostream &out, const Logon_Case &c)
{
  return out << c.label;
}

class Logon_Values : public Request_Attributes, public testing::WithParamInterface<Logon_Case>
{
protected:
  // Feeds each case's attributes into the connect document from SetUp, so the logon itself differs
  // per case.
  std::string logon_extra () const override { return GetParam ().attributes; }
};

TEST_P (Logon_Values, DebugFlagAndProgramNamesComeFromTheLogon)
{
  Sselect_Peer *sselect = select (chandle () + "data=\"Y\"");
  ASSERT_NE (sselect, nullptr);
  ASSERT_EQ (sselect->parse_attributes (), 0);
  EXPECT_EQ (sselect->get_debug_flag (), GetParam ().debug);
  // The dialog function name is read from the logon. The read report is read from both the select
  // and the logon, and the two must agree.
  EXPECT_EQ (u8 (logon->dialog_function_name ()), GetParam ().dialog_function);
  EXPECT_EQ (u8 (sselect->read_report_name ()), GetParam ().read_report);
  EXPECT_EQ (u8 (logon->read_report_name ()), GetParam ().read_report);
}

// Defaults carry the /TST/ prefix, and abapprog alone replaces only the read report. "x1" gives
// 'X' from its first character, and names longer than 100 characters keep their first 100, so 150
// F become 100 F.
INSTANTIATE_TEST_SUITE_P (
  Values, Logon_Values,
  testing::Values (
    Logon_Case {"defaults with the name prefix", "", u' ', "/TST/Z_VOK_DIALOG", "/TST/Z_VOK_READ"},
    Logon_Case {"programs of the logon", "abapfm=\"ZFM_X\" abapprog=\"ZPROG_X\"", u' ', "ZFM_X", "ZPROG_X"},
    Logon_Case {"only a read report", "abapprog=\"ZPROG_X\"", u' ', "/TST/Z_VOK_DIALOG", "ZPROG_X"},
    Logon_Case {"lower-case debug flag", "vokdebug=\"y\"", u'Y', "/TST/Z_VOK_DIALOG", "/TST/Z_VOK_READ"},
    Logon_Case {"first character of the debug flag", "vokdebug=\"x1\"", u'X', "/TST/Z_VOK_DIALOG",
                "/TST/Z_VOK_READ"},
    Logon_Case {"empty debug flag", "vokdebug=\"\"", u' ', "/TST/Z_VOK_DIALOG", "/TST/Z_VOK_READ"},
    Logon_Case {"names of at most 100 characters",
                "abapfm=\"" + std::string (150, 'F') + "\" abapprog=\"" + std::string (120, 'P') + "\"", u' ',
                std::string (100, 'F'), std::string (100, 'P')}));
}
