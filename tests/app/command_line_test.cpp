#include "tester/app/command_line.h"

#include <gtest/gtest.h>

namespace {

CommandLineResult Parse(std::vector<std::string> words) {
    return ParseCommandLine(words);
}

TEST(CommandLine, WithoutOptionsTheWholeTextIsThePath) {
    EXPECT_TRUE(Parse({}).ok);
    EXPECT_EQ(Parse({}).line.configPath, "");

    // The shell's words joined by one blank each, nothing else touched:
    // quotes that reached the program stay part of the path, as on Windows.
    const CommandLineResult spaced = Parse({"my", "bench", "setup.ini"});
    ASSERT_TRUE(spaced.ok);
    EXPECT_EQ(spaced.line.configPath, "my bench setup.ini");
    EXPECT_EQ(Parse({"\"quoted.ini\""}).line.configPath, "\"quoted.ini\"");
    EXPECT_EQ(Parse({" lead.ini"}).line.configPath, " lead.ini");
    EXPECT_FALSE(spaced.line.batch);
    EXPECT_FALSE(spaced.line.demo);
}

TEST(CommandLine, OptionsComeFirstAndThePathLast) {
    const CommandLineResult r =
        Parse({"--batch", "30", "--pairs", "--lines", "--report", "out.csv", "a b.ini"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.line.batch);
    EXPECT_EQ(r.line.batchSeconds, 30u);
    EXPECT_TRUE(r.line.pairs);
    EXPECT_TRUE(r.line.lines);
    EXPECT_FALSE(Parse({"--batch", "30", "x.ini"}).line.lines);
    const CommandLineResult checks =
        Parse({"--batch", "30", "--check-flow", "--check-parity", "x.ini"});
    ASSERT_TRUE(checks.ok) << checks.error;
    EXPECT_TRUE(checks.line.checkFlow);
    EXPECT_FALSE(checks.line.checkBreak);
    EXPECT_TRUE(checks.line.checkParity);
    EXPECT_TRUE(Parse({"--batch", "30", "--check-break", "x.ini"}).line.checkBreak);
    EXPECT_EQ(r.line.reportPath, "out.csv");
    EXPECT_EQ(r.line.configPath, "a b.ini");

    const CommandLineResult inline_ = Parse({"--batch=5", "--report=r.csv", "x.ini"});
    ASSERT_TRUE(inline_.ok) << inline_.error;
    EXPECT_EQ(inline_.line.batchSeconds, 5u);
    EXPECT_EQ(inline_.line.reportPath, "r.csv");

    // A misplaced option is an error, not part of a file name.
    const CommandLineResult late = Parse({"my.ini", "--batch", "5"});
    EXPECT_FALSE(late.ok);
    EXPECT_NE(late.error.find("'--batch'"), std::string::npos) << late.error;

    // After "--" every word is the path, even one that looks like an option.
    const CommandLineResult dashed = Parse({"--batch", "2", "--", "--odd", "name.ini"});
    ASSERT_TRUE(dashed.ok) << dashed.error;
    EXPECT_EQ(dashed.line.configPath, "--odd name.ini");
}

TEST(CommandLine, DemoTakesAnOptionalCountOfPairs) {
    EXPECT_EQ(Parse({"--demo"}).line.demoPairs, kDefaultDemoPairs);
    EXPECT_TRUE(Parse({"--demo"}).line.demo);
    EXPECT_EQ(Parse({"--demo", "3"}).line.demoPairs, 3u);
    EXPECT_EQ(Parse({"--demo=4"}).line.demoPairs, 4u);

    const CommandLineResult withBatch = Parse({"--demo", "--batch", "2"});
    ASSERT_TRUE(withBatch.ok) << withBatch.error;
    EXPECT_EQ(withBatch.line.demoPairs, kDefaultDemoPairs);
    EXPECT_EQ(withBatch.line.batchSeconds, 2u);

    EXPECT_FALSE(Parse({"--demo", "0"}).ok);
    EXPECT_FALSE(Parse({"--demo", "33"}).ok);
    EXPECT_FALSE(Parse({"--demo=two"}).ok);
    // The demo writes its own configuration.
    EXPECT_FALSE(Parse({"--demo", "x.ini"}).ok);
    EXPECT_TRUE(Parse({"--demo", "--keep-demo"}).line.keepDemo);
    EXPECT_FALSE(Parse({"--keep-demo"}).ok);
}

TEST(CommandLine, LogAndHtmlTakeTheIntervalTheFrontEndTakesTheLog) {
    const CommandLineResult batch =
        Parse({"--batch", "60", "--log", "l.csv", "--html=r.html", "--interval", "2", "bench.ini"});
    ASSERT_TRUE(batch.ok) << batch.error;
    EXPECT_EQ(batch.line.logPath, "l.csv");
    EXPECT_EQ(batch.line.htmlPath, "r.html");
    EXPECT_EQ(batch.line.intervalSeconds, 2u);
    EXPECT_EQ(batch.line.configPath, "bench.ini");

    const CommandLineResult frontEnd = Parse({"--log", "l.csv", "bench.ini"});
    ASSERT_TRUE(frontEnd.ok) << frontEnd.error;
    EXPECT_FALSE(frontEnd.line.batch);
    EXPECT_EQ(frontEnd.line.intervalSeconds, kDefaultIntervalSeconds);

    // The metrics of the front end, labelled, at their own interval.
    const CommandLineResult metrics = Parse({"--metrics", "/var/lib/node/vesk.prom", "--interval",
                                             "1", "--station", "rack3", "--unit", "SN7", "b.ini"});
    ASSERT_TRUE(metrics.ok) << metrics.error;
    EXPECT_EQ(metrics.line.metricsPath, "/var/lib/node/vesk.prom");
    EXPECT_EQ(metrics.line.intervalSeconds, 1u);
    EXPECT_EQ(metrics.line.station, "rack3");
    EXPECT_EQ(metrics.line.unit, "SN7");
    EXPECT_EQ(Parse({"--batch", "5", "--metrics="}).error, "--metrics needs a file name");
}

TEST(CommandLine, TheRateCheckAndASweepOfSpeeds) {
    const CommandLineResult checked = Parse({"--batch", "2", "--check-rate", "x.ini"});
    ASSERT_TRUE(checked.ok) << checked.error;
    EXPECT_TRUE(checked.line.checkRate);
    EXPECT_TRUE(checked.line.sweepRates.empty());

    const CommandLineResult swept =
        Parse({"--batch", "5", "--sweep", "115200,300,921600", "x.ini"});
    ASSERT_TRUE(swept.ok) << swept.error;
    EXPECT_EQ(swept.line.sweepRates, (std::vector<uint32_t>{115200, 300, 921600}));
    EXPECT_EQ(Parse({"--batch=2", "--sweep=9600"}).line.sweepRates, std::vector<uint32_t>{9600});

    // Each refusal says what was wrong with the list.
    const struct {
        std::vector<std::string> words;
        const char* error;
    } refused[] = {
        {{"--batch", "5", "--sweep", "9600,,19200"}, "--sweep has an empty speed in '9600,,19200'"},
        {{"--batch", "5", "--sweep", "9600,"}, "--sweep has an empty speed in '9600,'"},
        {{"--batch", "5", "--sweep", "9600,fast"},
         "--sweep takes speeds from 300 to 921600 bit/s separated by commas, not 'fast'"},
        {{"--batch", "5", "--sweep", "9600, 19200"},
         "--sweep takes speeds from 300 to 921600 bit/s separated by commas, not ' 19200'"},
        {{"--batch", "5", "--sweep", "299"},
         "--sweep takes speeds from 300 to 921600 bit/s separated by commas, not '299'"},
        {{"--batch", "5", "--sweep", "921601"},
         "--sweep takes speeds from 300 to 921600 bit/s separated by commas, not '921601'"},
        {{"--batch", "5", "--sweep", "9600,19200,9600"}, "--sweep lists 9600 twice"},
        {{"--batch", "5", "--sweep"}, "--sweep needs a list of speeds, as 9600,19200,115200"},
        {{"--sweep", "9600", "x.ini"}, "--sweep belongs with --batch"},
        {{"--check-rate", "x.ini"}, "--check-rate belongs with --batch"},
        {{"--batch", "1", "--check-rate"},
         "--check-rate needs a test of at least 2 seconds (--batch 2): one to settle, one to "
         "measure"},
        {{"--batch", "1", "--sweep", "9600"},
         "--sweep needs a test of at least 2 seconds (--batch 2): one to settle, one to measure"},
        {{"--batch", "5", "--check-rate=yes"}, "unknown option '--check-rate=yes'"},
    };
    for (const auto& r : refused) {
        const CommandLineResult result = Parse(r.words);
        EXPECT_FALSE(result.ok) << ::testing::PrintToString(r.words);
        EXPECT_EQ(result.error, r.error);
    }
    std::string many;
    for (uint32_t i = 0; i <= kMaxSweepRates; ++i)
        many += (i ? "," : "") + std::to_string(1200 + i);
    EXPECT_EQ(Parse({"--batch", "5", "--sweep", many}).error,
              "--sweep takes at most 32 speeds, not 33");
}

TEST(CommandLine, TheRunsRecordsAndItsHistory) {
    const CommandLineResult run =
        Parse({"--batch", "5", "--unit", "SN 7", "--station=bench-3", "--operator", "Ana", "--json",
               "r.json", "--junit", "r.xml", "--db", "sqlite:runs.db", "x.ini"});
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.line.unit, "SN 7");
    EXPECT_EQ(run.line.station, "bench-3");
    EXPECT_EQ(run.line.operatorName, "Ana");
    EXPECT_EQ(run.line.jsonPath, "r.json");
    EXPECT_EQ(run.line.junitPath, "r.xml");
    EXPECT_EQ(run.line.dbUrl, "sqlite:runs.db");
    EXPECT_FALSE(run.line.history);

    const CommandLineResult history = Parse({"--history", "--db", "postgresql://floor/tests",
                                             "--unit", "SN7", "--since", "2026-02-28T06:30:00Z"});
    ASSERT_TRUE(history.ok) << history.error;
    EXPECT_TRUE(history.line.history);
    EXPECT_EQ(history.line.sinceMs, 1772260200000);  // date -d 2026-02-28T06:30:00Z +%s
    EXPECT_EQ(Parse({"--history", "--db", "sqlite:x", "--since", "2024-02-29"}).line.sinceMs,
              1709164800000);

    const struct {
        std::vector<std::string> words;
        const char* error;
    } refused[] = {
        {{"--json", "r.json", "x.ini"}, "--json belongs with --batch"},
        {{"--unit", "SN7", "x.ini"}, "--unit belongs with --batch or --metrics"},
        {{"--station", "b3", "x.ini"}, "--station belongs with --batch or --metrics"},
        {{"--operator", "Ana", "--metrics", "m.prom"}, "--operator belongs with --batch"},
        {{"--db", "sqlite:x.db"}, "--db belongs with --batch"},
        {{"--batch", "5", "--unit="}, "--unit needs a serial number"},
        {{"--batch", "5", "--operator"}, "--operator needs a name"},
        {{"--batch", "5", "--junit"}, "--junit needs a file name"},
        {{"--batch", "5", "--db="},
         "--db needs a database: sqlite:FILE, postgresql://HOST/DATABASE or "
         "odbc:CONNECTION-STRING"},
        {{"--history"}, "--history needs --db: the database to read"},
        {{"--history", "--db", "sqlite:x", "--batch", "5"},
         "--history only reads the database: no test, no configuration"},
        {{"--history", "--db", "sqlite:x", "x.ini"},
         "--history only reads the database: no test, no configuration"},
        {{"--history", "--db", "sqlite:x", "--json", "r.json"},
         "--history takes --db, --unit and --since alone"},
        {{"--history", "--db", "sqlite:x", "--metrics", "m.prom"},
         "--history takes --db, --unit and --since alone"},
        {{"--batch", "5", "--since", "2026-01-01"}, "--since belongs with --history"},
        {{"--history", "--db", "sqlite:x", "--since", "2025-02-29"},
         "--since takes a UTC date or time, as 2026-05-01 or 2026-05-01T06:00:00Z, not "
         "'2025-02-29'"},
        {{"--history", "--db", "sqlite:x", "--since", "2026-05-01 06:00"},
         "--since takes a UTC date or time, as 2026-05-01 or 2026-05-01T06:00:00Z, not "
         "'2026-05-01 06:00'"},
        {{"--history", "--db", "sqlite:x", "--since", "2026-05-01T06:00:00"},
         "--since takes a UTC date or time, as 2026-05-01 or 2026-05-01T06:00:00Z, not "
         "'2026-05-01T06:00:00'"},
        {{"--batch", "5", "--db", "sqlite:a.db", "--db", "sqlite:b.db"},
         "--db is given twice; a run keeps one history database"},
        {{"--import", "r.json"}, "--import needs --db: the database to add the records to"},
        {{"--import", "--db", "sqlite:x"}, "--import needs the records' files (RECORD.json...)"},
        {{"--import", "--db", "sqlite:x", "--unit", "SN7", "r.json"},
         "--import takes --db and the records' files alone"},
        {{"--batch", "5", "--dbx=postgresql://vesk:s3cr3t@floor/tests"},
         "unknown option '--dbx=postgresql://vesk:***@floor/tests'"},
        {{"x.ini", "--db=odbc:DSN=floor;PWD=s3cr3t"},
         "options come before the configuration path ('--db=odbc:DSN=floor;PWD=***' follows it); "
         "use '--' before a path that contains such a word"},
    };
    for (const auto& r : refused) {
        const CommandLineResult result = Parse(r.words);
        EXPECT_FALSE(result.ok) << ::testing::PrintToString(r.words);
        EXPECT_EQ(result.error, r.error);
    }
}

// Records named one a word, blanks and all; the command line a record
// keeps has every form of a --db password masked.
TEST(CommandLine, ImportTakesRecordsAndTheRecordedWordsHidePasswords) {
    const CommandLineResult import =
        Parse({"--db", "sqlite:runs.db", "--import", "a b.json", "spool/c.json"});
    ASSERT_TRUE(import.ok) << import.error;
    EXPECT_EQ(import.line.importFiles, (std::vector<std::string>{"a b.json", "spool/c.json"}));
    EXPECT_TRUE(import.line.configPath.empty());

    using Words = std::vector<std::string>;
    EXPECT_EQ(ArgsForRecords({"--batch", "5", "--db",
                              "postgresql://vesk:s3cr3t@floor/tests?password=s3cr3t&x=1", "--unit",
                              "SN 7", "bench.ini"}),
              (Words{"--batch", "5", "--db", "postgresql://vesk:***@floor/tests?password=***&x=1",
                     "--unit", "SN 7", "bench.ini"}));
    EXPECT_EQ(
        ArgsForRecords({"--db=odbc:Driver={SQLite3};Database=r.db;Pwd={s3;cr}}3t};", "x.ini"}),
        (Words{"--db=odbc:Driver={SQLite3};Database=r.db;Pwd=***;", "x.ini"}));
    // Only the value of --db: a unit named like a password stays.
    EXPECT_EQ(ArgsForRecords({"--unit", "password=7", "--db", "odbc:DSN=x;PASSWORD = a b"}),
              (Words{"--unit", "password=7", "--db", "odbc:DSN=x;PASSWORD = ***"}));
}

TEST(CommandLine, RefusesWhatItCannotUse) {
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--batch"},
             {"--batch", "0"},
             {"--batch", "-3"},
             {"--batch", "5s"},
             {"--batch", "99999999999"},
             {"--batch=", "x.ini"},
             {"--pairs"},
             {"--report", "r.csv"},
             {"--batch", "5", "--report"},
             {"--batch", "5", "--report="},
             {"--pairs=1", "--batch", "5"},
             {"--lines", "x.ini"},  // the front end has its own command
             {"--lines=1", "--batch", "5"},
             {"--check-flow", "x.ini"},  // the front end has its own command
             {"--check-break", "x.ini"},
             {"--check-parity", "x.ini"},
             {"--check-break=1", "--batch", "5"},
             {"--html", "r.html"},  // a page only of an unattended run
             {"--log", "l.csv", "--interval", "0"},
             {"--log", "l.csv", "--interval", "86401"},
             {"--interval", "5"},  // of nothing
             {"--interval", "5", "--unit", "SN7"},
             {"--batch", "5", "--log"},
             {"-x"},
         }) {
        const CommandLineResult r = Parse(words);
        EXPECT_FALSE(r.ok) << ::testing::PrintToString(words);
        EXPECT_FALSE(r.error.empty());
    }
    // The messages name the option and what it takes.
    EXPECT_EQ(Parse({"--batch", "0"}).error, "--batch takes a number of seconds from 1 to " +
                                                 std::to_string(kMaxBatchSeconds) + ", not '0'");
    EXPECT_EQ(Parse({"--batch", "5", "--drain"}).error, "--drain needs a number of seconds");
    EXPECT_EQ(Parse({"--batch", "5", "--html="}).error, "--html needs a file name");
    EXPECT_EQ(Parse({"--check-parity", "x.ini"}).error, "--check-parity belongs with --batch");
    const CommandLineResult unknown = Parse({"--frobnicate", "x.ini"});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "unknown option '--frobnicate'");
}

