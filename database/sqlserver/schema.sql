-- Tovarel on Microsoft SQL Server 2019 or later: the database, its tables and the nine stored
-- procedures the server calls. 2019 is the first version with UTF-8 collations, which the
-- database needs: every text is Unicode, and names and addresses may hold any script.
--
-- Apply it once, as a login that may create databases, with sqlcmd (mssql-tools18), naming the
-- database as DB_NAME does for the server:
--
--   sqlcmd -S db.example.com,1433 -U sa -v DB_NAME=Tovarel -i database/sqlserver/schema.sql
--
-- sqlcmd of mssql-tools18 encrypts and checks the server's certificate; against a server whose
-- certificate the machine does not trust (SQL Server's own self-signed one, for instance), add
-- -C, which trusts it unchecked: only on the server's own machine or a network you control.
-- (sqlcmd asks for the password; the script may run again: it creates what is missing and
-- replaces the procedures. It stops at the first error, and refuses a database of that name that
-- exists without a case-insensitive UTF-8 collation.) Then give the server's own login only what
-- it needs, for example:
--
--   CREATE LOGIN tovarel WITH PASSWORD = '<a strong password>';
--   USE Tovarel; CREATE USER tovarel FOR LOGIN tovarel;
--   GRANT EXECUTE TO tovarel;
--   GRANT SELECT, UPDATE ON dbo.Users TO tovarel;
--
-- and start the server with DB_DRIVER=sqlserver, DB_NAME, DB_USER and DB_PASSWORD set.
--
-- Sizes. nvarchar lengths count UTF-16 code units, and a character outside the Basic Multilingual
-- Plane (an emoji) takes two of them, so a column holding N characters is declared with 2 * N
-- units. The procedures take every text parameter as nvarchar(4000): SQL Server silently cuts a
-- value that is longer than its parameter, whereas a value too long for its column fails the
-- statement. The server reads each text column whole, however long, so the columns are handed
-- out at their declared size.

:on error exit
SET ANSI_NULLS ON;
SET QUOTED_IDENTIFIER ON;
GO

IF DB_ID(N'$(DB_NAME)') IS NULL
  CREATE DATABASE [$(DB_NAME)] COLLATE Latin1_General_100_CI_AS_SC_UTF8;
GO
-- Text parameters travel as UTF-8, which only a UTF-8 collation reads as such; and e-mail
-- addresses and user names are compared without regard to letter case, which only a
-- case-insensitive (_CI_) collation does.
DECLARE @collation nvarchar(128) =
  CONVERT(nvarchar(128), DATABASEPROPERTYEX(N'$(DB_NAME)', 'Collation'));
IF @collation NOT LIKE N'%[_]UTF8' OR @collation NOT LIKE N'%[_]CI[_]%'
  RAISERROR(N'The database $(DB_NAME) exists with the collation %s, which is not a case-insensitive UTF-8 one: Tovarel stores text that a code page cannot hold and compares e-mail addresses without regard to case. Create it anew, or change its collation to Latin1_General_100_CI_AS_SC_UTF8.', 16, 1, @collation);
GO
USE [$(DB_NAME)];
GO

IF OBJECT_ID(N'dbo.Users', N'U') IS NULL
CREATE TABLE dbo.Users (
  Id           uniqueidentifier   NOT NULL CONSTRAINT PK_Users PRIMARY KEY,
  DateCreated  datetimeoffset(7)  NOT NULL CONSTRAINT DF_Users_DateCreated DEFAULT SYSDATETIMEOFFSET(),
  DateModified datetimeoffset(7)  NULL,
  Username     nvarchar(640)      NOT NULL CONSTRAINT UQ_Users_Username UNIQUE,
  Password     nvarchar(255)      NOT NULL,
  OldPassword  nvarchar(max)      NULL,  -- bcrypt hashes, oldest first, each followed by "|"
  Status       nvarchar(40)       NOT NULL,
  Role         nvarchar(20)       NOT NULL,
  FirstName    nvarchar(200)      NULL,
  LastName     nvarchar(200)      NULL,
  Email        nvarchar(640)      NOT NULL
);
GO
-- The unique index first: on a table that holds one address twice it fails, the script stops,
-- and the earlier plain index is still there.
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'UX_Users_Email' AND object_id = OBJECT_ID(N'dbo.Users'))
  CREATE UNIQUE INDEX UX_Users_Email ON dbo.Users (Email);
