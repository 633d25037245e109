// The history of unattended runs in a database (--db, --history): every
// run appended as it ends, and read back as a table of past runs, the
// first-pass yield per day and the failures per port name.
//
// This is the seam between the run and the database: the run sees only
// this interface; the back ends (SQLite on the station, PostgreSQL shared
// by a floor of benches, any database through ODBC: history_store.h) keep
// the same tables (docs/unattended-runs.md): runs keyed by their id, with
// indexes on unit and on station and start time, and port_results with a
// row per port (per port and speed in a sweep). The schema carries its
// version and is created or upgraded by the tool. What is stored comes
// from the run's JSON record (stored_run.h), whoever appends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tester/report/run_record.h"
#include "tester/report/stored_run.h"

// What --history asks for: the runs of one unit, or of every unit, since
// a time.
struct HistoryQuery {
    std::string unit;      // "" for every unit
    int64_t sinceMs = -1;  // Unix ms; below 0: from the first run on
};

// What became of a run handed to the history.
enum class AppendOutcome { Stored, AlreadyStored, Failed };

struct PastRun {
    std::string started;  // RFC 3339 UTC, as Rfc3339Utc writes it
    std::string ended;
    std::string unit;
    std::string station;
    std::string operatorName;
    std::string version;
    std::string outcome;  // PASS, FAIL, ERROR, ABORTED
    int exitCode = 0;
    uint32_t ports = 0;    // configured
    uint32_t failing = 0;  // opened ports with problems
    uint32_t notOpened = 0;
    std::string runId;
    std::string summary;
};

// One day (UTC) of first-pass yield: each unit counts once, by its first
// run of the day.
struct YieldDay {
    std::string day;  // "2026-05-01"
    uint32_t units = 0;
    uint32_t passed = 0;  // units whose first run of the day passed
};

// How often one port of one station failed, over the runs asked for that
// tested it.
struct PortFailures {
    std::string station;
    std::string name;
    uint32_t runs = 0;    // runs that had the port
    uint32_t failed = 0;  // runs in which it failed (at any speed)
    uint32_t errors = 0;  // runs in which it did not open or was lost
};

struct HistoryReport {
    std::vector<PastRun> runs;           // newest first
    std::vector<YieldDay> yield;         // newest day first; empty for one unit
    std::vector<PortFailures> failures;  // most failures first; empty for one unit
};

class RunHistory {
  public:
    virtual ~RunHistory() = default;
    // The database as the messages name it, with no password:
    // "sqlite:/var/lib/vesk/runs.db", "postgresql://vesk:***@floor-db/tests".
    virtual std::string Where() const = 0;
    // Connects, creates or upgrades the tables, and leaves again: whether
    // a run's end will find the database (a run says so at its start).
    virtual bool Check(std::string& error) = 0;
    // Appends the run, its ports and a sweep's speeds in one transaction:
    // all of it or nothing. A run whose id is there already is left as it
    // is (AlreadyStored): a record brought in twice is stored once.
    virtual AppendOutcome Append(const StoredRun& run, std::string& error) = 0;
    // Every error of these three is free of the URL's passwords.
    virtual bool Read(const HistoryQuery& query, HistoryReport& report, std::string& error) = 0;
};
