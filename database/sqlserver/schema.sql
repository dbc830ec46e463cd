-- Tovarel on Microsoft SQL Server (2016 SP1 or later): the database, its tables and the nine
-- stored procedures the server calls.
--
-- Apply it once, as a login that may create databases, with sqlcmd (mssql-tools):
--
--   sqlcmd -S localhost,1433 -U sa -i database/sqlserver/schema.sql
--
-- (sqlcmd asks for the password; the script may run again: it creates what is missing and
-- replaces the procedures.) Then give the server's own login only what it needs, for example:
--
--   CREATE LOGIN tovarel WITH PASSWORD = '<a strong password>';
--   USE Tovarel; CREATE USER tovarel FOR LOGIN tovarel;
--   GRANT EXECUTE TO tovarel;
--   GRANT SELECT, UPDATE ON dbo.Users TO tovarel;
--
-- and start the server with DB_DRIVER=sqlserver, DB_USER=tovarel and DB_PASSWORD set.
--
-- The server reads text through ODBC as UTF-8 into buffers sized by the column size the driver
-- reports, in characters. The procedures therefore hand out text columns converted to four times
-- their stored size, so that any UTF-8 text fits its buffer, and keep them below 4000 characters
-- so that the reader needs no huge buffer (the password history, of unbounded size, is the
-- exception).

IF DB_ID(N'Tovarel') IS NULL CREATE DATABASE Tovarel;
GO
USE Tovarel;
GO

IF OBJECT_ID(N'dbo.Users', N'U') IS NULL
CREATE TABLE dbo.Users (
  Id           uniqueidentifier   NOT NULL CONSTRAINT PK_Users PRIMARY KEY,
  DateCreated  datetimeoffset(7)  NOT NULL CONSTRAINT DF_Users_DateCreated DEFAULT SYSDATETIMEOFFSET(),
  DateModified datetimeoffset(7)  NULL,
  Username     nvarchar(320)      NOT NULL CONSTRAINT UQ_Users_Username UNIQUE,
  Password     nvarchar(255)      NOT NULL,
  OldPassword  nvarchar(max)      NULL,  -- bcrypt hashes, oldest first, each followed by "|"
  Status       nvarchar(20)       NOT NULL,
  Role         nvarchar(10)       NOT NULL,
  FirstName    nvarchar(100)      NULL,
  LastName     nvarchar(100)      NULL,
  Email        nvarchar(320)      NOT NULL
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_Users_Email')
  CREATE INDEX IX_Users_Email ON dbo.Users (Email);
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
  IPAddress nvarchar(64)       NOT NULL
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_LoginLogs_UserId')
  CREATE INDEX IX_LoginLogs_UserId ON dbo.LoginLogs (UserId, LoginDate);
GO

IF OBJECT_ID(N'dbo.PayHistories', N'U') IS NULL
CREATE TABLE dbo.PayHistories (
  Id          uniqueidentifier  NOT NULL CONSTRAINT PK_PayHistories PRIMARY KEY,
  DateCreated datetimeoffset(7) NULL,
  Amount      float             NOT NULL,
  PayerMobile nvarchar(50)      NOT NULL,
  UserId      uniqueidentifier  NOT NULL
              CONSTRAINT FK_PayHistories_Users REFERENCES dbo.Users (Id) ON DELETE CASCADE
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_PayHistories_UserId')
  CREATE INDEX IX_PayHistories_UserId ON dbo.PayHistories (UserId, DateCreated);
GO

-- Every account (@Id NULL, @Username empty), the account with that user name, or the account
-- with that id. Columns: Id (canonical lower-case text), DateCreated, DateModified, Username,
-- Password, OldPassword, Status, Role, FirstName, LastName, Email.
CREATE OR ALTER PROCEDURE dbo.GetUsers
  @Id uniqueidentifier = NULL,
  @Username nvarchar(320) = N''
AS
BEGIN
  SET NOCOUNT ON;
  SELECT LOWER(CONVERT(nvarchar(36), Id)) AS Id, DateCreated, DateModified,
         CONVERT(nvarchar(1280), Username) AS Username,
         CONVERT(nvarchar(1020), Password) AS Password,
         OldPassword,
         CONVERT(nvarchar(80), Status) AS Status,
         CONVERT(nvarchar(40), Role) AS Role,
         CONVERT(nvarchar(400), FirstName) AS FirstName,
         CONVERT(nvarchar(400), LastName) AS LastName,
         CONVERT(nvarchar(1280), Email) AS Email
  FROM dbo.Users
  WHERE (@Id IS NULL OR Id = @Id)
    AND (@Username = N'' OR Username = @Username)
  ORDER BY DateCreated, Id;
END;
GO

-- A new account; the user name is the e-mail address.
CREATE OR ALTER PROCEDURE dbo.AddUser
  @Id uniqueidentifier,
  @FirstName nvarchar(100),
  @LastName nvarchar(100),
  @Email nvarchar(320),
  @Password nvarchar(255),
  @Role nvarchar(10),
  @Status nvarchar(20)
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
  @FirstName nvarchar(100),
  @LastName nvarchar(100),
  @Email nvarchar(320),
  @Role nvarchar(10)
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
  @LoginAs nvarchar(20),
  @IPAddress nvarchar(64)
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
  SELECT l.LoginDate,
         CONVERT(nvarchar(80), l.LoginAs) AS LoginAs,
         CONVERT(nvarchar(804), LTRIM(RTRIM(CONCAT(u.FirstName, N' ', u.LastName)))) AS FullName,
         CONVERT(nvarchar(1280), u.Email) AS Email,
         CONVERT(nvarchar(256), l.IPAddress) AS IpAddress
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
  SELECT h.Id, h.DateCreated, h.Amount,
         CONVERT(nvarchar(200), h.PayerMobile) AS PayerMobile,
         CONVERT(nvarchar(1280), u.Username) AS Username,
         h.UserId
  FROM dbo.PayHistories h JOIN dbo.Users u ON u.Id = h.UserId
  WHERE h.UserId = @UserId
  ORDER BY h.DateCreated DESC;
END;
GO

CREATE OR ALTER PROCEDURE dbo.AddPayHistory
  @Id uniqueidentifier,
  @DateCreated datetimeoffset(7),
  @Amount float,
  @PayerMobile nvarchar(50),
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