GO
IF EXISTS (SELECT 1 FROM sys.indexes
           WHERE name = N'IX_Users_Email' AND object_id = OBJECT_ID(N'dbo.Users'))
  DROP INDEX IX_Users_Email ON dbo.Users;
GO

-- Every change of an account stamps DateModified.
CREATE OR ALTER TRIGGER dbo.Users_Modified ON dbo.Users AFTER UPDATE
AS
BEGIN
  SET NOCOUNT ON;
  IF UPDATE(DateModified) RETURN;
  UPDATE u SET DateModified = SYSDATETIMEOFFSET()
  FROM dbo.Users u JOIN inserted i ON i.Id = u.Id;
END;
GO

IF OBJECT_ID(N'dbo.LoginLogs', N'U') IS NULL
CREATE TABLE dbo.LoginLogs (
  Id        bigint IDENTITY    NOT NULL CONSTRAINT PK_LoginLogs PRIMARY KEY,
  UserId    uniqueidentifier   NOT NULL
            CONSTRAINT FK_LoginLogs_Users REFERENCES dbo.Users (Id) ON DELETE CASCADE,
  LoginDate datetimeoffset(7)  NOT NULL,
  LoginAs   nvarchar(20)       NOT NULL,
  IPAddress nvarchar(128)      NOT NULL
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'IX_LoginLogs_UserId' AND object_id = OBJECT_ID(N'dbo.LoginLogs'))
  CREATE INDEX IX_LoginLogs_UserId ON dbo.LoginLogs (UserId, LoginDate);
GO

IF OBJECT_ID(N'dbo.PayHistories', N'U') IS NULL
CREATE TABLE dbo.PayHistories (
  Id          uniqueidentifier  NOT NULL CONSTRAINT PK_PayHistories PRIMARY KEY,
  DateCreated datetimeoffset(7) NULL,
  Amount      float             NOT NULL,
  PayerMobile nvarchar(100)     NOT NULL,
  UserId      uniqueidentifier  NOT NULL
              CONSTRAINT FK_PayHistories_Users REFERENCES dbo.Users (Id) ON DELETE CASCADE
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes
               WHERE name = N'IX_PayHistories_UserId' AND object_id = OBJECT_ID(N'dbo.PayHistories'))
  CREATE INDEX IX_PayHistories_UserId ON dbo.PayHistories (UserId, DateCreated);
GO

-- Every account (@Id NULL, @Username empty), the account with that user name, or the account
-- with that id. Columns: Id (canonical lower-case text), DateCreated, DateModified, Username,
-- Password, OldPassword, Status, Role, FirstName, LastName, Email.
CREATE OR ALTER PROCEDURE dbo.GetUsers
  @Id uniqueidentifier = NULL,
  @Username nvarchar(4000) = N''
AS
BEGIN
  SET NOCOUNT ON;
  SELECT LOWER(CONVERT(nvarchar(36), Id)) AS Id, DateCreated, DateModified, Username, Password,
         OldPassword, Status, Role, FirstName, LastName, Email
  FROM dbo.Users
  -- DATALENGTH: "=" ignores trailing blanks, so a name of blanks would equal N'' and match all.
  WHERE (@Id IS NULL OR Id = @Id)
    AND (DATALENGTH(@Username) = 0 OR Username = @Username)
  ORDER BY DateCreated, Id
  -- Planned for the values at hand, so that a sign-in seeks the user name's unique index.
  OPTION (RECOMPILE);
END;
GO