TEST(CommandLine, HelpNamesEveryOptionAndExitCode) {
    EXPECT_TRUE(Parse({"--help"}).line.help);
    EXPECT_TRUE(Parse({"-h"}).ok);
    EXPECT_TRUE(Parse({"--version"}).line.version);
    EXPECT_FALSE(Parse({"--version=1"}).ok);
    const std::string usage = UsageText("Linux");
    EXPECT_NE(usage.find("VeskTest (Linux)"), std::string::npos) << usage;
    for (const char* option : {"--demo [N]",      "--keep-demo",     "--batch SECONDS",
                               "--pairs",         "--lines",         "--report FILE",
                               "--log FILE",      "--html FILE",     "--interval SECONDS",
                               "--check-rate",    "--sweep SPEEDS",  "--unit SERIAL",
                               "--station NAME",  "--operator NAME", "--json FILE",
                               "--junit FILE",    "--db URL",        "--history",
                               "--since DATE",    "--check-flow",    "--check-break",
                               "--check-parity",  "--wiring WIRING", "--no-probe",
                               "--stall SECONDS", "--help",          "--version",
                               "--import",        "./vesktestw.ini", "--metrics FILE"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    for (const char* code :
         {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  6  ", "  7  ", "  8  "})
        EXPECT_NE(usage.find(code), std::string::npos) << code;

    // A build without the front end, the pseudo-terminals and the native
    // database back ends (vesktest.exe) says so, names ODBC for the
    // history, and has no exit code for a closed front end.
    const std::string console = UsageText("Win32", ConsoleFeatures{false, false, false});
    EXPECT_NE(console.find("VeskTest (Win32)"), std::string::npos);
    for (const char* words :
         {"The terminal front end is Linux only", "COM1..COM255",
          "(Pairs of pseudo-terminals are Linux only.)",
          "add the run to a history database through\n                   ODBC",
          "sqlite: and postgresql:// are Linux's", "or no --batch\n     was given"})
        EXPECT_NE(console.find(words), std::string::npos) << words;
    EXPECT_EQ(console.find("  1  "), std::string::npos);
    EXPECT_EQ(console.find("in the front end"), std::string::npos);
}

}  // namespace
