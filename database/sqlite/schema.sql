-- Tovarel's embedded database (SQLite). Applied by the server to a new database file, inside one
-- transaction; every statement may run again without harm.
--
-- Ids are canonical UUID text (36 characters, lower-case hexadecimal, 8-4-4-4-12). Dates are
-- RFC 3339 text with their offset; the ones the database writes itself are UTC ("...Z").
-- Columns are declared VARCHAR with a size (which SQLite does not enforce) so that ODBC drivers
-- report a size and readers need no huge buffers; dates are text so that drivers hand them over
-- as written.
-- Names compare without regard to ASCII letter case, as on SQL Server's default collation.

CREATE TABLE IF NOT EXISTS Users (
  Id           VARCHAR(64) NOT NULL PRIMARY KEY COLLATE NOCASE,
  DateCreated  VARCHAR(64) NOT NULL,
  DateModified VARCHAR(64),
  Username     VARCHAR(1000) NOT NULL COLLATE NOCASE UNIQUE,
  Password     VARCHAR(1000) NOT NULL,
  OldPassword  VARCHAR(7999),
  Status       VARCHAR(1000) NOT NULL,
  Role         VARCHAR(1000) NOT NULL,
  FirstName    VARCHAR(1000),  -- required by the application, not by the table
  LastName     VARCHAR(1000),
  Email        VARCHAR(1000) NOT NULL COLLATE NOCASE
);

CREATE INDEX IF NOT EXISTS Users_Email ON Users (Email);

-- Every change of an account stamps DateModified.
CREATE TRIGGER IF NOT EXISTS Users_Modified
AFTER UPDATE OF Username, Password, OldPassword, Status, Role, FirstName, LastName, Email ON Users
BEGIN
  UPDATE Users SET DateModified = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE Id = NEW.Id;
END;

CREATE TABLE IF NOT EXISTS LoginLogs (
  UserId    VARCHAR(64) NOT NULL COLLATE NOCASE REFERENCES Users (Id) ON DELETE CASCADE,
  LoginDate VARCHAR(64) NOT NULL,
  LoginAs   VARCHAR(1000) NOT NULL,
  IPAddress VARCHAR(1000) NOT NULL
);

CREATE INDEX IF NOT EXISTS LoginLogs_UserId ON LoginLogs (UserId);

CREATE TABLE IF NOT EXISTS PayHistories (
  Id          VARCHAR(64) NOT NULL PRIMARY KEY COLLATE NOCASE,
  DateCreated VARCHAR(64),
  Amount      REAL NOT NULL,
  PayerMobile VARCHAR(1000) NOT NULL,
  UserId      VARCHAR(64) NOT NULL COLLATE NOCASE REFERENCES Users (Id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS PayHistories_UserId ON PayHistories (UserId);
