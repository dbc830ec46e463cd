#pragma once

#include <sql.h>

#include <vector>

#include "database/db_value.hpp"

namespace tovarel {

// Reading what an ODBC statement gave back once it has run. The driver is asked about the columns
// only after the statement ran: before, a driver may have to ask the server, and SQL Server
// describes only single-statement batches in advance (a batch with IF ... ELSE comes back with no
// columns at all). A driver failure throws soci::odbc_soci_error, as SOCI's own calls do.

// Every row of the current result set, then every later result passed over (so that an error the
// batch raised after its rows is not lost). Integer columns come as long long, floating and
// decimal ones as double, everything else (text, dates, ids) as the driver's text, each column
// read whole in chunks, so that a column of unbounded size needs no buffer of its largest size.
std::vector<DbRow> ReadOdbcRows(SQLHSTMT statement);

// Passes over every result the statement has not read yet; an error among them throws.
void FinishOdbcResults(SQLHSTMT statement);

}  // namespace tovarel
