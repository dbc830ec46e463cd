-- Tovarel's embedded database (SQLite). Applied by the server to a new database file, inside one
-- transaction; every statement may run again without harm.
--
-- Ids are canonical UUID text (36 characters, lower-case hexadecimal, 8-4-4-4-12). Dates are
-- RFC 3339 text with their offset; the ones the database writes itself are UTC ("...Z").
-- Date columns are declared TEXT so that drivers hand them over as written.
-- Names compare without regard to ASCII letter case, as on SQL Server's default collation.

CREATE TABLE IF NOT EXISTS Users (
  Id           TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  DateCreated  TEXT NOT NULL,
  DateModified TEXT,
  Username     TEXT NOT NULL COLLATE NOCASE UNIQUE,
  Password     TEXT NOT NULL,
  OldPassword  TEXT,
  Status       TEXT NOT NULL,
  Role         TEXT NOT NULL,
  FirstName    TEXT,  -- required by the application, not by the table
  LastName     TEXT,
  Email        TEXT NOT NULL COLLATE NOCASE
);

CREATE INDEX IF NOT EXISTS Users_Email ON Users (Email);

-- Every change of an account stamps DateModified.
CREATE TRIGGER IF NOT EXISTS Users_Modified
AFTER UPDATE OF Username, Password, OldPassword, Status, Role, FirstName, LastName, Email ON Users
BEGIN
  UPDATE Users SET DateModified = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE Id = NEW.Id;
END;

CREATE TABLE IF NOT EXISTS LoginLogs (
  UserId    TEXT NOT NULL COLLATE NOCASE REFERENCES Users (Id) ON DELETE CASCADE,
  LoginDate TEXT NOT NULL,
  LoginAs   TEXT NOT NULL,
  IPAddress TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS LoginLogs_UserId ON LoginLogs (UserId);

CREATE TABLE IF NOT EXISTS PayHistories (
  Id          TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  DateCreated TEXT,
  Amount      REAL NOT NULL,
  PayerMobile TEXT NOT NULL,
  UserId      TEXT NOT NULL COLLATE NOCASE REFERENCES Users (Id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS PayHistories_UserId ON PayHistories (UserId);
