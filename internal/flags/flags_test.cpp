// The option parser: values, help, errors and where parsing stops, the
// option set's lookups, and the usage text, mostly on the server's own options.
#include "flags.hpp"

#include <gtest/gtest.h>

#include "emulator.hpp"

#include <string>
#include <vector>

#include "server_options.hpp"

namespace flags {
namespace {

using Status = ParseOutcome::Status;

// The program's own options, from the definition its main uses.
struct ServerFlags {
  // Builds a fresh set with the server's options for one test. Members are initialised in the
  // order they are declared, so set must come before values, which defines options in it, and
  // values before the three references bound to its members.
  explicit ServerFlags(std::string programName = "./server") : set(std::move(programName)) {}

  FlagSet set;
  serveroptions::Values values = serveroptions::Define(set);
  // These names follow the options' current values, so a test can read them after Parse without
  // looking anything up again.
  const std::uint16_t& port = values.port;
  const std::string& enc = values.enc;
  const bool& stdio = values.stdio;

  // Lookup gives null for an unknown name and the result is used unchecked, so pass only names the
  // server defines.
  bool Given(std::string_view name) const { return set.Lookup(name)->Given(); }
};

// Brackets make empty arguments and blanks visible in a failure: {"", "-"} prints as "arguments:
// [] [-]".
std::string Describe(const std::vector<std::string>& arguments) {
  std::string text = "arguments:";
  for (const std::string& argument : arguments) text += " [" + argument + "]";
  return text;
}

// One command line and the complete state it must leave behind. The defaults describe a successful
// parse that touched nothing, so a row names only what differs. Designated initialisers must
// follow the declaration order, so a new field's position matters to the rows that use it.
struct ParseCase {
  std::vector<std::string> arguments;
  Status status = Status::Ok;
  std::string message = "";
  // Must equal the server's own default port, or each row that leaves the port alone would fail.
  std::uint16_t port = 9443;
  std::string enc = "";
  bool stdio = false;
  bool portGiven = false;
  bool encGiven = false;
  bool stdioGiven = false;
  std::vector<std::string> setAside = {};
};

// Parses one row into a new option set and compares everything, after errors and help requests
// too. That is what shows that a stopped parse kept the earlier values and applied nothing later.
void Check(const ParseCase& c) {
  SCOPED_TRACE(Describe(c.arguments));
  // A new set for each row is necessary: values and given marks outlast a parse, so a shared one
  // would leak state from row to row.
  ServerFlags flags;
  ParseOutcome outcome = flags.set.Parse(c.arguments);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.message, c.message);
  EXPECT_EQ(flags.port, c.port);
  EXPECT_EQ(flags.enc, c.enc);
  EXPECT_EQ(flags.stdio, c.stdio);
  EXPECT_EQ(flags.Given("port"), c.portGiven);
  EXPECT_EQ(flags.Given("enc"), c.encGiven);
  EXPECT_EQ(flags.Given("stdio"), c.stdioGiven);
  // On an early stop this holds just the arguments set aside before the stop.
  EXPECT_EQ(flags.set.NonOptionArguments(), c.setAside);
}

TEST(ParseTest, ValuesAndNonOptionArguments) {
  // The given marks matter where the value alone shows nothing: 0x24e3 is 9443, the default, and
  // "--enc=" stores the empty text enc already had. "--enc --" takes "--" as its value, since the
  // value is consumed before the loop could see it as the end of options, whereas "--stdio false"
  // sets stdio to true and sets "false" aside.
  const ParseCase cases[] = {
      {.arguments = {}},
      {.arguments = {"--enc", "none"}, .enc = "none", .encGiven = true},
      {.arguments = {"--enc=none"}, .enc = "none", .encGiven = true},
      {.arguments = {"foo", "--enc", "none", "bar"}, .enc = "none", .encGiven = true, .setAside = {"foo", "bar"}},
      {.arguments = {"--port=9000", "--enc", "none"}, .port = 9000, .enc = "none", .portGiven = true, .encGiven = true},
      {.arguments = {"--port", "9443"}, .portGiven = true},  // given even when it equals the default
      {.arguments = {"--enc="}, .encGiven = true},
      {.arguments = {"--enc", ""}, .encGiven = true},
      {.arguments = {"--enc=a=b="}, .enc = "a=b=", .encGiven = true},
      {.arguments = {"--enc", "--stdio"}, .enc = "--stdio", .encGiven = true},
      {.arguments = {"--enc", "--"}, .enc = "--", .encGiven = true},
      {.arguments = {"--enc", "-x"}, .enc = "-x", .encGiven = true},
      {.arguments = {"--stdio"}, .stdio = true, .stdioGiven = true},
      {.arguments = {"--stdio", "false"}, .stdio = true, .stdioGiven = true, .setAside = {"false"}},
      {.arguments = {"--stdio=false"}, .stdioGiven = true},
      {.arguments = {"--stdio=T"}, .stdio = true, .stdioGiven = true},
      {.arguments = {"--stdio", "--stdio=false"}, .stdioGiven = true},
      {.arguments = {"--port", "0x24e3"}, .portGiven = true},
      {.arguments = {"--port", "010"}, .port = 8, .portGiven = true},
      {.arguments = {"--port=0"}, .port = 0, .portGiven = true},
      {.arguments = {"--enc", "none", "--enc", "bogus"}, .enc = "bogus", .encGiven = true},
      {.arguments = {"--port", "1", "--port=2"}, .port = 2, .portGiven = true},
      {.arguments = {"", "-", "x"}, .setAside = {"", "-", "x"}},
      {.arguments = {"--enc", "none", "--", "--stdio"}, .enc = "none", .encGiven = true, .setAside = {"--", "--stdio"}},
      {.arguments = {"--", "--help", "--bogus", "a"}, .setAside = {"--", "--help", "--bogus", "a"}},
      {.arguments = {"-test.v", "--enc", "none"}, .enc = "none", .encGiven = true},
      {.arguments = {"-test.run=X", "-test."}},
  };
  for (const ParseCase& c : cases) Check(c);
}

// After a single dash the first character decides, so "-hx" is help as well. In "--help=x" only
// the name before "=" is compared and the value is dropped. The last row would fail on the port
// value x if parsing went on.
TEST(ParseTest, HelpRequests) {
  const ParseCase cases[] = {
      {.arguments = {"-h"}, .status = Status::Help},
      {.arguments = {"-help"}, .status = Status::Help},
      {.arguments = {"-hx"}, .status = Status::Help},
      {.arguments = {"--help"}, .status = Status::Help},
      {.arguments = {"--help=x"}, .status = Status::Help},
      {.arguments = {"--help="}, .status = Status::Help},
      {.arguments = {"--help", "--port", "x"}, .status = Status::Help},
  };
  for (const ParseCase& c : cases) Check(c);
}

// Covers each way Parse can fail, with the exact message. Values given before the failure still
// count, as in "--port=1 --port", which leaves port at 1 and marked as given.
TEST(ParseTest, Errors) {
  // "-test" is an error because the skipped prefix includes the dot. "--port x" as a single
  // argument looks for an option named "port x", blank included. Literals such as "\xff" "a" are
  // split because a hex escape takes in every hex digit that follows, so joined up they would be
  // read as one overlong escape.
  const ParseCase cases[] = {
      {.arguments = {"--enc"}, .status = Status::Error, .message = "flag needs an argument: --enc"},
      {.arguments = {"--port=1", "--port"},
       .status = Status::Error,
       .message = "flag needs an argument: --port",
       .port = 1,
       .portGiven = true},
      {.arguments = {"--stdio", "--port", "70000"},
       .status = Status::Error,
       .message = R"(invalid argument "70000" for "--port" flag: ParseUint16: parsing "70000": value out of range)",
       .stdio = true,
       .stdioGiven = true},
      {.arguments = {"--port", "abc"},
       .status = Status::Error,
       .message = R"(invalid argument "abc" for "--port" flag: ParseUint16: parsing "abc": invalid syntax)"},
      {.arguments = {"--port", "-1"},
       .status = Status::Error,
       .message = R"(invalid argument "-1" for "--port" flag: ParseUint16: parsing "-1": invalid syntax)"},
      {.arguments = {"--port="},
       .status = Status::Error,
       .message = R"(invalid argument "" for "--port" flag: ParseUint16: parsing "": invalid syntax)"},
      {.arguments = {"--port",
                     "\xff\xfe"
                     "1\t"},
       .status = Status::Error,
       .message =
           R"(invalid argument "\xff\xfe1\t" for "--port" flag: ParseUint16: parsing "\xff\xfe1\t": invalid syntax)"},
      {.arguments = {"--stdio=yes"},
       .status = Status::Error,
       .message = R"(invalid argument "yes" for "--stdio" flag: ParseBool: parsing "yes": invalid syntax)"},
      {.arguments = {"--stdio="},
       .status = Status::Error,
       .message = R"(invalid argument "" for "--stdio" flag: ParseBool: parsing "": invalid syntax)"},
      {.arguments = {"-port", "9443"}, .status = Status::Error, .message = "unknown shorthand flag: 'p' in -port"},
      {.arguments = {"-é"}, .status = Status::Error, .message = "unknown shorthand flag: 'é' in -é"},
      {.arguments = {"-\xff"
                     "a"},
       .status = Status::Error,
       .message = "unknown shorthand flag: '\\xff' in -\xff"
                  "a"},
      {.arguments = {"-'"}, .status = Status::Error, .message = R"(unknown shorthand flag: '\'' in -')"},
      {.arguments = {"-test"}, .status = Status::Error, .message = "unknown shorthand flag: 't' in -test"},
      {.arguments = {"-=h"}, .status = Status::Error, .message = "unknown shorthand flag: '=' in -=h"},
      {.arguments = {"--Port", "1"}, .status = Status::Error, .message = "unknown flag: --Port"},
      {.arguments = {"--bogus=1"}, .status = Status::Error, .message = "unknown flag: --bogus"},
      {.arguments = {"--HELP"}, .status = Status::Error, .message = "unknown flag: --HELP"},
      {.arguments = {"--port x"}, .status = Status::Error, .message = "unknown flag: --port x"},
      {.arguments = {"---port"}, .status = Status::Error, .message = "bad flag syntax: ---port"},
      {.arguments = {"--=x"}, .status = Status::Error, .message = "bad flag syntax: --=x"},
      {.arguments = {"--="}, .status = Status::Error, .message = "bad flag syntax: --="},
      {.arguments = {"---"}, .status = Status::Error, .message = "bad flag syntax: ---"},
      {.arguments = {"--port", "x", "--help"},
       .status = Status::Error,
       .message = R"(invalid argument "x" for "--port" flag: ParseUint16: parsing "x": invalid syntax)"},
  };
  for (const ParseCase& c : cases) Check(c);
}

// Whatever comes first among help requests and errors decides, and nothing
// after it is applied; what came before it stays.
TEST(ParseTest, FirstHelpOrErrorStopsParsing) {
  // In the first row port becomes 1, "--help" stops the loop, and neither port 2 nor enc is
  // applied. In the row with port 7 and then x, the conversion fails before anything is stored, so
  // port stays 7 and the later 8 is not reached.
  const ParseCase cases[] = {
      {.arguments = {"--port", "1", "--help", "--port", "2", "--enc", "e"},
       .status = Status::Help,
       .port = 1,
       .portGiven = true},
      {.arguments = {"a", "--stdio", "-h", "b", "--enc", "e"},
       .status = Status::Help,
       .stdio = true,
       .stdioGiven = true,
       .setAside = {"a"}},
      {.arguments = {"--enc", "a", "--bogus", "--enc", "b", "--help"},
       .status = Status::Error,
       .message = "unknown flag: --bogus",
       .enc = "a",
       .encGiven = true},
      {.arguments = {"--port", "7", "--port", "x", "--stdio", "--port", "8"},
       .status = Status::Error,
       .message = R"(invalid argument "x" for "--port" flag: ParseUint16: parsing "x": invalid syntax)",
       .port = 7,
       .portGiven = true},
      {.arguments = {"--stdio=1", "-x", "--stdio=0", "c"},
       .status = Status::Error,
       .message = "unknown shorthand flag: 'x' in -x",
       .stdio = true,
       .stdioGiven = true},
      {.arguments = {"--enc", "z", "---", "--enc", "y"},
       .status = Status::Error,
       .message = "bad flag syntax: ---",
       .enc = "z",
       .encGiven = true},
  };
  for (const ParseCase& c : cases) Check(c);
}

// Parse looks for a defined option before it treats the name as a help request, so here "--help"
// takes the implied "true" like another boolean.
TEST(ParseTest, AProgramDefinedHelpOptionIsAnOrdinaryOption) {
  FlagSet set("p");
  const bool& help = set.DefineBoolean("help", false, "show help");
  ParseOutcome outcome = set.Parse({"--help"});
  EXPECT_EQ(outcome.status, Status::Ok);
  EXPECT_TRUE(help);
  // The single-dash form is still a help request: it never names an option.
  EXPECT_EQ(set.Parse({"-h"}).status, Status::Help);
}

// Runs several parses on one set to show what lasts between them: values and given marks do,
// set-aside arguments do not.
TEST(ParseTest, AFailedValueLeavesTheOptionUntouched) {
  ServerFlags flags;
  ASSERT_EQ(flags.set.Parse({"first", "--port=80", "--stdio"}).status, Status::Ok);
  ASSERT_EQ(flags.set.Parse({"--port=x"}).status, Status::Error);
  // Still 80 from the first parse, because Set converts the text before it writes the value.
  EXPECT_EQ(flags.port, 80);
  // Given marks are never cleared, not even by a later parse that names nothing;
  // the set-aside arguments are those of the latest parse only.
  ASSERT_EQ(flags.set.Parse({"rest"}).status, Status::Ok);
  EXPECT_TRUE(flags.Given("port"));
  EXPECT_TRUE(flags.Given("stdio"));
  // "first" from the first parse is gone, since each Parse clears the list before it reads
  // anything.
  EXPECT_EQ(flags.set.NonOptionArguments(), std::vector<std::string>{"rest"});
}

// Reads the options through Lookup, first as defined and then after a parse, to show which texts
// follow the current value and which stay at the default.
TEST(FlagSetTest, LookupDescribesEachOption) {
  ServerFlags flags;
  struct Case {
    std::string name;
    Kind kind;
    std::string help;
    std::string defaultText;
    // Empty for a boolean, which can be given without a value.
    std::string typeWord;
  };
  const Case cases[] = {
      {"port", Kind::Uint16, "listening port; address is fixed to 0.0.0.0", "9443", "uint16"},
      {"enc", Kind::Text, "transport encryption acknowledgement; pass none", "", "string"},
      {"stdio", Kind::Boolean, "run stdio demo instead of TCP server", "false", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Option* option = flags.set.Lookup(c.name);
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->Name(), c.name);
    EXPECT_EQ(option->KindOf(), c.kind);
    EXPECT_EQ(option->Help(), c.help);
    EXPECT_EQ(option->DefaultText(), c.defaultText);
    // Nothing has been parsed yet, so the current value still reads the same as the default.
    EXPECT_EQ(option->ValueText(), c.defaultText);
    EXPECT_EQ(option->TypeWord(), c.typeWord);
    EXPECT_FALSE(option->Given());
  }
  // Only the boolean implies a value; for the other two, nullopt makes Parse take the next
  // argument.
  EXPECT_EQ(flags.set.Lookup("stdio")->ImpliedValue(), "true");
  EXPECT_EQ(flags.set.Lookup("port")->ImpliedValue(), std::nullopt);
  EXPECT_EQ(flags.set.Lookup("enc")->ImpliedValue(), std::nullopt);

  // Near misses of a real name: other case, a trailing "=", leading dashes and a mere prefix must
  // all fail to match. "help" is missing too, as the server defines no such option.
  for (std::string_view missing : {"Port", "help", "", "port=", "--port", "por"}) {
    EXPECT_EQ(flags.set.Lookup(missing), nullptr) << missing;
  }

  ASSERT_EQ(flags.set.Parse({"--port", "0x10", "--stdio", "--enc", "a b"}).status, Status::Ok);
  // The text is rebuilt from the stored number, so 0x10 comes back as decimal 16 and not as it was
  // typed.
  EXPECT_EQ(flags.set.Lookup("port")->ValueText(), "16");
  EXPECT_EQ(flags.set.Lookup("port")->DefaultText(), "9443");
  EXPECT_EQ(flags.set.Lookup("stdio")->ValueText(), "true");
  EXPECT_EQ(flags.set.Lookup("enc")->ValueText(), "a b");
}

// Holds references across the two events that could invalidate them, growth of the set and a move
// of the whole set, then parses through the new owner and reads the old references.
TEST(FlagSetTest, ValueReferencesSurviveLaterDefinitionsAndMoves) {
  FlagSet set("p");
  const std::uint16_t& first = set.DefineUint16("first", 1, "");
  const std::string& text = set.DefineText("text", "t", "");
  // Enough further options that a container holding them by value in one block would have to
  // reallocate and leave first and text dangling.
  for (int index = 0; index < 200; ++index) set.DefineBoolean("b" + std::to_string(index), false, "");
  // The move passes on the map and its pointers while the options stay where they are on the heap.
  // From here on only moved is used.
  FlagSet moved = std::move(set);
  ASSERT_EQ(moved.Parse({"--first=5", "--text", "u", "--b199"}).status, Status::Ok);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(text, "u");
  EXPECT_TRUE(moved.Lookup("b199")->Given());
  EXPECT_FALSE(moved.Lookup("b0")->Given());
}

TEST(FlagSetDeathTest, RefusesNamesThatCouldNeverBeGiven) {
  // Set before the first EXPECT_DEATH, which reads this flag to decide how to run its statement.
  GTEST_FLAG_SET(death_test_style, testsupport::DeathTestStyle());
  FlagSet set("p");
  set.DefineUint16("port", 1, "");
  // The statement runs in a child process, and its standard error must contain a match for the
  // pattern. The refused definitions therefore cannot change the set in this process.
  EXPECT_DEATH(set.DefineText("port", "", ""), "flag redefined: port");
  EXPECT_DEATH(set.DefineBoolean("", false, ""), "flag name cannot be given on a command line: \"\"");
  EXPECT_DEATH(set.DefineBoolean("-x", false, ""), "cannot be given on a command line: \"-x\"");
  EXPECT_DEATH(set.DefineBoolean("a=b", false, ""), "cannot be given on a command line: \"a=b\"");
  // The original port option is still in place and not replaced by the refused text option of the
  // same name.
  EXPECT_EQ(set.Lookup("port")->KindOf(), Kind::Uint16);
  // Three blanks follow the option column, then the empty help text, then one blank before the
  // default, which makes four in a row.
  EXPECT_EQ(set.Usage(), "Usage of p:\n      --port uint16    (default 1)\n");
}

// main's argc and argv, including the empty vector execve allows (argc 0,
// argv = {NULL}): no name and no arguments, rather than a null name or a
// reversed range.
TEST(CommandLineTest, NameAndArgumentsFromArgcAndArgv) {
  // Writable arrays, because argv is a char** and string literals do not convert to char*.
  char name[] = "server", first[] = "--stdio", second[] = "x";
  // The closing null mirrors a real argv and is not counted in argc, so it must not turn up among
  // the arguments.
  char* full[] = {name, first, second, nullptr};
  EXPECT_EQ(InvocationName(3, full), "server");
  EXPECT_EQ(ArgumentsOf(3, full), (std::vector<std::string>{"--stdio", "x"}));
  char* nameOnly[] = {name, nullptr};
  EXPECT_EQ(InvocationName(1, nameOnly), "server");
  EXPECT_EQ(ArgumentsOf(1, nameOnly), std::vector<std::string>{});
  // With argc 0 there is no name to skip, so both functions must go by argc before they touch the
  // elements.
  char* empty[] = {nullptr};
  EXPECT_EQ(InvocationName(0, empty), "");
  EXPECT_EQ(ArgumentsOf(0, empty), std::vector<std::string>{});
}

// The option column is as wide as its longest entry, "--port uint16" at 13 characters, plus three
// blanks. "--enc string" has 12 and so gets four, and "--stdio" has 7 and gets nine.
TEST(UsageTest, ServerOptionsUnderAnUnusualProgramName) {
  // A path with a blank in it shows that the name is printed unquoted and unshortened.
  ServerFlags flags("/tmp/my server");
  EXPECT_EQ(flags.set.Usage(),
            "Usage of /tmp/my server:\n"
            "      --enc string    transport encryption acknowledgement; pass none\n"
            "      --port uint16   listening port; address is fixed to 0.0.0.0 (default 9443)\n"
            "      --stdio         run stdio demo instead of TCP server\n");
  // Usage shows defaults, not what the command line set.
  ASSERT_EQ(flags.set.Parse({"--port=1", "--enc=x", "--stdio"}).status, Status::Ok);
  // The second set is new and has parsed nothing, so equal texts mean the parse left no trace in
  // the usage.
  EXPECT_EQ(flags.set.Usage(), ServerFlags("/tmp/my server").set.Usage());
}

// Upper case sorts first because the byte for Z (0x5A) is below the one for a (0x61). The type
// word counts towards the width: "--Z string" has 10 characters and sets the column, although
// "--verbose" is the longest name at 9.
TEST(UsageTest, SortsByteWiseAlignsToTheLongestAndShowsOnlyNonZeroDefaults) {
  FlagSet set("");
  set.DefineBoolean("verbose", true, "talk more");
  // A text default is printed without quotes, blanks included.
  set.DefineText("Z", "two words", "capital");
  // The defaults 0, "" and false are left out of the usage, so a, b and q end after their help
  // text.
  set.DefineUint16("a", 0, "zero");
  set.DefineText("b", "", "empty");
  set.DefineBoolean("q", false, "quiet");
  EXPECT_EQ(set.Usage(),
            "Usage of :\n"
            "      --Z string   capital (default two words)\n"
            "      --a uint16   zero\n"
            "      --b string   empty\n"
            "      --q          quiet\n"
            "      --verbose    talk more (default true)\n");
  // With no options there is no column to measure, and the heading line stands alone.
  EXPECT_EQ(FlagSet("x").Usage(), "Usage of x:\n");
}

}  // namespace
}  // namespace flags
