// Passwords in the forms --db takes, kept out of everything a run writes
// and prints: the command line in its records, the database's name in
// messages, and what a database or its driver says back.
//
// The forms: a URL's user-info ("postgresql://vesk:s3cr3t@host/db"), a
// password parameter of its query ("?password=s3cr3t"), and the PWD= or
// Password= attribute of an ODBC connection string ("odbc:...;PWD=s3cr3t;"
// or "PWD={s3;cr}}et}"), keywords in any case.
#pragma once

#include <string>
#include <vector>

// `text` with each password in it replaced by "***", where it stands as a
// password and wherever else the text repeats it; the keywords and the
// rest stay as written.
std::string MaskSecrets(const std::string& text);

// The passwords `text` holds, as written and as the database is given
// them (braces and %-escapes undone), for RedactSecrets.
std::vector<std::string> SecretsIn(const std::string& text);

// `message` with every occurrence of each secret replaced by "***".
std::string RedactSecrets(std::string message, const std::vector<std::string>& secrets);
