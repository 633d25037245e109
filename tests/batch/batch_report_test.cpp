#include <gtest/gtest.h>

#include "tester/batch/rate_check.h"
#include "tester/batch/verdict.h"
#include "tester/report/condition_check_text.h"
#include "tester/report/final_table.h"
#include "tester/report/html_report.h"
#include "tester/report/line_check_text.h"
#include "tester/report/measure_columns.h"
#include "tester/report/sweep_report.h"
#include "tester/report/history_table.h"
#include "tester/report/json_record.h"
#include "tester/report/junit_report.h"
#include "tester/report/json_reader.h"
#include "tester/report/output_file.h"
#include "tester/report/stored_run.h"
#include "tester/report/secret_text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tester/engine/port_worker.h"

namespace {

const std::vector<std::string> kTitles = {"#",    "Name",    "Rx#",  "Tx#",  "CPS",
                                          "Err#", "ErrDesc", "Time", "State"};

// A ready row as the refresh would show it, from the counters.
BatchRow Ready(int number, const char* name, PortSnapshot v) {
    BatchRow row;
    row.ready = true;
    row.cells[0] = std::to_string(number);
    row.cells[1] = name;
    v.commErrorText = "......";
    v.lastErrorKindText = v.rxErrors || v.txErrors ? "SY" : "..";
    const RowCells cells = FormatRowCells(v);
    for (int c = kFirstRefreshedColumn; c <= kColumnState; ++c)
        row.cells[c] = cells.text[c - kFirstRefreshedColumn];
    row.values = v;
    return row;
}

PortSnapshot Moved(uint32_t rx, uint32_t tx) {
    PortSnapshot v;
    v.bytesRead = rx;
    v.blocksOk = rx / 1024;
    v.bytesWritten = tx;
    v.blocksWritten = tx / 1024;
    return v;
}

BatchRow NotOpen(int number, const char* name) {
    BatchRow row;
    row.cells[0] = std::to_string(number);
    row.cells[1] = name;
    row.cells[8] = "Not open";
    row.values.state = PortState::NotOpen;
    return row;
}

using Problems = std::vector<std::string>;

TEST(BatchVerdict, APortPassesOnlyWithDataBothWaysAndNothingElse) {
    EXPECT_EQ(PortProblems(Ready(1, "A", Moved(4096, 4096))), Problems{});

    PortSnapshot v = Moved(4096, 4096);
    v.rxErrors = 1;
    v.txErrors = 2;
    v.lineErrorCount = 3;
    v.lineErrorBits = CE_OVERRUN | CE_RXPARITY;
    v.drops = 1;
    v.blocksLost = 7;
    EXPECT_EQ(PortProblems(Ready(1, "A", v)),
              (Problems{"1 receive error", "2 send errors", "line errors O.P... 3 times",
                        "lost 1 time", "7 blocks lost"}));

    // Sending into a broken wire counts no error, but is no pass.
    EXPECT_EQ(PortProblems(Ready(1, "A", Moved(0, 8192))), Problems{"received nothing"});
    EXPECT_EQ(PortProblems(Ready(1, "A", Moved(8192, 0))), Problems{"sent nothing"});

    BatchRow missing = NotOpen(1, "COM9");
    missing.openFailure = "Permission denied";
    EXPECT_EQ(PortProblems(missing), Problems{"not opened: Permission denied"});
    BatchRow stuck = NotOpen(1, "COM9");
    stuck.values.state = PortState::NoBuffers;  // opened, but its buffers could not be had
    EXPECT_EQ(PortProblems(stuck), Problems{"not opened: no buffers for it"});
}

TEST(BatchVerdict, AMasterFailsUnlessEveryBlockCameBack) {
    PortSnapshot master = Moved(10240, 10240);  // 10 blocks sent, 10 back
    master.mode = ModeMaster;
    EXPECT_EQ(PortProblems(Ready(1, "M", master)), Problems{});
    // A stopped master lets the exchange on its way finish: a block that
    // did not come back then is missing, even the last.
    master.blocksWritten = 11;
    EXPECT_EQ(PortProblems(Ready(1, "M", master)), Problems{"1 of 11 blocks did not come back"});
    master.blocksWritten = 14;
    EXPECT_EQ(PortProblems(Ready(1, "M", master)), Problems{"4 of 14 blocks did not come back"});
}

TEST(BatchVerdict, ExitCodeNotOpenedBeatsFailuresBeatsPassed) {
    const BatchRow clean = Ready(1, "A", Moved(2048, 2048));
    PortSnapshot bad = Moved(2048, 2048);
    bad.rxErrors = 3;
    const BatchRow errors = Ready(2, "B", bad);
    const BatchRow silent = Ready(3, "C", Moved(0, 2048));
    BatchRow missing = NotOpen(4, "D");
    missing.openFailure = "No such file or directory";

    EXPECT_EQ(Summarise({clean, clean}, 2).exitCode, kBatchPassed);
    EXPECT_EQ(Summarise({clean, errors}, 2).exitCode, kBatchErrors);
    EXPECT_EQ(Summarise({clean, silent}, 2).exitCode, kBatchErrors);
    EXPECT_EQ(Summarise({clean, errors, missing}, 3).exitCode, kBatchNotOpened);

    // A configured port whose worker could not be made has no row at all.
    const BatchSummary rowless = Summarise({clean, clean}, 3);
    EXPECT_EQ(rowless.exitCode, kBatchNotOpened);
    EXPECT_EQ(rowless.notOpened, 1u);

    // Lines that never went quiet fail a run that is clean otherwise.
    DrainOutcome trickling;
    trickling.quiet = false;
    trickling.seconds = 60;
    trickling.stillReceiving = {0, 1};
    const BatchSummary drained = Summarise({clean, clean}, 2, trickling);
    EXPECT_EQ(drained.exitCode, kBatchErrors);
    EXPECT_EQ(SummaryLine(drained),
              "2 ports configured, 2 opened, 0 not opened, 0 failing: FAILED: "
              "still receiving after 60 s: ports 1, 2");

    const BatchSummary all = Summarise({clean, errors, silent, missing}, 4);
    EXPECT_EQ(all.configured, 4u);
    EXPECT_EQ(all.opened, 3u);
    EXPECT_EQ(all.notOpened, 1u);
    EXPECT_EQ(all.failing, 2u);
    EXPECT_EQ(SummaryLine(all),
              "4 ports configured, 3 opened, 1 not opened, 2 failing: FAILED: "
              "port 2 (B): 3 receive errors; port 3 (C): received nothing; "
              "port 4 (D): not opened: No such file or directory");
    EXPECT_EQ(SummaryLine(Summarise({clean}, 1)),
              "1 ports configured, 1 opened, 0 not opened, 0 failing: passed");
}

// --lines: an output line that reaches nothing fails the port and the run
// (exit code 3), and the verdict line names it; "not supported" and ports
// that were not checked fail nothing by themselves.
TEST(BatchVerdict, AFailedModemLineCheckFailsThePortAndTheRun) {
    auto checked = [](BatchRow row, LineVerdict verdict, const char* text, const char* to) {
        row.lines.checked = true;
        row.lines.verdict = verdict;
        row.lines.text = text;
        row.lines.farEnd = to;
        return row;
    };
    const BatchRow good = checked(Ready(1, "A", Moved(2048, 2048)), LineVerdict::Passed,
                                  "RTS>CTS ok, DTR>DSR ok, DTR>DCD none", "2");
    const BatchRow broken = checked(Ready(2, "B", Moved(2048, 2048)), LineVerdict::Failed,
                                    "RTS>CTS none, DTR>DSR ok, DTR>DCD ok", "1");
    const BatchRow pty = checked(Ready(3, "C", Moved(2048, 2048)), LineVerdict::NotSupported,
                                 "not supported", "loop-back");
    const BatchRow alone =
        checked(Ready(4, "D", Moved(2048, 2048)), LineVerdict::NotChecked, "far end not open", "5");

    EXPECT_EQ(PortProblems(good), Problems{});
    EXPECT_EQ(PortProblems(pty), Problems{});
    EXPECT_EQ(PortProblems(alone), Problems{});
    EXPECT_EQ(PortProblems(broken), Problems{"modem lines: RTS>CTS none, DTR>DSR ok, DTR>DCD ok"});
    EXPECT_EQ(Summarise({good, pty, alone}, 3).exitCode, kBatchPassed);
    const BatchSummary failed = Summarise({good, broken, pty, alone}, 4);
    EXPECT_EQ(failed.exitCode, kBatchErrors);
    EXPECT_EQ(failed.failing, 1u);

    EXPECT_EQ(LinesVerdictLine({good, pty, alone}),
              "lines: 3 ports, 1 passed, 0 failed, 1 not supported, 1 not checked: passed");
    EXPECT_EQ(LinesVerdictLine({good, broken, pty}),
              "lines: 3 ports, 1 passed, 1 failed, 1 not supported, 0 not checked: FAILED: "
              "port 2 (B) to port 1: RTS>CTS none, DTR>DSR ok, DTR>DCD ok");

    // The CSV gains the check's columns only when the run checked lines.
    std::vector<BatchRow> judged = {broken};
    Summarise(judged, 1);
    const std::string csv = FormatCsv(judged, kTitles);
    EXPECT_NE(csv.find(",LineErrSeen,Result,Lines,LinesResult\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",failed,\"RTS>CTS none, DTR>DSR ok, DTR>DCD ok\",failed\r\n"),
              std::string::npos)
        << csv;
    EXPECT_EQ(FormatCsv({Ready(2, "B", Moved(2048, 2048))}, kTitles).find("Lines"),
              std::string::npos);

    // The flow, break and parity checks the same way: only a failed one
    // fails; the result columns beside the measures, the words after the
    // port's result.
    auto conditioned = [](BatchRow row, ConditionCheck check, LineVerdict verdict,
                          const char* text) {
        BatchConditionCheck& c = row.conditions.of(check);
        c.checked = true;
        c.verdict = verdict;
        c.text = text;
        c.farEnd = "2";
        return row;
    };
    const char* kept =
        "port 1 kept sending for 3.0 s while port 2 did not read: RTS/CTS does "
        "not hold it off";
    const BatchRow unheld = conditioned(Ready(1, "A", Moved(2048, 2048)), ConditionCheck::Flow,
                                        LineVerdict::Failed, kept);
    const BatchRow unset =
        conditioned(Ready(2, "B", Moved(2048, 2048)), ConditionCheck::Flow, LineVerdict::NotChecked,
                    "not checked (no flow control set)");
    EXPECT_EQ(PortProblems(unheld), Problems{std::string("flow: ") + kept});
    EXPECT_EQ(PortProblems(unset), Problems{});
    EXPECT_TRUE(ConditionsFailed({unheld, unset}));
    EXPECT_FALSE(ConditionsFailed({unset}));
    EXPECT_EQ(ConditionVerdictLine({unheld, unset}, ConditionCheck::Flow),
              std::string("flow: 2 ports, 0 passed, 1 failed, 0 not supported, 1 not checked: "
                          "FAILED: port 1 (A) to port 2: ") +
                  kept);
    std::vector<BatchRow> flowRows = {unheld, unset};
    Summarise(flowRows, 2);
    const std::string flowCsv = FormatCsv(flowRows, kTitles);
    EXPECT_NE(flowCsv.find(",LineErrSeen,Flow,Result,FlowText\r\n"), std::string::npos) << flowCsv;
    EXPECT_NE(flowCsv.find(",failed,failed,port 1 kept sending for 3.0 s while"), std::string::npos)
        << flowCsv;
    EXPECT_NE(FormatTable({unheld, unset}, kTitles).find("LineErrSeen        Flow\n"),
              std::string::npos);
}

TEST(RateCheck, TheLineRateAndWhereItsToleranceEnds) {
    // Start, data, parity, stop: 8N1 and 7E1 take 10 bits, 8E2 12, 5N1.5 7.5.
    EXPECT_EQ(CharacterBits(8, NOPARITY, ONESTOPBIT), 10.0);
    EXPECT_EQ(CharacterBits(7, EVENPARITY, ONESTOPBIT), 10.0);
    EXPECT_EQ(CharacterBits(8, EVENPARITY, TWOSTOPBITS), 12.0);
    EXPECT_EQ(CharacterBits(5, NOPARITY, ONE5STOPBITS), 7.5);
    DCB line{};
    line.BaudRate = 9600;
    line.ByteSize = 5;
    line.Parity = NOPARITY;
    line.StopBits = ONE5STOPBITS;
    EXPECT_EQ(LineBytesPerSecond(line), 1280.0);

    // 3% either way passes; beyond twice the rate the line is not judged.
    const struct {
        double measured;
        RateVerdict verdict;
    } cases[] = {{969.9, RateVerdict::Slow},    {970.1, RateVerdict::Passed},
                 {1029.9, RateVerdict::Passed}, {1030.1, RateVerdict::Fast},
                 {2000.0, RateVerdict::Fast},   {2000.1, RateVerdict::NotPaced},
                 {0.0, RateVerdict::Slow}};
    for (const auto& c : cases)
        EXPECT_EQ(JudgeRate(10000, 1000.0, c.measured).verdict, c.verdict) << c.measured;
    EXPECT_EQ(JudgeRate(0, 0.0, 50.0).verdict, RateVerdict::NotMeasured) << "no speed set";

    EXPECT_EQ(RateProblem(JudgeRate(115200, 11520, 10368)),
              "received 10368 B/s, 10.0% below the line's 11520 B/s");
    EXPECT_EQ(RateProblem(JudgeRate(115200, 11520, 12672)),
              "received 12672 B/s, 10.0% above the line's 11520 B/s");
    for (RateVerdict quiet : {RateVerdict::Passed, RateVerdict::NotPaced, RateVerdict::HalfDuplex,
                              RateVerdict::NotChecked}) {
        RateCheck check;
        check.verdict = quiet;
        EXPECT_EQ(RateProblem(check), "") << RateVerdictText(quiet);
    }
}

// The rate check in a run's verdict, table and CSV; the round trips of the
// masters beside it.
TEST(RateCheck, AVerdictFailsPortsOffTheirRateAndNamesThoseNotPaced) {
    BatchRow slow = Ready(1, "A", Moved(4096, 4096));
    slow.rate = JudgeRate(115200, 11520, 5760);
    BatchRow free = Ready(2, "B", Moved(4096, 4096));
    free.rate = JudgeRate(115200, 11520, 1e6);
    BatchRow right = Ready(3, "C", Moved(4096, 4096));
    right.rate = JudgeRate(115200, 11520, 11500);

    EXPECT_EQ(PortProblems(free), Problems{});
    // A serial device has a line rate whatever the ratio: a UART clocked
    // four times too fast is judged. One whose driver quietly set another
    // speed fails on its settings, and on the rate asked for.
    BatchRow fastUart = Ready(2, "B", Moved(4096, 4096));
    fastUart.rate = JudgeRate(115200, 11520, 4 * 11520, true);
    EXPECT_EQ(PortProblems(fastUart),
              Problems{"received 46080 B/s, 300.0% above the line's 11520 B/s"});
    PortSnapshot clipped = Moved(4096, 4096);
    clipped.settingsRefused = ERROR_INVALID_PARAMETER;
    clipped.speedSubstituted = true;
    clipped.baudAsked = 921600;
    clipped.baudSet = 115200;
    BatchRow slowUart = Ready(1, "A", clipped);
    slowUart.rate = JudgeRate(921600, 92160, 11520, true);
    EXPECT_EQ(PortProblems(slowUart),
              (Problems{"the driver set 115200 bit/s for 921600",
                        "received 11520 B/s, 87.5% below the line's 92160 B/s"}));
    const BatchSummary s = Summarise({slow, free, right}, 3);
    EXPECT_EQ(s.exitCode, kBatchErrors);
    EXPECT_EQ(SummaryLine(s),
              "3 ports configured, 3 opened, 0 not opened, 1 failing: FAILED: port 1 (A): "
              "received 5760 B/s, 50.0% below the line's 11520 B/s; not a paced line: ports 2");
    EXPECT_EQ(SummaryLine(Summarise({free, right}, 2)),
              "2 ports configured, 2 opened, 0 not opened, 0 failing: passed; not a paced line: "
              "ports 1");

    PortSnapshot m = Moved(2048, 2048);
    m.mode = ModeMaster;
    BatchRow master = Ready(4, "M", m);
    master.values.roundTrips = LatencySummary{2, 1500, 1500, 178204, 178204};
    PortSnapshot sl = Moved(2048, 2048);
    sl.mode = ModeSlave;
    const std::string csv = FormatCsv({right, master, Ready(5, "S", sl)}, kTitles);
    std::istringstream lines(csv);
    std::string header, first, second, third;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_EQ(header,
              "#,Name,Rx#,Tx#,CPS,Err#,ErrDesc,Time,State,Drops,Lost,LineErr,LineErrSeen,RttMinMs,"
              "RttP50Ms,RttP99Ms,RttMaxMs,RateExpected,RateMeasured,RateRatio,RateCheck,Result\r");
    EXPECT_NE(first.find(",......,,,,,11520.0,11500.0,0.998,passed,passed\r"), std::string::npos)
        << first;
    EXPECT_NE(second.find(",......,1.500,1.500,178.204,178.204,,,,,passed\r"), std::string::npos)
        << second;
    EXPECT_NE(third.find(",......,,,,,,,,,passed\r"), std::string::npos) << third;
}

TEST(Sweep, AVerdictPerSpeedAndOneForTheSweep) {
    SweepStep good;
    good.baudRate = 9600;
    good.rows = {Ready(1, "A", Moved(1024, 1024))};
    good.summary = Summarise(good.rows, 1);
    SweepStep bad = good;
    bad.baudRate = 19200;
    bad.rows[0].rate = JudgeRate(19200, 1920, 960);
    bad.summary = Summarise(bad.rows, 1);

    EXPECT_EQ(SweepStepLine(good), "9600: passed");
    EXPECT_EQ(SweepStepLine(bad),
              "19200: FAILED: port 1 (A): received 960 B/s, 50.0% below "
              "the line's 1920 B/s");
    EXPECT_EQ(SweepSummaryLine({good, good}), "2 speeds swept, 2 passed: passed");
    EXPECT_EQ(SweepExitCode({good, good}), kBatchPassed);
    EXPECT_EQ(SweepSummaryLine({good, bad, bad}),
              "3 speeds swept, 1 passed, 2 failed: FAILED: 19200, 19200");
    EXPECT_EQ(SweepExitCode({good, bad}), kBatchErrors);
    SweepStep missing = good;
    missing.rows.push_back(NotOpen(2, "B"));
    missing.summary = Summarise(missing.rows, 2);
    EXPECT_EQ(SweepExitCode({bad, missing}), kBatchNotOpened);
    EXPECT_EQ(SweepExitCode({}), kBatchErrors) << "nothing swept is no pass";

    const std::string csv = FormatSweepCsv({good, bad}, kTitles);
    EXPECT_EQ(csv.substr(0, csv.find('\r')),
              "BaudRate,#,Name,Rx#,Tx#,CPS,Err#,ErrDesc,Time,State,Drops,Lost,LineErr,LineErrSeen,"
              "RateExpected,RateMeasured,RateRatio,RateCheck,Result");
    EXPECT_NE(csv.find("\n9600,1,A,"), std::string::npos);
    EXPECT_NE(csv.find("\n19200,1,A,"), std::string::npos);
    EXPECT_NE(csv.find(",1920.0,960.0,0.500,too slow,failed\r\n"), std::string::npos) << csv;
}

// Splits a table line at blanks.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

TEST(BatchTable, OneRowPerLineWithTheListsCellTexts) {
    PortSnapshot running = Moved(72704, 73728);
    running.rate = 11520;
    running.elapsedMs = 3723000;
    running.rxRunning = running.txRunning = 1;
    const std::vector<BatchRow> rows = {Ready(1, "/dev/pts/3", running), NotOpen(2, "/dev/ttyS9")};
    const std::string table = FormatTable(rows, kTitles);

    std::istringstream in(table);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::string> titles = kTitles;
    titles.insert(titles.end(), {"Drops", "Lost", "LineErr", "LineErrSeen"});
    EXPECT_EQ(Words(lines[0]), titles);
    EXPECT_EQ(
        Words(lines[1]),
        (std::vector<std::string>{"1", "/dev/pts/3", "72704/71", "73728/72", "11520", "0/0",
                                  "....../../0000", "01:02:03", "Rx/Tx", "0", "0", "0", "......"}));
    EXPECT_EQ(Words(lines[2]), (std::vector<std::string>{"2", "/dev/ttyS9", "Not", "open"}));
    // Right-aligned columns: every line is as long as the header.
    EXPECT_EQ(lines[1].size(), lines[0].size());
    EXPECT_EQ(lines[2].size(), lines[0].size());
}

TEST(BatchTable, CsvQuotesOnlyWhatNeedsIt) {
    BatchRow odd = NotOpen(1, "COM3=a,b");
    odd.cells[1] = "say \"hi\", twice";
    std::vector<BatchRow> rows = {odd, Ready(2, "/dev/pts/4", Moved(1024, 1024))};
    Summarise(rows, 2);
    const std::string csv = FormatCsv(rows, kTitles);
    EXPECT_EQ(csv,
              "#,Name,Rx#,Tx#,CPS,Err#,ErrDesc,Time,State,Drops,Lost,LineErr,LineErrSeen,Result\r\n"
              "1,\"say \"\"hi\"\", twice\",,,,,,,Not open,,,,,not opened\r\n"
              "2,/dev/pts/4,1024/1,1024/1,0,0/0,....../../0000,00:00:00,,0,0,0,......,passed\r\n");
}

TEST(BatchTable, ProgressCountsOnlyReadyPorts) {
    PortSnapshot a = Moved(1000, 2000);
    a.rxErrors = 1;
    a.rxRunning = 1;
    const std::string line =
        ProgressLine(10, 30, {Ready(1, "A", a), Ready(2, "B", Moved(500, 0)), NotOpen(3, "C")});
    EXPECT_EQ(line, "10/30 s: 1 ports running, 1500 bytes received, 2000 sent, 1 errors");
}

// A night at one sample a second is more than a chart can draw: it is cut
// into runs of samples, yet no mark may be lost, and a mark stays where
// in the night it happened.
TEST(HtmlReport, ALongNightIsDrawnInBoundedPointsWithEveryMark) {
    std::vector<LogSample> night;
    PortSnapshot v;
    for (uint32_t s = 0; s < 43200; ++s) {
        LogSample sample;
        sample.unixSeconds = 1700000000 + s;
        sample.elapsedMs = s * 1000;
        PortSample port;
        port.name = "/dev/ttyUSB0";
        port.ready = true;
        if (s == 30000) ++v.rxErrors;  // three quarters of the way
        if (s == 36000) ++v.txErrors;
        v.bytesRead = s * 11520;
        port.values = v;
        port.rxRate = 11520;
        port.lineErrors = s == 21600 ? "..P..." : "......";
        sample.ports.push_back(port);
        night.push_back(sample);
    }
    HtmlReport report;
    report.titles = kTitles;
    report.rows = {Ready(1, "/dev/ttyUSB0", Moved(1000, 1000))};
    report.samples = &night;
    const std::string page = FormatHtmlReport(report);

    const size_t points = page.find("points=\"");
    ASSERT_NE(points, std::string::npos);
    const std::string list = page.substr(points + 8, page.find('"', points + 8) - points - 8);
    size_t count = 0;
    for (char c : list)
        count += c == ',';
    EXPECT_LE(count, kMaxChartPoints);
    EXPECT_GT(count, kMaxChartPoints / 2);

    // Two error marks and one line-error mark, each at its time: x runs
    // from 70 to 744 over the night.
    auto markX = [&](const std::string& cls, size_t from) {
        const size_t at = page.find("class=\"mark " + cls + "\"", from);
        if (at == std::string::npos) return std::make_pair(-1.0, at);
        const size_t tag = page.rfind('<', at);
        const std::string x = cls == "line-errors" ? "x=\"" : "d=\"M";
        const size_t value = page.find(x, tag) + x.size();
        return std::make_pair(std::stod(page.substr(value)), at);
    };
    const auto first = markX("errors", 0);
    const auto second = markX("errors", first.second + 1);
    EXPECT_NEAR(first.first, 70 + 674.0 * 30000 / 43199, 2.0);
    EXPECT_NEAR(second.first, 70 + 674.0 * 36000 / 43199, 2.0);
    EXPECT_EQ(markX("errors", second.second + 1).first, -1.0);
    EXPECT_NEAR(markX("line-errors", 0).first + 4, 70 + 674.0 * 21600 / 43199, 2.0);
    EXPECT_NE(page.find("line errors ..P..."), std::string::npos);
    EXPECT_EQ(page.find("class=\"mark drops\""), std::string::npos);
}

// The run's records: times, identifiers, the JSON record, the JUnit file,
// the files written whole and the history's table.

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(RunRecord, TimesAreRfc3339UtcAndReadBack) {
    EXPECT_EQ(Rfc3339Utc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(Rfc3339Utc(1772260200123), "2026-02-28T06:30:00.123Z");
    EXPECT_EQ(Rfc3339Utc(1709251199999), "2024-02-29T23:59:59.999Z");
    // Every 3 days and 7 hours over two centuries, leap days included.
    for (int64_t ms = 0; ms < int64_t{6311520000000}; ms += int64_t{285480000} + 17) {
        int64_t back = -1;
        ASSERT_TRUE(ParseUtcTime(Rfc3339Utc(ms), back)) << Rfc3339Utc(ms);
        ASSERT_EQ(back, ms) << Rfc3339Utc(ms);
    }
    int64_t ms = 0;
    EXPECT_TRUE(ParseUtcTime("2026-05-01", ms));
    EXPECT_EQ(ms, 1777593600000);
    EXPECT_TRUE(ParseUtcTime("2026-05-01T06:00:00.5Z", ms));
    EXPECT_EQ(ms, 1777615200500);
    for (const char* refused :
         {"2025-02-29", "2026-13-01", "2026-04-31", "2026-05-01T24:00:00Z", "2026-05-01T06:00:00",
          "2026-05-01T06:00:00.Z", "2026-5-1", "2026-05-01Z", "2026-05-01T06:00Z", ""})
        EXPECT_FALSE(ParseUtcTime(refused, ms)) << refused;

    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewRunId();
        ASSERT_TRUE(std::regex_match(
            id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

RunRecord RecordOf(std::vector<BatchRow> rows, std::vector<SweepStep> steps = {}) {
    RunSettings settings;
    settings.byteSize = 8;
    settings.rateTolerance = kRateTolerance;
    settings.notPacedRatio = kNotPacedRatio;
    settings.checkRate = true;
    BatchSummary summary = Summarise(rows, static_cast<uint32_t>(rows.size()));
    RunRecord r =
        MakeRunRecord(settings, 1772260200000, rows, summary, steps, summary.exitCode, false);
    r.endedMs = r.startedMs + 7250;
    r.tags = RunTags{"SN.7", "bench 3", "Ana"};
    return r;
}

TEST(RunRecord, JsonHoldsEachPortsCountersAndTheChecksThatRan) {
    PortSnapshot master = Moved(10240, 10240);
    master.mode = ModeMaster;
    master.roundTrips = LatencySummary{10, 161100, 162400, 201250, 201300};
    BatchRow first = Ready(1, "/dev/ttyS0", master);
    first.rate.verdict = RateVerdict::HalfDuplex;
    PortSnapshot odd = Moved(20480, 20480);
    odd.rxErrors = 2;
    BatchRow second = Ready(2, "COM\"2\"\x01\xe9", odd);  // a quote, a control, Latin-1
    second.rate = JudgeRate(115200, 11520, 10000);
    BatchRow third = NotOpen(3, "/dev/ttyUSB9");
    third.openFailure = "No such file or directory";
    const RunRecord r = RecordOf({first, second, third});
    EXPECT_EQ(r.outcome, RunOutcome::Error) << "a port did not open";
    const std::string json = FormatJsonRecord(r);

    EXPECT_NE(json.find("\"schema_version\": 1,"), std::string::npos);
    EXPECT_NE(json.find("\"started\": \"2026-02-28T06:30:00.000Z\""), std::string::npos);
    EXPECT_NE(json.find("\"duration\": {\"value\": 7.250, \"unit\": \"s\"}"), std::string::npos);
    EXPECT_NE(json.find("\"outcome\": \"ERROR\",\n    \"exit_code\": 4,"), std::string::npos);
    EXPECT_NE(json.find("\"name\": \"COM\\\"2\\\"\\u0001\\u00e9\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"reasons\": [\"2 receive errors\", \"received 10000 B/s, 13.2% below "
                        "the line's 11520 B/s\"]"),
              std::string::npos)
        << json;
    // The round trips on the master alone, in milliseconds.
    EXPECT_EQ(Occurrences(json, "\"round_trips\""), 1u);
    EXPECT_NE(json.find("\"p99\": {\"value\": 201.250, \"unit\": \"ms\"}"), std::string::npos);
    // The rate with the limits it was judged by.
    EXPECT_NE(json.find("\"outcome\": \"FAIL\",\n          \"result\": \"too slow\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"low\": {\"value\": 11174.4, \"unit\": \"B/s\"},\n            "
                        "\"high\": {\"value\": 11865.6, \"unit\": \"B/s\"},\n            "
                        "\"tolerance\": {\"value\": 3.0, \"unit\": \"%\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"outcome\": \"NOT_JUDGED\",\n          \"result\": \"half duplex\""),
              std::string::npos);
    EXPECT_NE(json.find("\"state\": \"not open\",\n      \"open_failure\": \"No such file or "
                        "directory\"\n    }"),
              std::string::npos)
        << json;
    EXPECT_EQ(Occurrences(json, "\"counters\""), 2u) << "none for a port that did not open";
    EXPECT_EQ(json.find("\n  \"sweep\": ["), std::string::npos) << "no sweep ran";
    EXPECT_EQ(json.back(), '\n');
    EXPECT_EQ(Occurrences(json, "{"), Occurrences(json, "}"));
}

TEST(RunRecord, JunitNamesEveryCaseOnceAndCountsThem) {
    SweepStep slow;
    slow.baudRate = 9600;
    slow.rows = {Ready(1, "A", Moved(4096, 4096)), Ready(2, "A", Moved(4096, 4096))};
    slow.summary = Summarise(slow.rows, 2);
    SweepStep fast;
    fast.baudRate = 19200;
    PortSnapshot lost = Moved(4096, 4096);
    lost.drops = 1;
    fast.rows = {Ready(1, "A", Moved(4096, 0)), Ready(2, "A", lost)};
    DrainOutcome drain;
    drain.quiet = false;
    drain.seconds = 60;
    drain.stillReceiving = {0};
    fast.summary = Summarise(fast.rows, 2, drain);
    const RunRecord r = RecordOf(fast.rows, {slow, fast});
    EXPECT_EQ(r.outcome, RunOutcome::Fail);
    const std::string xml = FormatJunitReport(r);

    // Two ports of one name at two speeds, and what failed the second
    // speed as a whole.
    // No skipped count on <testsuites>: Jenkins' schema refuses one there.
    EXPECT_NE(xml.find("<testsuites name=\"vesktest\" tests=\"5\" failures=\"2\" errors=\"1\" "
                       "time=\"7.250\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testsuite name=\"vesktest.SN_7\" tests=\"5\""), std::string::npos);
    EXPECT_NE(xml.find("timestamp=\"2026-02-28T06:30:00\" hostname=\"bench 3\""),
              std::string::npos);
    std::set<std::string> names;
    const std::regex testCase("<testcase classname=\"vesktest.SN_7\" name=\"([^\"]*)\"");
    for (std::sregex_iterator it(xml.begin(), xml.end(), testCase), end; it != end; ++it)
        EXPECT_TRUE(names.insert((*it)[1]).second) << "twice: " << (*it)[1];
    EXPECT_EQ(names, (std::set<std::string>{"port 1 (A) at 9600 bit/s", "port 2 (A) at 9600 bit/s",
                                            "port 1 (A) at 19200 bit/s",
                                            "port 2 (A) at 19200 bit/s", "run at 19200 bit/s"}));
    EXPECT_NE(xml.find("<failure message=\"sent nothing\" type=\"failure\">port 1 (A): sent "
                       "nothing</failure>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<error message=\"lost 1 time\" type=\"error\">"), std::string::npos);
    EXPECT_NE(xml.find("<failure message=\"still receiving after 60 s: ports 1\""),
              std::string::npos);
    EXPECT_NE(xml.find("<property name=\"unit\" value=\"SN.7\"/>"), std::string::npos);

    // A run stopped 0.4 s into its test: the port that moved nothing is
    // not tested (its silence is shorter than the stall limit), the one
    // with errors failed until then, and the run is an error of its own.
    std::vector<BatchRow> rows = {Ready(1, "A", PortSnapshot()), Ready(2, "B", Moved(0, 1024)),
                                  NotOpen(3, "C")};
    rows[1].values.rxErrors = 2;
    MarkUntested(rows, true, 400, 2000);
    BatchSummary summary = Summarise(rows, 3);
    MarkAborted(summary, 400, 5000);
    EXPECT_EQ(summary.exitCode, kBatchAborted);
    EXPECT_EQ(SummaryLine(summary),
              "3 ports configured, 2 opened, 1 not opened, 1 failing, 1 not tested: aborted after "
              "0.4 s of 5 s, until then FAILED: port 2 (B): 2 receive errors, received nothing; "
              "port 3 (C): not opened");
    RunRecord stopped = RecordOf(rows);
    stopped.summary = summary;
    EXPECT_EQ(RunOutcomeOf(stopped), RunOutcome::Aborted);
    const std::string untested = FormatJunitReport(stopped);
    EXPECT_NE(untested.find("tests=\"4\" failures=\"1\" errors=\"2\" skipped=\"1\""),
              std::string::npos)
        << untested;
    EXPECT_NE(untested.find("<skipped message=\"not tested: the run was stopped before the port "
                            "was tested\"/>"),
              std::string::npos);
    EXPECT_NE(untested.find("name=\"run aborted\" time=\"0.000\">\n      <error message=\"aborted "
                            "after 0.4 s of 5 s\" type=\"aborted\">"),
              std::string::npos)
        << untested;
    // Stopped before the test began: nothing to judge on any open port.
    rows = {Ready(1, "A", Moved(1024, 1024))};
    MarkUntested(rows, false, 0, 2000);
    EXPECT_EQ(Summarise(rows, 1).notTested, 1u);
    EXPECT_EQ(PortVerdictOf(rows[0]), PortVerdict::Skipped);

    EXPECT_EQ(XmlEscaped("a<b>&\"c'\n\x01\xe9\xc3\xa9"),
              "a&lt;b&gt;&amp;&quot;c&apos;&#10;\xEF\xBF\xBD\xC3\xA9\xC3\xA9");
}

TEST(HtmlReport, TheHeaderNamesTheUnitStationAndOperator) {
    HtmlReport page;
    page.rows = {Ready(1, "A", Moved(4096, 4096))};
    page.summary = Summarise(page.rows, 1);
    EXPECT_EQ(FormatHtmlReport(page).find("class=\"tags\""), std::string::npos) << "none given";
    page.tags = RunTags{"SN<1042>", "bench-3", "Ana"};
    EXPECT_NE(FormatHtmlReport(page).find(
                  "<p class=\"tags\">Unit SN&lt;1042&gt;, station bench-3, operator Ana</p>"),
              std::string::npos);
    page.tags = RunTags{"", "bench-3", ""};
    EXPECT_NE(FormatHtmlReport(page).find("<p class=\"tags\">Station bench-3</p>"),
              std::string::npos);
}

TEST(OutputFile, ReplacesTheFileWholeAndLeavesNoTemporary) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesk-output-" + NewRunId());
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "run.json").string();
    std::ofstream(path) << "the old record, longer than the new one";
    std::string error;
    ASSERT_TRUE(WriteFileWhole(path, "{}\n", "tag", error)) << error;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    EXPECT_EQ(text.str(), "{}\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(WriteFileWhole((dir / "no" / "such" / "run.json").string(), "{}", "tag", error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

// Every form of a password --db takes is masked, the rest kept as written;
// what a driver says back loses the password in every spelling given.
TEST(SecretText, PasswordsOfUrlsAndConnectionStringsAreMasked) {
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"postgresql://vesk:s3cr3t@floor-db:5433/tests",
         "postgresql://vesk:***@floor-db:5433/tests"},
        {"postgres://vesk:p%40ss@h1,h2/tests?password=again&sslmode=require",
         "postgres://vesk:***@h1,h2/tests?password=***&sslmode=require"},
        {"postgresql://vesk@/tests?host=/run/pg&Password=s3cr3t#x",
         "postgresql://vesk@/tests?host=/run/pg&Password=***#x"},
        {"postgresql://floor/tests?host=/tmp/a:b@c", "postgresql://floor/tests?host=/tmp/a:b@c"},
        {"odbc:Driver={PostgreSQL Unicode};Server=floor;Uid=vesk;PWD=s3cr3t;Database=tests",
         "odbc:Driver={PostgreSQL Unicode};Server=floor;Uid=vesk;PWD=***;Database=tests"},
        {"odbc:DSN=floor; pwd = {a;b}}c} ;Password=x y", "odbc:DSN=floor; pwd = *** ;Password=***"},
        {"odbc:Driver=SQLite3;Database=/tmp/pwd=1.db",
         "odbc:Driver=SQLite3;Database=/tmp/pwd=1.db"},
        {"sqlite:/var/lib/vesk/runs.db", "sqlite:/var/lib/vesk/runs.db"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskSecrets(c.given), c.shown) << c.given;
    EXPECT_EQ(SecretsIn("odbc:DSN=f;PWD={a;b}}c}"),
              (std::vector<std::string>{"{a;b}}c}", "a;b}c"}));
    EXPECT_EQ(SecretsIn("postgresql://u:p%40ss@h/d"), (std::vector<std::string>{"p%40ss", "p@ss"}));
    EXPECT_EQ(RedactSecrets("FATAL: login for p@ss refused (p@ss)",
                            SecretsIn("postgresql://u:p%40ss@h/d")),
              "FATAL: login for *** refused (***)");
}

// A record read back is held to what the writer makes: anything else is
// refused in words, never half taken.
TEST(StoredRun, ARecordIsReadBackOrRefusedInWords) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(
        ParseJson("{\"a\": [1, -2.5e3, \"\\u00e9\\ud83d\\ude00\\n\", null, true]} ", v, error))
        << error;
    EXPECT_EQ(v["a"].items[2].text, "\xc3\xa9\xf0\x9f\x98\x80\n");
    EXPECT_EQ(v["a"].items[1].text, "-2.5e3");
    EXPECT_TRUE(v["b"]["c"].IsNull()) << "a path that is not there reads as null";
    for (const char* bad : {"", "{", "{\"a\" 1}", "[1,]", "\"\\ud83d\"", "01", "{} x", "\"a\x01\""})
        EXPECT_FALSE(ParseJson(bad, v, error)) << bad;
    EXPECT_FALSE(ParseJson(std::string(100, '[') + std::string(100, ']'), v, error));
    EXPECT_NE(error.find("nested too deep"), std::string::npos) << error;

    StoredRun run;
    EXPECT_FALSE(ReadStoredRun("not json", run, error));
    EXPECT_EQ(error.rfind("not JSON: ", 0), 0u) << error;
    EXPECT_FALSE(ReadStoredRun("{\"schema_version\": 2, \"run\": {}}", run, error));
    EXPECT_NE(error.find("use a newer vesktest"), std::string::npos) << error;
    EXPECT_FALSE(ReadStoredRun("{\"schema_version\": 1, \"run\": {\"id\": \"x\"}, \"ports\": []}",
                               run, error));
    EXPECT_NE(error.find("not a whole run record"), std::string::npos) << error;

    // A record the program wrote: every column of its run and ports.
    RunRecord record = RecordOf({Ready(1, "A", Moved(4096, 4096)), NotOpen(2, "B")});
    record.commandLine = "vesktest --batch 7";
    ASSERT_TRUE(ReadStoredRun(FormatJsonRecord(record), run, error)) << error;
    EXPECT_EQ(run.id, record.runId);
    EXPECT_EQ(run.run.size(), 21u);
    ASSERT_EQ(run.ports.size(), 2u);
    EXPECT_EQ(run.ports[0].size(), 31u);
    const std::map<std::string, std::string> columns(run.run.begin(), run.run.end());
    EXPECT_EQ(columns.at("started"), "2026-02-28T06:30:00.000Z");
    EXPECT_EQ(columns.at("test_ran_ms"), "0");
    EXPECT_EQ(columns.at("outcome"), "ERROR");
    EXPECT_EQ(columns.at("exit_code"), "4");
    EXPECT_EQ(columns.at("command_line"), "vesktest --batch 7");
    EXPECT_EQ(columns.at("settings").front(), '{');
    const std::map<std::string, std::string> port(run.ports[1].begin(), run.ports[1].end());
    EXPECT_EQ(port.at("name"), "B");
    EXPECT_EQ(port.at("outcome"), "ERROR");
    EXPECT_EQ(port.at("frame"), "8N1");
    EXPECT_EQ(port.at("checks"), "{}");

    // The order of exit codes once an output fails.
    EXPECT_EQ(WithOutputFailure(kBatchAborted, kBatchHistoryFailed), kBatchAborted);
    EXPECT_EQ(WithOutputFailure(kBatchAborted, kBatchOutputFailed), kBatchOutputFailed);
    EXPECT_EQ(WithOutputFailure(kBatchErrors, kBatchHistoryFailed), kBatchHistoryFailed);
    EXPECT_EQ(WithOutputFailure(kBatchOutputFailed, kBatchHistoryFailed), kBatchOutputFailed);
}

TEST(HistoryTable, RunsNewestFirstThenYieldAndFailuresPerPort) {
    HistoryQuery query;
    EXPECT_EQ(FormatHistory(query, HistoryReport()), "No runs.\n");
    HistoryReport report;
    PastRun run;
    run.started = "2026-05-01T22:10:05.123Z";
    run.ended = "2026-05-01T22:11:05.623Z";
    run.unit = "SN-1042";
    run.station = "bench-3";
    run.outcome = "FAIL";
    run.exitCode = 3;
    run.ports = 8;
    run.failing = 1;
    run.runId = "id";
    report.runs = {run};
    report.yield = {YieldDay{"2026-05-01", 3, 2}};
    report.failures = {PortFailures{"bench-3", "/dev/ttyUSB0", 4, 1, 1},
                       PortFailures{"bench-4", "/dev/ttyUSB0", 2, 0, 0}};
    const std::string text = FormatHistory(query, report);
    EXPECT_NE(text.find("1 run, newest first"), std::string::npos) << text;
    EXPECT_NE(text.find("\n2026-05-01 22:10:05  SN-1042  bench-3            FAIL        3      8  "
                        "      1          0    61           id\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n2026-05-01      3       2  66.7%\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nbench-3  /dev/ttyUSB0     4       1       1   50.0%\n"
                        "bench-4  /dev/ttyUSB0     2       0       0  100.0%\n"),
              std::string::npos)
        << text;
    // A line break or an escape sequence stored in a text stays in its cell.
    report.runs[0].operatorName = "Ana\nB\x1b[2J\xc2\x85";
    EXPECT_NE(FormatHistory(query, report).find("  bench-3  Ana\\nB\\x1b[2J\\u0085  FAIL"),
              std::string::npos)
        << FormatHistory(query, report);
    query.unit = "SN-1042";
    EXPECT_EQ(FormatHistory(query, report).find("yield"), std::string::npos);
}

}  // namespace
