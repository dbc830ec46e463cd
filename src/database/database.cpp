#include "database/database.hpp"

#include <soci/odbc/soci-odbc.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>

#include "database/connection_pool.hpp"

namespace tovarel {
namespace {

// Storage for one bound parameter; it must stay put until the statement has run.
struct BoundValue {
  std::string text;
  double number = 0;
  soci::indicator indicator = soci::i_ok;
};

std::unique_ptr<soci::session> OpenSession(const ConnectionSpec& spec) {
  auto session = std::make_unique<soci::session>();
  if (spec.backend == DbBackend::kOdbc) {
    soci::connection_parameters parameters(soci::odbc, spec.connect_string);
    // Never wait for a dialog that cannot appear: a missing detail is an error.
    parameters.set_option(soci::odbc_option_driver_complete, "0");
    session->open(parameters);
  } else {
    session->open(soci::sqlite3, spec.connect_string);
  }
  for (const auto& statement : spec.setup) *session << statement;
  return session;
}

Result<DbCell> ReadCell(const soci::row& row, std::size_t pos) {
  if (row.get_indicator(pos) == soci::i_null) return DbCell(DbNull{});
  switch (row.get_properties(pos).get_data_type()) {
    case soci::dt_string:
      return DbCell(row.get<std::string>(pos));
    case soci::dt_double:
      return DbCell(row.get<double>(pos));
    case soci::dt_integer:
      return DbCell(static_cast<long long>(row.get<int>(pos)));
    case soci::dt_long_long:
      return DbCell(row.get<long long>(pos));
    case soci::dt_unsigned_long_long:
      return DbCell(static_cast<long long>(row.get<unsigned long long>(pos)));
    case soci::dt_date:
      return DbCell(row.get<std::tm>(pos));
    default:
      return Error("column " + std::to_string(pos + 1) + " (" + row.get_properties(pos).get_name() +
                   ") has a type that is not read");
  }
}

}  // namespace

std::shared_ptr<Database> Database::Open(ConnectionSpec spec, const Dialect& dialect) {
  return std::shared_ptr<Database>(new Database(std::move(spec), dialect));
}

Database::Database(ConnectionSpec spec, const Dialect& dialect)
    : spec_(std::move(spec)), dialect_(dialect) {
  pool_ = std::make_unique<ConnectionPool>([this] { return OpenSession(spec_); }, spec_.pool_size);
}

Database::~Database() = default;

std::size_t Database::open_connections() const { return pool_->open_count(); }

Status Database::Execute(const SqlStatement& statement, const std::vector<NamedValue>& values) {
  auto result = Run(statement, values, false);
  if (!result) return result.error();
  return {};
}

Result<std::vector<DbRow>> Database::Query(const SqlStatement& statement,
                                           const std::vector<NamedValue>& values) {
  return Run(statement, values, true);
}

Status Database::Ping() {
  auto rows = Query(dialect_.Ping, {});
  if (!rows) return rows.error();
  if (rows->empty()) return Error("the database gave no answer to " + dialect_.Ping.text);
  return {};
}

std::string RedactSecrets(std::string text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "********");
    }
  }
  return text;
}

Result<std::vector<DbRow>> Database::Run(const SqlStatement& statement,
                                         const std::vector<NamedValue>& values, bool read_rows) {
  // Every parameter of the statement gets exactly one value, and every value has a parameter.
  std::vector<const DbParam*> ordered;
  for (const auto& name : statement.params) {
    auto found = std::find_if(values.begin(), values.end(),
                              [&](const NamedValue& v) { return v.name == name; });
    if (found == values.end()) return Error("no value for the parameter :" + name);
    ordered.push_back(&found->value);
  }
  for (const auto& value : values) {
    if (std::find(statement.params.begin(), statement.params.end(), value.name) ==
        statement.params.end()) {
      return Error("the statement has no parameter :" + value.name);
    }
  }

  auto lease = pool_->Acquire();
  if (!lease) return Error(RedactSecrets(lease.error().message(), spec_.secrets));
  soci::session& session = lease->session();
  try {
    std::vector<BoundValue> bound(ordered.size());
    soci::statement st(session);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      const std::string& name = statement.params[i];
      BoundValue& slot = bound[i];
      if (const auto* text = std::get_if<std::string>(ordered[i])) {
        slot.text = *text;
        st.exchange(soci::use(slot.text, slot.indicator, name));
      } else if (const auto* number = std::get_if<double>(ordered[i])) {
        slot.number = *number;
        st.exchange(soci::use(slot.number, slot.indicator, name));
      } else {
        slot.indicator = soci::i_null;
        st.exchange(soci::use(slot.text, slot.indicator, name));
      }
    }
    soci::row row;
    if (read_rows) st.exchange(soci::into(row));
    st.alloc();
    st.prepare(statement.text);
    st.define_and_bind();

    std::vector<DbRow> rows;
    for (bool more = st.execute(true); read_rows && more; more = st.fetch()) {
      DbRow cells;
      cells.reserve(row.size());
      for (std::size_t pos = 0; pos < row.size(); ++pos) {
        auto cell = ReadCell(row, pos);
        if (!cell) return cell.error();
        cells.push_back(std::move(*cell));
      }
      rows.push_back(std::move(cells));
    }
    return rows;
  } catch (const soci::soci_error& e) {
    if (!session.is_connected()) lease->Discard();
    // Only the driver's own message: the context SOCI adds quotes the bound values, which may be
    // password hashes.
    return Error(RedactSecrets(e.get_error_message(), spec_.secrets));
  } catch (const std::exception& e) {
    if (!session.is_connected()) lease->Discard();
    return Error(RedactSecrets(e.what(), spec_.secrets));
  } catch (...) {
    if (!session.is_connected()) lease->Discard();
    return Error("the database statement failed");
  }
}

}  // namespace tovarel
