#include "tester/report/history_store.h"

#include <functional>

#include "tester/engine/port_worker.h"
#include "tester/report/json_record.h"
#include "tester/report/sql_session.h"
#include "tester/session/row_texts.h"

namespace {

using Statements = std::vector<std::string>;

// The tables of each schema version, as steps from the one before: a
// database of version N gets the steps after N, in one transaction.
// {T} and {J} are the dialect's time and JSON types.
const std::vector<Statements>& SchemaSteps() {
    static const std::vector<Statements> steps = {
        {
            "CREATE TABLE runs ("
            " id TEXT PRIMARY KEY,"
            " started {T} NOT NULL, ended {T} NOT NULL,"
            " station TEXT NOT NULL, operator TEXT NOT NULL, unit TEXT NOT NULL,"
            " tool TEXT NOT NULL, version TEXT NOT NULL, command_line TEXT NOT NULL,"
            " settings {J} NOT NULL, wiring TEXT NOT NULL,"
            " outcome TEXT NOT NULL, exit_code INTEGER NOT NULL,"
            " summary TEXT NOT NULL, reasons TEXT NOT NULL,"
            " ports_configured INTEGER NOT NULL, ports_opened INTEGER NOT NULL,"
            " ports_not_opened INTEGER NOT NULL, ports_failing INTEGER NOT NULL)",
            "CREATE INDEX runs_unit_started ON runs (unit, started)",
            "CREATE INDEX runs_station_started ON runs (station, started)",
            "CREATE INDEX runs_started ON runs (started)",
            "CREATE TABLE port_results ("
            " run_id TEXT NOT NULL REFERENCES runs (id) ON DELETE CASCADE,"
            " step INTEGER NOT NULL, port_index INTEGER NOT NULL,"
            " name TEXT NOT NULL, kind TEXT NOT NULL, mode TEXT NOT NULL,"
            " baud_rate BIGINT NOT NULL, frame TEXT NOT NULL, block_size INTEGER NOT NULL,"
            " outcome TEXT NOT NULL, result TEXT NOT NULL, reasons TEXT NOT NULL,"
            " rx_bytes BIGINT NOT NULL, rx_blocks BIGINT NOT NULL,"
            " tx_bytes BIGINT NOT NULL, tx_blocks BIGINT NOT NULL, rate BIGINT NOT NULL,"
            " rx_errors BIGINT NOT NULL, tx_errors BIGINT NOT NULL,"
            " line_error_reads BIGINT NOT NULL, line_errors_seen TEXT NOT NULL,"
            " drops BIGINT NOT NULL, blocks_lost BIGINT NOT NULL, elapsed_ms BIGINT NOT NULL,"
            " checks {J} NOT NULL,"
            " PRIMARY KEY (run_id, step, port_index))",
            "CREATE INDEX port_results_name ON port_results (name)",
        },
    };
    return steps;
}

std::string WithTypes(std::string sql, const SqlDialect& dialect) {
    for (const auto& [token, type] :
         {std::pair<std::string, std::string>{"{T}", dialect.timeType},
          std::pair<std::string, std::string>{"{J}", dialect.jsonType}}) {
        for (size_t at; (at = sql.find(token)) != std::string::npos;)
            sql.replace(at, token.size(), type);
    }
    return sql;
}

std::string Lines(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += (joined.empty() ? "" : "\n") + text;
    return joined;
}

std::string Number(uint64_t value) {
    return std::to_string(value);
}

// A count as the database hands it back (text, from either engine). Someone
// else's table or a hand edit can hold anything there: a cell that is not a
// plain number reads as 0 rather than ending the program.
bool ReadNumber(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

uint32_t Count(const std::string& text) {
    uint32_t value = 0;
    return ReadNumber(text, value) ? value : 0;
}

// What the program knows of the schema's version in the database: 0 for
// none yet.
bool StoredVersion(SqlSession& db, int& version, std::string& error) {
    SqlRows rows;
    if (!db.Run(db.Dialect().tableExists, {"vesktest_schema"}, &rows, error)) return false;
    version = 0;
    if (rows.empty() || rows[0].empty() || rows[0][0] == "0") return true;
    rows.clear();
    if (!db.Run("SELECT max(version) FROM vesktest_schema", {}, &rows, error)) return false;
    if (rows.empty() || rows[0].empty() || rows[0][0].empty()) return true;
    uint32_t stored = 0;
    if (!ReadNumber(rows[0][0], stored)) {
        error = "its vesktest_schema table holds \"" + rows[0][0] + "\", not a version number";
        return false;
    }
    version = static_cast<int>(stored);
    return true;
}

std::string NewerSchema(int version) {
    return "its tables are of version " + std::to_string(version) +
           ", newer than this vesktest's " + std::to_string(kHistorySchemaVersion) +
           ": use a newer vesktest";
}

// Creates or upgrades the tables, inside the caller's transaction.
bool EnsureSchema(SqlSession& db, std::string& error) {
    const SqlDialect& d = db.Dialect();
    if (*d.schemaLock && !db.Run(d.schemaLock, {}, nullptr, error)) return false;
    int version = 0;
    if (!StoredVersion(db, version, error)) return false;
    if (version > kHistorySchemaVersion) {
        error = NewerSchema(version);
        return false;
    }
    if (version == kHistorySchemaVersion) return true;
    if (version == 0 &&
        !db.Run("CREATE TABLE vesktest_schema (version INTEGER NOT NULL)", {}, nullptr, error))
        return false;
    const std::vector<Statements>& steps = SchemaSteps();
    for (int step = version; step < kHistorySchemaVersion; ++step)
        for (const std::string& sql : steps[static_cast<size_t>(step)])
            if (!db.Run(WithTypes(sql, d), {}, nullptr, error)) return false;
    return db.Run("DELETE FROM vesktest_schema", {}, nullptr, error) &&
           db.Run("INSERT INTO vesktest_schema (version) VALUES ($1)",
                  {std::to_string(kHistorySchemaVersion)}, nullptr, error);
}

bool InsertPort(SqlSession& db, const RunRecord& r, size_t step, size_t index, const BatchRow& row,
                std::string& error) {
    const PortSnapshot& v = row.values;
    const std::string mode = !row.ready             ? ""
                             : v.mode == ModeMaster ? "master"
                             : v.mode == ModeSlave  ? "slave"
                                                    : "duplex";
    return db.Run(
        "INSERT INTO port_results (run_id, step, port_index, name, kind, mode, baud_rate, frame,"
        " block_size, outcome, result, reasons, rx_bytes, rx_blocks, tx_bytes, tx_blocks, rate,"
        " rx_errors, tx_errors, line_error_reads, line_errors_seen, drops, blocks_lost,"
        " elapsed_ms, checks) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13,"
        " $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25)",
        {r.runId,
         Number(step),
         Number(index + 1),
         row.cells[kColumnName],
         row.ready ? DeviceKindName(v.kind) : "",
         mode,
         Number(step == 0 || step > r.steps.size() ? v.baudAsked : r.steps[step - 1].baudRate),
         FrameText(r.settings.byteSize, r.settings.parity, r.settings.stopBits),
         Number(v.blockSize),
         PortVerdictName(PortVerdictOf(row)),
         PortOutcomeName(row.outcome),
         Lines(row.problems),
         Number(v.bytesRead),
         Number(v.blocksOk),
         Number(v.bytesWritten),
         Number(v.blocksWritten),
         Number(v.rate),
         Number(v.rxErrors),
         Number(v.txErrors),
         Number(v.lineErrorCount),
         row.ready ? FormatCommErrors(v.lineErrorBits) : std::string(),
         Number(v.drops),
         Number(v.blocksLost),
         Number(v.elapsedMs),
         PortChecksJson(row, r.settings)},
        nullptr, error);
}

bool InsertRun(SqlSession& db, const RunRecord& r, std::string& error) {
    const BatchSummary& s = r.summary;
    if (!db.Run("INSERT INTO runs (id, started, ended, station, operator, unit, tool, version,"
                " command_line, settings, wiring, outcome, exit_code, summary, reasons,"
                " ports_configured, ports_opened, ports_not_opened, ports_failing) VALUES ($1,"
                " $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18,"
                " $19)",
                {r.runId, Rfc3339Utc(r.startedMs), Rfc3339Utc(r.endedMs), r.tags.station,
                 r.tags.operatorName, r.tags.unit, r.tool, r.version, r.commandLine,
                 RunSettingsJson(r.settings), r.wiring, RunOutcomeName(r.outcome),
                 std::to_string(r.exitCode), r.summaryLine, Lines(s.reasons), Number(s.configured),
                 Number(s.opened), Number(s.notOpened), Number(s.failing)},
                nullptr, error))
        return false;
    // Step 0: the final rows; 1 and on: a sweep's speeds in the order run.
    for (size_t i = 0; i < r.rows.size(); ++i)
        if (!InsertPort(db, r, 0, i, r.rows[i], error)) return false;
    for (size_t step = 0; step < r.steps.size(); ++step)
        for (size_t i = 0; i < r.steps[step].rows.size(); ++i)
            if (!InsertPort(db, r, step + 1, i, r.steps[step].rows[i], error)) return false;
    return true;
}

class SqlHistory : public RunHistory {
  public:
    using Opener = std::function<std::unique_ptr<SqlSession>(bool create, std::string&)>;
    SqlHistory(std::string where, Opener open) : where_(std::move(where)), open_(std::move(open)) {}

    std::string Where() const override { return where_; }

    bool Check(std::string& error) override {
        return Write(error, [](SqlSession&, std::string&) { return true; });
    }

    bool Append(const RunRecord& record, std::string& error) override {
        return Write(error,
                     [&](SqlSession& db, std::string& why) { return InsertRun(db, record, why); });
    }

    bool Read(const HistoryQuery& query, HistoryReport& report, std::string& error) override {
        std::unique_ptr<SqlSession> db = open_(false, error);
        if (!db) return false;
        int version = 0;
        if (!StoredVersion(*db, version, error)) return false;
        if (version == 0) return true;  // no run yet
        if (version > kHistorySchemaVersion) {
            error = NewerSchema(version);
            return false;
        }
        return ReadRuns(*db, query, report, error) &&
               (!query.unit.empty() ||
                (ReadYield(*db, query, report, error) && ReadFailures(*db, query, report, error)));
    }

  private:
    // One transaction: the tables made or upgraded, then `work`; all of
    // it is undone when any part fails.
    bool Write(std::string& error, const std::function<bool(SqlSession&, std::string&)>& work) {
        std::unique_ptr<SqlSession> db = open_(true, error);
        if (!db) return false;
        if (!db->Run(db->Dialect().begin, {}, nullptr, error)) return false;
        if (EnsureSchema(*db, error) && work(*db, error) && db->Run("COMMIT", {}, nullptr, error))
            return true;
        std::string ignored;
        db->Run("ROLLBACK", {}, nullptr, ignored);
        return false;
    }

    // " WHERE ..." for the query, its parameters in `params`.
    static std::string Where(const HistoryQuery& query, const std::string& prefix,
                             std::vector<std::string>& params) {
        std::string where;
        if (!query.unit.empty()) {
            params.push_back(query.unit);
            where += " AND " + prefix + "unit = $" + std::to_string(params.size());
        }
        if (query.sinceMs >= 0) {
            params.push_back(Rfc3339Utc(query.sinceMs));
            where += " AND " + prefix + "started >= $" + std::to_string(params.size());
        }
        return where.empty() ? "" : " WHERE" + where.substr(4);
    }

    bool ReadRuns(SqlSession& db, const HistoryQuery& query, HistoryReport& report,
                  std::string& error) {
        const SqlDialect& d = db.Dialect();
        std::vector<std::string> params;
        const std::string sql = "SELECT " + d.timeText("started") + ", " + d.timeText("ended") +
                                ", unit, station, operator, version, outcome, exit_code,"
                                " ports_configured, ports_failing, ports_not_opened, id, summary"
                                " FROM runs" +
                                Where(query, "", params) + " ORDER BY started DESC, id";
        SqlRows rows;
        if (!db.Run(sql, params, &rows, error)) return false;
        for (const auto& row : rows) {
            PastRun run;
            run.started = row[0];
            run.ended = row[1];
            run.unit = row[2];
            run.station = row[3];
            run.operatorName = row[4];
            run.version = row[5];
            run.outcome = row[6];
            run.exitCode = static_cast<int>(Count(row[7]));
            run.ports = Count(row[8]);
            run.failing = Count(row[9]);
            run.notOpened = Count(row[10]);
            run.runId = row[11];
            run.summary = row[12];
            report.runs.push_back(std::move(run));
        }
        return true;
    }

    bool ReadYield(SqlSession& db, const HistoryQuery& query, HistoryReport& report,
                   std::string& error) {
        const SqlDialect& d = db.Dialect();
        std::vector<std::string> params;
        std::string where = Where(query, "", params);
        where += where.empty() ? " WHERE unit <> ''" : " AND unit <> ''";
        const std::string day = d.dayOf("started");
        const std::string sql =
            "SELECT day, count(*), sum(CASE WHEN outcome = 'PASS' THEN 1 ELSE 0 END) FROM"
            " (SELECT " +
            day + " AS day, outcome, row_number() OVER (PARTITION BY " + day +
            ", unit ORDER BY started) AS n FROM runs" + where +
            ") AS firsts WHERE n = 1 GROUP BY day ORDER BY day DESC";
        SqlRows rows;
        if (!db.Run(sql, params, &rows, error)) return false;
        for (const auto& row : rows)
            report.yield.push_back(YieldDay{row[0], Count(row[1]), Count(row[2])});
        return true;
    }

    bool ReadFailures(SqlSession& db, const HistoryQuery& query, HistoryReport& report,
                      std::string& error) {
        std::vector<std::string> params;
        // A port's worst outcome in each run (over a sweep's speeds), then
        // counted per name.
        const std::string sql =
            "SELECT name, count(*), sum(CASE WHEN worst = 2 THEN 1 ELSE 0 END),"
            " sum(CASE WHEN worst = 3 THEN 1 ELSE 0 END) FROM"
            " (SELECT p.run_id, p.name, max(CASE p.outcome WHEN 'ERROR' THEN 3 WHEN 'FAIL' THEN 2"
            " ELSE 1 END) AS worst FROM port_results p JOIN runs r ON r.id = p.run_id" +
            Where(query, "r.", params) +
            " GROUP BY p.run_id, p.name) AS worst_per_run GROUP BY name"
            " ORDER BY sum(CASE WHEN worst > 1 THEN 1 ELSE 0 END) DESC, name";
        SqlRows rows;
        if (!db.Run(sql, params, &rows, error)) return false;
        for (const auto& row : rows)
            report.failures.push_back(
                PortFailures{row[0], Count(row[1]), Count(row[2]), Count(row[3])});
        return true;
    }

    std::string where_;
    Opener open_;
};

// "postgresql://user:secret@host/db?password=x" without its passwords.
std::string HidePasswords(std::string url) {
    const size_t scheme = url.find("://");
    const size_t at = url.find('@');
    if (scheme != std::string::npos && at != std::string::npos) {
        const size_t colon = url.find(':', scheme + 3);
        if (colon != std::string::npos && colon < at) url.replace(colon + 1, at - colon - 1, "***");
    }
    for (size_t from = 0; (from = url.find("password=", from)) != std::string::npos;) {
        from += 9;
        const size_t end = url.find_first_of("& ", from);
        url.replace(from, end == std::string::npos ? std::string::npos : end - from, "***");
    }
    return url;
}

}  // namespace

std::unique_ptr<RunHistory> MakeRunHistory(const std::string& url, std::string& error) {
    const bool sqlite = url.compare(0, 7, "sqlite:") == 0;
    const bool postgres =
        url.compare(0, 13, "postgresql://") == 0 || url.compare(0, 11, "postgres://") == 0;
    if (sqlite || postgres) {
        error = BackEndMissing(sqlite ? "sqlite" : "postgresql");
        if (!error.empty()) return nullptr;
    }
    if (sqlite) {
        std::string path = url.substr(7);
        if (path.compare(0, 2, "//") == 0) path = path.substr(2);  // sqlite:///var/x.db
        if (path.empty()) {
            error = "--db sqlite: needs a file name (sqlite:runs.db)";
            return nullptr;
        }
        return std::make_unique<SqlHistory>(
            "sqlite:" + path,
            [path](bool create, std::string& why) { return OpenSqlite(path, create, why); });
    }
    if (postgres)
        return std::make_unique<SqlHistory>(
            HidePasswords(url), [url](bool, std::string& why) { return OpenPostgres(url, why); });
    error = "--db takes sqlite:FILE or postgresql://[USER@]HOST[:PORT]/DATABASE, not '" +
            HidePasswords(url) + "'";
    return nullptr;
}