-- A new account; the user name is the e-mail address.
CREATE OR ALTER PROCEDURE dbo.AddUser
  @Id uniqueidentifier,
  @FirstName nvarchar(4000),
  @LastName nvarchar(4000),
  @Email nvarchar(4000),
  @Password nvarchar(4000),
  @Role nvarchar(4000),
  @Status nvarchar(4000)
AS
BEGIN
  SET NOCOUNT ON;
  INSERT INTO dbo.Users (Id, DateCreated, Username, Password, Status, Role, FirstName, LastName,
                         Email)
  VALUES (@Id, SYSDATETIMEOFFSET(), @Email, @Password, @Status, @Role, @FirstName, @LastName,
          @Email);
END;
GO

CREATE OR ALTER PROCEDURE dbo.UpdateUser
  @Id uniqueidentifier,
  @FirstName nvarchar(4000),
  @LastName nvarchar(4000),
  @Email nvarchar(4000),
  @Role nvarchar(4000)
AS
BEGIN
  SET NOCOUNT ON;
  UPDATE dbo.Users
  SET FirstName = @FirstName, LastName = @LastName, Email = @Email, Role = @Role
  WHERE Id = @Id;
END;
GO

-- Removes the account with its login log and pay history.
CREATE OR ALTER PROCEDURE dbo.DeleteUser
  @Id uniqueidentifier
AS
BEGIN
  SET NOCOUNT ON;
  DELETE FROM dbo.Users WHERE Id = @Id;
END;
GO

CREATE OR ALTER PROCEDURE dbo.AddLoginLog
  @UserID uniqueidentifier,
  @LoginAs nvarchar(4000),
  @IPAddress nvarchar(4000)
AS
BEGIN
  SET NOCOUNT ON;
  INSERT INTO dbo.LoginLogs (UserId, LoginDate, LoginAs, IPAddress)
  VALUES (@UserID, SYSDATETIMEOFFSET(), @LoginAs, @IPAddress);
END;
GO

-- One account's sign-ins, newest first: LoginDate, LoginAs, FullName, Email, IpAddress.
CREATE OR ALTER PROCEDURE dbo.GetLoginLogs
  @UserId uniqueidentifier
AS
BEGIN
  SET NOCOUNT ON;
  SELECT l.LoginDate, l.LoginAs,
         LTRIM(RTRIM(CONCAT(u.FirstName, N' ', u.LastName))) AS FullName,
         u.Email, l.IPAddress AS IpAddress
  FROM dbo.LoginLogs l JOIN dbo.Users u ON u.Id = l.UserId
  WHERE l.UserId = @UserId
  ORDER BY l.LoginDate DESC, l.Id DESC;
END;
GO

-- One user's payments, newest first: Id, DateCreated, Amount, PayerMobile, Username, UserId.
CREATE OR ALTER PROCEDURE dbo.GetPayHistories
  @UserId uniqueidentifier
AS
BEGIN
  SET NOCOUNT ON;
  SELECT h.Id, h.DateCreated, h.Amount, h.PayerMobile, u.Username, h.UserId
  FROM dbo.PayHistories h JOIN dbo.Users u ON u.Id = h.UserId
  WHERE h.UserId = @UserId
  ORDER BY h.DateCreated DESC;
END;
GO

CREATE OR ALTER PROCEDURE dbo.AddPayHistory
  @Id uniqueidentifier,
  @DateCreated datetimeoffset(7),
  @Amount float,
  @PayerMobile nvarchar(4000),
  @UserId uniqueidentifier
AS
BEGIN
  SET NOCOUNT ON;
  INSERT INTO dbo.PayHistories (Id, DateCreated, Amount, PayerMobile, UserId)
  VALUES (@Id, @DateCreated, @Amount, @PayerMobile, @UserId);
END;
GO

CREATE OR ALTER PROCEDURE dbo.DeletePayHistories
  @UserId uniqueidentifier
AS
BEGIN
  SET NOCOUNT ON;
  DELETE FROM dbo.PayHistories WHERE UserId = @UserId;
END;
GO
